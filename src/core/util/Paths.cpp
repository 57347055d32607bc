#include "util/Paths.h"

#include <charconv>
#include <ctime>

namespace torvela {

std::filesystem::path resource_path(const std::filesystem::path& appFolder, std::string_view relative) {
    return appFolder / std::filesystem::path(relative);
}

Result<Folders> create_folders(const std::filesystem::path& appFolder) {
    Folders f;
    f.appFolder = appFolder;
    f.saveFolder = appFolder / "images" / "propiedades";
    f.dbFolder = std::filesystem::path("db");
    for (const auto& dir : {appFolder / "images", f.saveFolder, f.dbFolder}) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec))
            continue;
        // One level only: a missing parent is a failure, as it would be for a plain mkdir.
        if (!std::filesystem::create_directory(dir, ec) || ec)
            return makeError("folders", "No se pudo crear la carpeta " + dir.string() + ": " +
                                            (ec ? ec.message() : std::string("ya existe un archivo con ese nombre")));
    }
    return f;
}

std::filesystem::path appFolderFromSaveFolder(const std::filesystem::path& saveFolder) {
    auto p = saveFolder;
    if (!p.has_filename())
        p = p.parent_path(); // a trailing separator
    return p.parent_path().parent_path();
}

std::string localDateToday() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

Result<long long> parseWholeId(std::string_view text, std::string_view what) {
    long long v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < 0)
        return makeError("id", "Identificador de " + std::string(what) + " no válido: debe ser un número entero");
    return v;
}

} // namespace torvela
