/*
 * Drives the sign-in window with synthetic typing and clicks, then checks what it shows, opens,
 * stores and traces. Most tests talk to a local service process that can be told to fail or slow
 * down single pages; the last test serves hand-made account records instead. An attempt fills both
 * fields, presses, waits until the form is idle or its window is gone, and reads the message line.
 * Success destroys the sign-in window, so it is held in a QPointer and a null pointer counts as a
 * result. Signal spies, box answerers and trace captures have to exist before the press they
 * observe.
 */
#include "GuiTestSupport.h"
#include "ServiceFixture.h"
#include "StandinProcess.h"

#include "account/Bcrypt.h"
#include "gui/Gui.h"
#include "gui/MainWindow.h"
#include "gui/ProcessLife.h"
#include "gui/ProgressPanel.h"
#include "gui/SignInWindow.h"
#include "gui/SignUpWindow.h"
#include "service/ServiceClient.h"
#include "store/Store.h"
#include "util/Paths.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// Expected when no usable record matches the e-mail; kMismatch is expected when a record was found
// but the password does not fit it. Tests compare the whole text, so accents and punctuation
// count.
const QString kInvalid = QStringLiteral("Usuario y/o contraseña inválido(s), inténtelo de nuevo!!");
const QString kMismatch = QStringLiteral("Su usuario y/o contraseña no coinciden, intentelo de nuevo!!");

// Waits until the form has answered what it was asked (or its window has gone).
void waitForForm(const QPointer<QWidget>& window) {
    // The form is a child of the window and dies with it. Holding it in a QPointer lets the
    // condition below be evaluated after a successful sign-in has deleted both; a null window
    // gives a null form and the wait ends at once.
    QPointer<SignInWindow> form = window ? window->findChild<SignInWindow*>() : nullptr;
    // A fatal assertion leaves only this helper, so after a timeout the caller still goes on and
    // reads the message line.
    ASSERT_TRUE(waitUntil([&] { return !form || !form->isBusy(); }));
}

// Types both fields afresh and presses INGRESAR (or Enter in the password field); returns the
// message line once the attempt has ended.
QString attempt(const QPointer<QWidget>& window, const QString& email, const QString& password,
                bool pressEnter = false) {
    auto* emailField = child<QLineEdit>(window, "email");
    auto* passwordField = child<QLineEdit>(window, "password");
    // A failed attempt leaves its text in the fields, and typed keys are added to what is there,
    // so both are emptied first.
    emailField->clear();
    passwordField->clear();
    typeText(emailField, email);
    typeText(passwordField, password);
    if (pressEnter)
        QTest::keyClick(passwordField, Qt::Key_Return);
    else
        QTest::mouseClick(child<QPushButton>(window, "signInButton"), Qt::LeftButton);
    waitForForm(window);
    // An empty result has two meanings: the window closed on success, or the attempt stopped with
    // a blank line, as after a failed read of the accounts. Callers that must tell them apart also
    // check the window or look for the main window.
    return window ? child<QLabel>(window, "message")->text() : QString();
}

// Opens the sign-in window and waits until its form is built.
QPointer<QWidget> openReady(const AppContext& context, SignInWindow** form) {
    // The call fills in the caller's form pointer, which stays usable only while the returned
    // window lives.
    QPointer<QWidget> window = openSignInWindow(context, form);
    window->show();
    // The null test has to come first: a start that fails deletes the window together with its
    // form, and isReady() would then be called on a dead object.
    EXPECT_TRUE(waitUntil([&] { return !window || (*form)->isReady(); }));
    return window;
}

// Returns the first main window among the top-level widgets whether or not it is visible, or null
// if none exists. Tests that care about visibility check it separately.
MainWindow* openedMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* app = qobject_cast<MainWindow*>(w))
            return app;
    return nullptr;
}

