#pragma once

#include "publishing/Pacing.h"

#include <string_view>

namespace torvela::publishing {

// The run's copy of the shared state's tables and today's count, taken on the GUI thread when the
// run starts; the run changes it after each recorded publication and sends the result back.
struct SharedTables {
    std::vector<ListingRow> toPublishRows;
    std::vector<std::vector<Json>> publishedRows;
    int publishedToday = 0;
};

// After the listing `mlsId` was recorded: its rows leave toPublishRows (a set difference, so
// duplicate rows collapse; the order of the rest is kept), join publishedRows (each row once), and
// today's count grows by one. Gives the values that `sharedStateChanged` copies into the shared state.
SharedStateUpdate applyPublication(SharedTables& tables, std::string_view mlsId);

} // namespace torvela::publishing
