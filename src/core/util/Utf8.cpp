/*
 * Converts between UTF-8 bytes and code points, and answers case and letter questions from sorted
 * tables. The case functions handle ASCII directly, then ask a bitmap built at compile time
 * whether the code point's block has case at all, and search the runs by bisection only if it
 * does. Decoding checks the whole sequence before it moves the index past it, and encoding picks
 * the length from the size of the value.
 */
#include "util/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace torvela {
namespace {

// Every `stride`-th code point from `first` to `last` maps to itself plus `delta`.
struct CaseRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    // With stride 2 a run covers first, first + 2, first + 4, and the values between keep their
    // own. It must not be 0, as mapByRuns takes a remainder by it.
    std::uint8_t stride;
};
struct LetterRange {
    char32_t first;
    char32_t last;
};

#include "util/Utf8Tables.inc"

// One bit per block of 256 code points: whether any run touches it. Most text beyond Latin-1 that
// has no case (punctuation, signs, emoji) is answered without a search.
using BlockBits = std::array<std::uint64_t, 0x110000 / 256 / 64>;
// Marks whole blocks, also where the stride skips values, so a set bit means "search", not "has
// case". U+0130 lies in block 1, which is bit 1 of word 0.
template <std::size_t N> constexpr BlockBits blocksOf(const CaseRun (&runs)[N]) {
    BlockBits bits{};
    for (const CaseRun& run : runs)
        for (char32_t block = run.first >> 8; block <= run.last >> 8; ++block)
            bits[block / 64] |= std::uint64_t{1} << (block % 64);
    return bits;
}
constexpr BlockBits kLowerBlocks = blocksOf(kLowerRuns);
constexpr BlockBits kUpperBlocks = blocksOf(kUpperRuns);

template <std::size_t N> char32_t mapByRuns(const CaseRun (&runs)[N], const BlockBits& blocks, char32_t cp) {
    // The bound comes first because it keeps the index inside the 68 words: 0x10FFFF >> 14 is 67.
    if (cp >= 0x110000 || !((blocks[cp >> 14] >> ((cp >> 8) % 64)) & 1))
        return cp;
    // The last run that starts at or before cp.
    const auto* next = std::upper_bound(std::begin(runs), std::end(runs), cp,
                                        [](char32_t c, const CaseRun& run) { return c < run.first; });
    if (next == std::begin(runs))
        return cp;
    const CaseRun& run = *(next - 1);
    if (cp > run.last || (cp - run.first) % run.stride != 0)
        return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

} // namespace

char32_t lowerCodePoint(char32_t cp) {
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
    return mapByRuns(kLowerRuns, kLowerBlocks, cp);
}

char32_t upperCodePoint(char32_t cp) {
    if (cp < 0x80)
        return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
    return mapByRuns(kUpperRuns, kUpperBlocks, cp);
}

bool isLetterCodePoint(char32_t cp) {
    // Setting bit 0x20 folds upper case onto lower: 'A' 0x41 becomes 0x61, while '[' 0x5B becomes
    // 0x7B, just past 'z'.
    if (cp < 0x80)
        return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    const auto* next = std::upper_bound(std::begin(kLetterRanges), std::end(kLetterRanges), cp,
                                        [](char32_t c, const LetterRange& range) { return c < range.first; });
    return next != std::begin(kLetterRanges) && cp <= (next - 1)->last;
}

// Needs i < text.size(), since the lead byte is read unchecked. For C3 A9 the length is 2, the
// lead keeps its low five bits (3), and 3 << 6 | 0x29 gives U+00E9.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The length of the sequence and the range its second byte must fall in (RFC 3629, section 4).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F; // above are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // above is beyond U+10FFFF
    }
    // The size test must stand before the reads of byte i + 1. Leads such as 0x80, 0xC1 or 0xF5
    // leave the length at 0 and end here.
    if (length == 0 || text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
        ++i;
        return std::nullopt;
    }
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += length;
    return cp;
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
char* encodeUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(encodeUtf8(bytes, cp) - bytes));
}

} // namespace torvela
