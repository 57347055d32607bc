/*
 * Reads an account's publications from its store and sorts them in one pass into the full table,
 * the rows of a chosen period and a count for today. It also turns table rows into CSV text and
 * writes them to a file. Period checks parse dates and compare them as calendar values, whereas
 * the count for today compares text.
 */
#include "publications/Published.h"

#include "inventory/Listing.h"
#include "store/Store.h"
#include "util/AtomicFile.h"
#include "util/Trace.h"

#include <chrono>
#include <optional>

namespace torvela {
namespace published {
namespace {

// A calendar date from "Y-M-D": the first piece is the year, the second the month, the last the day.
std::optional<std::chrono::year_month_day> calendarDate(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t dash = text.find('-', start);
        pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    // Extra pieces are tolerated: "2024-05-06-07" reads as 7 May 2024, since the day comes from
    // the last piece.
    if (pieces.size() < 3)
        return std::nullopt;
    auto y = parseWholeText(pieces[0]);
    auto m = parseWholeText(pieces[1]);
    auto d = parseWholeText(pieces.back());
    // The ranges are checked before the casts below, which could otherwise narrow a large number
    // into a plausible date.
    if (!y || !m || !d || *y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31)
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                     std::chrono::month(static_cast<unsigned>(*m)),
                                     std::chrono::day(static_cast<unsigned>(*d))};
    // Catches days the month does not have, such as 2023-02-30, which passes the range checks.
    if (!date.ok())
        return std::nullopt;
    return date;
}

} // namespace

bool isCalendarDate(std::string_view text) {
    return calendarDate(text).has_value();
}

std::vector<std::string> columns(bool groupOne) {
    if (groupOne)
        return {"ID_MLS", "LINK", "PRECIO VENTA", "FECHA", "ESTADO"};
    return {"ID_MLS", "LINK", "PRECIO VENTA", "PRECIO ALQUILER", "FECHA", "ESTADO"};
}

bool inPeriod(std::string_view date, std::string_view firstDay, std::string_view lastDay) {
    auto d = calendarDate(date);
    auto first = calendarDate(firstDay);
    auto last = calendarDate(lastDay);
    // Both ends are included. An unreadable date or limit gives false, and so does a first day
    // later than the last.
    return d && first && last && *first <= *d && *d <= *last;
}

Result<Fill> loadPublishedListings(const std::filesystem::path& dbFolder, long long accountId, bool groupOne,
                                   std::string_view firstDay, std::string_view lastDay, std::string_view today) {
    auto opened = store::openStore(dbFolder, accountId);
    if (!opened)
        return opened.error();
    auto records = store::selectAllPublications(store::storePath(dbFolder, accountId));
    if (!records)
        return records.error();
    // A bad period is only traced: loading continues, and periodRows stays empty because inPeriod
    // rejects each record.
    if (!calendarDate(firstDay) || !calendarDate(lastDay))
        trace("Periodo de publicaciones no válido: " + std::string(firstDay) + " a " + std::string(lastDay));
    Fill fill;
    for (const auto& r : *records) {
        if (inPeriod(r.date, firstDay, lastDay))
            fill.periodRows.push_back({r.mlsId, r.link, r.salePrice, r.rentPrice, r.date});
        if (r.date == today)
            ++fill.publishedToday;
        std::string estado = r.sold == "1" ? "VENDIDO" : "DISPONIBLE";
        // One entry is added per record, blank when there is no adId, so this list stays
        // index-aligned with publishedRows.
        fill.marketplaceStates.push_back(r.adId.empty() ? std::string() : r.adState);
        if (groupOne)
            fill.publishedRows.push_back({r.mlsId, r.link, r.salePrice, r.date, estado});
        else
            fill.publishedRows.push_back({r.mlsId, r.link, r.salePrice, r.rentPrice, r.date, estado});
    }
    fill.publishedThisPeriod = static_cast<long long>(fill.periodRows.size());
    fill.publishedTodayText = std::to_string(fill.publishedRows.size());
    return fill;
}

} // namespace published

std::string csvLine(const TableRow& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i)
            line += ',';
        std::string field = row[i].is_null() ? std::string() : displayValue(row[i]);
        // Fields without a comma, quote or line break are written bare. Otherwise the field is
        // quoted and inner quotes are doubled: a"b,c becomes "a""b,c".
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
    return line;
}

Result<void> exportCsv(const std::filesystem::path& file, const std::vector<TableRow>& rows) {
    // With no rows the error returns before the file is touched. No caption line is added, so the
    // caller must include one among the rows if it is wanted.
    if (rows.empty())
        return makeError("empty", "No hay datos para exportar!!!");
    std::string text;
    for (const auto& row : rows)
        text += csvLine(row);
    return writeFileAtomically(file, text);
}

} // namespace torvela
