#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>

namespace torvela {

// Prepares the account's local store after a sign-in: creates or migrates db/<id>.db with empty
// listing fields. Its rows are not used here.
Result<void> openAccountStore(const std::string& accountId, const std::filesystem::path& dbFolder);

} // namespace torvela
