#include "GuiTestSupport.h"
#include "ServiceFixture.h"
#include "StandinProcess.h"

#include "account/Bcrypt.h"
#include "gui/Gui.h"
#include "gui/LoginForm.h"
#include "gui/ProcessLife.h"
#include "gui/SampleApp.h"
#include "service/ServiceClient.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

const QString kInvalid = QStringLiteral("Usuario y/o contraseña inválido(s), inténtelo de nuevo!!");
const QString kMismatch = QStringLiteral("Su usuario y/o contraseña no coinciden, intentelo de nuevo!!");

// Types both fields afresh and presses INGRESAR; returns the message line.
QString attempt(const QPointer<QWidget>& window, const QString& email, const QString& password) {
    auto* emailField = child<QLineEdit>(window, "email");
    auto* passwordField = child<QLineEdit>(window, "password");
    emailField->clear();
    passwordField->clear();
    typeText(emailField, email);
    typeText(passwordField, password);
    QTest::mouseClick(child<QPushButton>(window, "ingresar"), Qt::LeftButton);
    return window ? child<QLabel>(window, "message")->text() : QString();
}

SampleApp* openedMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* app = qobject_cast<SampleApp*>(w))
            return app;
    return nullptr;
}

// The sign-in window against the stand-in service and its accounts.
class SignIn : public ::testing::Test {
protected:
    void open() {
        window = openSignInWindow(env.context(), &form);
        ASSERT_NE(window, nullptr);
        window->show();
    }
    QString attempt(const QString& email, const QString& password) { return ::attempt(window, email, password); }
    QString demoEmail() const { return QString::fromStdString(standin.demoEmail()); }
    QString demoPassword() const { return QString::fromStdString(standin.demoPassword()); }

    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    QPointer<QWidget> window;
    LoginForm* form = nullptr;
};

TEST_F(SignIn, SuccessOpensTheMainWindowWithGreetingAndBellAndPreparesTheFolders) {
    TraceCapture trace;
    open();
    EXPECT_TRUE(std::filesystem::is_directory(env.appFolder() / "images" / "propiedades"));
    EXPECT_TRUE(std::filesystem::is_directory(env.workFolder() / "db"));

    QSignalSpy opened(form, &LoginForm::mainWindowOpened);
    EXPECT_EQ(attempt(demoEmail(), demoPassword()), QString());
    settle();

    EXPECT_TRUE(window.isNull()) << "the sign-in window closes on success";
    SampleApp* app = openedMainWindow();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(child<QLabel>(app, "agentName")->text(), QStringLiteral("Valentina Ospina Restrepo"));
    EXPECT_EQ(app->account().at("username"), standin.demoEmail());
#if __has_include("store/conexion.h")
    EXPECT_TRUE(std::filesystem::is_regular_file(env.workFolder() / "db" / "1.db"));
#endif

    // The stand-in's announcements: 1 and 3 active, 4 flagged with the text "1".
    auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
    ASSERT_NE(bell, nullptr);
    UrlCatcher browser;
    QTest::mouseClick(bell, Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].toString().toStdString(), standin.baseUrl() + "anuncios/3.html");

    const auto lines = trace.lines();
    auto it = std::find(lines.begin(), lines.end(), "Validacion password: True");
    ASSERT_NE(it, lines.end());
    ASSERT_NE(std::next(it), lines.end());
    EXPECT_EQ(*std::next(it), "----------------");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(standin.demoPassword()), std::string::npos) << line;
        EXPECT_EQ(line.find("$2b$"), std::string::npos) << line;
    }
}

TEST_F(SignIn, FailedAttemptsShowTheirMessageAndKeepTheFields) {
    const QString email = demoEmail();
    const QString password = demoPassword();
    struct Case {
        QString email;
        QString password;
        const QString& message;
    };
    // In this order: an unknown e-mail right after a mismatch must not leave the line blank.
    const Case cases[] = {
        {email, password + QStringLiteral("x"), kMismatch},
        {QStringLiteral("nadie@torvela.test"), password, kInvalid},
        {email.toUpper(), password, kInvalid},
        {email + QStringLiteral(" "), password, kInvalid},
        {QString(), password, kInvalid},
        {email, QString(), kMismatch},
        {email, password.toUpper(), kMismatch},
    };
    open();
    TraceCapture trace;
    for (const auto& c : cases) {
        EXPECT_EQ(attempt(c.email, c.password), c.message) << c.email.toStdString();
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(child<QLineEdit>(window, "email")->text(), c.email);
        EXPECT_EQ(child<QLineEdit>(window, "password")->text(), c.password);
    }
    EXPECT_EQ(openedMainWindow(), nullptr);
    EXPECT_TRUE(trace.contains("Validacion password: False"));
}

