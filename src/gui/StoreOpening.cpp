/*
 * Stops at the first failure: an id that is not a whole number returns its error before the store
 * is opened.
 */
#include "gui/StoreOpening.h"

#include "store/conexion.h"
#include "util/Paths.h"

namespace torvela {

Result<void> openAccountStore(const std::string& accountId, const std::filesystem::path& dbFolder) {
    auto id = parseWholeId(accountId, "cuenta");
    if (!id)
        return id.error();
    auto rows = conexion::openStore(*id, dbFolder);
    if (!rows)
        return rows.error();
    return {};
}

} // namespace torvela
