/*
 * Runs the alert tables and the actions on them over a real store in a temporary folder, seeded
 * anew for each test. Filling a table compares the stored publications with an inventory built
 * from JSON, either by which ids are gone or by which prices differ, in one of two column layouts
 * chosen by a flag. The actions then change the store for the selected rows and return the counts
 * and rows recomputed from it, so their checks depend on the order in which they run.
 */
#include "publications/Alerts.h"

#include "store/Store.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

Inventory inventoryOf(std::initializer_list<Json> records) {
    Inventory inv;
    for (const auto& r : records)
        inv.add(Listing::fromJson(r).value());
    return inv;
}

// Prices are taken as JSON so that a test can pass text, an integer or a decimal; the type given
// here shows up again in the expected rows.
Json listing(const char* id, Json salePrice, Json rentPrice) {
    return Json{{"id_mls", id}, {"PrecioVenta", salePrice}, {"PrecioAlquiler", rentPrice}};
}

// Comparing the JSON text keeps the cell types visible: "800" and 800 would fail to match.
std::vector<std::string> dumps(const std::vector<TableRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(Json(r).dump());
    return out;
}

struct Alerts : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path store = store::storePath(dir.path(), 4);
    void SetUp() override {
        // The order of the inserts matters below: H-523 is read back as row 0 and A-B-526 as row
        // 3. A price of "0" stands on the side that is not offered.
        ASSERT_TRUE(store::openStore(dir.path(), 4));
        // For sale, for rent, one sold, one gone from the inventory, one whose price changed.
        ASSERT_TRUE(store::insertPublication(store, "H-523", "https://x/1", "1000", "0", "2024-06-01"));
        ASSERT_TRUE(store::insertPublication(store, "524", "https://x/2", "0", "700", "2024-06-02"));
        ASSERT_TRUE(store::insertPublication(store, "525", "https://x/3", "500", "0", "2024-06-02"));
        ASSERT_TRUE(store::insertPublication(store, "A-B-526", "https://x/4", "800", "0", "2024-06-03"));
        ASSERT_TRUE(store::markSold(store, "525"));
    }
};

} // namespace

