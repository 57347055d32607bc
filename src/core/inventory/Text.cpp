/*
 * Lowers, folds and title-cases UTF-8 text and searches one text inside another. Lowering and
 * folding share one routine that takes ASCII in blocks where SSE2 is available, handles common
 * Spanish letters directly and decodes the rest. Folding also strips the accent from five vowels,
 * so a text and a search term match regardless of case and those accents once both are folded. The
 * search itself compares plain bytes, which leaves the folding to its callers.
 */
#include "inventory/Text.h"

#include "util/Utf8.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvela {
namespace {

// Only lower-case vowels are listed, so the code point must be lowered first. Other letters such
// as ñ and ü keep their marks.
char32_t unaccent(char32_t cp) {
    switch (cp) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú': return U'u';
    default: return cp;
    }
}

// Lower case (and, when folding, the five accented vowels made plain) of a whole text, appended to
// `out`. A lower-case letter never takes more than one and a half times the bytes of its capital.
template <class Map>
void mapInto(std::string_view text, Map map, bool folding, Buffer& out) {
    std::size_t start = out.size();
    // This reserves the worst case up front, since the loop writes through `o` without checking
    // for room; the resize at the end cuts the buffer back to what was written.
    char* o = out.extend(text.size() + text.size() / 2 + 8);
    const char* p = text.data();
    const char* e = p + text.size();
    while (p < e) {
#if defined(__SSE2__)
        // The comparisons are signed, so bytes from 0x80 up count as negative and are never taken
        // for capitals. Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
        const __m128i aMinus1 = _mm_set1_epi8('A' - 1);
        const __m128i zPlus1 = _mm_set1_epi8('Z' + 1);
        const __m128i bit = _mm_set1_epi8(0x20);
        while (e - p >= 16) { // sixteen bytes at a time, as far as they are ASCII
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, aMinus1), _mm_cmplt_epi8(x, zPlus1));
            // The output always has room for sixteen more bytes here (see the size above).
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(x, _mm_and_si128(upper, bit)));
            // The mask has a bit for each non-ASCII byte, and its lowest one gives the number of
            // ASCII bytes before it: 5 for a block starting with "Bogotá". Only those are kept;
            // the bytes stored past them are overwritten by the steps below.
            if (int high = _mm_movemask_epi8(x)) {
                int ascii = __builtin_ctz(static_cast<unsigned>(high));
                o += ascii;
                p += ascii;
                break;
            }
            o += 16;
            p += 16;
        }
        if (p == e)
            break;
#endif
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            *o++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
            ++p;
            continue;
        }
        // The two-byte letters of Spanish text (U+00C0 to U+00FF) without a table lookup.
        if (c == 0xC3 && e - p >= 2) {
            auto d = static_cast<unsigned char>(p[1]);
            if (d >= 0x80 && d <= 0xBF) {
                // É is C3 89: adding 0x20 gives C3 A9, which folding then writes as a plain 'e'.
                // The limit 0x9E leaves out ß (0x9F), which is already lower case.
                if (d <= 0x9E && d != 0x97)
                    d = static_cast<unsigned char>(d + 0x20); // À..Þ (not ×) to à..þ
                if (folding && (d == 0xA1 || d == 0xA9 || d == 0xAD || d == 0xB3 || d == 0xBA)) {
                    *o++ = d == 0xA1 ? 'a' : d == 0xA9 ? 'e' : d == 0xAD ? 'i' : d == 0xB3 ? 'o' : 'u';
                } else {
                    *o++ = static_cast<char>(0xC3);
                    *o++ = static_cast<char>(d);
                }
                p += 2;
                continue;
            }
        }
        // Everything else is decoded in full, and a byte that doesn't decode is copied as it is.
        // The loop depends on decodeUtf8 moving `i` forward even then.
        size_t i = static_cast<size_t>(p - text.data());
        auto cp = decodeUtf8(text, i);
        if (!cp) {
            *o++ = *p;
        } else if (*cp == U'\u0130') { // the one unconditional two-letter lower case
            *o++ = 'i';
            *o++ = static_cast<char>(0xCC);
            *o++ = static_cast<char>(0x87);
        } else {
            o = encodeUtf8(o, map(*cp));
        }
        p = text.data() + i;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    (void)start;
}

} // namespace

std::string lowerText(std::string_view text) {
    Buffer out;
    mapInto(text, lowerCodePoint, false, out);
    return std::string(out.view());
}

// The result points into `out` and holds only until that buffer changes. `text` must not lie in
// `out`, which is cleared first.
std::string_view foldInto(std::string_view text, Buffer& out) {
    out.clear();
    mapInto(text, [](char32_t cp) { return unaccent(lowerCodePoint(cp)); }, true, out);
    return out.view();
}

std::string fold(std::string_view text) {
    Buffer out;
    return std::string(foldInto(text, out));
}

bool isFolded(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z')
            return false;
        // Pure ASCII is settled without a copy. The first other byte leads to folding the whole
        // text and comparing: "peña" is folded already, "bogotá" is not.
        if (c >= 0x80)
            return fold(text) == text;
    }
    return true;
}

std::string titleCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inWord = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        auto cp = decodeUtf8(text, i);
        // A byte that doesn't decode is kept and ends the word, as does any character that isn't a
        // letter, so "2a3b" becomes "2A3B".
        if (!cp) {
            out += text[start];
            inWord = false;
            continue;
        }
        if (isLetterCodePoint(*cp)) {
            appendUtf8(out, inWord ? lowerCodePoint(*cp) : upperCodePoint(*cp));
            inWord = true;
        } else {
            appendUtf8(out, *cp);
            inWord = false;
        }
    }
    return out;
}

namespace {
#if defined(__x86_64__)
// Substring search comparing the needle's first and last bytes 32 positions at a time, the rest
// only where both match.
__attribute__((target("avx2"))) bool containsAvx2(std::string_view text, std::string_view part) {
    // `part` must not be empty, since its first and last bytes are read at once; containsText sees
    // to that.
    const size_t k = part.size();
    const char* s = text.data();
    const size_t n = text.size();
    const __m256i first = _mm256_set1_epi8(part[0]);
    const __m256i last = _mm256_set1_epi8(part[k - 1]);
    size_t i = 0;
    // The second load ends at i + k - 1 + 32, so this bound keeps it inside the text. With a part
    // of 4 bytes, a text needs at least 35 for one block.
    for (; i + k - 1 + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                                                                                 _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            // For one or two bytes the first and last already cover the whole part. Testing that
            // first also keeps k - 2 from wrapping round when k is 1.
            if (k <= 2 || std::memcmp(s + i + bit + 1, part.data() + 1, k - 2) == 0)
                return true;
            // Clears the lowest set bit, moving on to the next possible start in this block.
            mask &= mask - 1;
        }
    }
    // The tail, shorter than a block and the needle: plainly.
    for (; i + k <= n; ++i)
        if (s[i] == part[0] && s[i + k - 1] == part[k - 1] && std::memcmp(s + i, part.data(), k) == 0)
            return true;
    return false;
}

bool haveAvx2() {
    // The processor is asked once. Initialization of a local static is thread-safe, which matters
    // because the keyword scan can call this from two threads.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

} // namespace

bool containsText(std::string_view text, std::string_view part) {
    if (part.empty())
        return true;
    if (part.size() > text.size())
        return false;
#if defined(__x86_64__)
    // containsAvx2 is compiled for AVX2 whatever the build targets, so it may run only after this
    // check; other processors take the plain search below.
    if (haveAvx2())
        return containsAvx2(text, part);
#endif
    return text.find(part) != std::string_view::npos;
}


} // namespace torvela
