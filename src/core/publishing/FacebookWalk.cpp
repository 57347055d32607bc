/*
 * Takes the browser from Facebook's sign-in to the sell form of Marketplace, and holds the run
 * while the page shown is one the agent must deal with by hand. classifyPage sorts an address into
 * expected, sign-in, verification or other site; waitWhileOffTrack polls with it until the
 * expected site is back, and repeatUntil calls that between its passes. walkToSellForm strings
 * these together and starts over when the sell button does not turn up. Fatal browser errors and
 * invalid selectors end the work at once, while other lookup failures mostly count as "not there
 * yet".
 */
#include "publishing/FacebookWalk.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Texts of the elements, skipping those that went away meanwhile.
std::vector<std::pair<browser::Element, std::string>> withTexts(browser::Browser& b,
                                                                const std::vector<browser::Element>& elements) {
    std::vector<std::pair<browser::Element, std::string>> out;
    for (const auto& e : elements)
        if (auto t = b.text(e))
            out.emplace_back(e, *t);
    return out;
}

// Script click on the last element whose text contains `needle`; false when there is none or the
// click fails.
Result<bool> clickLastContaining(RunContext& ctx, const std::vector<browser::Element>& elements,
                                 std::string_view needle) {
    // Points into `texts`, so that list has to stay alive and unchanged until the click below.
    const browser::Element* last = nullptr;
    auto texts = withTexts(ctx.browser, elements);
    for (const auto& [e, text] : texts)
        if (text.find(needle) != std::string::npos)
            last = &e;
    if (!last)
        return false;
    auto clicked = ctx.browser.scriptClick(*last);
    // Only a fatal error is passed on. Any other failed click, such as one on an element that has
    // left the page, becomes false and the caller decides how to go on.
    if (!clicked && isFatalBrowserError(clicked.error()))
        return clicked.error();
    return clicked.ok();
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes outside ASCII would be where char is signed.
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
    // Without "://" all three parts stay empty. classifyPage then reports another site, and
    // addressShown falls back to the raw text.
    if (colon == std::string_view::npos)
        return parts;
    parts.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    // The authority ends at the first slash, question mark or hash, so a query that follows the
    // host directly does not end up in the host name.
    const auto pathAt = rest.find_first_of("/?#");
    parts.authority = lower(rest.substr(0, pathAt));
    // Drops a user name and password in front of the host, so that "user@host" compares equal to
    // "host".
    if (const auto at = parts.authority.rfind('@'); at != std::string::npos)
        parts.authority.erase(0, at + 1);
    // A port is dropped only where it is the default: ":443" under https, ":80" under any other
    // scheme. Thus "host:443" becomes "host" for https but keeps its port for http.
    for (const char* port : {":443", ":80"})
        if (parts.authority.ends_with(port) &&
            (std::string_view(port) == ":443") == (parts.scheme == "https"))
            parts.authority.erase(parts.authority.size() - std::string_view(port).size());
    if (pathAt != std::string_view::npos) {
        rest.remove_prefix(pathAt);
        parts.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    }
    // An address that stops at the host and one that ends in a slash get the same path. "host?x=1"
    // also arrives here with an empty path and gets "/".
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

// One round trip: the address and whether the verification selector's element is there.
struct PageShown {
    std::string url;
    bool verification = false;
    bool answered = true; // the page ran the script: it is alive (a crashed one keeps its address)
};

// Reads the address and looks for the verification element in a single script, so that both
// answers come from the same page. When the script fails without a fatal error or returns another
// shape, the address is asked of the browser instead and `answered` is false. An error is returned
// only when the script's error is fatal or that second question fails too, so callers still have
// to check whether it is fatal.
Result<PageShown> pageShown(const RunContext& ctx) {
    // A bad XPath override only leaves the verification element unseen.
    auto r = ctx.browser.executeScript(
        "var v = false;"
        "try { v = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        ".singleNodeValue !== null; } catch (e) {}"
        "return [location.href, v];",
        Json::array({ctx.selectors["verification_page"]}));
    // The shape is checked before reading, because get on a JSON value of another type throws.
    if (r && r->is_array() && r->size() == 2 && (*r)[0].is_string() && (*r)[1].is_boolean())
        return PageShown{(*r)[0].get<std::string>(), (*r)[1].get<bool>(), true};
    if (!r && isFatalBrowserError(r.error()))
        return r.error();
    // A page on its way, or one that no longer runs scripts: the address alone.
    auto url = ctx.browser.currentUrl();
    if (!url)
        return url.error();
    return PageShown{*url, false, false};
}

