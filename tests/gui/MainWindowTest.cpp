#include "GuiTestSupport.h"
#include "ServiceFixture.h"
#include "StandinProcess.h"

#include "account/SignIn.h"
#include "gui/Data.h"
#include "gui/SampleApp.h"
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
std::unique_ptr<SampleApp> buildMainWindow(const GuiEnvironment& env, long long id,
                                           const std::string& nameAtSignIn = "Nombre Al Ingresar") {
    const Folders folders = *prepareFolders(env.context().settings);
    auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), id);
    if (!start) {
        ADD_FAILURE() << start.error().message;
        return nullptr;
    }
    return std::make_unique<SampleApp>(folders, nameAtSignIn, id, env.context(),
                                       std::move(start).value());
}

// The main window against the stand-in service.
class MainWindow : public ::testing::Test {
protected:
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
};

TEST_F(MainWindow, GreetsWithTheNameTheDirectoryHoldsWhenItOpensAndBuildsTheTabsInOrder) {
    // The name changed at the service after the agent signed in as "Valentina Ospina Restrepo".
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::Profile);
    ASSERT_TRUE(endpoints);
    ASSERT_TRUE(
        ServiceClient(standin.client(), *endpoints).actualizaUsuario({{"id_user", "1"}, {"name", "Valentina Ospina"}}));

    auto app = buildMainWindow(env, 1, "Valentina Ospina Restrepo");
    ASSERT_TRUE(app);
    EXPECT_EQ(child<QLabel>(app.get(), "agentName")->text(), QStringLiteral("Valentina Ospina"));
    EXPECT_EQ(app->account().at("grupos"), Json::parse(R"([1, 2, "9", 1001])"));
    EXPECT_EQ(app->size(), QSize(950, 650));

    QTabWidget* notebook = app->notebook();
    ASSERT_EQ(notebook->count(), 5);
    const QStringList captions = {QStringLiteral("Perfil de Usuario"), QStringLiteral("Inmuebles publicados"),
                                  QStringLiteral("Publicar inmuebles"), QStringLiteral("Alertas de actualización"),
                                  QStringLiteral("Links de trabajo Online")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(notebook->tabText(i), captions[i]);
}

TEST_F(MainWindow, TheDailyQuotaIsDrawnOncePerOpeningBetween30And40) {
    std::set<int> seen;
    for (int opening = 0; opening < 8; ++opening) {
        auto app = buildMainWindow(env, 1);
        ASSERT_TRUE(app);
        const int quota = app->data().limite_diario_a_publicar_hoy.get();
        EXPECT_GE(quota, 30);
        EXPECT_LE(quota, 40);
        app->show();
        QTest::qWait(20);
        app->notebook()->setCurrentIndex(2);
        QTest::qWait(20);
        EXPECT_EQ(app->data().limite_diario_a_publicar_hoy.get(), quota);
        seen.insert(quota);
    }
    // Eight openings drawing one number of eleven alike: about one chance in 200 million.
    EXPECT_GT(seen.size(), 1u);
}

// Directory records and announcements the stand-in does not hold, served by a small fixture.
class MainWindowRecords : public ::testing::Test {
protected:
    MainWindowRecords() { service.addAccount(7, "ana@red.co", "clave", "Ana Gómez"); }
    ServiceFixture service;
    GuiEnvironment env{service.baseUrl(), service.caFile()};
};

TEST_F(MainWindowRecords, ALongNameIsElidedBeforeTheBellWithTheWholeNameInItsTooltip) {
    const std::string longName =
        "María de los Ángeles Fernández-Castañeda Villavicencio de la Torre y Montoya Santamaría Echeverri";
    service.addAccount(8, "larga@red.co", "clave", longName);
    for (const char* anuncios : {R"([{"activo":1,"link":"https://a.example/1"}])", "[]"}) {
        SCOPED_TRACE(anuncios);
        service.setAnuncios(Json::parse(anuncios));
        auto app = buildMainWindow(env, 8);
        ASSERT_TRUE(app);
        app->show();
        auto* name = child<QLabel>(app.get(), "agentName");
        EXPECT_NE(name->text(), QString::fromStdString(longName));
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
        EXPECT_EQ(name->toolTip(), QString::fromStdString(longName));
        // The text ends before the bell, or inside the window when there is none.
        const QRect shown = name->geometry().translated(name->parentWidget()->mapTo(app.get(), QPoint(0, 0)));
        const int textRight = shown.right();
        auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
        EXPECT_LT(textRight, bell ? bell->x() : app->width());
        EXPECT_GE(QFontMetrics(name->font()).horizontalAdvance(name->text()), 1);
        EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(name->text()), shown.width());
    }
    // A usual name is shown whole, with no tooltip.
    service.setAnuncios(Json::parse(R"([{"activo":1,"link":"https://a.example/1"}])"));
    auto usual = buildMainWindow(env, 7);
    ASSERT_TRUE(usual);
    EXPECT_EQ(child<QLabel>(usual.get(), "agentName")->text(), QStringLiteral("Ana Gómez"));
    EXPECT_TRUE(child<QLabel>(usual.get(), "agentName")->toolTip().isEmpty());
}

TEST_F(MainWindowRecords, TheBellOpensTheLastActiveAnnouncement) {
    struct Case {
        const char* what;
        const char* anuncios;
        const char* expected; // the link the bell opens; nullptr when there is no bell
    };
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
        service.setAnuncios(Json::parse(c.anuncios));
        auto app = buildMainWindow(env, 7);
        ASSERT_TRUE(app);
        auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
        if (!c.expected) {
            EXPECT_EQ(bell, nullptr);
            continue;
        }
        ASSERT_NE(bell, nullptr);
        EXPECT_EQ(bell->pos(), QPoint(900, 18));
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
    Data data;
    EXPECT_EQ(data.publicadas_hoy.get(), 0);
    EXPECT_TRUE(data.debe_comprar.get().isEmpty());
    QLabel count;
    QLabel message;
    data.publicadas_hoy.set(3);
    data.publicadas_hoy.bind(&count);
    data.debe_comprar.bind(&message);
    EXPECT_EQ(count.text(), QStringLiteral("3"));
    data.publicadas_hoy.set(4);
    data.debe_comprar.set(QStringLiteral("Ya has subido el limite diario de propiedades!!!"));
    EXPECT_EQ(count.text(), QStringLiteral("4"));
    EXPECT_EQ(message.text(), QStringLiteral("Ya has subido el limite diario de propiedades!!!"));
}

} // namespace
