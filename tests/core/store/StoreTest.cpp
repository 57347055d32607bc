/*
 * Exercises the SQLite store that each account has: creating and migrating its tables, recording
 * and updating listings, error codes, locking, and the refusal of an emptied file. The tests reach
 * the file by two routes, through the cx functions and through plain SQLite connections that
 * prepare old layouts, hold locks or inspect the result independently. The cx functions take a
 * path and not an open handle, so tests call openStore first to have the tables in place. The
 * fixture supplies a new folder and the file path of account 42.
 */
#include "store/Store.h"

#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "util/Paths.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace torvela;
namespace cx = torvela::store;

namespace {

// Runs SQL on the file directly, as an earlier version of the program would have.
void exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The text belongs to SQLite and is copied before it is freed; on success the pointer is null
    // and the message stays empty.
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // Checked after the connection is closed, because a failed ASSERT returns at once. It leaves
    // only this helper, so the calling test carries on.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Column names of a table, in order.
std::vector<std::string> columns(const std::filesystem::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // An unknown table gives no rows and no error, so the result is empty; the failed-migration
    // test uses this to show that a table does not exist.
    sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info('" + table + "')").c_str(), -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement must be finalized first, since sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Store : ::testing::Test {
    test::TempDir dir;
    // Declared after dir because it is built from its path. This is just the path: a test creates
    // the file by opening the store or by running SQL on it.
    std::filesystem::path file = cx::storePath(dir.path(), 42);

    // Inserts a row with both prices given explicitly, without the choice of price column that
    // recordPublication makes. A failure here ends this helper and not the test.
    void publish(const std::string& id, const std::string& salePrice, const std::string& rentPrice,
                 const std::string& date) {
        ASSERT_TRUE(cx::insertPublication(file, id, "https://x/" + id, salePrice, rentPrice, date));
    }
};

} // namespace

TEST_F(Store, FirstOpeningCreatesTheSchemaAndTheEmptyPreferencesRow) {
    auto rows = cx::openStore(dir.path(), 42);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(file.filename(), "42.db");
    EXPECT_EQ(columns(file, "inmobiliaria"),
              (std::vector<std::string>{"id", "id_mls", "link", "precio_venta", "precio_alquiler", "date", "vendido",
                                        "id_marketplace", "estado_marketplace"}));
    EXPECT_EQ(columns(file, "preferencias"),
              (std::vector<std::string>{"id", "property_type", "type_transaction", "departamento", "ciudad", "palabra",
                                        "externo", "red"}));
    EXPECT_EQ(columns(file, "acm"), (std::vector<std::string>{"id", "date"}));
    auto prefs = cx::readPreferences(file);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->size(), 1u);
    // The seeded row has id 1 and seven empty strings, not nulls.
    EXPECT_EQ(Json((*prefs)[0]).dump(), R"([1,"","","","","","",""])");
}

TEST_F(Store, ReopeningChangesNothing) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    // Six values go in but the row has seven after its id: externo is not among them and stays
    // empty, between the search word and the network in the row read back.
    ASSERT_TRUE(cx::savePreferences(file, {"Casa", "Venta", "Antioquia", "Medellín", "piscina", "Nurva"}));
    publish("1-1", "100", "0", "2024-05-01");
    auto again = cx::openStore(dir.path(), 42);
    ASSERT_TRUE(again);
    // A further opening, so that a seed row added on each opening would show up as more than one
    // row of preferences.
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    ASSERT_EQ(again->size(), 1u);
    auto prefs = cx::readPreferences(file);
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ(Json((*prefs)[0]).dump(), R"([1,"Casa","Venta","Antioquia","Medellín","piscina","","Nurva"])");
}

