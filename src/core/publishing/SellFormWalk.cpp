#include "publishing/SellFormWalk.h"

#include <optional>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The walk's two human pauses, drawn anew for each walk: a step's (7 to 10 s) and a short
// hesitation (0.5 to 2.5 s).
struct WalkPauses {
    milliseconds step;
    milliseconds hesitation;
};

// Texts of the elements, skipping those that went away meanwhile.
std::vector<std::pair<browser::Element, std::string>> withTexts(browser::Browser& b,
                                                                const std::vector<browser::Element>& elements) {
    std::vector<std::pair<browser::Element, std::string>> out;
    for (const auto& e : elements)
        if (auto t = b.text(e))
            out.emplace_back(e, *t);
    return out;
}

// Script click on the last element whose text contains the first of the texts under `textKey` that
// any element contains (the site's language first); false when there is none or the click fails.
Result<bool> clickLastContaining(PageContext& ctx, const std::vector<browser::Element>& elements,
                                 std::string_view textKey) {
    const browser::Element* last = nullptr;
    auto texts = withTexts(ctx.browser, elements);
    for (const auto& needle : ctx.selectors.alternatives(textKey)) {
        for (const auto& [e, text] : texts)
            if (text.find(needle) != std::string::npos)
                last = &e;
        if (last)
            break;
    }
    if (!last)
        return false;
    auto clicked = ctx.browser.scriptClick(*last);
    if (!clicked && isFatalBrowserError(clicked.error()))
        return clicked.error();
    return clicked.ok();
}

bool endsTheLookup(const Error& error) {
    return isFatalBrowserError(error) || error.code == kInvalidSelector;
}

// Tells the agent what to do when the page is one only the agent can get past.
void askAgent(PageContext& ctx, PageKind kind, const std::string& url) {
    if (kind == PageKind::SignIn) {
        ctx.control.step("Inicie sesión en Facebook en la ventana de Chrome");
        ctx.observer.agentNeeded("Inicie sesión en Facebook en la ventana de Chrome; la publicación "
                                 "sigue sola cuando termine.");
    } else {
        ctx.control.step("Esperando que termine en Chrome lo que pide Facebook");
        ctx.observer.agentNeeded(agentMessage(kind, url, ctx.facebookHost));
    }
}

// The main menu's bound has passed on a page the agent cannot finish.
Error menuNeverCame(const Result<PageShown>& shown) {
    std::string page = shown ? addressShown(shown->url) : std::string("que Chrome muestra");
    if (!shown)
        page += " (no responde: " + shown.error().message.substr(0, shown.error().message.find('\n')) + ")";
    else if (!shown->answered)
        page += " (no responde)";
    return makeError(std::string(kBoundReached),
                     "No apareció el botón del menú principal (selector «main_menu_button») en la página " + page);
}

// Waits for the main menu, the sign of a signed-in agent. The agent signs in by hand: while the
// browser shows the sign-in or a security check there is no bound (Detener ends the wait); on any
// other page the menu must come within the bound.
Result<void> waitForSignIn(PageContext& ctx) {
    ctx.control.step("Esperando el ingreso a Facebook");
    // A page on its way (a publication being sent) also lacks the button for a moment: the agent
    // is asked only once the wait lasts.
    const auto askAgentAfter = std::chrono::steady_clock::now() + 5s;
    auto deadline = std::chrono::steady_clock::now() + ctx.bounds.lookupLimit;
    std::optional<PageKind> told; // what the agent was last asked to do
    for (;;) {
        auto menus = ctx.findAll("main_menu_button");
        if (menus && !menus->empty()) {
            if (auto r = ctx.pause(3s, "sign-in"); !r)
                return r;
            if (told)
                ctx.observer.agentNeeded({});
            return {};
        }
        if (!menus && endsTheLookup(menus.error()))
            return menus.error();
        auto shown = ctx.pageShown();
        if (!shown && isFatalBrowserError(shown.error()))
            return shown.error();
        // A page that runs nothing (a crashed one keeps its address) is none the agent can use.
        const bool alive = shown && shown->answered;
        const PageKind kind =
            alive ? classifyPage(shown->url, ctx.facebookHost, shown->verification) : PageKind::OtherSite;
        const auto now = std::chrono::steady_clock::now();
        // On another site the agent may bring the browser back, within the bound.
        if (alive && kind != PageKind::Expected && told != kind && now >= askAgentAfter) {
            askAgent(ctx, kind, shown->url);
            told = kind;
        }
        if (kind == PageKind::SignIn || kind == PageKind::Verification) {
            deadline = now + ctx.bounds.lookupLimit;
        } else if (now >= deadline) {
            if (told)
                ctx.observer.agentNeeded({});
            return menuNeverCame(shown);
        }
        if (auto r = ctx.pause(menus ? 3s : 1s, "sign-in"); !r)
            return r;
    }
}

// Step 1: the main menu.
Result<void> openMainMenu(PageContext& ctx, const WalkPauses& pauses) {
    ctx.control.step("Abriendo Marketplace");
    auto opened = ctx.repeatUntil("el botón del menú principal (selector «main_menu_button»)", [&]() -> Result<bool> {
        auto menus = ctx.findAll("main_menu_button");
        if (!menus)
            return menus.error();
        if (menus->empty())
            return false;
        auto clicked = ctx.browser.scriptClick(menus->front());
        if (!clicked)
            return clicked.error();
        return true;
    });
    if (!opened)
        return opened;
    ctx.trace("OK - Paso 1");
    return ctx.pause(pauses.hesitation, "walk hesitation");
}

