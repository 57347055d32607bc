// The run dialog that PUBLICAR opens: a real run in headless Chromium against the stand-in's pages,
// its updates applied to the shared state on the GUI thread, Detener wired to the run.
#include "GuiTestSupport.h"
#include "ScopedEnvironment.h"
#include "StandinProcess.h"
#include "TempDir.h"

#include "account/SignIn.h"
#include "gui/AlertsTab.h"
#include "gui/BackgroundJob.h"
#include "gui/MainWindow.h"
#include "gui/ProfileTab.h"
#include "gui/ProgressPanel.h"
#include "gui/PublishTab.h"
#include "gui/PublishedTab.h"
#include "gui/PublishingLauncher.h"
#include "gui/PublishingRunDialog.h"
#include "gui/SessionState.h"
#include "gui/Tables.h"
#include "publications/Published.h"
#include "publishing/PublishJournal.h"
#include "store/Store.h"
#include "util/AccountLock.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace torvela {
namespace {

using namespace std::chrono_literals;

class PublishingRunDialogTest : public ::testing::Test {
protected:
    // Without the two browser programs it returns early and leaves s_standin null, which SetUp
    // reads as the sign to skip.
    static void SetUpTestSuite() {
        if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
            return;
        s_standin = new test::StandinProcess({"--listings", "40", "--fault", "fb_autologin&delay_ms=100"});
        auto parsed = Listing::parseArray(test::readFile(s_standin->dataDir() / "inventory.json"));
        ASSERT_TRUE(parsed);
        s_inventory = new std::vector<Listing>(std::move(*parsed));
    }
    // Deleting the null pointers of a skipped suite does nothing.
    static void TearDownTestSuite() {
        delete s_standin;
        delete s_inventory;
    }
    void SetUp() override {
        // Skipping here also keeps the test body from running, so the tests may use s_standin and
        // s_inventory without a check.
        if (!s_standin)
            GTEST_SKIP() << "chromium and chromedriver are needed";
        // Reports and evidence of the runs stay in the case's folder.
        ::setenv("XDG_DATA_HOME", (m_dir / "datos").c_str(), 1);
        ::setenv("TORVELA_SETTINGS", (m_dir / "ninguno.json").c_str(), 1);
        std::filesystem::create_directories(m_dir / "db");
        std::filesystem::create_directories(m_dir / "fotos");
        // Opened before any run, so a test can read the store and find it empty even when nothing
        // was published.
        ASSERT_TRUE(store::openStore(m_dir / "db", kAccount));
        // The switches of an earlier case are off; the sign-in stays automatic.
        s_standin->control({{"clear", "1"}});
        // The clear above also drops the sign-in fault given on the command line, so it is set
        // again, and in this order.
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    }
    void TearDown() override { test::closeAllWindows(); }

    AppContext context() const {
        AppContext c;
        s_standin->configureHeadlessRun(c.settings, "0.001");
        return c;
    }
    // The same agent as the launcher hands it over.
    account::AgentAccount agent() const {
        account::AgentAccount a;
        a.accountId = kAccount;
        a.agentId = 7;
        a.name = "Agente de Prueba";
        // The app folder is left empty; the database folder is the one where SetUp opened the
        // store and where the tests read the results.
        a.folders = {{}, m_dir / "fotos", m_dir / "db"};
        return a;
    }
    static Listing shortListing(std::size_t i) {
        // Works on a copy, so the shared inventory keeps its full texts for later tests.
        Listing l = (*s_inventory)[i];
        l.set("Description", Json("Apartamento iluminado."));
        l.set("DescriptionSector", Json("Cerca al parque."));
        return l;
    }

