/*
 * Reads the agent's Marketplace selling page through the browser and performs its row actions:
 * renewing, marking sold and deleting, plus a price change on the ad's own edit page. Reading goes
 * through one script whose answer is turned into rows. Renewing, marking sold and deleting first
 * open the row's menu and get back the XPath of that row, so that later lookups stay inside it;
 * they need the selling page to be showing already. Every action ends in the same final step,
 * which runs the caller's hook, clicks, and waits for the page to react. Error codes tell the
 * caller whether the action surely did not happen or may have.
 */
#include "publishing/SellingPage.h"

#include "publishing/Ledger.h"

#include <thread>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;

// Compares bytes, so case and accents count: "Sold" does not match "sold", nor "revisión"
// "revision". That is why stateFromPage lists several spellings.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The rows as the page lists them, read in one round trip: for each row the link's address and
// text, the price, the state text and whether "Renovar" is there enabled ("on"), disabled ("off")
// or absent ("none").
constexpr const char* kReadRows = R"JS(
var one=function(xs,ctx){
  for(var k=0;k<xs.length;k++){
    try { var n=document.evaluate(xs[k],ctx,null,XPathResult.FIRST_ORDERED_NODE_TYPE,null).singleNodeValue; if(n) return n; }
    catch(e){}
  }
  return null;
};
var rows=null, refused=0;
for(var k=0;k<arguments[0].length;k++){
  try { rows=document.evaluate(arguments[0][k],document,null,XPathResult.ORDERED_NODE_SNAPSHOT_TYPE,null); }
  catch(e){ rows=null; refused++; continue; }
  if(rows.snapshotLength>0) break;
}
if(!rows) return ['invalid', 0, []];
var out=[];
try {
  for(var i=0;i<rows.snapshotLength && i<arguments[5];i++){
    var r=rows.snapshotItem(i);
    var a=one(arguments[1],r), p=one(arguments[2],r), s=one(arguments[3],r), n=one(arguments[4],r);
    out.push([a?(a.getAttribute('href')||''):'', a?a.textContent.trim():'', p?p.textContent.trim():'',
              s?s.textContent.trim():'', n?((n.disabled||n.getAttribute('aria-disabled')==='true')?'off':'on'):'none']);
  }
} catch(e){ return ['invalid-row', 0, []]; }
return ['ok', rows.snapshotLength, out];
)JS";

} // namespace

