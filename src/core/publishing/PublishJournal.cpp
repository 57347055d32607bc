/*
 * Keeps a per-account JSON journal of listings that await the agent's answer, keyed by listing id,
 * and carries out that answer. Reading loads the whole file into a map; adding or removing a note
 * reads the map, changes it and rewrites the file, with no lock taken inside the class. The two
 * answer functions at the end hold the account lock while they read the note, optionally record it
 * in the store, and then clear it. Clearing comes last so that a failed step leaves the listing
 * pending.
 */
#include "publishing/PublishJournal.h"

#include "store/Store.h"
#include "util/AccountLock.h"
#include "util/AtomicFile.h"
#include "util/Job.h"
#include "util/Json.h"
#include "util/JsonDepth.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace torvela::publishing {
namespace {

// A missing key and a value that is not a string both give an empty string, so a price stored as a
// number reads as empty rather than failing the load.
std::string field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Does not reject odd values: anything but an object or a string leaves the note's fields unset,
// and the id still counts as pending.
JournalNote noteFrom(const Json& details) {
    JournalNote n;
    if (details.is_object()) {
        n.date = field(details, "date");
        n.title = field(details, "title");
        n.link = field(details, "link");
        n.typeTransaction = field(details, "TypeTransaction");
        n.price = field(details, "price");
    } else if (details.is_string()) {
        // Notes of the first form: "date title".
        const std::string text = details.get<std::string>();
        // "lunes Casa azul" gives date "lunes" and title "Casa azul". Without a space, find
        // returns npos and the whole text becomes the date.
        const auto space = text.find(' ');
        n.date = text.substr(0, space);
        n.title = space == std::string::npos ? std::string() : text.substr(space + 1);
    }
    return n;
}

Result<PendingListing> takeNote(const std::filesystem::path& dbFolder, long long accountId, std::string_view mlsId) {
    auto notes = PublishJournal(PublishJournal::fileFor(dbFolder, accountId)).noted();
    if (!notes)
        return notes.error();
    auto it = notes->find(std::string(mlsId));
    if (it == notes->end())
        return makeError("not_pending", "El inmueble " + std::string(mlsId) + " no está pendiente de revisar");
    return PendingListing{it->first, it->second};
}

} // namespace

PublishJournal::PublishJournal(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path PublishJournal::fileFor(const std::filesystem::path& dbFolder, long long accountId) {
    return store::journalPath(dbFolder, accountId);
}

Result<std::map<std::string, JournalNote>> PublishJournal::noted(std::stop_token stop) const {
    std::map<std::string, JournalNote> notes;
    std::error_code ec;
    // No file means nothing is pending, which lets the first note start from an empty map.
    if (!std::filesystem::exists(m_file, ec))
        return notes;
    const auto size = std::filesystem::file_size(m_file, ec);
    if (ec)
        return makeError("journal", "No se pudo leer " + m_file.string() + ": " + ec.message());
    // Oversize is an error, not a truncated read: note and clear write back what was read, so a
    // partial map would drop the remaining entries.
    if (size > kMaxBytes)
        return makeError("journal_too_big", "El registro de publicaciones pendientes " + m_file.string() + " mide " +
                                                std::to_string(size) + " bytes, más que el límite de " +
                                                std::to_string(kMaxBytes) + ": revíselo antes de publicar");
    std::ifstream in(m_file, std::ios::binary);
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    // The last short read fails the stream but still delivers bytes, hence the gcount test. A file
    // of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (stop.stop_requested())
            return stoppedError();
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxBytes) // it grew since it was measured
            return makeError("journal_too_big", "El registro de publicaciones pendientes " + m_file.string() +
                                                    " pasa del límite de " + std::to_string(kMaxBytes) + " bytes");
    }
    // End of file and an I/O error both end the loop; only badbit tells them apart.
    if (in.bad())
        return makeError("journal", "No se pudo leer " + m_file.string());
    if (stop.stop_requested())
        return stoppedError();
    const Json doc = parseJsonBounded(text);
    // Damage must not pass for an empty journal, or the next note would overwrite the file with a
    // single entry.
    if (doc.is_discarded() || !doc.is_object())
        return makeError("journal", "El registro de publicaciones pendientes " + m_file.string() + " está dañado");
    for (const auto& [id, details] : doc.items())
        notes[id] = noteFrom(details);
    return notes;
}