    // The main window of the stand-in's demo account, its store in `dbFolder`, shown and deleted when
    // closed as the program's windows are, with the publish tab loaded and room in today's quota
    // for `batch` listings.
    MainWindow* openMainWindow(const std::filesystem::path& dbFolder, int batch) {
        // Each caller names its own database folder, so its store starts empty and the rows found
        // later come from its own run.
        std::filesystem::create_directories(dbFolder);
        EXPECT_TRUE(store::openStore(dbFolder, kDemoAccount));
        AppContext c = context();
        c.today = localDateToday();
        auto start = account::loadMainWindowStart(c.http(), c.bootstrapUrl(), kDemoAccount);
        if (!start) {
            ADD_FAILURE() << start.error().message;
            return nullptr;
        }
        const Folders folders{c.settings.appFolder(), m_dir / "fotos", dbFolder};
        auto* app = new MainWindow(folders, kDemoAccount, c, std::move(start).value());
        // The window deletes itself when closed, so callers must not delete it. They hold it in a
        // QPointer, which turns null at that moment and tells them that it has really closed.
        app->setAttribute(Qt::WA_DeleteOnClose);
        app->show();
        auto* publish = app->findChild<PublishTab*>(QStringLiteral("publishTab"));
        // PUBLICAR takes its batch from this tab, so the listings must be loaded before a test
        // presses it.
        EXPECT_TRUE(test::waitUntil([&] { return publish->isLoaded(); }, 60000));
        // Replaces the quota the window drew for itself, which would allow a far longer run; with
        // 4 the day's label reads "1 de 4" after one listing.
        app->state().dailyLimit.set(batch);
        return app;
    }
    // PUBLICAR on the main window: the run's dialog once the run has recorded its first listing.
    static PublishingRunDialog* publishUntilTheFirstRecord(MainWindow& app) {
        auto* publishButton =
            test::child<QPushButton>(app.findChild<PublishTab*>(QStringLiteral("publishTab")), "publish");
        EXPECT_TRUE(publishButton->isEnabled());
        QTest::mouseClick(publishButton, Qt::LeftButton);
        // The button is off as soon as the click returns, so a second press cannot start another
        // run.
        EXPECT_FALSE(publishButton->isEnabled());
        // The launcher makes the dialog during the click, so it can be looked up at once; null
        // means that no run was started.
        auto* dialog = app.findChild<PublishingRunDialog*>();
        if (!dialog)
            return nullptr;
        // Also stops waiting when the run ends, so a run that fails early does not cost the full
        // three minutes; the next check then tells the two apart.
        EXPECT_TRUE(
            test::waitUntil([&] { return !app.state().publishedRows.empty() || !dialog->isRunning(); }, 180000));
        EXPECT_TRUE(dialog->isRunning()) << "the run ended before the close";
        return dialog;
    }
    std::size_t receivedCount() const {
        std::ifstream in(s_standin->dataDir() / "received" / "marketplace.jsonl");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            lines += !line.empty();
        return lines;
    }
    // After the run: the publish and published tables say what the store says, and every ad the
    // stand-in received since `receivedBefore` has its row or is noted as pending.
    void expectTablesMatchTheStore(MainWindow& app, const std::filesystem::path& dbFolder,
                                   std::size_t receivedBefore) const {
        // Takes the store as the truth and compares the other places with it: the published rows
        // must name the same ids, and neither the shared list of positions nor the publish table
        // may still hold one of them.
        auto rows = store::selectAllPublications(store::storePath(dbFolder, kDemoAccount));
        ASSERT_TRUE(rows);
        EXPECT_FALSE(rows->empty());
        std::set<std::string> stored;
        for (const auto& row : *rows)
            stored.insert(row.mlsId);
        const SessionState& state = app.state();
        std::set<std::string> published;
        // An id can be a JSON string or a number. dump() would put quotes round a string, so "A-1"
        // would not match the store's A-1; for a number such as 12 it gives the plain digits.
        for (const auto& row : state.publishedRows)
            published.insert(row.at(0).is_string() ? row.at(0).get<std::string>() : row.at(0).dump());
        EXPECT_EQ(published, stored);
        // These are positions in the inventory and not ids, so each is looked up before it is
        // compared.
        for (std::uint32_t position : state.toPublishRows)
            EXPECT_FALSE(stored.count(std::string(state.inventory().idText(position))));
        auto* model = app.findChild<PublishTab*>(QStringLiteral("publishTab"))->model();
        EXPECT_EQ(static_cast<std::size_t>(model->rowCount()), state.toPublishRows.size());
        for (int r = 0; r < model->rowCount(); ++r)
            EXPECT_FALSE(stored.count(std::string(state.inventory().idText(model->position(r)))));
        EXPECT_EQ(state.toPublishCount.get(), model->rowCount());
        // Listings whose publish click was noted but has no record yet.
        auto pending = publishing::pendingListings(dbFolder, kDemoAccount);
        ASSERT_TRUE(pending);
        // Balances the books: with 3 ads received and 2 rows stored, exactly 1 listing must be
        // pending. A smaller sum would mean that an ad went out and was forgotten.
        EXPECT_EQ(receivedCount() - receivedBefore, rows->size() + pending->size());
    }

