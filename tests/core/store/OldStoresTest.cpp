// The move of the stores that earlier versions kept in db/ under the working folder or beside the
// program, over real files.
#include "store/OldStores.h"
#include "store/Store.h"

#include "TempDir.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace torvela;
namespace cx = torvela::store;
namespace fs = std::filesystem;

namespace {

// A store of `account` in `folder` with one publication per id.
void storeWith(const fs::path& folder, long long account, const std::vector<std::string>& ids) {
    fs::create_directories(folder);
    ASSERT_TRUE(cx::openStore(folder, account));
    for (const auto& id : ids)
        ASSERT_TRUE(
            cx::insertPublication(cx::storePath(folder, account), id, "https://x/" + id, "1", "0", "2025-01-01"));
}

std::vector<std::string> idsIn(const fs::path& store) {
    std::vector<std::string> out;
    auto rows = cx::selectAllPublications(store);
    EXPECT_TRUE(rows) << store;
    if (rows)
        for (const auto& r : *rows)
            out.push_back(r.mlsId);
    return out;
}

bool sameDevice(const fs::path& a, const fs::path& b) {
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

} // namespace

TEST(OldStores, EachAccountIsMovedOnceWithItsFilesAndAClashIsLeftWhereItIs) {
    test::TempDir root;
    const auto work = root / "trabajo" / "db";
    const auto beside = root / "programa" / "db";
    const auto target = root / "datos" / "db";
    storeWith(work, 12, {"A-1", "A-2"});
    test::writeFile(work / "12.pendientes.json", R"({"A-3":{"date":"2025-01-02"}})");
    storeWith(work, 13, {"B-1"});
    storeWith(beside, 14, {"C-1"});
    test::writeFile(work / "notas.txt", "de otro programa");
    test::writeFile(work / "copia.db", "no es de una cuenta");
    // The new place has its own, different store of account 13.
    storeWith(target, 13, {"B-9"});
    const std::string targetStore13 = test::readFile(cx::storePath(target, 13));

    const auto lines = cx::moveOldStores({work, beside}, target);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Base de datos de la cuenta 12 trasladada de " + work.string() + " a " + target.string());
    EXPECT_EQ(lines[1], "No se trasladó " + (work / "13.db").string() + ": ya existe " +
                            cx::storePath(target, 13).string() + " (se deja donde está)");
    EXPECT_EQ(lines[2], "Base de datos de la cuenta 14 trasladada de " + beside.string() + " a " + target.string());

    EXPECT_EQ(idsIn(cx::storePath(target, 12)), (std::vector<std::string>{"A-1", "A-2"}));
    EXPECT_EQ(test::readFile(target / "12.pendientes.json"), R"({"A-3":{"date":"2025-01-02"}})");
    EXPECT_EQ(idsIn(cx::storePath(target, 14)), std::vector<std::string>{"C-1"});
    // Never overwritten: both stores of account 13 stay as they were, each in its place.
    EXPECT_EQ(test::readFile(cx::storePath(target, 13)), targetStore13);
    EXPECT_EQ(idsIn(cx::storePath(work, 13)), std::vector<std::string>{"B-1"});
    EXPECT_FALSE(fs::exists(work / "12.db"));
    EXPECT_FALSE(fs::exists(work / "12.pendientes.json"));
    EXPECT_TRUE(fs::is_empty(beside));
    EXPECT_TRUE(fs::exists(work / "notas.txt"));
    EXPECT_TRUE(fs::exists(work / "copia.db"));

    // Moved once: a second start moves nothing more and says again what it leaves.
    const auto again = cx::moveOldStores({work, beside}, target);
    EXPECT_EQ(again, std::vector<std::string>{lines[1]});
}

// An earlier version that died in the middle left committed rows in a write-ahead log: they are
// folded into the store before it moves, so the moved file holds them on its own.
TEST(OldStores, AStoreLeftWithAWriteAheadLogIsFoldedBeforeTheMove) {
    test::TempDir root;
    const auto work = root / "trabajo" / "db";
    const auto target = root / "datos" / "db";
    storeWith(work, 20, {"D-1"});
    fs::create_directories(target);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(cx::storePath(work, 20).c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, "
                     "date) VALUES ('D-2', 'u', '1', '0', '2025-01-02');",
                     nullptr, nullptr, nullptr);
        ::_exit(0); // dies without closing: the row is only in the log
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(work / "20.db-wal"));
    ASSERT_GT(fs::file_size(work / "20.db-wal"), 0u);

    const auto lines = cx::moveOldStores({work}, target);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(fs::exists(target / "20.db-wal"));
    EXPECT_EQ(idsIn(cx::storePath(target, 20)), (std::vector<std::string>{"D-1", "D-2"}));
}

// Another file system: copied, flushed, then removed; a copy already in place (a move that stopped
// before removing) completes the move.
TEST(OldStores, AcrossFileSystemsTheStoreIsCopiedThenRemoved) {
    test::TempDir root;
    if (!fs::is_directory("/dev/shm") || sameDevice("/dev/shm", root.path()))
        GTEST_SKIP() << "no second file system";
    test::TempDir other("/dev/shm");
    const auto work = other / "db";
    const auto target = root / "db";
    storeWith(work, 30, {"E-1"});
    storeWith(work, 31, {"F-1"});
    fs::create_directories(target);
    fs::copy_file(cx::storePath(work, 31), cx::storePath(target, 31));

    const auto lines = cx::moveOldStores({work}, target);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(idsIn(cx::storePath(target, 30)), std::vector<std::string>{"E-1"});
    EXPECT_EQ(idsIn(cx::storePath(target, 31)), std::vector<std::string>{"F-1"});
    for (const auto& entry : fs::directory_iterator(target))
        EXPECT_EQ(entry.path().filename().string().front() == '.', false) << "temporary left: " << entry.path();
}
