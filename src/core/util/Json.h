#pragma once

#include <nlohmann/json.hpp>

namespace torvela {

using Json = nlohmann::ordered_json; // keeps members in the order the service sent them

} // namespace torvela