// The elements at `key` after a step's pause, looked for until the bound (`what` names them then).
// With `needSome`, an empty list is looked for again after 5 s. A failed look prints its error and
// `failNote`.
Result<std::vector<browser::Element>> collect(PageContext& ctx, const WalkPauses& pauses, const char* key,
                                              std::string_view what, bool needSome, std::string_view failNote = {}) {
    if (auto r = ctx.pause(pauses.step, "walk step"); !r)
        return r.error();
    std::vector<browser::Element> elements;
    auto collected = ctx.repeatUntil(what, [&]() -> Result<bool> {
        auto found = ctx.findAll(key);
        if (!found) {
            ctx.trace(found.error().message);
            if (!failNote.empty())
                ctx.trace(failNote);
            return found.error();
        }
        if (needSome && found->empty()) {
            if (auto r = ctx.pause(5s, "sections"); !r)
                return r.error();
            return false;
        }
        elements = std::move(*found);
        return true;
    });
    if (!collected)
        return collected.error();
    return elements;
}

// Step 2: the menu's Marketplace link.
Result<void> openMarketplace(PageContext& ctx, const WalkPauses& pauses) {
    auto links = collect(ctx, pauses, "links", "la lista de enlaces (selector «links»)", false);
    if (!links)
        return links.error();
    if (auto clicked = clickLastContaining(ctx, *links, "marketplace_link_text"); !clicked)
        return clicked.error();
    ctx.trace("OK - Paso 2");
    return {};
}

// Step 3: the "Venta" section.
Result<void> openSellingSection(PageContext& ctx, const WalkPauses& pauses) {
    auto sections = collect(ctx, pauses, "section_buttons", "el botón de la sección Venta (selector «section_buttons»)",
                            true, "no encontro el elemento - ventas");
    if (!sections)
        return sections.error();
    if (auto r = ctx.pause(pauses.step, "walk step"); !r)
        return r;
    // Nothing is clicked on a page the agent must finish first; after it, the buttons are new.
    auto detour = ctx.waitWhileOffTrack();
    if (!detour)
        return detour.error();
    if (*detour) {
        auto again = ctx.findAll("section_buttons");
        if (!again && endsTheLookup(again.error()))
            return again.error();
        *sections = again ? std::move(*again) : std::vector<browser::Element>{};
    }
    auto venta = clickLastContaining(ctx, *sections, "selling_section_text");
    if (!venta)
        return venta.error();
    if (*venta)
        ctx.trace("OK - Paso 3");
    return {};
}

// One look for the sell button in either of its forms: true when it was clicked.
Result<bool> clickSellButton(PageContext& ctx) {
    for (const char* key : {"sell_button", "sell_button_second_form"}) {
        auto buttons = ctx.findAll(key);
        if (!buttons) {
            if (endsTheLookup(buttons.error()))
                return buttons.error();
            continue;
        }
        if (buttons->empty())
            continue;
        auto click = ctx.browser.scriptClick(buttons->front());
        if (!click && isFatalBrowserError(click.error()))
            return click.error();
        if (click)
            return true;
    }
    return false;
}

// Step 4: the sell button, looked for four times; false when it never came.
Result<bool> openSellForm(PageContext& ctx, const WalkPauses& pauses) {
    const milliseconds sellPause = pauses.step + 2s;
    if (auto r = ctx.pause(sellPause, "sell button"); !r)
        return r.error();
    for (int n = 0; n < 4;) {
        if (auto back = ctx.waitWhileOffTrack(); !back)
            return back.error();
        auto clicked = clickSellButton(ctx);
        if (!clicked)
            return clicked.error();
        if (*clicked) {
            ctx.trace("OK - Paso 4");
            if (auto r = ctx.pause(sellPause, "sell button"); !r)
                return r.error();
            return true;
        }
        ctx.trace("****" + std::to_string(n) + "****");
        if (auto r = ctx.pause(sellPause, "sell button"); !r)
            return r.error();
        ++n;
        ctx.trace("---" + std::to_string(n) + "---");
    }
    return false;
}

} // namespace

std::string loginPageUrl(const std::string& facebookHost) {
    std::string host = facebookHost;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host + "/login/?next&ref=dbl&fl&login_from_aymh=1&refid=8";
}

Result<void> openLoginPage(PageContext& ctx, const std::string& facebookHost) {
    if (auto r = ctx.pause(3s, "login page"); !r)
        return r;
    if (auto r = ctx.browser.navigate(loginPageUrl(facebookHost)); !r)
        return r;
    return ctx.pause(3s, "login page");
}

Result<void> waitForSignedIn(PageContext& ctx) {
    return waitForSignIn(ctx);
}

Result<void> walkToSellForm(PageContext& ctx) {
    for (int restart = 0;; ++restart) {
        const milliseconds step(ctx.rng.uniformInt(7000, 10000));
        const WalkPauses pauses{step, milliseconds(ctx.rng.uniformInt(500, 2500))};
        if (auto r = ctx.pause(pauses.hesitation, "walk hesitation"); !r)
            return r;
        if (auto r = ctx.pause(pauses.step, "walk step"); !r)
            return r;
        if (auto r = waitForSignIn(ctx); !r)
            return r;
        for (auto walkStep : {&openMainMenu, &openMarketplace, &openSellingSection})
            if (auto r = walkStep(ctx, pauses); !r)
                return r;
        auto opened = openSellForm(ctx, pauses);
        if (!opened)
            return opened.error();
        if (*opened)
            return {};
        if (restart + 1 > ctx.bounds.walkRestarts)
            return makeError(std::string(kBoundReached),
                             "No se encontró el botón para vender en Marketplace después de " +
                                 std::to_string(restart + 1) + " recorridos");
    }
}

} // namespace torvela::publishing
