/*
 * Moves the database files of each account from older folders into the current one, and reports
 * each account it moved or left. oldStoreFolders() finds the candidates; moveOldStores() groups
 * their files by account number and gives each account to moveOne(). That checks the account for
 * clashes, lets SQLite tidy the store, then moves the files one by one with the store last. A run
 * that was interrupted can be repeated, because identical copies are recognised and dropped.
 */
#include "store/OldStores.h"

#include "util/Platform.h"
#include "util/Trace.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace torvela::store {
namespace {

// The files of one account in a folder, the store last: its presence marks a finished move.
std::vector<std::string> accountFiles(const std::string& id) {
    return {id + ".pendientes.json", id + ".db-journal", id + ".db-wal", id + ".db-shm", id + ".db"};
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // A failed size reads as the largest value, so one missing file differs from a real one. When
    // both fail the sizes agree, and only the error code gives the right answer.
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec)
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    // Both ends are given, so a file that is merely the beginning of the other does not count as
    // equal. The files are streamed, not loaded whole.
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// Opens the store where it is and leaves it whole in its one file: a hot journal is rolled back on
// the first read, a write-ahead log is checkpointed into the file.
std::optional<std::string> settle(const std::filesystem::path& store) {
    sqlite3* db = nullptr;
    // Without the create flag a store that has vanished is an error and no empty one is made in
    // its place.
    int rc = sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        // The SELECT comes first because it is the read that triggers recovery; the checkpoint
        // then copies the log into the file and empties it.
        rc = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr,
                          nullptr);
    }
    std::optional<std::string> problem;
    // A failed open normally still leaves a handle that holds the message. It must be copied
    // before the close, which frees it.
    if (rc != SQLITE_OK)
        problem = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return problem;
}

std::string moveOne(const std::filesystem::path& from, const std::filesystem::path& dbFolder, const std::string& id) {
    const auto store = from / (id + ".db");
    std::error_code ec;
    // A file already in the new place with the same content is what a move that stopped between
    // copying and removing left behind: the old one is dropped.
    bool found = false;
    bool storeToMove = false;
    // This first pass only looks. A clash in any file returns before anything has moved, so an
    // account is not split between folders by it.
    for (const auto& name : accountFiles(id)) {
        if (!std::filesystem::exists(from / name, ec))
            continue;
        found = true;
        if (std::filesystem::exists(dbFolder / name, ec)) {
            if (sameContent(from / name, dbFolder / name))
                continue;
            return "No se trasladó " + (from / name).string() + ": ya existe " + (dbFolder / name).string() +
                   " (se deja donde está)";
        }
        // Stays false when the store is absent or already has an identical copy in the new place;
        // there is then nothing to settle.
        storeToMove = storeToMove || name == id + ".db";
    }
    if (!found)
        return {};
    if (storeToMove)
        if (auto problem = settle(store))
            return "No se trasladó " + store.string() + ": " + *problem;
    // Existence is tested again because closing the store in settle() can remove its -wal and -shm
    // files.
    for (const auto& name : accountFiles(id)) {
        if (!std::filesystem::exists(from / name, ec))
            continue; // folded into the store by settle(), or never there
        if (std::filesystem::exists(dbFolder / name, ec) && sameContent(from / name, dbFolder / name)) {
            std::filesystem::remove(from / name, ec);
            continue;
        }
        // A failure ends the account here. Files already moved stay in the new folder, and the
        // store, being last, has not been moved yet.
        if (auto moved = platform::moveFileWithoutReplacing(from / name, dbFolder / name); !moved)
            return moved.error().message;
    }
    return "Base de datos de la cuenta " + id + " trasladada de " + from.string() + " a " + dbFolder.string();
}

} // namespace

std::vector<std::filesystem::path> oldStoreFolders() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& base : {std::filesystem::current_path(ec), platform::programFolder()}) {
        if (base.empty())
            continue;
        const auto folder = base / "db";
        if (!std::filesystem::is_directory(folder, ec))
            continue;
        // Compares the folders themselves and not their spelling, so a program started from its
        // own folder gives one entry, not two.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const std::filesystem::path& p) {
            std::error_code same;
            return std::filesystem::equivalent(p, folder, same);
        });
        if (!seen)
            out.push_back(folder);
    }
    return out;
}

std::vector<std::string> moveOldStores(const std::vector<std::filesystem::path>& oldFolders,
                                       const std::filesystem::path& dbFolder) {
    // The whole name must match: "12.db-wal" gives account 12, while "copy12.db" and "12.db.bak"
    // are ignored.
    static const std::regex accountFile(R"(([0-9]+)\.(db|db-journal|db-wal|db-shm|pendientes\.json))");
    std::vector<std::string> lines;
    for (const auto& from : oldFolders) {
        std::error_code ec;
        // The target itself must be skipped: each of its files would equal itself in moveOne() and
        // be removed as a leftover copy.
        if (!std::filesystem::is_directory(from, ec) || std::filesystem::equivalent(from, dbFolder, ec))
            continue;
        // The numbers are gathered before anything moves, so the folder is not changed while it is
        // being listed, and an account with several files is handled once.
        std::set<std::string> ids;
        for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
            std::smatch m;
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ec) && std::regex_match(name, m, accountFile))
                ids.insert(m[1].str());
        }
        for (const auto& id : ids) {
            std::string line = moveOne(from, dbFolder, id);
            // An empty line means the account's files were gone by the time moveOne() looked, so
            // there is nothing to report.
            if (line.empty())
                continue;
            trace(line);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace torvela::store