// The sign-in window against the stand-in service and its accounts.
class SignIn : public ::testing::Test {
protected:
    // Its fatal assertions leave only this method, not the test that called it. Afterwards form
    // may be used for as long as window is not null.
    void open() {
        window = openReady(env.context(), &form);
        ASSERT_FALSE(window.isNull());
        ASSERT_TRUE(form->isReady());
        for (const char* name : {"email", "password", "signInButton", "passwordRecovery", "signUpButton"})
            EXPECT_TRUE(window->findChild<QWidget*>(QString::fromLatin1(name))->isVisible()) << name;
    }
    QString attempt(const QString& email, const QString& password, bool pressEnter = false) {
        // The leading :: is needed because the member of the same name hides the free function,
        // and a call with four arguments would not compile.
        return ::attempt(window, email, password, pressEnter);
    }
    // Presses the sign-up button and waits for the window it opens.
    QPointer<QWidget> openSignUp(QSignalSpy& signUps) {
        // The count before the click tells this window's signal from earlier ones. The first call
        // sees 0 and takes signal 0; the second sees 1, waits for a count of 2 and takes signal 1.
        const int before = signUps.count();
        QTest::mouseClick(child<QPushButton>(window, "signUpButton"), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return signUps.count() > before; }));
        // The signal carries the new window as its first argument. After a timeout the result is
        // null, so the index never runs past the recorded signals.
        return signUps.count() > before ? signUps.at(before).at(0).value<QWidget*>() : nullptr;
    }
    QString demoEmail() const { return QString::fromStdString(standin.demoEmail()); }
    QString demoPassword() const { return QString::fromStdString(standin.demoPassword()); }

    // Declared before env, whose initialiser asks the running service for its address and
    // certificate file. Destruction runs the other way round, so the service outlasts the
    // environment.
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    QPointer<QWidget> window;
    // A plain pointer that is not reset when the window closes; window tells whether it may still
    // be used.
    SignInWindow* form = nullptr;
};

TEST_F(SignIn, SuccessOpensTheMainWindowWithGreetingAndBellAndPreparesTheFolders) {
    // Starts before open(), because the move of the old store is traced while the window gets
    // ready, not at the sign-in.
    TraceCapture trace;
    // A store that an earlier version left under the working folder, with one publication.
    const auto oldFolder = env.workFolder() / "db";
    std::filesystem::create_directories(oldFolder);
    // The single row written next serves as a marker: finding exactly that row in the new place
    // later shows that the store was moved and not created anew.
    ASSERT_TRUE(store::openStore(oldFolder, 1));
    ASSERT_TRUE(
        store::insertPublication(store::storePath(oldFolder, 1), "77-1", "https://x/77-1", "5", "0", "2026-03-01"));
    open();
    // The agent's folders are the user's, owner-only; neither the working folder nor the base
    // folder gets anything.
    for (const auto& folder : {dataFolder() / "db", cacheFolder() / "fotos"}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        // Masking with perms::all drops the set-id and sticky bits, so a folder that inherited one
        // of them still passes as long as its access bits are exactly 0700.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(env.appFolder() / "images" / "propiedades"));
    EXPECT_FALSE(std::filesystem::exists(oldFolder / "1.db")) << "the old store was moved";
    EXPECT_TRUE(trace.contains("Base de datos de la cuenta 1 trasladada de " + oldFolder.string()));

    // Made while the form is alive. The spy keeps its recorded signals after the sender is
    // deleted, so the count can be read once the window has closed.
    QSignalSpy opened(form, &SignInWindow::mainWindowOpened);
    EXPECT_EQ(attempt(demoEmail(), demoPassword(), /*pressEnter=*/true), QString());

    EXPECT_TRUE(window.isNull()) << "the sign-in window closes on success";
    MainWindow* app = openedMainWindow();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(child<QLabel>(app, "agentName")->text(), QStringLiteral("Valentina Ospina Restrepo"));
    EXPECT_EQ(app->account().username, standin.demoEmail());
    EXPECT_EQ(app->account().accountId, 1);
    EXPECT_EQ(app->account().folders.dbFolder, dataFolder() / "db") << "the folders the sign-in prepared";
    EXPECT_EQ(app->account().folders.saveFolder, cacheFolder() / "fotos");
    // The store's file name comes from the account number: 1.db for account 1, the same name it
    // had in the old folder.
    const auto store = store::storePath(dataFolder() / "db", 1);
    ASSERT_TRUE(std::filesystem::is_regular_file(store));
    const auto rows = store::selectAllPublications(store);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().mlsId, "77-1");
    // Nothing may remain in the old folder, not even a file the database engine placed beside the
    // store.
    EXPECT_TRUE(std::filesystem::is_empty(oldFolder));

    // The stand-in's announcements: 1 and 3 active, 4 flagged with the text "1".
    auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
    ASSERT_NE(bell, nullptr);
    // Has to be in place before the click, so that the address lands in its list.
    UrlCatcher browser;
    QTest::mouseClick(bell, Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    // Announcement 3 is expected because it is the later of the two active ones, 1 and 3; number 4
    // comes after it, but its flag is a text and does not count.
    EXPECT_EQ(browser.opened[0].toString().toStdString(), standin.baseUrl() + "anuncios/3.html");

    const auto lines = trace.lines();
    auto it = std::find(lines.begin(), lines.end(), "Validacion password: True");
    ASSERT_NE(it, lines.end());
    // Checked before the next element is read, since the result line could be the last one
    // captured.
    ASSERT_NE(std::next(it), lines.end());
    EXPECT_EQ(*std::next(it), "----------------");
    // The whole trace is searched for the typed password and for "$2b$", the prefix bcrypt hashes
    // begin with, so neither may be traced at any step of a sign-in.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(standin.demoPassword()), std::string::npos) << line;
        EXPECT_EQ(line.find("$2b$"), std::string::npos) << line;
    }
}

