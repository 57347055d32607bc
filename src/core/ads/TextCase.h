#pragma once

#include <string>
#include <string_view>

namespace torvela {

// Case changes of UTF-8 text, one code point at a time, as the ad rewrites need them. Letters
// have a case in ASCII, Latin-1 Supplement and Latin Extended-A (all of Spanish text); any other
// code point keeps its case and counts as a non-letter. Bytes that are not valid UTF-8 pass
// through unchanged.
std::string toLowerText(std::string_view text);
std::string toUpperText(std::string_view text);
// First character upper case, every other one lower case.
std::string capitalizeText(std::string_view text);
// Every letter that starts the text or follows a non-letter upper case, every other letter lower.
std::string titleText(std::string_view text);

// Length in code points, and the first `count` code points.
size_t codePointCount(std::string_view text);
std::string codePointPrefix(std::string_view text, size_t count);

} // namespace torvela
