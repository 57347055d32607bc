// Saves pictures of the shell's windows into the build folder, to be looked at by a person.
#include "GuiTestSupport.h"
#include "StandinProcess.h"

#include "account/SignIn.h"
#include "gui/AlertsTab.h"
#include "gui/Gui.h"
#include "gui/MainWindow.h"
#include "gui/ProfileTab.h"
#include "gui/ProgressPanel.h"
#include "gui/PublishTab.h"
#include "gui/PublishingRunDialog.h"
#include "gui/SignInWindow.h"
#include "gui/SignUpWindow.h"
#include "gui/Tables.h"
#include "gui/WorkLinksTab.h"
#include "inventory/Retrieval.h"
#include "publishing/PublishJournal.h"
#include "service/ServiceClient.h"
#include "store/Store.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace torvela;
using namespace torvela::test;

namespace {

// Renders the widget into a PNG and prints its path. The fatal assertions in here return from this
// helper and not from the test that called it, so after a picture that could not be written the
// test still goes on to its next step. grab() paints the widget and its children; a separate
// top-level window lying over it does not get into the picture.
void save(QWidget* window, const char* name) {
    std::filesystem::create_directories(TORVELA_SCREENSHOT_DIR);
    const auto path = std::filesystem::path(TORVELA_SCREENSHOT_DIR) / name;
    // Runs the event loop for a moment so that layouts and repaints queued by the step before are
    // carried out. The callers rely on this when they switch a tab and save at once.
    QTest::qWait(50);
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    // The pixmap is measured in device pixels and the window in logical ones, so the two agree at
    // a scale factor of 1. On a scaled display this reports a failure, but being an EXPECT it
    // still lets the picture be written.
    EXPECT_EQ(picture.size(), window->size());
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
    std::printf("%s\n", path.c_str());
}

// Presses ENVIAR and waits until the press has been handled.
void pressEnviar(SignUpWindow& signUp) {
    // The spy has to exist before the click: a press turned down at once may emit its signal while
    // mouseClick is still running, and a spy made afterwards would miss it.
    QSignalSpy finished(&signUp, &SignUpWindow::pressFinished);
    QTest::mouseClick(signUp.findChild<QPushButton*>(QStringLiteral("submit")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));
}

TEST(Screenshots, SignInSignUpThanksAndMainWindow) {
    StandinProcess standin({"--listings", "20"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());

    SignInWindow* form = nullptr;
    // The call returns the window and also hands back the form inside it through the second
    // argument; the window is what gets shown and pictured, the form is what tells when it is
    // ready or busy.
    QPointer<QWidget> signIn = openSignInWindow(env.context(), &form);
    signIn->show();
    ASSERT_TRUE(waitUntil([&] { return form->isReady(); }));
    typeText(signIn->findChild<QLineEdit*>(QStringLiteral("email")), QString::fromStdString(standin.demoEmail()));
    // This sign-in is expected to be refused, which keeps the window open for the same button to
    // be pressed again below.
    typeText(signIn->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("equivocada"));
    QTest::mouseClick(signIn->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }));
    save(signIn, "sign-in.png");

