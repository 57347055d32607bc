#pragma once

#include "util/Result.h"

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
class Settings {
public:
    Settings(); // defaults only

    // Defaults <- file named by TORVELA_SETTINGS (or the user's configuration folder) <- environment.
    static Settings load();
    // Defaults <- the given file (a missing file is fine, a malformed one is an error) <- environment.
    static Result<Settings> loadFrom(const std::filesystem::path& file);
    static std::filesystem::path defaultFile();
    static const std::vector<std::string>& keys();

    std::string get(std::string_view key) const;
    void set(std::string_view key, std::string value);

    std::string serviceBaseUrl() const { return get("service_base_url"); }
    // The one service address the program holds itself.
    std::string bootstrapUrl() const;
    std::string caBundle() const { return get("ca_bundle"); }
    double pauseScale() const;
    // The base folder: the setting, or the folder of the running program when unset.
    std::filesystem::path appFolder() const;
    // Split at blanks; quoting is not supported (Chrome flags need none).
    std::vector<std::string> chromeArgs() const;
    std::optional<std::string> ftpPassword() const;

private:
    void applyEnvironment();
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace torvela
