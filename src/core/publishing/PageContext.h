#pragma once

#include "browser/WebDriver.h"
#include "publishing/Pacing.h"
#include "publishing/RunObserver.h"
#include "publishing/Selectors.h"
#include "util/Random.h"
#include "util/Result.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvela::publishing {

// Bounds on the lookups that would otherwise repeat for ever (the wait for the agent's own sign-in
// has none: Detener ends it).
struct WalkBounds {
    std::chrono::milliseconds lookupLimit{60000}; // a lookup that keeps failing gives up after this long
    std::chrono::milliseconds passInterval{500};  // between passes of a lookup that repeats at once
    int walkRestarts = 5;                         // walks started over after the sell button was not found
    std::chrono::milliseconds detourPoll{3000};   // how often a page the agent must finish is looked at again
    // A required field of the sell form (title, price, location, description) that has not come by
    // then fails the listing before anything is published.
    std::chrono::milliseconds fieldLimit{15000};
};

// What the browser shows, as far as the walk is concerned.
enum class PageKind {
    Expected,     // a page of the mobile site that the walk can work on
    SignIn,       // Facebook's login page
    Verification, // a checkpoint, a second-factor or other verification page
    OtherSite,    // not the mobile host: the desktop site, another site, an error page
};

// Classifies the page at `url` for the mobile site at `facebookHost`. `verificationShown` tells
// whether the page holds the "verification_page" selector's element.
PageKind classifyPage(std::string_view url, std::string_view facebookHost, bool verificationShown);

// Error code of a lookup that reached its bound.
inline constexpr std::string_view kBoundReached = "bound";
// Error code (the driver's own) of an XPath that the browser refuses; such a lookup is not repeated.
inline constexpr std::string_view kInvalidSelector = "invalid selector";

// One round trip to the page: its address and whether the verification selector's element is there.
struct PageShown {
    std::string url;
    bool verification = false;
    bool answered = true; // the page ran the script: it is alive (a crashed one keeps its address)
};

// The browser's pages and what it takes to work on them: the selectors, the pacer, the bounds, the
// agent's attention. The walk and the form work through it; the browser, the pacer, the random
// source and the observer belong to the run.
struct PageContext {
    browser::Browser& browser;
    const Selectors& selectors;
    Pacer& pacer;
    RandomSource& rng;
    const JobControl& control;
    RunObserver& observer;
    WalkBounds bounds;
    std::string facebookHost;
    // Times the run had to wait for the agent on a page it cannot work on; a step that began before
    // one may no longer have its page.
    mutable unsigned detours = 0;
    // For each selector looked up, which of its alternatives found its element the last time (0 the
    // first, more a fallback), or -1 when none did.
    mutable std::map<std::string, int, std::less<>> selectorUse{};

    // A console line, also shown by the job's observer.
    void trace(std::string_view line) const { control.trace(line); }
    [[nodiscard]] Result<void> pause(std::chrono::milliseconds nominal, std::string_view label) const;
    // When the browser shows a login, checkpoint or verification page, or a site other than the
    // mobile host, asks the agent (observer.agentNeeded) to finish in the browser and waits,
    // looking at the page every bounds.detourPoll, stoppable: without bound on Facebook's sign-in
    // and checks, within bounds.lookupLimit on another site (then error kBoundReached). True when
    // it waited.
    [[nodiscard]] Result<bool> waitWhileOffTrack() const;
    // Repeats `attempt` until it gives true, waiting before each further pass while the page is off track.
    // A fatal error of the browser (or a stop) ends the repetition with that error; other errors
    // count as a failed pass. After bounds.lookupLimit (time spent waiting for the agent apart):
    // error kBoundReached whose message names `what`; `limit` replaces bounds.lookupLimit when given.
    // An error of kInvalidSelector also ends it at once.
    [[nodiscard]] Result<void> repeatUntil(std::string_view what, const std::function<Result<bool>()>& attempt,
                                           std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    // The page shown: its address and whether it shows the verification element (a bad XPath
    // override only leaves that element unseen). A page that runs no script gives its address alone.
    [[nodiscard]] Result<PageShown> pageShown() const;

    // The elements at the selector `key`: those of its first alternative that finds any (an empty
    // list when none does). When every alternative is an XPath the browser refuses, an error of code
    // kInvalidSelector whose message names the key.
    [[nodiscard]] Result<std::vector<browser::Element>> findAll(std::string_view key) const;
    // The same for the XPaths `xpaths` (alternatives of `key`, maybe composed), noted under `key`.
    [[nodiscard]] Result<std::vector<browser::Element>> findFirstOf(std::string_view key,
                                                                    const std::vector<std::string>& xpaths) const;
    // One line per selector looked up: found, found by a fallback, or missing.
    std::vector<std::string> selectorReport() const;
    // The first element at `key`, looked for again every bounds.passInterval until it comes, within
    // `limit` (as repeatUntil); at the bound, error kBoundReached naming `what` and the key.
    [[nodiscard]] Result<browser::Element> waitForElement(std::string_view key, std::string_view what,
                                                          std::chrono::milliseconds limit) const;
    // The same for the XPaths `xpaths` (alternatives of `key`, maybe composed); the error names `what`.
    [[nodiscard]] Result<browser::Element> waitForFirstOf(std::string_view key, const std::vector<std::string>& xpaths,
                                                          std::string_view what, std::chrono::milliseconds limit) const;
    // The first element at `key` as it is now; "no such element" when there is none.
    [[nodiscard]] Result<browser::Element> firstElement(std::string_view key) const;
};

// The address without its query, which may carry Facebook's tokens.
std::string addressShown(std::string_view url);
// What the agent is asked to do in Chrome on a page of `kind` at `url`.
std::string agentMessage(PageKind kind, std::string_view url, const std::string& facebookHost);

// Errors after which the browser cannot go on: a stop, a driver gone, a session or window closed.
bool isFatalBrowserError(const Error& error);

} // namespace torvela::publishing
