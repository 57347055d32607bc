#include "ads/TextCase.h"

#include "util/Utf8.h"

namespace torvela {
namespace {

// Case tables for the letters of Spanish text and its neighbours: ASCII, Latin-1 Supplement
// (U+00A0 to U+00FF) and Latin Extended-A (U+0100 to U+017F), one code point to one code point.
// Every other code point is neither a letter nor has a case here, and is kept as it is.

bool isLetter(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c < 0xC0)
        return c == 0xAA || c == 0xB5 || c == 0xBA; // ª, µ, º
    return c <= 0x17F && c != 0xD7 && c != 0xF7;    // × and ÷ are signs
}

// In Latin Extended-A each capital is followed by its small letter. In these two runs the
// capitals sit on even code points; in the other runs of pairs, on odd ones.
bool capitalIsEven(char32_t c) {
    return (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
}
bool inCasePairs(char32_t c) {
    return (c >= 0x100 && c <= 0x137) || (c >= 0x139 && c <= 0x148) || (c >= 0x14A && c <= 0x177) ||
           (c >= 0x179 && c <= 0x17E);
}

char32_t toLower(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    if (c == 0x130) // İ
        return U'i';
    if (c == 0x178) // Ÿ
        return 0xFF;
    if (inCasePairs(c) && (c % 2 == 0) == capitalIsEven(c))
        return c + 1;
    return c;
}

char32_t toUpper(char32_t c) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    switch (c) {
    case 0xB5:
        return 0x39C; // µ: Greek capital mu
    case 0xFF:
        return 0x178; // ÿ
    case 0x131:
        return U'I'; // dotless ı
    case 0x17F:
        return U'S'; // long s
    default:
        break;
    }
    if (inCasePairs(c) && (c % 2 == 0) != capitalIsEven(c))
        return c - 1;
    return c;
}

// Calls `each(codePoint, bytes)` for every code point; a byte that is not valid UTF-8 comes alone,
// with no code point.
template <class F> void forEachCodePoint(std::string_view text, F&& each) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        auto c = decodeUtf8(text, i);
        each(c, text.substr(start, i - start));
    }
}

template <class Map> std::string mapCodePoints(std::string_view text, Map&& map) {
    std::string out;
    out.reserve(text.size());
    size_t index = 0;
    bool previousIsLetter = false;
    forEachCodePoint(text, [&](std::optional<char32_t> c, std::string_view bytes) {
        if (!c) {
            out.append(bytes);
            previousIsLetter = false;
        } else {
            appendUtf8(out, map(*c, index, previousIsLetter));
            previousIsLetter = isLetter(*c);
        }
        ++index;
    });
    return out;
}

} // namespace

std::string toLowerText(std::string_view text) {
    return mapCodePoints(text, [](char32_t c, size_t, bool) { return toLower(c); });
}

std::string toUpperText(std::string_view text) {
    return mapCodePoints(text, [](char32_t c, size_t, bool) { return toUpper(c); });
}

std::string capitalizeText(std::string_view text) {
    return mapCodePoints(text, [](char32_t c, size_t i, bool) { return i == 0 ? toUpper(c) : toLower(c); });
}

std::string titleText(std::string_view text) {
    return mapCodePoints(text,
                         [](char32_t c, size_t, bool afterLetter) { return afterLetter ? toLower(c) : toUpper(c); });
}

size_t codePointCount(std::string_view text) {
    size_t n = 0;
    forEachCodePoint(text, [&](std::optional<char32_t>, std::string_view) { ++n; });
    return n;
}

std::string codePointPrefix(std::string_view text, size_t count) {
    std::string out;
    size_t n = 0;
    forEachCodePoint(text, [&](std::optional<char32_t>, std::string_view bytes) {
        if (n++ < count)
            out.append(bytes);
    });
    return out;
}

} // namespace torvela
