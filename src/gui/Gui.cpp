#include "gui/Gui.h"

#include "gui/Feedback.h"
#include "gui/LoginForm.h"
#include "gui/Look.h"
#include "gui/ProcessLife.h"

#include <QApplication>
#include <QWidget>

namespace torvela {

QWidget* openSignInWindow(const AppContext& context, LoginForm** formOut) {
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("signIn"));
    window->setWindowIcon(appIcon(context.settings.appFolder(), "newfavicon.ico"));
    auto* form = new LoginForm(window, context);
    if (form->failure()) {
        const Failure failure = *form->failure();
        delete window;
        reportFailure(nullptr, failure);
        return nullptr;
    }
    ProcessLife::instance().track(window);
    if (formOut)
        *formOut = form;
    return window;
}

int gui(const AppContext& context) {
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&ProcessLife::instance(), &ProcessLife::lastWindowClosed, qApp, &QApplication::quit,
                     Qt::QueuedConnection);
    QWidget* window = openSignInWindow(context);
    if (!window)
        return 1;
    window->show();
    return QApplication::exec();
}

} // namespace torvela
