#pragma once

#include "util/Json.h"
#include "util/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// A row of the tables of published listings and alerts: values as they are held.
using TableRow = std::vector<Json>;

namespace published {

// The captions of the published-listings table; group 1 has no rent column.
std::vector<std::string> columns(bool groupOne);

// Everything a fill of the published-listings tab writes into the shared state.
struct Fill {
    std::vector<TableRow> publishedRows; // the table rows, in store order
    // Each published row's estado_marketplace, in the same order; empty for a row without an ad id.
    std::vector<std::string> marketplaceStates;
    std::vector<TableRow> periodRows;    // (id_mls, link, precio_venta, precio_alquiler, date)
    long long publishedToday = 0;
    long long publishedThisPeriod = 0;
    std::string publishedTodayText;
};

// Opens (and migrates) the store, reads every publication and counts those dated `today` and
// those whose date lies in the quota period, both ends included. A date that is not a calendar
// date YYYY-MM-DD counts in no period; so does every record when the period itself is not made
// of two such dates. Sold records count too.
Result<Fill> loadPublishedListings(const std::filesystem::path& dbFolder, long long accountId, bool groupOne,
                                   std::string_view firstDay, std::string_view lastDay, std::string_view today);

// True when `text` reads as a calendar date the way the period's ends are read.
bool isCalendarDate(std::string_view text);
// True when `date` lies in [firstDay, lastDay] (each YYYY-MM-DD); false when any of them is not a date.
bool inPeriod(std::string_view date, std::string_view firstDay, std::string_view lastDay);

} // namespace published

// One CSV line: fields joined by commas, a field holding a comma, a double quote or a line break
// enclosed in double quotes with its quotes doubled; CR LF at the end. Null is written empty.
std::string csvLine(const TableRow& row);
// Writes the rows as UTF-8 CSV without a header or byte-order mark, through the atomic writer (an
// existing file is replaced whole or left as it was). Code "empty" when there is nothing to export
// (the agent sees "No hay datos para exportar!!!"), "write" when the file cannot be written.
Result<void> exportCsv(const std::filesystem::path& file, const std::vector<TableRow>& rows);

} // namespace torvela
