// Runs the GUI tests on Qt's offscreen platform, with the program's style and fonts.
#include "gui/BackgroundJob.h"
#include "gui/Look.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qRegisterMetaType<QWidget*>(); // windows travel in signals that tests spy on
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    torvela::installFontSubstitutes();
    const int status = RUN_ALL_TESTS();
    torvela::BackgroundJob::stopAndWaitForAll();
    return status;
}
