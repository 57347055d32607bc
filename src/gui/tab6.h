#pragma once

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

// The online work links tab ("Links de trabajo Online"): four general links that name the agent
// as the contact, and a search that turns the code of one of the agent's ads into the listing's
// detail links and its own page. The search downloads the group's inventory on a worker while the
// tab shows its progress panel. Double-clicking a link opens it in the browser.
class tab6 : public QWidget {
    Q_OBJECT
public:
    tab6(QTabWidget* notebook, Json id_user, Json id_grupo, Json id_agente, AppContext context);
    ~tab6() override;

    bool isReady() const { return m_ready; }
    bool isBusy() const;
    ProgressPanel* progressPanel() const { return m_panel; }

public slots:
    // Fills the four general link fields.
    void generalinks();
    // The BUSCAR button.
    void buscar();

signals:
    void ready();
    void searchFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* linkField(QWidget* parent, const char* name, int x, int y, int width);
    void showResult(Result<WorkLinksResult> result);

    Json m_idUser;
    Json m_idGrupo;
    Json m_idAgente;
    AppContext m_context;
    Endpoints m_endpoints;
    bool m_ready = false;

    QLineEdit* m_generalSearch = nullptr;
    QLineEdit* m_shortener = nullptr;
    QLineEdit* m_codeSearch = nullptr;
    QLineEdit* m_ownerCapture = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_search = nullptr;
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
