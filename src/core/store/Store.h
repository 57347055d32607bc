#pragma once

#include "util/Json.h"
#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The account's local SQLite store: schema, migrations and every statement run against it. Each
// operation opens its own connection, binds its values, commits when it wrote and closes.
namespace torvela::store {

// States of an ad on Marketplace as stored in `estado_marketplace`.
inline constexpr const char* kAdActive = "activa";
inline constexpr const char* kAdInReview = "en_revision";
inline constexpr const char* kAdRenewable = "renovable";
inline constexpr const char* kAdSold = "vendida";
inline constexpr const char* kAdGone = "eliminada";

// One row of `inmobiliaria` read with all columns. A NULL reads as the empty text.
struct Publication {
    long long id = 0;
    std::string mlsId;
    std::string link;
    std::string salePrice;
    std::string rentPrice;
    std::string date;
    std::string sold;
    // The ad it became on Marketplace (empty for rows of earlier versions or when it could not be
    // read) and its state there as the last reconcile or action saw it (see kAdState…).
    std::string adId;
    std::string adState;

    bool operator==(const Publication&) const = default;
    // The seven values in column order: id as a number, the rest as texts.
    Json toJson() const;
};

// A row read with all columns, each value keeping its stored kind (integer, text, null…).
using StoredRow = std::vector<Json>;

// An open connection; closes on destruction.
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : m_db(db) {}
    Connection(Connection&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// The store of one account: the folder, the account id in decimal, ".db".
std::filesystem::path storePath(const std::filesystem::path& dbFolder, long long accountId);

// The journal of clicked listings not yet recorded lies beside the store: <dbFolder>/<id>.pendientes.json.
std::filesystem::path journalPath(const std::filesystem::path& dbFolder, long long accountId);

// How long a statement waits for another connection's lock before it fails with "busy" (5 s unless set).
void setBusyTimeout(std::chrono::milliseconds timeout);

// Opens (creating when absent) the file. On failure prints the driver's error text and gives none.
std::optional<Connection> openConnection(const std::filesystem::path& path);
// Runs one statement; a database error is printed and otherwise ignored.
void runStatement(Connection& conn, std::string_view sql);
Result<std::vector<Publication>> selectAllPublications(Connection& conn);
Result<std::vector<StoredRow>> selectAllAcm(Connection& conn);

// Opens, creates or migrates the store of the account and gives every row of `inmobiliaria`. The
// schema steps, the seed row and the reads run in one transaction: on any failure the file stays as
// it was and the error is given. Fails (after printing "Error! cannot create the database
// connection.") when the file cannot be opened. A file that exists but holds no tables while the
// account's journal or its runs folder exists is refused with code "emptied", naming the file.
Result<std::vector<Publication>> openStore(const std::filesystem::path& dbFolder, long long accountId);

// The statements other parts of the program run, each on its own connection to `path`. A database
// error prints the driver's text and leaves the file unchanged.
//
// Every error carries one code: "constraint" (a UNIQUE or other constraint: for a publication, it is
// recorded already), "busy" (another connection holds the lock past the busy timeout), "full",
// "io", "readonly", "corrupt" (damaged, or not a store), "cantopen", "emptied" (openStore), or
// "db" for anything else. The message keeps the driver's text.
Result<void> insertPublication(const std::filesystem::path& path, std::string_view mlsId, std::string_view link,
                               std::string_view salePrice, std::string_view rentPrice, std::string_view date);
// Records a published listing: for a TypeTransaction of exactly "Alquiler" the sale price is 0 and
// the rent price is the published one; for any other the other way round. A listing recorded
// already stays as it was (the insert fails on the unique id_mls).
// `adId` is the Marketplace ad's id when it was read (empty: none).
Result<void> recordPublication(const std::filesystem::path& path, std::string_view mlsId, std::string_view link,
                               std::string_view typeTransaction, std::string_view price, std::string_view date,
                               std::string_view adId = {});
// The Marketplace ad of a recorded listing (its id; the row must exist: code "not_found" otherwise).
Result<void> setAdId(const std::filesystem::path& path, std::string_view mlsId, std::string_view adId);
// The ad's state on Marketplace, for the row with that id_mls (code "not_found" when there is none).
Result<void> setAdState(const std::filesystem::path& path, std::string_view mlsId, std::string_view state);
// The price changed on Marketplace: the recorded price of the row's kind (the rent price of a row
// published for rent, the sale price otherwise) takes `price`.
Result<void> setPublishedPrice(const std::filesystem::path& path, std::string_view mlsId, std::string_view price);
Result<std::vector<Publication>> selectAllPublications(const std::filesystem::path& path);
// The rows whose `sold` equals 0; the Publication's `id` is 0 (the column is not read).
Result<std::vector<Publication>> selectPublicationsOnOffer(const std::filesystem::path& path);
Result<std::vector<Publication>> selectPublicationsOnOfferAll(const std::filesystem::path& path);
Result<void> markSold(const std::filesystem::path& path, std::string_view mlsId);
// Accept a new price: the agent's group 1 records only the sale price.
Result<void> acceptNewPriceGroup1(const std::filesystem::path& path, std::string_view link, std::string_view salePrice,
                                  std::string_view mlsId);
Result<void> acceptNewPrice(const std::filesystem::path& path, std::string_view link, std::string_view salePrice,
                            std::string_view rentPrice, std::string_view mlsId);
Result<void> forgetPublication(const std::filesystem::path& path, std::string_view mlsId);

// The saved filters of the publish tab.
Result<std::vector<StoredRow>> readPreferences(const std::filesystem::path& path);
struct SavedPreferences {
    std::string propertyType;
    std::string transactionType;
    std::string department;
    std::string city;
    std::string keyword;
    std::string network;
};
// Sets the six columns of every row (there is one).
Result<void> savePreferences(const std::filesystem::path& path, const SavedPreferences& values);

} // namespace torvela::store