TEST_F(Store, MigratesAFileWithoutVendidoAndWithoutRed) {
    exec(file, "CREATE TABLE inmobiliaria (id integer PRIMARY KEY AUTOINCREMENT, id_mls text UNIQUE, link text NOT "
               "NULL, precio_venta text, precio_alquiler text, date text);"
               "INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, date) VALUES "
               "('7-1', 'l1', 100, 0, '2024-01-02'), ('7-2', 'l2', 0, 900, '2024-01-03');"
               "CREATE TABLE preferencias (id integer PRIMARY KEY AUTOINCREMENT, property_type text, type_transaction "
               "text, departamento text, ciudad text, palabra text, externo integer);"
               "INSERT INTO preferencias VALUES (1, 'Casa', 'Alquiler', 'Antioquia', 'Envigado', 'patio', '');");
    // Opening is what migrates: the old file gains the sold mark, the Marketplace columns and red,
    // and the existing rows are returned.
    auto rows = cx::openStore(dir.path(), 42);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    // The prices were inserted as numbers but the columns are declared as text, so SQLite hands
    // them back as "100" and "0". The sold mark that the old row never had reads as "0".
    EXPECT_EQ((*rows)[0], (cx::Publication{1, "7-1", "l1", "100", "0", "2024-01-02", "0"}));
    EXPECT_EQ((*rows)[1].sold, "0");
    // Columns added by the migration come after the old ones, in the same final position as in a
    // new store.
    EXPECT_EQ(columns(file, "inmobiliaria").back(), "estado_marketplace");
    EXPECT_EQ(cx::selectPublicationsOnOffer(file)->size(), 2u); // "0" counts as on offer
    auto prefs = cx::readPreferences(file);
    ASSERT_EQ(prefs->size(), 1u);
    // The last value is null because red was added to a row that already existed; in a new store
    // the seeded row has an empty string there.
    EXPECT_EQ(Json((*prefs)[0]).dump(), R"([1,"Casa","Alquiler","Antioquia","Envigado","patio","",null])");
}

TEST_F(Store, RecordsOnceAndKeepsSoldRowsUntilForgotten) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    publish("5-1", "300", "0", "2024-02-01");
    // The refused insert must leave the first row untouched and use up no row number: 5-3 still
    // gets id 3 below.
    EXPECT_FALSE(cx::insertPublication(file, "5-1", "other", "999", "0", "2024-02-09")); // unique id_mls
    publish("5-2", "0", "800", "2024-02-02");
    publish("5-3", "450", "0", "2024-02-03");

    ASSERT_TRUE(cx::markSold(file, "5-2"));
    // This call takes a single price and changes the sale price, leaving rent at 0, while
    // acceptNewPrice on the next line sets both, here to 460 and 10.
    ASSERT_TRUE(cx::acceptNewPriceGroup1(file, "https://x/5-1", "350", "5-1"));
    ASSERT_TRUE(cx::acceptNewPrice(file, "https://x/5-3", "460", "10", "5-3"));

    auto all = cx::selectAllPublications(file);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0], (cx::Publication{1, "5-1", "https://x/5-1", "350", "0", "2024-02-01", "0"}));
    EXPECT_EQ((*all)[1].sold, "1"); // sold rows are still read
    EXPECT_EQ((*all)[2], (cx::Publication{3, "5-3", "https://x/5-3", "460", "10", "2024-02-03", "0"}));

    // The sold row 5-2 drops out, so the second of the two rows left is 5-3.
    auto onOffer = cx::selectPublicationsOnOffer(file);
    ASSERT_EQ(onOffer->size(), 2u);
    EXPECT_EQ((*onOffer)[1].mlsId, "5-3");
    EXPECT_EQ((*onOffer)[1].id, 0); // that statement does not read the row number
    EXPECT_EQ(cx::selectPublicationsOnOfferAll(file)->at(1).id, 3);

    // Forgetting deletes the row itself, unlike markSold, so the complete list shrinks from three
    // to two while the sold row stays in it.
    ASSERT_TRUE(cx::forgetPublication(file, "5-3"));
    EXPECT_EQ(cx::selectAllPublications(file)->size(), 2u);
}

