/*
 * Converts bytes to hexadecimal text and back. Encoding appends one byte at a time; decoding
 * checks the length first, then each pair, so bad input gives an error and no partial key.
 */
#include "util/Hex.h"

namespace torvela {

void appendHex(std::string& out, unsigned char byte, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Byte 0xAF picks index 10, then 15: "af" or "AF".
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

std::string toHex(std::string_view bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes)
        appendHex(out, c, letters);
    return out;
}

Result<std::string> keyFromHex(std::string_view digits) {
    // Empty text passes this test and gives an empty key.
    if (digits.size() % 2 != 0)
        return makeError("decrypt", "la clave tiene un número impar de dígitos hexadecimales");
    std::string out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigitValue(digits[i]);
        int lo = hexDigitValue(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return makeError("decrypt", "la clave no es hexadecimal (carácter no válido en la posición " +
                                            std::to_string(hi < 0 ? i : i + 1) + ")");
        // "7f" gives 7 * 16 + 15 = 127.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

} // namespace torvela
