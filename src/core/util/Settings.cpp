/*
 * Holds the program's configuration as text by key, built in layers: the constructor fills in the
 * defaults, loadFrom lays the settings file over them, and applyEnvironment comes last, so an
 * environment variable beats the file. The defaults also fix which keys the file and the
 * environment may set. Numeric keys stay text too: readNumeric checks them while loading and again
 * whenever a typed getter reads them, because set() stores what it gets unchecked. The FTP
 * password stays out of this store and is read from the environment on request.
 */
#include "util/Settings.h"

#include "util/OverrideFile.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace torvela {
namespace {

// A key must be listed here to be accepted from the file or looked up in the environment. A new
// numeric key also needs an entry in numericKeys(), or it is handled as plain text.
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
        {"selectors_url", ""}, {"selectors_public_key", ""}, // an office's signed selector update (Ed25519)
        // Bounds on each listing photo's download (size probe and body together).
        {"photo_max_bytes", "41943040"},
        {"photo_deadline_s", "30"},
        {"photo_low_speed_bytes", "1024"},
        {"photo_low_speed_s", "10"},
    };
    return d;
}

// The keys that are not plain text: their kind and bounds. Every other key is a text (a JSON
// string in the file).
enum class Kind { WholeNumber, Number, Seconds };
struct Numeric {
    Kind kind;
    double low;
    double high;
};

// The bounds are inclusive. std::less<> lets find() take a string_view without building a string.
const std::map<std::string, Numeric, std::less<>>& numericKeys() {
    static const std::map<std::string, Numeric, std::less<>> k = {
        // 0 skips every pause; 100 stretches a 3 s pause to 5 minutes.
        {"pause_scale", {Kind::Number, 0, 100}},
        {"photo_max_bytes", {Kind::WholeNumber, 1, 1 << 30}},
        {"photo_deadline_s", {Kind::Seconds, 1, 3600}},
        {"photo_low_speed_bytes", {Kind::WholeNumber, 1, 1 << 30}},
        {"photo_low_speed_s", {Kind::Seconds, 1, 3600}},
    };
    return k;
}

// For example, photo_max_bytes is read from TORVELA_PHOTO_MAX_BYTES. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
std::string envName(std::string_view key) {
    std::string name = "TORVELA_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Whole bounds go through long long because a stream's default six digits would print 1073741824
// as 1.07374e+09.
std::string boundText(double v, Kind kind) {
    if (kind != Kind::Number)
        return std::to_string(static_cast<long long>(v));
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string expected(const Numeric& n) {
    const std::string range = boundText(n.low, n.kind) + " y " + boundText(n.high, n.kind);
    switch (n.kind) {
    case Kind::WholeNumber:
        return "debe ser un número entero entre " + range;
    case Kind::Seconds:
        return "debe ser un número entero de segundos entre " + range;
    case Kind::Number:
        break;
    }
    return "debe ser un número entre " + range;
}

std::string shownValue(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown)
        return "«" + std::string(text) + "»";
    return "«" + std::string(text.substr(0, kShown)) + "…»";
}

// The whole text must be the number: "30s" and "1.5" stop before the end and are refused, as are a
// leading space, a plus sign, an empty text and a value too large for T.
template <class T> std::optional<T> parseWhole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The number a numeric key's text holds, within its bounds; the error's message says what it must
// be (without naming the key).
Result<double> readNumeric(const Numeric& n, std::string_view text) {
    const auto refuse = [&] { return makeError("settings", expected(n) + " (dice " + shownValue(text) + ")"); };
    if (n.kind == Kind::Number) {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars also reads "inf" and "nan", which no bound holds.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
            value < n.low || value > n.high)
            return refuse();
        return value;
    }
    // Whole kinds are parsed as integers first, so "30.0" is refused even though its value is
    // whole. The bounds reach 1073741824 at most, which a double holds exactly, so returning a
    // double loses nothing.
    const auto value = parseWhole<long long>(text);
    if (!value || static_cast<double>(*value) < n.low || static_cast<double>(*value) > n.high)
        return refuse();
    return static_cast<double>(*value);
}

// A value of the settings file as the text kept for its key, or why it is refused.
Result<std::string> fileValue(const std::string& key, const Json& value) {
    const auto numeric = numericKeys().find(key);
    if (numeric == numericKeys().end()) {
        if (!value.is_string())
            return refusedValue("debe ser un texto entre comillas");
        return value.get<std::string>();
    }
    // A number may be written bare or in quotes; both become text and pass the same check. A bare
    // 30 dumps as "30" and suits a whole key, while 30.0 dumps as "30.0" and is refused there.
    std::string text;
    if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_number())
        text = value.dump();
    else
        return refusedValue(expected(numeric->second) + " (dice " + shownValue(value.dump()) + ")");
    if (auto checked = readNumeric(numeric->second, text); !checked)
        return refusedValue(checked.error().message);
    return text;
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

