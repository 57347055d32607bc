#include "GuiTestSupport.h"
#include "ServiceFixture.h"

#include "gui/Gui.h"
#include "gui/LoginForm.h"
#include "gui/ProcessLife.h"
#include "gui/SampleApp.h"
#include "gui/Vinculacion.h"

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

class SignIn : public ::testing::Test {
protected:
    SignIn() : env(service.baseUrl(), service.caFile()) {}

    void open() {
        window = openSignInWindow(env.context(), &form);
        ASSERT_NE(window, nullptr);
        window->show();
    }

    // Types both fields afresh and presses INGRESAR; returns the message line.
    QString attempt(const QString& email, const QString& password) {
        auto* emailField = child<QLineEdit>(window, "email");
        auto* passwordField = child<QLineEdit>(window, "password");
        emailField->clear();
        passwordField->clear();
        typeText(emailField, email);
        typeText(passwordField, password);
        QTest::mouseClick(child<QPushButton>(window, "ingresar"), Qt::LeftButton);
        return window ? child<QLabel>(window, "message")->text() : QString();
    }

    // The main window opened by the last successful attempt.
    SampleApp* mainWindow() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* app = qobject_cast<SampleApp*>(w))
                return app;
        return nullptr;
    }

    ServiceFixture service;
    GuiEnvironment env;
    QPointer<QWidget> window;
    LoginForm* form = nullptr;
};

TEST_F(SignIn, SuccessOpensTheMainWindowWithGreetingAndBellAndPreparesTheFolders) {
    service.addAccount(7, "ana@red.co", "clave-Ana1", "Ana Gómez");
    service.setAnuncios(Json::array({{{"activo", 1}, {"link", "https://anuncio.example/1"}}}));
    TraceCapture trace;
    open();
    EXPECT_TRUE(std::filesystem::is_directory(env.appFolder() / "images" / "propiedades"));
    EXPECT_TRUE(std::filesystem::is_directory(env.workFolder() / "db"));

    QSignalSpy opened(form, &LoginForm::mainWindowOpened);
    EXPECT_EQ(attempt(QStringLiteral("ana@red.co"), QStringLiteral("clave-Ana1")), QString());
    settle();

    EXPECT_TRUE(window.isNull()) << "the sign-in window closes on success";
    SampleApp* app = mainWindow();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(child<QLabel>(app, "agentName")->text(), QStringLiteral("Ana Gómez"));
    EXPECT_NE(app->findChild<QPushButton*>(QStringLiteral("bell")), nullptr);
    EXPECT_EQ(app->account().at("id"), 7);
#if __has_include("store/conexion.h")
    EXPECT_TRUE(std::filesystem::is_regular_file(env.workFolder() / "db" / "7.db"));
#endif

    const auto lines = trace.lines();
    auto it = std::find(lines.begin(), lines.end(), "Validacion password: True");
    ASSERT_NE(it, lines.end());
    ASSERT_NE(std::next(it), lines.end());
    EXPECT_EQ(*std::next(it), "----------------");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("clave-Ana1"), std::string::npos);
        EXPECT_EQ(line.find("$2b$"), std::string::npos);
    }
}

TEST_F(SignIn, FailedAttemptsShowTheirMessageAndKeepTheFields) {
    service.addAccount(7, "ana@red.co", "clave-Ana1", "Ana Gómez");
    service.addAccount(8, "sin-cedula@red.co", "clave-8", "Sin Cédula", Json{{"cedula", nullptr}});
    struct Case {
        const char* email;
        const char* password;
        const QString& message;
    };
    // In this order: an unknown e-mail right after a mismatch must not leave the line blank.
    const Case cases[] = {
        {"ana@red.co", "otra-clave", kMismatch},
        {"nadie@red.co", "clave-Ana1", kInvalid},
        {"Ana@red.co", "clave-Ana1", kInvalid},
        {"ana@red.co ", "clave-Ana1", kInvalid},
        {"", "clave-Ana1", kInvalid},
        {"ana@red.co", "", kMismatch},
        {"ana@red.co", "CLAVE-ANA1", kMismatch},
        {"sin-cedula@red.co", "clave-8", kInvalid},
    };
    open();
    for (const auto& c : cases) {
        EXPECT_EQ(attempt(QString::fromUtf8(c.email), QString::fromUtf8(c.password)), c.message)
            << c.email << " / " << c.password;
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(child<QLineEdit>(window, "email")->text(), QString::fromUtf8(c.email));
        EXPECT_EQ(child<QLineEdit>(window, "password")->text(), QString::fromUtf8(c.password));
    }
    EXPECT_EQ(mainWindow(), nullptr);
}

