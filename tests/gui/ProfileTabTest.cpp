#include "GuiTestSupport.h"
#include "FtpServerProcess.h"
#include "StandinProcess.h"

#include "account/AgentAccount.h"
#include "account/Bcrypt.h"
#include "account/SignIn.h"
#include "gui/ProfileTab.h"
#include "gui/SessionState.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// Compared with the label's whole style sheet, so the text must match what the tab sets, spaces
// and semicolon included.
const QString kGreen = QStringLiteral("color: #008000;");
const QString kRed = QStringLiteral("color: #ff0000;");

// The profile tab of the demo account (agent 25, group 1) against the stand-in, in a notebook as
// the main window holds it.
class ProfileTabTest : public ::testing::Test {
protected:
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    QTabWidget notebook;
    SessionState state;
    // Kept as raw JSON so that a test can change a field before open() builds the agent from it.
    Json record; // the demo account's record, as the main window receives it

    void SetUp() override {
        auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), 1);
        ASSERT_TRUE(start) << start.error().message;
        record = start->account;
        notebook.resize(930, 560);
    }

    std::unique_ptr<ProfileTab> open(const AppContext& context) {
        // Just the app folder is given; the photo and database folders stay empty for these tests.
        const auto agent = account::AgentAccount::fromRecord(1, record, Folders{env.appFolder(), {}, {}});
        // The notebook is the tab's Qt parent, yet the test owns it: the pointer is destroyed
        // before the fixture's notebook, and a QObject that dies first leaves its parent's list,
        // so it is not deleted twice.
        auto tab = std::make_unique<ProfileTab>(&notebook, state, agent, context);
        notebook.addTab(tab.get(), QStringLiteral("Perfil de Usuario"));
        notebook.show();
        // Waits with the event loop running until the tab reports itself ready. It is EXPECT
        // because the function returns a value, so a tab that never gets ready is still returned.
        EXPECT_TRUE(waitUntil([&] { return tab->isReady(); }));
        return tab;
    }
    std::unique_ptr<ProfileTab> open() { return open(env.context()); }

    // The stand-in's record of the profile calls, one JSON object of parameters per call.
    std::vector<Json> received() const {
        // Reads the whole file each time, so the list grows over a test and an index keeps naming
        // the same call. With no file yet the stream does not open and the list is empty, which is
        // how tests see that nothing was sent.
        std::vector<Json> calls;
        std::ifstream in(standin.dataDir() / "received" / "actualiza_usuario.jsonl");
        for (std::string line; std::getline(in, line);)
            calls.push_back(Json::parse(line).at("params"));
        return calls;
    }

    static void press(ProfileTab& tab, const char* button, void (ProfileTab::*finished)()) {
        // Made before the click so that a quick finish is not missed, and new for each press, so
        // the count starts at 0 again.
        QSignalSpy spy(&tab, finished);
        QTest::mouseClick(tab.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }, 60000));
    }
    static void replaceText(QLineEdit* field, const QString& text) {
        // Clears and types with key events as a user would; setText would not emit QLineEdit's
        // textEdited signal.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        typeText(field, text);
    }
};

} // namespace

