/*
 * Keeps the caller waiting in a nested QEventLoop while a new QThread runs the job. runOnWorker()
 * raises g_depth for that time, and the application-wide InputBlocker reads it to decide which
 * events to swallow. The thread's finished signal ends the loop; the thread is then joined and a
 * stored exception is rethrown.
 */
#include "gui/Worker.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <memory>

namespace torvela {
namespace {

constexpr int kIndicatorDelayMs = 300;

// A counter instead of a flag, because a timer firing inside the loop may start another job: depth
// goes 1, 2, 1, and input stays blocked until it is 0.
int g_depth = 0;

// Swallows user input and window closes while a job runs: the code waiting for the job must
// continue exactly once, with the windows as they were.
class InputBlocker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (g_depth == 0)
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
            return true;
        case QEvent::Close:
            // Closes from the window system are swallowed; a close() called by the program passes.
            return event->spontaneous();
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

void installBlocker() {
    static QPointer<InputBlocker> blocker;
    if (!blocker && qApp) {
        blocker = new InputBlocker(qApp);
        qApp->installEventFilter(blocker);
    }
}

} // namespace

bool workerBusy() {
    return g_depth > 0;
}

void runOnWorker(QWidget* owner, const QString& label, const std::function<void()>& job) {
    installBlocker();
    ++g_depth;
    struct DepthGuard {
        ~DepthGuard() { --g_depth; }
    } depthGuard;

    std::exception_ptr failure;
    QEventLoop loop;
    QThread* thread = QThread::create([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Queued, so that a thread ending before exec() still stops the loop: a direct quit() would
    // come too early and be lost.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    // The indicator only appears when the job outlasts a moment, so quick calls do not flash.
    std::unique_ptr<QProgressDialog> indicator;
    QPointer<QWidget> parent = owner ? owner->window() : nullptr;
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, [&] {
        indicator = std::make_unique<QProgressDialog>(label, QString(), 0, 0, parent.data());
        indicator->setWindowTitle(QStringLiteral("Torvela"));
        indicator->setCancelButton(nullptr);
        indicator->setWindowModality(Qt::ApplicationModal);
        indicator->setAutoClose(false);
        indicator->setAutoReset(false);
        indicator->show();
    });

    thread->start();
    showLater.start(kIndicatorDelayMs);
    if (!thread->isFinished())
        loop.exec();
    // Joining first makes it valid to delete the thread and read failure.
    thread->wait();
    delete thread;
    showLater.stop();
    indicator.reset();

    if (failure)
        std::rethrow_exception(failure);
}

} // namespace torvela