TEST_F(Store, ARentListingIsRecordedWithItsRentPrice) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    // The caller gives one price and the type decides its column; the other column gets "0". A
    // rent of 900 is therefore stored as 0/900, and the combined type at 5000 as 5000/0.
    ASSERT_TRUE(cx::recordPublication(file, "R", "u", "Alquiler", "900", "2024-01-01"));
    ASSERT_TRUE(cx::recordPublication(file, "V", "u", "Venta y Alquiler", "5000", "2024-01-01"));
    ASSERT_TRUE(cx::recordPublication(file, "L", "u", "alquiler", "700", "2024-01-01"));
    auto rows = cx::selectAllPublications(file);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].salePrice + "/" + (*rows)[0].rentPrice, "0/900");
    EXPECT_EQ((*rows)[1].salePrice + "/" + (*rows)[1].rentPrice, "5000/0");
    EXPECT_EQ((*rows)[2].salePrice + "/" + (*rows)[2].rentPrice, "700/0"); // exactly "Alquiler" only
}

// The Marketplace ad of a row: recorded with its id (or without, as rows of earlier versions), its
// state and its price changed later by id_mls; a row that is not there is told apart.
TEST_F(Store, KeepsTheMarketplaceAdOfEachRow) {
    // This layout already has vendido but no columns for the ad, a different starting point from
    // the older file in the migration test.
    exec(file, "CREATE TABLE inmobiliaria (id integer PRIMARY KEY AUTOINCREMENT, id_mls text UNIQUE, link text NOT "
               "NULL, precio_venta text, precio_alquiler text, date text, vendido text default 0);"
               "INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, date) VALUES "
               "('old', 'l0', 100, 0, '2024-01-02');");
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    ASSERT_TRUE(cx::recordPublication(file, "V", "u", "Venta", "5000", "2024-03-01", "1234567"));
    ASSERT_TRUE(cx::recordPublication(file, "R", "u", "Alquiler", "900", "2024-03-01", "89"));

    ASSERT_TRUE(cx::setAdState(file, "V", cx::kAdSold));
    // No type is passed, so the row itself has to decide which price changes: V, a sale, becomes
    // 4800/0, and R, a rental, becomes 0/950.
    ASSERT_TRUE(cx::setPublishedPrice(file, "V", "4800"));
    ASSERT_TRUE(cx::setPublishedPrice(file, "R", "950"));
    // Giving an old row its ad id leaves the state empty, which is why the expected text has
    // nothing between its bars.
    ASSERT_TRUE(cx::setAdId(file, "old", "77"));
    // An unknown id is an error for this call, whereas markSold and forgetPublication succeed when
    // no row matches.
    const auto missing = cx::setAdState(file, "nadie", cx::kAdGone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_found");

    auto rows = cx::selectAllPublications(file);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    const auto& old = (*rows)[0];
    EXPECT_EQ(old.adId + "|" + old.adState + "|" + old.salePrice, "77||100");
    const auto& sale = (*rows)[1];
    EXPECT_EQ(sale.adId + "|" + sale.adState + "|" + sale.salePrice + "/" + sale.rentPrice, "1234567|vendida|4800/0");
    const auto& rent = (*rows)[2];
    // The state of R was never set here: a row recorded together with an ad id starts as "activa".
    EXPECT_EQ(rent.adId + "|" + rent.adState + "|" + rent.salePrice + "/" + rent.rentPrice, "89|activa|0/950");
}

TEST_F(Store, ValuesAreBoundNotSpliced) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    publish("1", "10", "0", "2024-01-01");
    publish("2", "20", "0", "2024-01-01");
    // Pasted into a quoted SQL comparison, this text would make the condition true for every row,
    // so markSold would mark both listings and forgetPublication would delete them. Bound as a
    // value it matches nothing, and both rows are still on offer afterwards.
    const std::string hostile = "x' OR '1'='1";
    ASSERT_TRUE(cx::markSold(file, hostile));
    ASSERT_TRUE(cx::forgetPublication(file, hostile));
    EXPECT_EQ(cx::selectPublicationsOnOffer(file)->size(), 2u);
    // The same text is also a valid id: it is stored and read back character for character, quotes
    // included.
    publish(hostile, "1", "0", "2024-01-01");
    EXPECT_EQ(cx::selectAllPublications(file)->back().mlsId, hostile);
}

