/*
 * Drives Chrome through a local chromedriver process by sending it WebDriver commands as JSON over
 * HTTP. Settings become options, a start checks programs, profile folder and versions, launches
 * the driver on a free loopback port, waits until it reports ready and opens a session. Page
 * operations then go through sessionCommand(), which adds the session's address and honours the
 * stop token, and on to command(), which does the transfer and turns the answer into a value or an
 * error. All of them share one curl handle, so calls on a browser must not overlap. Closing ends
 * the session first and the driver process after it.
 */
#include "browser/WebDriver.h"

#include "util/Base64.h"
#include "util/Json.h"
#include "util/Job.h"
#include "util/JsonDepth.h"
#include "util/Paths.h"
#include "util/Settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

namespace torvela::browser {
namespace {

using namespace std::chrono_literals;

// The key under which the protocol carries an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A phone: the mobile site serves its pages only to one.
constexpr const char* kPhoneUserAgent =
    "Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36";

// libcurl hands over an answer in pieces, so this appends and never replaces. It must return the
// full byte count, because any other number makes curl break off the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A non-zero result makes curl_easy_perform() end with CURLE_ABORTED_BY_CALLBACK, which command()
// reports as a stop and not as a transport failure. This is what lets a stop interrupt a command
// that is still waiting for its answer.
int abortOnStop(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::stop_token*>(token);
    return stop && stop->stop_requested() ? 1 : 0;
}

// Chrome marks a profile folder in use with a link "SingletonLock" to "<host>-<process id>". The
// process id of a Chrome of this computer that still runs and holds it; nothing for a lock left by
// a Chrome that is gone (Chrome takes that one over) or by another computer (Chrome judges that).
std::optional<long long> profileHolder(const std::filesystem::path& profile) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(profile / "SingletonLock", ec).string();
    // Searches from the right because a host name may contain dashes itself: "my-pc-4321" splits
    // into "my-pc" and 4321.
    const auto dash = target.rfind('-');
    // The difference counts the dash and the digits after it, so at most ten digits pass and the
    // sum below cannot overflow. A missing lock lands here too, through the error code of
    // read_symlink.
    if (ec || dash == std::string::npos || dash + 1 == target.size() || target.size() - dash > 11)
        return std::nullopt;
    long long pid = 0;
    for (char c : std::string_view(target).substr(dash + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    // The host is compared first because a process id means nothing on another computer, where the
    // same number may belong to an unrelated program.
    if (target.substr(0, dash) != platform::hostName() || !platform::processExists(pid))
        return std::nullopt;
    return pid;
}

std::string lowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

bool isNoSuchElement(const Error& error) {
    return error.code == kNoSuchElement;
}

// Owns the curl handle that all commands of one browser use in turn. The handle may be null if
// curl could not create it, and start() checks that before the first command.
struct Browser::Wire {
    CURL* curl = nullptr;
    Wire() : curl(curl_easy_init()) {}
    ~Wire() {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

// The profile setting has three outcomes. Empty gives each account its own folder under "chrome",
// to be filled in by forAccount(); "fresh" sets neither folder, so Chrome gets no --user-data-dir
// from here; anything else names one folder shared by all accounts.
BrowserOptions browserOptionsFromSettings(const Settings& settings) {
    BrowserOptions o;
    if (auto v = settings.get("chromedriver"); !v.empty())
        o.chromedriver = v;
    o.chromeBinary = settings.get("chrome_binary");
    o.chromeArgs = settings.chromeArgs();
    o.mobileEmulation = settings.get("chrome_mobile_emulation");
    const std::string profile = settings.get("chrome_profile_dir");
    if (profile.empty())
        o.accountProfiles = dataFolder() / "chrome";
    else if (profile != "fresh")
        o.profileDir = dataFolder() / std::filesystem::path(profile); // an absolute one wins
    return o;
}

// Changes the folder only when the options ask for one per account, so a fixed or fresh profile
// passes through as it was. Account 7 gets the folder "chrome/7" under the data folder. It has to
// run before start(), which reads only profileDir.
BrowserOptions forAccount(BrowserOptions options, long long account) {
    if (!options.accountProfiles.empty())
        options.profileDir = options.accountProfiles / std::to_string(account);
    return options;
}

int majorVersion(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            continue;
        // Skips digits inside a word and the later digits of a number already passed over, so a
        // number is only read from its beginning.
        if (i > 0 && !std::isspace(static_cast<unsigned char>(line[i - 1])))
            continue;
        int major = 0;
        size_t j = i;
        while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j])))
            major = major * 10 + (line[j++] - '0');
        if (j < line.size() && line[j] == '.')
            return major;
    }
    return 0;
}

