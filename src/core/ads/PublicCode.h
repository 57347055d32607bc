#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela {

// The code under which a listing shows in one agent's ads, derived from `id_mls`, the listing's
// group and the agent's numeric id; every agent shows the same listing under a different number.
// Groups 2, 9 and 1000 upwards: prefix before the first "-", "-", and the number after the last
// "-" minus the agent's id (group 2 keeps a trailing "OUT"). Other groups: `id_mls` without its
// dashes, as a number, minus the agent's id. An unreadable number is an error.
Result<std::string> id_mls_publish(std::string_view id_mls, long long id_grupo, long long id_agente);

} // namespace torvela
