/*
 * Runs the summary of published listings against a store in a temporary directory, then writes
 * tables out as CSV. The fixture opens store 12 and fills it with six listings placed around the
 * edges of March 2024. One test counts them by total, period and day under different arguments,
 * and another asks for the summary where no store was opened. The CSV test uses its own rows and
 * compares the written file byte for byte.
 */
#include "inventory/Published.h"

#include "store/conexion.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

struct PublishedListings : ::testing::Test {
    test::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path store = conexion::storePath(dir.path(), 12);
    void SetUp() override {
        ASSERT_TRUE(conexion::openStore(12, dir.path()));
        for (auto [id, venta, alquiler, date] : std::initializer_list<std::array<const char*, 4>>{
                 {"A", "100", "0", "2024-03-01"},  // first day of the period
                 {"B", "0", "900", "2024-03-31"},  // last day
                 {"C", "200", "0", "2024-02-29"},  // the day before
                 {"D", "300", "0", "2024-4-1"},    // unpadded, after the period
                 {"E", "400", "0", "hoy mismo"},   // not a date
                 {"F", "500", "0", "2024-03-15"}}) // sold below
            ASSERT_TRUE(conexion::insertPublication(store, id, std::string("https://x/") + id, venta, alquiler, date));
        ASSERT_TRUE(conexion::markSold(store, "F"));
    }
};

} // namespace

TEST_F(PublishedListings, CountsTodayTheTotalAndThePeriodWithBothEnds) {
    // The three dates are the start of the period, its end and today. A and B sit exactly on the
    // two ends, so a count of 3 shows that both ends belong to the period, while C, one day
    // earlier, does not.
    auto fill = published::update_subidos(12, dir.path(), false, "2024-03-01", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(fill) << fill.error().message;
    EXPECT_EQ(fill->subidas, "6");
    EXPECT_EQ(fill->publicadas_hoy, 1);      // F, sold, still counts
    EXPECT_EQ(fill->publicadas_este_mes, 3); // A, B, F
    ASSERT_EQ(fill->Tabla_Subidas_Este_Mes.size(), 3u);
    // Rows of the period have five fields; those of the full table add the state as a sixth.
    EXPECT_EQ(Json(fill->Tabla_Subidas_Este_Mes[1]).dump(), R"(["B","https://x/B","0","900","2024-03-31"])");
    ASSERT_EQ(fill->Tabla_Subidos.size(), 6u);
    EXPECT_EQ(Json(fill->Tabla_Subidos[0]).dump(), R"(["A","https://x/A","100","0","2024-03-01","DISPONIBLE"])");
    EXPECT_EQ(Json(fill->Tabla_Subidos[5]).dump(), R"(["F","https://x/F","500","0","2024-03-15","VENDIDO"])");
    EXPECT_EQ(published::columns(false).size(), 6u);

    // With the flag set, a row leaves out the rental price: B shows its sale price of 0 and not
    // its 900, which makes five columns.
    auto groupOne = published::update_subidos(12, dir.path(), true, "2024-02-29", "2024-04-01", "2024-04-01");
    ASSERT_TRUE(groupOne);
    EXPECT_EQ(Json(groupOne->Tabla_Subidos[1]).dump(), R"(["B","https://x/B","0","2024-03-31","DISPONIBLE"])");
    EXPECT_EQ(published::columns(true), (std::vector<std::string>{"ID_MLS", "LINK", "PRECIO VENTA", "FECHA", "ESTADO"}));
    EXPECT_EQ(groupOne->publicadas_este_mes, 5); // C and D now inside; E never
    EXPECT_EQ(groupOne->publicadas_hoy, 0);      // "2024-4-1" is not the text "2024-04-01"

    // A period start that is not a date does not fail the call; it only brings the period count to
    // 0.
    auto badPeriod = published::update_subidos(12, dir.path(), false, "", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(badPeriod);
    EXPECT_EQ(badPeriod->publicadas_este_mes, 0);
    // Compared as text, February 30 would fall between these bounds, so the false result shows
    // that the day is checked against the calendar.
    EXPECT_FALSE(published::inPeriod("2024-02-30", "2024-01-01", "2024-12-31"));
}

TEST_F(PublishedListings, AnEmptyStoreGivesZerosAndNothingToExport) {
    test::TempDir other;
    // No store was opened in this directory, yet the call succeeds with zeros. A directory that
    // does not exist, tried at the end of the test, is an error.
    auto fill = published::update_subidos(1, other.path(), false, "2024-03-01", "2024-03-31", "2024-03-15");
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->Tabla_Subidos.empty());
    EXPECT_EQ(fill->subidas, "0");
    EXPECT_EQ(fill->publicadas_hoy + fill->publicadas_este_mes, 0);
    // An export without rows is refused and leaves no file behind.
    auto r = export_csv(other / "x.csv", fill->Tabla_Subidos);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "empty");
    EXPECT_FALSE(std::filesystem::exists(other / "x.csv"));
    EXPECT_FALSE(published::update_subidos(1, other / "missing", false, "2024-03-01", "2024-03-31", "2024-03-15"));
}

TEST(Csv, QuotesOnlyWhatNeedsItAndEndsLinesWithCrLf) {
    struct Case {
        Json field;
        const char* written;
    };
    // A comma, a quote, a line feed or a carriage return puts the field in quotes, and quotes
    // inside it are doubled. A leading blank or an accented letter does not. Null becomes an empty
    // field, and 85.0 keeps its decimal.
    for (const Case& c : {Case{"plain", "plain"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                          Case{"two\nlines", "\"two\nlines\""}, Case{"cr\rhere", "\"cr\rhere\""}, Case{"", ""},
                          Case{nullptr, ""}, Case{450000000, "450000000"}, Case{85.0, "85.0"},
                          Case{"Bogotá ñ", "Bogotá ñ"}, Case{" lead", " lead"}})
        EXPECT_EQ(csvLine({c.field}), std::string(c.written) + "\r\n") << c.field.dump();

    test::TempDir dir;
    std::vector<TableRow> rows = {{"1-2", "https://x/a,b", "100", "2024-01-01", "DISPONIBLE"},
                                  {"3", "título \"casa\"", 5, nullptr, "VENDIDO"}};
    ASSERT_TRUE(export_csv(dir / "out.csv", rows));
    EXPECT_EQ(test::readFile(dir / "out.csv"), "1-2,\"https://x/a,b\",100,2024-01-01,DISPONIBLE\r\n"
                                               "3,\"título \"\"casa\"\"\",5,,VENDIDO\r\n");
    // A second export replaces the file whole, owner-only; a file that cannot be written says so.
    ASSERT_TRUE(export_csv(dir / "out.csv", {rows[1]}));
    EXPECT_EQ(test::readFile(dir / "out.csv"), "3,\"título \"\"casa\"\"\",5,,VENDIDO\r\n");
    // Compared for equality after masking, so a right granted to the group or to others would fail
    // here.
    EXPECT_EQ(std::filesystem::status(dir / "out.csv").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // The parent directories do not exist and the export does not create them; its error names the
    // full path.
    auto failed = export_csv(dir / "no" / "such" / "out.csv", rows);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "write");
    EXPECT_NE(failed.error().message.find((dir / "no" / "such" / "out.csv").string()), std::string::npos);
}
