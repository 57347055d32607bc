#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvela {

// The first byte from `p` that ends a plain run inside a JSON string ('"', '\\', a control
// character or a byte above 0x7F), or `e`. Sixteen bytes at a time where the CPU allows.
inline const char* findSpecial(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20); // signed compare: also catches bytes >= 0x80
    while (e - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                    _mm_cmplt_epi8(x, space));
        if (int mask = _mm_movemask_epi8(stop))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < e && *p != '"' && *p != '\\' && static_cast<signed char>(*p) >= 0x20)
        ++p;
    return p;
}

} // namespace torvela
