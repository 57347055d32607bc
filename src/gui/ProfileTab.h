#pragma once

#include "account/AgentAccount.h"
#include "account/Profile.h"
#include "gui/AppContext.h"
#include "service/Endpoints.h"
#include "service/Wrappings.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace torvela {

class BackgroundJob;
class ProgressPanel;
class SessionState;

// The profile tab ("Perfil de Usuario"): the agent's account data as sign-in gave it, editable and
// sent to the service, and the agent's photo, replaced by a square crop uploaded by FTP. What it
// needs from the service (endpoints, the department catalogue, the current photo) loads on a worker
// while the tab shows its progress panel; every call and the upload also run on a worker.
class ProfileTab : public QWidget {
    Q_OBJECT
public:
    // The shared state is not read by this tab.
    ProfileTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
               const AppContext& context);
    ~ProfileTab() override;

    // The endpoints and the catalogue have loaded, and the buttons work.
    bool isReady() const { return m_ready; }
    bool isBusy() const;
    ProgressPanel* progressPanel() const { return m_panel; }
    // The account as the tab keeps it: the sign-in's, with the updates the service accepted.
    const account::AgentAccount& account() const { return m_account; }
    const account::DepartmentCatalogue& catalogue() const { return m_catalogue; }

public slots:
    // Choosing a department: the city text empties and its list becomes that department's cities.
    void departmentChosen(int index);
    void showPassword();
    void hidePassword();
    // Asks for a picture (JPG or PNG) and replaces the photo with it.
    void choosePhoto();
    // The same with the picture already chosen.
    void uploadPhoto(const QString& chosen);
    // Sends the fields to the service.
    void updateProfile();

signals:
    void ready();
    void updateFinished();
    void photoFinished();

private:
    struct Loaded;
    void build(const account::AgentAccount& account);
    void loaded(Result<Loaded> result);
    void showPhoto(const QPixmap& photo);
    void startPhotoJob(const std::filesystem::path& chosen, const std::string& storedPassword);
    void setStatus(QLabel* label, const QString& text, bool ok);
    // The buttons that send a request: off while one is in flight and while a publishing run works.
    void updateButtons();

    SessionState& m_state;
    AppContext m_context;
    Endpoints m_endpoints;
    account::DepartmentCatalogue m_catalogue;
    account::AgentAccount m_account;
    bool m_ready = false;
    bool m_readingPassword = false; // the credential store is asked for the picture store's password

    QLineEdit* m_mail = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_department = nullptr;
    QComboBox* m_city = nullptr;
    QLineEdit* m_mobile = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_showHide = nullptr;
    QLabel* m_photo = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_update = nullptr;
    QLabel* m_dataStatus = nullptr;
    QLabel* m_photoStatus = nullptr;
    ProgressPanel* m_panel = nullptr;
    QPointer<BackgroundJob> m_job;
};

} // namespace torvela
