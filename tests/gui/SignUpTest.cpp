/*
 * Exercises the sign-up window: which messages it shows, what it sends for a new account, and how
 * it changes after success or failure. Each test opens a window on freshly fetched endpoints,
 * fills the four fields and presses the button, then waits for the window's own signal that the
 * press was handled. What was sent is read back from the file in which the local service logs the
 * calls it receives. The service must be running when a window is opened, even in the test that
 * stops it later.
 */
#include "GuiTestSupport.h"
#include "StandinProcess.h"

#include "account/Bcrypt.h"
#include "gui/SignUpWindow.h"
#include "util/Paths.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <array>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// What the stand-in received from the new-account calls, in order.
std::vector<Json> receivedNewAccounts(const StandinProcess& standin) {
    std::vector<Json> out;
    // One JSON object per line, one line per call. If nothing was ever sent the file may be
    // absent; the loop then reads nothing and the result is empty, which is how tests check that
    // no call was made.
    std::ifstream in(standin.dataDir() / "received" / "inserta_agente.jsonl");
    for (std::string line; std::getline(in, line);)
        out.push_back(Json::parse(line).at("params"));
    return out;
}

// The sign-up window against the stand-in service.
class SignUp : public ::testing::Test {
protected:
    // Runs after all members are built, so env is ready. The result is dereferenced unchecked: the
    // folders must be creatable.
    SignUp() { folders = *prepareFolders(env.context().settings); }

    std::unique_ptr<SignUpWindow> open() {
        auto endpoints = Endpoints::fetch(env.context().http(), standin.bootstrapUrl(), EndpointConsumer::SignUp);
        EXPECT_TRUE(endpoints);
        // The test owns the window, and as a local of the test body it is destroyed before the
        // fixture stops the service.
        auto window = std::make_unique<SignUpWindow>(folders.appFolder, *endpoints, env.context());
        window->show();
        return window;
    }

    static void fill(QWidget* window, const std::array<QString, 4>& values) {
        for (size_t i = 0; i < 4; ++i) {
            auto* field = child<QLineEdit>(window, kFields[i]);
            field->clear();
            typeText(field, values[i]);
        }
    }
    // Presses ENVIAR and waits until the press has been handled (hash, checks and call).
    static void press(SignUpWindow* window) {
        // A new spy for each press, so a count of 1 means this press and not an earlier one.
        QSignalSpy finished(window, &SignUpWindow::pressFinished);
        QTest::mouseClick(child<QPushButton>(window, "submit"), Qt::LeftButton);
        // The wait is long because one test hashes at cost 15, which is 2^15 = 32768 rounds
        // against 16 at cost 4, or 2048 times the work.
        EXPECT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));
    }
    // Asks whether the label would show if the window did, so the answer does not depend on the
    // window really being on screen.
    static bool shown(QWidget* window, const char* name) { return child<QLabel>(window, name)->isVisibleTo(window); }

    // The order is shared with the arrays passed to fill() and with the loops that compare the
    // fields afterwards.
    static constexpr std::array<const char*, 4> kFields = {"email", "password", "name", "mobile"};
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    Folders folders;
};

TEST_F(SignUp, EmptyFieldsShowAllFourMessagesAndSendNothing) {
    auto window = open();
    EXPECT_EQ(window->size(), QSize(450, 550));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vicúlate a Torvela"));
    press(window.get());
    for (const char* message : {"emailMessage", "passwordMessage", "nameMessage", "mobileMessage"})
        EXPECT_TRUE(shown(window.get(), message)) << message;
    EXPECT_FALSE(shown(window.get(), "duplicateMessage"));
    EXPECT_TRUE(receivedNewAccounts(standin).empty());
    EXPECT_FALSE(window->thanked());
}