TEST_F(ProfileTabTest, ShowsTheAccountWithItsDepartmentCityAndPhoto) {
    auto tab = open();
    EXPECT_EQ(child<QLineEdit>(tab.get(), "mail")->text(), QStringLiteral("valentina.ospina@correo.test"));
    EXPECT_EQ(child<QLineEdit>(tab.get(), "name")->text(), QStringLiteral("Valentina Ospina Restrepo"));
    EXPECT_EQ(child<QLineEdit>(tab.get(), "mobile")->text(), QStringLiteral("3104567890"));
    auto* department = child<QComboBox>(tab.get(), "department");
    auto* city = child<QComboBox>(tab.get(), "city");
    EXPECT_EQ(department->currentText(), QStringLiteral("Bogota Distrito Capital"));
    EXPECT_EQ(department->itemText(1), QStringLiteral("Antioquia"));
    EXPECT_EQ(city->currentText(), QStringLiteral("Bogotá D.C."));
    // The city shown comes from the account's record: the list has no entries until a department
    // is chosen.
    EXPECT_EQ(city->count(), 0);
    auto* photo = child<QLabel>(tab.get(), "photo");
    EXPECT_TRUE(photo->isVisible());
    EXPECT_EQ(photo->pos(), QPoint(560, 30));
    EXPECT_FALSE(photo->pixmap().isNull());
    EXPECT_EQ(child<QLineEdit>(tab.get(), "password")->echoMode(), QLineEdit::Password);

    // Choosing a department empties the city and lists that department's cities.
    department->setCurrentIndex(1);
    // Setting the index from code does not emit the combo box's activated signal, which is kept
    // for a user's choice, so the test makes this call itself.
    tab->departmentChosen(1);
    EXPECT_EQ(city->currentText(), QString());
    ASSERT_GT(city->count(), 1);
    EXPECT_EQ(city->itemText(0), QStringLiteral("Medellín"));

    tab->showPassword();
    EXPECT_EQ(child<QLineEdit>(tab.get(), "password")->echoMode(), QLineEdit::Normal);
    // The same switch by its button: the direct call above showed the password, and this click
    // hides it again.
    QTest::mouseClick(child<QPushButton>(tab.get(), "showHide"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(tab.get(), "password")->echoMode(), QLineEdit::Password);
}

// "Actualizar datos" is off while its request is in flight: a second quick press sends nothing more.
TEST_F(ProfileTabTest, APressWhileTheUpdateIsInFlightSendsNothingMore) {
    auto tab = open();
    // The answer is held back for 1500 ms, so both presses and the direct call below fall within
    // the first request.
    standin.control({{"fault", "slow"}, {"path", "actualiza_usuario"}, {"delay_ms", "1500"}});
    auto* update = child<QPushButton>(tab.get(), "updateData");
    QSignalSpy finished(tab.get(), &ProfileTab::updateFinished);
    QTest::mouseClick(update, Qt::LeftButton);
    // The click handler has run when mouseClick returns, so the button is already off before the
    // event loop turns.
    EXPECT_FALSE(update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    // Goes past the disabled button, so updateProfile itself must refuse while a request is in
    // flight.
    tab->updateProfile();
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 1; }, 60000));
    // Gives the end of a second request time to arrive before the counts are taken.
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(update->isEnabled());
}