    // A slow service: the window stays, with its progress panel, while the account is looked up.
    standin.control({{"fault", "slow"}, {"path", "users.php"}, {"delay_ms", "2000"}});
    // The fields still hold what was typed above, so this repeats the same attempt. The 2000 ms
    // delay has to be in force before the click, or the answer could arrive before the progress
    // card is seen.
    QTest::mouseClick(signIn->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return form->progressPanel()->isCardShown(); }));
    save(signIn, "sign-in-slow.png");
    // The slow request is left to finish before the fault is cleared, so the next part starts with
    // an idle form and a service at normal speed.
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }));
    standin.control({{"clear", "1"}});

    auto endpoints = Endpoints::fetch(env.context().http(), env.context().bootstrapUrl(), EndpointConsumer::SignUp);
    ASSERT_TRUE(endpoints);
    SignUpWindow signUp(env.appFolder(), *endpoints, env.context());
    signUp.show();
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("email")), QStringLiteral("nueva@torvela"));
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("name")), QStringLiteral("Nueva Agente"));
    save(&signUp, "sign-up-empty.png");
    // Password and mobile are still empty here, so this press yields the messages and not an
    // account. pressFinished is emitted for such a press too, otherwise the helper would wait
    // until its limit.
    pressEnviar(signUp);
    save(&signUp, "sign-up-messages.png");
    // Adds the two missing fields; email and name stay as typed before the first press.
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("clave"));
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("mobile")), QStringLiteral("3001234567"));
    // While it sends: the card centred over the window.
    standin.control({{"fault", "slow"}, {"path", "inserta_agente.php"}, {"delay_ms", "1500"}});
    // A spy of its own in place of pressEnviar, which would return only after the press had ended,
    // too late for a picture of the sending. Made after the first press, it counts from zero.
    QSignalSpy sent(&signUp, &SignUpWindow::pressFinished);
    QTest::mouseClick(signUp.findChild<QPushButton*>(QStringLiteral("submit")), Qt::LeftButton);
    auto* sending = signUp.findChild<ProgressPanel*>();
    ASSERT_TRUE(sending);
    // The second condition ends the wait if the press finishes without the card having been seen,
    // so the test does not sit until the limit.
    ASSERT_TRUE(waitUntil([&] { return sending->isCardShown() || sent.count() == 1; }));
    save(&signUp, "sign-up-sending.png");
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }, 60000));
    standin.control({{"clear", "1"}});
    ASSERT_TRUE(signUp.thanked());
    save(&signUp, "sign-up-thanks.png");

    const auto folders = *prepareFolders(env.context().settings);
    auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), 1);
    ASSERT_TRUE(start);
    // The account number must be the one the start data was loaded for. The value is moved out of
    // start, which must not be read after this.
    MainWindow app(folders, 1, env.context(), std::move(start).value());
    app.show();
    // Taken before any wait for loading, so the tabs may still be filling in this picture.
    save(&app, "main-window.png");

    // The profile tab once loaded (and the inventory with it), after an update and a photo the
    // service cannot take.
    ASSERT_TRUE(waitUntil([&] { return app.findChild<PublishTab*>()->isLoaded(); }, 60000));
    auto* profile = app.findChild<ProfileTab*>();
    ASSERT_TRUE(profile);
    ASSERT_TRUE(waitUntil([&] { return profile->isReady(); }));
    save(&app, "profile-tab.png");
    QSignalSpy updated(profile, &ProfileTab::updateFinished);
    QTest::mouseClick(profile->findChild<QPushButton*>(QStringLiteral("updateData")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }, 60000));
    QSignalSpy photoDone(profile, &ProfileTab::photoFinished);
    // The photo is generated and written to the work folder, so the test needs no image file of
    // its own.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    const auto pictureFile = env.workFolder() / "retrato.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(pictureFile.string())));
    profile->uploadPhoto(QString::fromStdString(pictureFile.string())); // no FTP server is configured
    // photoFinished reports the end of the attempt, not its success, so it is awaited even though
    // this upload has nowhere to go.
    ASSERT_TRUE(waitUntil([&] { return photoDone.count() == 1; }, 60000));
    save(&app, "profile-tab-statuses.png");

    // The work-links tab after a search.
    app.notebook()->setCurrentIndex(4);
    auto* links = app.findChild<WorkLinksTab*>();
    ASSERT_TRUE(links);
    ASSERT_TRUE(waitUntil([&] { return links->isReady(); }));
    QSignalSpy searched(links, &WorkLinksTab::searchFinished);
    // The code is the group digit followed by the listing number less the agent number, padded to
    // six digits: 100000 - 25 = 99975, which gives 1 and 099975.
    typeText(links->findChild<QLineEdit*>(QStringLiteral("code")), QStringLiteral("1099975")); // 1-100000, agent 25
    QTest::mouseClick(links->findChild<QPushButton*>(QStringLiteral("search")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return searched.count() == 1; }, 60000));
    save(&app, "work-links-tab.png");
}

