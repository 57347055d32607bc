#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela {

// The value of one hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1 for any other character.
constexpr int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class HexCase { Lower, Upper };

// Two hexadecimal digits per byte, high half first.
void appendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);
std::string toHex(std::string_view bytes, HexCase letters = HexCase::Lower);

// The bytes of a key written as hexadecimal digits, two per byte. Error code "decrypt" when the
// count of digits is odd or a character is not a digit (the message gives its position).
Result<std::string> keyFromHex(std::string_view digits);

} // namespace torvela
