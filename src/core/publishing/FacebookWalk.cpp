#include "publishing/FacebookWalk.h"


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
    const browser::Element* last = nullptr;
    auto texts = withTexts(ctx.browser, elements);
    for (const auto& [e, text] : texts)
        if (text.find(needle) != std::string::npos)
            last = &e;
    if (!last)
        return false;
    auto clicked = ctx.browser.scriptClick(*last);
    if (!clicked && isFatalBrowserError(clicked.error()))
        return clicked.error();
    return clicked.ok();
}

} // namespace

bool isFatalBrowserError(const Error& error) {
    return error.code == "stopped" || error.code == browser::kTransport || error.code == "invalid session id" ||
           error.code == "no such window" || error.code == "session not created";
}

Result<void> RunContext::pause(milliseconds nominal, std::string_view label) const {
    return pacer.pause(nominal, label, PauseKind::Paced);
}

Result<void> RunContext::repeatUntil(std::string_view what, const std::function<Result<bool>()>& attempt) const {
    const auto deadline = std::chrono::steady_clock::now() + bounds.lookupLimit;
    for (;;) {
        auto done = attempt();
        if (!done && isFatalBrowserError(done.error()))
            return done.error();
        if (done && *done)
            return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return makeError(std::string(kBoundReached), "No apareció " + std::string(what) + " en la página");
        if (auto waited = pacer.pause(bounds.passInterval, "reintento", PauseKind::Poll); !waited)
            return waited.error();
    }
}

std::string loginPageUrl(const std::string& facebookHost) {
    std::string host = facebookHost;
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

Result<void> ingreso_facebook_paso_2(RunContext& ctx) {
    const Selectors& sel = ctx.selectors;
    auto& b = ctx.browser;
    for (int restart = 0;; ++restart) {
        const milliseconds P(ctx.rng.uniformInt(7000, 10000));
        const milliseconds p(ctx.rng.uniformInt(500, 2500));
        if (auto r = ctx.pause(p, "p"); !r)
            return r;
        if (auto r = ctx.pause(P, "P"); !r)
            return r;

        // The agent signs in by hand: no bound here, Detener ends the wait.
        ctx.control.step("Esperando el ingreso a Facebook");
        // A page on its way (a publication being sent) also lacks the button for a moment: the agent
        // is asked only once the wait lasts.
        const auto askAgentAfter = std::chrono::steady_clock::now() + 5s;
        bool told = false;
        for (;;) {
            auto menus = b.findElements(sel["main_menu_button"]);
            if (menus && !menus->empty()) {
                if (auto r = ctx.pause(3s, "ingreso"); !r)
                    return r;
                break;
            }
            if (!menus && isFatalBrowserError(menus.error()))
                return menus.error();
            if (!told && std::chrono::steady_clock::now() >= askAgentAfter) {
                ctx.control.step("Inicie sesión en Facebook en la ventana de Chrome");
                ctx.observer.agentNeeded("Inicie sesión en Facebook en la ventana de Chrome; la publicación sigue "
                                         "sola cuando termine.");
                told = true;
            }
            if (auto r = ctx.pause(menus ? 3s : 1s, "ingreso"); !r)
                return r;
        }
        if (told)
            ctx.observer.agentNeeded({});

        ctx.control.step("Abriendo Marketplace");
        auto opened = ctx.repeatUntil("el botón del menú principal", [&]() -> Result<bool> {
            auto menus = b.findElements(sel["main_menu_button"]);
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
        auto collected = ctx.repeatUntil("la lista de enlaces", [&]() -> Result<bool> {
            auto found = b.findElements(sel["links"]);
            if (!found) {
                ctx.trace(found.error().message);
                return found.error();
            }
            links = std::move(*found);
            return true;
        });
        if (!collected)
            return collected;
        if (auto clicked = clickLastContaining(ctx, links, "Marketplace"); !clicked)
            return clicked.error();
        ctx.trace("OK - Paso 2");

        if (auto r = ctx.pause(P, "P"); !r)
            return r;
        std::vector<browser::Element> sections;
        auto shown = ctx.repeatUntil("el botón de la sección Venta", [&]() -> Result<bool> {
            auto found = b.findElements(sel["section_buttons"]);
            if (!found) {
                ctx.trace(found.error().message);
                ctx.trace("no encontro el elemento - ventas");
                return found.error();
            }
            if (found->empty()) {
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
        auto venta = clickLastContaining(ctx, sections, "Venta");
        if (!venta)
            return venta.error();
        if (*venta)
            ctx.trace("OK - Paso 3");

        if (auto r = ctx.pause(P + 2s, "P+2"); !r)
            return r;
        for (int n = 0; n < 4;) {
            bool clicked = false;
            for (const char* key : {"sell_button", "sell_button_second_form"}) {
                auto button = b.findElement(sel[key]);
                if (!button) {
                    if (isFatalBrowserError(button.error()))
                        return button.error();
                    continue;
                }
                auto click = b.scriptClick(*button);
                if (!click && isFatalBrowserError(click.error()))
                    return click.error();
                if (click) {
                    clicked = true;
                    break;
                }
            }
            if (clicked) {
                ctx.trace("OK - Paso 4");
                return ctx.pause(P + 2s, "P+2");
            }
            ctx.trace("****" + std::to_string(n) + "****");
            if (auto r = ctx.pause(P + 2s, "P+2"); !r)
                return r;
            ++n;
            ctx.trace("---" + std::to_string(n) + "---");
        }
        if (restart + 1 > ctx.bounds.walkRestarts)
            return makeError(std::string(kBoundReached),
                             "No se encontró el botón para vender en Marketplace después de " +
                                 std::to_string(restart + 1) + " recorridos");
    }
}

} // namespace torvela::publishing