    static constexpr long long kAccount = 55;
    static constexpr long long kDemoAccount = 1;
    // Static, since the process must outlive the single tests; started and deleted in the suite's
    // set-up and tear-down.
    static inline test::StandinProcess* s_standin = nullptr;
    static inline std::vector<Listing>* s_inventory = nullptr;
    test::TempDir m_dir;
};

TEST_F(PublishingRunDialogTest, PublishesTheBatchAndUpdatesTheSharedStateOnTheGuiThread) {
    const Listing listing = shortListing(3);
    SessionState state;
    // The publish table: the batch's listing and another one, as positions in the inventory.
    auto inventory = std::make_shared<Inventory>();
    // The batch's listing becomes position 0 and the other one position 1; the state's lists hold
    // these numbers.
    inventory->add(Listing(listing));
    inventory->add(Listing((*s_inventory)[4]));
    state.searchedInventory = inventory;
    state.toPublishRows = {0, 1};
    // Starts at 3 and not 0, so the 4 expected later shows that the run adds to the day's count
    // and does not replace it.
    state.publishedToday.set(3);
    state.toPublishCount.set(2);
    QWidget window;
    window.resize(950, 650);
    window.show();
    QLabel toPublishCount;
    // Bound before the run, so the label can read 1 afterwards only if the change goes through the
    // cell.
    state.toPublishCount.bind(&toPublishCount);

    bool done = false;
    auto* dialog =
        startPublishingRun(&window, state, context(), agent(), {listing}, [&](const publishing::RunReport& report) {
            // A plain bool is enough, because the callback runs on the GUI thread, inside the
            // event loop that waitUntil turns.
            done = true;
            EXPECT_EQ(report.end, publishing::RunEnd::Completed) << report.message;
        });
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // While it runs: the panel with its step, trace and Detener over the dialog.
    ASSERT_TRUE(test::waitUntil([&] {
        // Looked up anew on each try, since the button may not exist yet when the dialog appears.
        auto* stop = dialog->findChild<QPushButton*>(QStringLiteral("progressStop"));
        return stop && stop->isVisible();
    }));
    EXPECT_FALSE(test::child<QPushButton>(dialog, "runClose")->isEnabled());

    ASSERT_TRUE(test::waitUntil([&] { return done; }, 180000));
    EXPECT_EQ(state.publishedToday.get(), 4);
    EXPECT_EQ(state.toPublishCount.get(), 1);
    EXPECT_EQ(toPublishCount.text(), QStringLiteral("1"));
    // Position 0 has left the list, and position 1 keeps its number because the inventory itself
    // does not change.
    EXPECT_EQ(state.toPublishRows, std::vector<std::uint32_t>{1});
    ASSERT_EQ(state.publishedRows.size(), 1u);
    EXPECT_EQ(state.publishedRows[0][0], Json(listing.mlsId()));
    EXPECT_TRUE(test::child<QPushButton>(dialog, "runClose")->isEnabled());
    EXPECT_TRUE(test::child<QPlainTextEdit>(dialog, "runReport")
                    ->toPlainText()
                    .contains(QString::fromStdString(listing.mlsId() + ": publicado")));
    auto rows = store::selectAllPublications(store::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
}

TEST_F(PublishingRunDialogTest, DetenerEndsTheRunBeforeAnythingIsPublished) {
    SessionState state;
    // A day that already has one publication: the stopped run must leave this 1 alone.
    state.publishedToday.set(1);
    QWidget window;
    window.resize(950, 650);
    window.show();
    std::optional<publishing::RunReport> ended;
    auto* dialog = startPublishingRun(&window, state, context(), agent(), {shortListing(5), shortListing(6)},
                                      [&](const publishing::RunReport& report) { ended = report; });
    ASSERT_NE(dialog, nullptr);
    QPushButton* stop = nullptr;
    // The press has to wait for the progress panel, so the run is already working when it is told
    // to stop.
    ASSERT_TRUE(test::waitUntil([&] {
        stop = dialog->findChild<QPushButton*>(QStringLiteral("progressStop"));
        return stop && stop->isVisible();
    }));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 60000));
    // Stopping is an end of its own, told apart from Failed and Completed.
    EXPECT_EQ(ended->end, publishing::RunEnd::Stopped);
    EXPECT_EQ(state.publishedToday.get(), 1);
    EXPECT_TRUE(test::child<QLabel>(dialog, "runSummary")->text().contains(QStringLiteral("detuvo")));
    auto rows = store::selectAllPublications(store::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST_F(PublishingRunDialogTest, PendingListingsAreMarkedOrRetriedAtTheEnd) {
    publishing::PublishJournal journal(publishing::PublishJournal::fileFor(m_dir / "db", kAccount));
    // P1 carries today's date and P2 an older one, because marking a listing as published adds to
    // today's count just for the first kind.
    ASSERT_TRUE(journal.note("P1", {localDateToday(), "Casa campestre", "https://x/P1", "Venta", "250000000"}));
    ASSERT_TRUE(journal.note("P2", {"2026-01-05", "Apartaestudio", "https://x/P2", "Alquiler", "800000"}));
    SessionState state;
    state.publishedToday.set(2);
    QWidget window;
    window.show();
    bool done = false;
    // An empty batch: the run signs in, walks to the form and ends.
    auto* dialog =
        startPublishingRun(&window, state, context(), agent(), {}, [&](const publishing::RunReport&) { done = true; });
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 120000));

