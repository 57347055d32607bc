#pragma once

#include "account/SignUp.h"
#include "gui/AppContext.h"
#include "service/Endpoints.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;

namespace torvela {

class BackgroundJob;
class ProgressPanel;

// The sign-up window: collects a new agent's e-mail, password, name and mobile number, hashes the
// password on the client and sends the new account to the service. The hash and the call run on
// workers behind the progress panel. Its endpoints record (the sign-up's keys) is fetched by
// whoever opens it, so that a window without a service never opens.
class SignUpWindow : public QWidget {
    Q_OBJECT
public:
    // `appFolder`: the base folder, for the window's images.
    SignUpWindow(std::filesystem::path appFolder, Endpoints endpoints, AppContext context, QWidget* parent = nullptr);

    const std::string& createdAt() const { return m_createdAt; }
    bool thanked() const { return m_thanks != nullptr; }
    // A press of ENVIAR is being handled (hash or call under way).
    bool isBusy() const;

public slots:
    // ENVIAR: hashes the password, checks the fields and sends the new account.
    void submit();
    // The thank-you screen's WhatsApp button: a chat with the vendor in the browser.
    void openWhatsapp();

signals:
    // A press of ENVIAR has been handled to its end (messages, thank-you screen, or a failure box).
    void pressFinished();

private:
    void buildForm();
    void checkAndSend(const account::NewAccountFields& fields, const std::string& generatedPassword,
                      Result<account::ProtectedPassword> secret);
    void answered(Result<account::NewAccountAnswer> answer);
    void showThanks();
    void setRing(const QString& color);

    std::filesystem::path m_appFolder;
    AppContext m_context;
    std::string m_createdAt;
    Endpoints m_endpoints;
    ProgressPanel* m_panel = nullptr;
    QPointer<BackgroundJob> m_job;

    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_mobile = nullptr;
    QFrame* m_emailRing = nullptr;
    QLabel* m_emailMessage = nullptr;
    QLabel* m_duplicateMessage = nullptr; // shares the e-mail's line
    QLabel* m_passwordMessage = nullptr;
    QLabel* m_nameMessage = nullptr;
    QLabel* m_mobileMessage = nullptr;
    QFrame* m_thanks = nullptr;
};

} // namespace torvela
