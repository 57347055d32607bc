#pragma once

#include "gui/AppContext.h"
#include "gui/Feedback.h"
#include "service/Endpoints.h"
#include "util/Paths.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace torvela {

// The sign-in form, built on the top-level window that gui() created. It checks the typed e-mail
// and password against the service's account directory and, on success, closes its window,
// prepares the account's local store and opens the main window.
class LoginForm : public QObject {
    Q_OBJECT
public:
    LoginForm(QWidget* window, AppContext context);

    // Set when the endpoints record or the folders failed: the form was not built.
    const std::optional<Failure>& failure() const { return m_failure; }
    const Folders& folders() const { return m_folders; }
    const std::string& linkBase() const { return m_linkBase; }
    // The account id kept by the last attempt that reached the password check.
    const Json& IdUserGet() const { return m_IdUserGet; }

public slots:
    void validateLogin();
    void show();
    void hide();
    void OlvidoNewWindow();
    void vinculese();

signals:
    // A sign-up window was opened from this form.
    void signUpOpened(QWidget* window);
    // The main window replaced the sign-in window.
    void mainWindowOpened(QWidget* window);

private:
    void create_folders();
    void buildWidgets();
    void setMessage(const QString& text);
    void RunAplicativo();

    QPointer<QWidget> m_window;
    AppContext m_context;
    Endpoints m_endpoints;
    std::string m_linkBase;
    Folders m_folders;
    std::optional<Failure> m_failure;

    Json m_account;   // the record matched by the last attempt
    Json m_IdUserGet; // its id

    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_toggle = nullptr;
    bool m_revealed = false;
};

} // namespace torvela
