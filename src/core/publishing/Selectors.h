#pragma once

#include "util/Result.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// Every XPath of the walk and the sell form, by key. The built-in values are the site's as the
// program knows it; a selectors.json beside the settings may override any of them, so that a change
// of the pages is answered without a new build.
class Selectors {
public:
    Selectors(); // built-in values

    // Built-in values with the overrides of `file` (a JSON object of key to XPath). A missing file is
    // fine; a malformed one, an unknown key or a value that is not a non-empty text is an error that
    // names the file and the key.
    static Result<Selectors> load(const std::filesystem::path& file);
    // The selectors.json beside the settings file.
    static std::filesystem::path defaultFile();

    // The XPath under `key`; the key must be one of keys().
    const std::string& operator[](std::string_view key) const;
    static const std::vector<std::string>& keys();

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace torvela::publishing