TEST_F(Store, AFolderThatCannotHoldTheFileFailsEveryOperation) {
    // SQLite creates a missing file but not the folders above it, so opening fails here for
    // reading and writing alike.
    auto missing = dir / "no" / "such" / "folder";
    auto opened = cx::openStore(missing, 42);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "cantopen");
    // The message has to name the complete path of the file, so that the user can tell which
    // folder is at fault.
    EXPECT_NE(opened.error().message.find(cx::storePath(missing, 42).string()), std::string::npos);
    auto inserted = cx::insertPublication(cx::storePath(missing, 42), "1", "l", "1", "0", "2024-01-01");
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().code, "cantopen");
    EXPECT_FALSE(cx::readPreferences(cx::storePath(missing, 42)));
}

// Callers tell failures apart by code: "already recorded" is not "could not record".
TEST_F(Store, ErrorsCarryTheKindOfFailure) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    ASSERT_TRUE(cx::recordPublication(file, "9-1", "u", "Venta", "100", "2024-01-01"));
    // The price and date differ, but uniqueness rests on id_mls alone, so this is still a
    // duplicate.
    auto again = cx::recordPublication(file, "9-1", "u", "Venta", "200", "2024-01-02");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "constraint");
    // SQLite's own wording stays in the message, next to the code that callers test.
    EXPECT_NE(again.error().message.find("UNIQUE"), std::string::npos) << again.error().message;

    // Not a store at all.
    const auto garbage = cx::storePath(dir.path(), 43);
    // A non-empty file that does not begin with SQLite's header, so SQLite rejects it as soon as
    // it reads it.
    test::writeFile(garbage, std::string(4096, 'z'));
    auto opened = cx::openStore(dir.path(), 43);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "corrupt") << opened.error().message;
    auto recorded = cx::recordPublication(garbage, "1", "u", "Venta", "1", "2024-01-01");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().code, "corrupt") << recorded.error().message;
    // Neither the failed opening nor the failed record may alter a file that is not a store.
    EXPECT_EQ(test::readFile(garbage), std::string(4096, 'z'));
}

TEST_F(Store, AnotherWriterHoldingTheLockGivesBusyAfterTheTimeout) {
    ASSERT_TRUE(cx::openStore(dir.path(), 42));
    // The timeout applies to every store call from here on, not to one file. With 50 ms the four
    // blocked calls below end quickly, where 5 seconds each would take about 20.
    cx::setBusyTimeout(std::chrono::milliseconds(50));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    // With SQLite's default rollback journal an exclusive transaction keeps readers out too, which
    // is why even selectAllPublications reports busy.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    auto recorded = cx::recordPublication(file, "8-1", "u", "Venta", "100", "2024-01-01");
    auto opened = cx::openStore(dir.path(), 42);
    auto marked = cx::markSold(file, "8-1");
    auto read = cx::selectAllPublications(file);
    // The lock is released and the timeout put back before the results are checked, so that a
    // failed ASSERT on them cannot leave the connection open or the short timeout in force for
    // later tests.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    cx::setBusyTimeout(std::chrono::milliseconds(5000));

    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().code, "busy") << recorded.error().message;
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "busy") << opened.error().message;
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().code, "busy");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "busy");
    // Once the other writer is gone, the same record goes through.
    EXPECT_TRUE(cx::recordPublication(file, "8-1", "u", "Venta", "100", "2024-01-01"));
}

