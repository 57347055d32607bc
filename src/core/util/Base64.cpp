/*
 * Converts bytes to base64 text and back, in the standard and the URL-safe alphabet, through one
 * encoder and one decoder that take the alphabet as a parameter. Encoding always pads to a
 * multiple of four. Decoding skips symbols outside its alphabet, so text must go to the decoder of
 * its own alphabet: a symbol of the other one is dropped, not reported.
 */
#include "util/Base64.h"

#include <array>

namespace torvela::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::string_view bytes, const char* alphabet) {
    // Written into a buffer of the final size: inventories run to hundreds of megabytes.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    // Comparing i + 2 with the size, rather than subtracting from it, keeps the unsigned
    // arithmetic from wrapping on inputs under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One or two bytes left over fill the high end of the 24 bits, with zeros below: "Ma" gives
    // 0x4D6100, hence the indexes 19, 22 and 4 and the text "TWE=".
    if (size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = in[i] << 16;
        if (rest == 2)
            v |= in[i + 1] << 8;
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

Result<std::string> decodeWith(std::string_view text, const char* alphabet) {
    // Maps a character to its six bits, -1 outside the alphabet; the unsigned cast keeps bytes
    // above 127 from becoming negative indexes.
    std::array<int, 256> value{};
    value.fill(-1);
    for (int i = 0; i < 64; ++i)
        value[static_cast<unsigned char>(alphabet[i])] = i;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int quad = 0; // symbols in the current group of four
    int pads = 0;
    for (char c : text) {
        if (c == '=') {
            // Padding counts only after two or three symbols: "TQ==" needs both signs, "TWE=" one.
            // An earlier '=' is skipped.
            if (quad >= 2 && ++pads + quad >= 4)
                break; // group complete; the rest is ignored
            continue;
        }
        int v = value[static_cast<unsigned char>(c)];
        if (v < 0 || pads > 0)
            continue; // outside the alphabet (line breaks and the like), or stray data after padding
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++quad == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            quad = 0;
        }
    }
    // A lone symbol carries six bits, too few for a byte.
    if (quad == 1)
        return makeError("base64", "base64 inválido: sobra un símbolo");
    if (quad > 0) {
        // Missing padding is refused, so "TQ" and "TQ=" both fail.
        if (quad + pads < 4)
            return makeError("base64", "base64 inválido: relleno incorrecto");
        if (quad == 2) {
            out += static_cast<char>((acc >> 4) & 0xFF);
        } else {
            // Three symbols hold 18 bits, the last two of them filler: "TWE=" leaves 79236, which
            // gives 77 and 97, "Ma".
            out += static_cast<char>((acc >> 10) & 0xFF);
            out += static_cast<char>((acc >> 2) & 0xFF);
        }
    }
    return out;
}

} // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, kStandard); }
std::string encodeUrlSafe(std::string_view bytes) { return encodeWith(bytes, kUrlSafe); }
Result<std::string> decode(std::string_view text) { return decodeWith(text, kStandard); }
Result<std::string> decodeUrlSafe(std::string_view text) { return decodeWith(text, kUrlSafe); }

} // namespace torvela::base64