TEST(Screenshots, WorkLinksOfGroupSixWithTheCapturingAgent) {
    StandinProcess standin({"--listings", "20"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
    const auto folders = *prepareFolders(env.context().settings);
    auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), 3);
    ASSERT_TRUE(start);
    MainWindow app(folders, 3, env.context(), std::move(start).value());
    app.show();
    // Tabs are chosen by position, so adding or moving a tab in the main window shifts what these
    // pictures show.
    app.notebook()->setCurrentIndex(4);
    auto* links = app.findChild<WorkLinksTab*>();
    ASSERT_TRUE(links);
    ASSERT_TRUE(waitUntil([&] { return links->isReady(); }));
    QSignalSpy searched(links, &WorkLinksTab::searchFinished);
    // Same arithmetic as in the test above: 200000 - 61 = 199939, after the group digit 6.
    typeText(links->findChild<QLineEdit*>(QStringLiteral("code")), QStringLiteral("6199939")); // 6-200000, agent 61
    QTest::mouseClick(links->findChild<QPushButton*>(QStringLiteral("search")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return searched.count() == 1; }, 60000));
    save(&app, "work-links-tab-group6.png");
}

// The three middle tabs over an inventory of the size of the demo's, and the download's panel.
TEST(Screenshots, PublishedPublishAndAlertsTabs) {
    StandinProcess standin({"--listings", "2000"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
    const auto folders = *prepareFolders(env.context().settings);

    // Some of the inventory published already: at their price, at another, and two that are gone.
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::Publish);
    ASSERT_TRUE(endpoints);
    // The test downloads the inventory for itself before there is a window, because the
    // publications stored below must carry the ids, links and prices of real listings to be
    // matched with them.
    auto inventory = downloadInventory(ServiceClient(standin.client(), *endpoints), Json::array({1, 2, "9", 1001}));
    ASSERT_TRUE(inventory);
    // The store is opened before the inserts, which reach it by path, and all of them are made
    // before the main window exists, so its tabs find them in place.
    ASSERT_TRUE(store::openStore(folders.dbFolder, 1));
    const auto store = store::storePath(folders.dbFolder, 1);
    const std::string today = localDateToday();
    for (std::uint32_t i = 0; i < 24; ++i) {
        const std::uint32_t at = i * 37;
        const Listing& l = inventory->listing(at);
        // Every fourth row, six in all (i = 0, 4, 8, 12, 16, 20), is stored 5000000 above its
        // inventory price: 300000000 would be stored as 305000000. A listing without a sale price
        // counts as 0.
        const long long salePrice = inventory->entry(at).salePrice.value_or(0) + (i % 4 == 0 ? 5000000 : 0);
        // The first five rows are dated today. For the others 1 + i % 9 stays between 1 and 9, so
        // the fixed zero before it always makes a valid day: i = 8 gives 2026-03-09 and i = 9
        // gives 2026-03-01.
        ASSERT_TRUE(store::insertPublication(store, l.mlsId(), l.text("Property_Url"), std::to_string(salePrice), "0",
                                             i < 5 ? today : "2026-03-0" + std::to_string(1 + i % 9)));
    }
    ASSERT_TRUE(store::insertPublication(store, "AB-99001", "https://red.example/inmueble/AB-99001", "385000000", "0",
                                         "2026-02-20"));
    ASSERT_TRUE(
        store::insertPublication(store, "11-99002", "https://red.example/inmueble/11-99002", "0", "0", "2026-02-21"));

    // Group 9's file waits: the panel shows the groups before it done and the whole in part.
    standin.control({{"fault", "slow"}, {"path", "properties_9"}, {"delay_ms", "4000"}});
    auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), 1);
    ASSERT_TRUE(start);
    MainWindow app(folders, 1, env.context(), std::move(start).value());
    app.show();
    auto* publish = app.findChild<PublishTab*>(QStringLiteral("publishTab"));
    ASSERT_TRUE(waitUntil(
        [&] {
            // Looked up anew on each poll and checked for null, since the bar may not be there yet
            // when polling begins. A value above 0 together with the step text for group 9 pins
            // the moment when earlier groups are done and this one is waiting.
            auto* total = publish->progressPanel()->findChild<QProgressBar*>(QStringLiteral("progressTotalBar"));
            return publish->progressPanel()->isCardShown() && total && total->isVisible() && total->value() > 0 &&
                   publish->progressPanel()->stepText().contains(QStringLiteral("grupo 9"));
        },
        60000));
    save(&app, "download-progress.png");
    ASSERT_TRUE(waitUntil([&] { return publish->isLoaded(); }, 60000));
    standin.control({{"clear", "1"}});

    app.notebook()->setCurrentIndex(1);
    save(&app, "published-tab.png");
    app.notebook()->setCurrentIndex(2);
    save(&app, "publish-tab.png");
    app.notebook()->setCurrentIndex(3);
    save(&app, "alerts-tab-sold.png");
    auto* alerts = app.findChild<AlertsTab*>(QStringLiteral("alertsTab"));
    // Switches the tab from the mode it opened in to the price mode, where the rows stored with a
    // raised price matter.
    QTest::mouseClick(alerts->findChild<QRadioButton*>(QStringLiteral("modePrice")), Qt::LeftButton);
    save(&app, "alerts-tab-prices.png");
}

