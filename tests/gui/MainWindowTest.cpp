#include "GuiTestSupport.h"
#include "ServiceFixture.h"

#include "gui/Data.h"
#include "gui/SampleApp.h"
#include "util/Paths.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <set>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

class MainWindow : public ::testing::Test {
protected:
    MainWindow() : env(service.baseUrl(), service.caFile()) {
        folders = *create_folders(env.appFolder());
        service.addAccount(7, "ana@red.co", "clave", "Ana Gómez");
    }

    std::unique_ptr<SampleApp> build(const std::string& nameAtSignIn = "Ana Gómez", long long id = 7) {
        return std::make_unique<SampleApp>(folders.saveFolder, folders.dbFolder, nameAtSignIn, id, env.context());
    }

    ServiceFixture service;
    GuiEnvironment env;
    Folders folders;
};

TEST_F(MainWindow, GreetsWithTheDirectoryNameOfTheAccountAndBuildsTheTabsInOrder) {
    // The same id twice (once as digits): the later record is the account.
    service.addAccount(7, "otra@red.co", "clave", "Ana María Gómez", Json{{"id", "7"}, {"grupos", Json::array({3})}});
    auto app = build("Nombre Visto Al Ingresar");
    ASSERT_FALSE(app->failure()) << app->failure()->consoleLine;
    EXPECT_EQ(child<QLabel>(app.get(), "agentName")->text(), QStringLiteral("Ana María Gómez"));
    EXPECT_EQ(app->account().at("grupos"), Json::array({3}));
    EXPECT_EQ(app->size(), QSize(950, 650));

    QTabWidget* notebook = app->notebook();
    ASSERT_EQ(notebook->count(), 5);
    const QStringList captions = {QStringLiteral("Perfil de Usuario"), QStringLiteral("Inmuebles publicados"),
                                  QStringLiteral("Publicar inmuebles"), QStringLiteral("Alertas de actualización"),
                                  QStringLiteral("Links de trabajo Online")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(notebook->tabText(i), captions[i]);
}

TEST_F(MainWindow, TheBellOpensTheLastActiveAnnouncement) {
    struct Case {
        const char* what;
        Json anuncios;
        const char* expected; // the link the bell opens; nullptr when there is no bell
    };
    const Case cases[] = {
        {"two active: the later", Json::parse(R"([{"activo":1,"link":"https://a.example/1"},
                                                  {"activo":0,"link":"https://a.example/0"},
                                                  {"activo":1,"link":"https://a.example/2"},
                                                  {"activo":0,"link":"https://a.example/3"}])"),
         "https://a.example/2"},
        {"text one is not active", Json::parse(R"([{"activo":"1","link":"https://a.example/t"}])"), nullptr},
        {"true counts as one", Json::parse(R"([{"activo":true,"link":"https://a.example/b"}])"), "https://a.example/b"},
        {"none", Json::array(), nullptr},
        {"empty link", Json::parse(R"([{"activo":1,"link":""}])"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.setAnuncios(c.anuncios);
        auto app = build();
        ASSERT_FALSE(app->failure());
        auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
        if (!c.expected) {
            EXPECT_EQ(bell, nullptr);
            continue;
        }
        ASSERT_NE(bell, nullptr);
        EXPECT_EQ(bell->pos(), QPoint(900, 18));
        UrlCatcher browser;
        QTest::mouseClick(bell, Qt::LeftButton);
        ASSERT_EQ(browser.opened.size(), 1u);
        EXPECT_EQ(browser.opened[0].toString(), QString::fromLatin1(c.expected));
    }
}

TEST_F(MainWindow, AnAnnouncementThatIsNoWebAddressIsNotOpened) {
    service.setAnuncios(Json::parse(R"([{"activo":1,"link":"file:///etc/passwd"}])"));
    auto app = build();
    auto* bell = app->findChild<QPushButton*>(QStringLiteral("bell"));
    ASSERT_NE(bell, nullptr);
    UrlCatcher browser;
    TraceCapture trace;
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(trace.contains("file:///etc/passwd"));
}

TEST_F(MainWindow, TheDailyQuotaIsDrawnOncePerOpeningBetween30And40) {
    std::set<int> seen;
    for (int opening = 0; opening < 8; ++opening) {
        auto app = build();
        ASSERT_FALSE(app->failure());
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

TEST_F(MainWindow, CannotBeBuiltWithoutItsAccountOrItsService) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        long long id;
    };
    const Case cases[] = {
        {"no record carries the id", [] {}, 99},
        {"a field the tabs need is missing",
         [this] {
             service.addAccount(8, "b@red.co", "clave", "Sin Fechas", Json{{"fecha_suspension", nullptr}});
         },
         8},
        {"the directory cannot be fetched", [this] { service.setBroken(true); }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        auto app = build("Ana Gómez", c.id);
        ASSERT_TRUE(app->failure().has_value());
        EXPECT_FALSE(app->failure()->message.isEmpty());
        service.setBroken(false);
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
