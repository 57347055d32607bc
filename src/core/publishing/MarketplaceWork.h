#pragma once

#include "browser/WebDriver.h"
#include "publishing/Pacing.h"
#include "publishing/PageContext.h"
#include "publishing/RunObserver.h"
#include "publishing/Selectors.h"
#include "publishing/SellingPage.h"
#include "util/AccountLock.h"
#include "util/Job.h"
#include "util/Random.h"
#include "util/Result.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

class RunRecord;
struct RunOptions;

// What the agent can do to a published ad on Marketplace.
enum class AdAction { Renew, MarkSold, Delete, ChangePrice };
// As kept in the journal ("renovar", "vendido", "eliminar", "precio").
std::string_view actionName(AdAction action);
std::optional<AdAction> actionNamed(std::string_view name);

// An action whose effect click may have reached Marketplace and whose row does not yet say so.
struct ActionNote {
    AdAction action = AdAction::MarkSold;
    std::string adId;
    std::string price; // ChangePrice: the new price
    std::string date;

    bool operator==(const ActionNote&) const = default;
};

// The journal of Marketplace actions, as the publish journal is for publications: an action is
// noted (through the atomic writer) before its effect click and cleared once its outcome is in the
// store, so a crash between the two neither repeats it nor loses it. One note per listing:
// <dbFolder>/<account>.acciones_marketplace.json, an object id_mls -> note. Written under the
// account's lock.
class ActionJournal {
public:
    explicit ActionJournal(std::filesystem::path file);
    static std::filesystem::path fileFor(const std::filesystem::path& dbFolder, long long accountId);

    // A damaged or oversized file is an error (never taken as empty).
    Result<std::map<std::string, ActionNote>> noted() const;
    [[nodiscard]] Result<void> note(std::string_view mlsId, const ActionNote& note);
    [[nodiscard]] Result<void> clear(std::string_view mlsId);

private:
    std::filesystem::path m_file;
};

// One action asked for: on the ad of the recorded listing `mlsId`.
struct ActionRequest {
    std::string mlsId;
    AdAction action = AdAction::MarkSold;
    std::string price; // ChangePrice
};

struct ActionOutcome {
    enum class Status {
        Done,       // Marketplace shows the effect and the store says so
        Pending,    // the click may have landed and Marketplace did not confirm: noted for the next run
        NotOffered, // renew: Facebook does not offer it yet
        Failed,     // nothing was done (no ad id, ad gone, element missing…)
    };
    std::string mlsId;
    AdAction action = AdAction::MarkSold;
    Status status = Status::Failed;
    std::string message;
    std::filesystem::path evidence;
};

// A recorded listing and its ad as the reconcile found it (rows without an ad id are left out),
// or an ad of the selling page that no row names (mlsId empty).
struct ReconciledAd {
    std::string mlsId;
    std::string adId;
    std::string title;
    std::string price;
    AdState state = AdState::Active;
    std::string link;
};

struct MarketplaceOptions {
    browser::BrowserOptions browser;
    std::string facebookHost = "https://m.facebook.com";
    Selectors selectors;
    WalkBounds bounds;
    // Named to a second program that the account's lock refuses.
    std::string lockHolder = "torvela";
    // Evidence of failed steps goes to <evidenceFolder>/<account>/<fecha-hora>/; empty keeps none.
    std::filesystem::path evidenceFolder;

    // The browser, site, selectors and bounds of a publishing run's options.
    static MarketplaceOptions from(const RunOptions& run);
    // dataFolder()/marketplace.
    static std::filesystem::path defaultEvidenceFolder();
};

// A session on the agent's Marketplace: the account's lock, Chrome, the agent's sign-in, the
// selling page. Each pass (reconcile, actions) is one whole job: it settles first what an earlier
// session left noted, is paced like a run, ends at a stop between ads, and closes Chrome at its end.
// Ads are matched by their id only, never by title.
class MarketplaceSession {
public:
    MarketplaceSession(std::filesystem::path dbFolder, long long accountId, MarketplaceOptions options, Pacer& pacer,
                       RandomSource& rng, const JobControl& control, RunObserver& observer);
    ~MarketplaceSession();

    // "Revisar Marketplace": reads the selling page and sets each recorded ad's state in the store
    // (an ad the page no longer lists is gone). Gives the recorded ads, then the page's unrecorded ones.
    Result<std::vector<ReconciledAd>> reconcile();
    // The actions in order, each journaled; one that cannot be done does not stop the others,
    // a stop or a browser gone does.
    Result<std::vector<ActionOutcome>> act(const std::vector<ActionRequest>& requests);
    // Looks up every selector of the sign-in, the selling page, an ad's menu and its edit page
    // without changing anything (the delete's question is opened, never answered); one line per
    // selector: found, found by a fallback, or missing.
    Result<std::vector<std::string>> check();

private:
    Result<void> begin();
    void end();
    // Settles the noted actions against the page: done ones are recorded, the rest cleared.
    Result<void> settleNoted(const std::vector<AdSeen>& ads);
    ActionOutcome actOne(const ActionRequest& request);
    std::filesystem::path evidence(std::string_view step, std::string_view message);

    std::filesystem::path m_dbFolder;
    long long m_accountId;
    MarketplaceOptions m_options;
    Pacer& m_pacer;
    RandomSource& m_rng;
    const JobControl& m_control;
    RunObserver& m_observer;
    ActionJournal m_journal;
    std::optional<AccountLock> m_lock;
    std::unique_ptr<browser::Browser> m_browser;
    std::unique_ptr<PageContext> m_page;
    std::unique_ptr<SellingPage> m_selling;
    std::unique_ptr<RunRecord> m_evidence;
};

} // namespace torvela::publishing
