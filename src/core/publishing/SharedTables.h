#pragma once

#include "publishing/Pacing.h"

#include <string_view>

namespace torvela::publishing {

// The run's copy of the shared state's tables and today's count, taken on the GUI thread when the
// run starts; the run changes it after each recorded publication and sends the result back.
struct SharedTables {
    std::vector<ListingRow> Tabla_Por_Subir;
    std::vector<std::vector<Json>> Tabla_Subidos;
    int publicadas_hoy = 0;
};

// After the listing `id_mls` was recorded: its rows leave Tabla_Por_Subir (a set difference, so
// duplicate rows collapse; the order of the rest is kept), join Tabla_Subidos (each row once), and
// today's count grows by one. Gives the values that `actualizar` copies into the shared state.
SharedStateUpdate applyPublication(SharedTables& tables, std::string_view id_mls);

} // namespace torvela::publishing
