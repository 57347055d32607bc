#pragma once

#include "account/SignIn.h"
#include "gui/AppContext.h"
#include "gui/Feedback.h"
#include "service/Endpoints.h"
#include "util/Paths.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace torvela {

class BackgroundJob;
class ProgressPanel;

// The sign-in window's form and what it does, built on the top-level window that gui() created
// (openSignInWindow). While the window opens it fetches the endpoints record and prepares the
// agent's folders (moving the stores that earlier versions left in the old places), with the
// progress panel shown; then it builds its widgets. It checks the typed e-mail and password against the service's account
// directory and, on success, prepares the account's local store and the main window, and closes
// its own window once the main window shows. Service calls and the bcrypt check run on workers.
class SignInWindow : public QObject {
    Q_OBJECT
public:
    SignInWindow(QWidget* window, AppContext context);

    // The widgets are built and the form takes attempts.
    bool isReady() const { return m_email != nullptr; }
    // Work is under way (opening, an attempt, or preparing the main window).
    bool isBusy() const;
    // Set when the endpoints record or the folders failed: the form was not built.
    const std::optional<Failure>& failure() const { return m_failure; }
    const Folders& folders() const { return m_folders; }
    // The account id kept by the last attempt that reached the password check.
    const Json& matchedAccountId() const { return m_matchedAccountId; }
    ProgressPanel* progressPanel() const { return m_panel; }

public slots:
    // INGRESAR: checks the typed e-mail and password and, when they match, opens the main window.
    void attemptSignIn();
    // The eye beside the password: shows it as typed, or masks it again.
    void showPassword();
    void hidePassword();
    // "Olvidaste tu Contraseña?": the service's recovery page in the browser.
    void openPasswordRecovery();
    // The register image: opens a sign-up window once its endpoints record has arrived.
    void openSignUp();

signals:
    // The form is built and ready for the agent.
    void ready();
    // The form could not be built; the failure was reported and the window closes.
    void startFailed();
    // An attempt ended without opening the main window (a message, or a reported failure).
    void attemptFinished();
    // A sign-up window was opened from this form.
    void signUpOpened(QWidget* window);
    // The main window replaced the sign-in window.
    void mainWindowOpened(QWidget* window);

private:
    // Fetches the consumer's endpoints record on a worker, with the panel shown.
    void fetchEndpoints(EndpointConsumer consumer, std::function<void(Result<Endpoints>)> done);
    void start(Result<Endpoints> endpoints);
    void failToStart(Failure failure);
    void prepareAgentFolders();
    void buildWidgets();
    void setMessage(const QString& text);
    void checked(Result<account::SignInOutcome> outcome);
    // Prepares the account's store and what the main window needs, on a worker; then opens it.
    void openMainWindow();
    // Closes the sign-in window for good: the main window has replaced it, or it failed.
    void closeWindow();

    QPointer<QWidget> m_window;
    AppContext m_context;
    Endpoints m_endpoints;
    Folders m_folders;
    std::optional<Failure> m_failure;

    Json m_matchedAccountId; // the id of the record matched by the last attempt

    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_toggle = nullptr;
    bool m_revealed = false;
    ProgressPanel* m_panel = nullptr;
    QPointer<BackgroundJob> m_job;
};

} // namespace torvela
