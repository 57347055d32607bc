#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvela {

// Decodes the code point that starts at text[i] and moves i past it. A byte that does not start a
// well-formed sequence (RFC 3629: shortest form, no surrogate, nothing above U+10FFFF, no byte
// missing) gives nothing and moves i past that one byte, so that callers can keep it as it is.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i);

// Writes the UTF-8 of `cp` at `out`, which has room for four bytes; gives the end.
char* encodeUtf8(char* out, char32_t cp);
// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

} // namespace torvela
