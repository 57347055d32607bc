// The alerts tab's actions with "también en Marketplace": the ad changes on the stand-in's
// Marketplace first, in headless Chromium, and only then the row leaves the table.
#include "GuiTestSupport.h"
#include "ScopedEnvironment.h"
#include "StandinProcess.h"
#include "TempDir.h"
#include "gui/AlertsTab.h"
#include "gui/Tables.h"
#include "store/Store.h"
#include "util/Platform.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace torvela {
namespace {

TEST(AlertsTabMarketplace, ASoldListingIsMarkedSoldOnMarketplaceThenLeavesTheTable) {
    if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
        GTEST_SKIP() << "chromium and chromedriver are needed";
    test::StandinProcess standin({"--listings", "40"});
    test::TempDir dir;
    test::ScopedEnvironment environment{{"XDG_DATA_HOME", (dir / "datos").string()},
                                        {"TORVELA_SETTINGS", (dir / "ninguno.json").string()}};
    standin.control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    AppContext context;
    standin.configureHeadlessRun(context.settings, "0.001");

    // An ad on the stand-in's Marketplace, recorded as this agent's publication of GONE-7.
    auto sent = standin.client().post(standin.baseUrl() + "marketplace/publish/", {});
    ASSERT_TRUE(sent && sent->status == 200);
    const std::string adId = Json::parse(sent->body).at("id").dump();
    account::AgentAccount agent;
    agent.accountId = 5;
    agent.agentId = 30;
    agent.groupId = 1;
    agent.folders.dbFolder = dir / "db";
    std::filesystem::create_directories(agent.folders.dbFolder);
    ASSERT_TRUE(store::openStore(agent.folders.dbFolder, 5));
    const auto storeFile = store::storePath(agent.folders.dbFolder, 5);
    ASSERT_TRUE(store::recordPublication(storeFile, "GONE-7", "https://red.example/GONE-7", "Venta", "100",
                                         "2024-05-01", adId));

    SessionState state; // no inventory: every publication on offer is listed as gone
    QWidget window;
    auto* notebook = new QTabWidget(&window);
    notebook->setGeometry(10, 80, 930, 560);
    auto* tab = new AlertsTab(notebook, state, agent, context);
    notebook->addTab(tab, QStringLiteral("Alertas de actualización"));
    window.resize(950, 650);
    window.show();
    tab->refresh();
    ASSERT_EQ(tab->soldModel()->rowCount(), 1);

    tab->soldTable()->selectRow(0);
    QTest::mouseClick(test::child<QCheckBox>(tab, "alsoMarketplace"), Qt::LeftButton);
    QTest::mouseClick(test::child<QPushButton>(tab, "markSold"), Qt::LeftButton);
    // The row stays while Marketplace is asked.
    EXPECT_TRUE(tab->marketplaceBusy());
    EXPECT_EQ(tab->soldModel()->rowCount(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !tab->marketplaceBusy(); }, 120000));

    const Json site = Json::parse(test::readFile(standin.dataDir() / "received" / "marketplace_estado.json"));
    ASSERT_EQ(site.at("anuncios").size(), 1u);
    EXPECT_EQ(site.at("anuncios")[0].at("estado"), "vendida");
    EXPECT_EQ(tab->soldModel()->rowCount(), 0);
    auto rows = store::selectAllPublications(storeFile);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ(rows->front().sold, "1");
    EXPECT_EQ(rows->front().adState, "vendida");
}

} // namespace
} // namespace torvela