// The run dialog over the main window's size: while a listing is being published, then its report
// with a listing left pending by an earlier run.
TEST(Screenshots, PublishingRun) {
    // Checked before anything is started, so a machine without the browser skips the test and does
    // not fail it.
    if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
        GTEST_SKIP() << "chromium and chromedriver are needed";
    StandinProcess standin({"--listings", "40", "--fault", "fb_autologin&delay_ms=100"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
    const auto folders = *prepareFolders(env.context().settings);
    ::setenv("XDG_DATA_HOME", (env.workFolder() / "datos").c_str(), 1);
    // configureHeadlessRun writes into this context's settings, so the run must be started with
    // this context and not with env.context().
    AppContext context = env.context();
    standin.configureHeadlessRun(context.settings, "0.02");
    ASSERT_TRUE(store::openStore(folders.dbFolder, 1));
    // The note is written before the run starts, in the file for the same folder and account
    // number that the agent below carries; with another number the run would look in a different
    // journal and the report would have no pending listing.
    publishing::PublishJournal journal(publishing::PublishJournal::fileFor(folders.dbFolder, 1));
    ASSERT_TRUE(journal.note("1-100420", {"2026-03-14", "Apartamento con balcón en Chapinero", "https://x/1-100420",
                                          "Venta", "385000000"}));

    auto inventory = Listing::parseArray(readFile(standin.dataDir() / "inventory.json"));
    ASSERT_TRUE(inventory);
    std::vector<Listing> batch = {(*inventory)[0], (*inventory)[1]};
    // The descriptions are replaced before the table below is filled from the batch, so the run
    // and the table hold the same text.
    for (auto& l : batch)
        l.set("Description", Json("Apartamento iluminado, cerca al parque."));
    account::AgentAccount agent;
    agent.folders = folders;
    agent.agentId = 30;
    agent.accountId = 1;
    agent.name = "Valentina Ospina Restrepo";

    QWidget window;
    window.resize(950, 650);
    window.show();
    // The publish table holds the batch, so the run walks back to the form between listings.
    SessionState state;
    // Filled by copying, and before the batch is moved into startPublishingRun, which leaves it
    // unusable here. Rows 0 and 1 of the table are the batch in the same order, as toPublishRows
    // expects.
    auto table = std::make_shared<Inventory>();
    for (const auto& l : batch)
        table->add(Listing(l));
    state.searchedInventory = table;
    state.toPublishRows = {0, 1};
    bool done = false;
    auto* dialog = startPublishingRun(&window, state, context, std::move(agent), std::move(batch),
                                      [&](const publishing::RunReport&) { done = true; });
    ASSERT_NE(dialog, nullptr);
    auto* trace = dialog->findChild<QPlainTextEdit*>(QStringLiteral("progressTrace"));
    ASSERT_TRUE(trace);
    // Waits for the trace to show the price step as done, which puts the picture in the middle of
    // a listing. Should the run end first, the wait stops and the next assertion fails the test,
    // since the picture would then show a report.
    ASSERT_TRUE(waitUntil([&] { return done || trace->toPlainText().contains(QStringLiteral("OK - Precio")); }, 120000));
    ASSERT_FALSE(done);
    save(dialog, "publishing-run.png");
    // The callback writes to a local variable by reference, so the test must stay in this function
    // until the run has reported.
    ASSERT_TRUE(waitUntil([&] { return done; }, 180000));
    save(dialog, "publishing-run-report.png");
}

// PUBLICAR from the main window with two rows chosen: the window with its run strip while the first
// listing is under way (the dialog put aside, the published tab in front), then the dialog's table
// once that listing has failed at its price (the stand-in's form has no price field).
TEST(Screenshots, RunStripAndAFailedListing) {
    if (!platform::findProgram("chromedriver") || !platform::findProgram("chromium"))
        GTEST_SKIP() << "chromium and chromedriver are needed";
    StandinProcess standin({"--listings", "40", "--fault", "fb_autologin&delay_ms=100", "--fault",
                            "fb_missing&element=price"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
    const auto folders = *prepareFolders(env.context().settings);
    ::setenv("XDG_DATA_HOME", (env.workFolder() / "datos").c_str(), 1);
    AppContext context = env.context();
    standin.configureHeadlessRun(context.settings, "0.02");
    ASSERT_TRUE(store::openStore(folders.dbFolder, 1));
    auto start = account::loadMainWindowStart(context.http(), context.bootstrapUrl(), 1);
    ASSERT_TRUE(start);
    // Built with the context prepared for the headless run, because here the window itself starts
    // the run when the button is pressed.
    MainWindow app(folders, 1, context, std::move(start).value());
    app.show();
    auto* publish = app.findChild<PublishTab*>();
    ASSERT_TRUE(waitUntil([&] { return publish->isLoaded(); }, 60000));
    app.state().dailyLimit.set(30);
    app.notebook()->setCurrentWidget(publish);
    publish->table()->selectRow(1);
    // Adds row 3 to the selection by Select without Clear, so row 1 stays chosen; another
    // selectRow could replace it. Rows count from zero, so these are the second and fourth.
    publish->table()->selectionModel()->select(publish->model()->index(3, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(publish->findChild<QPushButton*>(QStringLiteral("publish")), Qt::LeftButton);
    // The dialog is already there when mouseClick returns, so it can be looked up without waiting.
    // The guarded pointer turns null if the dialog is destroyed, which matters as it is closed and
    // used again below.
    QPointer<PublishingRunDialog> dialog = app.findChild<PublishingRunDialog*>();
    ASSERT_TRUE(dialog);
    auto* listing = app.findChild<QLabel*>(QStringLiteral("runStripListing"));
    // Also stops when the run ends early, and the check on isRunning after the pause then fails,
    // so no picture of a finished run is saved as one under way.
    ASSERT_TRUE(waitUntil(
        [&] { return !dialog->isRunning() || listing->text().startsWith(QStringLiteral("Inmueble 1")); }, 120000));
    QTest::qWait(1500); // a few steps of the form in the trace
    ASSERT_TRUE(dialog->isRunning());
    save(dialog, "publishing-run-listings.png");
    // Closing puts the dialog out of sight but neither ends the run nor destroys the dialog: its
    // report is awaited next, through the same pointer.
    dialog->close();
    app.notebook()->setCurrentIndex(1);
    save(&app, "main-window-run-strip.png");
    ASSERT_TRUE(waitUntil([&] { return dialog->report() != nullptr; }, 120000));
    // The strip's button brings back the same dialog, now with its report, and it must be visible
    // again before it is pictured.
    QTest::mouseClick(app.findChild<QPushButton*>(QStringLiteral("runStripDetail")), Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    save(dialog, "publishing-run-failed-listing.png");
}

} // namespace