TEST_F(ProfileTabTest, UpdatesSendTheFieldsAndTheRightPasswordHash) {
    auto tab = open();
    // The hash received at sign-in; an update with an empty password field must send this one back
    // unchanged.
    const std::string signInHash = record.at("password").get<std::string>();
    replaceText(child<QLineEdit>(tab.get(), "name"), QStringLiteral("Valentina O'Spina"));
    auto* department = child<QComboBox>(tab.get(), "department");
    department->setCurrentIndex(1);
    tab->departmentChosen(1); // Antioquia, no city chosen since

    press(*tab, "updateData", &ProfileTab::updateFinished);
    auto* status = child<QLabel>(tab.get(), "dataStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Datos actualizados exitosamente"));
    EXPECT_EQ(status->styleSheet(), kGreen);
    auto calls = received();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : calls[0].items())
        names.push_back(name);
    // The order is compared too. The list is not alphabetical, so the record keeps the parameters
    // in the order they came.
    EXPECT_EQ(names, (std::vector<std::string>{"id_user", "id_grupo", "mail", "name", "celular", "img_path",
                                               "id_deptos", "id_city", "id_agente", "password"}));
    EXPECT_EQ(calls[0].at("id_user"), "1");
    EXPECT_EQ(calls[0].at("id_grupo"), "1");
    EXPECT_EQ(calls[0].at("mail"), "valentina.ospina@correo.test");
    // The apostrophe typed in "O'Spina" is dropped from the name that is sent.
    EXPECT_EQ(calls[0].at("name"), "Valentina OSpina");
    EXPECT_EQ(calls[0].at("celular"), "3104567890");
    EXPECT_EQ(calls[0].at("img_path"), "avatar_25.jpg");
    // The department's own id, not its position 1 in the combo box.
    EXPECT_EQ(calls[0].at("id_deptos"), "5");
    // The literal text sent in place of an id when the chosen department has no city picked yet.
    EXPECT_EQ(calls[0].at("id_city"), "key doesn't exist");
    EXPECT_EQ(calls[0].at("id_agente"), "25");
    EXPECT_EQ(calls[0].at("password"), signInHash); // the field was empty

    // A typed password goes as a fresh hash; once accepted, an empty field sends that one.
    typeText(child<QLineEdit>(tab.get(), "password"), QStringLiteral("otra-clave"));
    press(*tab, "updateData", &ProfileTab::updateFinished);
    press(*tab, "updateData", &ProfileTab::updateFinished);
    replaceText(child<QLineEdit>(tab.get(), "password"), QString());
    press(*tab, "updateData", &ProfileTab::updateFinished);
    calls = received();
    ASSERT_EQ(calls.size(), 4u);
    // calls[0] is the update with the empty field. calls[1] and calls[2] were sent with
    // "otra-clave" in the field, and calls[3] after it was emptied again.
    const std::string first = calls[1].at("password"), second = calls[2].at("password");
    EXPECT_EQ(first.substr(0, 7), "$2b$04$"); // the cost the tab was given
    EXPECT_TRUE(bcrypt::checkpw("otra-clave", first));
    EXPECT_TRUE(bcrypt::checkpw("otra-clave", second));
    // Bcrypt salts each hash, so the same password hashed for two updates gives two texts, and
    // both verify.
    EXPECT_NE(first, second);
    EXPECT_EQ(calls[3].at("password"), second);
    EXPECT_EQ(tab->account().passwordHash, second);

    // The service refuses: red text, the fields stay, the current hash stays.
    standin.control({{"fault", "error500"}, {"path", "actualiza_usuario"}});
    typeText(child<QLineEdit>(tab.get(), "password"), QStringLiteral("tercera"));
    press(*tab, "updateData", &ProfileTab::updateFinished);
    EXPECT_EQ(status->text(), QStringLiteral("Error en la actualización de sus datos"));
    EXPECT_EQ(status->styleSheet(), kRed);
    EXPECT_EQ(child<QLineEdit>(tab.get(), "password")->text(), QStringLiteral("tercera"));
    // The hash of "tercera" was sent but refused, so the account keeps the last hash the service
    // accepted; otherwise the next update with an empty field would send a password never stored.
    EXPECT_EQ(tab->account().passwordHash, second);
}

// The photo against a real FTP server (pure-ftpd) whose login folder is the one the stand-in serves
// at link_upload.
class ProfilePhoto : public ProfileTabTest {
protected:
    std::unique_ptr<FtpServerProcess> ftp;
    TempDir pictures;

    void SetUp() override {
        ProfileTabTest::SetUp();
        ftp = std::make_unique<FtpServerProcess>(standin.dataDir() / "uploads");
    }
    // Gives the password through the process environment and the server and user through a copy of
    // the context, so env's own settings stay as they were.
    AppContext ftpContext(const std::string& password) {
        ::setenv("TORVELA_FTP_PASS", password.c_str(), 1);
        AppContext context = env.context();
        context.settings.set("ftp_server", ftp->server());
        context.settings.set("ftp_user", ftp->user());
        return context;
    }
    // The variable belongs to the whole process and would otherwise reach the tests that follow.
    void TearDown() override { ::unsetenv("TORVELA_FTP_PASS"); }

    // Writes a one-colour PNG of the given size into the test's picture folder, where the tab also
    // leaves its converted copy.
    std::filesystem::path picture(const char* name, int width, int height) {
        const auto path = pictures / name;
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(200, 90, 40));
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return path;
    }
};