    auto* table = test::child<QTableWidget>(dialog, "pendingListings");
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("P1"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Casa campestre"));

    table->selectRow(0);
    // The answer "published" moves the listing from the journal to the store with the details
    // noted at the click, such as the price 250000000.
    QTest::mouseClick(test::child<QPushButton>(dialog, "pendingMarkPublished"), Qt::LeftButton);
    auto rows = store::selectAllPublications(store::storePath(m_dir / "db", kAccount));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].mlsId, "P1");
    EXPECT_EQ((*rows)[0].salePrice, "250000000");
    // From 2 to 3, since P1 was noted today.
    EXPECT_EQ(state.publishedToday.get(), 3); // noted today
    ASSERT_EQ(table->rowCount(), 1);

    table->selectRow(0);
    // The answer "retry" forgets the note without recording anything: the store still has its one
    // row and the listing may be published again. With no rows left, the table hides.
    QTest::mouseClick(test::child<QPushButton>(dialog, "pendingRetry"), Qt::LeftButton);
    EXPECT_FALSE(table->isVisible());
    EXPECT_TRUE(journal.noted()->empty());
    EXPECT_EQ(store::selectAllPublications(store::storePath(m_dir / "db", kAccount))->size(), 1u);
}

// The run dialog steps aside (its ✕, Esc) and the main window stays usable while the run works: the
// published tab follows the run's records (its table and counts, and the publish tab's labels) and
// is sorted and exported meanwhile; what would change the store is off, saying why; the strip
// follows the run, its Detener stops it and "Ver detalle" brings the dialog back with the report.
TEST_F(PublishingRunDialogTest, TheRunLeavesTheMainWindowUsableAndTheStripStopsIt) {
    struct Case {
        const char* way;
        std::function<void(PublishingRunDialog*)> close;
    };
    const Case cases[] = {
        {"✕ de la ventana", [](PublishingRunDialog* dialog) { dialog->windowHandle()->close(); }},
        {"Esc",
         [](PublishingRunDialog* dialog) {
             // Esc goes to the widget with the focus, as a real key press would, and climbs to the
             // dialog when that widget does not use it. A hidden focus widget is passed over for
             // the dialog itself.
             QWidget* focus = dialog->focusWidget();
             if (!focus || !focus->isVisible())
                 focus = dialog;
             QTest::keyClick(focus, Qt::Key_Escape);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // A new folder for each way of closing (db-1, db-2), so the second round does not meet the
        // first one's records.
        const auto dbFolder = m_dir / ("db-" + std::to_string(++round));
        const std::size_t receivedBefore = receivedCount();
        QPointer<MainWindow> app = openMainWindow(dbFolder, 4);
        ASSERT_TRUE(app);
        auto* publishTab = app->findChild<PublishTab*>(QStringLiteral("publishTab"));
        auto* publishedTab = app->findChild<PublishedTab*>(QStringLiteral("publishedTab"));
        auto* strip = test::child<QFrame>(app, "runStrip");
        EXPECT_FALSE(strip->isVisible());
        QPointer<PublishingRunDialog> dialog = publishUntilTheFirstRecord(*app);
        ASSERT_TRUE(dialog);
        // A modal dialog would keep the main window from taking clicks, and the rest of this test
        // depends on them.
        EXPECT_FALSE(dialog->isModal());

        // While the run works this hides the dialog and leaves the run alone; the same action near
        // the end of the loop, with the report on screen, destroys it.
        c.close(dialog);
        test::settle();
        ASSERT_TRUE(dialog) << "the dialog is only put aside";
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(dialog->isRunning());
        EXPECT_TRUE(strip->isVisible());
        EXPECT_TRUE(test::child<QLabel>(app, "runStripListing")->text().startsWith(QStringLiteral("Inmueble ")));

        // The records so far show without a refresh.
        auto stored = store::selectAllPublications(store::storePath(dbFolder, kDemoAccount));
        ASSERT_TRUE(stored);
        ASSERT_FALSE(stored->empty());
        // Counted with the account's own period, since a publication dated today counts for the
        // month only if the period contains today.
        long long inPeriod = 0;
        for (const auto& row : *stored)
            inPeriod += published::inPeriod(row.date, app->account().periodFirstDay, app->account().periodLastDay);
        // No event loop turns between reading the store and the label checks below, so the window
        // does not take in further records while they are compared.
        const QString recorded = QString::number(stored->size());
        EXPECT_EQ(publishedTab->model()->rowCount(), static_cast<int>(stored->size()));
        EXPECT_EQ(test::child<QLabel>(publishedTab, "publishedToday")->text(), recorded);
        EXPECT_EQ(test::child<QLabel>(publishedTab, "publishedToDate")->text(), recorded);
        EXPECT_EQ(app->state().publishedThisMonth.get(), inPeriod);
        EXPECT_EQ(test::child<QLabel>(publishTab, "dailyCount")->text(),
                  QStringLiteral("Publicaciones diarias: %1 de 4").arg(recorded));
        EXPECT_TRUE(test::child<QLabel>(publishTab, "monthlyCount")
                        ->text()
                        .startsWith(QStringLiteral("Publicaciones mensuales: %1 de ").arg(inPeriod)));

        // Browsed meanwhile: sorted and exported.
        app->notebook()->setCurrentWidget(publishedTab);
        // Sorted while the run still adds rows, so the export that follows works on a table that
        // is both sorted and growing.
        publishedTab->model()->sortByHeading(0);
        const auto csv = m_dir / ("publicadas-" + std::to_string(round) + ".csv");
        {
            // In place before the click, because the export ends with a message box that must be
            // answered for the test to go on; its one text shows that the export finished.
            test::BoxAnswerer boxes;
            QTest::mouseClick(test::child<QPushButton>(publishedTab, "exportCsv"), Qt::LeftButton);
            QFileDialog* save = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                save = app->findChild<QFileDialog*>(QStringLiteral("saveCsvDialog"));
                return save && save->isVisible();
            }));
            // This is the name of the line edit inside Qt's own file dialog, so the test relies on
            // that dialog and not on the platform's.
            auto* name = save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(csv.string()));
            QTest::keyClick(name, Qt::Key_Return);
            ASSERT_TRUE(test::waitUntil([&] { return boxes.texts().size() == 1; }));
        }
        EXPECT_TRUE(test::readFile(csv).find(stored->front().mlsId) != std::string::npos);

        // What would change the store or start a run is off, and says why.
        const std::vector<QPushButton*> busy = {
            test::child<QPushButton>(publishTab, "publish"),
            test::child<QPushButton>(app->findChild<AlertsTab*>(QStringLiteral("alertsTab")), "markSold"),
            test::child<QPushButton>(app->findChild<ProfileTab*>(QStringLiteral("profileTab")), "updateData")};
        // One button from each of three tabs. They share one reason text, so the agent reads the
        // same explanation wherever the click is refused.
        for (QPushButton* button : busy) {
            EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
            EXPECT_EQ(button->toolTip(), RunCell::busyText()) << button->objectName().toStdString();
        }

        QTest::mouseClick(test::child<QPushButton>(app, "runStripStop"), Qt::LeftButton);
        // The pointer is tested first, since the dialog could be deleted while the loop turns.
        // report() gives nothing until the run has ended.
        ASSERT_TRUE(test::waitUntil([&] { return dialog && dialog->report(); }, 60000));
        EXPECT_EQ(dialog->report()->end, publishing::RunEnd::Stopped) << dialog->report()->message;
        test::settle();
        // The end of the run must not bring a dialog that was put aside back in front of the
        // agent; the strip's button does that.
        EXPECT_FALSE(dialog->isVisible()) << "the report waits for the agent's look";
        for (QPushButton* button : busy) {
            EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " comes back";
            EXPECT_TRUE(button->toolTip().isEmpty());
        }
        // Checked after the stop, when the worker no longer adds records that could upset the
        // comparison.
        expectTablesMatchTheStore(*app, dbFolder, receivedBefore);
        QTest::mouseClick(test::child<QPushButton>(app, "runStripDetail"), Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(test::child<QLabel>(dialog, "runSummary")->text().contains(QStringLiteral("detuvo")));

        // Once the report shows, the same close closes it, and the strip goes with it.
        c.close(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog; }));
        test::settle();
        EXPECT_FALSE(strip->isVisible());
        // The strip's room is given back, so the window has its usual height again.
        EXPECT_EQ(app->height(), 650);
        app->close();
        test::settle();
    }
}

