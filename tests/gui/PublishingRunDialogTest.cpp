// The run dialog that PUBLICAR opens: a real run in headless Chromium against the stand-in's pages,
// its updates applied to the shared state on the GUI thread, Detener wired to the run.
#include "GuiTestSupport.h"
#include "StandinProcess.h"
#include "TempDir.h"

#include "gui/Data.h"
#include "gui/PublishingRunDialog.h"
#include "publishing/PublishJournal.h"
#include "store/conexion.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace torvela {
namespace {

using namespace std::chrono_literals;

class PublishingRunDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
            return;
        s_standin = new test::StandinProcess({"--listings", "40", "--fault", "fb_autologin&delay_ms=100"});
        auto parsed = Listing::parseArray(test::readFile(s_standin->dataDir() / "inventory.json"));
        ASSERT_TRUE(parsed);
        s_inventory = new std::vector<Listing>(std::move(*parsed));
    }
    static void TearDownTestSuite() {
        delete s_standin;
        delete s_inventory;
    }
    void SetUp() override {
        if (!s_standin)
            GTEST_SKIP() << "chromium and chromedriver are needed";
        // Reports and evidence of the runs stay in the case's folder.
        ::setenv("XDG_DATA_HOME", (m_dir / "datos").c_str(), 1);
        ::setenv("TORVELA_SETTINGS", (m_dir / "ninguno.json").c_str(), 1);
        std::filesystem::create_directories(m_dir / "db");
        std::filesystem::create_directories(m_dir / "fotos");
        ASSERT_TRUE(conexion::openStore(kAccount, m_dir / "db"));
    }
    void TearDown() override { test::closeAllWindows(); }

    AppContext context() const {
        AppContext c;
        s_standin->configureHeadlessRun(c.settings, "0.001");
        return c;
    }
    publishing::RunArguments arguments() const {
        publishing::RunArguments a;
        a.save_folder = m_dir / "fotos";
        a.db_folder = m_dir / "db";
        a.id_agente = 7;
        a.id_user = kAccount;
        a.nombreAgente = "Agente de Prueba";
        a.urlLinks = s_standin->bootstrapUrl();
        return a;
    }
    static Listing shortListing(std::size_t i) {
        Listing l = (*s_inventory)[i];
        l.set("Description", Json("Apartamento iluminado."));
        l.set("DescriptionSector", Json("Cerca al parque."));
        return l;
    }

    static constexpr long long kAccount = 55;
    static inline test::StandinProcess* s_standin = nullptr;
    static inline std::vector<Listing>* s_inventory = nullptr;
    test::TempDir m_dir;
};

TEST_F(PublishingRunDialogTest, PublishesTheBatchAndUpdatesTheSharedStateOnTheGuiThread) {
    const Listing listing = shortListing(3);
    Data data;
    // The publish table: the batch's listing and another one, as positions in the inventory.
    auto inventory = std::make_shared<Inventory>();
    inventory->add(Listing(listing));
    inventory->add(Listing((*s_inventory)[4]));
    data.Tabla_Total_Propiedades = inventory;
    data.Tabla_Por_Subir = {0, 1};
    data.publicadas_hoy.set(3);
    data.subiendo.set(2);
    QWidget window;
    window.resize(950, 650);
    window.show();
    QLabel subiendo;
    data.subiendo.bind(&subiendo);

    bool done = false;
    auto* dialog = startPublishingRun(&window, data, context(), arguments(), {listing},
                                      [&](const publishing::RunReport& report) {
                                          done = true;
                                          EXPECT_EQ(report.end, publishing::RunEnd::Completed) << report.message;
                                      });
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // While it runs: the panel with its step, trace and Detener over the dialog.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* stop = dialog->findChild<QPushButton*>(QStringLiteral("progressStop"));
        return stop && stop->isVisible();
    }));
    EXPECT_FALSE(test::child<QPushButton>(dialog, "runClose")->isEnabled());

    ASSERT_TRUE(test::waitUntil([&] { return done; }, 180000));
    EXPECT_EQ(data.publicadas_hoy.get(), 4);
    EXPECT_EQ(data.subiendo.get(), 1);
    EXPECT_EQ(subiendo.text(), QStringLiteral("1"));
    EXPECT_EQ(data.Tabla_Por_Subir, std::vector<std::uint32_t>{1});
    ASSERT_EQ(data.Tabla_Subidos.size(), 1u);
    EXPECT_EQ(data.Tabla_Subidos[0][0], Json(listing.id_mls()));
    EXPECT_TRUE(test::child<QPushButton>(dialog, "runClose")->isEnabled());
    EXPECT_TRUE(test::child<QPlainTextEdit>(dialog, "runReport")
                    ->toPlainText()
                    .contains(QString::fromStdString(listing.id_mls() + ": publicado")));
    auto rows = conexion::selectAllPublications(conexion::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
}

