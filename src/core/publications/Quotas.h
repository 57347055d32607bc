#pragma once

#include "inventory/Listing.h"
#include "store/Store.h"
#include "util/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

inline constexpr std::string_view kDailyLimitReached = "Ya has subido el limite diario de propiedades!!!";

struct QuotaInputs {
    long long dailyLimit = 0;
    long long periodLimit = 0;
    long long publishedThisPeriod = 0;
};

// The store's view for the publish button: every published id_mls in row order (sold ones too),
// the rows dated `today` and how many rows fall between `periodFirstDay` and `periodLastDay`
// (none when they are not given). Prints the counts.
struct PublishedSoFar {
    std::vector<std::string> ids;
    std::vector<store::Publication> today;
    long long inPeriod = 0;
};
Result<PublishedSoFar> readPublishedSoFar(const std::filesystem::path& dbFolder, long long accountId,
                                          std::string_view today, std::string_view periodFirstDay = {},
                                          std::string_view periodLastDay = {});

// What a press of PUBLICAR decides before the publishing run.
struct PublishPlan {
    std::string quotaMessage; // the quota message: cleared, or the daily-limit text
    bool startRun = false;    // false once today's publications have reached the daily cap
    std::size_t publishedToday = 0;
    long long remainingToday = 0;
    long long remainingPeriod = 0;
    long long remaining = 0;
    std::vector<Listing> batch; // in the order of unpublished
};

// The quota arithmetic of PUBLICAR, with its console lines: reads the store's published ids and
// today's publications (dated `today`), and takes from the last search's records those not
// published yet, as many as the smaller of the daily and the period remainders allow. Fails when
// the store cannot be opened (no run starts). With the quota period's first and last day
// (YYYY-MM-DD), the period's publications are counted in the store too and quotas.publishedThisPeriod
// is not used: a count kept by a window may be behind a run that has just recorded.
Result<PublishPlan> planPublishingBatch(const QuotaInputs& quotas, const std::vector<Listing>& unpublished,
                                        const std::filesystem::path& dbFolder, long long accountId,
                                        std::string_view today, std::string_view periodFirstDay = {},
                                        std::string_view periodLastDay = {});

// The arithmetic alone, for a known list of published ids and count of today's publications.
PublishPlan planBatch(const QuotaInputs& quotas, const std::vector<Listing>& unpublished,
                      const std::vector<std::string>& publishedIds, std::size_t publishedToday);

} // namespace torvela
