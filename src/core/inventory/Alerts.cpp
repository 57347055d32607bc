/*
 * Finds alerts by comparing the publications on offer in the store with the loaded inventory, and
 * carries out the user's decisions on them. fill() yields table cells in the order columns() names
 * them, and priceRowOf() reads a price-change row back by position, so the three must change
 * together. The action functions share act(), which writes to the store item by item and refreshes
 * the returned state as it goes.
 */
#include "inventory/Alerts.h"

#include "inventory/PublicCode.h"
#include "store/conexion.h"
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
    return {{"ID_MLS"},
            {"ID_PUB"},
            {"LINK", false},
            {"PRECIO VENTA PUBLICADO"},
            {"PRECIO VENTA ACTUAL"},
            {"PRECIO ALQUILER PUBLICADO"},
            {"PRECIO ALQUILER ACTUAL"},
            {"FECHA"}};
}

// In SoldOrWithdrawn mode a row means that the inventory has no record with the publication's id;
// otherwise it means that a price differs from the recorded one. A null `skipped` makes the first
// unreadable price fail the whole call; with a list, the message goes there and the walk
// continues.
Result<Fill> fill(Mode mode, const std::filesystem::path& store, const Inventory& inventory, bool groupOne,
                  long long id_agente, std::vector<std::string>* skipped) {
    auto onOffer = conexion::selectPublicationsOnOffer(store);
    if (!onOffer)
        return onOffer.error();
    Fill out;
    // Ids that already have a row. Both modes insert as the last part of their test, so a record
    // that gives no row does not use up its id.
    std::set<std::string> keys;
    const auto venta = Listing::keyId("PrecioVenta");
    const auto alquiler = Listing::keyId("PrecioAlquiler");
    for (const auto& p : *onOffer) {
        std::uint32_t first = inventory.findId(p.id_mls);
        if (mode == Mode::SoldOrWithdrawn) {
            if (first != Inventory::kNone || !keys.insert(p.id_mls).second)
                continue;
            std::string code = alertsPublicCode(p.id_mls, id_agente);
            if (groupOne)
                out.rows.push_back({p.id_mls, code, p.link, p.precio_venta, p.date});
            else
                out.rows.push_back({p.id_mls, code, p.link, p.precio_venta, p.precio_alquiler, p.date});
            continue;
        }
        // Records may share an id, so each is compared until one gives the row. With 100 recorded
        // and records at 100 and 120, the first is passed over and the second is shown; with 110
        // and 120 only 110 is shown.
        for (std::uint32_t i = first; i != Inventory::kNone; i = inventory.entry(i).nextSameId) {
            const auto& e = inventory.entry(i);
            auto recordedVenta = parseWholeText(p.precio_venta);
            auto recordedAlquiler = parseWholeText(p.precio_alquiler);
            const char* unreadable = nullptr;
            // These checks also guard the dereferences below: past them, each price that will be
            // compared holds a value. Rent is checked only outside group one, whose table has no
            // rent columns.
            if (!recordedVenta)
                unreadable = "publicado";
            else if (!e.venta)
                unreadable = "actual";
            else if (!groupOne && !recordedAlquiler)
                unreadable = "de alquiler publicado";
            else if (!groupOne && !e.alquiler)
                unreadable = "de alquiler actual";
            if (unreadable) {
                const std::string what = std::string("El precio ") + unreadable + " de la propiedad " + p.id_mls +
                                         " no es un número entero";
                // Returning here discards the rows gathered so far.
                if (!skipped)
                    return makeError("price", what + "; no se pueden mostrar los cambios de precio");
                skipped->push_back(what + "; se omite esta fila");
                continue;
            }
            // For group one the rent may be unreadable at this point, so `!groupOne` has to come
            // before its dereference.
            bool differs = *recordedVenta != *e.venta || (!groupOne && *recordedAlquiler != *e.alquiler);
            if (!differs || !keys.insert(p.id_mls).second)
                continue;
            std::string code = alertsPublicCode(p.id_mls, id_agente);
            // The cell takes the listing's own value, not the parsed number; a key the listing
            // lacks gives a null cell.
            auto current = [&](Listing::KeyId key) {
                auto v = inventory.listing(i).view(key);
                return v ? v->toJson() : Json();
            };
            if (groupOne)
                out.rows.push_back({p.id_mls, code, p.link, p.precio_venta, current(venta), p.date});
            else
                out.rows.push_back({p.id_mls, code, p.link, p.precio_venta, current(venta), p.precio_alquiler,
                                    current(alquiler), p.date});
        }
    }
    out.num_alertas = out.rows.size();
    return out;
}