TEST_F(SignIn, TheDirectoryIsReadAfreshOnEveryAttempt) {
    open();
    EXPECT_EQ(attempt(QStringLiteral("nueva@red.co"), QStringLiteral("clave-nueva")), kInvalid);
    service.addAccount(31, "nueva@red.co", "clave-nueva", "Nueva Agente");
    const int before = service.usersFetches();
    EXPECT_EQ(attempt(QStringLiteral("nueva@red.co"), QStringLiteral("clave-nueva")), QString());
    EXPECT_GE(service.usersFetches(), before + 1);
    settle();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->account().at("id"), 31);
}

TEST_F(SignIn, TheLaterOfTwoAccountsWithOneUsernameWins) {
    service.addAccount(11, "compartido@red.co", "clave-primera", "Primera Cuenta");
    service.addAccount(12, "compartido@red.co", "clave-segunda", "Segunda Cuenta");
    open();
    EXPECT_EQ(attempt(QStringLiteral("compartido@red.co"), QStringLiteral("clave-primera")), kMismatch);
    EXPECT_EQ(form->IdUserGet(), 12);
    EXPECT_EQ(attempt(QStringLiteral("compartido@red.co"), QStringLiteral("clave-segunda")), QString());
    settle();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(child<QLabel>(mainWindow(), "agentName")->text(), QStringLiteral("Segunda Cuenta"));
}

TEST_F(SignIn, TheVisibilityToggleRevealsMasksAndClearsTheMessage) {
    service.addAccount(7, "ana@red.co", "clave-Ana1", "Ana Gómez");
    open();
    auto* password = child<QLineEdit>(window, "password");
    auto* toggle = child<QPushButton>(window, "toggle");
    for (auto expected : {QLineEdit::Normal, QLineEdit::Password}) {
        EXPECT_EQ(attempt(QStringLiteral("nadie@red.co"), QStringLiteral("x")), kInvalid);
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(window, "message")->text(), QString());
        EXPECT_EQ(password->echoMode(), expected);
    }
}

TEST_F(SignIn, ServiceFailuresStopTheAttemptWithABoxAndAnEmptyLine) {
    service.addAccount(7, "ana@red.co", "clave-Ana1", "Ana Gómez");
    service.addAccount(9, "roto@red.co", "x", "Hash Roto", Json{{"password", "no-es-un-hash"}});
    open();
    BoxAnswerer boxes;
    TraceCapture trace;

    service.setBroken(true);
    EXPECT_EQ(attempt(QStringLiteral("ana@red.co"), QStringLiteral("clave-Ana1")), QString());
    service.setBroken(false);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(trace.contains("Error al consultar las cuentas"));

    EXPECT_EQ(attempt(QStringLiteral("roto@red.co"), QStringLiteral("x")), QString());
    EXPECT_EQ(boxes.texts().size(), 2);
    EXPECT_FALSE(trace.contains("Validacion password"));
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(mainWindow(), nullptr);
}

TEST_F(SignIn, StartUpFailsWithoutTheServiceOrTheFolders) {
    BoxAnswerer boxes;
    {
        AppContext context = env.context();
        context.settings.set("service_base_url", "https://127.0.0.1:1/");
        EXPECT_EQ(openSignInWindow(context), nullptr);
    }
    {
        // A base folder whose "images" is a file: the folders cannot be made.
        AppContext context = env.context();
        const auto blocked = env.workFolder() / "bloqueada";
        std::filesystem::create_directories(blocked);
        writeFile(blocked / "images", "no es una carpeta");
        context.settings.set("app_folder", blocked.string());
        EXPECT_EQ(openSignInWindow(context), nullptr);
    }
    EXPECT_EQ(boxes.texts().size(), 2);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(SignIn, PasswordRecoveryOpensTheServicePageInTheBrowser) {
    open();
    UrlCatcher browser;
    QTest::mouseClick(child<QPushButton>(window, "olvido"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].toString().toStdString(), service.baseUrl() + "admin/auth-password.php");
}

// The program lives while any of its windows is open: sign-in, main, and every sign-up window.
TEST_F(SignIn, TheProgramEndsWhenItsLastWindowCloses) {
    service.addAccount(7, "ana@red.co", "clave-Ana1", "Ana Gómez");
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

    attempt(QStringLiteral("ana@red.co"), QStringLiteral("clave-Ana1"));
    settle();
    EXPECT_TRUE(window.isNull());
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_TRUE(first->isVisible()) << "a sign-up window outlives the sign-in window";

    mainWindow()->close();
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

} // namespace
