#pragma once

#include "sealed/Buffer.h"

#include <string>
#include <string_view>

namespace torvela {

// Lower case of a UTF-8 text by the Unicode case mappings of every script, so that a keyword and
// a listing compare alike whatever their case ("İ" becomes "i̇", two code points); invalid bytes
// are kept as they are.
std::string lowerText(std::string_view text);

// Folding, for keyword search: lower case, then á é í ó ú become a e i o u. Other letters (ñ, ü…) stay.
std::string fold(std::string_view text);
// The same into a reusable buffer (emptied first); the view is valid until the buffer changes.
std::string_view foldInto(std::string_view text, Buffer& out);
// True when fold(text) == text, without building it.
bool isFolded(std::string_view text);

// Whether `part` occurs in `text` (an empty part always does); a vector path on AVX2 processors.
bool containsText(std::string_view text, std::string_view part);

// Title case of a caption: each word starts with a capital and goes on in lower case; anything that
// is not a letter (a blank, "_", a digit…) ends a word. "ID_MLS" gives "Id_Mls".
std::string titleCase(std::string_view text);

} // namespace torvela
