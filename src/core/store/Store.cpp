/*
 * Keeps one SQLite file per account with its publications, search preferences and acm table.
 * openStore() prepares the file: it creates or upgrades the schema in one transaction and returns
 * the publications. The path-based calls that follow each open their own connection, run one
 * statement and close it, so they share no transaction, but they count on that schema being there.
 * SQLite failures become an Error with a short code, through dbError(), which also prints them.
 * The busy timeout is the one setting shared by all connections.
 */
#include "store/Store.h"

#include "util/Paths.h"
#include "util/Trace.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <initializer_list>

namespace torvela::store {
namespace {

constexpr const char* kCannotConnect = "Error! cannot create the database connection.";

// The UNIQUE on id_mls makes a second insert of the same property fail with code "constraint".
// Prices are text, and the default of vendido is stored as the text '0' because of the column's
// type.
constexpr const char* kCreateInmobiliaria =
    "CREATE TABLE IF NOT EXISTS inmobiliaria ("
    "id integer PRIMARY KEY AUTOINCREMENT, id_mls text UNIQUE, link text NOT NULL, precio_venta text, "
    "precio_alquiler text, date text, vendido text default 0)";
constexpr const char* kCreatePreferencias =
    "CREATE TABLE IF NOT EXISTS preferencias ("
    "id integer PRIMARY KEY AUTOINCREMENT, property_type text, type_transaction text, departamento text, "
    "ciudad text, palabra text, externo integer, red text)";
constexpr const char* kCreateAcm = "CREATE TABLE IF NOT EXISTS acm (id integer PRIMARY KEY AUTOINCREMENT, date text)";
// The fixed id 1 with OR IGNORE adds the row only once; on later openings the saved preferences
// are left as they are.
constexpr const char* kSeedPreferencias =
    "INSERT OR IGNORE INTO preferencias (id, property_type, type_transaction, departamento, ciudad, palabra, "
    "externo, red) VALUES (1, '', '', '', '', '', '', '')";

// Read by connect() when a connection opens, so a change affects later connections and not those
// already open.
std::atomic<int> g_busyTimeoutMs{5000};

// The code callers tell failures apart by, from SQLite's result code.
std::string codeOf(int rc) {
    // The low byte is the primary code; the higher bits only add detail. A broken UNIQUE gives
    // 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        return "constraint";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "busy";
    case SQLITE_FULL:
        return "full";
    case SQLITE_IOERR:
        return "io";
    case SQLITE_READONLY:
        return "readonly";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "corrupt";
    case SQLITE_CANTOPEN:
        return "cantopen";
    default:
        return "db";
    }
}

// The driver's error after a call that returned `rc` (0: the connection's last result), printed.
Error dbError(sqlite3* db, int rc = 0) {
    // SQLite owns the message and replaces it on a later call, so it is copied first. Callers must
    // therefore come here before they roll back or close.
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    if (rc == 0)
        rc = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    trace(text);
    return makeError(codeOf(rc), text);
}

// A prepared statement; finalised on destruction.
class Statement {
public:
    // The length is passed because a view need not end in a null. A failure is only recorded:
    // check ok() before binding or stepping.
    Statement(sqlite3* db, std::string_view sql) {
        m_rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Two copies would finalise the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    int prepared() const { return m_rc; }
    // SQLite numbers parameters from 1, so values go in the order of the placeholders. They are
    // bound as text, even for numeric columns, and SQLite takes its own copy, so the views need
    // not outlive the call.
    bool bindTexts(std::initializer_list<std::string_view> values) {
        int i = 1;
        for (std::string_view v : values)
            if (sqlite3_bind_text(m_stmt, i++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
                return false;
        return true;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc;
};

// NULL and empty text both come back as an empty string. The byte count is asked for after the
// text, so it measures the UTF-8 form, and the string may contain null characters.
std::string columnText(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    if (!text)
        return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

// Keeps the type SQLite stored, unlike columnText(): a NULL stays null and an integer stays a
// number. Text and blobs share the last case.
Json columnValue(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
        return static_cast<long long>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, col);
    case SQLITE_NULL:
        return nullptr;
    default:
        return columnText(stmt, col);
    }
}

// Runs a query and hands each row to `onRow`.
Result<void> query(sqlite3* db, std::string_view sql, const std::function<void(sqlite3_stmt*)>& onRow) {
    Statement st(db, sql);
    if (!st.ok())
        return dbError(db, st.prepared());
    int rc;
    // `onRow` runs while the statement stands on its row, and the column pointers die at the next
    // step, so it must copy what it keeps. An error can come after some rows were handed over; the
    // readers below then drop their partial list.
    while ((rc = st.step()) == SQLITE_ROW)
        onRow(st.get());
    if (rc != SQLITE_DONE)
        return dbError(db, rc);
    return {};
}

// Columns are read by position. With `withId` the query must give the table's own order, id first;
// without it, the six columns from id_mls to vendido, and the id is left at its default.
Result<std::vector<Publication>> readPublications(sqlite3* db, std::string_view sql, bool withId) {
    std::vector<Publication> rows;
    auto r = query(db, sql, [&](sqlite3_stmt* s) {
        int c = withId ? 1 : 0;
        Publication p;
        if (withId)
            p.id = sqlite3_column_int64(s, 0);
        p.mlsId = columnText(s, c);
        p.link = columnText(s, c + 1);
        p.salePrice = columnText(s, c + 2);
        p.rentPrice = columnText(s, c + 3);
        p.date = columnText(s, c + 4);
        p.sold = columnText(s, c + 5);
        // A table without the two ad columns has only 7, and reading past them would be wrong.
        // Positions 7 and 8 hold the ad only because createOrMigrate() adds those columns last and
        // in that order.
        if (withId && sqlite3_column_count(s) > 8) {
            p.adId = columnText(s, 7);
            p.adState = columnText(s, 8);
        }
        rows.push_back(std::move(p));
    });
    if (!r)
        return r.error();
    return rows;
}

Result<std::vector<StoredRow>> readRows(sqlite3* db, std::string_view sql) {
    std::vector<StoredRow> rows;
    auto r = query(db, sql, [&](sqlite3_stmt* s) {
        StoredRow row;
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c)
            row.push_back(columnValue(s, c));
        rows.push_back(std::move(row));
    });
    if (!r)
        return r.error();
    return rows;
}

// Opens (creating when absent) the file; the driver's error is printed.
Result<Connection> connect(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // A failed open usually still returns a handle, which has to be closed; the error is taken
    // from it first.
    if (rc != SQLITE_OK) {
        Error error = dbError(db, rc);
        sqlite3_close(db);
        return error;
    }
    sqlite3_busy_timeout(db, g_busyTimeoutMs.load());
    return Connection(db);
}

Result<Connection> open(const std::filesystem::path& path) {
    auto conn = connect(path);
    if (!conn) {
        trace(kCannotConnect);
        // Keeps the code, so callers can still tell "busy" from "corrupt", and puts the path into
        // the message shown to the user.
        return makeError(conn.error().code,
                         "No se pudo abrir la base de datos local " + path.string() + ": " + conn.error().message);
    }
    return std::move(conn).value();
}

// One write statement with bound texts on its own connection (autocommit commits it); the number
// of rows it changed.
Result<int> execute(const std::filesystem::path& path, std::string_view sql,
                    std::initializer_list<std::string_view> values) {
    auto conn = open(path);
    if (!conn)
        return conn.error();
    sqlite3* db = conn->get();
    // Declared after the connection, so it is finalised before the connection closes. In the other
    // order sqlite3_close would refuse and leave the file open.
    Statement st(db, sql);
    if (!st.ok())
        return dbError(db, st.prepared());
    if (!st.bindTexts(values))
        return dbError(db);
    if (const int rc = st.step(); rc != SQLITE_DONE)
        return dbError(db, rc);
    // Counts the rows the WHERE matched, even when the new value equals the old one. Zero after an
    // UPDATE therefore means that no such row exists, which updateRow() relies on.
    return sqlite3_changes(db);
}

Result<void> write(const std::filesystem::path& path, std::string_view sql,
                   std::initializer_list<std::string_view> values) {
    auto changed = execute(path, sql, values);
    if (!changed)
        return changed.error();
    return {};
}

template <class T>
Result<T> readOnly(const std::filesystem::path& path, const std::function<Result<T>(sqlite3*)>& read) {
    auto conn = open(path);
    if (!conn)
        return conn.error();
    // `read` only borrows the handle: the connection closes on return, so results must be copied
    // values and not pointers into SQLite.
    return read(conn->get());
}

// One whole number read by `sql` with bound texts.
Result<long long> count(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> values = {}) {
    Statement st(db, sql);
    if (!st.ok())
        return dbError(db, st.prepared());
    if (!st.bindTexts(values))
        return dbError(db);
    // Exactly one step is made and it must give a row; a query without rows ends as an error, not
    // as zero. COUNT gives a row even for an empty table.
    if (const int rc = st.step(); rc != SQLITE_ROW)
        return dbError(db, rc);
    return static_cast<long long>(sqlite3_column_int64(st.get(), 0));
}

Result<bool> hasColumn(Connection& conn, std::string_view table, std::string_view column) {
    auto n = count(conn.get(), "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {table, column});
    if (!n)
        return n.error();
    return *n > 0;
}

// Runs one statement without values.
Result<void> exec(sqlite3* db, std::string_view sql) {
    Statement st(db, sql);
    if (!st.ok())
        return dbError(db, st.prepared());
    // A row also counts as success, for statements that answer with one; it is dropped.
    if (const int rc = st.step(); rc != SQLITE_DONE && rc != SQLITE_ROW)
        return dbError(db, rc);
    return {};
}

// The schema: the three tables, the columns added since the first version, the preferences row.
Result<void> createOrMigrate(Connection& conn) {
    sqlite3* db = conn.get();
    // IF NOT EXISTS leaves an older table exactly as it is, which is why the columns have to be
    // tested one by one afterwards.
    if (auto r = exec(db, kCreateInmobiliaria); !r)
        return r;
    auto sold = hasColumn(conn, "inmobiliaria", "vendido");
    if (!sold)
        return sold.error();
    // Must come before the two ad columns, because ALTER TABLE appends at the end. A table ending
    // in `date` gets vendido at position 6, then the ad columns at 7 and 8, just where
    // readPublications() looks.
    if (!*sold)
        if (auto r = exec(db, "ALTER TABLE inmobiliaria ADD COLUMN vendido text default 0"); !r)
            return r;
    // The Marketplace ad a row became, and its state there; rows of earlier versions read empty.
    for (const char* column : {"id_marketplace", "estado_marketplace"}) {
        auto present = hasColumn(conn, "inmobiliaria", column);
        if (!present)
            return present.error();
        if (!*present)
            if (auto r = exec(db, std::string("ALTER TABLE inmobiliaria ADD COLUMN ") + column + " text"); !r)
                return r;
    }
    if (auto r = exec(db, kCreatePreferencias); !r)
        return r;
    auto network = hasColumn(conn, "preferencias", "red");
    if (!network)
        return network.error();
    if (!*network)
        if (auto r = exec(db, "ALTER TABLE preferencias ADD COLUMN red text"); !r)
            return r;
    if (auto r = exec(db, kCreateAcm); !r)
        return r;
    // Comes last because the row names the column `red`, which an older table has only after the
    // step above.
    return exec(db, kSeedPreferencias);
}

// A file that holds no tables although the account has worked before (its journal of clicked
// listings or its run reports exist) was emptied: taking it as new would publish everything again.
Result<void> refuseEmptied(Connection& conn, const std::filesystem::path& path, const std::filesystem::path& dbFolder,
                           long long accountId) {
    // Has to run before createOrMigrate(), which would add tables and hide that the file was
    // empty.
    auto tables = count(conn.get(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
    if (!tables)
        return tables.error();
    if (*tables > 0)
        return {};
    std::error_code ec;
    // Either sign is enough. With neither of them, an empty file is taken as a new account and is
    // filled normally.
    for (const auto& sign : {journalPath(dbFolder, accountId), runsFolder(accountId)})
        if (std::filesystem::exists(sign, ec))
            return makeError("emptied", "La base de datos local " + path.string() +
                                            " está vacía, pero la cuenta ya publicó antes (existe " + sign.string() +
                                            "): no se abre como nueva para no publicar otra vez lo publicado. "
                                            "Restáurela desde una copia o comuníquese con soporte.");
    return {};
}

} // namespace

// The order is that of the first seven columns of the table, and readers of the array depend on
// it. The ad's id and state are not included.
Json Publication::toJson() const {
    return Json::array({id, mlsId, link, salePrice, rentPrice, date, sold});
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Assigning a connection to itself would otherwise close the handle it goes on using. The
    // source is then left null, so its destructor closes nothing; closing a null handle does
    // nothing.
    if (this != &other) {
        sqlite3_close(m_db);
        m_db = other.m_db;
        other.m_db = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    sqlite3_close(m_db);
}

// Account 12 gives 12.db, and its journal is 12.pendientes.json. moveOldStores() recognises files
// by these same names, so the two must change together.
std::filesystem::path storePath(const std::filesystem::path& dbFolder, long long accountId) {
    return dbFolder / (std::to_string(accountId) + ".db");
}

std::filesystem::path journalPath(const std::filesystem::path& dbFolder, long long accountId) {
    return dbFolder / (std::to_string(accountId) + ".pendientes.json");
}

void setBusyTimeout(std::chrono::milliseconds timeout) {
    g_busyTimeoutMs = static_cast<int>(timeout.count());
}

// Drops the error's details, which connect() has already printed; the caller learns only that
// there is no connection.
std::optional<Connection> openConnection(const std::filesystem::path& path) {
    auto conn = connect(path);
    if (!conn)
        return std::nullopt;
    return std::move(conn).value();
}

// A failure is printed by exec() but not reported, so this suits only statements whose outcome the
// caller does not need.
void runStatement(Connection& conn, std::string_view sql) {
    (void)exec(conn.get(), sql);
}

Result<std::vector<Publication>> selectAllPublications(Connection& conn) {
    return readPublications(conn.get(), "SELECT * FROM inmobiliaria ORDER BY id", true);
}

Result<std::vector<StoredRow>> selectAllAcm(Connection& conn) {
    return readRows(conn.get(), "SELECT * FROM acm");
}

Result<std::vector<Publication>> openStore(const std::filesystem::path& dbFolder, long long accountId) {
    const auto path = storePath(dbFolder, accountId);
    std::error_code ec;
    // Must be asked before open(), which creates a missing file. A file that was absent is a new
    // account and skips the emptied check.
    const bool existed = std::filesystem::exists(path, ec);
    auto conn = open(path);
    if (!conn)
        return conn.error();
    sqlite3* db = conn->get();
    // The whole schema step in one transaction: the file is migrated completely or not at all.
    if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun)
        return makeError(begun.error().code,
                         "No se pudo preparar la base de datos local " + path.string() + ": " + begun.error().message);
    // Undoes the schema changes and builds the final error. The "emptied" message already names
    // the file and did not come from SQLite, so it is printed here and not prefixed.
    auto failed = [&](const Error& error) {
        (void)exec(db, "ROLLBACK");
        if (error.code == "emptied")
            trace(error.message);
        return makeError(error.code, error.code == "emptied" ? error.message
                                                             : "No se pudo preparar la base de datos local " +
                                                                   path.string() + ": " + error.message);
    };
    if (existed)
        if (auto fresh = refuseEmptied(*conn, path, dbFolder, accountId); !fresh)
            return failed(fresh.error());
    if (auto schema = createOrMigrate(*conn); !schema)
        return failed(schema.error());
    // Read before the commit, so a table that cannot be read also cancels the migration.
    auto rows = selectAllPublications(*conn);
    if (!rows)
        return failed(rows.error());
    if (auto acm = selectAllAcm(*conn); !acm) // read and discarded
        return failed(acm.error());
    if (auto committed = exec(db, "COMMIT"); !committed)
        return failed(committed.error());
    return rows;
}

// Leaves vendido to its default, so the new row is on offer. A property already in the table fails
// with "constraint" and its row is not changed.
Result<void> insertPublication(const std::filesystem::path& path, std::string_view mlsId, std::string_view link,
                               std::string_view salePrice, std::string_view rentPrice, std::string_view date) {
    return write(path,
                 "INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, date) VALUES (?, ?, ?, ?, ?)",
                 {mlsId, link, salePrice, rentPrice, date});
}

Result<void> recordPublication(const std::filesystem::path& path, std::string_view mlsId, std::string_view link,
                               std::string_view typeTransaction, std::string_view price, std::string_view date,
                               std::string_view adId) {
    // One price fills one column and the other gets "0": "Alquiler" with 900 stores sale "0" and
    // rent "900". Any other type counts as a sale. setPublishedPrice() later uses that "0" to tell
    // them apart.
    bool rent = typeTransaction == "Alquiler";
    // Without an ad id the two ad columns stay NULL and read back as empty, so the row does not
    // claim an active ad.
    if (adId.empty())
        return insertPublication(path, mlsId, link, rent ? "0" : price, rent ? price : "0", date);
    return write(path,
                 "INSERT INTO inmobiliaria (id_mls, link, precio_venta, precio_alquiler, date, id_marketplace, "
                 "estado_marketplace) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {mlsId, link, rent ? "0" : price, rent ? price : "0", date, adId, kAdActive});
}

namespace {

// One UPDATE of the row with that id_mls; "not_found" when no row has it.
Result<void> updateRow(const std::filesystem::path& path, std::string_view sql,
                       std::initializer_list<std::string_view> values, std::string_view mlsId) {
    auto changed = execute(path, sql, values);
    if (!changed)
        return changed.error();
    // The UPDATE itself succeeds when nothing matches, so an unknown property is noticed only
    // through the count.
    if (*changed == 0)
        return makeError("not_found", "El inmueble " + std::string(mlsId) + " no está registrado");
    return {};
}

} // namespace

Result<void> setAdId(const std::filesystem::path& path, std::string_view mlsId, std::string_view adId) {
    return updateRow(path, "UPDATE inmobiliaria SET id_marketplace = ? WHERE id_mls = ?", {adId, mlsId}, mlsId);
}

Result<void> setAdState(const std::filesystem::path& path, std::string_view mlsId, std::string_view state) {
    return updateRow(path, "UPDATE inmobiliaria SET estado_marketplace = ? WHERE id_mls = ?", {state, mlsId}, mlsId);
}

Result<void> setPublishedPrice(const std::filesystem::path& path, std::string_view mlsId, std::string_view price) {
    // Both CASEs see the row as it was before the update, so their order does not matter. Sale '0'
    // and rent '900' with a new price of 950 change only the rent; sale '300' changes only the
    // sale. When both are '0' the sale gets the price. The numbered ?1 lets one bound value serve
    // both places.
    return updateRow(path,
                     "UPDATE inmobiliaria SET "
                     "precio_alquiler = CASE WHEN precio_venta = '0' AND precio_alquiler <> '0' THEN ?1 "
                     "ELSE precio_alquiler END, "
                     "precio_venta = CASE WHEN precio_venta = '0' AND precio_alquiler <> '0' THEN precio_venta "
                     "ELSE ?1 END WHERE id_mls = ?2",
                     {price, mlsId}, mlsId);
}

Result<std::vector<Publication>> selectAllPublications(const std::filesystem::path& path) {
    return readOnly<std::vector<Publication>>(
        path, [](sqlite3* db) { return readPublications(db, "SELECT * FROM inmobiliaria ORDER BY id", true); });
}

// The six named columns carry no id, hence the false; the id and ad fields of each result stay at
// their defaults. vendido holds text, and SQLite turns the 0 into text before comparing, so '0'
// matches.
Result<std::vector<Publication>> selectPublicationsOnOffer(const std::filesystem::path& path) {
    return readOnly<std::vector<Publication>>(path, [](sqlite3* db) {
        return readPublications(db,
                                "SELECT id_mls, link, precio_venta, precio_alquiler, date, vendido FROM inmobiliaria "
                                "WHERE vendido = 0 ORDER BY id",
                                false);
    });
}

// The same filter with all the columns, for callers that also need the row id or the ad's id and
// state.
Result<std::vector<Publication>> selectPublicationsOnOfferAll(const std::filesystem::path& path) {
    return readOnly<std::vector<Publication>>(path, [](sqlite3* db) {
        return readPublications(db, "SELECT * FROM inmobiliaria WHERE vendido = 0 ORDER BY id", true);
    });
}

// The row stays, so the property leaves the on-offer lists but its id_mls still blocks a new
// insert. As with the other calls through write(), an unknown id changes nothing and is not an
// error.
Result<void> markSold(const std::filesystem::path& path, std::string_view mlsId) {
    return write(path, "UPDATE inmobiliaria SET vendido = 1 WHERE id_mls = ?", {mlsId});
}

// Leaves precio_alquiler untouched, whereas acceptNewPrice() overwrites both prices; the id is the
// last value because its placeholder is the last.
Result<void> acceptNewPriceGroup1(const std::filesystem::path& path, std::string_view link, std::string_view salePrice,
                                  std::string_view mlsId) {
    return write(path, "UPDATE inmobiliaria SET link = ?, precio_venta = ? WHERE id_mls = ?", {link, salePrice, mlsId});
}

Result<void> acceptNewPrice(const std::filesystem::path& path, std::string_view link, std::string_view salePrice,
                            std::string_view rentPrice, std::string_view mlsId) {
    return write(path, "UPDATE inmobiliaria SET link = ?, precio_venta = ?, precio_alquiler = ? WHERE id_mls = ?",
                 {link, salePrice, rentPrice, mlsId});
}

// Once the row is gone the same id_mls can be inserted again, which markSold() does not allow.
Result<void> forgetPublication(const std::filesystem::path& path, std::string_view mlsId) {
    return write(path, "DELETE FROM inmobiliaria WHERE id_mls = ?", {mlsId});
}

// Values come back by column position with their stored types, the id first, so a NULL can be told
// from empty text.
Result<std::vector<StoredRow>> readPreferences(const std::filesystem::path& path) {
    return readOnly<std::vector<StoredRow>>(path,
                                            [](sqlite3* db) { return readRows(db, "SELECT * FROM preferencias"); });
}

// There is no WHERE because the table is meant to hold the single row that createOrMigrate() adds;
// openStore() has to have run first. The column `externo` is not touched.
Result<void> savePreferences(const std::filesystem::path& path, const SavedPreferences& v) {
    return write(path,
                 "UPDATE preferencias SET property_type = ?, type_transaction = ?, departamento = ?, ciudad = ?, "
                 "palabra = ?, red = ?",
                 {v.propertyType, v.transactionType, v.department, v.city, v.keyword, v.network});
}

} // namespace torvela::store
