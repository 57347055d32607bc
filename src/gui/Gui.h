#pragma once

#include "gui/AppContext.h"

class QWidget;

namespace torvela {

class LoginForm;

// Creates the sign-in window with its icon and form. Returns nullptr when the form could not be
// built (the failure has been reported on the console and in a box).
QWidget* openSignInWindow(const AppContext& context, LoginForm** form = nullptr);

// The entry point of the desktop program, called with a QApplication in place: opens the sign-in
// window and runs the event loop until the last window of the program has closed. Returns the
// process's exit status.
int gui(const AppContext& context);

} // namespace torvela
