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
#include <cstring>
#include <utility>

int main(int argc, char** argv) {
    // Answered before Qt starts, so that it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("torvela %s\n", TORVELA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("uso: torvela [--version | --help]\n"
                        "Abre la ventana de ingreso de Torvela. La configuración se lee de\n"
                        "$XDG_CONFIG_HOME/torvela/settings.json y de las variables TORVELA_<CLAVE>.\n");
            return 0;
        }
    }
    // The agent's files (stores, journals, reports, the log) are the agent's alone.
    torvela::platform::restrictNewFilesToOwner();
    // The date at start is taken before anything else and kept for the whole run.
    torvela::AppContext context;
    context.today = torvela::localDateToday();

    torvela::Trace::setConsole(stdout);
    torvela::Trace::setLogFile(torvela::Trace::defaultLogFile());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvela"));
    QApplication::setApplicationVersion(QStringLiteral(TORVELA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("torvela"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    torvela::installFontSubstitutes();

    return torvela::startGui(std::move(context));
}
