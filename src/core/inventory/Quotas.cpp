/*
 * Chooses the listings to publish next within a daily and a monthly quota. The entry point
 * publicar reads the local records, passes the published ids and today's count to planBatch, and
 * traces the figures; a failed read is returned before any planning.
 */
#include "inventory/Quotas.h"

#include "inventory/Retrieval.h"
#include "util/Trace.h"

#include <algorithm>
#include <unordered_set>

namespace torvela {

PublishPlan planBatch(const QuotaInputs& q, const std::vector<Listing>& all, const std::vector<std::string>& publishedIds,
                      std::size_t publishedToday) {
    PublishPlan plan;
    plan.publishedToday = publishedToday;
    plan.remainingToday = q.limite_diario_a_publicar_hoy - static_cast<long long>(publishedToday);
    plan.remainingPeriod = q.limite_a_publicar_por_mes - q.publicadas_este_mes;
    // The tighter quota wins: 10 a day with 4 done leaves 6, 100 a month with 97 done leaves 3, so
    // at most 3 are taken.
    plan.remaining = std::min(plan.remainingToday, plan.remainingPeriod);
    if (static_cast<long long>(publishedToday) >= q.limite_diario_a_publicar_hoy) {
        plan.debe_comprar = std::string(kDailyLimitReached);
        return plan;
    }
    plan.startRun = true;
    std::unordered_set<std::string> published(publishedIds.begin(), publishedIds.end());
    for (const auto& listing : all) {
        // The size is cast to signed because remaining is negative once the month is overspent;
        // compared as unsigned, it would look huge and the loop would not stop here.
        if (static_cast<long long>(plan.batch.size()) >= plan.remaining)
            break;
        if (!published.count(listing.display("id_mls")))
            plan.batch.push_back(listing);
    }
    return plan;
}

Result<PublishPlan> publicar(const QuotaInputs& q, const std::vector<Listing>& all, long long id_user,
                             const std::filesystem::path& db_folder, std::string_view hoy) {
    auto local = get_all_demo_db_local(id_user, db_folder, hoy);
    if (!local)
        return local.error();
    trace("limite diario para el día de hoy: " + std::to_string(q.limite_diario_a_publicar_hoy));
    trace("limite a publicar por mes: " + std::to_string(q.limite_a_publicar_por_mes));
    PublishPlan plan = planBatch(q, all, local->ids, local->today.size());
    trace("Faltantes diarios: " + std::to_string(plan.remainingToday));
    trace("Faltantes mensuales: " + std::to_string(plan.remainingPeriod));
    if (plan.startRun)
        trace("Propiedades a subir en esta selección: " + std::to_string(plan.batch.size()));
    return plan;
}

} // namespace torvela
