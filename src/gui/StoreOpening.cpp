#include "gui/StoreOpening.h"

#include "util/Paths.h"

#if __has_include("store/conexion.h")
#include "store/conexion.h"
#define TORVELA_HAS_STORE 1
#endif

namespace torvela {

Result<void> openAccountStore(const std::string& accountId, const std::filesystem::path& dbFolder) {
    auto id = parseWholeId(accountId, "cuenta");
    if (!id)
        return id.error();
#ifdef TORVELA_HAS_STORE
    auto rows = conexion::main(*id, dbFolder);
    if (!rows)
        return rows.error();
    return {};
#else
    // Builds without the local store module only check the folder the store will live in.
    std::error_code ec;
    if (!std::filesystem::is_directory(dbFolder, ec))
        return makeError("store", "No existe la carpeta de bases de datos " + dbFolder.string());
    return {};
#endif
}

} // namespace torvela
