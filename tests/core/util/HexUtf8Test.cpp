#include "util/Hex.h"
#include "util/Utf8.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <locale.h>

using namespace torvela;

TEST(Hex, KeyDigitsOfEitherCaseRoundTripAndTheFirstBadDigitIsNamed) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (HexCase letters : {HexCase::Lower, HexCase::Upper}) {
        auto back = keyFromHex(toHex(bytes, letters));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(toHex("\x0F\xA0", HexCase::Upper), "0FA0");

    // The characters just outside each range of digits.
    for (const char* bad : {"/0", "0:", "@0", "0G", "`0", "0g"}) {
        auto key = keyFromHex(std::string("00") + bad);
        ASSERT_FALSE(key) << bad;
        EXPECT_EQ(key.error().code, "decrypt");
        const std::string position = bad[0] == '0' ? "posición 3" : "posición 2";
        EXPECT_NE(key.error().message.find(position), std::string::npos) << bad << ": " << key.error().message;
    }
    auto odd = keyFromHex("abc");
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.error().message.find("impar"), std::string::npos);
}

TEST(Utf8, BoundaryCodePointsRoundTrip) {
    for (char32_t cp : {U'\u0000', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                        U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        appendUtf8(text, cp);
        std::size_t i = 0;
        auto back = decodeUtf8(text, i);
        ASSERT_TRUE(back) << std::hex << static_cast<unsigned>(cp);
        EXPECT_EQ(*back, cp);
        EXPECT_EQ(i, text.size());
    }
}

TEST(Utf8, IllFormedSequencesGiveTheirFirstByteAlone) {
    for (const char* bad : {
             "\x80",             // continuation byte without a lead
             "\xC0\xAF",         // overlong "/"
             "\xC1\xBF",         // overlong
             "\xE0\x9F\xBF",     // overlong three-byte form
             "\xED\xA0\x80",     // surrogate
             "\xF0\x8F\xBF\xBF", // overlong four-byte form
             "\xF4\x90\x80\x80", // above U+10FFFF
             "\xF5\x80\x80\x80", // lead byte never used
             "\xE2\x82",         // cut short
             "\xE2\x28\xA1",     // second byte not a continuation
             "\xE2\x82\x28",     // third byte not a continuation
             "\xFF",
         }) {
        std::string_view text(bad);
        std::size_t i = 0;
        EXPECT_FALSE(decodeUtf8(text, i)) << testing::PrintToString(text);
        EXPECT_EQ(i, 1u) << testing::PrintToString(text);
    }
}

TEST(Utf8, CaseAndLetterOfOneCodePoint) {
    struct Case {
        char32_t cp, lower, upper;
        bool letter;
    };
    for (const Case& c : {
             Case{U'A', U'a', U'A', true},
             Case{U'Ñ', U'ñ', U'Ñ', true},
             Case{U'ü', U'ü', U'Ü', true},
             Case{U'É', U'é', U'É', true},
             Case{U'ÿ', U'ÿ', U'Ÿ', true}, // a capital outside Latin-1
             Case{U'ß', U'ß', U'ß', true}, // "SS" would be two code points
             Case{U'ẞ', U'ß', U'ẞ', true},
             Case{U'İ', U'i', U'İ', true},
             Case{U'ı', U'ı', U'I', true},
             Case{U'Ł', U'ł', U'Ł', true},
             Case{U'ǅ', U'ǆ', U'Ǆ', true}, // title case
             Case{U'µ', U'µ', U'Μ', true}, // the micro sign's capital is Greek
             Case{U'ς', U'ς', U'Σ', true},
             Case{U'ᾀ', U'ᾀ', U'ᾈ', true},
             Case{U'Ж', U'ж', U'Ж', true},
             Case{U'\u2126', U'ω', U'\u2126', true}, // ohm sign
             Case{U'\u212A', U'k', U'\u212A', true}, // kelvin sign
             Case{U'Ⅻ', U'ⅻ', U'Ⅻ', true},
             Case{U'Ⓐ', U'ⓐ', U'Ⓐ', true},
             Case{U'Ａ', U'ａ', U'Ａ', true},
             Case{U'\U00010400', U'\U00010428', U'\U00010400', true}, // beyond the 16-bit plane
             Case{U'\u0301', U'\u0301', U'\u0301', true},             // a combining accent stays in its word
             Case{U'中', U'中', U'中', true},
             Case{U'5', U'5', U'5', false},
             Case{U'٣', U'٣', U'٣', false},
             Case{U'_', U'_', U'_', false},
             Case{U'×', U'×', U'×', false},
             Case{U'²', U'²', U'²', false},
             Case{U'€', U'€', U'€', false},
             Case{U'\U0010FFFF', U'\U0010FFFF', U'\U0010FFFF', false},
             Case{0x110000, 0x110000, 0x110000, false},
         }) {
        EXPECT_EQ(lowerCodePoint(c.cp), c.lower) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(upperCodePoint(c.cp), c.upper) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(isLetterCodePoint(c.cp), c.letter) << std::hex << static_cast<unsigned>(c.cp);
    }
}

// Whole blocks whose case mappings have not changed in many Unicode versions, so that the C
// library's own tables, whatever their version, are a second opinion on ours.
TEST(Utf8, CaseAgreesWithTheCLibraryOverWholeBlocks) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    const std::pair<char32_t, char32_t> blocks[] = {
        {0x0000, 0x052F},   // Latin, IPA, Greek, Cyrillic
        {0x1E00, 0x1FFF},   // Latin and Greek extended
        {0x2100, 0x24FF},   // letter-like signs, number forms, enclosed letters
        {0xFF00, 0xFFEF},   // full-width forms
        {0x10400, 0x1044F}, // Deseret
    };
    for (const auto& [first, last] : blocks)
        for (char32_t cp = first; cp <= last; ++cp) {
            ASSERT_EQ(lowerCodePoint(cp), static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)))
                << std::hex << static_cast<unsigned>(cp);
            ASSERT_EQ(upperCodePoint(cp), static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)))
                << std::hex << static_cast<unsigned>(cp);
        }
    freelocale(utf8);
}
