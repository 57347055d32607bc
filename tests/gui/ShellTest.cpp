/*
 * Tests the parts the desktop windows share: background jobs and their progress panel, start-up
 * errors, Qt's translated buttons, byte figures and external links. A job's work is a lambda that
 * runs on a worker and reports through JobControl; its signals and its `done` callback come back
 * on the GUI thread, so a test has to keep the event loop turning with waitUntil to see them.
 * Values read while the worker may still write them are atomic, whereas those touched by callbacks
 * alone are plain locals. BoxAnswerer collects the texts of message boxes and UrlCatcher the
 * addresses opened, so no case waits for a person or a real browser.
 */
#include "GuiTestSupport.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Gui.h"
#include "gui/ProgressPanel.h"
#include "util/Trace.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// A job that reports on a worker: everything arrives on the GUI thread, in order, and the
// result reaches `done` after the last report.
TEST(BackgroundJob, ReportsArriveOnTheGuiThreadInOrderAndTheResultLast) {
    QWidget owner;
    QThread* gui = QThread::currentThread();
    QStringList events;
    QThread* workedOn = nullptr;
    std::optional<Result<int>> result;
    // Starts below zero so that the first report, 0 bytes, already counts as an advance.
    qint64 lastBytes = -1;
    bool bytesInOrder = true;

    auto* job = BackgroundJob::start(
        &owner,
        [&workedOn](const JobControl& control) -> Result<int> {
            workedOn = QThread::currentThread();
            control.step("Descargando");
            // Makes 101 reports, from 0 to 1,000,000 in steps of 10,000.
            for (std::uint64_t done = 0; done <= 1000; done += 10)
                control.bytes(done * 1000, 1000 * 1000);
            control.count(3, 5);
            control.trace("Download - Grupo 1 - OK");
            control.step("Uniendo");
            return 42;
        },
        [&](Result<int> r) {
            events << QStringLiteral("done");
            result = std::move(r);
        });
    // The job is already running when these connections are made. The test counts on nothing being
    // delivered until waitUntil turns this thread's event loop, so the first step is still
    // expected in the list.
    QObject::connect(job, &BackgroundJob::stepChanged, &owner, [&](const QString& step) {
        EXPECT_EQ(QThread::currentThread(), gui);
        events << step;
    });
    QObject::connect(job, &BackgroundJob::bytesChanged, &owner, [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, 1000 * 1000);
        // Requires a strict rise but no particular number of reports, so intermediate figures may
        // be skipped while a repeated or older one fails.
        bytesInOrder = bytesInOrder && done > lastBytes;
        lastBytes = done;
    });
    QObject::connect(job, &BackgroundJob::countChanged, &owner,
                     [&](qint64 done, qint64 total) { events << QStringLiteral("%1/%2").arg(done).arg(total); });
    QObject::connect(job, &BackgroundJob::traceLine, &owner, [&](const QString& line) { events << line; });
    QObject::connect(job, &BackgroundJob::finished, &owner, [&] { events << QStringLiteral("finished"); });

    // `finished` is the last event expected, so once it is in the list the order of the others can
    // be compared as a whole.
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("finished")); }));
    EXPECT_NE(workedOn, gui);
    // The optional tells whether `done` ran and the Result inside it whether the work succeeded,
    // hence the double dereference below.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, 42);
    EXPECT_EQ(events, QStringList({QStringLiteral("Descargando"), QStringLiteral("3/5"),
                                   QStringLiteral("Download - Grupo 1 - OK"), QStringLiteral("Uniendo"),
                                   QStringLiteral("done"), QStringLiteral("finished")}));
    EXPECT_TRUE(bytesInOrder);
    EXPECT_EQ(lastBytes, 1000 * 1000) << "the last figure always arrives";
    EXPECT_FALSE(job->isRunning());
}