// Closing the main window during a run stops the run first; the window waits for the run's end and
// the agent's look at the report (which names what may be pending), then closes. Nothing is lost:
// the store, the tables and what the stand-in received agree.
TEST_F(PublishingRunDialogTest, ClosingTheMainWindowDuringARunStopsTheRunFirstAndLosesNothing) {
    const auto dbFolder = m_dir / "db-principal";
    // Taken before the run, because the log still holds the ads of earlier tests.
    const std::size_t receivedBefore = receivedCount();
    QPointer<MainWindow> app = openMainWindow(dbFolder, 4);
    ASSERT_TRUE(app);
    QPointer<PublishingRunDialog> dialog = publishUntilTheFirstRecord(*app);
    ASSERT_TRUE(dialog);

    // The first close request does not close the window: it asks the run to stop and leaves the
    // window waiting. The checks below follow the order: run ended, report read, window gone.
    app->windowHandle()->close();
    test::settle();
    ASSERT_TRUE(app) << "the main window waits for the run";
    EXPECT_TRUE(app->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return dialog && dialog->report(); }, 60000));
    EXPECT_EQ(dialog->report()->end, publishing::RunEnd::Stopped) << dialog->report()->message;
    test::settle();
    ASSERT_TRUE(app) << "the report stays on screen until the agent closes it";
    expectTablesMatchTheStore(*app, dbFolder, receivedBefore);

    // The test does not close the main window again. Dismissing the report completes the close
    // that was asked for earlier.
    QTest::mouseClick(test::child<QPushButton>(dialog, "runClose"), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !app; })) << "then the main window closes";
}

