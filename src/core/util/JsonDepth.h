#pragma once

#include "util/Json.h"

#include <cstddef>
#include <string_view>

namespace torvela {

// Deepest nesting of arrays and objects accepted in JSON from outside; real answers stay
// below ten. Printing, copying and comparing a JSON value recurse once per level, so a
// deeper text is refused while it is parsed, before a tree is built.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON text like Json::parse(text, nullptr, false): the result is discarded
// when the text is malformed or nested deeper than kMaxJsonDepth.
Json parseJsonBounded(std::string_view text);

} // namespace torvela
