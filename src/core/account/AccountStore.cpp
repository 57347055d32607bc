/*
 * Rejects a negative account id before touching the folder, so 0 passes, then opens the store and
 * passes on only its failure.
 */
#include "account/AccountStore.h"

#include "store/Store.h"

namespace torvela::account {

Result<void> prepareAccountStore(const std::filesystem::path& dbFolder, long long accountId) {
    if (accountId < 0)
        return makeError("id", "Identificador de cuenta no válido: " + std::to_string(accountId));
    auto rows = store::openStore(dbFolder, accountId);
    if (!rows)
        return rows.error();
    return {};
}

} // namespace torvela::account