TEST_F(Alerts, SoldOrWithdrawnListsWhatLeftTheInventoryInBothLayouts) {
    // 525 is missing here as well, but it is sold, so only A-B-526 counts as gone.
    const Inventory inv = inventoryOf({listing("H-523", 1000, 0), listing("524", 0, 700)});
    auto other = alerts::fill(alerts::Mode::SoldOrWithdrawn, store, inv, false, 30);
    ASSERT_TRUE(other) << other.error().message;
    // The second cell comes from the id and the last argument: A-B-526 keeps its first part, and
    // 526 - 30 = 496 gives A-496.
    EXPECT_EQ(dumps(other->rows),
              (std::vector<std::string>{R"(["A-B-526","A-496","https://x/4","800","0","2024-06-03"])"}));
    EXPECT_EQ(other->alertCount, 1u);
    auto groupOne = alerts::fill(alerts::Mode::SoldOrWithdrawn, store, inv, true, 30);
    EXPECT_EQ(dumps(groupOne->rows),
              (std::vector<std::string>{R"(["A-B-526","A-496","https://x/4","800","2024-06-03"])"}));
    EXPECT_EQ(alerts::columns(alerts::Mode::SoldOrWithdrawn, true).size(), 5u);

    // Without an inventory every publication on offer is gone (the sold one is not on offer).
    auto empty = alerts::fill(alerts::Mode::SoldOrWithdrawn, store, Inventory(), true, 30);
    EXPECT_EQ(empty->alertCount, 3u);
}

TEST_F(Alerts, PriceChangesCompareWholeNumbersByLayout) {
    // H-523 sale price changed; 524 for rent unchanged; A-B-526 published for sale now also rents.
    const Inventory inv = inventoryOf({listing("H-523", "1200", 0), listing("524", 0, 700.0),
                                       listing("A-B-526", 800, 300), listing("A-B-526", 800, 300)});
    // This layout compares sale prices only: 1000 against 1200 is a change, while the new rent of
    // A-B-526 goes unnoticed because its sale price is still 800. For 524, both sides of the sale
    // price are 0.
    auto groupOne = alerts::fill(alerts::Mode::PriceChanges, store, inv, true, 30);
    ASSERT_TRUE(groupOne) << groupOne.error().message;
    EXPECT_EQ(dumps(groupOne->rows),
              (std::vector<std::string>{R"(["H-523","H-493","https://x/1","1000","1200","2024-06-01"])"}));

    auto other = alerts::fill(alerts::Mode::PriceChanges, store, inv, false, 30);
    ASSERT_TRUE(other);
    // Stored and current prices sit side by side here. The stored ones are text, while the current
    // ones keep their inventory type, hence "1200" next to a numeric 0. A-B-526 appears because
    // its rent went from 0 to 300.
    EXPECT_EQ(dumps(other->rows),
              (std::vector<std::string>{R"(["H-523","H-493","https://x/1","1000","1200","0",0,"2024-06-01"])",
                                        R"(["A-B-526","A-496","https://x/4","800",800,"0",300,"2024-06-03"])"}));
    EXPECT_EQ(other->alertCount, 2u); // the duplicated listing gives one row
    auto cols = alerts::columns(alerts::Mode::PriceChanges, false);
    ASSERT_EQ(cols.size(), 8u);
    // The link stays in the row at index 2 although its column is hidden, so column and cell
    // positions still agree.
    EXPECT_EQ(cols[2].caption, "LINK");
    EXPECT_FALSE(cols[2].displayed);
    EXPECT_EQ(alerts::priceRowOf(other->rows[1], false).currentRentPrice, "300");

    // A price that is not a whole number fails the entire fill; the row is not skipped.
    auto bad = alerts::fill(alerts::Mode::PriceChanges, store, inventoryOf({listing("524", 0, "700 COP")}), false, 30);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "price");
}

TEST_F(Alerts, ActionsSettleTheStoreAndRecomputeTheSharedState) {
    // An empty selection returns a message and no state, so a caller must test `state` before
    // reading it.
    auto none = alerts::markSelectedSold(store, {}, "2024-06-02");
    EXPECT_EQ(none.message, alerts::kSelectRows);
    EXPECT_FALSE(none.state);

    auto sold = alerts::markSelectedSold(store, {"524"}, "2024-06-02");
    EXPECT_EQ(sold.done, (std::vector<std::string>{"524"}));
    ASSERT_TRUE(sold.state);
    EXPECT_EQ(sold.state->publishedToday, 0); // 524 was today's, 525 is sold
    EXPECT_EQ(dumps(sold.state->publishedRows),
              (std::vector<std::string>{R"(["H-523","https://x/1","1000","0","2024-06-01"])",
                                        R"(["A-B-526","https://x/4","800","0","2024-06-03"])"}));

    // The rent of "50" is passed on purpose: with the flag true it must not reach the store, which
    // the check on row 0 confirms.
    auto accepted = alerts::acceptSelectedPrices(store, {{"H-523", "https://x/1", "1200", "50"}}, true, "2024-06-02");
    EXPECT_EQ(accepted.done.size(), 1u);
    auto accepted2 =
        alerts::acceptSelectedPrices(store, {{"A-B-526", "https://x/4", "800", "300"}}, false, "2024-06-02");
    EXPECT_EQ(accepted2.done.size(), 1u);
    auto rows = store::selectAllPublications(store);
    EXPECT_EQ((*rows)[0].salePrice, "1200");
    EXPECT_EQ((*rows)[0].rentPrice, "0"); // group 1 records the sale price only
    EXPECT_EQ((*rows)[3].rentPrice, "300");

    // Forgetting deletes the rows, unlike marking as sold. The date given is the one of A-B-526,
    // so a row left behind would make today's count 1 instead of 0.
    auto forgotten = alerts::forgetSelected(store, {"H-523", "A-B-526"}, "2024-06-03");
    EXPECT_EQ(forgotten.done.size(), 2u);
    EXPECT_EQ(forgotten.state->publishedToday, 0);
    EXPECT_TRUE(forgotten.state->publishedRows.empty());
    EXPECT_EQ(store::selectAllPublications(store)->size(), 2u); // 524 and 525, both sold

    // A statement that fails keeps its row in the table.
    auto failed = alerts::markSelectedSold(dir / "missing" / "4.db", {"524"}, "2024-06-02");
    EXPECT_EQ(failed.failed, (std::vector<std::string>{"524"}));
    EXPECT_TRUE(failed.done.empty());
}
