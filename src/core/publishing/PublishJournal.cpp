#include "publishing/PublishJournal.h"

#include "service/Wrappings.h"
#include "util/Json.h"

#include <cstdio>
#include <fstream>

namespace torvela::publishing {

PublishJournal::PublishJournal(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path PublishJournal::fileFor(const std::filesystem::path& db_folder, long long id_user) {
    return db_folder / (std::to_string(id_user) + ".pendientes.json");
}

Result<std::map<std::string, std::string>> PublishJournal::noted() const {
    std::map<std::string, std::string> notes;
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return notes;
    std::ifstream in(m_file, std::ios::binary);
    const Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return makeError("journal", "El registro de publicaciones pendientes " + m_file.string() + " está dañado");
    for (const auto& [id, details] : doc.items())
        notes[id] = details.is_string() ? details.get<std::string>() : details.dump();
    return notes;
}

Result<void> PublishJournal::note(std::string_view id_mls, std::string_view details) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    (*notes)[std::string(id_mls)] = std::string(details);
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

Result<void> PublishJournal::write(const std::map<std::string, std::string>& notes) const {
    Json doc = Json::object();
    for (const auto& [id, details] : notes)
        doc[id] = details;
    // Written beside and renamed over, so a crash leaves the old file or the new one, never half.
    const auto temporary = std::filesystem::path(m_file.string() + ".tmp");
    {
        std::FILE* f = std::fopen(temporary.c_str(), "wb");
        if (!f)
            return makeError("journal", "No se pudo escribir " + temporary.string());
        const std::string text = doc.dump(1);
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
        std::fclose(f);
        if (!written)
            return makeError("journal", "No se pudo escribir " + temporary.string());
    }
    std::error_code ec;
    std::filesystem::rename(temporary, m_file, ec);
    if (ec)
        return makeError("journal", "No se pudo escribir " + m_file.string() + ": " + ec.message());
    return {};
}

} // namespace torvela::publishing
