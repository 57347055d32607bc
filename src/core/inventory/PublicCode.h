#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela {

// The code under which a listing appears in one agent's ads (id_mls_publish). Groups 2, 9 and 1000
// upwards: the part of id_mls before its first "-", a "-", and the part after its last "-" as a
// whole number minus the agent's id (group 2 keeps a last part "OUT" as it is). Any other group:
// id_mls without its "-" as a whole number minus the agent's id. An error (code "id") when the
// number part is not a whole number.
Result<std::string> id_mls_publish(std::string_view id_mls, long long id_grupo, long long id_agente);

// The code shown in the alerts tab (ID_PUB): with a "-", the part before the first "-", a "-",
// and the number after the last "-" minus the agent's id; without, id_mls as a number minus the
// agent's id. A number part that is not a whole number is kept as it is, so that every
// publication can still be listed.
std::string alertsPublicCode(std::string_view id_mls, long long id_agente);

} // namespace torvela
