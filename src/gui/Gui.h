#pragma once

#include "gui/AppContext.h"

class QWidget;

namespace torvela {

class SignInWindow;

// Creates the sign-in window with its icon and form. The form builds itself once the service has
// answered (SignInWindow::ready); when it cannot, it reports the failure and closes the window.
QWidget* openSignInWindow(const AppContext& context, SignInWindow** form = nullptr);

// The entry point of the desktop program, called with a QApplication in place: opens the sign-in
// window and runs the event loop until the last window of the program has closed. Returns the
// process's exit status: 1 when the sign-in window could not be built.
int gui(const AppContext& context);

// Qt's own texts (dialog buttons, file dialogs, context menus) in Spanish, from the system's Qt
// translations; returns whether they were found (without them those texts stay in English).
bool installQtTranslations();

// What main calls with a QApplication in place: reads the settings file and selectors.json (the
// environment's overrides too) into `context`, then runs gui(). A bad file or value is named in a
// box and on the console, and the program ends with exit status 1 before any window opens.
int startGui(AppContext context);

} // namespace torvela
