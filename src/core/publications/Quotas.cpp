/*
 * Decides which listings a press of PUBLICAR may send, from a daily cap, a period cap and what the
 * store already holds. planPublishingBatch reads the store once through readPublishedSoFar, then
 * hands the ids and counts to planBatch, which works on its arguments alone. A store that cannot
 * be opened ends the plan with that error before any quota is computed.
 */
#include "publications/Quotas.h"

#include "publications/Published.h"
#include "util/Trace.h"

#include <algorithm>
#include <unordered_set>

namespace torvela {

Result<PublishedSoFar> readPublishedSoFar(const std::filesystem::path& dbFolder, long long accountId,
                                          std::string_view today, std::string_view periodFirstDay,
                                          std::string_view periodLastDay) {
    const bool countPeriod = !periodFirstDay.empty() && !periodLastDay.empty();
    auto rows = store::openStore(dbFolder, accountId);
    if (!rows)
        return rows.error();
    PublishedSoFar out;
    for (auto& row : *rows) {
        out.ids.push_back(row.mlsId);
        if (countPeriod && published::inPeriod(row.date, periodFirstDay, periodLastDay))
            ++out.inPeriod;
        if (row.date == today)
            out.today.push_back(row);
    }
    trace("------------");
    trace("Propiedades subidas a marketplace el día de HOY: " + std::to_string(out.today.size()));
    trace("------------");
    trace("Numero de propiedades subidas a su cuenta de Facebook Marketplace en total: " +
          std::to_string(out.ids.size()));
    trace("------------");
    return out;
}

PublishPlan planBatch(const QuotaInputs& q, const std::vector<Listing>& all,
                      const std::vector<std::string>& publishedIds, std::size_t publishedToday) {
    PublishPlan plan;
    plan.publishedToday = publishedToday;
    // Neither remainder is clamped: a limit of 10 with 12 already published gives -2, and that is
    // also the number traced.
    plan.remainingToday = q.dailyLimit - static_cast<long long>(publishedToday);
    plan.remainingPeriod = q.periodLimit - q.publishedThisPeriod;
    plan.remaining = std::min(plan.remainingToday, plan.remainingPeriod);
    // Only the daily cap sets the message and withholds the run. With 3 left today and 0 left in
    // the period, startRun is still true and the batch comes out empty.
    if (static_cast<long long>(publishedToday) >= q.dailyLimit) {
        plan.quotaMessage = std::string(kDailyLimitReached);
        return plan;
    }
    plan.startRun = true;
    std::unordered_set<std::string> published(publishedIds.begin(), publishedIds.end());
    for (const auto& listing : all) {
        // The size is cast so that the comparison is signed; against an unsigned size, a negative
        // remainder would turn into a huge one and let listings through.
        if (static_cast<long long>(plan.batch.size()) >= plan.remaining)
            break;
        // A listing already published is passed over without using up the remainder, so later ones
        // can take its place.
        if (!published.count(listing.display("id_mls")))
            plan.batch.push_back(listing);
    }
    return plan;
}

Result<PublishPlan> planPublishingBatch(const QuotaInputs& given, const std::vector<Listing>& all,
                                        const std::filesystem::path& dbFolder, long long accountId,
                                        std::string_view today, std::string_view periodFirstDay,
                                        std::string_view periodLastDay) {
    auto local = readPublishedSoFar(dbFolder, accountId, today, periodFirstDay, periodLastDay);
    if (!local)
        return local.error();
    QuotaInputs q = given;
    // Must stay the same condition as countPeriod in readPublishedSoFar: without both ends
    // inPeriod is 0, and copying it would wipe out the caller's count.
    if (!periodFirstDay.empty() && !periodLastDay.empty())
        q.publishedThisPeriod = local->inPeriod;
    trace("limite diario para el día de hoy: " + std::to_string(q.dailyLimit));
    trace("limite a publicar por mes: " + std::to_string(q.periodLimit));
    PublishPlan plan = planBatch(q, all, local->ids, local->today.size());
    trace("Faltantes diarios: " + std::to_string(plan.remainingToday));
    trace("Faltantes mensuales: " + std::to_string(plan.remainingPeriod));
    if (plan.startRun)
        trace("Propiedades a subir en esta selección: " + std::to_string(plan.batch.size()));
    return plan;
}

} // namespace torvela
