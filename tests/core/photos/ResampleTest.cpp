/*
 * Checks the Lanczos-3 resampler in two ways: the whole-image call against a slow double-precision
 * model built here, and the streaming form against the whole-image call. Seeded noise goes through
 * both sides, and `reference` mirrors the resampler's pass order and its rounding in between, so
 * the remaining differences stay within a small tolerance. In the stream tests a second thread
 * publishes row counts to a `RowFeed` and then helps, while the test thread runs the stream and
 * collects rows in the sink. That thread refers to locals of the test, so it is joined before they
 * go out of scope.
 */
#include "photos/Resample.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

using namespace torvela;

namespace {

// The kernel is zero from a distance of 3 on, and x = 0 has its own branch because the formula
// below would divide 0 by 0 there.
double lanczos3(double x) {
    if (std::fabs(x) >= 3)
        return 0;
    if (x == 0)
        return 1;
    double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// out[o] = sum of in[i] * L((i + 0.5 - centre) / s) / total, centre = (o + 0.5) * scale,
// s = max(scale, 1): the plain definition, one axis at a time, over doubles.
std::vector<double> axisWeights(int inSize, int o, int outSize) {
    // Shrinking 97 to 40 gives scale = s = 2.425, so output 0 is centred at 1.2125 and draws on
    // inputs within 3 * 2.425 = 7.275 of it. Enlarging 40 to 111 gives a scale near 0.36, but s
    // stays 1, so the window keeps its reach of 3 source pixels.
    const double scale = static_cast<double>(inSize) / outSize;
    const double s = std::max(scale, 1.0);
    const double centre = (o + 0.5) * scale;
    std::vector<double> w(static_cast<size_t>(inSize));
    double total = 0;
    for (int i = 0; i < inSize; ++i) {
        total += w[static_cast<size_t>(i)] = lanczos3((i + 0.5 - centre) / s);
    }
    // Dividing by the total makes the weights sum to 1 even near an edge, where part of the window
    // falls outside the image; without it borders would darken or brighten.
    for (auto& v : w)
        v /= total;
    return w;
}

// Down the columns first, then along the rows, rounded to 8 bits in between, as the resampler does.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& in, int w, int h, int bands, int ow, int oh) {
    // The kernel has negative lobes, so a sum can leave the byte range: -3.2 becomes 0 and 260
    // becomes 255, while 16.5 rounds up to 17.
    auto round8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
    std::vector<std::uint8_t> mid(static_cast<size_t>(w) * oh * bands);
    for (int y = 0; y < oh; ++y) {
        auto k = axisWeights(h, y, oh);
        // Bands are interleaved and a column pass gives them the same weights, so the loop walks w
        // * bands samples without telling pixels from bands.
        for (int x = 0; x < w * bands; ++x) {
            double sum = 0;
            for (int i = 0; i < h; ++i)
                sum += k[static_cast<size_t>(i)] * in[static_cast<size_t>(i) * w * bands + x];
            mid[static_cast<size_t>(y) * w * bands + x] = round8(sum);
        }
    }
    std::vector<std::uint8_t> out(static_cast<size_t>(ow) * oh * bands);
    for (int x = 0; x < ow; ++x) {
        auto k = axisWeights(w, x, ow);
        for (int y = 0; y < oh; ++y)
            for (int b = 0; b < bands; ++b) {
                double sum = 0;
                for (int i = 0; i < w; ++i)
                    sum += k[static_cast<size_t>(i)] * mid[(static_cast<size_t>(y) * w + i) * bands + b];
                out[(static_cast<size_t>(y) * ow + x) * bands + b] = round8(sum);
            }
    }
    return out;
}

// A fixed seed gives the same bytes on each run, so a failing case can be repeated.
std::vector<std::uint8_t> noise(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(size);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng() & 0xff);
    return v;
}

} // namespace

TEST(Resample, MatchesThePlainDefinitionWhenShrinkingAndEnlarging) {
    struct Case {
        int w, h, bands, ow, oh;
    } cases[] = {
        {97, 61, 3, 40, 25},    // shrink, antialiased
        {160, 120, 3, 119, 89}, // the photos' usual shrink of about 3/4
        {40, 30, 3, 111, 83},   // enlarge
        {33, 20, 1, 50, 30},    // grey
        {29, 17, 4, 21, 45},    // four bands, wider and shorter
        {64, 48, 3, 64, 48},    // same size
    };
    for (const auto& c : cases) {
        auto in = noise(static_cast<size_t>(c.w) * c.h * c.bands, static_cast<unsigned>(c.w * 31 + c.h));
        std::vector<std::uint8_t> out(static_cast<size_t>(c.ow) * c.oh * c.bands);
        resampleLanczos3({c.w, c.h, c.bands, in.data()}, c.ow, c.oh, out.data());
        auto expected = reference(in, c.w, c.h, c.bands, c.ow, c.oh);
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
        // fixed-point weights may move a value by one step in each pass
        EXPECT_LE(worst, 2) << c.w << "x" << c.h << "x" << c.bands << " -> " << c.ow << "x" << c.oh;
        // At equal size each centre falls on a pixel centre, where the kernel is 1 and its other
        // samples fall on zeros, so the result must be an exact copy, not merely close.
        if (c.w == c.ow && c.h == c.oh) {
            EXPECT_EQ(out, in);
        }
    }
}

