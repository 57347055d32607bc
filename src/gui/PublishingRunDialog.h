#pragma once

#include "gui/AppContext.h"
#include "inventory/Listing.h"
#include "publishing/PublishingRun.h"

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QCloseEvent;
class QTableWidget;

namespace torvela {

class BackgroundJob;
class ProgressPanel;
class SessionState;

// The window of a publishing run, beside the main window (not modal): while the run works on its
// worker thread it shows a heading for the listing under way, the batch as a table (each listing
// en cola, publicando, publicado, pendiente or falló, with the failed step and its evidence), and
// below it the current step, the live trace and Detener (the progress panel); the run's updates of
// the shared state are applied to `SessionState` on the GUI thread as they come. At the end it
// shows the run's report, one line per listing, and the listings left pending by a publish click
// without a record (this run's or an earlier one's), which the agent marks as published or
// retries; while the run waits for the agent in the browser (sign-in, a security check) a note
// says what to do there.
//
// Closing it while the run works (the window's ✕, Esc) only hides it: the run goes on and the main
// window's run strip brings it back or stops the run. After the run it closes as usual. A run that
// throws ends with a report that says so.
class PublishingRunDialog : public QDialog {
    Q_OBJECT
public:
    using Done = std::function<void(const publishing::RunReport&)>;
    // The run on its worker thread, reporting through the observer.
    using RunWork = std::function<publishing::RunReport(const JobControl&, publishing::RunObserver&)>;

    PublishingRunDialog(QWidget* parent, SessionState& state);

    // Starts the run. `done` runs on the GUI thread after the run has ended (not when the dialog
    // went away first).
    void start(account::AgentAccount account, std::vector<Listing> batch, publishing::RunOptions options,
               double pauseScale, Done done);
    // As start(), with the run given: `total` listings for its first step.
    void startWork(RunWork work, std::size_t total, Done done);

    bool isRunning() const;
    // Asks the run to stop at its next safe point (as Detener does).
    void requestStop();
    // While the run works: hides the dialog instead of closing it.
    void reject() override;
    // The batch in the table, every listing en cola, before the run starts.
    void showBatch(const std::vector<Listing>& batch);
    const publishing::RunReport* report() const { return m_report ? &*m_report : nullptr; }

    // Marks the selected pending listings as published, or leaves them for the next run.
    void markSelectedPublished();
    void retrySelected();

signals:
    // Listing `index` (from 0) of `total` is under way.
    void listingStarted(int index, int total);
    // The run's current step, as the progress panel shows it.
    void stepChanged(const QString& text);
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setListingState(int row, const QString& state);
    void showOutcomes(const publishing::RunReport& report);
    void showPending();
    std::vector<std::string> selectedPending() const;
    void applyUpdate(const publishing::SharedStateUpdate& update);
    void showAgentNote(const QString& text);
    void showReport(const publishing::RunReport& report);

    SessionState& m_state;
    QPointer<BackgroundJob> m_job;
    ProgressPanel* m_panel = nullptr;
    QWidget* m_progressBox = nullptr;
    QLabel* m_heading = nullptr;
    QTableWidget* m_listings = nullptr;
    QLabel* m_agentNote = nullptr;
    QLabel* m_summary = nullptr;
    QPlainTextEdit* m_reportView = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_pendingTitle = nullptr;
    QTableWidget* m_pending = nullptr;
    QPushButton* m_markPublished = nullptr;
    QPushButton* m_retry = nullptr;
    std::filesystem::path m_dbFolder;
    long long m_accountId = 0;
    std::optional<publishing::RunReport> m_report;
    std::set<std::string> m_batchIds; // id_mls of the run's batch
};

// What PUBLICAR calls with the batch of the quota arithmetic: builds the run's options from the
// settings (selectors.json included), takes the shared state's tables as the run's starting point
// and runs the batch in a PublishingRunDialog over `parent`. Returns the dialog, or nullptr after
// telling the agent why the run cannot start (a bad selectors file or setting).
PublishingRunDialog* startPublishingRun(QWidget* parent, SessionState& state, const AppContext& context,
                                        account::AgentAccount account, std::vector<Listing> batch,
                                        PublishingRunDialog::Done done);

} // namespace torvela
