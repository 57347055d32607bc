#include "GuiTestSupport.h"

#include "gui/Feedback.h"
#include "gui/TraceBridge.h"
#include "gui/Worker.h"
#include "util/Trace.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

TEST(Worker, RunsTheJobOffTheGuiThreadWhileEventsKeepFlowing) {
    QThread* gui = QThread::currentThread();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    const auto [value, ranOn] = runBusy(nullptr, QStringLiteral("Trabajando…"), [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return std::make_pair(42, QThread::currentThread());
    });
    EXPECT_EQ(value, 42);
    EXPECT_NE(ranOn, gui);
    EXPECT_GT(ticks, 5) << "the GUI thread kept handling events while it waited";
    EXPECT_FALSE(workerBusy());
}

TEST(Worker, AnExceptionOfTheJobReachesTheCaller) {
    EXPECT_THROW(runBusy(nullptr, QStringLiteral("x"), []() -> int { throw std::runtime_error("falla"); }),
                 std::runtime_error);
    EXPECT_FALSE(workerBusy());
}

TEST(Worker, UserInputIsSwallowedWhileTheJobRuns) {
    QWidget window;
    window.show();
    int clicks = 0;
    QPushButton button(QStringLiteral("botón"), &window);
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();
    QTimer::singleShot(100, [&] { QTest::mouseClick(&button, Qt::LeftButton); });
    runBusy(&window, QStringLiteral("Trabajando…"),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(TraceBridge, LinesTracedOnAWorkerArriveOnTheGuiThread) {
    TraceBridge bridge;
    QThread* receivedOn = nullptr;
    QString received;
    QObject receiver;
    QObject::connect(&bridge, &TraceBridge::lineTraced, &receiver, [&](const QString& line) {
        received = line;
        receivedOn = QThread::currentThread();
    });
    std::thread worker([] { trace("Publicación exitosa"); });
    worker.join();
    QTRY_COMPARE(received, QStringLiteral("Publicación exitosa"));
    EXPECT_EQ(receivedOn, QThread::currentThread());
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
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST(SealedFileDeathTest, ABoxThenExitStatusOne) {
    EXPECT_EXIT(
        {
            BoxAnswerer boxes([](const QString& text) { std::fprintf(stderr, "caja: %s\n", qPrintable(text)); });
            Trace::setConsole(stderr);
            sealedFileFailure(nullptr, makeError("aes", "Relleno no válido"));
        },
        ::testing::ExitedWithCode(1), "Cannot decrypt datas\\.\\.\\.\nRelleno no válido\n.*caja: No se pudo descifrar");
}

} // namespace
