#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::base64 {

// Standard alphabet with '=' padding.
std::string encode(std::string_view bytes);
// URL-safe alphabet ('-' and '_') with '=' padding, as Fernet uses.
std::string encodeUrlSafe(std::string_view bytes);

// Lenient decoding: characters outside the alphabet (line breaks, blanks) are skipped; a final
// group that is incomplete without its '=' padding is an error.
Result<std::string> decode(std::string_view text);
Result<std::string> decodeUrlSafe(std::string_view text);

} // namespace torvela::base64
