#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela {

// The codes under which a listing shows to the public: every agent shows the same listing under a
// different number, the listing's number minus the agent's numeric id.

// The code of the ads, from `mlsId`, the listing's group and the agent's id. Groups 2, 9 and 1000
// upwards: prefix before the first "-", "-", and the number after the last "-" minus the agent's
// id (group 2 keeps a trailing "OUT"). Other groups: `mlsId` without its dashes, as a number,
// minus the agent's id. An unreadable number is an error.
Result<std::string> adPublicCode(std::string_view mlsId, long long groupId, long long agentId);

// The code shown in the alerts tab (ID_PUB): with a "-", the part before the first "-", a "-",
// and the number after the last "-" minus the agent's id; without, id_mls as a number minus the
// agent's id. A number part that is not a whole number is kept as it is, so that every
// publication can still be listed.
std::string alertsPublicCode(std::string_view mlsId, long long agentId);

} // namespace torvela