Json chromeOptions(const BrowserOptions& options) {
    Json chrome = Json::object();
    if (!options.chromeBinary.empty())
        chrome["binary"] = options.chromeBinary;
    Json args = Json::array();
    for (const auto& a : options.chromeArgs)
        args.push_back(a);
    if (!options.profileDir.empty())
        args.push_back("--user-data-dir=" + options.profileDir.string());
    if (!args.empty())
        chrome["args"] = std::move(args);
    // The lower-cased copy serves only to recognise the on and off words. A device name is passed
    // on further down in its original spelling, because the driver has to find it in its own list.
    const std::string emulation = lowerCopy(options.mobileEmulation);
    if (emulation == "on" || emulation == "true" || emulation == "1") {
        // Width and height are in CSS pixels, and pixelRatio scales them to the screen: 412 ×
        // 2.625 is about 1081 device pixels across. The metrics, user agent and client hints
        // describe the same phone and should be changed together, or a page would be told two
        // different things.
        chrome["mobileEmulation"] = {
            {"deviceMetrics", {{"width", 412}, {"height", 915}, {"pixelRatio", 2.625}, {"touch", true}}},
            {"userAgent", kPhoneUserAgent},
            {"clientHints",
             {{"platform", "Android"}, {"platformVersion", "14"}, {"mobile", true}, {"model", "Pixel 7"}}}};
    } else if (!emulation.empty() && emulation != "off" && emulation != "false" && emulation != "0") {
        chrome["mobileEmulation"] = {{"deviceName", options.mobileEmulation}};
    }
    return chrome;
}