// The rows fix how an attempt is decided. The e-mail must match exactly, so upper case or a
// trailing blank counts as unknown. The password is judged only after a record is found, which is
// why a known e-mail with an empty password gives the mismatch message and an empty e-mail gives
// the other one.
TEST_F(SignIn, FailedAttemptsShowTheirMessageAndKeepTheFields) {
    const QString email = demoEmail();
    const QString password = demoPassword();
    struct Case {
        QString email;
        QString password;
        // A reference to one of the two constants above, which outlive the table.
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
        // Both fields must hold the text exactly as typed, trailing blank included, so the agent
        // can correct it and press again.
        EXPECT_EQ(child<QLineEdit>(window, "email")->text(), c.email);
        EXPECT_EQ(child<QLineEdit>(window, "password")->text(), c.password);
    }
    EXPECT_EQ(openedMainWindow(), nullptr);
    EXPECT_TRUE(trace.contains("Validacion password: False"));
}

// Repeats one and the same attempt before and after an account is registered by another client. It
// can succeed the second time only if the form does not reuse the accounts it read the first time.
TEST_F(SignIn, TheDirectoryIsReadAfreshOnEveryAttempt) {
    open();
    EXPECT_EQ(attempt(QStringLiteral("nueva@torvela.test"), QStringLiteral("clave-nueva")), kInvalid);

    // The account arrives at the service while the window stays open.
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::SignUp);
    ASSERT_TRUE(endpoints);
    // Cost 4 means 2^4 = 16 rounds of bcrypt's key setup, which keeps the hash quick.
    const std::string salt = *bcrypt::gensalt(4);
    auto id = ServiceClient(standin.client(), *endpoints)
                  .registerAgent({{"username", "nueva@torvela.test"},
                                  {"password", *bcrypt::hashpw("clave-nueva", salt)},
                                  {"salt", salt},
                                  {"created_at", "2026-03-01"},
                                  {"nombre", "Nueva Agente"},
                                  {"celular", "3001234567"},
                                  {"genPass", "abcDEF123!"}});
    ASSERT_TRUE(id);
    // An answer can arrive and still hold the text "error" where the id belongs, so a present
    // value alone is not enough.
    ASSERT_NE(*id, "error");

    EXPECT_EQ(attempt(QStringLiteral("nueva@torvela.test"), QStringLiteral("clave-nueva")), QString());
    settle();
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_EQ(child<QLabel>(openedMainWindow(), "agentName")->text(), QStringLiteral("Nueva Agente"));
}

