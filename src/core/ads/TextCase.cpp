#include "ads/TextCase.h"

#include <glib.h>

namespace torvela {
namespace {

// Calls `each(codePoint, bytes)` for every code point; invalid bytes come one at a time with
// codePoint < 0.
template <class F> void forEachCodePoint(std::string_view text, F&& each) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            each(-1L, std::string_view(p, 1));
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        each(static_cast<long>(c), std::string_view(p, static_cast<size_t>(next - p)));
        p = next;
    }
}

void append(std::string& out, gunichar c) {
    char buf[6];
    int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<size_t>(n));
}

template <class Map> std::string mapCodePoints(std::string_view text, Map&& map) {
    std::string out;
    out.reserve(text.size());
    size_t index = 0;
    bool previousIsLetter = false;
    forEachCodePoint(text, [&](long c, std::string_view bytes) {
        if (c < 0) {
            out.append(bytes);
            previousIsLetter = false;
        } else {
            auto u = static_cast<gunichar>(c);
            append(out, map(u, index, previousIsLetter));
            previousIsLetter = g_unichar_isalpha(u);
        }
        ++index;
    });
    return out;
}

} // namespace

std::string toLowerText(std::string_view text) {
    return mapCodePoints(text, [](gunichar c, size_t, bool) { return g_unichar_tolower(c); });
}

std::string toUpperText(std::string_view text) {
    return mapCodePoints(text, [](gunichar c, size_t, bool) { return g_unichar_toupper(c); });
}

std::string capitalizeText(std::string_view text) {
    return mapCodePoints(
        text, [](gunichar c, size_t i, bool) { return i == 0 ? g_unichar_toupper(c) : g_unichar_tolower(c); });
}

std::string titleText(std::string_view text) {
    return mapCodePoints(text, [](gunichar c, size_t, bool afterLetter) {
        return afterLetter ? g_unichar_tolower(c) : g_unichar_toupper(c);
    });
}

size_t codePointCount(std::string_view text) {
    size_t n = 0;
    forEachCodePoint(text, [&](long, std::string_view) { ++n; });
    return n;
}

std::string codePointPrefix(std::string_view text, size_t count) {
    std::string out;
    size_t n = 0;
    forEachCodePoint(text, [&](long, std::string_view bytes) {
        if (n++ < count)
            out.append(bytes);
    });
    return out;
}

} // namespace torvela
