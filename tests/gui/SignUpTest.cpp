#include "GuiTestSupport.h"
#include "ServiceFixture.h"

#include "account/Bcrypt.h"
#include "gui/Vinculacion.h"
#include "util/Paths.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <array>
#include <memory>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

TEST(AddrSpec, WholeTextMatchesTheAddressPattern) {
    const char* passing[] = {
        "ana@red.co",
        "ANA.Gomez+avisos@Red.Example.COM",
        "agente@localhost",
        "\"ana gomez\"@red.co",
        "\"a\\\"b\\\\c\"@red.co",
        "\"\"@red.co",
        "!#$%&'*+-/=?^_`{|}~@red.co",
        "ana@[127.0.0.1]",
        "ana@[IPv6:::1]",
        "a@b",
    };
    const char* failing[] = {
        "",
        " ana@red.co",
        "ana@red.co ",
        "ana@red.co\n",
        "ana.@red.co",
        ".ana@red.co",
        "ana..gomez@red.co",
        "ana@red.co.",
        "ana@.red.co",
        "ana@",
        "@red.co",
        "ana.red.co",
        "ana@red@co",
        "ana gomez@red.co",
        "\"ana\"gomez\"@red.co",
        "\"ana\\\"@red.co",
        "ana@[red[co]",
        "ana@[red\\co]",
        "ana(comentario)@red.co",
        "añá@red.co",
        "ana@red.có",
    };
    for (const char* text : passing)
        EXPECT_TRUE(isAddrSpec(QString::fromUtf8(text))) << text;
    for (const char* text : failing)
        EXPECT_FALSE(isAddrSpec(QString::fromUtf8(text))) << text;
}

TEST(GeneratedPassword, TenSymbolsDrawnFromTheWholeAlphabet) {
    std::string seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string password = Vinculacion::generate_random_password();
        ASSERT_EQ(password.size(), 10u);
        for (char c : password) {
            ASSERT_NE(Vinculacion::kAlphabet.find(c), std::string_view::npos) << c;
            if (seen.find(c) == std::string::npos)
                seen += c;
        }
    }
    // 20,000 draws over 69 symbols: every symbol shows up unless one is never drawn.
    EXPECT_EQ(seen.size(), 69u);
}

class SignUp : public ::testing::Test {
protected:
    SignUp() : env(service.baseUrl(), service.caFile()) { folders = *create_folders(env.appFolder()); }

    std::unique_ptr<Vinculacion> open() {
        auto window = std::make_unique<Vinculacion>(folders.saveFolder, env.context().bootstrapUrl(), env.context());
        EXPECT_FALSE(window->failure());
        window->show();
        return window;
    }

    static void fill(QWidget* window, const std::array<QString, 4>& values) {
        const char* names[] = {"email", "password", "name", "mobile"};
        for (int i = 0; i < 4; ++i) {
            auto* field = child<QLineEdit>(window, names[i]);
            field->clear();
            typeText(field, values[static_cast<size_t>(i)]);
        }
    }

    static void press(QWidget* window) { QTest::mouseClick(child<QPushButton>(window, "enviar"), Qt::LeftButton); }

    static bool shown(QWidget* window, const char* name) { return child<QLabel>(window, name)->isVisibleTo(window); }

    ServiceFixture service;
    GuiEnvironment env;
    Folders folders;
};

TEST_F(SignUp, EmptyFieldsShowAllFourMessagesAndSendNothing) {
    auto window = open();
    press(window.get());
    for (const char* message : {"emailMessage", "passwordMessage", "nameMessage", "mobileMessage"})
        EXPECT_TRUE(shown(window.get(), message)) << message;
    EXPECT_FALSE(shown(window.get(), "duplicateMessage"));
    EXPECT_TRUE(service.inserts().empty());
    EXPECT_FALSE(window->thanked());
}

