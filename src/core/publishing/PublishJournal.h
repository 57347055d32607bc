#pragma once

#include "util/Result.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace torvela::publishing {

// Listings whose publish button was clicked but whose record was not yet committed. A note is
// written (and flushed to disk) before the click and removed once the row is in the store, so a
// listing left noted by a crash or a kill is not published again before the agent has checked it.
// The file lies beside the store: <db_folder>/<account>.pendientes.json, an object id_mls -> details.
class PublishJournal {
public:
    explicit PublishJournal(std::filesystem::path file);
    static std::filesystem::path fileFor(const std::filesystem::path& db_folder, long long id_user);

    // The noted listings with their details ("date", "title"). An unreadable file is an error.
    Result<std::map<std::string, std::string>> noted() const;
    [[nodiscard]] Result<void> note(std::string_view id_mls, std::string_view details);
    [[nodiscard]] Result<void> clear(std::string_view id_mls);

private:
    Result<void> write(const std::map<std::string, std::string>& notes) const;
    std::filesystem::path m_file;
};

} // namespace torvela::publishing
