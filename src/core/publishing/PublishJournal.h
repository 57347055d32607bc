#pragma once

#include "util/Result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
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
// written (through the atomic writer: flushed to the disk, file and folder) before the click and
// removed once the row is in the store, so a listing left noted by a crash or a kill is not
// published again before the agent has checked it. Whoever writes it holds the account's lock.
// The file lies beside the store: <dbFolder>/<account>.pendientes.json, an object id_mls -> note.
class PublishJournal {
public:
    // Far above any real journal (a note is a few hundred bytes): a bigger file is not read at all.
    static constexpr std::uintmax_t kMaxBytes = 4 * 1024 * 1024;

    explicit PublishJournal(std::filesystem::path file);
    static std::filesystem::path fileFor(const std::filesystem::path& dbFolder, long long accountId);

    // The noted listings. An unreadable or damaged file is an error; a file over kMaxBytes is refused
    // before it is read (code "journal_too_big"); a stop ends the reading with stoppedError().
    Result<std::map<std::string, JournalNote>> noted(std::stop_token stop = {}) const;
    [[nodiscard]] Result<void> note(std::string_view mlsId, const JournalNote& note);
    [[nodiscard]] Result<void> clear(std::string_view mlsId);

private:
    Result<void> write(const std::map<std::string, JournalNote>& notes) const;
    std::filesystem::path m_file;
};

// Who holds the account's lock while the window answers about a pending listing.
inline constexpr std::string_view kPendingHolder = "torvela (pendientes)";

struct PendingListing {
    std::string mlsId;
    JournalNote note;
};

// The agent's answers about listings left noted in the journal of account `accountId`, whose store
// is in `dbFolder`.
// The noted listings, by id_mls.
Result<std::vector<PendingListing>> pendingListings(const std::filesystem::path& dbFolder, long long accountId);
// The agent found it on Facebook: its row is recorded with the noted date (the store's statement
// for a publication; nothing is added when the store has it already) and the note is cleared.
// A listing that is not noted is an error. Both answers hold the account's lock, taken in the name
// of `holder`; while a run holds it they are refused (code "locked").
[[nodiscard]] Result<PendingListing> markPendingPublished(const std::filesystem::path& dbFolder, long long accountId,
                                                          std::string_view mlsId,
                                                          std::string_view holder = kPendingHolder);
// The agent did not find it: the note is cleared, so that the next run publishes it.
[[nodiscard]] Result<PendingListing> retryPending(const std::filesystem::path& dbFolder, long long accountId,
                                                  std::string_view mlsId, std::string_view holder = kPendingHolder);

} // namespace torvela::publishing
