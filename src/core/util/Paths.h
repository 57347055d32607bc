#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace torvela {

class Settings;

// Where the agent's data lives. Everything the program writes goes to the user's own folders, never
// to the working folder nor beside the program, so that a program started from a launcher and from
// a terminal sees the same record.
// $XDG_DATA_HOME/torvela (else ~/.local/share/torvela): stores, journals, reports, the log.
std::filesystem::path dataFolder();
// $XDG_CONFIG_HOME/torvela (else ~/.config/torvela): settings, selectors.
std::filesystem::path configFolder();
// $XDG_CACHE_HOME/torvela (else ~/.cache/torvela): listing photos being prepared.
std::filesystem::path cacheFolder();
// dataFolder()/publicaciones/<account>: the account's run reports and evidence.
std::filesystem::path runsFolder(long long account);

// The folder of the read-only files that ship with the program (its images under "images"), found
// from the folder that holds the program: `<programFolder>/../share/torvela` when that exists (the
// installed layout, /usr/bin beside /usr/share), else `programFolder` itself (the build tree keeps
// the images beside the program). Nothing is ever written there.
std::filesystem::path shippedFilesFolder(const std::filesystem::path& programFolder);

// The folders every window relies on.
struct Folders {
    std::filesystem::path appFolder;  // read-only resources ("images"); nothing is written there
    std::filesystem::path saveFolder; // cacheFolder()/fotos: listing photos being prepared
    std::filesystem::path dbFolder;   // setting db_folder, by default dataFolder()/db: the local stores
};

// The folders of `settings` (app_folder, db_folder: a relative db_folder lies under dataFolder()),
// with the photo and store folders created owner-only when missing; existing folders are left as
// they are. Code "folders" when one cannot be made.
Result<Folders> prepareFolders(const Settings& settings);

// Joins the base folder and a relative path.
std::filesystem::path resourcePath(const std::filesystem::path& appFolder, std::string_view relative);

// The local date, YYYY-MM-DD.
std::string localDateToday();

// Identifiers that end up in a file name or a service address must be whole numbers.
Result<long long> parseWholeId(std::string_view text, std::string_view what);

} // namespace torvela