// A variable that is set but empty counts as unset and the next one is tried. With none of the
// three usable, the path returned is empty.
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

Result<Settings> Settings::load() { return loadFrom(defaultFile()); }

Result<Settings> Settings::loadFrom(const std::filesystem::path& file) {
    Settings s;
    auto overrides = readOverrideFile(file, "settings", "configuración", [&s](const std::string& key, const Json& value) {
        // ftp_pass is not among the defaults, so without this branch it would be refused as an
        // unknown key. The empty text only gets it past the check; the merging loop then drops it.
        if (key == "ftp_pass")
            return Result<std::string>(std::string()); // never from a plain file: left out below
        if (s.m_values.find(key) == s.m_values.end())
            return Result<std::string>(unknownKey());
        return fileValue(key, value);
    });
    if (!overrides)
        return overrides.error();
    for (auto& [key, value] : *overrides)
        if (key != "ftp_pass")
            s.m_values[key] = std::move(value);
    // This must follow the merge above, or the file's values would overwrite those from the
    // environment.
    if (auto environment = s.applyEnvironment(); !environment)
        return environment.error();
    return s;
}

// A variable that is set but empty still counts: it blanks a text key, and for a numeric key it is
// an error. Keys handled before an error keep their new values, but loadFrom then returns the
// error instead of the settings.
Result<void> Settings::applyEnvironment() {
    for (const auto& key : keys()) {
        const std::string name = envName(key);
        const char* v = std::getenv(name.c_str());
        if (!v)
            continue;
        if (auto numeric = numericKeys().find(key); numeric != numericKeys().end())
            if (auto checked = readNumeric(numeric->second, v); !checked)
                return makeError("settings",
                                 "En la variable de entorno " + name + ", '" + key + "' " + checked.error().message);
        m_values[key] = v;
    }
    return {};
}

// An unknown key gives an empty text, just like a known key with an empty value.
std::string Settings::get(std::string_view key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

// Neither the key nor the value is checked here. A bad number shows up as an error when
// wholeNumber(), number() or seconds() reads it.
void Settings::set(std::string_view key, std::string value) { m_values[std::string(key)] = std::move(value); }

// No slash is added here, so serviceBaseUrl() has to end with one.
std::string Settings::bootstrapUrl() const { return serviceBaseUrl() + "assets/functions/links_publicacion.php"; }

namespace {

// The numeric key's value read as its kind; an error names the key.
Result<double> numericSetting(const Settings& settings, std::string_view key, Kind kind) {
    const auto numeric = numericKeys().find(key);
    // The kind must match as well, so asking seconds() for photo_max_bytes gives an error instead
    // of a byte count taken as a time.
    if (numeric == numericKeys().end() || numeric->second.kind != kind)
        return makeError("settings", "'" + std::string(key) + "' no es una configuración de ese tipo");
    auto value = readNumeric(numeric->second, settings.get(key));
    if (!value)
        return makeError("settings", "En la configuración, '" + std::string(key) + "' " + value.error().message);
    return value;
}

} // namespace

Result<long long> Settings::wholeNumber(std::string_view key) const {
    auto value = numericSetting(*this, key, Kind::WholeNumber);
    if (!value)
        return value.error();
    return static_cast<long long>(*value);
}

Result<double> Settings::number(std::string_view key) const { return numericSetting(*this, key, Kind::Number); }

Result<std::chrono::seconds> Settings::seconds(std::string_view key) const {
    auto value = numericSetting(*this, key, Kind::Seconds);
    if (!value)
        return value.error();
    return std::chrono::seconds(static_cast<long long>(*value));
}

std::filesystem::path Settings::path(std::string_view key) const { return get(key); }

// Splits at whitespace, and a run of spaces counts as one break. Quotes have no special meaning,
// so one item cannot contain a space; an empty value gives an empty list.
std::vector<std::string> Settings::list(std::string_view key) const {
    std::vector<std::string> out;
    std::istringstream in(get(key));
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The configured folder wins, then the one derived from the program's own folder, then the current
// directory. The error_code overload keeps a failure there from throwing and gives an empty path.
std::filesystem::path Settings::appFolder() const {
    if (auto configured = path("app_folder"); !configured.empty())
        return configured;
    if (auto program = platform::programFolder(); !program.empty())
        return shippedFilesFolder(program);
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

// Read anew on each call and never copied into m_values, so get() does not return it unless set()
// put it there. A variable that is set but empty gives an empty password, not nullopt.
std::optional<std::string> Settings::ftpPassword() const {
    if (const char* v = std::getenv("TORVELA_FTP_PASS"))
        return std::string(v);
    return std::nullopt;
}

} // namespace torvela
