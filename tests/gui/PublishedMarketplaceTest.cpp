// The published tab's Marketplace work against the stand-in's Marketplace in headless Chromium:
// the reconcile fills the Marketplace state column, an action on a selected row changes that ad
// only, and the column follows the store.
#include "GuiTestSupport.h"
#include "ScopedEnvironment.h"
#include "StandinProcess.h"
#include "TempDir.h"
#include "gui/PublishedTab.h"
#include "gui/Tables.h"
#include "store/Store.h"
#include "util/Platform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace torvela {
namespace {

// The tab's column for the row of that listing ("?" when no row has it).
QString marketplaceState(PublishedTab* tab, const QString& mlsId) {
    auto* model = tab->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->key(row) == mlsId)
            return model->text(row, model->columnCount() - 1);
    return QStringLiteral("?");
}

// The text of the report box the last Marketplace work left open, which is then closed.
QString takeReport() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->objectName() == QStringLiteral("marketplaceReport") && box->isVisible()) {
            const QString text = box->text();
            box->close();
            return text;
        }
    return {};
}

std::string siteState(const test::StandinProcess& standin, const std::string& adId) {
    const Json site = Json::parse(test::readFile(standin.dataDir() / "received" / "marketplace_estado.json"));
    for (const auto& ad : site.at("anuncios"))
        if (ad.at("id").dump() == adId)
            return ad.at("estado").get<std::string>();
    return "?";
}

TEST(PublishedTabMarketplace, ReviewShowsTheAdsActiveAndMarkSoldChangesOnlyTheSelectedAd) {
    if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
        GTEST_SKIP() << "chromium and chromedriver are needed";
    test::StandinProcess standin({"--listings", "40"});
    test::TempDir dir;
    test::ScopedEnvironment environment{{"XDG_DATA_HOME", (dir / "datos").string()},
                                        {"TORVELA_SETTINGS", (dir / "ninguno.json").string()}};
    standin.control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    AppContext context;
    standin.configureHeadlessRun(context.settings, "0.001");

    // Two ads on the stand-in's Marketplace recorded as with a stale state, and B-3
    // recorded before ads had ids.
    account::AgentAccount agent;
    agent.accountId = 5;
    agent.agentId = 30;
    agent.groupId = 1;
    agent.folders.dbFolder = dir / "db";
    std::filesystem::create_directories(agent.folders.dbFolder);
    ASSERT_TRUE(store::openStore(agent.folders.dbFolder, 5));
    const auto storeFile = store::storePath(agent.folders.dbFolder, 5);
    std::vector<std::string> adIds;
    for (const char* mlsId : {"A-1", "A-2"}) {
        auto sent = standin.client().post(standin.baseUrl() + "marketplace/publish/", {});
        ASSERT_TRUE(sent && sent->status == 200);
        adIds.push_back(Json::parse(sent->body).at("id").dump());
        ASSERT_TRUE(store::recordPublication(storeFile, mlsId, std::string("https://red.example/") + mlsId, "Venta",
                                             "100", "2024-05-01", adIds.back()));
        ASSERT_TRUE(store::setAdState(storeFile, mlsId, store::kAdInReview));
    }
    ASSERT_TRUE(store::recordPublication(storeFile, "B-3", "https://red.example/B-3", "Venta", "100", "2024-05-01"));

    SessionState state;
    QWidget window;
    auto* notebook = new QTabWidget(&window);
    notebook->setGeometry(10, 80, 930, 560);
    auto* tab = new PublishedTab(notebook, state, agent, context);
    notebook->addTab(tab, QStringLiteral("Inmuebles publicados"));
    window.resize(950, 650);
    window.show();
    ASSERT_EQ(tab->model()->rowCount(), 3);
    EXPECT_EQ(marketplaceState(tab, "A-1"), "en_revision");
    EXPECT_EQ(marketplaceState(tab, "B-3"), "");

    auto* review = test::child<QPushButton>(tab, "reviewMarketplace");
    auto* markSold = test::child<QPushButton>(tab, "markAdsSold");
    QTest::mouseClick(review, Qt::LeftButton);
    // The buttons wait for the work, and say why.
    ASSERT_TRUE(tab->marketplaceBusy());
    EXPECT_FALSE(markSold->isEnabled());
    EXPECT_FALSE(markSold->toolTip().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !tab->marketplaceBusy(); }, 120000));
    EXPECT_TRUE(takeReport().contains(QStringLiteral("2 anuncio(s)")));
    EXPECT_TRUE(markSold->isEnabled());
    EXPECT_EQ(marketplaceState(tab, "A-1"), "activa");
    EXPECT_EQ(marketplaceState(tab, "A-2"), "activa");
    EXPECT_EQ(marketplaceState(tab, "B-3"), "");

    for (int row = 0; row < tab->model()->rowCount(); ++row)
        if (tab->model()->key(row) == "A-2")
            tab->table()->selectRow(row);
    QTest::mouseClick(markSold, Qt::LeftButton);
    ASSERT_TRUE(tab->marketplaceBusy());
    ASSERT_TRUE(test::waitUntil([&] { return !tab->marketplaceBusy(); }, 120000));
    EXPECT_TRUE(takeReport().startsWith(QStringLiteral("A-2: hecho")));

    EXPECT_EQ(siteState(standin, adIds[1]), "vendida");
    EXPECT_EQ(siteState(standin, adIds[0]), "activa");
    EXPECT_EQ(marketplaceState(tab, "A-2"), "vendida");
    EXPECT_EQ(marketplaceState(tab, "A-1"), "activa");
}

} // namespace
} // namespace torvela
