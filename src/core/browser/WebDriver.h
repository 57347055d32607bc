#pragma once

#include "util/Json.h"
#include "util/Platform.h"
#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {
class Settings;
}

namespace torvela::browser {

// Error codes of this module: the W3C error names for what the driver answers ("no such element",
// "element click intercepted", "javascript error"…), and these for what happens around it.
inline constexpr std::string_view kNoSuchElement = "no such element";
inline constexpr std::string_view kStaleElement = "stale element reference"; // its page is gone
inline constexpr std::string_view kDriverMissing = "driver_missing";     // chromedriver not found
inline constexpr std::string_view kBrowserMissing = "browser_missing";   // Chrome not found
inline constexpr std::string_view kVersionMismatch = "version_mismatch"; // driver and browser majors differ
inline constexpr std::string_view kDriverStart = "driver_start";         // the driver did not come up
inline constexpr std::string_view kTransport = "transport";              // the driver could not be reached
inline constexpr std::string_view kStopped = "stopped";                  // the caller asked to stop
inline constexpr std::string_view kProfileInUse = "profile_in_use";     // another Chrome holds the profile folder

bool isNoSuchElement(const Error& error);

struct BrowserOptions {
    std::string chromedriver = "chromedriver";
    std::string chromeBinary;             // empty: Chrome's default
    std::vector<std::string> chromeArgs;  // extra switches
    // "on" (a phone of our choosing), "off" (or empty), or a device name that chromedriver knows.
    std::string mobileEmulation = "on";
    std::filesystem::path profileDir;     // Chrome's profile folder; empty: a fresh profile per run
    // When each account keeps its own profile: the folder that holds one profile folder per account
    // (forAccount() chooses it). Empty otherwise.
    std::filesystem::path accountProfiles;
    std::filesystem::path driverLog;      // empty: the driver's output is discarded
    std::chrono::milliseconds commandTimeout{120000};
    // How long a navigation (also one that a click starts) may take before the driver answers "timeout".
    std::chrono::milliseconds pageLoadTimeout{60000};
};

// The setting chrome_profile_dir: empty (the default), each account's own profile under
// dataFolder()/chrome, so that the agent's Facebook session lasts from one run to the next; "fresh",
// a fresh profile per run; anything else, that folder for every account (a relative one lies under
// dataFolder()).
BrowserOptions browserOptionsFromSettings(const Settings& settings);

// The options of a session of `account`: with a profile per account, its own folder,
// <accountProfiles>/<account>; otherwise as they are.
BrowserOptions forAccount(BrowserOptions options, long long account);

// A reference to an element of the current page.
struct Element {
    std::string id;
};

// A browser session: chromedriver started on a free loopback port and one Chrome session spoken to
// over the W3C WebDriver protocol. Not thread-safe. Destroying it ends the session and the driver
// (and with the driver's process group, the browser), whatever state they are in.
class Browser {
public:
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Starts the driver and a session. A missing driver or browser, or a driver whose major version
    // does not match the browser's, gives an error with a Spanish message that says what to do; so
    // does a profile folder that a Chrome still running holds (the folder is made owner-only when
    // missing). A stop asked for through `stop` ends
    // the start within about a second (code kStopped), with the driver and any browser it opened;
    // the session's commands then honour `stop` too.
    static Result<std::unique_ptr<Browser>> start(const BrowserOptions& options, std::stop_token stop = {});

    // Commands in flight end early with code kStopped once a stop is asked for (closing is exempt).
    void setStopToken(std::stop_token stop) { m_stop = std::move(stop); }

    // While a shield lives, commands ignore the stop: what must run to its end once begun (the
    // publish click and the wait for the page to leave the form) is not cut short. Shields nest.
    class StopShield {
    public:
        explicit StopShield(Browser& browser) : m_browser(browser) { ++m_browser.m_shields; }
        ~StopShield() { --m_browser.m_shields; }
        StopShield(const StopShield&) = delete;
        StopShield& operator=(const StopShield&) = delete;

    private:
        Browser& m_browser;
    };

    Result<void> navigate(const std::string& url);
    Result<std::string> currentUrl();
    Result<Element> findElement(std::string_view xpath);
    // An empty list when nothing matches.
    Result<std::vector<Element>> findElements(std::string_view xpath);
    Result<std::string> text(const Element& element);
    // The attribute's value; empty when it is absent.
    Result<std::string> attribute(const Element& element, std::string_view name);
    // Moves the pointer to the element's centre and clicks there (actions API).
    Result<void> pointerClick(const Element& element);
    // Runs "arguments[0].click();" with the element as argument.
    Result<void> scriptClick(const Element& element);
    // The protocol's element click.
    Result<void> click(const Element& element);
    Result<void> sendKeys(const Element& element, std::string_view text);
    // Adds `text` at the end of a text field's content as send keys would, at a fraction of the
    // cost: all but the last `keyedChars` characters are set by script (the field's native value
    // setter, then "input" and "change" events), the rest is sent as key events, so the page still
    // sees typing. A text of up to kTypedWhole characters is sent whole as key events.
    Result<void> appendText(const Element& element, std::string_view text, std::size_t keyedChars = 3);
    static constexpr std::size_t kTypedWhole = 24;
    // Hands a local file to an input of type file.
    Result<void> uploadFile(const Element& element, const std::filesystem::path& file);
    Result<Json> executeScript(std::string_view script, const Json& args = Json::array());
    // The page as PNG bytes.
    Result<std::string> screenshot();
    Result<void> closeWindow();
    // Ends the session and the driver. Idempotent; the destructor does it too.
    void quit();

    const std::string& browserVersion() const { return m_browserVersion; }

private:
    Browser() = default;
    Result<Json> command(std::string_view method, const std::string& path, const Json* body, bool stoppable = true);
    Result<Json> sessionCommand(std::string_view method, std::string_view path, const Json* body = nullptr);
    static Json elementRef(const Element& element);

    struct Wire;
    std::unique_ptr<Wire> m_wire;
    platform::ChildProcess m_driver;
    std::string m_base; // http://127.0.0.1:PORT
    std::string m_session;
    std::string m_browserVersion;
    std::chrono::milliseconds m_timeout{120000};
    std::stop_token m_stop;
    int m_shields = 0; // live StopShields
};

// The Chrome options object of a new session (tested on its own).
Json chromeOptions(const BrowserOptions& options);

// The major version in a "--version" line such as "Chromium 120.0.6099.224 built on Debian".
int majorVersion(std::string_view versionLine);

} // namespace torvela::browser
