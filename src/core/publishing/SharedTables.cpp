/*
 * Moves a published listing's rows from the to-publish table to the published table and passes the
 * result to the run's observer. The feed owns the run's tables and keeps the last update, so the
 * same values can be sent again without counting the publication twice.
 */
#include "publishing/SharedTables.h"

#include "publishing/RunObserver.h"

#include <algorithm>

namespace torvela::publishing {
namespace {

std::vector<Json> asRow(const ListingRow& row) {
    return std::vector<Json>(row.values.begin(), row.values.end());
}

} // namespace

// The matching rows are collected first, because the to-publish table is then rebuilt without
// them. With rows A, B, B, C and B recorded, A and C remain and B joins the published rows once.
SharedStateUpdate applyPublication(SharedTables& tables, std::string_view mlsId) {
    std::vector<ListingRow> publishedNow;
    for (const auto& row : tables.toPublishRows)
        if (row.mlsId() == mlsId)
            publishedNow.push_back(row);

    std::vector<ListingRow> remaining;
    for (const auto& row : tables.toPublishRows) {
        const bool published = std::find(publishedNow.begin(), publishedNow.end(), row) != publishedNow.end();
        const bool seen = std::find(remaining.begin(), remaining.end(), row) != remaining.end();
        if (!published && !seen)
            remaining.push_back(row);
    }
    tables.toPublishRows = std::move(remaining);

    std::vector<std::vector<Json>> published;
    auto addOnce = [&](std::vector<Json> row) {
        if (std::find(published.begin(), published.end(), row) == published.end())
            published.push_back(std::move(row));
    };
    // Earlier published rows go in first and keep their order, with the new ones after them.
    // Moving them out is fine because the table is replaced right afterwards.
    for (auto& row : tables.publishedRows)
        addOnce(std::move(row));
    for (const auto& row : publishedNow)
        addOnce(asRow(row));
    tables.publishedRows = std::move(published);
    // Counts the publication, not its rows: a listing with two rows still adds one.
    tables.publishedToday += 1;

    SharedStateUpdate update;
    update.publishedToday = tables.publishedToday;
    update.toPublishCount = static_cast<int>(tables.toPublishRows.size());
    update.toPublishRows = tables.toPublishRows;
    update.publishedRows = tables.publishedRows;
    return update;
}

// The observer and the job control are held by reference and must outlive the feed.
SharedStateFeed::SharedStateFeed(SharedTables tables, RunObserver& observer, const JobControl& control)
    : m_tables(std::move(tables)), m_observer(observer), m_control(control) {}

// The returned reference points to the stored update, so the next call overwrites what it shows;
// copy it to keep it.
const SharedStateUpdate& SharedStateFeed::recorded(std::string_view mlsId) {
    m_last = applyPublication(m_tables, mlsId);
    send();
    m_control.trace("Cantidad restante a publicar: " + std::to_string(m_last->toPublishCount));
    m_control.trace("Subidas hoy: " + std::to_string(m_last->publishedToday));
    m_control.trace("-------------");
    m_control.trace("-------------");
    return *m_last;
}

void SharedStateFeed::resend() {
    if (m_last)
        send();
}

// Needs a stored update: recorded sets one just before calling, and resend checks for it.
void SharedStateFeed::send() {
    m_observer.sharedStateChanged(*m_last);
    m_control.trace("Actualización de tablas exitosa");
}

} // namespace torvela::publishing
