#pragma once

#include "ads/PublicCode.h"
#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela {

// The ads' own code (id_mls_publish) lives with the ad assembly.

// The code shown in the alerts tab (ID_PUB): with a "-", the part before the first "-", a "-",
// and the number after the last "-" minus the agent's id; without, id_mls as a number minus the
// agent's id. A number part that is not a whole number is kept as it is, so that every
// publication can still be listed.
std::string alertsPublicCode(std::string_view id_mls, long long id_agente);

} // namespace torvela
