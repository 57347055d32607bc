#pragma once

#include "util/Json.h"
#include "util/Result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvela {

// What a file's value under `key` becomes: the text kept for it, or an error whose message says
// why it is refused (without the file's name, which the loader adds).
using OverrideCheck = std::function<Result<std::string>(const std::string& key, const Json& value)>;

// The overrides of built-in values that a JSON file holds: one object of key to value, read in the
// file's order. A missing file (or an empty path) holds none. A file that cannot be read, is not
// JSON or is not an object is an error naming the file; so is a key or value that `check` refuses,
// and that error names the key too. Errors carry `code`; `kind` says what the file is
// ("configuración", "selectores"), for the messages.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>>
readOverrideFile(const std::filesystem::path& file, std::string_view code, std::string_view kind,
                 const OverrideCheck& check);

// The error of a value refused by an OverrideCheck, for readOverrideFile to place.
Error refusedValue(std::string message);
// The error of a key that the file may not hold.
Error unknownKey();

} // namespace torvela
