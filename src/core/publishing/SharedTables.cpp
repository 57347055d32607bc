#include "publishing/SharedTables.h"

#include <algorithm>

namespace torvela::publishing {
namespace {

std::vector<Json> asRow(const ListingRow& row) { return std::vector<Json>(row.values.begin(), row.values.end()); }

} // namespace

SharedStateUpdate applyPublication(SharedTables& tables, std::string_view id_mls) {
    std::vector<ListingRow> publishedNow;
    for (const auto& row : tables.Tabla_Por_Subir)
        if (row.id_mls() == id_mls)
            publishedNow.push_back(row);

    std::vector<ListingRow> remaining;
    for (const auto& row : tables.Tabla_Por_Subir) {
        const bool published = std::find(publishedNow.begin(), publishedNow.end(), row) != publishedNow.end();
        const bool seen = std::find(remaining.begin(), remaining.end(), row) != remaining.end();
        if (!published && !seen)
            remaining.push_back(row);
    }
    tables.Tabla_Por_Subir = std::move(remaining);

    std::vector<std::vector<Json>> subidos;
    auto addOnce = [&](std::vector<Json> row) {
        if (std::find(subidos.begin(), subidos.end(), row) == subidos.end())
            subidos.push_back(std::move(row));
    };
    for (auto& row : tables.Tabla_Subidos)
        addOnce(std::move(row));
    for (const auto& row : publishedNow)
        addOnce(asRow(row));
    tables.Tabla_Subidos = std::move(subidos);
    tables.publicadas_hoy += 1;

    SharedStateUpdate update;
    update.publicadas_hoy = tables.publicadas_hoy;
    update.subiendo = static_cast<int>(tables.Tabla_Por_Subir.size());
    update.Tabla_Por_Subir = tables.Tabla_Por_Subir;
    update.Tabla_Subidos = tables.Tabla_Subidos;
    return update;
}

} // namespace torvela::publishing
