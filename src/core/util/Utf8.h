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

// Case of one code point by Unicode's simple mappings (one code point to one: "İ" lowers to "i",
// "ß" stays "ß" in upper case), from our own tables (Utf8Tables.inc); any other value is kept.
char32_t lowerCodePoint(char32_t cp);
char32_t upperCodePoint(char32_t cp);
// Whether the code point belongs inside a word: a letter of any script, a combining mark, a letter
// number ("Ⅻ") or anything that has a case ("Ⓐ"). Digits, blanks, punctuation and signs do not.
bool isLetterCodePoint(char32_t cp);

} // namespace torvela
