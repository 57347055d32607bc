#pragma once

#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// The program's settings: defaults, then the JSON settings file, then environment variables
// TORVELA_<KEY> (upper case). Secrets are not settings of the file: `ftp_pass` comes only from
// the environment (or the OS credential store, which the desktop program asks itself).
//
// Every key has a kind: text (also a path or a list of words), a whole number, a number, or
// seconds; numbers have bounds. Loading checks every value against its kind and bounds, so a bad
// file or variable stops the program with its name and the key's instead of running on defaults.
// The typed getters check the same way, since set() takes any text.
class Settings {
public:
    Settings(); // defaults only

    // Defaults <- file named by TORVELA_SETTINGS (or the user's configuration folder) <- environment.
    [[nodiscard]] static Result<Settings> load();
    // Defaults <- the given file <- environment. A missing file is fine; a file that is not a JSON
    // object, holds a key that is not a setting, or a value of the wrong kind or out of bounds is an
    // error naming the file and the key; a variable of the environment is refused so, by its name.
    [[nodiscard]] static Result<Settings> loadFrom(const std::filesystem::path& file);
    static std::filesystem::path defaultFile();
    static const std::vector<std::string>& keys();

    std::string get(std::string_view key) const;
    // As is: the typed getters check it when it is read.
    void set(std::string_view key, std::string value);

    // The value of a numeric key, read as its kind and within its bounds; an error names the key.
    [[nodiscard]] Result<long long> wholeNumber(std::string_view key) const;
    [[nodiscard]] Result<double> number(std::string_view key) const;
    [[nodiscard]] Result<std::chrono::seconds> seconds(std::string_view key) const;
    // The text as a path (empty when unset).
    std::filesystem::path path(std::string_view key) const;
    // Split at blanks; quoting is not supported (Chrome flags need none).
    std::vector<std::string> list(std::string_view key) const;

    std::string serviceBaseUrl() const { return get("service_base_url"); }
    // The one service address the program holds itself.
    std::string bootstrapUrl() const;
    std::string caBundle() const { return get("ca_bundle"); }
    // pause_scale: from 0 (no pauses) to 100.
    [[nodiscard]] Result<double> pauseScale() const { return number("pause_scale"); }
    // The base folder of the read-only files that ship with the program: the setting app_folder, or
    // when unset shippedFilesFolder() of the running program's folder.
    std::filesystem::path appFolder() const;
    std::vector<std::string> chromeArgs() const { return list("chrome_args"); }
    std::optional<std::string> ftpPassword() const;

private:
    [[nodiscard]] Result<void> applyEnvironment();
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace torvela
