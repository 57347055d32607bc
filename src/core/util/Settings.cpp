#include "util/Settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace torvela {
namespace {

const std::vector<std::pair<std::string, std::string>>& defaults() {
    static const std::vector<std::pair<std::string, std::string>> d = {
        {"service_base_url", "https://127.0.0.1:8443/"},
        {"ca_bundle", ""},
        {"facebook_host", "https://m.facebook.com"},
        {"shortener_url", "https://acortar.link/"},
        {"whatsapp_url", "https://api.whatsapp.com/send"},
        {"vendor_phone", "573001234567"},
        {"footer_text", "Torvela \xC2\xA9 2026 \xC2\xB7 Publicaci\xC3\xB3n inmobiliaria para redes de agencias"},
        {"ftp_server", ""},
        {"ftp_user", ""},
        {"chromedriver", "chromedriver"},
        {"chrome_binary", ""},
        {"chrome_args", ""},
        {"chrome_mobile_emulation", "on"},
        {"chrome_profile_dir", ""},
        {"pause_scale", "1.0"},
        {"app_folder", ""},
        {"db_folder", ""}, // empty: the data folder's "db"
        // Bounds on each listing photo's download (size probe and body together).
        {"photo_max_bytes", "41943040"},
        {"photo_deadline_s", "30"},
        {"photo_low_speed_bytes", "1024"},
        {"photo_low_speed_s", "10"},
    };
    return d;
}

std::string envName(std::string_view key) {
    std::string name = "TORVELA_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

Settings::Settings() {
    for (const auto& [k, v] : defaults())
        m_values[k] = v;
}

const std::vector<std::string>& Settings::keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        for (const auto& [key, value] : defaults())
            out.push_back(key);
        return out;
    }();
    return k;
}

std::filesystem::path Settings::defaultFile() {
    if (const char* explicitPath = std::getenv("TORVELA_SETTINGS"); explicitPath && *explicitPath)
        return explicitPath;
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "torvela" / "settings.json";
}

Settings Settings::load() {
    auto loaded = loadFrom(defaultFile());
    if (loaded)
        return std::move(loaded).value();
    Settings fallback;
    fallback.applyEnvironment();
    return fallback;
}

Result<Settings> Settings::loadFrom(const std::filesystem::path& file) {
    Settings s;
    std::error_code ec;
    if (!file.empty() && std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            return makeError("settings", "El archivo de configuración " + file.string() + " no es un objeto JSON válido");
        for (const auto& [key, value] : doc.items()) {
            if (key == "ftp_pass")
                continue; // never from a plain file
            if (value.is_string())
                s.m_values[key] = value.get<std::string>();
            else if (value.is_number() || value.is_boolean())
                s.m_values[key] = value.dump();
        }
    }
    s.applyEnvironment();
    return s;
}

void Settings::applyEnvironment() {
    for (const auto& key : keys())
        if (const char* v = std::getenv(envName(key).c_str()))
            m_values[key] = v;
}

std::string Settings::get(std::string_view key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

void Settings::set(std::string_view key, std::string value) { m_values[std::string(key)] = std::move(value); }

std::string Settings::bootstrapUrl() const { return serviceBaseUrl() + "assets/functions/links_publicacion.php"; }

double Settings::pauseScale() const {
    try {
        double v = std::stod(get("pause_scale"));
        return v >= 0 ? v : 1.0;
    } catch (...) {
        return 1.0;
    }
}

std::filesystem::path Settings::appFolder() const {
    std::string configured = get("app_folder");
    if (!configured.empty())
        return configured;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe.parent_path();
    return std::filesystem::current_path(ec);
}

std::vector<std::string> Settings::chromeArgs() const {
    std::vector<std::string> out;
    std::istringstream in(get("chrome_args"));
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::optional<std::string> Settings::ftpPassword() const {
    if (const char* v = std::getenv("TORVELA_FTP_PASS"))
        return std::string(v);
    return std::nullopt;
}

} // namespace torvela
