#include "store/conexion.h"

#include "TempDir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace torvela;
namespace cx = torvela::conexion;

namespace {

// Runs SQL on the file directly, as an earlier version of the program would have.
void exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Column names of a table, in order.
std::vector<std::string> columns(const std::filesystem::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info('" + table + "')").c_str(), -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Store : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path file = cx::storePath(dir.path(), 42);

    void publish(const std::string& id, const std::string& venta, const std::string& alquiler, const std::string& date) {
        ASSERT_TRUE(cx::insertPublication(file, id, "https://x/" + id, venta, alquiler, date));
    }
};

} // namespace

TEST_F(Store, FirstOpeningCreatesTheSchemaAndTheEmptyPreferencesRow) {
    auto rows = cx::openStore(42, dir.path());
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(file.filename(), "42.db");
    EXPECT_EQ(columns(file, "inmobiliaria"),
              (std::vector<std::string>{"id", "id_mls", "link", "precio_venta", "precio_alquiler", "date", "vendido"}));
    EXPECT_EQ(columns(file, "preferencias"), (std::vector<std::string>{"id", "property_type", "type_transaction",
                                                                         "departamento", "ciudad", "palabra", "externo",
                                                                         "red"}));
    EXPECT_EQ(columns(file, "acm"), (std::vector<std::string>{"id", "date"}));
    auto prefs = cx::readPreferences(file);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ(Json((*prefs)[0]).dump(), R"([1,"","","","","","",""])");
}

TEST_F(Store, ReopeningChangesNothing) {
    ASSERT_TRUE(cx::openStore(42, dir.path()));
    ASSERT_TRUE(cx::savePreferences(file, {"Casa", "Venta", "Antioquia", "Medellín", "piscina", "Nurva"}));
    publish("1-1", "100", "0", "2024-05-01");
    auto again = cx::openStore(42, dir.path());
    ASSERT_TRUE(again);
    ASSERT_TRUE(cx::openStore(42, dir.path()));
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
    auto rows = cx::openStore(42, dir.path());
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (cx::Publication{1, "7-1", "l1", "100", "0", "2024-01-02", "0"}));
    EXPECT_EQ((*rows)[1].vendido, "0");
    EXPECT_EQ(cx::selectPublicationsOnOffer(file)->size(), 2u); // "0" counts as on offer
    auto prefs = cx::readPreferences(file);
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ(Json((*prefs)[0]).dump(), R"([1,"Casa","Alquiler","Antioquia","Envigado","patio","",null])");
}

TEST_F(Store, RecordsOnceAndKeepsSoldRowsUntilForgotten) {
    ASSERT_TRUE(cx::openStore(42, dir.path()));
    publish("5-1", "300", "0", "2024-02-01");
    EXPECT_FALSE(cx::insertPublication(file, "5-1", "other", "999", "0", "2024-02-09")); // unique id_mls
    publish("5-2", "0", "800", "2024-02-02");
    publish("5-3", "450", "0", "2024-02-03");

    ASSERT_TRUE(cx::markSold(file, "5-2"));
    ASSERT_TRUE(cx::acceptNewPriceGroup1(file, "https://x/5-1", "350", "5-1"));
    ASSERT_TRUE(cx::acceptNewPrice(file, "https://x/5-3", "460", "10", "5-3"));

    auto all = cx::selectAllPublications(file);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0], (cx::Publication{1, "5-1", "https://x/5-1", "350", "0", "2024-02-01", "0"}));
    EXPECT_EQ((*all)[1].vendido, "1"); // sold rows are still read
    EXPECT_EQ((*all)[2], (cx::Publication{3, "5-3", "https://x/5-3", "460", "10", "2024-02-03", "0"}));

    auto onOffer = cx::selectPublicationsOnOffer(file);
    ASSERT_EQ(onOffer->size(), 2u);
    EXPECT_EQ((*onOffer)[1].id_mls, "5-3");
    EXPECT_EQ((*onOffer)[1].id, 0); // that statement does not read the row number
    EXPECT_EQ(cx::selectPublicationsOnOfferAll(file)->at(1).id, 3);

    ASSERT_TRUE(cx::forgetPublication(file, "5-3"));
    EXPECT_EQ(cx::selectAllPublications(file)->size(), 2u);
}

TEST_F(Store, ARentListingIsRecordedWithItsRentPrice) {
    ASSERT_TRUE(cx::openStore(42, dir.path()));
    ASSERT_TRUE(cx::recordPublication(file, "R", "u", "Alquiler", "900", "2024-01-01"));
    ASSERT_TRUE(cx::recordPublication(file, "V", "u", "Venta y Alquiler", "5000", "2024-01-01"));
    ASSERT_TRUE(cx::recordPublication(file, "L", "u", "alquiler", "700", "2024-01-01"));
    auto rows = cx::selectAllPublications(file);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].precio_venta + "/" + (*rows)[0].precio_alquiler, "0/900");
    EXPECT_EQ((*rows)[1].precio_venta + "/" + (*rows)[1].precio_alquiler, "5000/0");
    EXPECT_EQ((*rows)[2].precio_venta + "/" + (*rows)[2].precio_alquiler, "700/0"); // exactly "Alquiler" only
}

TEST_F(Store, ValuesAreBoundNotSpliced) {
    ASSERT_TRUE(cx::openStore(42, dir.path()));
    publish("1", "10", "0", "2024-01-01");
    publish("2", "20", "0", "2024-01-01");
    const std::string hostile = "x' OR '1'='1";
    ASSERT_TRUE(cx::markSold(file, hostile));
    ASSERT_TRUE(cx::forgetPublication(file, hostile));
    EXPECT_EQ(cx::selectPublicationsOnOffer(file)->size(), 2u);
    publish(hostile, "1", "0", "2024-01-01");
    EXPECT_EQ(cx::selectAllPublications(file)->back().id_mls, hostile);
}

TEST_F(Store, AFolderThatCannotHoldTheFileFailsEveryOperation) {
    auto missing = dir / "no" / "such" / "folder";
    EXPECT_FALSE(cx::openStore(42, missing));
    EXPECT_FALSE(cx::insertPublication(cx::storePath(missing, 42), "1", "l", "1", "0", "2024-01-01"));
    EXPECT_FALSE(cx::readPreferences(cx::storePath(missing, 42)));
}
