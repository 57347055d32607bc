/*
 * Checks the piecewise decoder against the whole-text one, base64::decode, which serves as the
 * reference. Two helpers reduce both to a string, the decoded bytes or "error", so one comparison
 * covers results and rejections alike. The last test compares with the original bytes instead.
 */
#include "sealed/Base64Stream.h"

#include "util/Base64.h"

#include <gtest/gtest.h>

#include <random>

using namespace torvela;

namespace {

// Decodes `text` in pieces of the given size; "error" when the decoder rejects it.
std::string streamed(std::string_view text, size_t piece) {
    // The piece size must be above zero or the loop never advances. Feeding stops once the stream
    // reports its end, and finish gives the final verdict.
    Base64Stream stream;
    Buffer out;
    for (size_t i = 0; i < text.size() && !stream.ended(); i += piece)
        stream.feed(text.substr(i, piece), out);
    if (!stream.finish(out))
        return "error";
    return std::string(out.view());
}

std::string reference(std::string_view text) {
    auto r = base64::decode(text);
    return r ? *r : "error";
}

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

TEST(Base64Stream, EveryByteValueInALongRunIsJudgedLikeTheReference) {
    // A byte outside the alphabet inside a run that the vector path would take whole.
    std::string valid;
    // 7 and 64 share no factor, so the first 64 steps visit the whole alphabet. 96 characters make
    // 72 bytes, with no padding.
    for (int i = 0; i < 96; ++i)
        valid += kAlphabet[static_cast<size_t>(i * 7 % 64)];
    for (int c = 0; c < 256; ++c) {
        // 31 and 32 lie on either side of a 32-byte boundary.
        for (size_t pos : {0u, 13u, 31u, 32u, 63u}) {
            std::string text = valid;
            text[pos] = static_cast<char>(c);
            ASSERT_EQ(streamed(text, text.size()), reference(text)) << "byte " << c << " at " << pos;
        }
    }
}

TEST(Base64Stream, RandomTextsInRandomPiecesDecodeLikeTheReference) {
    std::mt19937 rng(7);
    const std::string extras = "=\r\n -_.\"\\";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(rng() % 300, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::string text = base64::encode(bytes);
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) // stray characters, padding in odd places
            text.insert(rng() % (text.size() + 1), 1, extras[rng() % extras.size()]);
        // Dropping the last character leaves some texts with an incomplete final group.
        if (rng() % 5 == 0 && !text.empty())
            text.pop_back();
        size_t piece = 1 + rng() % 70;
        ASSERT_EQ(streamed(text, piece), reference(text)) << text << " piece " << piece;
    }
}

TEST(Base64Stream, LongTextsDecodeLikeTheReference) {
    std::mt19937 rng(3);
    std::string bytes(100000, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    std::string text = base64::encode(bytes);
    // 100000 bytes encode to 133336 characters, fed here as 65536, 65536 and 2264.
    EXPECT_EQ(streamed(text, 65536), bytes);
    EXPECT_EQ(streamed(text, 1000), bytes);
    // Printed only for information; neither answer fails the test.
    std::cout << "vector path: " << (Base64Stream::vectorPath() ? "yes" : "no") << "\n";
}