TEST_F(SignIn, TheDirectoryIsReadAfreshOnEveryAttempt) {
    open();
    EXPECT_EQ(attempt(QStringLiteral("nueva@torvela.test"), QStringLiteral("clave-nueva")), kInvalid);

    // The account arrives at the service while the window stays open.
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::SignUp);
    ASSERT_TRUE(endpoints);
    const std::string salt = *bcrypt::gensalt(4);
    auto id = ServiceClient(standin.client(), *endpoints)
                  .insertaAgente({{"username", "nueva@torvela.test"},
                                  {"password", *bcrypt::hashpw("clave-nueva", salt)},
                                  {"salt", salt},
                                  {"created_at", "2026-03-01"},
                                  {"nombre", "Nueva Agente"},
                                  {"celular", "3001234567"},
                                  {"genPass", "abcDEF123!"}});
    ASSERT_TRUE(id);
    ASSERT_NE(*id, "error");

    EXPECT_EQ(attempt(QStringLiteral("nueva@torvela.test"), QStringLiteral("clave-nueva")), QString());
    settle();
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_EQ(child<QLabel>(openedMainWindow(), "agentName")->text(), QStringLiteral("Nueva Agente"));
}

TEST_F(SignIn, TheLaterOfTwoAccountsWithOneUsernameWins) {
    // Two records share this e-mail; only the later one has the demo password.
    open();
    EXPECT_EQ(attempt(QStringLiteral("compartida@torvela.test"), demoPassword()), QString());
    settle();
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_EQ(child<QLabel>(openedMainWindow(), "agentName")->text(), QStringLiteral("Tomás Muñoz"));
    EXPECT_EQ(openedMainWindow()->account().at("id"), 7);
}

TEST_F(SignIn, TheVisibilityToggleRevealsMasksAndClearsTheMessage) {
    open();
    auto* password = child<QLineEdit>(window, "password");
    auto* toggle = child<QPushButton>(window, "toggle");
    for (auto expected : {QLineEdit::Normal, QLineEdit::Password}) {
        EXPECT_EQ(attempt(QStringLiteral("nadie@torvela.test"), QStringLiteral("x")), kInvalid);
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(window, "message")->text(), QString());
        EXPECT_EQ(password->echoMode(), expected);
    }
}

TEST_F(SignIn, ADirectoryThatCannotBeReadStopsTheAttemptWithABoxAndAnEmptyLine) {
    open();
    BoxAnswerer boxes;
    TraceCapture trace;
    standin.control({{"fault", "error500"}, {"path", "users.php"}});
    EXPECT_EQ(attempt(demoEmail(), demoPassword()), QString());
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(trace.contains("Error al consultar las cuentas"));
    EXPECT_FALSE(trace.contains("Validacion password"));
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(child<QLineEdit>(window, "email")->text(), demoEmail());

    standin.control({{"clear", "1"}});
    EXPECT_EQ(attempt(demoEmail(), demoPassword()), QString());
    settle();
    EXPECT_NE(openedMainWindow(), nullptr) << "the next attempt reads the directory again";
}