// Today's count compares dates as text, so `today` must be written exactly as the store writes its
// dates.
Result<State> update_subidos(const std::filesystem::path& store, std::string_view today) {
    auto records = conexion::selectPublicationsOnOfferAll(store);
    if (!records)
        return records.error();
    State state;
    for (const auto& r : *records) {
        state.Tabla_Subidos.push_back({r.id_mls, r.link, r.precio_venta, r.precio_alquiler, r.date});
        if (r.date == today)
            ++state.publicadas_hoy;
    }
    return state;
}

namespace {

// Runs `run` on each item in order; a failure puts the id in `failed` and the remaining items are
// still tried, so an outcome can be partly done.
template <class Item, class Run>
ActionOutcome act(const std::filesystem::path& store, const std::vector<Item>& items, std::string_view today,
                  bool printDeleted, Run run) {
    ActionOutcome out;
    // With nothing selected only the message is set: the store is neither written nor read.
    if (items.empty()) {
        out.mensaje = std::string(kSelectRows);
        return out;
    }
    for (const auto& item : items) {
        // The branch is chosen at compile time because a plain string has no id_mls. The explicit
        // return type makes the lambda hand back a reference into the item instead of a copy.
        const std::string& id = [&]() -> const std::string& {
            if constexpr (std::is_same_v<Item, PriceRow>)
                return item.id_mls;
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
        // Read again after each item, failed ones included. If a read fails, the state from an
        // earlier item stays: when the third of three reads fails, the caller gets the state as of
        // the second.
        if (auto state = update_subidos(store, today))
            out.state = std::move(state).value();
    }
    return out;
}

} // namespace

ActionOutcome borrar_filas_seleccionadas(const std::filesystem::path& store, const std::vector<std::string>& ids,
                                         std::string_view today) {
    return act(store, ids, today, true, [&](const std::string& id) { return conexion::markSold(store, id).ok(); });
}

// The store calls take link, prices and then id, all texts, so swapped arguments would still
// compile. Group one uses the call without a rent price.
ActionOutcome actualizar_filas_seleccionadas(const std::filesystem::path& store, const std::vector<PriceRow>& rows,
                                             bool groupOne, std::string_view today) {
    return act(store, rows, today, false, [&](const PriceRow& r) {
        return groupOne ? conexion::acceptNewPriceGroup1(store, r.link, r.ventaActual, r.id_mls).ok()
                        : conexion::acceptNewPrice(store, r.link, r.ventaActual, r.alquilerActual, r.id_mls).ok();
    });
}

ActionOutcome borrar_filas_con_cambio_precio(const std::filesystem::path& store, const std::vector<std::string>& ids,
                                             std::string_view today) {
    return act(store, ids, today, true,
               [&](const std::string& id) { return conexion::forgetPublication(store, id).ok(); });
}

// Only for rows of the price-change table: cells 0, 2, 4 and 6 are id, link, current sale price
// and current rent. Group one has the date in cell 5 and no cell 6, hence its empty rent.
PriceRow priceRowOf(const TableRow& row, bool groupOne) {
    // A null cell or one beyond the row's end reads as empty text.
    auto text = [&](size_t i) { return i < row.size() && !row[i].is_null() ? displayValue(row[i]) : std::string(); };
    PriceRow r{text(0), text(2), text(4), groupOne ? std::string() : text(6)};
    return r;
}

} // namespace torvela::alerts
