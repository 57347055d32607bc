#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::platform {

// What the core needs from the operating system, in one place, so that another system can bring
// its own implementation.

// Asks for a secret on the terminal: prints `prompt` on stderr and reads one line from the
// terminal with echo switched off (restored afterwards). An error when there is no terminal.
Result<std::string> readSecretFromTerminal(std::string_view prompt);

} // namespace torvela::platform
