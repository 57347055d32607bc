/*
 * Checks avatar making at three levels: the size and crop arithmetic alone, the JPEG that
 * makeAvatar writes, and the command line around it. The source pictures are synthetic, so the
 * colour of an output pixel can be turned back into the source position it shows and compared with
 * what avatarGeometry predicts for the same size. The tests that write files do so in a temporary
 * folder of their own, and the id passed in decides the name of the result.
 */
#include "photos/Avatar.h"
#include "photos/Vips.h"

#include "RunProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>

using namespace torvela;
using vips::VImage;

namespace {

// Red rises along x and green along y, 20 to 220 over the picture: a linear ramp, which bicubic
// scaling keeps, so every output pixel tells where in the source it came from.
VImage ramps(int width, int height) {
    // xyz gives an image whose two bands hold each pixel's own x and y. With width 600, column 0
    // becomes red 20 and column 599 becomes 219.67 before the cast, so the values stay clear of 0
    // and 255, where clipping would flatten the ramp.
    VImage xy = VImage::xyz(width, height);
    VImage r = xy[0] * (200.0 / width) + 20;
    VImage g = xy[1] * (200.0 / height) + 20;
    VImage b = VImage::black(width, height) + 128;
    return VImage::bandjoin(std::vector<VImage>{r, g, b})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::vector<double> pixel(const VImage& image, int x, int y) { return image.getpoint(x, y); }

// The source column (or row) that an output position samples, pixel centres aligned.
double sourceAt(long long out, long long offset, long long scaled, long long source) {
    // With 600 columns scaled to 450 and a crop starting at 75, output column 20 is scaled column
    // 95, whose centre 95.5 maps to 95.5 x 600 / 450 - 0.5 = 126.83. Without the two halves the
    // expected position would drift whenever the scale is not 1.
    return (static_cast<double>(out + offset) + 0.5) * static_cast<double>(source) / static_cast<double>(scaled) - 0.5;
}

} // namespace

TEST(AvatarGeometry, ShortSideBecomes300AndTheMiddleBandIsKept) {
    struct Case {
        long long w, h;
        AvatarGeometry expected;
    };
    // The scaled long side is rounded down: 601 x 300 / 400 = 450.75 gives 450. Half the excess,
    // also rounded down, comes off both ends, so an odd excess leaves one pixel more: 453 - 300 =
    // 153, margin 76, kept height 453 - 2 x 76 = 301. The last two cases scale by 150 to about six
    // million pixels.
    for (const Case& c : {Case{600, 400, {450, 300, 75, 0, 300, 300}}, Case{400, 601, {300, 450, 0, 75, 300, 300}},
                          Case{400, 604, {300, 453, 0, 76, 300, 301}}, Case{100, 100, {300, 300, 0, 0, 300, 300}},
                          Case{2, 40000, {300, 6000000, 0, 2999850, 300, 300}},
                          Case{40001, 2, {6000150, 300, 2999925, 0, 300, 300}}}) {
        const AvatarGeometry g = avatarGeometry(c.w, c.h);
        // Comparing the six numbers as vectors makes a failure print them all side by side.
        EXPECT_EQ((std::vector<long long>{g.scaledWidth, g.scaledHeight, g.left, g.top, g.width, g.height}),
                  (std::vector<long long>{c.expected.scaledWidth, c.expected.scaledHeight, c.expected.left,
                                          c.expected.top, c.expected.width, c.expected.height}))
            << c.w << "x" << c.h;
    }
}

TEST(Avatar, CropsTheMiddleOfTheScaledPictureIntoAQuality75Jpeg) {
    ASSERT_TRUE(ensureVips());
    test::TempDir dir;
    struct Case {
        int w, h;
        int outW, outH;
    };
    for (const Case& c : {Case{600, 400, 300, 300}, Case{400, 601, 300, 300}, Case{400, 604, 300, 301},
                          Case{100, 100, 300, 300}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto source = dir / ("source_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        ramps(c.w, c.h).pngsave(source.c_str());
        auto written = makeAvatar(source, dir.path(), 25);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(*written, dir / "avatar_25.jpg");
        VImage out = VImage::new_from_file(written->c_str());
        // The loader is found from the content, so this confirms JPEG data and not just a .jpg
        // name.
        EXPECT_STREQ(vips_foreign_find_load(written->c_str()), "VipsForeignLoadJpegFile");
        ASSERT_EQ(out.width(), c.outW);
        ASSERT_EQ(out.height(), c.outH);
        EXPECT_EQ(out.bands(), 3);

        // Away from the edges the ramps say which source column and row each output pixel shows.
        const AvatarGeometry g = avatarGeometry(c.w, c.h);
        for (int x : {20, c.outW / 2, c.outW - 21})
            for (int y : {20, c.outH / 2, c.outH - 21}) {
                const auto p = pixel(out, x, y);
                const double sx = sourceAt(x, g.left, g.scaledWidth, c.w);
                const double sy = sourceAt(y, g.top, g.scaledHeight, c.h);
                // For the 600 x 400 picture and x = 20 the expected red is 126.83 x 200 / 600 + 20
                // = 62.3. The tolerance of 4 levels leaves room for byte rounding and JPEG loss;
                // at this width it corresponds to 12 source columns.
                EXPECT_NEAR(p[0], sx * 200.0 / c.w + 20, 4.0) << "x " << x << ", y " << y;
                EXPECT_NEAR(p[1], sy * 200.0 / c.h + 20, 4.0) << "x " << x << ", y " << y;
            }
    }
}

TEST(Avatar, AnExtremeShapeGivesTheSquareOfItsMiddle) {
    ASSERT_TRUE(ensureVips());
    test::TempDir dir;
    // 2 x 40,000, dark red above the middle and light blue below: the square shows the two middle
    // source rows stretched 150 times, a sharp edge that any shift of the band would move.
    VImage upper = VImage::black(2, 20000, VImage::option()->set("bands", 3)) + std::vector<double>{160, 20, 20};
    VImage lower = VImage::black(2, 20000, VImage::option()->set("bands", 3)) + std::vector<double>{40, 120, 230};
    // The join puts the colour change between rows 19,999 and 20,000, exactly in the middle.
    // Adding the constants made the samples floating point, so they are cast back to bytes before
    // saving.
    VImage strip = upper.join(lower, VIPS_DIRECTION_VERTICAL)
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const auto source = dir / "tira.png";
    strip.pngsave(source.c_str());
    auto written = makeAvatar(source, dir.path(), 3);
    ASSERT_TRUE(written) << written.error().message;
    VImage out = VImage::new_from_file(written->c_str());
    ASSERT_EQ(out.width(), 300);
    ASSERT_EQ(out.height(), 300);

    // The same square made the small way: 20 source rows around the middle scaled by the same 150,
    // then the rows of the band (2,999,850 - 19,990 x 150 = 1,350 on).
    VImage reference = strip.crop(0, 19990, 2, 20)
                           .resize(150, VImage::option()->set("vscale", 150.0)->set("kernel", VIPS_KERNEL_CUBIC))
                           .crop(0, 1350, 300, 300);
    // Signed samples let a negative difference survive until abs(), and max() then gives the worst
    // sample of any band.
    const double maxDifference = (out.cast(VIPS_FORMAT_INT) - reference.cast(VIPS_FORMAT_INT)).abs().max();
    EXPECT_LE(maxDifference, 6.0); // JPEG's own error on a smooth ramp
    // The mean has the tighter bound, so a small error spread over the whole square fails even
    // when no single pixel is far off.
    EXPECT_LT((out.cast(VIPS_FORMAT_INT) - reference.cast(VIPS_FORMAT_INT)).abs().avg(), 1.5);
    // Red above, blue below.
    EXPECT_GT(pixel(out, 150, 40)[0], 150);
    // Output row 260 is scaled row 3,000,110, about source row 20,000.2, just inside the lower
    // half whose blue is 230. Row 40 falls near source row 19,998.8, in the upper half whose red
    // is 160.
    EXPECT_GT(pixel(out, 150, 260)[2], 220);
}

TEST(Avatar, ANonImageIsRefusedInSpanishAndNothingIsWritten) {
    test::TempDir dir;
    // The name claims a PNG while the content is HTML, so a check of the extension alone would let
    // it through.
    test::writeFile(dir / "foto.png", "<html>no es una foto</html>");
    auto written = makeAvatar(dir / "foto.png", dir.path(), 25);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "not_an_image");
    EXPECT_EQ(written.error().message, "El archivo foto.png no es una imagen JPG o PNG que se pueda abrir");
    EXPECT_FALSE(std::filesystem::exists(dir / "avatar_25.jpg"));
    // A picture cut short is refused too, and leaves no partial file behind.
    void* buffer = nullptr;
    size_t length = 0;
    ramps(640, 480).write_to_buffer(".jpg", &buffer, &length);
    // The first third still begins like a JPEG, so this input fails later than the HTML one: while
    // its pixels are being read.
    test::writeFile(dir / "cortada.jpg", std::string(static_cast<char*>(buffer), length / 3));
    g_free(buffer);
    EXPECT_FALSE(makeAvatar(dir / "cortada.jpg", dir.path(), 25));
    // Searching for the prefix also catches a temporary file whose name merely contains it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("avatar_"), std::string::npos) << entry.path();
}

// Source and destination are the same path. libvips reads files lazily, so writing straight over
// the source while it is still being decoded would destroy the input.
TEST(Avatar, ThePreviousAvatarCanBeChosenAsTheSource) {
    test::TempDir dir;
    ramps(600, 400).jpegsave((dir / "avatar_25.jpg").c_str());
    auto written = makeAvatar(dir / "avatar_25.jpg", dir.path(), 25);
    ASSERT_TRUE(written) << written.error().message;
    VImage out = VImage::new_from_file(written->c_str());
    EXPECT_EQ(out.width(), 300);
    EXPECT_EQ(out.height(), 300);
}

TEST(AvatarCli, WritesTheAvatarIntoTheFolderAndPrintsItsPath) {
    test::TempDir dir;
    ramps(400, 604).pngsave((dir / "yo.png").c_str());
    std::filesystem::create_directories(dir / "salida");
    auto ok = test::runProcess({TORVELA_CLI_PATH, "avatar", (dir / "yo.png").string(), (dir / "salida").string(),
                                "--agent-id", "25"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, (dir / "salida" / "avatar_25.jpg").string() + "\n");
    // A 400 x 604 source gives 301 rows, the odd-excess case of the geometry test, so the command
    // follows the same arithmetic.
    EXPECT_EQ(VImage::new_from_file((dir / "salida" / "avatar_25.jpg").c_str()).height(), 301);

    // An id that is not a plain number ends with status 2, apart from status 1 for an unusable
    // picture, and prints no path that a caller could pick up.
    auto badId = test::runProcess({TORVELA_CLI_PATH, "avatar", (dir / "yo.png").string(), (dir / "salida").string(),
                                   "--agent-id", "../25"});
    EXPECT_EQ(badId.exitCode, 2);
    EXPECT_TRUE(badId.out.empty());
    // This path does not exist; it is reported in the same words as a file that is not an image.
    auto notImage = test::runProcess({TORVELA_CLI_PATH, "avatar", (dir / "salida").string() + "/nada.png",
                                      (dir / "salida").string(), "--agent-id", "25"});
    EXPECT_EQ(notImage.exitCode, 1);
    EXPECT_NE(notImage.err.find("no es una imagen"), std::string::npos) << notImage.err;
}
