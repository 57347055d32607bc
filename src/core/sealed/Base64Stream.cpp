/*
 * Decodes base64 that arrives in pieces cut at any point, carrying an unfinished group of symbols
 * from one feed() to the next in m_acc and m_quad. While no group is open, input goes through
 * 32-symbol AVX2 blocks where the processor has them, then through table lookups four symbols at a
 * time; a byte-by-byte step takes what these refuse, such as line breaks, padding or a short end.
 * finish() must follow the last feed() to write the final one or two bytes or report a broken
 * ending. Nothing resets the state, so a new text needs a new object.
 */
#include "sealed/Base64Stream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TORVELA_HAVE_AVX2_PATH 1
#endif

namespace torvela {
namespace {

#if TORVELA_HAVE_AVX2_PATH
// Decodes whole blocks of 32 alphabet symbols into 24 bytes each, stopping before the first block
// that holds anything else. Writes up to 8 bytes past the last block it decodes.
// (The classification and packing are the well-known nibble-table method for the standard alphabet.)
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char*& src, const unsigned char* end,
                                                             unsigned char* dst) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                           0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i mergeAB = _mm256_set1_epi32(0x01400140);
    const __m256i mergeBC = _mm256_set1_epi32(0x00011000);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    unsigned char* start = dst;
    while (end - src >= 32) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
        __m256i loNibbles = _mm256_and_si256(in, mask2F);
        __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        // A byte is outside the alphabet when its two lookups share a bit: '=' (0x3D) gives 0x1B
        // and 0x02, which stops the loop, while 'A' (0x41) gives 0x11 and 0x04.
        if (!_mm256_testz_si256(lo, hi))
            break;
        __m256i eq2F = _mm256_cmpeq_epi8(in, mask2F);
        // '/' and '+' have the same high nibble, so the compare's -1 moves '/' to entry 1: 47 + 16
        // = 63, against 43 + 19 = 62 for '+'.
        __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        __m256i values = _mm256_add_epi8(in, roll);
        // Joins four 6-bit values into 24 bits: "TWFu" is 19, 22, 5, 46, then 19*64+22 = 1238 and
        // 5*64+46 = 366, then 1238*4096+366 = 0x4D616E, "Man".
        __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, mergeAB), mergeBC);
        // The shuffle puts the bytes in text order, 12 per lane; the permutation then closes the
        // gap between the lanes.
        __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
        src += 32;
        dst += 24;
    }
    return static_cast<std::size_t>(dst - start);
}

bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

bool useVector() {
#if TORVELA_HAVE_AVX2_PATH
    static const bool yes = detectAvx2();
    return yes;
#else
    return false;
#endif
}

} // namespace

bool Base64Stream::vectorPath() {
    return useVector();
}

Base64Stream::Base64Stream() {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    m_value.fill(-1);
    // kInvalid is bit 24, just above the 24 bits a group can fill, so one test on the OR of four
    // lookups finds a foreign byte.
    for (auto& table : m_shifted)
        table.fill(kInvalid);
    for (int i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(alphabet[i]);
        m_value[c] = static_cast<std::int8_t>(i);
        for (std::uint32_t s = 0; s < 4; ++s)
            m_shifted[s][c] = static_cast<std::uint32_t>(i) << (18 - 6 * s);
    }
}

void Base64Stream::feed(std::string_view in, Buffer& out) {
    if (m_ended || in.empty())
        return;
    const bool vector = useVector();
    std::size_t start = out.size();
    // The 32 spare bytes cover a group carried over from the last call and the vector path's
    // overshoot; the resize at the end cuts off what was not used.
    auto* o = reinterpret_cast<unsigned char*>(out.extend(in.size() / 4 * 3 + 32));
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* e = p + in.size();
    while (p < e) {
        // The fast paths start on a group boundary only, since an open group in m_acc would shift
        // every later symbol.
        if (m_quad == 0 && m_pads == 0) {
#if TORVELA_HAVE_AVX2_PATH
            if (vector)
                o += decodeBlocksAvx2(p, e, o);
#endif
            while (e - p >= 4) { // whole groups of four alphabet symbols
                std::uint32_t v = m_shifted[0][p[0]] | m_shifted[1][p[1]] | m_shifted[2][p[2]] | m_shifted[3][p[3]];
                if (v & kInvalid)
                    break;
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                p += 4;
            }
            if (p == e)
                break;
        }
        unsigned char c = *p++;
        if (c == '=') {
            // Padding counts only after two or three symbols: "TQ==" ends the text at its second
            // '=', "TWE=" at its first. An earlier '=' is skipped like any foreign byte.
            if (m_quad >= 2 && ++m_pads + m_quad >= 4) {
                m_ended = true;
                break;
            }
            continue;
        }
        int v = m_value[c];
        if (v < 0 || m_pads > 0)
            continue;
        m_acc = (m_acc << 6) | static_cast<std::uint32_t>(v);
        if (++m_quad == 4) {
            o[0] = static_cast<unsigned char>(m_acc >> 16);
            o[1] = static_cast<unsigned char>(m_acc >> 8);
            o[2] = static_cast<unsigned char>(m_acc);
            o += 3;
            m_acc = 0;
            m_quad = 0;
        }
    }
    (void)vector;
    out.resize(start + static_cast<std::size_t>(reinterpret_cast<char*>(o) - (out.data() + start)));
}

Result<void> Base64Stream::finish(Buffer& out) {
    if (m_quad == 1)
        return makeError("base64", "base64 inválido: sobra un símbolo");
    if (m_quad > 0) {
        if (m_quad + m_pads < 4)
            return makeError("base64", "base64 inválido: relleno incorrecto");
        // Three symbols hold 18 bits, of which the top 16 are two bytes; two hold 12 bits and give
        // one, so "TQ" is 0x4D0 and 0x4D0 >> 4 is 'M'.
        char bytes[2] = {static_cast<char>((m_acc >> 10) & 0xFF), static_cast<char>((m_acc >> 2) & 0xFF)};
        if (m_quad == 2)
            bytes[0] = static_cast<char>((m_acc >> 4) & 0xFF);
        out.append(std::string_view(bytes, m_quad == 2 ? 1 : 2));
    }
    return {};
}

} // namespace torvela
