#pragma once

#include "publishing/PageContext.h"
#include "util/Result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// An ad's state on Marketplace as the agent's selling page shows it.
enum class AdState {
    Active,    // live, not yet renewable
    InReview,  // Facebook is reviewing it
    Renewable, // live, and the page offers "Renovar" (its cool-down is over)
    Sold,      // marked sold
    Gone,      // no longer on the selling page (deleted, or removed by Facebook)
};
// The text kept in the store's estado_marketplace.
std::string_view storedState(AdState state);
// In Spanish, for the agent.
std::string_view stateLabel(AdState state);

// One row of the selling page.
struct AdSeen {
    std::string adId;
    std::string title;
    std::string price;
    AdState state = AdState::Active;
};

// The agent's selling page on the mobile site: what it lists and the actions of each row's
// "Más opciones para <título>" menu, found by the selectors. Rows are told apart by the ad's id
// in their link, never by their title.
class SellingPage {
public:
    // At most this many rows are read: a page longer than that is read in part, and said so.
    static constexpr std::size_t kMaxAds = 2000;

    SellingPage(PageContext& page, std::string facebookHost);

    std::string address() const;
    // Opens the selling page and waits (within the lookup bound) until its list or its sell button shows.
    [[nodiscard]] Result<void> open();
    // The rows, in page order (at most kMaxAds).
    [[nodiscard]] Result<std::vector<AdSeen>> read();
    // The page's row of `adId`, read anew (none when the page does not list it).
    [[nodiscard]] Result<std::optional<AdSeen>> find(std::string_view adId);

    // Up to the click that acts, and that click: `beforeEffect` runs right before it (the journal's
    // note) and may refuse it. Errors before that click prove that nothing was done.
    using BeforeEffect = std::function<Result<void>()>;
    // Renovar, when the row's menu offers it enabled (code "not_offered" otherwise).
    [[nodiscard]] Result<void> renew(std::string_view adId, const BeforeEffect& beforeEffect);
    [[nodiscard]] Result<void> markSold(std::string_view adId, const BeforeEffect& beforeEffect);
    // Eliminar publicación, then the "¿Lo vendiste?" question's "No lo vendí".
    [[nodiscard]] Result<void> remove(std::string_view adId, const BeforeEffect& beforeEffect);
    // The ad's edit page: the price typed anew, then "Actualizar".
    [[nodiscard]] Result<void> changePrice(std::string_view adId, std::string_view price,
                                           const BeforeEffect& beforeEffect);

private:
    // The row's menu opened; the XPath of the row.
    Result<std::string> openMenu(std::string_view adId);
    // Clicks the element at `xpath` once `beforeEffect` allowed it; the click runs whole (a stop does
    // not cut it) and its page is waited for (bounded) to leave or change.
    Result<void> clickEffect(std::string_view key, const std::vector<std::string>& xpaths, std::string_view what,
                             const BeforeEffect& beforeEffect);

    PageContext& m_page;
    std::string m_host;
};

// "(ROW)[1]" followed by the relative XPath `relative` (".//…"): the element within the row.
std::string withinRow(std::string_view rowXPath, std::string_view relative);
// The row of `adId`: the selector's "{id}" replaced by the id (digits only, checked).
std::string rowOf(std::string_view rowTemplate, std::string_view adId);
// The state of a row from its state text (Spanish or English) and whether "Renovar" is offered.
AdState stateFromPage(std::string_view stateText, bool renewOffered);

} // namespace torvela::publishing
