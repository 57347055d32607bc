#pragma once

#include "inventory/Inventory.h"
#include "publications/Published.h"
#include "util/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The update alerts: publications on offer whose listing has left the inventory, or whose price
// there has changed, and the three actions that settle them in the store.
namespace torvela::alerts {

enum class Mode { SoldOrWithdrawn = 1, PriceChanges = 2 };

struct Column {
    std::string caption;
    bool displayed = true;
};
std::vector<Column> columns(Mode mode, bool groupOne);

struct Fill {
    std::vector<TableRow> rows; // keyed by id_mls (the first field), one row per key
    std::size_t alertCount = 0;
};

// Mode 1: each publication on offer whose id_mls no inventory entry has, as (id_mls, public code,
// link, sale price, [rent price,] date). Mode 2: each publication on offer whose recorded price
// differs, read as whole numbers, from an inventory entry with its id_mls (the sale price alone for
// group 1), as (id_mls, public code, link, recorded sale, current sale, [recorded rent, current
// rent,] date). A price that does not read as a whole number ends mode 2 with an error (code
// "price"): the table stays empty and the counter as it was. With `skipped`, that comparison is
// left out instead and a note saying which price of which listing goes into `skipped`.
Result<Fill> fill(Mode mode, const std::filesystem::path& store, const Inventory& inventory, bool groupOne,
                  long long agentId, std::vector<std::string>* skipped = nullptr);

// The shared state the actions recompute from the publications on offer: publishedRows as
// (id_mls, link, precio_venta, precio_alquiler, date) and the count dated `today`.
struct State {
    std::vector<TableRow> publishedRows;
    long long publishedToday = 0;
};
Result<State> reloadPublished(const std::filesystem::path& store, std::string_view today);

inline constexpr std::string_view kSelectRows = "Debe seleccionar una o mas propiedades de la tabla";

// The outcome of one action over the selected rows. With no row selected only `message` is set
// (shown in the box titled "Solicitud") and the store is not touched. A row leaves its table only
// when its statement succeeded (`done`).
struct ActionOutcome {
    std::string message;
    std::vector<std::string> done;
    std::vector<std::string> failed;
    std::optional<State> state; // after the last row
};

// Mode 1 button: marks each selected publication sold.
ActionOutcome markSelectedSold(const std::filesystem::path& store, const std::vector<std::string>& ids,
                               std::string_view today);

// A selected price-change row: its key, recorded link and the current prices as shown.
struct PriceRow {
    std::string mlsId;
    std::string link;
    std::string currentSalePrice;
    std::string currentRentPrice;
};
// "Actualizar precio en propiedades seleccionadas": the store takes the current prices.
ActionOutcome acceptSelectedPrices(const std::filesystem::path& store, const std::vector<PriceRow>& rows, bool groupOne,
                                   std::string_view today);
// Mode 2 "Borrar propiedades seleccionadas": forgets each selected publication.
ActionOutcome forgetSelected(const std::filesystem::path& store, const std::vector<std::string>& ids,
                             std::string_view today);

// A price-change row of the table as the accept action binds it.
PriceRow priceRowOf(const TableRow& row, bool groupOne);

} // namespace torvela::alerts
