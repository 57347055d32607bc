/*
 * Checks decoding against a table of accepted and refused texts, then encodes and decodes growing
 * byte strings with both alphabets.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

using namespace torvela;

TEST(Base64, Decoding) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"aGVsbG8=", true, "hello"},  {"aGVs\nbG8=\n", true, "hello"}, {"aGVsbG8", false, ""},
        {"aGVsbA==", true, "hell"},   {"aGVsbA", false, ""},           {"a", false, ""},
        {"", true, ""},               {"aGVs bG8=", true, "hello"},
    };
    for (const auto& c : cases) {
        auto r = base64::decode(c.in);
        ASSERT_EQ(r.ok(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(*r, c.out) << c.in;
        }
    }
}

TEST(Base64, RoundTripEveryLengthAndBothAlphabets) {
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(*base64::decode(base64::encode(bytes)), bytes);
        EXPECT_EQ(*base64::decodeUrlSafe(base64::encodeUrlSafe(bytes)), bytes);
        bytes += static_cast<char>(250 - i * 3);
    }
    // The bits 111110 111111 1111, filled up with two zero bits, give 62, 63 and 60, hence "-",
    // "_" and "8"; one "=" completes the group of four.
    EXPECT_EQ(base64::encodeUrlSafe("\xfb\xff"), "-_8=");
}
