/*
 * Compares the publications on offer in the store with the inventory to build the alert table,
 * then applies the chosen action to the selected rows. Captions and row fields are written
 * separately, so they must agree in order and number for each mode and group. A price row passes
 * through priceRowOf, which picks fields by position, to become input for the accept action. The
 * three actions share one loop that runs a store statement per item and then rereads the
 * publications.
 */
#include "publications/Alerts.h"

#include "inventory/PublicCode.h"
#include "store/Store.h"
#include "util/Trace.h"

#include <set>

namespace torvela::alerts {

std::vector<Column> columns(Mode mode, bool groupOne) {
    if (mode == Mode::SoldOrWithdrawn) {
        if (groupOne)
            return {{"ID_MLS"}, {"ID_PUB"}, {"LINK"}, {"PRECIO VENTA"}, {"FECHA"}};
        return {{"ID_MLS"}, {"ID_PUB"}, {"LINK"}, {"PRECIO VENTA"}, {"PRECIO ALQUILER"}, {"FECHA"}};
    }
    if (groupOne)
        return {{"ID_MLS"}, {"ID_PUB"}, {"LINK"}, {"PRECIO VENTA PUBLICADO"}, {"PRECIO VENTA ACTUAL"}, {"FECHA"}};
    // LINK is not displayed in this layout, but it keeps its place because priceRowOf reads the
    // link at index 2.
    return {{"ID_MLS"},
            {"ID_PUB"},
            {"LINK", false},
            {"PRECIO VENTA PUBLICADO"},
            {"PRECIO VENTA ACTUAL"},
            {"PRECIO ALQUILER PUBLICADO"},
            {"PRECIO ALQUILER ACTUAL"},
            {"FECHA"}};
}

Result<Fill> fill(Mode mode, const std::filesystem::path& store, const Inventory& inventory, bool groupOne,
                  long long agentId, std::vector<std::string>* skipped) {
    auto onOffer = store::selectPublicationsOnOffer(store);
    if (!onOffer)
        return onOffer.error();
    Fill out;
    std::set<std::string> keys;
    const auto salePrice = Listing::keyId("PrecioVenta");
    const auto rentPrice = Listing::keyId("PrecioAlquiler");
    for (const auto& p : *onOffer) {
        std::uint32_t first = inventory.findId(p.mlsId);
        if (mode == Mode::SoldOrWithdrawn) {
            // The id is recorded only when the inventory lacks it; if several publications share
            // that id, the first one supplies the row.
            if (first != Inventory::kNone || !keys.insert(p.mlsId).second)
                continue;
            std::string code = alertsPublicCode(p.mlsId, agentId);
            if (groupOne)
                out.rows.push_back({p.mlsId, code, p.link, p.salePrice, p.date});
            else
                out.rows.push_back({p.mlsId, code, p.link, p.salePrice, p.rentPrice, p.date});
            continue;
        }
        // Several inventory entries can share an id, so the whole chain is walked. An id with no
        // entry skips the loop and gives no price row.
        for (std::uint32_t i = first; i != Inventory::kNone; i = inventory.entry(i).nextSameId) {
            const auto& e = inventory.entry(i);
            auto recordedSalePrice = parseWholeText(p.salePrice);
            auto recordedRentPrice = parseWholeText(p.rentPrice);
            const char* unreadable = nullptr;
            // The first price that fails is the one named. These tests must come before the
            // comparison below, which dereferences the optionals.
            if (!recordedSalePrice)
                unreadable = "publicado";
            else if (!e.salePrice)
                unreadable = "actual";
            else if (!groupOne && !recordedRentPrice)
                unreadable = "de alquiler publicado";
            else if (!groupOne && !e.rentPrice)
                unreadable = "de alquiler actual";
            if (unreadable) {
                const std::string what =
                    std::string("El precio ") + unreadable + " de la propiedad " + p.mlsId + " no es un número entero";
                // Returning here drops the rows gathered so far. With `skipped`, the walk goes on
                // to the next entry, so an unreadable recorded price adds one note per entry with
                // that id.
                if (!skipped)
                    return makeError("price", what + "; no se pueden mostrar los cambios de precio");
                skipped->push_back(what + "; se omite esta fila");
                continue;
            }
            // A recorded sale price of 250000 against a current 245000 gives a row. In group one,
            // equal sale prices give none even if the rent differs.
            bool differs = *recordedSalePrice != *e.salePrice || (!groupOne && *recordedRentPrice != *e.rentPrice);
            // The id is taken only once a difference is found, so a matching entry does not block
            // a later one that differs.
            if (!differs || !keys.insert(p.mlsId).second)
                continue;
            std::string code = alertsPublicCode(p.mlsId, agentId);
            auto current = [&](Listing::KeyId key) {
                auto v = inventory.listing(i).view(key);
                return v ? v->toJson() : Json();
            };
            if (groupOne)
                out.rows.push_back({p.mlsId, code, p.link, p.salePrice, current(salePrice), p.date});
            else
                out.rows.push_back(
                    {p.mlsId, code, p.link, p.salePrice, current(salePrice), p.rentPrice, current(rentPrice), p.date});
        }
    }
    out.alertCount = out.rows.size();
    return out;
}

// The count restarts from zero on each call, and `today` must equal the stored date text exactly.
Result<State> reloadPublished(const std::filesystem::path& store, std::string_view today) {
    auto records = store::selectPublicationsOnOfferAll(store);
    if (!records)
        return records.error();
    State state;
    for (const auto& r : *records) {
        state.publishedRows.push_back({r.mlsId, r.link, r.salePrice, r.rentPrice, r.date});
        if (r.date == today)
            ++state.publishedToday;
    }
    return state;
}

namespace {

// A failed item does not stop the loop: it goes into `failed` and the next one is still tried.
template <class Item, class Run>
ActionOutcome act(const std::filesystem::path& store, const std::vector<Item>& items, std::string_view today,
                  bool printDeleted, Run run) {
    ActionOutcome out;
    if (items.empty()) {
        out.message = std::string(kSelectRows);
        return out;
    }
    for (const auto& item : items) {
        // The branch is chosen at compile time because a plain string item has no mlsId member.
        // The explicit reference return type avoids copying the id.
        const std::string& id = [&]() -> const std::string& {
            if constexpr (std::is_same_v<Item, PriceRow>)
                return item.mlsId;
            else
                return item;
        }();
        if (run(item)) {
            out.done.push_back(id);
            if (printDeleted)
                trace("Fila(s) borradas con exito");
        } else {
            out.failed.push_back(id);
        }
        // If a reload fails, the state from the previous successful one is kept.
        if (auto state = reloadPublished(store, today))
            out.state = std::move(state).value();
    }
    return out;
}

} // namespace

ActionOutcome markSelectedSold(const std::filesystem::path& store, const std::vector<std::string>& ids,
                               std::string_view today) {
    return act(store, ids, today, true, [&](const std::string& id) { return store::markSold(store, id).ok(); });
}

ActionOutcome acceptSelectedPrices(const std::filesystem::path& store, const std::vector<PriceRow>& rows, bool groupOne,
                                   std::string_view today) {
    return act(store, rows, today, false, [&](const PriceRow& r) {
        return groupOne ? store::acceptNewPriceGroup1(store, r.link, r.currentSalePrice, r.mlsId).ok()
                        : store::acceptNewPrice(store, r.link, r.currentSalePrice, r.currentRentPrice, r.mlsId).ok();
    });
}

ActionOutcome forgetSelected(const std::filesystem::path& store, const std::vector<std::string>& ids,
                             std::string_view today) {
    return act(store, ids, today, true,
               [&](const std::string& id) { return store::forgetPublication(store, id).ok(); });
}

PriceRow priceRowOf(const TableRow& row, bool groupOne) {
    // Short rows and null cells become empty text. Index 4 is the current sale price in both
    // layouts; index 6 is the current rent, which group one rows do not have.
    auto text = [&](size_t i) { return i < row.size() && !row[i].is_null() ? displayValue(row[i]) : std::string(); };
    PriceRow r{text(0), text(2), text(4), groupOne ? std::string() : text(6)};
    return r;
}

} // namespace torvela::alerts
