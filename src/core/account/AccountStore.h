#pragma once

#include "util/Result.h"

#include <filesystem>

namespace torvela::account {

// Prepares the account's local store after a sign-in: creates or migrates <dbFolder>/<id>.db with
// empty listing fields. Its rows are not used here.
Result<void> prepareAccountStore(const std::filesystem::path& dbFolder, long long accountId);

} // namespace torvela::account
