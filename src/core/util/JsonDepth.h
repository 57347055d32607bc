#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace torvela {

// Deepest nesting of arrays and objects accepted in JSON from outside; real answers stay
// below ten. Printing, copying and comparing a JSON value recurse once per level, so a
// deeper text is refused while it is parsed, before a tree is built.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON text like nlohmann::ordered_json::parse(text, nullptr, false): the
// result is discarded when the text is malformed or nested deeper than kMaxJsonDepth.
nlohmann::ordered_json parseJsonBounded(std::string_view text);

} // namespace torvela