// With the earlier record the demo password would give the mismatch message, so success together
// with id 7 shows which of the two records was compared.
TEST_F(SignIn, TheLaterOfTwoAccountsWithOneUsernameWins) {
    // Two records share this e-mail; only the later one has the demo password.
    open();
    EXPECT_EQ(attempt(QStringLiteral("compartida@torvela.test"), demoPassword()), QString());
    settle();
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_EQ(child<QLabel>(openedMainWindow(), "agentName")->text(), QStringLiteral("Tomás Muñoz"));
    EXPECT_EQ(openedMainWindow()->account().accountId, 7);
}

TEST_F(SignIn, TheVisibilityToggleRevealsMasksAndClearsTheMessage) {
    open();
    auto* password = child<QLineEdit>(window, "password");
    auto* toggle = child<QPushButton>(window, "toggle");
    // The field starts masked: the first click must reveal it and the second mask it again. Each
    // pass begins with a failed attempt, since otherwise there would be no message for the click
    // to remove.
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
    // Set after open(), so the form starts normally and only the attempt meets the failing page.
    standin.control({{"fault", "error500"}, {"path", "users.php"}});
    EXPECT_EQ(attempt(demoEmail(), demoPassword()), QString());
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(trace.contains("Error al consultar las cuentas"));
    // The attempt has to stop before any password is compared; a traced "False" would present a
    // service failure as a wrong password.
    EXPECT_FALSE(trace.contains("Validacion password"));
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(child<QLineEdit>(window, "email")->text(), demoEmail());

    // The fault is lifted and the same form is used again, which shows that a failed read leaves
    // it ready for another attempt.
    standin.control({{"clear", "1"}});
    EXPECT_EQ(attempt(demoEmail(), demoPassword()), QString());
    settle();
    EXPECT_NE(openedMainWindow(), nullptr) << "the next attempt reads the directory again";
}

