#pragma once

#include "util/Result.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// Every XPath of the walk, the sell form and the selling page, by key, each with its alternatives
// tried in order (a text or accessible name first where the page has one, then its structure), and
// the texts the walk looks for in its links and buttons (keys ending in "_text"). The built-in values
// are the site's as the program knows it; a signed update and a selectors.json beside the settings
// may replace any of them, so that a change of the pages is answered without a new build.
class Selectors {
public:
    Selectors(); // built-in values

    // Built-in values with the overrides of `file`. A missing file is fine; a malformed one, an
    // unknown key or a value that is not valid is an error that names the file and the key. A value
    // is a non-empty text, a list of them (alternatives in order), or an object by language
    // {"es": …, "en": …} of either (Spanish first, then English).
    // `base` holds the values the file's replace (the built-in ones unless given).
    static Result<Selectors> load(const std::filesystem::path& file, const Selectors& base = Selectors());
    // The same overrides from `text`, the content of a document named `name` in the messages; on an
    // error nothing changes.
    [[nodiscard]] Result<void> apply(std::string_view text, std::string_view name);
    // The selectors.json beside the settings file.
    static std::filesystem::path defaultFile();

    // The first XPath under `key`; the key must be one of keys().
    const std::string& operator[](std::string_view key) const;
    // Every alternative under `key`, in the order they are tried.
    const std::vector<std::string>& alternatives(std::string_view key) const;
    static const std::vector<std::string>& keys();

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_values;
};

} // namespace torvela::publishing