// A second run of the account is refused before Chrome starts; the dialog says who holds the account
// and can be closed.
TEST_F(PublishingRunDialogTest, ARunRefusedByTheAccountLockSaysWhoHoldsIt) {
    // Kept in a variable for the whole test, because the lock must still be held when the run asks
    // for it. The name given here is the one the summary must show.
    auto held = AccountLock::acquire(m_dir / "db", kAccount, "torvela-cli publish");
    ASSERT_TRUE(held) << held.error().message;
    const std::size_t receivedBefore = receivedCount();
    SessionState state;
    QWidget window;
    window.show();
    std::optional<publishing::RunReport> ended;
    QPointer<PublishingRunDialog> dialog =
        startPublishingRun(&window, state, context(), agent(), {shortListing(9)},
                           [&](const publishing::RunReport& report) { ended = report; });
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 30000));
    EXPECT_EQ(ended->end, publishing::RunEnd::Failed);
    const QString summary = test::child<QLabel>(dialog, "runSummary")->text();
    EXPECT_TRUE(summary.contains(QStringLiteral("torvela-cli publish"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("en uso"))) << summary.toStdString();
    // Neither the ads received nor the store may change, which shows that the refusal came before
    // any publishing.
    EXPECT_EQ(receivedCount(), receivedBefore);
    EXPECT_TRUE(store::selectAllPublications(store::storePath(m_dir / "db", kAccount))->empty());
    QTest::mouseClick(test::child<QPushButton>(dialog, "runClose"), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !dialog; }));
}

// A publish click whose page does not confirm it (the page load passes its time-out while the ad
// arrives) leaves the listing pending: the report's line says so, the pending list names it for the
// agent's answer, and the shared state does not count it as published.
TEST_F(PublishingRunDialogTest, AListingClickedWithoutARecordIsPendingInTheReportAndTheList) {
    // The page answers after 8 seconds, while the browser is told below to give up after 2, so the
    // click is made but its confirmation never arrives in time.
    s_standin->control({{"fault", "fb_slow_publish"}, {"delay_ms", "8000"}});
    const Listing listing = shortListing(10);
    SessionState state;
    auto inventory = std::make_shared<Inventory>();
    inventory->add(Listing(listing));
    state.searchedInventory = inventory;
    state.toPublishRows = {0};
    QWidget window;
    window.show();
    // The options are built here and the dialog started directly, not through startPublishingRun,
    // so that the time-out can be shortened. For the same reason the test sets delete-on-close
    // itself.
    auto options = publishing::RunOptions::fromSettings(context().settings);
    ASSERT_TRUE(options) << options.error().message;
    options->browser.pageLoadTimeout = std::chrono::seconds(2);
    QPointer<PublishingRunDialog> dialog = new PublishingRunDialog(&window, state);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<publishing::RunReport> ended;
    dialog->start(agent(), {listing}, std::move(*options), 0.001,
                  [&](const publishing::RunReport& report) { ended = report; });
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 120000));

    EXPECT_NE(ended->end, publishing::RunEnd::Completed);
    const QString id = QString::fromStdString(listing.mlsId());
    EXPECT_TRUE(test::child<QPlainTextEdit>(dialog, "runReport")
                    ->toPlainText()
                    .contains(id + QStringLiteral(": pendiente de revisar en Facebook")))
        << test::child<QPlainTextEdit>(dialog, "runReport")->toPlainText().toStdString();
    EXPECT_TRUE(test::child<QLabel>(dialog, "runSummary")->text().contains(id));
    auto* pending = test::child<QTableWidget>(dialog, "pendingListings");
    EXPECT_TRUE(pending->isVisible());
    ASSERT_EQ(pending->rowCount(), 1);
    EXPECT_EQ(pending->item(0, 0)->text(), id);
    // Neither side of the state moves: the listing is not among the published rows and keeps its
    // place in the list to publish, until the agent answers in the pending list.
    EXPECT_TRUE(state.publishedRows.empty());
    EXPECT_EQ(state.toPublishRows, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(test::child<QPushButton>(dialog, "runClose")->isEnabled());
}

