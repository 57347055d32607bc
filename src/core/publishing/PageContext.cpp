/*
 * Tells which page the browser shows and repeats lookups on it until they succeed, reach a bound
 * or are stopped. pageShown reads the address and the verification element, classifyPage turns
 * them into a kind, and waitWhileOffTrack holds the run while that kind is not Expected.
 * repeatUntil calls waitWhileOffTrack before each pass but the first, and the waitFor methods are
 * built on it, with findFirstOf as their attempt. Two mutable members carry state between calls:
 * detours, which callers compare with a mark taken earlier, and selectorUse, which selectorReport
 * prints.
 */
#include "publishing/PageContext.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char gives for the bytes of accented letters.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string authority; // host[:port], lower case, without the scheme's default port
    std::string path;      // without query and fragment
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return parts;
    parts.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    const auto pathAt = rest.find_first_of("/?#");
    parts.authority = lower(rest.substr(0, pathAt));
    // A user name before the host goes, so that it neither spoils the comparison of hosts nor
    // reaches a printed address. The path is cut off already, so an '@' further on in the address
    // does not count.
    if (const auto at = parts.authority.rfind('@'); at != std::string::npos)
        parts.authority.erase(0, at + 1);
    for (const char* port : {":443", ":80"})
        if (parts.authority.ends_with(port) && (std::string_view(port) == ":443") == (parts.scheme == "https"))
            parts.authority.erase(parts.authority.size() - std::string_view(port).size());
    if (pathAt != std::string_view::npos) {
        rest.remove_prefix(pathAt);
        parts.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    }
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

} // namespace

// The host is compared first and in full, port included, so the paths below are looked at on the
// mobile host alone. `facebookHost` must carry its scheme: without "://" its authority is empty
// and the result is OtherSite whatever is shown. An address such as about:blank has no authority
// and is OtherSite too.
PageKind classifyPage(std::string_view url, std::string_view facebookHost, bool verificationShown) {
    const UrlParts shown = splitUrl(url);
    const UrlParts mobile = splitUrl(facebookHost);
    if (shown.authority.empty() || shown.authority != mobile.authority)
        return PageKind::OtherSite;
    const std::string path = lower(shown.path);
    // Paths match by prefix, so "/login/device" is also SignIn. The sign-in test comes before
    // `verificationShown`, which decides when no path prefix has matched.
    if (path.starts_with("/login"))
        return PageKind::SignIn;
    for (const char* prefix :
         {"/checkpoint", "/two_step_verification", "/two_factor", "/auth_platform", "/confirmemail", "/recover"})
        if (path.starts_with(prefix))
            return PageKind::Verification;
    return verificationShown ? PageKind::Verification : PageKind::Expected;
}

// The address without its query, which may carry Facebook's tokens.
std::string addressShown(std::string_view url) {
    const UrlParts parts = splitUrl(url);
    if (parts.scheme.empty())
        return std::string(url.substr(0, url.find_first_of("?#"))); // about:blank, data:…
    // Rebuilt from the parts, so a user name, a default port and the fragment are dropped along
    // with the query.
    return parts.scheme + "://" + parts.authority + parts.path;
}

std::string agentMessage(PageKind kind, std::string_view url, const std::string& facebookHost) {
    const UrlParts shown = splitUrl(url);
    switch (kind) {
    case PageKind::SignIn:
        return "Facebook pide iniciar sesión de nuevo. Inicie sesión en la ventana de Chrome; la publicación "
               "sigue sola donde quedó cuando termine.";
    case PageKind::Verification:
        return "Facebook pide una verificación de seguridad. Termínela en la ventana de Chrome; la publicación "
               "sigue sola donde quedó cuando Facebook vuelva a sus páginas.";
    case PageKind::OtherSite:
        return "Chrome no muestra el sitio móvil de Facebook sino " +
               (shown.authority.empty() ? std::string("otra página") : shown.authority) + ". Vuelva a " + facebookHost +
               " en la ventana de Chrome; la publicación sigue sola donde quedó.";
    case PageKind::Expected:
        break;
    }
    return {};
}