TEST(BackgroundJob, DetenerOnThePanelStopsTheJobAtItsNextSafePoint) {
    QWidget window;
    window.resize(450, 300);
    window.show();
    ProgressPanel panel(&window, {.showTrace = true, .stoppable = true});
    // Atomic because the worker increments it while the GUI thread may read it.
    std::atomic<int> rounds = 0;
    std::optional<Result<void>> result;
    auto* job = BackgroundJob::start(
        &window,
        [&rounds](const JobControl& control) -> Result<void> {
            for (;;) {
                // Both the checkpoint and the wait give a failed result once a stop is requested.
                // Returning that same result is what lets `done` recognise the end as a stop and
                // not as an ordinary error.
                if (auto stop = control.checkpoint(); !stop)
                    return stop;
                control.trace("vuelta " + std::to_string(++rounds));
                if (auto wait = control.waitFor(std::chrono::seconds(30)); !wait)
                    return wait;
            }
        },
        [&](Result<void> r) { result = std::move(r); });
    panel.follow(job, QStringLiteral("Trabajando…"));
    ASSERT_TRUE(waitUntil([&] { return panel.isCardShown(); }));
    auto* trace = panel.findChild<QPlainTextEdit*>(QStringLiteral("progressTrace"));
    // Once the first line is visible the worker is past its checkpoint and in the wait, or about
    // to enter it. The stop therefore lands on the wait, and the round count has to stay at 1.
    ASSERT_TRUE(waitUntil([&] { return trace->toPlainText() == QStringLiteral("vuelta 1"); }));

    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("progressStop")), Qt::LeftButton);
    // The limit of 5 s is well under the 30 s wait, so this passes only if the stop interrupts the
    // wait instead of letting it run out.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000)) << "the 30 s wait ends at once";
    ASSERT_FALSE(*result);
    EXPECT_TRUE(isStopped(result->error()));
    EXPECT_EQ(rounds, 1);
    EXPECT_FALSE(panel.isVisible()) << "the panel goes with the job";
}

TEST(BackgroundJob, AClosedWindowStopsItsJobAndNeverHearsFromItAgain) {
    auto window = std::make_unique<QWidget>();
    std::atomic<bool> sawStop = false;
    bool doneRan = false;
    BackgroundJob::start(
        window.get(),
        [&sawStop](const JobControl& control) -> Result<int> {
            // Reports every few milliseconds, so that reports are likely to be under way when the
            // window is destroyed.
            while (!control.stopRequested()) {
                control.step("esperando");
                (void)control.waitFor(std::chrono::milliseconds(5));
            }
            sawStop = true;
            return stoppedError();
        },
        [&doneRan](Result<int>) { doneRan = true; });
    // Gives the worker time to start and report before its owner goes.
    QTest::qWait(50);
    window.reset();
    // The worker holds a reference to `sawStop`, so it must have ended before the flag is judged
    // and the locals go out of scope.
    BackgroundJob::stopAndWaitForAll();
    EXPECT_TRUE(sawStop);
    // Events still queued get their turn here; checking `doneRan` sooner could miss a late
    // completion.
    settle();
    EXPECT_FALSE(doneRan);
}