// Opens the addresses of one scheme instead of the desktop, recording them.
class SchemeCatcher : public QObject {
    Q_OBJECT
public:
    explicit SchemeCatcher(QString scheme) : m_scheme(std::move(scheme)) {
        // Qt calls the handler by its name as text, so `open` must stay a slot with this name and
        // signature, and the class needs Q_OBJECT and the moc file included at the end.
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    // Without this Qt would go on calling an object that no longer exists.
    ~SchemeCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    QString m_scheme;
};

// The dialog's table lists the batch before the run and says how each listing ended: a listing
// whose price field never came failed at that step, with a button that opens its screenshot; the
// one after it was never reached.
TEST_F(PublishingRunDialogTest, TheTableShowsTheBatchAndAFailedListingWithItsStepAndEvidence) {
    s_standin->control({{"fault", "fb_missing"}, {"element", "price"}});
    const std::vector<Listing> batch = {shortListing(12), shortListing(13)};
    SessionState state;
    QWidget window;
    window.show();
    auto options = publishing::RunOptions::fromSettings(context().settings);
    ASSERT_TRUE(options) << options.error().message;
    // The price field never appears, so the run waits for it until this limit; one second makes
    // the failure come soon.
    options->bounds.fieldLimit = std::chrono::seconds(1);
    QPointer<PublishingRunDialog> dialog = new PublishingRunDialog(&window, state);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<publishing::RunReport> ended;
    dialog->start(agent(), batch, std::move(*options), 0.001,
                  [&](const publishing::RunReport& report) { ended = report; });
    auto* table = test::child<QTableWidget>(dialog, "runListings");
    // start() fills the table before it returns, so the queued rows can be checked at once, before
    // the event loop brings any news of the run.
    ASSERT_EQ(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(table->item(row, 0)->text().toStdString(), batch[static_cast<std::size_t>(row)].mlsId());
        EXPECT_EQ(table->item(row, 1)->text().toStdString(), batch[static_cast<std::size_t>(row)].display("Titulo"));
        EXPECT_EQ(table->item(row, 2)->text(), QStringLiteral("en cola"));
    }
    // Also ends when the run does, so a step that passes too quickly to be seen does not hold the
    // test for two minutes.
    ASSERT_TRUE(test::waitUntil([&] { return table->item(0, 2)->text() == QStringLiteral("publicando") || ended; },
                                120000));
    EXPECT_TRUE(test::child<QLabel>(dialog, "runHeading")
                    ->toolTip()
                    .startsWith(QStringLiteral("Inmueble 1 de 2: ") + QString::fromStdString(batch[0].mlsId())));
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 120000));

    ASSERT_EQ(ended->listings.size(), 2u);
    EXPECT_EQ(ended->listings[0].title, batch[0].display("Titulo"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("falló"));
    // The table must show the same step the report holds; the next line makes sure that two empty
    // texts do not pass as equal.
    EXPECT_EQ(table->item(0, 3)->text().toStdString(), ended->listings[0].step);
    EXPECT_FALSE(ended->listings[0].step.empty());
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("no publicado"));
    ASSERT_FALSE(ended->listings[0].evidence.empty());
    EXPECT_TRUE(std::filesystem::exists(ended->listings[0].evidence));
    // The button's name carries the listing's id, which lets the test show that the failed row has
    // one and the row never reached has none.
    auto* evidence = dialog->findChild<QPushButton*>(QStringLiteral("evidence-") +
                                                     QString::fromStdString(batch[0].mlsId()));
    ASSERT_NE(evidence, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("evidence-") + QString::fromStdString(batch[1].mlsId())),
              nullptr);
    SchemeCatcher files(QStringLiteral("file"));
    QTest::mouseClick(evidence, Qt::LeftButton);
    ASSERT_EQ(files.opened.size(), 1u);
    EXPECT_EQ(files.opened[0].toLocalFile().toStdString(), ended->listings[0].evidence.string());
}