// These are stored values, not display text: changing one would leave rows already written with
// the old word unmatched. In review is "en_revision" here, without accent or space, but "en
// revisión" in stateLabel.
std::string_view storedState(AdState state) {
    switch (state) {
    case AdState::Active:
        return "activa";
    case AdState::InReview:
        return "en_revision";
    case AdState::Renewable:
        return "renovable";
    case AdState::Sold:
        return "vendida";
    case AdState::Gone:
        return "eliminada";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can point out a state added without its text.
    return "activa";
}

std::string_view stateLabel(AdState state) {
    switch (state) {
    case AdState::Active:
        return "activa";
    case AdState::InReview:
        return "en revisión";
    case AdState::Renewable:
        return "renovable";
    case AdState::Sold:
        return "vendida";
    case AdState::Gone:
        return "ya no está en Marketplace";
    }
    return "activa";
}

// Works out the state from the row's words first and the renew button last. It never gives Gone,
// since a row that can be read is still listed; a caller infers that from find returning nothing.
AdState stateFromPage(std::string_view text, bool renewOffered) {
    // Sold is tested first so that it wins over everything else: a row saying "Vendido" that still
    // offers renewal is Sold, not Renewable. "Vendid" covers both "Vendido" and "Vendida".
    if (contains(text, "Vendid") || contains(text, "Sold") || contains(text, "sold"))
        return AdState::Sold;
    if (contains(text, "revisión") || contains(text, "revision") || contains(text, "review") ||
        contains(text, "Pendiente") || contains(text, "Pending"))
        return AdState::InReview;
    // Text that matches no known word counts as a live ad, so an unfamiliar label falls to Active
    // or Renewable rather than to an error.
    return renewOffered ? AdState::Renewable : AdState::Active;
}

// The row "//li" and the relative ".//a" give "(//li)[1]//a". The parentheses matter: "//li[1]"
// would mean the first li under each parent, whereas "(//li)[1]" is the first match in the whole
// document.
std::string withinRow(std::string_view rowXPath, std::string_view relative) {
    std::string_view rest = relative;
    // The leading dot means "from the context node"; the row prefix takes its place, and keeping
    // it would give the invalid "(//li)[1].//a".
    if (rest.starts_with("."))
        rest.remove_prefix(1);
    return "(" + std::string(rowXPath) + ")[1]" + std::string(rest);
}

std::string rowOf(std::string_view rowTemplate, std::string_view adId) {
    std::string out(rowTemplate);
    if (adId.empty() || adId.find_first_not_of("0123456789") != std::string_view::npos)
        return out; // never spliced: an id is digits only
    // The search resumes after the inserted id, so each placeholder is visited once and a template
    // may hold several. With "{id}" at position 10 and a 15-digit id, the next search starts at
    // 25.
    for (auto at = out.find("{id}"); at != std::string::npos; at = out.find("{id}", at + adId.size()))
        out.replace(at, 4, adId);
    return out;
}

// Keeps a reference to the page context, which must outlive this object. All trailing slashes go,
// so "host//" becomes "host" and the paths appended later start with exactly one slash.
SellingPage::SellingPage(PageContext& page, std::string facebookHost) : m_page(page), m_host(std::move(facebookHost)) {
    while (!m_host.empty() && m_host.back() == '/')
        m_host.pop_back();
}

std::string SellingPage::address() const {
    return m_host + "/marketplace/selling/";
}

Result<void> SellingPage::open() {
    m_page.control.step("Abriendo sus publicaciones de Marketplace");
    if (auto r = m_page.browser.navigate(address()); !r)
        return r;
    // Any one of the three selectors is enough. The sell buttons are included because an agent
    // without ads has no rows, and waiting for rows alone would time out on a valid empty page. A
    // lookup error is handed back as an error, not taken as "not there yet".
    return m_page.repeatUntil("la página de sus publicaciones (selectores «selling_ad_rows» y «sell_button»)",
                              [&]() -> Result<bool> {
                                  for (const char* key : {"selling_ad_rows", "sell_button", "sell_button_second_form"}) {
                                      auto found = m_page.findAll(key);
                                      if (!found)
                                          return found.error();
                                      if (!found->empty())
                                          return true;
                                  }
                                  return false;
                              });
}

Result<std::vector<AdSeen>> SellingPage::read() {
    const auto& s = m_page.selectors;
    // The script takes its arguments by position: rows, link, price, state text, renew button, row
    // limit. Reordering them here without changing the script would put one field's text into
    // another. For each field the first alternative that matches wins.
    auto answer = m_page.browser.executeScript(
        kReadRows, Json::array({s.alternatives("selling_ad_rows"), s.alternatives("selling_ad_link"),
                                s.alternatives("selling_ad_price"), s.alternatives("selling_ad_state"),
                                s.alternatives("ad_renew"), kMaxAds}));
    if (!answer)
        return answer.error();
    const Json& a = *answer;
    // The shape is checked before any element is used: a status word, the number of rows on the
    // page, and the rows themselves.
    if (!a.is_array() || a.size() != 3 || !a[0].is_string())
        return makeError("page", "La página de sus publicaciones respondió algo inesperado");
    if (a[0] != "ok")
        return makeError(std::string(kInvalidSelector),
                         "Un selector de la página de sus publicaciones no es una XPath válida (selling_ad_…, ad_renew)");
    // The second element is the page's full row count, while the third stops at the limit: with
    // 2100 rows it says 2100 but holds 2000. The excess is traced and the read still succeeds.
    if (a[1].is_number() && a[1].get<std::size_t>() > kMaxAds)
        m_page.trace("La página de sus publicaciones lista más de " + std::to_string(kMaxAds) +
                     " anuncios: se leen los primeros");
    std::vector<AdSeen> out;
    for (const auto& row : a[2]) {
        if (!row.is_array() || row.size() != 5)
            continue;
        AdSeen ad;
        ad.adId = adIdInAddress(row[0].get<std::string>());
        // A row whose link gives no ad id is left out, since the actions could not address it. The
        // result can therefore be shorter than the page's list.
        if (ad.adId.empty())
            continue;
        ad.title = row[1].get<std::string>();
        ad.price = row[2].get<std::string>();
        // Only "on" counts as offered. A disabled button ("off") and a missing one ("none") both
        // leave the ad Active unless its text says otherwise.
        ad.state = stateFromPage(row[3].get<std::string>(), row[4] == "on");
        out.push_back(std::move(ad));
    }
    return out;
}

// Reads the whole list and picks the first row with this id. A failed read is an error, while an
// empty optional means the read worked and the ad was not among the rows read; callers must keep
// the two apart.
Result<std::optional<AdSeen>> SellingPage::find(std::string_view adId) {
    auto all = read();
    if (!all)
        return all.error();
    for (auto& ad : *all)
        if (ad.adId == adId)
            return std::optional<AdSeen>(std::move(ad));
    return std::optional<AdSeen>();
}

namespace {

// The alternatives of the relative selector `key` within the row at `row`.
std::vector<std::string> inRow(const PageContext& page, const std::string& row, std::string_view key) {
    // Keeps the order of the alternatives, which is their order of preference when the first match
    // is taken.
    std::vector<std::string> out;
    for (const auto& relative : page.selectors.alternatives(key))
        out.push_back(withinRow(row, relative));
    return out;
}

} // namespace

// Finds the ad's row, opens its menu and returns the row's XPath rather than an element, so that
// the menu entries can be looked up afresh within it. The row is looked for without a waiting
// loop, so a list that has not loaded yet gives "gone".
Result<std::string> SellingPage::openMenu(std::string_view adId) {
    std::vector<std::string> rows;
    for (const auto& pattern : m_page.selectors.alternatives("selling_ad_row"))
        rows.push_back(rowOf(pattern, adId));
    std::string row;
    for (const auto& candidate : rows) {
        auto found = m_page.browser.findElements(candidate);
        // Only a fatal browser error ends the search. Any other failure, such as an alternative
        // the browser rejects, just moves on to the next one.
        if (!found && isFatalBrowserError(found.error()))
            return found.error();
        if (found && !found->empty()) {
            row = candidate;
            break;
        }
    }
    if (row.empty())
        return makeError("gone", "El anuncio " + std::string(adId) + " no está en sus publicaciones de Marketplace");
    auto menu = m_page.waitForFirstOf("ad_menu_button", inRow(m_page, row, "ad_menu_button"),
                             "el menú «Más opciones» del anuncio (selector «ad_menu_button»)", m_page.bounds.fieldLimit);
    if (!menu)
        return menu.error();
    if (auto clicked = m_page.browser.click(*menu); !clicked)
        return clicked.error();
    // The menu gets 800 to 2000 ms before its entries are looked for. A pause that fails ends the
    // action here, with the menu open but nothing chosen.
    if (auto p = m_page.pause(std::chrono::milliseconds(m_page.rng.uniformInt(800, 2000)), "menu"); !p)
        return p.error();
    return row;
}

// The shared last step of every action. The order is what gives the error codes their meaning:
// find the target, pause, run the hook, click, wait for the reaction. Up to the hook an error
// means nothing was done; after the click, "unconfirmed" means the action may have taken effect
// and must not be treated as a plain failure.
Result<void> SellingPage::clickEffect(std::string_view key, const std::vector<std::string>& xpaths, std::string_view what,
                                      const BeforeEffect& beforeEffect) {
    // The target is found before the hook runs, so a missing button never leaves a note about an
    // action that was not tried.
    auto target = m_page.waitForFirstOf(key, xpaths, what, m_page.bounds.fieldLimit);
    if (!target)
        return target.error();
    if (auto p = m_page.pause(std::chrono::milliseconds(m_page.rng.uniformInt(800, 2000)), "action"); !p)
        return p.error();
    // An empty hook is allowed and means no condition. When the hook refuses, its error is passed
    // on and no click follows.
    if (beforeEffect)
        if (auto allowed = beforeEffect(); !allowed)
            return allowed.error();
    // From here on the action may have reached Facebook: it runs to its end whatever is asked.
    browser::Browser::StopShield shield(m_page.browser);
    // The address is taken before the click, as a fast page could already have changed it
    // afterwards. If this read fails, only the disappearance of the clicked element can confirm
    // the action.
    const auto before = m_page.browser.currentUrl();
    if (auto clicked = m_page.browser.click(*target); !clicked) {
        // A failed click has two meanings: either the error proves that no click took place
        // ("not_clicked"), or the click may have landed although the browser reported a failure
        // ("unconfirmed").
        if (provesNoClick(clicked.error()))
            return makeError("not_clicked", "No se pudo pulsar " + std::string(what) + ": " + clicked.error().message);
        // Only the first line of the browser's message is kept: "timeout\ntrace" becomes
        // "timeout". Without a line break, find gives npos and substr keeps the whole text.
        return makeError("unconfirmed", "El navegador no confirmó el clic en " + std::string(what) + ": " +
                                            clicked.error().message.substr(0, clicked.error().message.find('\n')));
    }
    // The page answers the action by loading anew: the clicked element goes, or the address changes.
    const auto deadline = std::chrono::steady_clock::now() + m_page.bounds.lookupLimit;
    for (;;) {
        auto url = m_page.browser.currentUrl();
        if (url && before && *url != *before)
            return {};
        // The attribute's value is not used; the read only tests whether the element still exists.
        // A stale element means the page replaced it, which counts as the answer to the click.
        auto probe = m_page.browser.attribute(*target, "id");
        if (!probe && probe.error().code == browser::kStaleElement)
            return {};
        // Errors that are neither stale nor fatal are tolerated, and polling goes on until the
        // deadline.
        if (!probe && isFatalBrowserError(probe.error()))
            return makeError("unconfirmed", "El navegador dejó de responder después de pulsar " + std::string(what));
        // The deadline is tested after the probes, so the page is examined at least once even with
        // a limit of zero.
        if (std::chrono::steady_clock::now() >= deadline)
            return makeError("unconfirmed", "La página no respondió a " + std::string(what));
        std::this_thread::sleep_for(250ms);
    }
}

// Checks that renewal is enabled before handing over to clickEffect, so the hook is not run for an
// ad that cannot be renewed yet.
Result<void> SellingPage::renew(std::string_view adId, const BeforeEffect& beforeEffect) {
    auto row = openMenu(adId);
    if (!row)
        return row.error();
    const auto xpaths = inRow(m_page, *row, "ad_renew");
    // An empty list is not an error here: a menu without the entry ends as "not_offered", like a
    // disabled entry.
    auto offered = m_page.findFirstOf("ad_renew", xpaths);
    if (!offered)
        return offered.error();
    bool enabled = false;
    if (!offered->empty()) {
        auto disabled = m_page.browser.attribute(offered->front(), "aria-disabled");
        auto plain = m_page.browser.attribute(offered->front(), "disabled");
        // Both reads must succeed and neither may say disabled: "aria-disabled" of "false" with an
        // empty "disabled" is enabled, while any text in "disabled" is not. A failed read counts
        // as not enabled, so doubt leads to no click.
        enabled = disabled && plain && *disabled != "true" && plain->empty();
    }
    if (!enabled)
        return makeError("not_offered", "Facebook todavía no ofrece renovar el anuncio " + std::string(adId));
    return clickEffect("ad_renew", xpaths, "«Renovar» (selector «ad_renew»)", beforeEffect);
}

Result<void> SellingPage::markSold(std::string_view adId, const BeforeEffect& beforeEffect) {
    auto row = openMenu(adId);
    if (!row)
        return row.error();
    return clickEffect("ad_mark_sold", inRow(m_page, *row, "ad_mark_sold"),
                       "«Marcar como vendido» (selector «ad_mark_sold»)", beforeEffect);
}

// Two clicks are needed, and only the second deletes. The hook is therefore passed to the
// confirmation; an error before that leaves the ad in place.
Result<void> SellingPage::remove(std::string_view adId, const BeforeEffect& beforeEffect) {
    auto row = openMenu(adId);
    if (!row)
        return row.error();
    auto remove = m_page.waitForFirstOf("ad_delete", inRow(m_page, *row, "ad_delete"),
                               "«Eliminar publicación» (selector «ad_delete»)", m_page.bounds.fieldLimit);
    if (!remove)
        return remove.error();
    if (auto clicked = m_page.browser.click(*remove); !clicked)
        return clicked.error(); // it only asks the question
    if (auto p = m_page.pause(std::chrono::milliseconds(m_page.rng.uniformInt(800, 2000)), "menu"); !p)
        return p.error();
    // The confirmation is looked for within the same row XPath as the menu, so the row must still
    // match while the question is showing.
    return clickEffect("ad_delete_confirm", inRow(m_page, *row, "ad_delete_confirm"),
                       "la confirmación de «¿Lo vendiste?» (selector «ad_delete_confirm»)", beforeEffect);
}

// Works on the ad's edit page, so neither the row nor its menu is needed, and the browser is left
// away from the selling page. Until the update button is clicked the new price exists only in the
// form.
Result<void> SellingPage::changePrice(std::string_view adId, std::string_view price,
                                      const BeforeEffect& beforeEffect) {
    // The id becomes part of the address, so anything but digits is refused before navigating.
    if (adId.find_first_not_of("0123456789") != std::string_view::npos)
        return makeError("ad_id", "Número de anuncio inválido: " + std::string(adId));
    if (auto r = m_page.browser.navigate(m_host + "/marketplace/item/" + std::string(adId) + "/edit/"); !r)
        return r;
    auto input = m_page.waitForFirstOf("edit_price_input", m_page.selectors.alternatives("edit_price_input"),
                              "el campo del precio (selector «edit_price_input»)", m_page.bounds.fieldLimit);
    if (!input)
        return input.error();
    // The field is emptied first because appendText adds to what is there: typing 200 after 100
    // would give 100200. The input event lets the page's listeners learn of the change, which
    // setting the value from a script does not signal. The long key is WebDriver's standard marker
    // for an element reference, which makes arguments[0] the field itself.
    if (auto cleared = m_page.browser.executeScript(
            "arguments[0].value='';arguments[0].dispatchEvent(new Event('input',{bubbles:true}));",
            Json::array({Json{{"element-6066-11e4-a52e-4f735466cecf", input->id}}}));
        !cleared)
        return cleared.error();
    if (auto typed = m_page.browser.appendText(*input, price); !typed)
        return typed.error();
    return clickEffect("edit_update_button", m_page.selectors.alternatives("edit_update_button"),
                       "«Actualizar» (selector «edit_update_button»)",
                       beforeEffect);
}

} // namespace torvela::publishing
