#include "GuiTestSupport.h"
#include "ServiceFixture.h"
#include "StandinProcess.h"

#include "account/SignIn.h"
#include "gui/MainWindow.h"
#include "gui/SessionState.h"
#include "service/ServiceClient.h"
#include "util/Paths.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// Loads what the main window needs, as the sign-in does on its worker, and builds the window.
std::unique_ptr<MainWindow> buildMainWindow(const GuiEnvironment& env, long long id) {
    // Uses the settings of the same context the window gets, so a test that calls prepareFolders
    // again can compare its folders with the window's.
    const Folders folders = *prepareFolders(env.context().settings);
    auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), id);
    if (!start) {
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded here and the null pointer makes the caller's ASSERT_TRUE(app) end the test.
        ADD_FAILURE() << start.error().message;
        return nullptr;
    }
    // The start data is moved out of the result, so `start` must not be read after this.
    return std::make_unique<MainWindow>(folders, id, env.context(), std::move(start).value());
}

// The main window against the stand-in service.
class MainWindowTest : public ::testing::Test {
protected:
    // Declared before env, whose initializer asks it for the address and the CA file; members are
    // destroyed in reverse, so env goes while the service is still there.
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
};

TEST_F(MainWindowTest, GreetsWithTheNameTheDirectoryHoldsWhenItOpensAndBuildsTheTabsInOrder) {
    // The name changed at the service after the agent signed in as "Valentina Ospina Restrepo".
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::Profile);
    ASSERT_TRUE(endpoints);
    ASSERT_TRUE(
        ServiceClient(standin.client(), *endpoints).updateProfile({{"id_user", "1"}, {"name", "Valentina Ospina"}}));

    auto app = buildMainWindow(env, 1);
    ASSERT_TRUE(app);
    EXPECT_EQ(child<QLabel>(app.get(), "agentName")->text(), QStringLiteral("Valentina Ospina"));
    // The ids keep their JSON types: "9" stays a string between numbers, and turning it into 9
    // would fail the comparison.
    EXPECT_EQ(app->account().groups, Json::parse(R"([1, 2, "9", 1001])"));
    EXPECT_EQ(app->size(), QSize(950, 650));

    QTabWidget* notebook = app->notebook();
    // Fatal, so that the loop below does not compare captions of tabs that are missing.
    ASSERT_EQ(notebook->count(), 5);
    const QStringList captions = {QStringLiteral("Perfil de Usuario"), QStringLiteral("Inmuebles publicados"),
                                  QStringLiteral("Publicar inmuebles"), QStringLiteral("Alertas de actualización"),
                                  QStringLiteral("Links de trabajo Online")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(notebook->tabText(i), captions[i]);
}

TEST_F(MainWindowTest, TheDailyQuotaIsDrawnOncePerOpeningBetween30And40) {
    std::set<int> seen;
    for (int opening = 0; opening < 8; ++opening) {
        auto app = buildMainWindow(env, 1);
        ASSERT_TRUE(app);
        // Read before the window is shown and compared again after showing it and opening the
        // publishing tab, so a quota drawn anew at either step is noticed.
        const int quota = app->state().dailyLimit.get();
        EXPECT_GE(quota, 30);
        EXPECT_LE(quota, 40);
        app->show();
        QTest::qWait(20);
        // Index 2 is "Publicar inmuebles", by the order checked in the first test.
        app->notebook()->setCurrentIndex(2);
        QTest::qWait(20);
        EXPECT_EQ(app->state().dailyLimit.get(), quota);
        // A set keeps equal quotas once, so a size above 1 means that at least two openings drew
        // different numbers.
        seen.insert(quota);
    }
    // Eight openings drawing one number of eleven alike: about one chance in 200 million.
    EXPECT_GT(seen.size(), 1u);
}

