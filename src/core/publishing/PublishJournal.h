#pragma once

#include "util/Result.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// What a note keeps of a listing: enough to record its row later without the inventory.
struct JournalNote {
    std::string date;  // YYYY-MM-DD of the click
    std::string title; // the ad's title, for the agent to find it on Facebook
    std::string link;  // Property_Url
    std::string typeTransaction;
    std::string price; // the price typed into the form

    bool operator==(const JournalNote&) const = default;
};

// Listings whose publish button was clicked but whose record was not yet committed. A note is
// written (and flushed to disk) before the click and removed once the row is in the store, so a
// listing left noted by a crash or a kill is not published again before the agent has checked it.
// The file lies beside the store: <db_folder>/<account>.pendientes.json, an object id_mls -> note.
class PublishJournal {
public:
    explicit PublishJournal(std::filesystem::path file);
    static std::filesystem::path fileFor(const std::filesystem::path& db_folder, long long id_user);

    // The noted listings. An unreadable file is an error.
    Result<std::map<std::string, JournalNote>> noted() const;
    [[nodiscard]] Result<void> note(std::string_view id_mls, const JournalNote& note);
    [[nodiscard]] Result<void> clear(std::string_view id_mls);

private:
    Result<void> write(const std::map<std::string, JournalNote>& notes) const;
    std::filesystem::path m_file;
};

struct PendingListing {
    std::string id_mls;
    JournalNote note;
};

// The agent's answers about listings left noted in the journal of account `id_user`, whose store
// is in `db_folder`.
// The noted listings, by id_mls.
Result<std::vector<PendingListing>> pendingListings(const std::filesystem::path& db_folder, long long id_user);
// The agent found it on Facebook: its row is recorded with the noted date (the store's statement
// for a publication; nothing is added when the store has it already) and the note is cleared.
// A listing that is not noted is an error.
[[nodiscard]] Result<PendingListing> markPendingPublished(const std::filesystem::path& db_folder, long long id_user,
                                                          std::string_view id_mls);
// The agent did not find it: the note is cleared, so that the next run publishes it.
[[nodiscard]] Result<PendingListing> retryPending(const std::filesystem::path& db_folder, long long id_user,
                                                  std::string_view id_mls);

} // namespace torvela::publishing