// A dialog destroyed with its window before the run ended (the window deleted outright): the
// launcher still hears the end, once the destruction is over.
TEST_F(PublishingRunDialogTest, TheLauncherHearsTheEndWhenTheWindowGoesBeforeTheRun) {
    SessionState state;
    // Owned by the test so that it can be destroyed in the middle of the run, taking the dialog,
    // its child, with it.
    auto window = std::make_unique<QWidget>();
    window->show();
    PublishingRequest request;
    request.batch = {shortListing(8)};
    request.account = agent();
    int ended = 0;
    defaultPublishingLauncher(context())->start(window.get(), state, request, [&] { ++ended; });
    auto* dialog = window->findChild<PublishingRunDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isRunning());
    window.reset();
    // The end is delivered by a later turn of the event loop, so the launcher's callback never
    // works with a half-destroyed window.
    EXPECT_EQ(ended, 0) << "not while the window is being destroyed";
    EXPECT_TRUE(test::waitUntil([&] { return ended == 1; }));
    // Joins the worker before the test returns, since the callback refers to a local variable. It
    // also gives a late end the chance to show up as a second call, which the last check excludes.
    BackgroundJob::stopAndWaitForAll();
    test::settle();
    EXPECT_EQ(ended, 1);
}

// A run that throws ends like any failed run: its report says why, Close works and `done` runs.
TEST(PublishingRunDialogFailure, ARunThatThrowsEndsWithItsReportAndCanBeClosed) {
    SessionState state;
    QWidget window;
    window.show();
    QPointer<PublishingRunDialog> dialog = new PublishingRunDialog(&window, state);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<publishing::RunReport> ended;
    int finished = 0;
    QObject::connect(dialog, &PublishingRunDialog::runFinished, &window, [&] { ++finished; });
    dialog->startWork(
        [](const JobControl&, publishing::RunObserver&) -> publishing::RunReport {
            throw std::runtime_error("chrome no respondió");
        },
        2, [&](const publishing::RunReport& report) { ended = report; });
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }));
    // The exception becomes an ordinary failed report carrying its text, and both the signal and
    // the callback still come.
    EXPECT_EQ(ended->end, publishing::RunEnd::Failed);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(test::child<QLabel>(dialog, "runSummary")->text().contains(QStringLiteral("chrome no respondió")));
    auto* close = test::child<QPushButton>(dialog, "runClose");
    EXPECT_TRUE(close->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !dialog; }));
}

// A run refused before it starts (a bad setting): the agent is told why, no dialog opens, and the
// launcher hears the end once, so PUBLICAR comes back.
TEST(PublishingRunDialogFailure, TheLauncherHearsTheEndOfARunRefusedBeforeItStarts) {
    test::TempDir config;
    test::ScopedEnvironment noSelectors{{"XDG_CONFIG_HOME", config.path().string()},
                                        {"TORVELA_PAUSE_SCALE", std::nullopt}};
    AppContext context;
    // Not a number, so the options cannot be built from these settings. The environment variable
    // was removed above, which leaves this value as the one in play.
    context.settings.set("pause_scale", "rápido");
    test::BoxAnswerer boxes;
    SessionState state;
    QWidget window;
    window.show();
    PublishingRequest request;
    request.account.accountId = 55;
    request.account.folders = {{}, config.path() / "fotos", config.path() / "db"};
    int ended = 0;
    defaultPublishingLauncher(context)->start(&window, state, request, [&] { ++ended; });
    // Unlike a run that loses its window, a refused one calls back before start() returns, so
    // there is nothing to wait for.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(window.findChild<PublishingRunDialog*>(), nullptr);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith(QStringLiteral("No se puede publicar:"))) << boxes.texts()[0].toStdString();
    EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("pause_scale"))) << boxes.texts()[0].toStdString();
    test::settle();
    // Counted again after the event loop has turned, to rule out a second, delayed call.
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace torvela

#include "PublishingRunDialogTest.moc"
