/*
 * Turns failures into console lines and modal boxes, and passes web addresses to the system
 * browser. Both browser entry points go through one check that separates a refused address from a
 * browser that would not open, since only the latter gets a box. The unreadable data file path
 * differs from the rest: it may start on a worker thread, and it ends the process itself.
 */
#include "gui/Feedback.h"

#include "gui/ProcessLife.h"
#include "util/Trace.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace torvela {

void reportFailure(QWidget* parent, std::string_view consoleLine, const QString& message) {
    trace(consoleLine);
    ProcessLife::Hold hold; // the box keeps the program alive even when no window is left
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Torvela"), message, QMessageBox::Ok,
                    parent ? parent->window() : nullptr);
    box.setObjectName(QStringLiteral("failureBox"));
    box.exec();
}

void reportFailure(QWidget* parent, const Failure& failure) {
    reportFailure(parent, failure.consoleLine, failure.message);
}

void sealedFileFailure(QWidget* parent, const Error& error) {
    trace("Cannot decrypt datas...");
    trace(error.message);
    QPointer<QWidget> owner = parent;
    auto showBox = [owner] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Torvela"),
                        QStringLiteral("No se pudo descifrar un archivo de datos del servicio.\n"
                                       "El programa se cerrará."),
                        QMessageBox::Ok, owner ? owner->window() : nullptr);
        box.setObjectName(QStringLiteral("sealedFileBox"));
        box.exec();
    };
    // Widgets belong to the GUI thread, so a worker posts the box there and blocks until it is
    // closed. On the GUI thread the same blocking call would wait for itself forever, hence the
    // direct call. With no application object only the console lines appear.
    if (qApp && QThread::currentThread() != qApp->thread())
        QMetaObject::invokeMethod(qApp, showBox, Qt::BlockingQueuedConnection);
    else if (qApp)
        showBox();
    // std::_Exit need not write out buffered streams, so the console lines are flushed first.
    std::fflush(nullptr);
    // Nothing of the interrupted work may run on, and Qt's own teardown must not run from here.
    std::_Exit(1);
}

namespace {

enum class BrowserOutcome { Opened, Refused, Failed };

BrowserOutcome askBrowser(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    // Text without a scheme, such as a bare host name, parses with an empty scheme and ends as
    // Refused, as do file and mailto addresses.
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        address.host().isEmpty()) {
        trace("Dirección no abierta (solo se abren direcciones http o https): " + url);
        return BrowserOutcome::Refused;
    }
    if (!QDesktopServices::openUrl(address)) {
        trace("No se pudo abrir el navegador con " + url);
        return BrowserOutcome::Failed;
    }
    return BrowserOutcome::Opened;
}

} // namespace

bool openExternalUrl(const std::string& url) {
    return askBrowser(url) == BrowserOutcome::Opened;
}

void openInBrowser(QWidget* parent, const std::string& url) {
    if (askBrowser(url) != BrowserOutcome::Failed)
        return;
    ProcessLife::Hold hold;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Torvela"),
                    QStringLiteral("No se pudo abrir el navegador del sistema.\n"
                                   "Copie esta dirección y ábrala en su navegador:\n\n%1")
                        .arg(QString::fromStdString(url)),
                    QMessageBox::Ok, parent ? parent->window() : nullptr);
    box.setObjectName(QStringLiteral("browserBox"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

} // namespace torvela