TEST_F(SignUp, ARegisteredEmailIsRefusedAndEachPressSendsAFreshSaltAndHash) {
    auto window = open();
    const std::array<QString, 4> typed = {QString::fromStdString(standin.demoEmail()), QStringLiteral("contraseña-1"),
                                          QStringLiteral("Ana Gómez"), QStringLiteral("300 123 4567")};
    fill(window.get(), typed);
    // Two presses with the same text: the refusal must leave the form usable, and the two calls
    // can then be compared.
    press(window.get());
    press(window.get());

    EXPECT_TRUE(shown(window.get(), "duplicateMessage"));
    EXPECT_FALSE(shown(window.get(), "emailMessage"));
    EXPECT_EQ(child<QFrame>(window.get(), "emailRing")->property("ring").toString(), QStringLiteral("red"));
    EXPECT_FALSE(window->thanked());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(child<QLineEdit>(window.get(), kFields[i])->text(), typed[i]);

    const auto sent = receivedNewAccounts(standin);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& params : sent) {
        EXPECT_EQ(params.at("username"), standin.demoEmail());
        EXPECT_EQ(params.at("nombre"), "Ana Gómez");
        EXPECT_EQ(params.at("celular"), "300 123 4567");
        EXPECT_EQ(params.at("created_at"), window->createdAt());
        const std::string salt = params.at("salt").get<std::string>();
        const std::string hash = params.at("password").get<std::string>();
        EXPECT_EQ(salt.size(), 29u);
        EXPECT_EQ(salt.substr(0, 7), "$2b$04$"); // the cost the window was given
        EXPECT_EQ(hash.size(), 60u);
        // A bcrypt salt has 29 characters, 7 for version and cost plus 22 of salt. The hash
        // repeats them and adds 31 more, 60 in all, so its beginning shows that the salt sent is
        // the one used.
        EXPECT_EQ(hash.substr(0, 29), salt);
        // The ñ takes two bytes in UTF-8, so this also checks that the text was encoded the same
        // way before hashing.
        EXPECT_TRUE(bcrypt::checkpw("contraseña-1", hash));
        const std::string genPass = params.at("genPass").get<std::string>();
        EXPECT_EQ(genPass.size(), 10u);
        // npos means that no character lies outside the permitted alphabet.
        EXPECT_EQ(genPass.find_first_not_of(account::kGeneratedPasswordAlphabet), std::string::npos);
    }
    EXPECT_NE(sent[0].at("salt"), sent[1].at("salt"));
    EXPECT_NE(sent[0].at("password"), sent[1].at("password"));

    // An e-mail that then fails the pattern takes the duplicate message away; nothing more is sent.
    child<QLineEdit>(window.get(), "email")->setText(QStringLiteral("ana@"));
    press(window.get());
    EXPECT_TRUE(shown(window.get(), "emailMessage"));
    EXPECT_FALSE(shown(window.get(), "duplicateMessage"));
    // Still the two calls from before: the pattern check comes ahead of the call.
    EXPECT_EQ(receivedNewAccounts(standin).size(), 2u);
}

TEST_F(SignUp, ANewAccountTurnsTheWindowIntoTheThankYouScreen) {
    // Must come before open(), since the window receives its costs with the context. The prefix
    // "$2b$15$" below shows that they took effect.
    env.setPasswordCosts({}); // the product's own, as the program builds its windows
    auto window = open();
    fill(window.get(), {QStringLiteral("nueva@torvela.test"), QStringLiteral("clave"), QStringLiteral("   "),
                        QStringLiteral("3001234567")});
    press(window.get());
    ASSERT_TRUE(window->thanked()) << "a name of blanks passes";
    const auto sent = receivedNewAccounts(standin);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("salt").get<std::string>().substr(0, 7), "$2b$15$");
    auto* thanks = child<QFrame>(window.get(), "thanks");
    EXPECT_TRUE(thanks->isVisible());
    // The thank-you frame covers the full 450 by 550 window, so nothing of the form stays
    // reachable beneath it.
    EXPECT_EQ(thanks->geometry(), QRect(0, 0, 450, 550));

    UrlCatcher browser;
    QTest::mouseClick(child<QPushButton>(window.get(), "whatsapp"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    const QUrl url = browser.opened[0];
    const auto& settings = env.context().settings;
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), QString::fromStdString(settings.get("whatsapp_url")));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("phone")), QString::fromStdString(settings.get("vendor_phone")));
    // Full decoding is requested so that blanks and accents compare as plain text and not as
    // percent codes.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
              QStringLiteral("Me interesa saber más sobre el publicador automatizado de bienes inmobiliarios"));
}

TEST_F(SignUp, ANetworkFailureLeavesTheFormAsTyped) {
    auto window = open();
    const std::array<QString, 4> typed = {QStringLiteral("nueva@torvela.test"), QStringLiteral("clave"),
                                          QStringLiteral("Nueva Agente"), QStringLiteral("3001234567")};
    fill(window.get(), typed);
    // Stopped only now, because opening the window fetches its endpoints from the service.
    standin.stop();
    BoxAnswerer boxes;
    TraceCapture trace;
    press(window.get());
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(trace.contains("Error al registrar la cuenta"));
    EXPECT_FALSE(window->thanked());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(child<QLineEdit>(window.get(), kFields[i])->text(), typed[i]);
    // A lost connection says nothing about the typed values, so no field may be marked; the box
    // alone reports it.
    for (const char* message : {"emailMessage", "duplicateMessage", "passwordMessage", "nameMessage", "mobileMessage"})
        EXPECT_FALSE(shown(window.get(), message)) << message;
}

} // namespace
