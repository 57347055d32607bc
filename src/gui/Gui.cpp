/*
 * Starts the desktop program and keeps it running until its last tracked window closes.
 * Translations come first, then the settings and selectors are checked, and only then does the
 * sign-in window open. When the event loop ends, background workers are stopped and waited for
 * before the exit status is returned.
 */
#include "gui/Gui.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProcessLife.h"
#include "gui/SignInWindow.h"
#include "publishing/Selectors.h"
#include "util/Settings.h"
#include "util/Trace.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

namespace torvela {

QWidget* openSignInWindow(const AppContext& context, SignInWindow** formOut) {
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("signIn"));
    window->setWindowIcon(appIcon(context.settings.appFolder(), "newfavicon.ico"));
    auto* form = new SignInWindow(window, context);
    ProcessLife::instance().track(window);
    if (formOut)
        *formOut = form;
    return window;
}

bool installQtTranslations() {
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QLocale(QLocale::Spanish, QLocale::Colombia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        trace("No se encontraron las traducciones de Qt al español (paquete qt6-translations-l10n)");
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int startGui(AppContext context) {
    installQtTranslations(); // the boxes below are Spanish too
    auto settings = Settings::load();
    Result<void> checked;
    // The selectors are loaded here just to find a bad file early; their value is dropped. They
    // are read only when the settings were good, so a settings error is the one reported.
    if (!settings)
        checked = settings.error();
    else if (auto selectors = publishing::Selectors::load(publishing::Selectors::defaultFile()); !selectors)
        checked = selectors.error();
    if (!checked) {
        reportFailure(nullptr, checked.error().message,
                      QStringLiteral("Torvela no puede iniciar: %1\n\nCorrija el archivo o la variable y vuelva a "
                                     "abrir el programa.")
                          .arg(QString::fromStdString(checked.error().message)));
        return 1;
    }
    context.settings = std::move(settings).value();
    return gui(context);
}

int gui(const AppContext& context) {
    QApplication::setQuitOnLastWindowClosed(false);
    // Queued, because quit() has no effect before exec() has begun: a last window that closes that
    // early still ends the loop once it runs.
    QObject::connect(&ProcessLife::instance(), &ProcessLife::lastWindowClosed, qApp, &QApplication::quit,
                     Qt::QueuedConnection);
    SignInWindow* form = nullptr;
    QWidget* window = openSignInWindow(context, &form);
    bool startFailed = false;
    // The flag is a local of this function, which outlasts the event loop, and the connection goes
    // away with the form.
    QObject::connect(form, &SignInWindow::startFailed, form, [&startFailed] { startFailed = true; });
    window->show();
    const int status = QApplication::exec();
    BackgroundJob::stopAndWaitForAll();
    return startFailed ? 1 : status;
}

} // namespace torvela