TEST(BackgroundJob, AThrowingJobEndsWithAnError) {
    QObject owner;
    std::optional<Result<int>> result;
    // The exception is thrown on the worker, and its what() text has to come back as the error's
    // message.
    BackgroundJob::start(
        &owner, [](const JobControl&) -> Result<int> { throw std::runtime_error("falla"); },
        [&](Result<int> r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message, "falla");
}

// Whatever the work throws reaches `done` as an error, whatever the job returns, so that nothing
// waits for good for a completion that never comes.
TEST(BackgroundJob, AThrowingJobCompletesWithAnErrorWhateverItsResultType) {
    QObject owner;
    // A result that cannot hold an Error, as the publishing run's report.
    struct Report {
        bool failed = false;
        std::string why;
    };
    // One slot for each kind of job: void work that succeeds, void work that throws, work with its
    // own result type, and a thrown value that is no std::exception. Void work reaches `done` as a
    // Result<void>.
    std::optional<Result<void>> fine, fromVoid, fromUnknown;
    std::optional<Report> fromReport;
    int finished = 0;
    // Counts `finished` for each job, so the wait ends only when all four are over, in whatever
    // order they end.
    auto count = [&](BackgroundJob* job) { QObject::connect(job, &BackgroundJob::finished, &owner, [&] { ++finished; }); };
    count(BackgroundJob::start(&owner, [](const JobControl&) {}, [&](Result<void> r) { fine = r; }));
    count(BackgroundJob::start(
        &owner, [](const JobControl&) { throw std::runtime_error("sin red"); }, [&](Result<void> r) { fromVoid = r; }));
    // The last argument turns an Error into a Report. The exception's text reaches `why` through
    // it, since Report has no place for an Error of its own.
    count(BackgroundJob::start(
        &owner, [](const JobControl&) -> Report { throw std::out_of_range("selector desconocido: x"); },
        [&](Report r) { fromReport = r; }, [](const Error& e) { return Report{true, e.message}; }));
    count(BackgroundJob::start(
        &owner, [](const JobControl&) { throw 42; }, [&](Result<void> r) { fromUnknown = r; }));

    ASSERT_TRUE(waitUntil([&] { return finished == 4; }));
    ASSERT_TRUE(fine && fromVoid && fromReport && fromUnknown);
    EXPECT_TRUE(*fine);
    ASSERT_FALSE(*fromVoid);
    EXPECT_EQ(fromVoid->error().code, "exception");
    EXPECT_EQ(fromVoid->error().message, "sin red");
    EXPECT_TRUE(fromReport->failed);
    EXPECT_EQ(fromReport->why, "selector desconocido: x");
    // A thrown int carries no text, so only the error code is checked.
    ASSERT_FALSE(*fromUnknown);
    EXPECT_EQ(fromUnknown->error().code, "exception");
}

// The start of the desktop program with a bad settings or selectors file: a box naming the file and
// the key, exit status 1, and no window.
TEST(Start, ABadSettingsOrSelectorsFileIsNamedInABoxAndTheProgramEndsWithStatusOne) {
    TempDir dir;
    const auto settings = dir / "settings.json";
    // Only the settings path goes into the environment; the selectors file is expected to be found
    // beside it.
    const auto selectors = dir / "selectors.json";
    ::setenv("TORVELA_SETTINGS", settings.c_str(), 1);
    struct Case {
        const char* settingsText; // nullptr: no file
        const char* selectorsText;
        QStringList named;
    };
    // The first text is valid JSON with an unacceptable number, so the key is named; the second
    // does not parse, so there is no key to name. The third has good settings, which lets the
    // start get as far as the misspelt selector.
    const Case cases[] = {
        {R"({"pause_scale": 1e300})", nullptr, {QString::fromStdString(settings.string()), QStringLiteral("'pause_scale'")}},
        {"pause_scale = 1", nullptr, {QString::fromStdString(settings.string()), QStringLiteral("no es JSON")}},
        {R"({"pause_scale": 0.5})", R"({"publish_buton": "//a"})",
         {QString::fromStdString(selectors.string()), QStringLiteral("'publish_buton'")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settingsText);
        // Both files go before each case, so that nothing written for one case decides the next.
        std::filesystem::remove(settings);
        std::filesystem::remove(selectors);
        if (c.settingsText)
            writeFile(settings, c.settingsText);
        if (c.selectorsText)
            writeFile(selectors, c.selectorsText);
        BoxAnswerer boxes;
        // Had the program started, its event loop would run until this ends it.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, &QApplication::quit);
        guard.start(20000);
        // A start that went on into the event loop would be ended by the guard with status 0, so
        // it fails this check instead of hanging the run.
        EXPECT_EQ(startGui(AppContext{}), 1);
        // Stops the test here unless there is exactly one box, because the lines below index the
        // first text.
        ASSERT_EQ(boxes.texts().size(), 1);
        for (const QString& part : c.named)
            EXPECT_TRUE(boxes.texts()[0].contains(part)) << boxes.texts()[0].toStdString();
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    }
    ::unsetenv("TORVELA_SETTINGS");
}

// The card is centred on the window from its first step (the panel takes the window's size first);
// a card of fixed height keeps Detener where it is whatever the step's length; the trace shows its
// newest line.
TEST(ProgressPanel, TheCardIsCentredDetenerStaysAndTheTraceFollowsTheNewestLine) {
    QWidget window;
    window.resize(600, 500);
    window.show();
    ProgressPanel panel(&window, {.showTrace = true, .stoppable = true, .cardWidth = 500, .cardHeight = 300});
    // Holds the worker back until the test has noted where the button is with the short step
    // showing.
    std::atomic<bool> longStep = false;
    auto* job = BackgroundJob::start(
        &window,
        [&longStep](const JobControl& control) -> Result<void> {
            // 200 lines are more than a card 300 pixels high can show, so the trace has to scroll.
            for (int i = 1; i <= 200; ++i)
                control.trace("línea " + std::to_string(i));
            while (!longStep)
                if (auto wait = control.waitFor(std::chrono::milliseconds(10)); !wait)
                    return wait;
            control.step("Un paso con un nombre muy largo que ocupa dos o tres renglones de la tarjeta del panel, "
                         "como los que trae una página que pide algo al agente");
            // Keeps the job alive, and the panel with it, while the positions are measured.
            return control.waitFor(std::chrono::seconds(30));
        },
        [](Result<void>) {});
    panel.follow(job, QStringLiteral("Corto"));
    ASSERT_TRUE(waitUntil([&] { return panel.isCardShown(); }));
    auto* card = panel.findChild<QWidget*>(QStringLiteral("progressCard"));
    auto* stop = panel.findChild<QPushButton*>(QStringLiteral("progressStop"));
    EXPECT_EQ(card->geometry().center(), window.rect().center());
    // Taken in window coordinates, so a shift of the card shows up as well as a shift of the
    // button inside it.
    const QPoint stopAt = stop->mapTo(&window, QPoint(0, 0));

    auto* trace = panel.findChild<QPlainTextEdit*>(QStringLiteral("progressTrace"));
    ASSERT_TRUE(waitUntil([&] { return trace->toPlainText().endsWith(QStringLiteral("línea 200")); }));
    longStep = true;
    ASSERT_TRUE(waitUntil([&] { return panel.stepText().startsWith(QStringLiteral("Un paso")); }));
    // Lets the layout settle around the longer text; measuring before that could compare the old
    // position with itself.
    QApplication::processEvents();
    EXPECT_EQ(stop->mapTo(&window, QPoint(0, 0)), stopAt);
    EXPECT_EQ(card->geometry().center(), window.rect().center());
    // With nothing to scroll, value and maximum would both be 0 and the next check would pass
    // without proving anything.
    EXPECT_GT(trace->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(trace->verticalScrollBar()->value(), trace->verticalScrollBar()->maximum());
    // Cuts the worker's 30 s wait short instead of leaving it to run out after the test.
    job->requestStop();
}

// Qt's own buttons read in Spanish once the system's translations are installed.
TEST(QtTranslations, DialogButtonsReadInSpanish) {
    ASSERT_TRUE(installQtTranslations()) << "qt6-translations-l10n is installed by the setup script";
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Button texts may mark their shortcut letter with an ampersand, as in "&Aceptar", so it is
    // removed before comparing.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().remove(u'&'), QStringLiteral("Aceptar"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
}

TEST(ProgressPanel, BytesAreShownInMegabytes) {
    // A megabyte is 1,000,000 bytes here and the decimal sign is a comma: 12,400,000 becomes
    // "12,4".
    EXPECT_EQ(bytesText(12'400'000, 40'000'000), QStringLiteral("12,4 MB de 40,0 MB"));
    // With a total of 0 the "de" part is left out. 512,000 bytes are 0.512 MB, shown with one
    // decimal as "0,5 MB".
    EXPECT_EQ(bytesText(512'000, 0), QStringLiteral("0,5 MB"));
}

TEST(ExternalLinks, OnlyWebAddressesReachTheBrowser) {
    UrlCatcher browser;
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://red.example/anuncio?id=1", true},
        {"HTTP://red.example/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:ana@red.co", false},
        {"/relativo/sin/esquema", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openExternalUrl(c.url), c.opened) << c.url;
    // Checks what reached the handler as well as the return values: just the two accepted
    // addresses, so a refused one was not opened on the way.
    EXPECT_EQ(browser.opened.size(), 2u);
}

// The offscreen platform has no browser, as a desktop without one: the agent is told, with the
// address to copy, instead of nothing happening.
TEST(ExternalLinks, WhenNoBrowserOpensABoxShowsTheAddressToCopy) {
    BoxAnswerer boxes;
    TraceCapture trace;
    openInBrowser(nullptr, "https://red.example/ayuda?id=7");
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith(QStringLiteral("No se pudo abrir el navegador del sistema.")));
    EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("https://red.example/ayuda?id=7")));
    EXPECT_TRUE(trace.contains("No se pudo abrir el navegador con https://red.example/ayuda?id=7"));

    // The count stays at 1, the box from the first call, because a refused address brings up no
    // box of its own.
    openInBrowser(nullptr, "file:///etc/passwd");
    EXPECT_EQ(boxes.texts().size(), 1) << "an address that is not a web page is refused, not offered";

    // From here on an address opens successfully, so the last call reaches the catcher and the
    // number of boxes does not change.
    UrlCatcher browser;
    openInBrowser(nullptr, "https://red.example/");
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(boxes.texts().size(), 1);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the child
// process clear of threads that other tests start.
TEST(SealedFileDeathTest, ABoxThenExitStatusOne) {
    // The statement runs in a child process, since the call ends the program. Only the child's
    // stderr is matched, so the trace console is pointed there and the box's text is printed there
    // too. The pattern also fixes the order: the trace lines first, then the box.
    EXPECT_EXIT(
        {
            BoxAnswerer boxes([](const QString& text) { std::fprintf(stderr, "caja: %s\n", qPrintable(text)); });
            Trace::setConsole(stderr);
            sealedFileFailure(nullptr, makeError("aes", "Relleno no válido"));
        },
        ::testing::ExitedWithCode(1), "Cannot decrypt datas\\.\\.\\.\nRelleno no válido\n.*caja: No se pudo descifrar");
}

} // namespace