TEST_F(PublishingRunDialogTest, DetenerEndsTheRunBeforeAnythingIsPublished) {
    Data data;
    data.publicadas_hoy.set(1);
    QWidget window;
    window.resize(950, 650);
    window.show();
    std::optional<publishing::RunReport> ended;
    auto* dialog = startPublishingRun(&window, data, context(), arguments(), {shortListing(5), shortListing(6)},
                                      [&](const publishing::RunReport& report) { ended = report; });
    ASSERT_NE(dialog, nullptr);
    QPushButton* stop = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        stop = dialog->findChild<QPushButton*>(QStringLiteral("progressStop"));
        return stop && stop->isVisible();
    }));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 60000));
    EXPECT_EQ(ended->end, publishing::RunEnd::Stopped);
    EXPECT_EQ(data.publicadas_hoy.get(), 1);
    EXPECT_TRUE(test::child<QLabel>(dialog, "runSummary")->text().contains(QStringLiteral("detuvo")));
    auto rows = conexion::selectAllPublications(conexion::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST_F(PublishingRunDialogTest, PendingListingsAreMarkedOrRetriedAtTheEnd) {
    publishing::PublishJournal journal(publishing::PublishJournal::fileFor(m_dir / "db", kAccount));
    ASSERT_TRUE(journal.note("P1", {localDateToday(), "Casa campestre", "https://x/P1", "Venta", "250000000"}));
    ASSERT_TRUE(journal.note("P2", {"2026-01-05", "Apartaestudio", "https://x/P2", "Alquiler", "800000"}));
    Data data;
    data.publicadas_hoy.set(2);
    QWidget window;
    window.show();
    bool done = false;
    // An empty batch: the run signs in, walks to the form and ends.
    auto* dialog = startPublishingRun(&window, data, context(), arguments(), {},
                                      [&](const publishing::RunReport&) { done = true; });
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 120000));

    auto* table = test::child<QTableWidget>(dialog, "pendingListings");
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("P1"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Casa campestre"));

    table->selectRow(0);
    QTest::mouseClick(test::child<QPushButton>(dialog, "pendingMarkPublished"), Qt::LeftButton);
    auto rows = conexion::selectAllPublications(conexion::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id_mls, "P1");
    EXPECT_EQ((*rows)[0].precio_venta, "250000000");
    EXPECT_EQ(data.publicadas_hoy.get(), 3); // noted today
    ASSERT_EQ(table->rowCount(), 1);

    table->selectRow(0);
    QTest::mouseClick(test::child<QPushButton>(dialog, "pendingRetry"), Qt::LeftButton);
    EXPECT_FALSE(table->isVisible());
    EXPECT_TRUE(journal.noted()->empty());
    EXPECT_EQ(conexion::selectAllPublications(conexion::storePath(m_dir / "db", kAccount))->size(), 1u);
}

} // namespace
} // namespace torvela
