// torvela: the desktop program.
#include "gui/AppContext.h"
#include "gui/Gui.h"
#include "gui/Look.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/Trace.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    // The agent's files (stores, journals, reports, the log) are the agent's alone.
    torvela::platform::restrictNewFilesToOwner();
    // The date at start is taken before anything else and kept for the whole run.
    torvela::AppContext context;
    context.today = torvela::localDateToday();

    torvela::Trace::setConsole(stdout);
    torvela::Trace::setLogFile(torvela::Trace::defaultLogFile());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvela"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    torvela::installFontSubstitutes();

    return torvela::startGui(std::move(context));
}