// The address without its query, which may carry Facebook's tokens.
std::string addressShown(std::string_view url) {
    // Scheme, host and path are put together again from the split parts, which leaves out the
    // query, the fragment and any user name.
    const UrlParts parts = splitUrl(url);
    if (parts.scheme.empty())
        return std::string(url.substr(0, url.find_first_of("?#"))); // about:blank, data:…
    return parts.scheme + "://" + parts.authority + parts.path;
}

// Gives the text shown to the agent for a page that needs attention. Expected yields an empty
// string, the same value the waits send to agentNeeded once nothing more is asked.
std::string agentMessage(PageKind kind, const UrlParts& shown, const std::string& facebookHost) {
    switch (kind) {
    case PageKind::SignIn:
        return "Facebook pide iniciar sesión de nuevo. Inicie sesión en la ventana de Chrome; la publicación "
               "sigue sola donde quedó cuando termine.";
    case PageKind::Verification:
        return "Facebook pide una verificación de seguridad. Termínela en la ventana de Chrome; la publicación "
               "sigue sola donde quedó cuando Facebook vuelva a sus páginas.";
    case PageKind::OtherSite:
        return "Chrome no muestra el sitio móvil de Facebook sino " +
               (shown.authority.empty() ? std::string("otra página") : shown.authority) + ". Vuelva a " +
               facebookHost + " en la ventana de Chrome; la publicación sigue sola donde quedó.";
    case PageKind::Expected:
        break;
    }
    return {};
}

} // namespace

// The host is judged first, so a "/login" path on a different site is OtherSite and not SignIn.
// The comparison includes a port that is not the default but leaves out the scheme. `facebookHost`
// must contain "://", since otherwise its authority is empty and no address can match it. The
// verification element counts only when the path has settled nothing.
PageKind classifyPage(std::string_view url, std::string_view facebookHost, bool verificationShown) {
    const UrlParts shown = splitUrl(url);
    const UrlParts mobile = splitUrl(facebookHost);
    if (shown.authority.empty() || shown.authority != mobile.authority)
        return PageKind::OtherSite;
    const std::string path = lower(shown.path);
    // A prefix test on the lower-case path, so "/login/", "/Login" and "/login.php" are all taken
    // as sign-in.
    if (path.starts_with("/login"))
        return PageKind::SignIn;
    for (const char* prefix : {"/checkpoint", "/two_step_verification", "/two_factor", "/auth_platform",
                               "/confirmemail", "/recover"})
        if (path.starts_with(prefix))
            return PageKind::Verification;
    return verificationShown ? PageKind::Verification : PageKind::Expected;
}

// Returns at once with false when the page is the expected one. A result of true means that the
// agent was asked and the page may have changed since, so elements found before the call must be
// looked up again and deadlines started anew.
Result<bool> RunContext::waitWhileOffTrack() const {
    bool waited = false;
    // Only Facebook's sign-in and its checks wait for the agent without bound.
    const auto otherSiteUntil = std::chrono::steady_clock::now() + bounds.lookupLimit;
    for (;;) {
        auto shown = pageShown(*this);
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
        if (kind == PageKind::OtherSite && std::chrono::steady_clock::now() >= otherSiteUntil) {
            // Withdraws the request before failing, so that the agent is not left with a message
            // about a wait that has ended.
            if (waited)
                observer.agentNeeded({});
            return makeError(std::string(kBoundReached), "Chrome siguió mostrando " + addressShown(shown->url) +
                                                             " en lugar del sitio móvil de Facebook");
        }
        // The agent is told once per wait, with the text for the first page seen, and the whole
        // wait counts as one detour however many polls it takes.
        if (!waited) {
            const UrlParts parts = splitUrl(shown->url);
            trace("Página inesperada: " + addressShown(shown->url) + " - se espera al agente");
            control.step("Esperando que termine en Chrome lo que pide Facebook");
            observer.agentNeeded(agentMessage(kind, parts, facebookHost));
            waited = true;
            ++detours;
        }
        // Sign-in and verification have no deadline in this loop, so a stop gets through as the
        // error of this pause.
        if (auto r = pacer.pause(bounds.detourPoll, "pagina", PauseKind::Poll); !r)
            return r.error();
    }
    if (waited) {
        observer.agentNeeded({});
        trace("Facebook volvió a sus páginas: la publicación sigue");
    }
    return waited;
}

