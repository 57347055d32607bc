#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>

namespace torvela::cli {

// Reads a whole file as bytes.
Result<std::string> readFile(const std::filesystem::path& path);
// The agent's password from TORVELA_PASSWORD, else asked on the terminal without echo; never an
// argument.
Result<std::string> agentPassword();

// Prints the error on stderr and returns `status`.
int fail(const Error& error, int status);

} // namespace torvela::cli
