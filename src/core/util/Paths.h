#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace torvela {

// The folders every window relies on.
struct Folders {
    std::filesystem::path appFolder;  // base folder with "images"
    std::filesystem::path saveFolder; // base folder + images/propiedades: listing photos
    std::filesystem::path dbFolder;   // "db/" relative to the working directory: local stores
};

// Joins the base folder and a relative path.
std::filesystem::path resource_path(const std::filesystem::path& appFolder, std::string_view relative);

// Creates, one level each and only when missing, in this order: images, images/propiedades, db.
Result<Folders> create_folders(const std::filesystem::path& appFolder);

// A window that only receives SAVE_FOLDER finds the base folder two levels up.
std::filesystem::path appFolderFromSaveFolder(const std::filesystem::path& saveFolder);

// The local date, YYYY-MM-DD.
std::string localDateToday();

// Identifiers that end up in a file name or a service address must be whole numbers.
Result<long long> parseWholeId(std::string_view text, std::string_view what);

} // namespace torvela
