/*
 * Checks how many listings a publishing run may take and which ones. The pure planner is tested
 * first with given counts: the smaller of the daily and the period remainder sizes the batch,
 * filled in result order with listings not yet published. The other tests seed a store and let the
 * planner read its counts and ids from there, including the lines it traces and the option to
 * count the period from its dates. In those tests sold rows still count as published.
 */
#include "publications/Quotas.h"

#include "store/Store.h"
#include "util/Trace.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

// Only the id is filled in, since the batches are compared by id and order alone.
std::vector<Listing> listings(std::initializer_list<const char*> ids) {
    std::vector<Listing> out;
    for (const char* id : ids)
        out.push_back(Listing::fromJson(Json{{"id_mls", id}}).value());
    return out;
}

std::vector<std::string> idsOf(const std::vector<Listing>& batch) {
    std::vector<std::string> out;
    for (const auto& l : batch)
        out.push_back(l.mlsId());
    return out;
}

} // namespace

TEST(Quotas, TheSmallerRemainderSizesTheBatchInResultOrder) {
    const auto result = listings({"1", "2", "3", "4", "5"});
    // The quotas are the daily limit, the period limit and the number published in the period, in
    // that order; `today` is the day's count, passed in separately.
    struct Case {
        const char* name;
        QuotaInputs quotas;
        std::vector<std::string> published;
        std::size_t today;
        bool run;
        std::vector<std::string> batch;
    };
    // The two limits end differently. A spent daily limit stops the run with a message, while a
    // spent period still starts one with an empty batch. For {35, 600, 597} the remainders are 35
    // and 3, so three are taken; with 33 published today two remain, and as 1 and 3 are skipped
    // the batch is 2 and 4.
    const std::vector<Case> cases = {
        {"one left today", {35, 610, 0}, {}, 34, true, {"1"}},
        {"daily cap reached", {35, 610, 0}, {}, 35, false, {}},
        {"beyond the daily cap", {30, 610, 0}, {}, 31, false, {}},
        {"period remainder smaller", {35, 600, 597}, {}, 0, true, {"1", "2", "3"}},
        {"period used up: an empty batch", {35, 600, 600}, {}, 0, true, {}},
        {"period exceeded", {35, 600, 605}, {}, 0, true, {}},
        {"published ones are skipped, not counted", {35, 610, 0}, {"1", "3"}, 33, true, {"2", "4"}},
    };
    for (const auto& c : cases) {
        PublishPlan plan = planBatch(c.quotas, result, c.published, c.today);
        EXPECT_EQ(plan.startRun, c.run) << c.name;
        EXPECT_EQ(plan.quotaMessage, c.run ? "" : std::string(kDailyLimitReached)) << c.name;
        EXPECT_EQ(idsOf(plan.batch), c.batch) << c.name;
        // The remainder is not cut off at zero: 30 - 31 gives -1 and 600 - 605 gives -5. The cast
        // keeps the subtraction signed, since an unsigned count would wrap to a huge value.
        EXPECT_EQ(plan.remaining, std::min(c.quotas.dailyLimit - static_cast<long long>(c.today),
                                           c.quotas.periodLimit - c.quotas.publishedThisPeriod))
            << c.name;
    }
}

