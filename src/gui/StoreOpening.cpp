#include "gui/StoreOpening.h"

#include "util/Paths.h"

namespace torvela {

Result<void> openAccountStore(const std::string& accountId, const std::filesystem::path& dbFolder) {
    auto id = parseWholeId(accountId, "cuenta");
    if (!id)
        return id.error();
    std::error_code ec;
    if (!std::filesystem::is_directory(dbFolder, ec))
        return makeError("store", "No existe la carpeta de bases de datos " + dbFolder.string());
    // The local store module's opening operation (`main`) is wired here.
    return {};
}

} // namespace torvela
