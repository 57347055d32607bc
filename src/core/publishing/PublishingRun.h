#pragma once

#include "ads/AdComposer.h"
#include "util/Random.h"
#include "browser/WebDriver.h"
#include "inventory/Listing.h"
#include "photos/PhotoPipeline.h"
#include "publishing/FacebookWalk.h"
#include "publishing/Pacing.h"
#include "publishing/PublishJournal.h"
#include "publishing/Selectors.h"
#include "publishing/SharedTables.h"
#include "util/Result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvela {
class Settings;
class ServiceClient;
} // namespace torvela

namespace torvela::publishing {

// Who publishes and where the run keeps its files.
struct RunArguments {
    std::filesystem::path saveFolder; // photo working folder
    std::filesystem::path dbFolder;   // local stores
    long long agentId = 0;
    long long accountId = 0;
    std::string agentName;
    std::string agentMobile; // carried, not written into the ad
    std::string additionalText;
    std::string bootstrapUrl; // bootstrap address of the endpoints record
    // Who runs it, named to a second run of the account that the lock refuses ("torvela-cli publish").
    std::string lockHolder;
};

struct RunOptions {
    browser::BrowserOptions browser;
    std::string facebookHost = "https://m.facebook.com";
    std::string caBundle;
    Selectors selectors;
    WalkBounds bounds;
    // The bounds on each listing photo's download (the run's stop is added to them).
    PhotoOptions photos;
    // Location suggestions are waited for this long, in each of their two forms.
    std::chrono::milliseconds suggestionWait{12000};
    // After the publish click, how long the page may take to leave the sell form; past it the
    // listing is left pending for the agent to check.
    std::chrono::milliseconds submitBound{60000};
    // Where the runs of every account are kept: each run keeps its report and the evidence of failed
    // steps in <runsFolder>/<id_user>/<fecha-hora>/ (by default runsFolder(id_user)/<fecha-hora>/),
    // written whole or not at all. Empty keeps nothing.
    std::filesystem::path runsFolder;
    // Walks to the sell form and fills the first listing's fields without publishing or recording,
    // reporting each step as found or missing.
    bool dryRun = false;

    // From the settings and selectors.json (whose errors are the only errors here).
    static Result<RunOptions> fromSettings(const Settings& settings);
    // dataFolder()/publicaciones, the parent of every account's runsFolder.
    static std::filesystem::path defaultRunsFolder();
};

// Published: the publish button was clicked and the row is in the store. Pending: the button may
// have been clicked and there is no row (the listing stays noted until the agent has checked it).
// Failed: it failed before the click. Skipped: noted by an earlier run. Checked: by a dry run.
enum class ListingStatus { NotReached, Published, Pending, Skipped, Failed, Checked };
enum class RunEnd { Completed, EndedEarly, Failed, Stopped };

struct ListingOutcome {
    std::string mlsId;
    ListingStatus status = ListingStatus::NotReached;
    std::string step;   // where it failed, or what the dry run found
    std::string detail;
    std::filesystem::path evidence; // screenshot of the failed step, when one was taken
};

// True when the error of a click proves that the click did not happen (the element was not there,
// was gone, could not be reached or another element would have taken the click). Any other error,
// a time-out or a driver gone among them, may have followed a click that landed.
bool provesNoClick(const Error& clickError);

struct RunReport {
    RunEnd end = RunEnd::Completed;
    std::string message; // why the run ended, when it did not complete
    std::vector<ListingOutcome> listings;
    std::vector<std::string> checks;          // dry run: one line per step, found or missing
    std::vector<std::string> pendingListings; // noted by an earlier run that did not record them
    std::filesystem::path folder;             // the run folder, when one was made
    std::string unsaved;                      // why informe.txt could not be written, when it could not

    // One line per listing of the batch, then how the run ended.
    std::vector<std::string> lines() const;
};

// A publishing run: publishes a batch of listings on the sell form, one after the other, records
// each in the agent's local store and sends the shared state's updates to the observer.
// Constructing it does nothing; run() is the whole run and returns when it has ended.
class PublishingRun {
public:
    // `control` carries steps, listing i of n and trace lines, and the stop; `observer` the rest.
    PublishingRun(RunArguments args, std::vector<Listing> batch, SharedTables tables, RunOptions options,
                Pacer& pacer, RandomSource& rng, const JobControl& control, RunObserver& observer);
    ~PublishingRun();

    RunReport run();

private:
    struct Ended; // how one listing ended the run
    std::optional<Ended> publishBatch();
    std::optional<Ended> publishOne(std::size_t r, const Listing& listing);
    // The form from its title to the record and the walk back; an Ended with `redo` when it is to be
    // filled again.
    std::optional<Ended> fillAndPublish(std::size_t r, const Listing& listing, const Ad& ad);
    std::optional<Ended> fillAndPublishOnce(std::size_t r, const Listing& listing, const Ad& ad, unsigned mark);
    void stepTo(std::size_t r, std::string_view step);
    // Ends the run from a step: a stop, the run's own failure handling, or an error no step handles.
    // It is listing r's failure unless its record already decided its line (then the run's).
    Ended endAt(std::size_t r, std::string_view step, const Error& error, RunEnd end);
    // Ends the run with listing r clicked and not recorded: its note stays for the agent's check.
    Ended pendingAt(std::size_t r, std::string_view step, const std::string& why, RunEnd end);
    // Copies the run's counters into the shared state (through the observer).
    void sharedStateChanged();
    enum class FormLeft { Left, Bound, BrowserGone };
    // After the publish click: Left once the page has left the sell form (its address changed or the
    // button's page is gone), Bound when `bound` passed first, BrowserGone when the driver or the
    // session is. A stop does not end it.
    static FormLeft waitUntilFormLeft(browser::Browser& b, const browser::Element& button, const std::string& formUrl,
                                      std::chrono::milliseconds bound);
    // Removes the files of the photo folder (the listing just ended is done with them).
    void emptyPhotoFolder();
    std::optional<Ended> chooseCategory(const std::string& typeTransaction, std::chrono::milliseconds T);
    std::optional<Ended> typeLocation(const std::string& location);
    Result<std::optional<browser::Element>> waitForSuggestion();
    std::filesystem::path saveEvidence(std::string_view step, std::string_view message);
    std::filesystem::path runFolder();
    void check(std::string_view step, bool found, std::string_view detail = {});
    void writeReport();

    RunArguments m_args;
    std::vector<Listing> m_batch;
    SharedTables m_tables;
    RunOptions m_options;
    Pacer& m_pacer;
    RandomSource& m_rng;
    const JobControl& m_control;
    RunObserver& m_observer;

    std::unique_ptr<browser::Browser> m_browser;
    std::unique_ptr<RunContext> m_ctx;
    std::unique_ptr<ServiceClient> m_service;
    std::unique_ptr<PhotoPipeline> m_photos;
    std::filesystem::path m_photoFolder; // saveFolder/<account>
    PublishJournal m_journal;
    std::optional<SharedStateUpdate> m_lastUpdate;
    RunReport m_report;
    std::size_t m_current = 0;
    std::string m_step;     // the step under way
    bool m_clicked = false; // the current listing's publish button was clicked
    int m_evidenceCount = 0;
};

} // namespace torvela::publishing
