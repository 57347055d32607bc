#pragma once

#include "util/Result.h"

#include <QString>

#include <string>
#include <string_view>

class QWidget;

namespace torvela {

// A failure that stops the agent's action: the console line stays, and the agent also sees a
// short Spanish message in a box.
void reportFailure(QWidget* parent, std::string_view consoleLine, const QString& message);

// Why a window could not be built, to be reported by whoever asked for it.
struct Failure {
    std::string consoleLine;
    QString message;
};
void reportFailure(QWidget* parent, const Failure& failure);

// A sealed data file that cannot be unsealed ends the program with exit status 1, after the two
// console lines and an error box. Callable from any thread; never returns.
[[noreturn]] void sealedFileFailure(QWidget* parent, const Error& error);

// Opens an address in the system web browser, only when it is an http or https address. Returns
// whether the browser was asked; a refused or failed address leaves a console line.
bool openExternalUrl(const std::string& url);

// What the agent's links and buttons use: as openExternalUrl, and when the browser cannot be
// opened, a box says so and shows the address to copy. A refused address leaves the console line only.
void openInBrowser(QWidget* parent, const std::string& url);

} // namespace torvela