// The script catches its own XPath error, so a refused selector reads as false and the address
// still comes back. Both values come from one script call and so describe the same page.
Result<PageShown> PageContext::pageShown() const {
    auto r = browser.executeScript(
        "var v = false;"
        "try { v = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        ".singleNodeValue !== null; } catch (e) {}"
        "return [location.href, v];",
        Json::array({selectors["verification_page"]}));
    // The shape is checked before the values are taken; any other answer falls through to the
    // plain address below.
    if (r && r->is_array() && r->size() == 2 && (*r)[0].is_string() && (*r)[1].is_boolean())
        return PageShown{(*r)[0].get<std::string>(), (*r)[1].get<bool>(), true};
    if (!r && isFatalBrowserError(r.error()))
        return r.error();
    // A page on its way, or one that no longer runs scripts: the address alone.
    auto url = browser.currentUrl();
    if (!url)
        return url.error();
    // `answered` false makes waitWhileOffTrack give up waiting, since the agent cannot finish
    // anything on a page that runs no script.
    return PageShown{*url, false, false};
}

// Gives false at once on an expected page, so it is cheap enough to call before each step. Errors
// that are not fatal to the browser also end the wait without an error and leave the matter to the
// caller's own lookup.
Result<bool> PageContext::waitWhileOffTrack() const {
    bool waited = false;
    // Only Facebook's sign-in and its checks wait for the agent without bound.
    const auto otherSiteUntil = std::chrono::steady_clock::now() + bounds.lookupLimit;
    for (;;) {
        auto shown = pageShown();
        if (!shown) {
            if (isFatalBrowserError(shown.error()))
                return shown.error();
            break; // nothing to tell: the step's own handling applies
        }
        if (!shown->answered)
            break; // a page that runs nothing is none the agent can finish: the step's bound applies
        const PageKind kind = classifyPage(shown->url, facebookHost, shown->verification);
        if (kind == PageKind::Expected)
            break;
        // With the default bounds, 60000 ms looked at every 3000 ms, another site is polled about
        // 20 times before the error. The notice is withdrawn first if it was shown.
        if (kind == PageKind::OtherSite && std::chrono::steady_clock::now() >= otherSiteUntil) {
            if (waited)
                observer.agentNeeded({});
            return makeError(std::string(kBoundReached), "Chrome siguió mostrando " + addressShown(shown->url) +
                                                             " en lugar del sitio móvil de Facebook");
        }
        // Done on the first unexpected look alone: one wait raises detours by one and notifies the
        // agent once, however many polls follow.
        if (!waited) {
            trace("Página inesperada: " + addressShown(shown->url) + " - se espera al agente");
            control.step("Esperando que termine en Chrome lo que pide Facebook");
            observer.agentNeeded(agentMessage(kind, shown->url, facebookHost));
            waited = true;
            ++detours;
        }
        // A poll pause keeps its length; with a paced one, a pause_scale of 0 would turn this loop
        // into a stream of driver calls.
        if (auto r = pacer.pause(bounds.detourPoll, "pagina", PauseKind::Poll); !r)
            return r.error();
    }
    if (waited) {
        observer.agentNeeded({});
        trace("Facebook volvió a sus páginas: la publicación sigue");
    }
    return waited;
}

// A stop counts as fatal here, so callers that report a stop differently from a dead browser test
// isStopped first.
bool isFatalBrowserError(const Error& error) {
    return error.code == "stopped" || error.code == browser::kTransport || error.code == "invalid session id" ||
           error.code == "no such window" || error.code == "session not created";
}

Result<void> PageContext::pause(milliseconds nominal, std::string_view label) const {
    return pacer.pause(nominal, label, PauseKind::Paced);
}