// Directory records and announcements the stand-in does not hold, served by a small fixture.
class MainWindowRecords : public ::testing::Test {
protected:
    // Runs after both members are built; account 7, with its short name, is there for each test,
    // and tests add others as they need them.
    MainWindowRecords() { service.addAccount(7, "ana@red.co", "clave", "Ana Gómez"); }
    ServiceFixture service;
    GuiEnvironment env{service.baseUrl(), service.caFile()};
};

// The account record becomes the signed-in agent that the tabs and the run are given: each field
// under its own name, the ids as the service wrote them, the texts as printed.
TEST_F(MainWindowRecords, TheAccountRecordBecomesTheSignedInAgent) {
    // The ids mix strings and numbers on purpose, and the phone number arrives as a number, so a
    // conversion in the wrong place changes one of the values compared below.
    service.addAccount(9, "luisa@red.co", "clave", "Luisa Pérez",
                       {{"cel", 3109876543LL},
                        {"Adicional", "Visítenos en la oficina"},
                        {"id_agente", "109"},
                        {"id_grupo", 6},
                        {"grupos", Json::array({6, "11"})},
                        {"fecha_activacion", "2026-02-01"},
                        {"fecha_suspension", "2026-02-28"},
                        {"mail", "luisa@otra.co"},
                        {"id_region", "8"},
                        {"id_city", 0},
                        {"ImageUser", "foto_9.jpg"}});
    auto app = buildMainWindow(env, 9);
    ASSERT_TRUE(app);
    const account::AgentAccount& agent = app->account();
    EXPECT_EQ(agent.accountId, 9);
    EXPECT_EQ(agent.agentId, Json("109"));
    EXPECT_EQ(agent.groupId, Json(6));
    EXPECT_EQ(agent.groups, Json::array({6, "11"}));
    EXPECT_EQ(agent.name, "Luisa Pérez");
    // The service sent a number; the agent carries its digits as text.
    EXPECT_EQ(agent.mobile, "3109876543");
    EXPECT_EQ(agent.additionalText, "Visítenos en la oficina");
    EXPECT_EQ(agent.periodFirstDay, "2026-02-01");
    EXPECT_EQ(agent.periodLastDay, "2026-02-28");
    // The sign-in address and the record's "mail" differ here, so swapping the two would be
    // caught.
    EXPECT_EQ(agent.username, "luisa@red.co");
    EXPECT_EQ(agent.mail, "luisa@otra.co");
    EXPECT_EQ(agent.regionId, Json("8"));
    // A zero id is kept as 0 and not taken for a missing field.
    EXPECT_EQ(agent.cityId, Json(0));
    EXPECT_EQ(agent.photoName, "foto_9.jpg");
    // The test does not know the hash that was stored, so it checks that the account's password
    // verifies against it.
    auto matches = account::verifyPassword("clave", Json(agent.passwordHash));
    ASSERT_TRUE(matches) << matches.error().message;
    EXPECT_TRUE(*matches);
    const Folders folders = *prepareFolders(env.context().settings);
    EXPECT_EQ(agent.folders.appFolder, folders.appFolder);
    EXPECT_EQ(agent.folders.saveFolder, folders.saveFolder);
    EXPECT_EQ(agent.folders.dbFolder, folders.dbFolder);
}