// Checks come in order of cost, so a missing program, a held profile or a version mismatch is
// reported with its own message before any process is launched. Once the Browser object exists,
// every early return destroys it, and its destructor ends whatever had been started by then.
Result<std::unique_ptr<Browser>> Browser::start(const BrowserOptions& given, std::stop_token stop) {
    BrowserOptions options = given;
    auto driverPath = platform::findProgram(options.chromedriver);
    if (!driverPath)
        return makeError(std::string(kDriverMissing),
                         "No se encontró chromedriver ('" + options.chromedriver +
                             "'). Instale ChromeDriver de la misma versión que Chrome (en Debian, el paquete "
                             "chromium-driver) o indique su ruta en la configuración 'chromedriver'.");
    if (!options.chromeBinary.empty()) {
        // The driver wants a path; the setting may name a program on PATH.
        auto chrome = platform::findProgram(options.chromeBinary);
        if (!chrome)
            return makeError(std::string(kBrowserMissing),
                             "No se encontró Chrome en '" + options.chromeBinary +
                                 "'. Instale Google Chrome o Chromium, o corrija la configuración 'chrome_binary'.");
        options.chromeBinary = chrome->string();
    }
    // A profile folder that another Chrome holds: Chrome itself would only say that it exited.
    if (!options.profileDir.empty()) {
        // It holds the agent's sessions: the agent's alone.
        if (auto made = platform::createPrivateFolders(options.profileDir); !made)
            return made.error();
        if (const auto holder = profileHolder(options.profileDir))
            return makeError(std::string(kProfileInUse),
                             "La carpeta de perfil de Chrome '" + options.profileDir.string() +
                                 "' está en uso por otro Chrome que sigue abierto (proceso " + std::to_string(*holder) +
                                 "). Cierre ese Chrome y vuelva a intentarlo, o indique otra carpeta en la "
                                 "configuración 'chrome_profile_dir'.");
    }
    const auto driverVersion = platform::runForOutput(driverPath->string(), {"--version"});
    const int driverMajor = driverVersion ? majorVersion(*driverVersion) : 0;
    // An unreadable version counts as 0 and skips the comparison instead of blocking the start. It
    // is skipped as well when no Chrome path is set, since the driver then picks the browser
    // itself; a mismatch in that case shows up in the answer to the session request.
    if (driverMajor > 0 && !options.chromeBinary.empty()) {
        const auto chromeVersion = platform::runForOutput(options.chromeBinary, {"--version"});
        const int chromeMajor = chromeVersion ? majorVersion(*chromeVersion) : 0;
        if (chromeMajor > 0 && chromeMajor != driverMajor)
            return makeError(std::string(kVersionMismatch),
                             "ChromeDriver es de la versión " + std::to_string(driverMajor) + " y Chrome de la " +
                                 std::to_string(chromeMajor) +
                                 ". Actualice ChromeDriver (o Chrome) para que ambas versiones coincidan.");
    }

    std::unique_ptr<Browser> browser(new Browser());
    browser->m_wire = std::make_unique<Wire>();
    browser->m_timeout = options.commandTimeout;
    browser->m_stop = stop; // from here on, a stop ends the start; the destructor ends what was started
    if (!browser->m_wire->curl)
        return makeError(std::string(kTransport), "No se pudo preparar la conexión con chromedriver");

    // The port may be taken between the look-up and the driver's start: one more try then.
    Error lastError = makeError(std::string(kDriverStart), "chromedriver no respondió");
    // m_base is set only once a driver has said it is ready, so it serves both as the loop's
    // success mark and as the test after it.
    for (int attempt = 0; attempt < 2 && browser->m_base.empty(); ++attempt) {
        if (stop.stop_requested())
            return stoppedError();
        auto port = platform::freeLoopbackPort();
        if (!port)
            return port.error();
        auto driver =
            platform::ChildProcess::start(driverPath->string(), {"--port=" + std::to_string(*port)}, options.driverLog);
        if (!driver)
            return makeError(std::string(kDriverStart), driver.error().message);
        browser->m_driver = std::move(*driver);
        const std::string base = "http://127.0.0.1:" + std::to_string(*port);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Also ends when the driver exits, so a port taken by another program leads to the second
        // attempt at once and not after the full 20 seconds.
        while (std::chrono::steady_clock::now() < deadline && browser->m_driver.running()) {
            // Goes to command() directly because there is no session yet. A failed request is
            // expected while the driver is not listening, so it only leads to another poll 50 ms
            // later.
            auto status = browser->command("GET", base + "/status", nullptr, true);
            if (stop.stop_requested())
                return stoppedError();
            if (status && status->value("ready", false)) {
                browser->m_base = base;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (browser->m_base.empty())
            browser->m_driver.end();
    }
    if (browser->m_base.empty())
        return lastError;

    Json capabilities = {{"capabilities",
                          {{"alwaysMatch",
                            {{"browserName", "chrome"},
                             {"pageLoadStrategy", "normal"},
                             {"goog:chromeOptions", chromeOptions(options)}}}}}};
    auto session = browser->command("POST", browser->m_base + "/session", &capabilities, true);
    if (stop.stop_requested()) {
        // A session opened meanwhile is ended with the driver.
        if (session)
            browser->m_session = session->value("sessionId", "");
        return stoppedError();
    }
    if (!session) {
        const std::string message = session.error().message;
        const std::string lower = lowerCopy(message);
        // The driver gives no separate error code for these cases, so they are told apart by
        // phrases in its lower-cased message. The original message is kept for the text shown to
        // the user.
        if (lower.find("only supports chrome version") != std::string::npos ||
            lower.find("only supports chromium version") != std::string::npos)
            return makeError(std::string(kVersionMismatch),
                             "La versión de ChromeDriver no corresponde a la de Chrome. Actualice ChromeDriver "
                             "(o Chrome) para que ambas versiones coincidan. (" +
                                 message + ")");
        if ((lower.find("cannot find") != std::string::npos || lower.find("no chrome binary") != std::string::npos) &&
            lower.find("binary") != std::string::npos)
            return makeError(std::string(kBrowserMissing),
                             "No se encontró Chrome. Instale Google Chrome o Chromium, o indique su ruta en la "
                             "configuración 'chrome_binary'.");
        return makeError(std::string(kDriverStart), "No se pudo abrir Chrome: " + message);
    }
    browser->m_session = session->value("sessionId", "");
    if (const auto caps = session->find("capabilities"); caps != session->end() && caps->is_object())
        browser->m_browserVersion = caps->value("browserVersion", "");
    if (browser->m_session.empty())
        return makeError(std::string(kDriverStart), "chromedriver no abrió una sesión");
    // The implicit wait of 0 makes element searches answer at once, so waiting for a page to
    // change is left to the caller. The result is ignored: if this fails, the session goes on with
    // the timeouts it had.
    Json timeouts = {{"pageLoad", options.pageLoadTimeout.count()}, {"script", 30000}, {"implicit", 0}};
    (void)browser->sessionCommand("POST", "/timeouts", &timeouts);
    return browser;
}

Browser::~Browser() {
    quit();
}

// May be called more than once: the cleared session id makes a second call skip the request. The
// request is sent as not stoppable, since a stop is often the very reason for closing, and its
// wait is cut to 15 seconds so that a hanging Chrome can't hold up the end of the driver.
void Browser::quit() {
    if (!m_session.empty() && !m_base.empty()) {
        const auto saved = m_timeout;
        m_timeout = 15s;
        (void)command("DELETE", m_base + "/session/" + m_session, nullptr, false);
        m_timeout = saved;
    }
    m_session.clear();
    m_driver.end();
}

// Returns the "value" member of the answer. A failure in reaching the driver or reading its answer
// becomes kTransport, while an error the driver reports keeps the protocol's own code, which
// isNoSuchElement() depends on.
Result<Json> Browser::command(std::string_view method, const std::string& url, const Json* body, bool stoppable) {
    CURL* curl = m_wire->curl;
    // The handle keeps its options between transfers, so without the reset a GET after a DELETE
    // would still go out as DELETE. Open connections survive a reset and are reused.
    curl_easy_reset(curl);
    std::string answer;
    // Must live until the transfer is over, because CURLOPT_POSTFIELDS stores only the pointer and
    // does not copy the text. The same goes for the header list, which is freed after the
    // transfer.
    const std::string payload = body ? body->dump() : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (stoppable) {
        // curl leaves the progress callback uncalled unless this is switched to 0, and a stop
        // would then go unnoticed until the answer or the timeout.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortOnStop);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_stop);
    }
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    } else if (method == "DELETE") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return makeError(std::string(kStopped), "Detenido por el usuario");
    if (rc != CURLE_OK)
        return makeError(std::string(kTransport), std::string("chromedriver no responde: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Json doc = parseJsonBounded(answer); // values can carry what a page holds
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("value"))
        return makeError(std::string(kTransport),
                         "Respuesta no válida de chromedriver (HTTP " + std::to_string(status) + ")");
    Json value = std::move(doc["value"]);
    if (status != 200) {
        std::string code = "unknown error";
        std::string message;
        if (value.is_object()) {
            code = value.value("error", code);
            message = value.value("message", "");
        }
        // The driver's own stack adds nothing for the agent.
        if (auto stack = message.find("\nStacktrace:"); stack != std::string::npos)
            message.resize(stack);
        return makeError(code, message.empty() ? code : message);
    }
    return value;
}

Result<Json> Browser::sessionCommand(std::string_view method, std::string_view path, const Json* body) {
    if (m_session.empty())
        return makeError("invalid session id", "El navegador ya está cerrado");
    // While m_shields is above zero, a stop neither prevents a command nor interrupts one, so a
    // series of steps that must not be cut in half can finish.
    const bool stoppable = m_shields == 0;
    if (stoppable && m_stop.stop_requested())
        return makeError(std::string(kStopped), "Detenido por el usuario");
    static const Json empty = Json::object();
    // The protocol requires a JSON object as the body of each POST, even for commands without
    // parameters such as click, so "{}" is sent for them.
    if (method == "POST" && !body)
        body = &empty;
    return command(method, m_base + "/session/" + m_session + std::string(path), body, stoppable);
}

Json Browser::elementRef(const Element& element) {
    return Json{{kElementKey, element.id}};
}

Result<void> Browser::navigate(const std::string& url) {
    Json body = {{"url", url}};
    auto r = sessionCommand("POST", "/url", &body);
    if (!r)
        return r.error();
    return {};
}

Result<std::string> Browser::currentUrl() {
    auto r = sessionCommand("GET", "/url");
    if (!r)
        return r.error();
    return r->is_string() ? r->get<std::string>() : std::string();
}

// Gives the first match in document order. Having no match is an error here, one that
// isNoSuchElement() recognises, whereas findElements() answers the same case with an empty list.
Result<Element> Browser::findElement(std::string_view xpath) {
    Json body = {{"using", "xpath"}, {"value", xpath}};
    auto r = sessionCommand("POST", "/element", &body);
    if (!r)
        return r.error();
    if (!r->is_object() || !r->contains(kElementKey))
        return makeError("unknown error", "Respuesta sin elemento");
    return Element{(*r)[kElementKey].get<std::string>()};
}

Result<std::vector<Element>> Browser::findElements(std::string_view xpath) {
    Json body = {{"using", "xpath"}, {"value", xpath}};
    auto r = sessionCommand("POST", "/elements", &body);
    if (!r)
        return r.error();
    std::vector<Element> out;
    if (r->is_array())
        for (const auto& e : *r)
            if (e.is_object() && e.contains(kElementKey))
                out.push_back(Element{e[kElementKey].get<std::string>()});
    return out;
}

Result<std::string> Browser::text(const Element& element) {
    auto r = sessionCommand("GET", "/element/" + element.id + "/text");
    if (!r)
        return r.error();
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> Browser::attribute(const Element& element, std::string_view name) {
    auto r = sessionCommand("GET", "/element/" + element.id + "/attribute/" + std::string(name));
    if (!r)
        return r.error();
    // The driver sends null for an attribute that is absent, and that becomes an empty string, so
    // callers can't tell it from an attribute that is present but empty.
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<void> Browser::pointerClick(const Element& element) {
    // Actions do not scroll: bring the element into view first, as a person would.
    if (auto shown = executeScript("arguments[0].scrollIntoView({block:'center',inline:'center'});",
                                   Json::array({elementRef(element)}));
        !shown)
        return shown.error();
    // One mouse moves to the element, presses and releases. With the element as origin, the
    // offsets x 0 and y 0 mean its centre, which the scroll above has brought into view.
    Json body = {
        {"actions",
         Json::array(
             {{{"type", "pointer"},
               {"id", "mouse"},
               {"parameters", {{"pointerType", "mouse"}}},
               {"actions",
                Json::array(
                    {{{"type", "pointerMove"}, {"duration", 0}, {"origin", elementRef(element)}, {"x", 0}, {"y", 0}},
                     {{"type", "pointerDown"}, {"button", 0}},
                     {{"type", "pointerUp"}, {"button", 0}}})}}})}};
    // The result is kept and looked at only after the release request that follows, so a click
    // that failed halfway does not return before the driver is asked to let go of the button.
    auto r = sessionCommand("POST", "/actions", &body);
    (void)sessionCommand("DELETE", "/actions");
    if (!r)
        return r.error();
    return {};
}

Result<void> Browser::scriptClick(const Element& element) {
    // Runs the element's own click() in the page, with no pointer position involved, so it also
    // reaches an element that something else covers. The driver's click in click() reports an
    // error in that case.
    auto r = executeScript("arguments[0].click();", Json::array({elementRef(element)}));
    if (!r)
        return r.error();
    return {};
}

Result<void> Browser::click(const Element& element) {
    auto r = sessionCommand("POST", "/element/" + element.id + "/click");
    if (!r)
        return r.error();
    return {};
}

Result<void> Browser::sendKeys(const Element& element, std::string_view text) {
    Json body = {{"text", text}};
    auto r = sessionCommand("POST", "/element/" + element.id + "/value", &body);
    if (!r)
        return r.error();
    return {};
}

namespace {

// Byte offset where the last `n` UTF-8 characters of `text` begin (0 when it has no more than n).
std::size_t lastCharsOffset(std::string_view text, std::size_t n) {
    std::size_t at = text.size();
    while (n > 0 && at > 0) {
        --at;
        // Bytes of the form 10xxxxxx continue a character, so only a lead byte counts. In "año", 4
        // bytes long, asking for the last 2 characters steps back over "o" and both bytes of "ñ"
        // and returns 1.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            --n;
    }
    return at;
}

std::size_t charCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The native setter rather than `e.value = …`, so that pages whose framework tracks the value
// (React and the like) take the change as the user's.
constexpr const char* kAppendScript = R"JS(
var e = arguments[0], text = arguments[1];
var proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
var setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
e.focus();
setter.call(e, e.value + text);
e.dispatchEvent(new Event('input', {bubbles: true}));
e.dispatchEvent(new Event('change', {bubbles: true}));
)JS";

} // namespace

Result<void> Browser::appendText(const Element& element, std::string_view text, std::size_t keyedChars) {
    // Taking the larger limit means that a text reaching the split has more than keyedChars
    // characters, so the script part is never empty.
    if (charCount(text) <= std::max(kTypedWhole, keyedChars))
        return sendKeys(element, text);
    // The start of the text is set by script in one step, and the last keyedChars characters are
    // typed so that the page still sees real key events at the end. With 1000 characters and
    // keyedChars 20, once past the limit, 980 are set and 20 typed. The script must come first, as
    // both parts add to the end of the field.
    const std::size_t split = lastCharsOffset(text, keyedChars);
    if (auto set = executeScript(kAppendScript, Json::array({elementRef(element), text.substr(0, split)})); !set)
        return set.error();
    return sendKeys(element, text.substr(split));
}

Result<void> Browser::uploadFile(const Element& element, const std::filesystem::path& file) {
    std::error_code ec;
    // A file input takes the path as if it were typed, and the driver needs a full one. A relative
    // path is resolved here against this program's working folder.
    const auto absolute = std::filesystem::absolute(file, ec);
    return sendKeys(element, (ec ? file : absolute).string());
}

// The arguments must form a JSON array, which the script sees as "arguments"; references made by
// elementRef() arrive there as real page elements. The answer is what the script returns, or null
// when it returns nothing.
Result<Json> Browser::executeScript(std::string_view script, const Json& args) {
    Json body = {{"script", script}, {"args", args}};
    return sessionCommand("POST", "/execute/sync", &body);
}

Result<std::string> Browser::screenshot() {
    auto r = sessionCommand("GET", "/screenshot");
    if (!r)
        return r.error();
    if (!r->is_string())
        return makeError("unknown error", "Captura de pantalla vacía");
    // The driver sends the picture as Base64 text inside the JSON answer, so the string returned
    // holds the raw PNG bytes and may contain zeros.
    return base64::decode(r->get<std::string>());
}

Result<void> Browser::closeWindow() {
    // Having no session counts as success, since there is nothing left to close. The session id is
    // kept after the window closes, so quit() still has to run to end the driver.
    if (m_session.empty())
        return {};
    auto r = command("DELETE", m_base + "/session/" + m_session + "/window", nullptr, false);
    if (!r)
        return r.error();
    return {};
}

} // namespace torvela::browser