TEST_F(SignUp, ADuplicateEmailIsRefusedAndEachPressSendsAFreshSaltAndHash) {
    service.addAccount(7, "ana@red.co", "clave", "Ana Gómez");
    auto window = open();
    const std::array<QString, 4> typed = {QStringLiteral("ana@red.co"), QStringLiteral("contraseña-1"),
                                          QStringLiteral("Ana Gómez"), QStringLiteral("300 123 4567")};
    fill(window.get(), typed);
    press(window.get());
    press(window.get());

    EXPECT_TRUE(shown(window.get(), "duplicateMessage"));
    EXPECT_FALSE(shown(window.get(), "emailMessage"));
    EXPECT_EQ(child<QFrame>(window.get(), "emailRing")->property("ring").toString(), QStringLiteral("red"));
    EXPECT_FALSE(window->thanked());
    EXPECT_EQ(child<QLineEdit>(window.get(), "email")->text(), typed[0]);
    EXPECT_EQ(child<QLineEdit>(window.get(), "password")->text(), typed[1]);

    const auto sent = service.inserts();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& params : sent) {
        EXPECT_EQ(params.at("username"), "ana@red.co");
        EXPECT_EQ(params.at("nombre"), "Ana Gómez");
        EXPECT_EQ(params.at("celular"), "300 123 4567");
        EXPECT_EQ(params.at("created_at"), localDateToday());
        EXPECT_EQ(params.at("salt").size(), 29u);
        EXPECT_EQ(params.at("salt").substr(0, 7), "$2b$15$");
        EXPECT_EQ(params.at("password").size(), 60u);
        EXPECT_EQ(params.at("password").substr(0, 29), params.at("salt"));
        EXPECT_TRUE(bcrypt::checkpw("contraseña-1", params.at("password")));
        EXPECT_EQ(params.at("genPass").size(), 10u);
    }
    EXPECT_NE(sent[0].at("salt"), sent[1].at("salt"));
    EXPECT_NE(sent[0].at("password"), sent[1].at("password"));

    // A corrected e-mail that fails the pattern takes the duplicate message away.
    child<QLineEdit>(window.get(), "email")->setText(QStringLiteral("ana@"));
    press(window.get());
    EXPECT_TRUE(shown(window.get(), "emailMessage"));
    EXPECT_FALSE(shown(window.get(), "duplicateMessage"));
    EXPECT_EQ(service.inserts().size(), 2u);
}

TEST_F(SignUp, ANewAccountTurnsTheWindowIntoTheThankYouScreen) {
    auto window = open();
    fill(window.get(), {QStringLiteral("nueva@red.co"), QStringLiteral("clave"), QStringLiteral("   "),
                        QStringLiteral("3001234567")});
    press(window.get());
    ASSERT_TRUE(window->thanked()) << "a name of blanks passes";
    EXPECT_EQ(service.inserts().size(), 1u);
    auto* thanks = child<QFrame>(window.get(), "thanks");
    EXPECT_TRUE(thanks->isVisible());
    EXPECT_EQ(thanks->geometry(), QRect(0, 0, 450, 550));

    UrlCatcher browser;
    QTest::mouseClick(child<QPushButton>(window.get(), "whatsapp"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    const QUrl url = browser.opened[0];
    const QString expected = QString::fromStdString(env.context().settings.get("whatsapp_url"));
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), expected);
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("phone")),
              QString::fromStdString(env.context().settings.get("vendor_phone")));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
              QStringLiteral("Me interesa saber más sobre el publicador automatizado de bienes inmobiliarios"));
}

TEST_F(SignUp, ANetworkFailureLeavesTheFormAsTyped) {
    // The endpoints record sends the new-account call to a port where nothing listens.
    service.setLinkBase("https://127.0.0.1:1/");
    auto second = open();
    const std::array<QString, 4> typed = {QStringLiteral("nueva@red.co"), QStringLiteral("clave"),
                                          QStringLiteral("Nueva Agente"), QStringLiteral("3001234567")};
    fill(second.get(), typed);
    BoxAnswerer boxes;
    TraceCapture trace;
    press(second.get());
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(trace.contains("Error al registrar la cuenta"));
    EXPECT_FALSE(second->thanked());
    const char* names[] = {"email", "password", "name", "mobile"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(child<QLineEdit>(second.get(), names[i])->text(), typed[static_cast<size_t>(i)]);
    for (const char* message : {"emailMessage", "duplicateMessage", "passwordMessage", "nameMessage", "mobileMessage"})
        EXPECT_FALSE(shown(second.get(), message)) << message;
}

TEST_F(SignUp, DoesNotOpenWithoutTheEndpointsRecord) {
    service.setBroken(true);
    Vinculacion window(folders.saveFolder, env.context().bootstrapUrl(), env.context());
    EXPECT_TRUE(window.failure().has_value());
}

} // namespace
