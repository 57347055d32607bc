/*
 * Checks the text helpers behind the search: fold, lowerText, titleCase and containsText. Fixed
 * examples state the rules, and random texts compare fold with slowFold, a plain walk over code
 * points, and containsText with std::string::find. The generators have fixed seeds, so a failing
 * round comes back on the next run.
 */
#include "inventory/Text.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <locale.h>
#include <random>

using namespace torvela;

namespace {

// Code point by code point, without any fast path.
std::string slowFold(const std::u32string& text) {
    // An explicit UTF-8 locale makes towlower_l independent of the locale the process runs in. It
    // is released before returning.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    // Writes one code point as UTF-8 in one to three bytes: ñ, U+00F1, becomes C3 B1. There is no
    // four-byte form, so the pool used below must stay under U+10000.
    auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (char32_t cp : text) {
        // İ becomes two code points, i and a combining dot, which a one-to-one lowering cannot
        // give; hence its own branch.
        if (cp == U'\u0130') {
            put(U'i');
            put(U'\u0307');
            continue;
        }
        auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        // Runs after lowering, so Á and á both end as a. À, ü and ñ match no case and keep their
        // marks.
        switch (lower) {
        case U'á': lower = U'a'; break;
        case U'é': lower = U'e'; break;
        case U'í': lower = U'i'; break;
        case U'ó': lower = U'o'; break;
        case U'ú': lower = U'u'; break;
        default: break;
        }
        put(lower);
    }
    freelocale(utf8);
    return out;
}

// Encodes without folding, to give fold its input. It has the same three-byte limit as `put`
// above.
std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace

TEST(Text, FoldLowersAndDropsOnlyTheFiveAcuteAccents) {
    EXPECT_EQ(fold("CASA en Bogotá: ÁRBOL, Ñandú, PINGÜINO, ÉXITO, ÍNDICE, ÓPTIMO, ÚNICO"),
              "casa en bogota: arbol, ñandu, pingüino, exito, indice, optimo, unico");
    EXPECT_EQ(fold("İ"), "i\xCC\x87");
    EXPECT_EQ(fold("à è ç"), "à è ç");
    // The literal is split because a hex escape takes every hex digit after it: in one piece, C
    // would be read as part of \xFF.
    EXPECT_EQ(fold("ab\xFF" "C"), "ab\xFF" "c"); // invalid bytes stay
    EXPECT_EQ(lowerText("ÁRBOL ÉXITO"), "árbol éxito");
}

TEST(Text, FoldAgreesWithAPlainCodePointWalkOnMixedText) {
    // Mixes ASCII, the five accented vowels, other accents, Greek, Cyrillic and three-byte
    // characters, so that short runs of each kind meet at changing offsets.
    const std::u32string pool = U"AZaz09 .,;_-\"'ÁÉÍÓÚáéíóúÑñÜüÀÈÌÒÙÇ×÷ÞßÿĀāŁłŒœΣσΑΩЖжЯяİ€ỳẞ";
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::u32string text;
        for (int n = static_cast<int>(rng() % 60); n > 0; --n)
            text += pool[rng() % pool.size()];
        ASSERT_EQ(fold(utf8(text)), slowFold(text)) << utf8(text);
    }
}

TEST(Text, TitleCaseStartsEachWordAfterAnythingThatIsNotALetter) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A digit ends a word just as an underscore does, so the b in "a2b" is raised.
    for (const Case& c : {Case{"ID_MLS", "Id_Mls"}, Case{"PRECIO VENTA", "Precio Venta"},
                          Case{"OPERACIÓN", "Operación"}, Case{"VALOR VENTA", "Valor Venta"}, Case{"ID_PUB", "Id_Pub"},
                          Case{"a2b", "A2B"}, Case{"ÑANDÚ ÜBER ÿ", "Ñandú Über Ÿ"}, Case{"ΣΟΦΊΑ", "Σοφία"},
                          // A combining accent belongs to its word.
                          Case{"OPERACIO\xCC\x81N", "Operacio\xCC\x81n"}, Case{"", ""}})
        EXPECT_EQ(titleCase(c.in), c.out) << c.in;
}

TEST(Text, ContainsAgreesWithFindAtEveryLengthAndPosition) {
    std::mt19937 rng(5);
    // Few letters, with a and b repeated, make partial matches frequent. Drawing single bytes can
    // split the two-byte ñ, so the comparison is one of bytes, not characters.
    const std::string alphabet = "abcab a\xC3\xB1";
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % 150, ' ');
        for (auto& c : text)
            c = alphabet[rng() % alphabet.size()];
        std::string part;
        // About half of the non-empty texts get a part cut from themselves, up to 40 bytes and
        // shorter near the end, so a match is certain. The others get 0 to 5 random bytes; an
        // empty part counts as contained.
        if (!text.empty() && rng() % 2) {
            size_t at = rng() % text.size();
            part = text.substr(at, 1 + rng() % 40);
        } else {
            part.resize(rng() % 6);
            for (auto& c : part)
                c = alphabet[rng() % alphabet.size()];
        }
        ASSERT_EQ(containsText(text, part), text.find(part) != std::string::npos) << "[" << text << "] [" << part << "]";
    }
}
