#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvela::store {

// Where earlier versions kept the stores: db/ under the working folder and db/ beside the program
// (each once, and only those that exist).
std::vector<std::filesystem::path> oldStoreFolders();

// Moves the stores found in `oldFolders` (<id>.db with its <id>.pendientes.json and its -journal,
// -wal and -shm companions) into `dbFolder`, for each account that has no store there yet. A store
// is first opened once where it is, so that an interrupted transaction is rolled back and a
// write-ahead log is folded into the file. Nothing is ever overwritten: an account whose files
// clash with what `dbFolder` holds is left where it is. Gives the console lines, one per account
// moved or left, each also printed.
std::vector<std::string> moveOldStores(const std::vector<std::filesystem::path>& oldFolders,
                                       const std::filesystem::path& dbFolder);

} // namespace torvela::store