// A constant input shows whether the weights of each output pixel still add up to one after
// conversion to fixed point. The value 255 would reveal a sum that is too small, and one shrink
// and one enlargement cover both window shapes.
TEST(Resample, FlatColourStaysFlat) {
    std::vector<std::uint8_t> in(300 * 200 * 3);
    for (size_t i = 0; i < in.size(); i += 3) {
        in[i] = 200;
        in[i + 1] = 17;
        in[i + 2] = 255;
    }
    for (auto [ow, oh] : {std::pair{223, 149}, std::pair{1337, 891}}) {
        std::vector<std::uint8_t> out(static_cast<size_t>(ow) * oh * 3);
        resampleLanczos3({300, 200, 3, in.data()}, ow, oh, out.data());
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out[i], 200) << i;
            ASSERT_EQ(out[i + 1], 17) << i;
            ASSERT_EQ(out[i + 2], 255) << i;
        }
    }
}

// While the source is still arriving (in uneven chunks from another thread) and with a helper
// making bands ahead, the rows reach the sink once each, in order, and equal the whole-image result.
TEST(Resample, StreamMatchesTheWholeImageAndKeepsRowOrder) {
    struct Case {
        int w, h, bands, ow, oh;
    } cases[] = {
        {400, 300, 3, 297, 223}, // shrink over many bands
        {90, 60, 1, 150, 100},   // enlarge, grey
        {50, 37, 4, 33, 5},      // fewer rows than one band
    };
    // One scratch serves the three cases in turn, so the later, smaller images run with whatever
    // the first one left in it.
    ResampleScratch scratch;
    for (const auto& c : cases) {
        auto in = noise(static_cast<size_t>(c.w) * c.h * c.bands, static_cast<unsigned>(c.w + c.h));
        const size_t rowBytes = static_cast<size_t>(c.ow) * c.bands;
        std::vector<std::uint8_t> whole(rowBytes * c.oh);
        ASSERT_TRUE(resampleLanczos3({c.w, c.h, c.bands, in.data()}, c.ow, c.oh, whole.data()));

        RowFeed feed;
        Lanczos3Stream stream({c.w, c.h, c.bands, in.data()}, c.ow, c.oh, feed, scratch);
        std::thread decoder([&] {
            // The published number is a running total, not an increment: for 60 rows it goes 7,
            // 14, up to 56, then 60 through the min.
            for (int rows = 0; rows < c.h; rows += 7) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                feed.publish(std::min(c.h, rows + 7));
            }
            stream.help();
        });
        std::vector<std::uint8_t> streamed;
        int expectedRow = 0;
        // The counter and the vector have no lock, so this sink relies on its calls coming one at
        // a time.
        const bool ok = stream.run([&](int y, const std::uint8_t* row) {
            EXPECT_EQ(y, expectedRow++);
            streamed.insert(streamed.end(), row, row + rowBytes);
            return true;
        });
        // The result of the run is kept in `ok` and checked only after the join, since leaving the
        // scope with a joinable thread would terminate the program.
        decoder.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(expectedRow, c.oh);
        EXPECT_EQ(streamed, whole) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    }
}

TEST(Resample, StreamStopsWhenTheSourceFailsOrTheSinkRefuses) {
    auto in = noise(200 * 150 * 3, 5);
    ResampleScratch scratch;
    {
        RowFeed feed;
        // With 40 of 150 source rows, the plain definition can finish output rows 0 to 26: row 26
        // reaches source row 39, and row 27 already needs row 40.
        feed.publish(40);
        Lanczos3Stream stream({200, 150, 3, in.data()}, 150, 112, feed, scratch);
        std::thread decoder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            feed.abort(); // a decoding error after 40 rows
            // Helping after an abort has to return instead of waiting for more rows, or the join
            // below would hang.
            stream.help();
        });
        int rows = 0;
        // The comma expression counts the row and then returns true, so a false result can come
        // only from the aborted feed.
        EXPECT_FALSE(stream.run([&](int, const std::uint8_t*) { return ++rows, true; }));
        decoder.join();
        EXPECT_LT(rows, 112);
    }
    {
        RowFeed feed;
        feed.publish(150);
        Lanczos3Stream stream({200, 150, 3, in.data()}, 150, 112, feed, scratch);
        int rows = 0;
        // The sink accepts 19 rows and refuses the 20th, which is already counted; a total of
        // exactly 20 shows that no call follows the refusal.
        EXPECT_FALSE(stream.run([&](int, const std::uint8_t*) { return ++rows < 20; }));
        EXPECT_EQ(rows, 20);
    }
}