TEST(Quotas, PlanningReadsTheStoreOfTheDayAtStartAndPrintsItsLines) {
    test::TempDir dir;
    auto store = store::storePath(dir.path(), 8);
    ASSERT_TRUE(store::openStore(dir.path(), 8));
    // Two publications of the day at start, one after midnight (a new date), one older.
    for (auto [id, date] :
         {std::pair{"1", "2024-05-01"}, {"2", "2024-05-01"}, {"9", "2024-05-02"}, {"7", "2024-04-30"}})
        ASSERT_TRUE(store::insertPublication(store, id, "l", "1", "0", date));
    ASSERT_TRUE(store::markSold(store, "7"));

    std::vector<std::string> lines;
    Trace::setConsole(nullptr);
    Trace::setListener([&](std::string_view l) { lines.emplace_back(l); });
    // Two rows carry the given day, so 3 - 2 = 1 listing is left, well under the period's 620 -
    // 100 = 520. The ids 1 and 7 are already in the store, which makes 5 the first free one.
    auto plan =
        planPublishingBatch({3, 620, 100}, listings({"1", "7", "5", "6", "9", "8"}), dir.path(), 8, "2024-05-01");
    // The listener writes to a local vector, so it is removed before the assertion that could
    // leave the test early.
    Trace::setListener(nullptr);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->publishedToday, 2u);
    EXPECT_EQ(idsOf(plan->batch), (std::vector<std::string>{"5"})); // sold "7" and later "9" are published too
    // The total of 4 covers the whole store, whatever the date or status, while today's line
    // counts 2.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "------------", "Propiedades subidas a marketplace el día de HOY: 2", "------------",
                  "Numero de propiedades subidas a su cuenta de Facebook Marketplace en "
                  "total: 4",
                  "------------", "limite diario para el día de hoy: 3", "limite a publicar por mes: 620",
                  "Faltantes diarios: 1", "Faltantes mensuales: 520", "Propiedades a subir en esta selección: 1"}));

    EXPECT_FALSE(planPublishingBatch({3, 620, 0}, {}, dir / "missing", 8, "2024-05-01"));
}

// A window's count of the period can be behind a run that just recorded: with the period's days
// given, the press counts the period in the store, so the monthly cap is never passed.
TEST(Quotas, ThePeriodIsCountedInTheStoreWhenItsDaysAreGiven) {
    test::TempDir dir;
    auto store = store::storePath(dir.path(), 8);
    ASSERT_TRUE(store::openStore(dir.path(), 8));
    // Three rows in May (one sold), one of April outside the period.
    for (auto [id, date] :
         {std::pair{"1", "2024-05-01"}, {"2", "2024-05-03"}, {"3", "2024-05-31"}, {"4", "2024-04-30"}})
        ASSERT_TRUE(store::insertPublication(store, id, "l", "1", "0", date));
    ASSERT_TRUE(store::markSold(store, "2"));
    const auto result = listings({"5", "6", "7", "8"});
    Trace::setConsole(nullptr);

    // The given count of 0 is overruled by the three May rows, so 5 - 3 = 2 remain. The day itself
    // has one row and leaves 34, so the period decides the size.
    auto plan = planPublishingBatch({35, 5, 0}, result, dir.path(), 8, "2024-05-31", "2024-05-01", "2024-05-31");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->remainingPeriod, 2);
    EXPECT_EQ(idsOf(plan->batch), (std::vector<std::string>{"5", "6"}));

    // Without the days the given count stands (the command line reads it just before).
    plan = planPublishingBatch({35, 5, 1}, result, dir.path(), 8, "2024-05-31");
    ASSERT_TRUE(plan);
    // Here the given count of 1 is used, 5 - 1 = 4, although the store holds more rows.
    EXPECT_EQ(plan->remainingPeriod, 4);
}

// The id list ignores both date and status, and the day's list filters by date alone: listing 1 is
// sold but still appears in both.
TEST(PublishedSoFar, ListsEveryPublishedIdAndThoseOfTheDayAtStart) {
    test::TempDir dir;
    auto store = store::storePath(dir.path(), 2);
    ASSERT_TRUE(store::openStore(dir.path(), 2));
    ASSERT_TRUE(store::insertPublication(store, "1", "l", "1", "0", "2024-01-01"));
    ASSERT_TRUE(store::insertPublication(store, "2", "l", "1", "0", "2024-01-02"));
    ASSERT_TRUE(store::markSold(store, "1"));
    auto local = readPublishedSoFar(dir.path(), 2, "2024-01-01");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->ids, (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(local->today.size(), 1u);
    EXPECT_EQ(local->today[0].mlsId, "1");
}