// Replaces an earlier note for the same id. A failed read returns before the write, leaving the
// file as it was.
Result<void> PublishJournal::note(std::string_view mlsId, const JournalNote& note) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    (*notes)[std::string(mlsId)] = note;
    return write(*notes);
}

Result<void> PublishJournal::clear(std::string_view mlsId) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    // An id that is not noted counts as success and skips the rewrite, so clearing twice does no
    // harm.
    if (notes->erase(std::string(mlsId)) == 0)
        return {};
    return write(*notes);
}

// Rewrites the whole journal, which turns string notes into objects and keeps only these five
// fields. The keys must match those noteFrom reads.
Result<void> PublishJournal::write(const std::map<std::string, JournalNote>& notes) const {
    Json doc = Json::object();
    for (const auto& [id, n] : notes)
        doc[id] = {{"date", n.date},
                   {"title", n.title},
                   {"link", n.link},
                   {"TypeTransaction", n.typeTransaction},
                   {"price", n.price}};
    return writeFileAtomically(m_file, doc.dump(1));
}

// Takes no account lock, so the result is a snapshot, in id order; answerPending looks the note up
// again under the lock.
Result<std::vector<PendingListing>> pendingListings(const std::filesystem::path& dbFolder, long long accountId) {
    auto notes = PublishJournal(PublishJournal::fileFor(dbFolder, accountId)).noted();
    if (!notes)
        return notes.error();
    std::vector<PendingListing> out;
    for (auto& [id, n] : *notes)
        out.push_back(PendingListing{id, std::move(n)});
    return out;
}

namespace {

// An answer of the agent about a noted listing, under the account's lock: `settle` (when given)
// runs on the note, then the note is cleared.
Result<PendingListing> answerPending(const std::filesystem::path& dbFolder, long long accountId, std::string_view mlsId,
                                     std::string_view holder,
                                     const std::function<Result<void>(const PendingListing&)>& settle) {
    // Held until return, so the lookup, the settling and the clearing form one step for other
    // holders of this lock.
    auto lock = AccountLock::acquire(dbFolder, accountId, holder);
    if (!lock)
        return lock.error();
    auto pending = takeNote(dbFolder, accountId, mlsId);
    if (!pending)
        return pending.error();
    // An empty function tests false, which is how retryPending goes straight to clearing.
    if (settle)
        if (auto settled = settle(*pending); !settled)
            return settled.error();
    if (auto cleared = PublishJournal(PublishJournal::fileFor(dbFolder, accountId)).clear(mlsId); !cleared)
        return cleared.error();
    return pending;
}

} // namespace

Result<PendingListing> markPendingPublished(const std::filesystem::path& dbFolder, long long accountId,
                                            std::string_view mlsId, std::string_view holder) {
    return answerPending(dbFolder, accountId, mlsId, holder, [&](const PendingListing& pending) -> Result<void> {
        const auto storeFile = store::storePath(dbFolder, accountId);
        auto rows = store::selectAllPublications(storeFile);
        if (!rows)
            return rows.error();
        // If an earlier attempt recorded the row but failed to clear the note, repeating it finds
        // the row, adds no second one and goes on to clear.
        for (const auto& row : *rows)
            if (row.mlsId == pending.mlsId)
                return {}; // recorded already
        const JournalNote& n = pending.note;
        return store::recordPublication(storeFile, pending.mlsId, n.link, n.typeTransaction, n.price, n.date);
    });
}

// Only removes the note and returns its former content; the store is not touched and nothing is
// published here.
Result<PendingListing> retryPending(const std::filesystem::path& dbFolder, long long accountId, std::string_view mlsId,
                                    std::string_view holder) {
    return answerPending(dbFolder, accountId, mlsId, holder, {});
}

} // namespace torvela::publishing