TEST_F(ProfilePhoto, ANewPhotoIsCroppedUploadedShownAndReported) {
    record["ImageUser"] = "retrato_anterior.jpg"; // not on the server: the tab starts without a photo
    auto tab = open(ftpContext(ftp->password()));
    EXPECT_FALSE(child<QLabel>(tab.get(), "photo")->isVisible());
    QSignalSpy finished(tab.get(), &ProfileTab::photoFinished);
    tab->uploadPhoto(QString::fromStdString(picture("yo.png", 400, 604).string()));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));

    auto* status = child<QLabel>(tab.get(), "photoStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Foto actualizada exitosamente"));
    EXPECT_EQ(status->styleSheet(), kGreen);
    // The copy is named after agent 25, not after the chosen yo.png, and lies beside it.
    const auto local = pictures / "avatar_25.jpg";
    ASSERT_TRUE(std::filesystem::exists(local));
    EXPECT_EQ(readFile(ftp->home() / "avatar_25.jpg"), readFile(local));
    // And the service serves it at link_upload + name.
    auto served = standin.client().get(standin.baseUrl() + "uploads/avatar_25.jpg");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, readFile(local));
    auto* photo = child<QLabel>(tab.get(), "photo");
    EXPECT_TRUE(photo->isVisible());
    // Scaling 400 by 604 to a width of 300 would give a height of 453; 301 shows that the picture
    // was not merely scaled.
    EXPECT_EQ(photo->pixmap().size(), QSize(300, 301));

    auto calls = received();
    ASSERT_EQ(calls.size(), 1u);
    // The photo is reported through the same service call as a profile update, but with these two
    // fields alone.
    EXPECT_EQ(calls[0], Json::parse(R"({"img_path": "avatar_25.jpg", "id_agente": "25"})"));
    press(*tab, "updateData", &ProfileTab::updateFinished);
    // The record opened with retrato_anterior.jpg, so this shows that later updates carry the new
    // name.
    EXPECT_EQ(received().back().at("img_path"), "avatar_25.jpg");
}

TEST_F(ProfilePhoto, AnUploadThatFailsShowsWhyAndKeepsTheOldPhoto) {
    // Created before the tab, so the trace lines of the whole failed upload are there to be
    // searched for the password.
    TraceCapture trace;
    auto tab = open(ftpContext("clave-equivocada"));
    auto* photo = child<QLabel>(tab.get(), "photo");
    auto* status = child<QLabel>(tab.get(), "photoStatus");
    QSignalSpy finished(tab.get(), &ProfileTab::photoFinished);
    ASSERT_TRUE(photo->isVisible());
    // A pixmap's cache key changes when its content is replaced, so an equal key later means the
    // old photo was left alone.
    const qint64 shown = photo->pixmap().cacheKey();
    const std::string stored = readFile(ftp->home() / "avatar_25.jpg"); // the photo of sign-in

    tab->uploadPhoto(QString::fromStdString(picture("yo.png", 600, 400).string()));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));
    EXPECT_TRUE(status->text().contains(QStringLiteral("rechazó el usuario o la contraseña"))) << status->text().toStdString();
    EXPECT_EQ(status->styleSheet(), kRed);
    EXPECT_EQ(photo->pixmap().cacheKey(), shown);
    EXPECT_EQ(readFile(ftp->home() / "avatar_25.jpg"), stored);
    // A photo that did not reach the server must not be announced to the service, or the account
    // would name a file that was never stored.
    EXPECT_TRUE(received().empty());
    for (const auto& line : trace.lines())
        EXPECT_EQ(line.find("clave-equivocada"), std::string::npos) << line;

    // A file that is not a picture: a Spanish message, nothing uploaded.
    writeFile(pictures / "no-es-foto.png", "<html></html>");
    ::setenv("TORVELA_FTP_PASS", ftp->password().c_str(), 1);
    // The right password is in place by now, so this refusal comes from the file and not from the
    // login.
    tab->uploadPhoto(QString::fromStdString((pictures / "no-es-foto.png").string()));
    // One spy counts through the whole test, so the three attempts are awaited as 1, 2 and 3.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 60000));
    EXPECT_EQ(status->text(), QStringLiteral("El archivo no-es-foto.png no es una imagen JPG o PNG que se pueda abrir"));
    EXPECT_EQ(status->styleSheet(), kRed);
    EXPECT_EQ(readFile(ftp->home() / "avatar_25.jpg"), stored);

    // No server at all.
    ftp->stop();
    // Needs a real picture, because a file that cannot be opened would end with the message above
    // before any connection mattered.
    tab->uploadPhoto(QString::fromStdString(picture("otra.png", 300, 300).string()));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 3; }, 60000));
    EXPECT_TRUE(status->text().contains(QStringLiteral("no se pudo conectar con el servidor"))) << status->text().toStdString();
    EXPECT_EQ(photo->pixmap().cacheKey(), shown);
    EXPECT_TRUE(received().empty());
}
