#pragma once

#include "inventory/Listing.h"
#include "util/Job.h"
#include "util/Json.h"

#include <optional>
#include <string_view>
#include <vector>

namespace torvela::publishing {

class RunObserver;

// The shared state's values after a recorded publication: today's count, the rows left to publish
// and their number, the published rows (`publicadas_hoy`, `subiendo`, `Tabla_Por_Subir` and
// `Tabla_Subidos` of the shared state).
struct SharedStateUpdate {
    int publishedToday = 0;
    int toPublishCount = 0;
    std::vector<ListingRow> toPublishRows;
    std::vector<std::vector<Json>> publishedRows;
};

// The run's copy of the shared state's tables and today's count, taken on the GUI thread when the
// run starts; the run changes it after each recorded publication and sends the result back.
struct SharedTables {
    std::vector<ListingRow> toPublishRows;
    std::vector<std::vector<Json>> publishedRows;
    int publishedToday = 0;
};

// After the listing `mlsId` was recorded: its rows leave toPublishRows (a set difference, so
// duplicate rows collapse; the order of the rest is kept), join publishedRows (each row once), and
// today's count grows by one. Gives the values that the observer's sharedStateChanged copies into the
// shared state.
SharedStateUpdate applyPublication(SharedTables& tables, std::string_view mlsId);

// The run's side of the shared state: its tables, changed after each record, and the last update
// sent to the observer.
class SharedStateFeed {
public:
    SharedStateFeed(SharedTables tables, RunObserver& observer, const JobControl& control);

    // After the listing `mlsId` was recorded: the tables changed (applyPublication) and the update
    // sent, with its console lines.
    const SharedStateUpdate& recorded(std::string_view mlsId);
    // Sends the last update again, as a run does before it ends early; nothing when nothing was
    // recorded yet, so that the shared state stays as it was.
    void resend();

private:
    void send();

    SharedTables m_tables;
    RunObserver& m_observer;
    const JobControl& m_control;
    std::optional<SharedStateUpdate> m_last;
};

} // namespace torvela::publishing
