#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::bcrypt {

// bcrypt version 2b through libxcrypt. Kept behind these three calls so that another platform
// can bring its own implementation.

// The lowest cost bcrypt admits: a hash in about a millisecond, for tests and fixtures.
inline constexpr int kMinimumCost = 4;

Result<std::string> gensalt(int cost);
Result<std::string> hashpw(std::string_view password, std::string_view salt);
bool checkpw(std::string_view password, std::string_view hash);

} // namespace torvela::bcrypt
