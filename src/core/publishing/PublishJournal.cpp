#include "publishing/PublishJournal.h"

#include "store/conexion.h"
#include "util/AccountLock.h"
#include "util/AtomicFile.h"
#include "util/Job.h"
#include "util/Json.h"
#include "util/JsonDepth.h"

#include <fstream>
#include <iterator>

namespace torvela::publishing {
namespace {

std::string field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
        const auto space = text.find(' ');
        n.date = text.substr(0, space);
        n.title = space == std::string::npos ? std::string() : text.substr(space + 1);
    }
    return n;
}

Result<PendingListing> takeNote(const std::filesystem::path& db_folder, long long id_user, std::string_view id_mls) {
    auto notes = PublishJournal(PublishJournal::fileFor(db_folder, id_user)).noted();
    if (!notes)
        return notes.error();
    auto it = notes->find(std::string(id_mls));
    if (it == notes->end())
        return makeError("not_pending", "El inmueble " + std::string(id_mls) + " no está pendiente de revisar");
    return PendingListing{it->first, it->second};
}

} // namespace

PublishJournal::PublishJournal(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path PublishJournal::fileFor(const std::filesystem::path& db_folder, long long id_user) {
    return conexion::journalPath(db_folder, id_user);
}

Result<std::map<std::string, JournalNote>> PublishJournal::noted(std::stop_token stop) const {
    std::map<std::string, JournalNote> notes;
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return notes;
    const auto size = std::filesystem::file_size(m_file, ec);
    if (ec)
        return makeError("journal", "No se pudo leer " + m_file.string() + ": " + ec.message());
    if (size > kMaxBytes)
        return makeError("journal_too_big", "El registro de publicaciones pendientes " + m_file.string() + " mide " +
                                                std::to_string(size) + " bytes, más que el límite de " +
                                                std::to_string(kMaxBytes) + ": revíselo antes de publicar");
    std::ifstream in(m_file, std::ios::binary);
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (stop.stop_requested())
            return stoppedError();
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxBytes) // it grew since it was measured
            return makeError("journal_too_big", "El registro de publicaciones pendientes " + m_file.string() +
                                                    " pasa del límite de " + std::to_string(kMaxBytes) + " bytes");
    }
    if (in.bad())
        return makeError("journal", "No se pudo leer " + m_file.string());
    if (stop.stop_requested())
        return stoppedError();
    const Json doc = parseJsonBounded(text);
    if (doc.is_discarded() || !doc.is_object())
        return makeError("journal", "El registro de publicaciones pendientes " + m_file.string() + " está dañado");
    for (const auto& [id, details] : doc.items())
        notes[id] = noteFrom(details);
    return notes;
}

Result<void> PublishJournal::note(std::string_view id_mls, const JournalNote& note) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    (*notes)[std::string(id_mls)] = note;
    return write(*notes);
}

Result<void> PublishJournal::clear(std::string_view id_mls) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    if (notes->erase(std::string(id_mls)) == 0)
        return {};
    return write(*notes);
}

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

Result<std::vector<PendingListing>> pendingListings(const std::filesystem::path& db_folder, long long id_user) {
    auto notes = PublishJournal(PublishJournal::fileFor(db_folder, id_user)).noted();
    if (!notes)
        return notes.error();
    std::vector<PendingListing> out;
    for (auto& [id, n] : *notes)
        out.push_back(PendingListing{id, std::move(n)});
    return out;
}

Result<PendingListing> markPendingPublished(const std::filesystem::path& db_folder, long long id_user,
                                            std::string_view id_mls, std::string_view holder) {
    auto lock = AccountLock::acquire(db_folder, id_user, holder);
    if (!lock)
        return lock.error();
    auto pending = takeNote(db_folder, id_user, id_mls);
    if (!pending)
        return pending.error();
    const auto store = conexion::storePath(db_folder, id_user);
    auto rows = conexion::selectAllPublications(store);
    if (!rows)
        return rows.error();
    bool recorded = false;
    for (const auto& row : *rows)
        recorded = recorded || row.id_mls == id_mls;
    if (!recorded) {
        const JournalNote& n = pending->note;
        if (auto inserted = conexion::recordPublication(store, pending->id_mls, n.link, n.typeTransaction, n.price,
                                                        n.date);
            !inserted)
            return inserted.error();
    }
    if (auto cleared = PublishJournal(PublishJournal::fileFor(db_folder, id_user)).clear(id_mls); !cleared)
        return cleared.error();
    return pending;
}

Result<PendingListing> retryPending(const std::filesystem::path& db_folder, long long id_user, std::string_view id_mls,
                                    std::string_view holder) {
    auto lock = AccountLock::acquire(db_folder, id_user, holder);
    if (!lock)
        return lock.error();
    auto pending = takeNote(db_folder, id_user, id_mls);
    if (!pending)
        return pending.error();
    if (auto cleared = PublishJournal(PublishJournal::fileFor(db_folder, id_user)).clear(id_mls); !cleared)
        return cleared.error();
    return pending;
}

} // namespace torvela::publishing