// A failing schema step undoes the steps before it: the store never opens half-migrated.
TEST_F(Store, AMigrationThatFailsLeavesTheFileAsItWas) {
    // An old layout that needs several schema steps, with a trigger that refuses inserts into
    // preferencias. The table is empty, so the migration has to insert the seed row and runs into
    // the trigger after its other steps have been made.
    exec(file, "CREATE TABLE inmobiliaria (id integer PRIMARY KEY AUTOINCREMENT, id_mls text UNIQUE, link text NOT "
               "NULL, precio_venta text, precio_alquiler text, date text);"
               "INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, date) VALUES "
               "('7-1', 'l1', 100, 0, '2024-01-02');"
               "CREATE TABLE preferencias (id integer PRIMARY KEY AUTOINCREMENT, property_type text, type_transaction "
               "text, departamento text, ciudad text, palabra text, externo integer);"
               // The seed row, the last step, is refused.
               "CREATE TRIGGER no_seed BEFORE INSERT ON preferencias BEGIN SELECT RAISE(ABORT, 'sin semilla'); END;");
    // Taken after the setup and before the opening, so the later comparison covers every byte of
    // the file and not just its tables.
    const std::string before = test::readFile(file);

    auto opened = cx::openStore(dir.path(), 42);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find(file.string()), std::string::npos) << opened.error().message;
    // The trigger's own text has to reach the caller, beside the path of the file that could not
    // be migrated.
    EXPECT_NE(opened.error().message.find("sin semilla"), std::string::npos) << opened.error().message;
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(columns(file, "inmobiliaria"),
              (std::vector<std::string>{"id", "id_mls", "link", "precio_venta", "precio_alquiler", "date"}));
    // No columns means that the acm table, which a successful opening creates, was undone with the
    // rest.
    EXPECT_TRUE(columns(file, "acm").empty());

    // Without the obstacle the same file migrates whole.
    exec(file, "DROP TRIGGER no_seed");
    // The same file now gets through the steps that were undone, which shows that the failed
    // attempt left nothing to trip over.
    auto migrated = cx::openStore(dir.path(), 42);
    ASSERT_TRUE(migrated) << migrated.error().message;
    EXPECT_EQ(migrated->at(0).sold, "0");
    EXPECT_EQ(columns(file, "preferencias").back(), "red");
}

// A store emptied behind the program's back (truncated, or its tables gone) while the account has
// published before is refused; taken as new it would publish everything again.
TEST_F(Store, AnEmptiedStoreIsRefusedWhileTheAccountHasWorkedBefore) {
    // Places the data folder inside the test's own folder, so that runsFolder(42) lies under it
    // and the loop can wipe it without touching the user's real data.
    test::ScopedEnvironment env{{"XDG_DATA_HOME", (dir / "datos").string()}};
    const auto journal = cx::journalPath(dir.path(), 42);
    EXPECT_EQ(journal, dir / "42.pendientes.json");
    struct Case {
        const char* what;
        bool emptyFile;   // a zero-byte file (else a store file with no tables)
        bool withJournal; // the account's journal of clicked listings
        bool withRuns;    // its runs folder
        const char* code; // nullptr: opened as new
    } cases[] = {
        {"truncated, journal", true, true, false, "emptied"},
        {"truncated, runs folder", true, false, true, "emptied"},
        {"no tables, journal", false, true, false, "emptied"},
        {"truncated, nothing else", true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts with no runs folder, journal or store, since traces of the case before
        // would count as a sign of earlier work.
        std::filesystem::remove_all(dir / "datos");
        std::filesystem::remove(journal);
        std::filesystem::remove(file);
        // Both forms have no tables but differ on disk: the first has zero bytes, while setting
        // user_version makes SQLite write a header, giving a valid file that is not empty.
        if (c.emptyFile)
            test::writeFile(file, "");
        else
            exec(file, "PRAGMA user_version = 3");
        if (c.withJournal)
            test::writeFile(journal, "{}");
        if (c.withRuns)
            std::filesystem::create_directories(runsFolder(42));
        // Kept so that a refused opening can be shown to leave the file as it was, without
        // creating tables in it.
        const std::string before = test::readFile(file);

        auto opened = cx::openStore(dir.path(), 42);
        // With a code expected, the opening must fail and name the file; with none, the empty file
        // must be accepted and filled.
        if (c.code) {
            ASSERT_FALSE(opened) << c.what;
            EXPECT_EQ(opened.error().code, c.code) << c.what;
            EXPECT_NE(opened.error().message.find(file.string()), std::string::npos) << opened.error().message;
            EXPECT_EQ(test::readFile(file), before) << c.what;
        } else {
            ASSERT_TRUE(opened) << c.what << ": " << opened.error().message;
            // The two columns of acm, id and date, show that the schema was really created and the
            // opening did more than succeed.
            EXPECT_EQ(columns(file, "acm").size(), 2u) << c.what;
        }
    }
    // A store that is not there at all is a first sign-in, whatever else exists.
    std::filesystem::remove(file);
    // The last case ran without a journal, so one is written here: with the store file absent,
    // even this trace of earlier work must not block the opening.
    test::writeFile(journal, "{}");
    EXPECT_TRUE(cx::openStore(dir.path(), 42));
}