TEST_F(SignIn, StartUpFailsWithoutTheServiceOrTheFolders) {
    BoxAnswerer boxes;
    // Each case changes its own copy of the context, so the unreachable address does not leak into
    // the case with the blocked folder.
    AppContext unreachable = env.context();
    unreachable.settings.set("service_base_url", "https://127.0.0.1:1/");
    // A store folder under a file: the folders cannot be made.
    AppContext blocked = env.context();
    const auto file = env.workFolder() / "bloqueada";
    writeFile(file, "no es una carpeta");
    blocked.settings.set("db_folder", (file / "db").string());

    for (const AppContext& context : {unreachable, blocked}) {
        SignInWindow* failing = nullptr;
        QPointer<QWidget> broken = openSignInWindow(context, &failing);
        // The form exists from the moment the window is created, so the spy can be connected
        // before show() and cannot miss the failure.
        QSignalSpy failed(failing, &SignInWindow::startFailed);
        broken->show();
        EXPECT_TRUE(waitUntil([&] { return broken.isNull(); })) << "the window closes without its form";
        EXPECT_EQ(failed.count(), 1);
    }
    // One box for each failed start: two contexts, two boxes.
    EXPECT_EQ(boxes.texts().size(), 2);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

TEST_F(SignIn, WithASlowServiceTheWindowStaysWithItsPanelUntilTheMainWindowIsReady) {
    open();
    // Something is on screen at every moment: the sign-in window until the main window shows.
    int blankMoments = 0;
    // Declared after blankMoments and so destroyed before it, which means the callback cannot fire
    // once the counter it refers to is gone.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!(window && window->isVisible()) && !(openedMainWindow() && openedMainWindow()->isVisible()))
            ++blankMoments;
    });
    // A sample every 20 ms, taken while the waits below run the event loop. The delay of 1500 ms
    // leaves room for about 75 samples; a gap shorter than one interval could go unnoticed.
    watch.start(20);

    // The delay is put on the announcements page, which is read after the password was accepted
    // and before the main window appears, so the state in between lasts long enough to be
    // examined.
    standin.control({{"fault", "slow"}, {"path", "anuncios.php"}, {"delay_ms", "1500"}});
    auto* emailField = child<QLineEdit>(window, "email");
    auto* passwordField = child<QLineEdit>(window, "password");
    typeText(emailField, demoEmail());
    typeText(passwordField, demoPassword());
    // Pressed directly and not through attempt(), which would return only when the sign-in is
    // over.
    QTest::mouseClick(child<QPushButton>(window, "signInButton"), Qt::LeftButton);

    // Belongs to the form, so it may be used only until the window closes further down.
    ProgressPanel* panel = form->progressPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->stepText() == QStringLiteral("Consultando anuncios…"); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(waitUntil([&] { return panel->isCardShown(); }));
    EXPECT_EQ(openedMainWindow(), nullptr);
    // Presses meanwhile start nothing more.
    QTest::mouseClick(child<QPushButton>(window, "signInButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(window, "signUpButton"), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_TRUE(openedMainWindow()->isVisible());
    watch.stop();
    EXPECT_EQ(blankMoments, 0);
    int signUps = 0;
    // Each comparison yields 0 or 1, so the sum is the number of sign-up windows the ignored press
    // would have opened.
    for (QWidget* w : QApplication::topLevelWidgets())
        signUps += qobject_cast<SignUpWindow*>(w) != nullptr;
    EXPECT_EQ(signUps, 0);
}

TEST_F(SignIn, AMainWindowThatCannotBeBuiltEndsTheProgramWithABox) {
    // The life object is shared by the whole process. The spy counts only what is emitted after
    // this line, so earlier tests do not disturb it.
    QSignalSpy ended(&ProcessLife::instance(), &ProcessLife::lastWindowClosed);
    open();
    BoxAnswerer boxes;
    TraceCapture trace;
    standin.control({{"fault", "error500"}, {"path", "anuncios.php"}});
    // The returned text is ignored: here the window closes even though no main window follows, and
    // the box carries the message.
    attempt(demoEmail(), demoPassword());
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_EQ(openedMainWindow(), nullptr);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(boxes.texts()[0], QStringLiteral("No se pudo abrir la ventana principal. Inténtelo de nuevo más tarde."));
    EXPECT_TRUE(trace.contains("Error al consultar los anuncios"));
    // No other window is open at this point, so closing the sign-in window has to end the program
    // exactly once.
    EXPECT_EQ(ended.count(), 1);
}

TEST_F(SignIn, TheSignUpWindowDoesNotOpenWithoutItsEndpointsRecord) {
    open();
    BoxAnswerer boxes;
    QSignalSpy signUps(form, &SignInWindow::signUpOpened);
    standin.control({{"fault", "error500"}, {"path", "links_publicacion.php"}});
    QTest::mouseClick(child<QPushButton>(window, "signUpButton"), Qt::LeftButton);
    // No signal is expected, so there is none to wait for; the end of the form's busy state shows
    // that the press was handled.
    waitForForm(window);
    EXPECT_EQ(signUps.count(), 0);
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(window->isVisible()) << "the sign-in window stays";
}

TEST_F(SignIn, PasswordRecoveryOpensTheServicePageInTheBrowser) {
    open();
    UrlCatcher browser;
    QTest::mouseClick(child<QPushButton>(window, "passwordRecovery"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].toString().toStdString(), standin.baseUrl() + "admin/auth-password.php");
}

// The program lives while any of its windows is open: sign-in, main, and every sign-up window.
TEST_F(SignIn, TheProgramEndsWhenItsLastWindowCloses) {
    QSignalSpy ended(&ProcessLife::instance(), &ProcessLife::lastWindowClosed);
    open();
    QSignalSpy signUps(form, &SignInWindow::signUpOpened);
    QPointer<QWidget> first = openSignUp(signUps);
    QPointer<QWidget> second = openSignUp(signUps);
    ASSERT_EQ(signUps.count(), 2);
    // The second press has to create another window and not bring the first one forward.
    EXPECT_TRUE(first->isVisible() && second->isVisible() && first != second);
    EXPECT_TRUE(window->isVisible()) << "the sign-in window stays beside its sign-up windows";

    attempt(demoEmail(), demoPassword());
    settle();
    EXPECT_TRUE(window.isNull());
    ASSERT_NE(openedMainWindow(), nullptr);
    EXPECT_TRUE(first->isVisible()) << "a sign-up window outlives the sign-in window";

    openedMainWindow()->close();
    settle();
    // Two sign-up windows are still open, so closing the main window must not end the program; the
    // count stays 0 until the last of them closes.
    EXPECT_EQ(ended.count(), 0);
    first->close();
    settle();
    EXPECT_EQ(ended.count(), 0);
    second->close();
    settle();
    EXPECT_EQ(ended.count(), 1);
}

// The same rule without a sign-in: a sign-up window alone keeps the program running after the
// sign-in window was closed by hand.
TEST_F(SignIn, ClosingTheSignInWindowEndsTheProgramOnceSignUpWindowsAreClosed) {
    QSignalSpy ended(&ProcessLife::instance(), &ProcessLife::lastWindowClosed);
    open();
    QSignalSpy signUps(form, &SignInWindow::signUpOpened);
    QPointer<QWidget> signUp = openSignUp(signUps);
    ASSERT_EQ(signUps.count(), 1);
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
    // Must precede env, which takes its address and certificate from it.
    ServiceFixture service;
    GuiEnvironment env{service.baseUrl(), service.caFile()};
};

// The Json argument changes single fields of a record. A null cedula makes account 7 unusable even
// with the right password, while a stored value that is no hash cannot be compared at all, so
// account 8 ends with a box and a blank line.
TEST_F(SignInRecords, AnIncompleteAccountIsInvalidAndAStoredValueThatIsNoHashStopsTheAttempt) {
    service.addAccount(7, "ana@red.co", "clave-7", "Ana", Json{{"cedula", nullptr}});
    service.addAccount(8, "roto@red.co", "clave-8", "Roto", Json{{"password", "no-es-un-hash"}});
    service.addAccount(9, "mismo@red.co", "clave-9", "Primera");
    service.addAccount(10, "mismo@red.co", "clave-10", "Segunda");
    SignInWindow* form = nullptr;
    QPointer<QWidget> window = openReady(env.context(), &form);
    ASSERT_FALSE(window.isNull());
    BoxAnswerer boxes;
    TraceCapture trace;

    EXPECT_EQ(attempt(window, QStringLiteral("ana@red.co"), QStringLiteral("clave-7")), kInvalid);
    EXPECT_EQ(attempt(window, QStringLiteral("roto@red.co"), QStringLiteral("clave-8")), QString());
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_FALSE(trace.contains("Validacion password"));
    // The earlier of two records with one e-mail cannot sign in.
    EXPECT_EQ(attempt(window, QStringLiteral("mismo@red.co"), QStringLiteral("clave-9")), kMismatch);
    // The id belongs to the record that was compared and is set although the password failed: 10,
    // the later of the two with this e-mail.
    EXPECT_EQ(form->matchedAccountId(), 10);
    EXPECT_EQ(openedMainWindow(), nullptr);
}

} // namespace
