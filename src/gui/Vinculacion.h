#pragma once

#include "gui/AppContext.h"
#include "gui/Feedback.h"
#include "service/Endpoints.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;

namespace torvela {

// Whole-text match of an RFC 5322 addr-spec without comments or folding whitespace: a dot-atom or
// quoted-string local part, "@", and a dot-atom or domain-literal domain. No length limits.
bool isAddrSpec(const QString& text);

// The sign-up window: collects a new agent's e-mail, password, name and mobile number, hashes the
// password on the client and sends the new account to the service.
class Vinculacion : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCost = 15;
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@$%*()";

    Vinculacion(std::filesystem::path saveFolder, std::string bootstrapUrl, AppContext context,
                QWidget* parent = nullptr);

    // Set when the endpoints record could not be fetched: the window must not be shown.
    const std::optional<Failure>& failure() const { return m_failure; }
    const std::string& createdAt() const { return m_createdAt; }
    bool thanked() const { return m_thanks != nullptr; }

    static std::string generate_random_password();
    // Sends the new account; "error" or the service's answer.
    Result<std::string> add_agente(const std::string& username, const std::string& hash, const std::string& salt,
                                   const std::string& nombre, const std::string& celular, const std::string& genPass);

public slots:
    void validar();
    void whatsapp();

private:
    void buildForm();
    void showThanks();
    void setRing(const QString& color);

    std::filesystem::path m_appFolder;
    std::string m_bootstrapUrl;
    AppContext m_context;
    std::string m_createdAt;
    Endpoints m_endpoints;
    std::string m_linkBase;
    std::optional<Failure> m_failure;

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
