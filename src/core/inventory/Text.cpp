#include "inventory/Text.h"

#include <array>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace torvela {
namespace {

locale_t utf8Locale() {
    static locale_t l = [] {
        locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return loc ? loc : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return l;
}

// Decodes one code point; an invalid byte comes back as itself with `valid` false.
char32_t decode(std::string_view s, size_t& i, bool& valid) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    valid = true;
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + static_cast<size_t>(n) > s.size()) {
        valid = false;
        ++i;
        return c;
    }
    char32_t cp = c & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        if ((b(i + static_cast<size_t>(k)) & 0xC0) != 0x80) {
            valid = false;
            ++i;
            return c;
        }
        cp = (cp << 6) | (b(i + static_cast<size_t>(k)) & 0x3F);
    }
    i += static_cast<size_t>(n);
    return cp;
}

void encode(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t lowerCp(char32_t cp) {
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8Locale()));
}

char32_t upperCp(char32_t cp) {
    if (cp < 0x80)
        return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8Locale()));
}

bool isLetter(char32_t cp) {
    if (cp < 0x80)
        return (cp | 32) >= 'a' && (cp | 32) <= 'z';
    return iswalpha_l(static_cast<wint_t>(cp), utf8Locale()) != 0;
}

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

template <class Map>
std::string mapText(std::string_view text, Map map) {
    static const auto asciiLower = [] {
        std::array<char, 128> t{};
        for (int c = 0; c < 128; ++c)
            t[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return t;
    }();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A run of ASCII, lowered through a table (folding and lowering agree on ASCII).
        size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80)
            ++j;
        if (j > i) {
            size_t at = out.size();
            out.append(text.data() + i, j - i);
            for (size_t k = at; k < out.size(); ++k)
                out[k] = asciiLower[static_cast<unsigned char>(out[k])];
            i = j;
            if (i == text.size())
                break;
        }
        size_t start = i;
        bool valid;
        char32_t cp = decode(text, i, valid);
        if (!valid) {
            out += text[start];
            continue;
        }
        if (cp == U'\u0130') { // the one unconditional two-letter lower case
            out += "i\xCC\x87";
            continue;
        }
        encode(out, map(cp));
    }
    return out;
}

} // namespace

std::string lowerText(std::string_view text) { return mapText(text, lowerCp); }

std::string fold(std::string_view text) {
    return mapText(text, [](char32_t cp) { return unaccent(lowerCp(cp)); });
}

bool isFolded(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z')
            return false;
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
        bool valid;
        char32_t cp = decode(text, i, valid);
        if (!valid) {
            out += text[start];
            inWord = false;
            continue;
        }
        if (isLetter(cp)) {
            encode(out, inWord ? lowerCp(cp) : upperCp(cp));
            inWord = true;
        } else {
            encode(out, cp);
            inWord = false;
        }
    }
    return out;
}

} // namespace torvela