// Tells the errors that no retry can mend: a requested stop, a lost connection to the driver, or a
// session or window that is gone. An invalid selector is not among them, so loops that retry
// lookups have to test for it separately, or they would repeat a bad XPath until their deadline.
bool isFatalBrowserError(const Error& error) {
    return error.code == "stopped" || error.code == browser::kTransport || error.code == "invalid session id" ||
           error.code == "no such window" || error.code == "session not created";
}

Result<void> RunContext::pause(milliseconds nominal, std::string_view label) const {
    return pacer.pause(nominal, label, PauseKind::Paced);
}

// Calls `attempt` until it returns true, pausing between passes. False and errors that are neither
// fatal nor an invalid selector both mean "try again", so a lookup that fails while the page loads
// does no harm. The deadline is checked after the attempt, so even a limit of 0 gives one try.
Result<void> RunContext::repeatUntil(std::string_view what, const std::function<Result<bool>()>& attempt,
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
            // The time the agent spent must not use up the step's own limit, so the full bound
            // starts again after a detour.
            if (*detour)
                deadline = std::chrono::steady_clock::now() + bound;
        }
        auto done = attempt();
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

// An empty list is a success here: it means that nothing matched. Only the invalid selector error
// is reworded, to name the key and its XPath, and it keeps its code because callers compare it.
Result<std::vector<browser::Element>> RunContext::findAll(std::string_view key) const {
    const std::string& xpath = selectors[key];
    auto found = browser.findElements(xpath);
    if (!found && found.error().code == kInvalidSelector)
        return makeError(std::string(kInvalidSelector),
                         "El selector «" + std::string(key) + "» no es una XPath válida: " + xpath);
    return found;
}

Result<browser::Element> RunContext::waitForElement(std::string_view key, std::string_view what,
                                                    milliseconds limit) const {
    std::optional<browser::Element> element;
    auto found = repeatUntil(
        std::string(what) + " (selector «" + std::string(key) + "»)",
        [&]() -> Result<bool> {
            auto all = findAll(key);
            if (!all)
                return all.error();
            if (all->empty())
                return false;
            // With several matches the first one in the list is taken.
            element = all->front();
            return true;
        },
        limit);
    if (!found)
        return found.error();
    // Holds a value here, because repeatUntil succeeds only after an attempt that has filled it.
    return *element;
}

std::string loginPageUrl(const std::string& facebookHost) {
    std::string host = facebookHost;
    // Trailing slashes are removed so that the path joined below does not begin with a double
    // slash.
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host + "/login/?next&ref=dbl&fl&login_from_aymh=1&refid=8";
}

Result<void> openLoginPage(RunContext& ctx, const std::string& facebookHost) {
    if (auto r = ctx.pause(3s, "inicio"); !r)
        return r;
    if (auto r = ctx.browser.navigate(loginPageUrl(facebookHost)); !r)
        return r;
    return ctx.pause(3s, "inicio");
}

