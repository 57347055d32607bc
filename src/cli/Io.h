#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>

namespace torvela::cli {

// Reads a whole file as bytes.
Result<std::string> readFile(const std::filesystem::path& path);
// Prints the error on stderr and returns `status`.
int fail(const Error& error, int status);

} // namespace torvela::cli
