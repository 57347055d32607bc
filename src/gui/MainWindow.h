#pragma once

#include "account/AgentAccount.h"
#include "account/SignIn.h"
#include "gui/AppContext.h"
#include "gui/SessionState.h"
#include "util/Paths.h"

#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

namespace torvela {

// The main window: greeting, announcement bell and the notebook of the agent's tabs, with the
// shared state that those tabs and the publishing run see each other's work through. While a
// publishing run's dialog exists the window grows a strip under the tabs that follows the run
// (listing i of n, its step), stops it (Detener) and brings its dialog back ("Ver detalle"). What it
// needs from the service (its endpoints, the account record, the announcement) is loaded before,
// on a worker, by account::loadMainWindowStart; building the window itself waits for nothing.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // `start` as account::loadMainWindowStart gave it for the account `accountId`; `folders` as the
    // sign-in window prepared them: the base folder, the photos' and the stores'.
    MainWindow(const Folders& folders, long long accountId, AppContext context, account::MainWindowStart start,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    SessionState& state() { return *m_state; }
    // The signed-in agent, as the tabs receive it.
    const account::AgentAccount& account() const { return m_account; }
    QTabWidget* notebook() const { return m_notebook; }

    // The link of the last active announcement, or empty text.
    const std::string& announcement() const { return m_announcement; }

public slots:
    // The bell: the announcement in the browser.
    void openAnnouncement();

protected:
    // A publishing run under way is asked to stop first (as Detener); the window stays until the
    // agent has closed the run's report, then closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void applyStyles();
    void buildGreeting(QWidget* canvas);
    void buildTabs();
    void buildRunStrip();
    // Shows the strip while a run's dialog exists, and follows that run.
    void followRun();

    account::AgentAccount m_account;
    AppContext m_context;
    std::string m_announcement;
    std::unique_ptr<SessionState> m_state;

    QPushButton* m_bell = nullptr;
    QTabWidget* m_notebook = nullptr;
    // The run strip under the tabs: listing i of n, the step, Detener and "Ver detalle".
    QFrame* m_runStrip = nullptr;
    QLabel* m_runListing = nullptr;
    QLabel* m_runStep = nullptr;
    QPushButton* m_runStop = nullptr;
    QPushButton* m_runDetail = nullptr;
};

} // namespace torvela
