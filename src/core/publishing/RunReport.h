#pragma once

#include "browser/WebDriver.h"
#include "inventory/Listing.h"
#include "util/Job.h"
#include "util/Result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// Published: the publish button was clicked and the row is in the store. Pending: the button may
// have been clicked and there is no row (the listing stays noted until the agent has checked it).
// Failed: it failed before the click. Skipped: noted by an earlier run. Checked: by a dry run.
enum class ListingStatus { NotReached, Published, Pending, Skipped, Failed, Checked };
enum class RunEnd { Completed, EndedEarly, Failed, Stopped };

struct ListingOutcome {
    std::string mlsId;
    ListingStatus status = ListingStatus::NotReached;
    std::string step; // where it failed, or what the dry run found
    std::string detail;
    std::filesystem::path evidence; // screenshot of the failed step, when one was taken
    std::string title;              // the listing's title, as the run dialog's table shows it
    std::string adId{};             // published: the Marketplace ad's id, when it could be read
    std::string adLink{};           // and the address of the ad
};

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

// How a step ends the run: where, as what, and why. With `redo` it does not end it: the agent had
// to finish something in the browser while the form was being filled, so the listing is filled
// again on a fresh form.
struct RunStop {
    RunEnd end = RunEnd::Failed;
    std::string step;
    std::string message;
    bool redo = false;
};

// The report of a run as it goes, and its folder: each run keeps its report (informe.txt) and the
// evidence of failed steps (the page's address and a screenshot) in
// <runsFolder>/<account>/<fecha-hora>/, written whole or not at all.
class RunRecord {
public:
    // An empty `runsFolder` keeps no files. A dry run notes its steps instead of failing at them.
    RunRecord(std::filesystem::path runsFolder, long long accountId, bool dryRun, const JobControl& control);

    // One line per listing of the batch, none reached yet.
    void begin(const std::vector<Listing>& batch);
    // Screenshots come from this browser from now on (none without one).
    void setBrowser(browser::Browser* browser) { m_browser = browser; }

    RunReport& report() { return m_report; }
    ListingOutcome& listing(std::size_t position) { return m_report.listings[position]; }
    bool dryRun() const { return m_dryRun; }

    // The listing at `position` is at `step` ("Inmueble 2 de 5: Precio" on the job's channel).
    void stepTo(std::size_t position, std::string_view step);
    const std::string& step() const { return m_step; }

    // The listing at `position` failed at `step` and the run ends as `end`: its line says why, with
    // the evidence. A stop is the run's stop and marks nothing. After the listing's record (the walk
    // back, a driver gone) the failure is the run's, never the recorded listing's.
    RunStop failAt(std::size_t position, std::string_view step, const Error& error, RunEnd end);
    // A step of the form that could not be done: in a dry run it is noted missing and the form goes
    // on (none), unless the browser is gone; otherwise failAt.
    std::optional<RunStop> failStep(std::size_t position, std::string_view step, const Error& error, RunEnd end);
    // The listing's publish button was clicked and it has no row: it stays noted for the agent's
    // check, and the run ends as `end`.
    RunStop pendingAt(std::size_t position, std::string_view step, const std::string& why, RunEnd end);
    // A dry run's line for a step, found or missing; nothing in a real run.
    void check(std::string_view step, bool found, std::string_view detail = {});

    // The evidence pack of a failed step: the page's address (without its query) with the steps the
    // listing went through (NN-step.txt), the page's HTML (NN-step.html) and a screenshot
    // (NN-step.png); the path of the screenshot (or of the .txt when there is none), or empty when
    // nothing could be kept.
    std::filesystem::path saveEvidence(std::string_view step, std::string_view message);
    // The run has ended: informe.txt is written and the report given.
    RunReport finish(RunEnd end, std::string message);

private:
    std::filesystem::path runFolder();

    std::filesystem::path m_runsFolder;
    long long m_accountId;
    bool m_dryRun;
    const JobControl& m_control;
    browser::Browser* m_browser = nullptr;
    RunReport m_report;
    std::string m_step; // the step under way
    // The steps of the listing under way, with their times, for the evidence.
    std::vector<std::string> m_stepLog;
    std::size_t m_stepLogPosition = static_cast<std::size_t>(-1);
    int m_evidenceCount = 0;
};

} // namespace torvela::publishing