TEST_F(SignIn, StartUpFailsWithoutTheServiceOrTheFolders) {
    BoxAnswerer boxes;
    AppContext unreachable = env.context();
    unreachable.settings.set("service_base_url", "https://127.0.0.1:1/");
    EXPECT_EQ(openSignInWindow(unreachable), nullptr);

    // A base folder whose "images" is a file: the folders cannot be made.
    AppContext blocked = env.context();
    const auto folder = env.workFolder() / "bloqueada";
    std::filesystem::create_directories(folder);
    writeFile(folder / "images", "no es una carpeta");
    blocked.settings.set("app_folder", folder.string());
    EXPECT_EQ(openSignInWindow(blocked), nullptr);

    EXPECT_EQ(boxes.texts().size(), 2);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

TEST_F(SignIn, PasswordRecoveryOpensTheServicePageInTheBrowser) {
    open();
    UrlCatcher browser;
    QTest::mouseClick(child<QPushButton>(window, "olvido"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].toString().toStdString(), standin.baseUrl() + "admin/auth-password.php");
}

// The program lives while any of its windows is open: sign-in, main, and every sign-up window.
TEST_F(SignIn, TheProgramEndsWhenItsLastWindowCloses) {
    QSignalSpy ended(&ProcessLife::instance(), &ProcessLife::lastWindowClosed);
    open();
    QSignalSpy signUps(form, &LoginForm::signUpOpened);
    QTest::mouseClick(child<QPushButton>(window, "registro"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(window, "registro"), Qt::LeftButton);
    ASSERT_EQ(signUps.count(), 2);
    QPointer<QWidget> first = signUps.at(0).at(0).value<QWidget*>();
    QPointer<QWidget> second = signUps.at(1).at(0).value<QWidget*>();
    EXPECT_TRUE(first->isVisible() && second->isVisible() && first != second);
    EXPECT_TRUE(window->isVisible()) << "the sign-in window stays beside its sign-up windows";

    attempt(demoEmail(), demoPassword());
    settle();
    EXPECT_TRUE(window.isNull());
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_TRUE(first->isVisible()) << "a sign-up window outlives the sign-in window";

    openedMainWindow()->close();
    settle();
    EXPECT_EQ(ended.count(), 0);
    first->close();
    settle();
    EXPECT_EQ(ended.count(), 0);
    second->close();
    settle();
    EXPECT_EQ(ended.count(), 1);
}

TEST_F(SignIn, ClosingTheSignInWindowEndsTheProgramOnceSignUpWindowsAreClosed) {
    QSignalSpy ended(&ProcessLife::instance(), &ProcessLife::lastWindowClosed);
    open();
    QSignalSpy signUps(form, &LoginForm::signUpOpened);
    QTest::mouseClick(child<QPushButton>(window, "registro"), Qt::LeftButton);
    ASSERT_EQ(signUps.count(), 1);
    QPointer<QWidget> signUp = signUps.at(0).at(0).value<QWidget*>();
    window->close();
    settle();
    EXPECT_EQ(ended.count(), 0);
    signUp->close();
    settle();
    EXPECT_EQ(ended.count(), 1);
}

// Directory records the stand-in does not hold, served by a small fixture.
class SignInRecords : public ::testing::Test {
protected:
    ServiceFixture service;
    GuiEnvironment env{service.baseUrl(), service.caFile()};
};

TEST_F(SignInRecords, AnIncompleteAccountIsInvalidAndAStoredValueThatIsNoHashStopsTheAttempt) {
    service.addAccount(7, "ana@red.co", "clave-7", "Ana", Json{{"cedula", nullptr}});
    service.addAccount(8, "roto@red.co", "clave-8", "Roto", Json{{"password", "no-es-un-hash"}});
    service.addAccount(9, "mismo@red.co", "clave-9", "Primera");
    service.addAccount(10, "mismo@red.co", "clave-10", "Segunda");
    LoginForm* form = nullptr;
    QPointer<QWidget> window = openSignInWindow(env.context(), &form);
    ASSERT_NE(window, nullptr);
    window->show();
    BoxAnswerer boxes;
    TraceCapture trace;

    EXPECT_EQ(attempt(window, QStringLiteral("ana@red.co"), QStringLiteral("clave-7")), kInvalid);
    EXPECT_EQ(attempt(window, QStringLiteral("roto@red.co"), QStringLiteral("clave-8")), QString());
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_FALSE(trace.contains("Validacion password"));
    // The earlier of two records with one e-mail cannot sign in.
    EXPECT_EQ(attempt(window, QStringLiteral("mismo@red.co"), QStringLiteral("clave-9")), kMismatch);
    EXPECT_EQ(form->IdUserGet(), 10);
    EXPECT_EQ(openedMainWindow(), nullptr);
}

} // namespace