TEST_F(MainWindowRecords, ALongNameIsElidedBeforeTheBellWithTheWholeNameInItsTooltip) {
    const std::string longName =
        "María de los Ángeles Fernández-Castañeda Villavicencio de la Torre y Montoya Santamaría Echeverri";
    service.addAccount(8, "larga@red.co", "clave", longName);
    // Runs once with a bell and once without, because the room left for the name differs.
    for (const char* announcements : {R"([{"activo":1,"link":"https://a.example/1"}])", "[]"}) {
        SCOPED_TRACE(announcements);
        service.setAnnouncements(Json::parse(announcements));
        auto app = buildMainWindow(env, 8);
        ASSERT_TRUE(app);
        app->show();
        auto* name = child<QLabel>(app.get(), "agentName");
        EXPECT_NE(name->text(), QString::fromStdString(longName));
        // U+2026 is the single ellipsis character, not three full stops.
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
        EXPECT_EQ(name->toolTip(), QString::fromStdString(longName));
        // The text ends before the bell, or inside the window when there is none.
        const QRect shown = name->geometry().translated(name->parentWidget()->mapTo(app.get(), QPoint(0, 0)));
        // QRect::right() is left + width - 1, the last column inside the label, so with a bell at
        // x = 900 the label may reach 899 at most.
        const int textRight = shown.right();
        auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
        EXPECT_LT(textRight, bell ? bell->x() : app->width());
        // Measures the text itself as well, since a label can lie within its bounds while its text
        // is wider than the label.
        EXPECT_GE(QFontMetrics(name->font()).horizontalAdvance(name->text()), 1);
        EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(name->text()), shown.width());
    }
    // A usual name is shown whole, with no tooltip.
    service.setAnnouncements(Json::parse(R"([{"activo":1,"link":"https://a.example/1"}])"));
    auto usual = buildMainWindow(env, 7);
    ASSERT_TRUE(usual);
    EXPECT_EQ(child<QLabel>(usual.get(), "agentName")->text(), QStringLiteral("Ana Gómez"));
    EXPECT_TRUE(child<QLabel>(usual.get(), "agentName")->toolTip().isEmpty());
}

TEST_F(MainWindowRecords, TheBellOpensTheLastActiveAnnouncement) {
    struct Case {
        const char* what;
        const char* announcements;
        const char* expected; // the link the bell opens; nullptr when there is no bell
    };
    // In the first case the links 1 and 2 are active and 0 and 3 are not. Taking the first active
    // one would give /1 and taking the last entry /3, so /2 proves both the filter and the order.
    const Case cases[] = {
        {"two active: the later",
         R"([{"activo":1,"link":"https://a.example/1"}, {"activo":0,"link":"https://a.example/0"},
                                      {"activo":1,"link":"https://a.example/2"}, {"activo":0,"link":"https://a.example/3"}])",
         "https://a.example/2"},
        {"none", "[]", nullptr},
        {"no web address", R"([{"activo":1,"link":"file:///etc/passwd"}])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.setAnnouncements(Json::parse(c.announcements));
        auto app = buildMainWindow(env, 7);
        ASSERT_TRUE(app);
        auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
        // Checked before the bell is touched, because here the null pointer is the right answer.
        if (!c.expected) {
            EXPECT_EQ(bell, nullptr);
            continue;
        }
        ASSERT_NE(bell, nullptr);
        EXPECT_EQ(bell->pos(), QPoint(900, 18));
        // Must exist before the click, to record the address the click opens.
        UrlCatcher browser;
        QTest::mouseClick(bell, Qt::LeftButton);
        if (*c.expected == '\0') {
            EXPECT_TRUE(browser.opened.empty()) << "only http and https reach the browser";
            continue;
        }
        ASSERT_EQ(browser.opened.size(), 1u);
        EXPECT_EQ(browser.opened[0].toString(), QString::fromLatin1(c.expected));
    }
}

TEST(SharedState, LabelsBoundToACellFollowEveryChange) {
    SessionState state;
    EXPECT_EQ(state.publishedToday.get(), 0);
    EXPECT_TRUE(state.quotaMessage.get().isEmpty());
    QLabel count;
    QLabel message;
    // Set before binding, so the label must take the cell's present value when bound and not wait
    // for the next change.
    state.publishedToday.set(3);
    state.publishedToday.bind(&count);
    state.quotaMessage.bind(&message);
    EXPECT_EQ(count.text(), QStringLiteral("3"));
    state.publishedToday.set(4);
    state.quotaMessage.set(QStringLiteral("Ya has subido el limite diario de propiedades!!!"));
    EXPECT_EQ(count.text(), QStringLiteral("4"));
    EXPECT_EQ(message.text(), QStringLiteral("Ya has subido el limite diario de propiedades!!!"));
}

} // namespace
