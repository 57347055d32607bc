#include "util/Hex.h"
#include "util/Utf8.h"

#include <gtest/gtest.h>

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