// Each walk waits for the main menu, opens it, clicks the Marketplace link, then the Venta
// section, and tries the sell button up to four times. It succeeds after the click on a sell
// button and a last pause. Misses on the Marketplace link and on Venta do not end the walk; the
// waits for what should follow them decide. A walk without a sell button starts again from the
// menu until the restarts are used up.
Result<void> walkToSellForm(RunContext& ctx) {
    auto& b = ctx.browser;
    for (int restart = 0;; ++restart) {
        // Both lengths are drawn once per walk and reused in its pauses; a restart draws new ones.
        const milliseconds P(ctx.rng.uniformInt(7000, 10000));
        const milliseconds p(ctx.rng.uniformInt(500, 2500));
        if (auto r = ctx.pause(p, "p"); !r)
            return r;
        if (auto r = ctx.pause(P, "P"); !r)
            return r;

        // The agent signs in by hand: while the browser shows the sign-in or a security check there is
        // no bound (Detener ends the wait); on any other page the menu must come within the bound.
        ctx.control.step("Esperando el ingreso a Facebook");
        // A page on its way (a publication being sent) also lacks the button for a moment: the agent
        // is asked only once the wait lasts.
        const auto askAgentAfter = std::chrono::steady_clock::now() + 5s;
        auto deadline = std::chrono::steady_clock::now() + ctx.bounds.lookupLimit;
        // Also tells the exits of the loop below whether there is a request to withdraw.
        std::optional<PageKind> told; // what the agent was last asked to do
        for (;;) {
            auto menus = ctx.findAll("main_menu_button");
            if (menus && !menus->empty()) {
                if (auto r = ctx.pause(3s, "ingreso"); !r)
                    return r;
                break;
            }
            // Other lookup errors fall through and are treated like a menu that has not appeared
            // yet.
            if (!menus && (isFatalBrowserError(menus.error()) || menus.error().code == kInvalidSelector))
                return menus.error();
            auto shown = pageShown(ctx);
            if (!shown && isFatalBrowserError(shown.error()))
                return shown.error();
            // A page that runs nothing (a crashed one keeps its address) is none the agent can use.
            const bool alive = shown && shown->answered;
            // A page that gives no answer is filed under OtherSite so that the deadline applies to
            // it, while `alive` keeps the agent from being asked about it.
            const PageKind kind =
                alive ? classifyPage(shown->url, ctx.facebookHost, shown->verification) : PageKind::OtherSite;
            const auto now = std::chrono::steady_clock::now();
            // On another site the agent may bring the browser back, within the bound.
            if (alive && kind != PageKind::Expected && told != kind && now >= askAgentAfter) {
                if (kind == PageKind::SignIn) {
                    ctx.control.step("Inicie sesión en Facebook en la ventana de Chrome");
                    ctx.observer.agentNeeded("Inicie sesión en Facebook en la ventana de Chrome; la publicación "
                                             "sigue sola cuando termine.");
                } else {
                    ctx.control.step("Esperando que termine en Chrome lo que pide Facebook");
                    ctx.observer.agentNeeded(agentMessage(kind, splitUrl(shown->url), ctx.facebookHost));
                }
                // Remembering the kind avoids repeating the same request on every pass. When
                // sign-in leads on to a security check, the kind differs and the agent gets the
                // new text.
                told = kind;
            }
            if (kind == PageKind::SignIn || kind == PageKind::Verification) {
                // Pushed forward on each pass, so the limit begins to run only once the browser
                // has left the sign-in or verification page.
                deadline = now + ctx.bounds.lookupLimit;
            } else if (now >= deadline) {
                if (told)
                    ctx.observer.agentNeeded({});
                std::string page = shown ? addressShown(shown->url) : std::string("que Chrome muestra");
                // Only the first line of the browser's message is kept; one without a line break
                // is used whole.
                if (!shown)
                    page += " (no responde: " + shown.error().message.substr(0, shown.error().message.find('\n')) + ")";
                else if (!shown->answered)
                    page += " (no responde)";
                return makeError(std::string(kBoundReached),
                                 "No apareció el botón del menú principal (selector «main_menu_button») en la página " +
                                     page);
            }
            // A lookup that worked but found no menu waits 3 s, while one that failed is tried
            // again after 1 s.
            if (auto r = ctx.pause(menus ? 3s : 1s, "ingreso"); !r)
                return r;
        }
        if (told)
            ctx.observer.agentNeeded({});

        ctx.control.step("Abriendo Marketplace");
        // The button is looked up again in each pass instead of reusing the one found above, which
        // may have been replaced during the 3 s pause. A click that fails without a fatal error
        // leads to another pass.
        auto opened =
            ctx.repeatUntil("el botón del menú principal (selector «main_menu_button»)", [&]() -> Result<bool> {
                auto menus = ctx.findAll("main_menu_button");
                if (!menus)
                    return menus.error();
                if (menus->empty())
                    return false;
                auto clicked = b.scriptClick(menus->front());
                if (!clicked)
                    return clicked.error();
                return true;
            });
        if (!opened)
            return opened;
        ctx.trace("OK - Paso 1");
        if (auto r = ctx.pause(p, "p"); !r)
            return r;

        if (auto r = ctx.pause(P, "P"); !r)
            return r;
        std::vector<browser::Element> links;
        // Only a failed lookup is repeated; an empty list ends the wait as well.
        auto collected = ctx.repeatUntil("la lista de enlaces (selector «links»)", [&]() -> Result<bool> {
            auto found = ctx.findAll("links");
            if (!found) {
                ctx.trace(found.error().message);
                return found.error();
            }
            links = std::move(*found);
            return true;
        });
        if (!collected)
            return collected;
        // A missing link or a failed click returns false and is not an error. The section buttons
        // awaited next are what holds the walk back if Marketplace has not opened.
        if (auto clicked = clickLastContaining(ctx, links, "Marketplace"); !clicked)
            return clicked.error();
        ctx.trace("OK - Paso 2");

        if (auto r = ctx.pause(P, "P"); !r)
            return r;
        std::vector<browser::Element> sections;
        auto shown =
            ctx.repeatUntil("el botón de la sección Venta (selector «section_buttons»)", [&]() -> Result<bool> {
                auto found = ctx.findAll("section_buttons");
                if (!found) {
                    ctx.trace(found.error().message);
                    ctx.trace("no encontro el elemento - ventas");
                    return found.error();
                }
                if (found->empty()) {
                    // Comes on top of the interval that repeatUntil adds between passes. If this
                    // pause is stopped, the error is fatal and ends the wait.
                    if (auto r = ctx.pause(5s, "secciones"); !r)
                        return r.error();
                    return false;
                }
                sections = std::move(*found);
                return true;
            });
        if (!shown)
            return shown;

        if (auto r = ctx.pause(P, "P"); !r)
            return r;
        // Nothing is clicked on a page the agent must finish first; after it, the buttons are new.
        auto detour = ctx.waitWhileOffTrack();
        if (!detour)
            return detour.error();
        if (*detour) {
            auto again = ctx.findAll("section_buttons");
            if (!again && (isFatalBrowserError(again.error()) || again.error().code == kInvalidSelector))
                return again.error();
            // After a detour the earlier elements belong to a page that is gone. If the new lookup
            // fails without a fatal error, the list is emptied so that none of them gets clicked.
            sections = again ? std::move(*again) : std::vector<browser::Element>{};
        }
        auto salePrice = clickLastContaining(ctx, sections, "Venta");
        if (!salePrice)
            return salePrice.error();
        if (*salePrice)
            ctx.trace("OK - Paso 3");

        if (auto r = ctx.pause(P + 2s, "P+2"); !r)
            return r;
        // Each miss costs a pause of P plus 2 s: with P at 8000 ms the four tries take at least 40
        // s of nominal pauses before the walk is given up.
        for (int n = 0; n < 4;) {
            if (auto back = ctx.waitWhileOffTrack(); !back)
                return back.error();
            bool clicked = false;
            // The keys are tried in this order and the first successful click ends the search. A
            // failed lookup, an empty result or a click that fails without a fatal error moves on
            // to the second key.
            for (const char* key : {"sell_button", "sell_button_second_form"}) {
                auto buttons = ctx.findAll(key);
                if (!buttons) {
                    if (isFatalBrowserError(buttons.error()) || buttons.error().code == kInvalidSelector)
                        return buttons.error();
                    continue;
                }
                if (buttons->empty())
                    continue;
                auto click = b.scriptClick(buttons->front());
                if (!click && isFatalBrowserError(click.error()))
                    return click.error();
                if (click) {
                    clicked = true;
                    break;
                }
            }
            if (clicked) {
                ctx.trace("OK - Paso 4");
                // The pause comes before returning, to give the form time to load; if it fails,
                // its error is the result even though the button was clicked.
                return ctx.pause(P + 2s, "P+2");
            }
            ctx.trace("****" + std::to_string(n) + "****");
            if (auto r = ctx.pause(P + 2s, "P+2"); !r)
                return r;
            ++n;
            ctx.trace("---" + std::to_string(n) + "---");
        }
        // The first walk is not a restart: with walkRestarts at 2, the check passes after walks
        // one and two and fails after the third, so the message says 3.
        if (restart + 1 > ctx.bounds.walkRestarts)
            return makeError(std::string(kBoundReached),
                             "No se encontró el botón para vender en Marketplace después de " +
                                 std::to_string(restart + 1) + " recorridos");
    }
}

} // namespace torvela::publishing
