/*
 * Checks the view of published listings, from the store to the table rows, the counts and the CSV
 * file. Six seeded rows, each with its own edge case in the date or the status, are loaded for a
 * period and a given day, and the same store is then read in both column layouts. The CSV tests
 * cover the quoting of single fields first and then whole files, including replacement,
 * permissions and failures.
 */
#include "publications/Published.h"

#include "store/Store.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

struct PublishedListings : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path store = store::storePath(dir.path(), 12);
    void SetUp() override {
        ASSERT_TRUE(store::openStore(dir.path(), 12));
        // Each entry is id, sale price, rent price and date. Rows come back in this order, so
        // index 0 is A and index 5 is F.
        for (auto [id, salePrice, rentPrice, date] : std::initializer_list<std::array<const char*, 4>>{
                 {"A", "100", "0", "2024-03-01"},  // first day of the period
                 {"B", "0", "900", "2024-03-31"},  // last day
                 {"C", "200", "0", "2024-02-29"},  // the day before
                 {"D", "300", "0", "2024-4-1"},    // unpadded, after the period
                 {"E", "400", "0", "hoy mismo"},   // not a date
                 {"F", "500", "0", "2024-03-15"}}) // sold below
            ASSERT_TRUE(
                store::insertPublication(store, id, std::string("https://x/") + id, salePrice, rentPrice, date));
        ASSERT_TRUE(store::markSold(store, "F"));
    }
};

} // namespace

TEST_F(PublishedListings, CountsTodayTheTotalAndThePeriodWithBothEnds) {
    auto fill = published::loadPublishedListings(dir.path(), 12, false, "2024-03-01", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(fill) << fill.error().message;
    // The text carries the number of all stored rows, 6, whereas the number of the same stem below
    // counts only those dated on the given day.
    EXPECT_EQ(fill->publishedTodayText, "6");
    EXPECT_EQ(fill->publishedToday, 1);      // F, sold, still counts
    EXPECT_EQ(fill->publishedThisPeriod, 3); // A, B, F
    ASSERT_EQ(fill->periodRows.size(), 3u);
    // Period rows carry no status cell, unlike the full table. C, D and E fall out, which leaves
    // A, B and F, so index 1 is B.
    EXPECT_EQ(Json(fill->periodRows[1]).dump(), R"(["B","https://x/B","0","900","2024-03-31"])");
    ASSERT_EQ(fill->publishedRows.size(), 6u);
    EXPECT_EQ(Json(fill->publishedRows[0]).dump(), R"(["A","https://x/A","100","0","2024-03-01","DISPONIBLE"])");
    EXPECT_EQ(Json(fill->publishedRows[5]).dump(), R"(["F","https://x/F","500","0","2024-03-15","VENDIDO"])");
    EXPECT_EQ(published::columns(false).size(), 6u);

    // The wider period now starts on C's day and ends on D's. This layout drops the rent column,
    // so B, which is only for rent, shows a sale price of "0".
    auto groupOne = published::loadPublishedListings(dir.path(), 12, true, "2024-02-29", "2024-04-01", "2024-04-01");
    ASSERT_TRUE(groupOne);
    EXPECT_EQ(Json(groupOne->publishedRows[1]).dump(), R"(["B","https://x/B","0","2024-03-31","DISPONIBLE"])");
    EXPECT_EQ(published::columns(true),
              (std::vector<std::string>{"ID_MLS", "LINK", "PRECIO VENTA", "FECHA", "ESTADO"}));
    EXPECT_EQ(groupOne->publishedThisPeriod, 5); // C and D now inside; E never
    EXPECT_EQ(groupOne->publishedToday, 0);      // "2024-4-1" is not the text "2024-04-01"

    // An empty start date is not an error: the load succeeds and the period simply counts nothing.
    auto badPeriod = published::loadPublishedListings(dir.path(), 12, false, "", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(badPeriod);
    EXPECT_EQ(badPeriod->publishedThisPeriod, 0);
    // As text this date lies between the two ends, but February has no 30th, so it must be
    // rejected as a date.
    EXPECT_FALSE(published::inPeriod("2024-02-30", "2024-01-01", "2024-12-31"));
}

TEST_F(PublishedListings, AnEmptyStoreGivesZerosAndNothingToExport) {
    test::TempDir other;
    // The folder exists but no store was opened in it, which reads as no publications. A missing
    // folder, tried at the end, is a failure instead.
    auto fill = published::loadPublishedListings(other.path(), 1, false, "2024-03-01", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->publishedRows.empty());
    EXPECT_EQ(fill->publishedTodayText, "0");
    EXPECT_EQ(fill->publishedToday + fill->publishedThisPeriod, 0);
    // With no rows the export stops with its own error code and leaves no file behind.
    auto r = exportCsv(other / "x.csv", fill->publishedRows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "empty");
    EXPECT_FALSE(std::filesystem::exists(other / "x.csv"));
    EXPECT_FALSE(
        published::loadPublishedListings(other / "missing", 1, false, "2024-03-01", "2024-03-31", "2024-03-15"));
}

TEST(Csv, QuotesOnlyWhatNeedsItAndEndsLinesWithCrLf) {
    struct Case {
        Json field;
        const char* written;
    };
    // A comma, a quote, a line feed or a carriage return brings on the quotes, and inner quotes
    // are doubled. Null and empty text both give an empty field, numbers keep their JSON form
    // (85.0 stays 85.0), and a leading space or an accent needs no quotes.
    for (const Case& c :
         {Case{"plain", "plain"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
          Case{"two\nlines", "\"two\nlines\""}, Case{"cr\rhere", "\"cr\rhere\""}, Case{"", ""}, Case{nullptr, ""},
          Case{450000000, "450000000"}, Case{85.0, "85.0"}, Case{"Bogotá ñ", "Bogotá ñ"}, Case{" lead", " lead"}})
        EXPECT_EQ(csvLine({c.field}), std::string(c.written) + "\r\n") << c.field.dump();

    test::TempDir dir;
    std::vector<TableRow> rows = {{"1-2", "https://x/a,b", "100", "2024-01-01", "DISPONIBLE"},
                                  {"3", "título \"casa\"", 5, nullptr, "VENDIDO"}};
    // The file holds the rows alone, without a header line.
    ASSERT_TRUE(exportCsv(dir / "out.csv", rows));
    EXPECT_EQ(test::readFile(dir / "out.csv"), "1-2,\"https://x/a,b\",100,2024-01-01,DISPONIBLE\r\n"
                                               "3,\"título \"\"casa\"\"\",5,,VENDIDO\r\n");
    // A second export replaces the file whole, owner-only; a file that cannot be written says so.
    ASSERT_TRUE(exportCsv(dir / "out.csv", {rows[1]}));
    EXPECT_EQ(test::readFile(dir / "out.csv"), "3,\"título \"\"casa\"\"\",5,,VENDIDO\r\n");
    // The mask drops special bits such as set-group-id, so only the permission bits are compared:
    // read and write for the owner, nothing for others.
    EXPECT_EQ(std::filesystem::status(dir / "out.csv").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // Missing parent folders are not created, and the message has to name the full path.
    auto failed = exportCsv(dir / "no" / "such" / "out.csv", rows);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "write");
    EXPECT_NE(failed.error().message.find((dir / "no" / "such" / "out.csv").string()), std::string::npos);
}