// The deadline is looked at after the attempt, so `attempt` runs at least once even with a limit
// of 0. The text of a failed pass is dropped: at the bound the caller gets kBoundReached, not the
// last error.
Result<void> PageContext::repeatUntil(std::string_view what, const std::function<Result<bool>()>& attempt,
                                      std::optional<milliseconds> limit) const {
    const milliseconds bound = limit.value_or(bounds.lookupLimit);
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (bool firstPass = true;; firstPass = false) {
        // A lookup that found nothing may be on a page the agent must finish first. (Before the
        // first pass the step itself has looked, or the element is one only the expected page has.)
        if (!firstPass) {
            auto detour = waitWhileOffTrack();
            if (!detour)
                return detour.error();
            // The whole bound starts again after a wait for the agent. With 60 s, 40 of them used
            // and ten minutes of sign-in, the lookup has 60 s more, not 20.
            if (*detour)
                deadline = std::chrono::steady_clock::now() + bound;
        }
        auto done = attempt();
        // A refused XPath would be refused on the next pass too, so waiting out the bound would
        // gain nothing.
        if (!done && (isFatalBrowserError(done.error()) || done.error().code == kInvalidSelector))
            return done.error();
        if (done && *done)
            return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return makeError(std::string(kBoundReached), "No apareció " + std::string(what) + " en la página");
        if (auto waited = pacer.pause(bounds.passInterval, "reintento", PauseKind::Poll); !waited)
            return waited.error();
    }
}

Result<std::vector<browser::Element>> PageContext::findAll(std::string_view key) const {
    return findFirstOf(key, selectors.alternatives(key));
}

// Tries the XPaths in order and stops at the first that finds anything, so preferred ones must
// come first. An error other than a refused XPath returns at once and leaves the earlier note for
// `key` as it was.
Result<std::vector<browser::Element>> PageContext::findFirstOf(std::string_view key,
                                                               const std::vector<std::string>& xpaths) const {
    std::size_t refused = 0;
    for (std::size_t i = 0; i < xpaths.size(); ++i) {
        auto found = browser.findElements(xpaths[i]);
        if (!found && found.error().code == kInvalidSelector) {
            ++refused;
            continue;
        }
        if (!found)
            return found.error();
        if (!found->empty()) {
            selectorUse[std::string(key)] = static_cast<int>(i);
            return found;
        }
    }
    selectorUse[std::string(key)] = -1;
    // One accepted XPath is enough to make this a plain miss: with three alternatives, two refused
    // and one finding nothing, the result is an empty list. The test for an empty list of XPaths
    // keeps 0 == 0 from reaching front().
    if (refused == xpaths.size() && !xpaths.empty())
        return makeError(std::string(kInvalidSelector),
                         "El selector «" + std::string(key) + "» no es una XPath válida: " + xpaths.front());
    return std::vector<browser::Element>{};
}

// Lines come in key order, as the map keeps them. Indexes are stored from 0 and printed from 1, so
// a stored 1 reads as alternative 2.
std::vector<std::string> PageContext::selectorReport() const {
    std::vector<std::string> out;
    for (const auto& [key, used] : selectorUse)
        out.push_back(key + ": " + (used < 0    ? std::string("NO encontrado")
                                    : used == 0 ? std::string("encontrado")
                                                : "encontrado por la alternativa " + std::to_string(used + 1)));
    return out;
}

Result<browser::Element> PageContext::waitForElement(std::string_view key, std::string_view what,
                                                     milliseconds limit) const {
    return waitForFirstOf(key, selectors.alternatives(key), std::string(what) + " (selector «" + std::string(key) + "»)",
                          limit);
}

// The lambda hands the element out through `element`, because repeatUntil itself reports success
// and nothing more. Errors of findFirstOf go through unchanged, so a refused selector ends the
// wait at once.
Result<browser::Element> PageContext::waitForFirstOf(std::string_view key, const std::vector<std::string>& xpaths,
                                                     std::string_view what, milliseconds limit) const {
    std::optional<browser::Element> element;
    auto found = repeatUntil(
        what,
        [&]() -> Result<bool> {
            auto all = findFirstOf(key, xpaths);
            if (!all)
                return all.error();
            if (all->empty())
                return false;
            element = all->front();
            return true;
        },
        limit);
    if (!found)
        return found.error();
    // Set whenever repeatUntil succeeds, since the attempt fills it before it gives true.
    return *element;
}

// Looks once, without waiting, and turns an empty list into an error so that callers have a single
// failure to handle.
Result<browser::Element> PageContext::firstElement(std::string_view key) const {
    auto found = findAll(key);
    if (!found)
        return found.error();
    if (found->empty())
        return makeError(std::string(browser::kNoSuchElement),
                         "No se encontró el elemento del selector «" + std::string(key) + "»");
    return found->front();
}

} // namespace torvela::publishing
