#include "account/AccountStore.h"

#include "store/conexion.h"

namespace torvela::account {

Result<void> prepareAccountStore(long long accountId, const std::filesystem::path& dbFolder) {
    if (accountId < 0)
        return makeError("id", "Identificador de cuenta no válido: " + std::to_string(accountId));
    auto rows = conexion::openStore(accountId, dbFolder);
    if (!rows)
        return rows.error();
    return {};
}

} // namespace torvela::account
