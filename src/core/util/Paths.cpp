/*
 * Works out where the program's data and read-only files lie, and holds small helpers for dates
 * and identifiers. The base folder functions only compute paths; prepareFolders() is the one that
 * creates folders, for photos and stores.
 */
#include "util/Paths.h"

#include "util/Platform.h"
#include "util/Settings.h"

#include <charconv>
#include <ctime>

namespace torvela {

std::filesystem::path dataFolder() {
    return platform::userFolder(platform::UserFolder::Data) / "torvela";
}

std::filesystem::path configFolder() {
    return platform::userFolder(platform::UserFolder::Config) / "torvela";
}

std::filesystem::path cacheFolder() {
    return platform::userFolder(platform::UserFolder::Cache) / "torvela";
}

std::filesystem::path runsFolder(long long account) {
    return dataFolder() / "publicaciones" / std::to_string(account);
}

std::filesystem::path shippedFilesFolder(const std::filesystem::path& programFolder) {
    std::error_code ec;
    // /usr/bin gives /usr/share/torvela.
    const auto installed = programFolder.parent_path() / "share" / "torvela";
    // With an empty programFolder, `installed` would be a relative path and be looked up in the
    // working folder, hence the extra test.
    if (!programFolder.empty() && std::filesystem::is_directory(installed, ec))
        return installed.lexically_normal();
    return programFolder;
}

Result<Folders> prepareFolders(const Settings& settings) {
    Folders f;
    f.appFolder = settings.appFolder();
    f.saveFolder = cacheFolder() / "fotos";
    const std::filesystem::path configured = settings.get("db_folder");
    f.dbFolder = configured.empty() ? dataFolder() / "db" : dataFolder() / configured; // an absolute one wins
    // Stops at the first folder that cannot be made; one created before it stays.
    for (const auto& folder : {f.saveFolder, f.dbFolder})
        if (auto made = platform::createPrivateFolders(folder); !made)
            return made.error();
    return f;
}

std::filesystem::path resourcePath(const std::filesystem::path& appFolder, std::string_view relative) {
    // An absolute `relative` replaces appFolder instead of being joined to it.
    return appFolder / std::filesystem::path(relative);
}

std::string localDateToday() {
    const std::tm local = platform::localTime(std::time(nullptr));
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

Result<long long> parseWholeId(std::string_view text, std::string_view what) {
    long long v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsing "12a" succeeds with 12, so ptr must also have reached the end. A number too large
    // for long long sets ec, and leading blanks or a plus sign are refused.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < 0)
        return makeError("id", "Identificador de " + std::string(what) + " no válido: debe ser un número entero");
    return v;
}

} // namespace torvela
