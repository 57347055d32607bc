#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "inventory/WorkLinks.h"
#include "service/Endpoints.h"
#include "service/Wrappings.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace torvela {

class BackgroundJob;
class ProgressPanel;
class SessionState;

// The online work links tab ("Links de trabajo Online"): four general links that name the agent
// as the contact, and a search that turns the code of one of the agent's ads into the listing's
// detail links and its own page. The search downloads the group's inventory on a worker while the
// tab shows its progress panel. Double-clicking a link opens it in the browser.
class WorkLinksTab : public QWidget {
    Q_OBJECT
public:
    // The shared state is not read by this tab.
    WorkLinksTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                 const AppContext& context);
    ~WorkLinksTab() override;

    bool isReady() const { return m_ready; }
    bool isBusy() const;
    ProgressPanel* progressPanel() const { return m_panel; }

public slots:
    // Fills the four general link fields.
    void fillGeneralLinks();
    // BUSCAR: the detail links of the listing whose code was typed.
    void search();

signals:
    void ready();
    void searchFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* linkField(QWidget* parent, const char* name, int x, int y, int width);
    void showResult(Result<WorkLinksResult> result);

    Json m_groupId;
    Json m_agentId;
    AppContext m_context;
    Endpoints m_endpoints;
    bool m_ready = false;

    QLineEdit* m_generalSearch = nullptr;
    QLineEdit* m_shortener = nullptr;
    QLineEdit* m_codeSearch = nullptr;
    QLineEdit* m_ownerCapture = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLabel* m_message = nullptr;
    QLineEdit* m_detail = nullptr;
    QLineEdit* m_detailWithout = nullptr;
    QLineEdit* m_original = nullptr;
    QLineEdit* m_capturerName = nullptr;
    QLineEdit* m_capturerMobile = nullptr;
    ProgressPanel* m_panel = nullptr;
    QPointer<BackgroundJob> m_job;
};

} // namespace torvela
