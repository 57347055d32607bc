#pragma once

#include "account/AgentAccount.h"
#include "ads/AdComposer.h"
#include "browser/WebDriver.h"
#include "inventory/Listing.h"
#include "photos/PhotoPipeline.h"
#include "publishing/Ledger.h"
#include "publishing/Pacing.h"
#include "publishing/PageContext.h"
#include "publishing/PublishJournal.h"
#include "publishing/RunObserver.h"
#include "publishing/RunReport.h"
#include "publishing/Selectors.h"
#include "publishing/SharedTables.h"
#include "util/AccountLock.h"
#include "util/Random.h"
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

class FormFiller;
struct FilledForm;

struct RunOptions {
    // The bootstrap address of the service's endpoints record.
    std::string bootstrapUrl;
    // Who runs it, named to a second run of the account that the lock refuses ("torvela-cli publish").
    std::string lockHolder = "torvela";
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
    // steps in <runsFolder>/<account>/<fecha-hora>/ (by default runsFolder(account)/<fecha-hora>/),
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

// A publishing run: publishes a batch of listings on the sell form, one after the other, records
// each in the agent's local store and sends the shared state's updates to the observer. It
// sequences the rooms of the work: the walk to the sell form (SellFormWalk), the form (FormFiller),
// the click and the record (Ledger), the report and its evidence (RunRecord), the batch's course
// (BatchLoop). Constructing it does nothing; run() is the whole run and returns when it has ended.
class PublishingRun {
public:
    // `account` publishes `batch` (its folders hold the store and the photos being prepared);
    // `control` carries steps, listing i of n and trace lines, and the stop; `observer` the rest.
    PublishingRun(account::AgentAccount account, std::vector<Listing> batch, SharedTables tables, RunOptions options,
                  Pacer& pacer, RandomSource& rng, const JobControl& control, RunObserver& observer);
    ~PublishingRun();

    RunReport run();

private:
    // Lock, service addresses, photo folder, the journal's notes, the browser and the walk to the
    // sell form: how the run stops before its first listing, or none.
    std::optional<RunStop> prepare();
    std::optional<RunStop> openBrowser();
    std::optional<RunStop> publishListing(std::size_t position);
    // The form, filled again (at most three times) when the agent had to finish something in the
    // browser meanwhile.
    FilledForm fillForm(std::size_t position, const Ad& ad);
    FilledForm fillFormOnce(std::size_t position, const Ad& ad);
    // The click, the record and the walk back to the form.
    std::optional<RunStop> publish(std::size_t position, const Ad& ad, const browser::Element& button);
    std::optional<RunStop> walkBack(std::size_t position);
    // Removes the files of the photo folder (the listing just ended is done with them).
    void emptyPhotoFolder();
    RunReport finish(RunEnd end, std::string message);

    account::AgentAccount m_account;
    long long m_agentId = 0; // the account's agent id as a number (public codes)
    std::vector<Listing> m_batch;
    RunOptions m_options;
    Pacer& m_pacer;
    RandomSource& m_rng;
    const JobControl& m_control;
    RunObserver& m_observer;

    RunRecord m_record;
    SharedStateFeed m_sharedState;
    Ledger m_ledger;
    std::optional<AccountLock> m_lock;
    std::unique_ptr<ServiceClient> m_service;
    std::unique_ptr<PhotoPipeline> m_photos;
    std::filesystem::path m_photoFolder; // folders.saveFolder/<account>
    std::unique_ptr<browser::Browser> m_browser;
    std::unique_ptr<PageContext> m_page;
    std::unique_ptr<FormFiller> m_form;
};

} // namespace torvela::publishing
