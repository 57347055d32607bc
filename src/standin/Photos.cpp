/*
 * Draws the sample images in code with libvips and keeps them on disk, so a later run that finds
 * the files draws nothing. One fixed table of variants sets the names, sizes and formats;
 * ensurePhotos walks it and draws what is absent, while ensurePicture makes a single portrait in
 * the same way. A new image is saved under a temporary name and renamed once it is complete.
 */
#include "standin/Photos.h"

#include <vips/vips8>

#include <mutex>

#include <unistd.h>

namespace torvela::standin {
namespace {

using vips::VImage;

// The first call starts libvips and its result is kept: after a failed start, later calls return
// false without another try.
bool startVips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = vips_init("torvela-standin") == 0; });
    return ok;
}

// A plain outdoor scene: sky and ground gradients, a house with windows and a little grain, so
// that the JPEG encoder has real work to do and the files have realistic sizes.
VImage scene(int w, int h, int hue) {
    VImage xy = VImage::xyz(w, h);
    VImage x = xy[0] / static_cast<double>(w);
    VImage y = xy[1] / static_cast<double>(h);
    // The tint runs from 0 to 72 and repeats every 7 hues: hue 1 and hue 8 both give 12.
    const double tint = (hue % 7) * 12.0;
    VImage r = 110 + tint + 90 * y + 20 * x;
    VImage g = 150 + 60 * y - 25 * x;
    VImage b = 235 - 120 * y + tint * 0.3;
    VImage img = r.bandjoin(g).bandjoin(b);
    // Perlin texture is far cheaper than Gaussian noise and still gives the encoder real detail.
    // A coarse Perlin texture, enlarged: far cheaper than per-pixel noise, and still real detail
    // for the encoder.
    VImage grain = VImage::perlin(w / 4 + 1, h / 4 + 1, VImage::option()->set("cell_size", 6)).zoom(4, 4);
    // The enlarged grain covers the picture, so the crop stays inside it: for height 853, 853 / 4
    // + 1 = 214 rows become 856.
    img = img + grain.crop(0, 0, w, h) * 30;
    // The cast clips to 0..255 instead of wrapping: with tint 72 the red at the bottom right nears
    // 292 before the grain and becomes 255.
    img = img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Drawing changes pixels in place, so the lazy pipeline is first rendered into memory of its
    // own.
    img = img.copy_memory();
    // A libvips call consumes the options it is given, so this object can serve just one draw.
    auto fill = VImage::option()->set("fill", true);
    const int houseW = w * 2 / 5, houseH = h * 2 / 5;
    const int left = w * 3 / 10, top = h / 2;
    img.draw_rect({200.0 - tint, 185, 160 + tint}, left, top, houseW, houseH, VImage::option()->set("fill", true));
    // Windows start at 10, 40 and 70 percent of the house's width; for a house 512 wide that is
    // 51, 204 and 358.
    for (int k = 0; k < 3; ++k)
        img.draw_rect({60, 90, 130}, left + houseW / 10 + k * houseW * 3 / 10, top + houseH / 5, houseW / 6, houseH / 4,
                      VImage::option()->set("fill", true));
    img.draw_rect({110, 70, 40}, left + houseW * 2 / 5, top + houseH * 3 / 5, houseW / 5, houseH * 2 / 5, fill);
    img.draw_circle({250, 230, 120}, w * 4 / 5, h / 6, std::max(4, h / 14), VImage::option()->set("fill", true));
    return img;
}

} // namespace

const std::vector<PhotoVariant>& photoVariants() {
    using K = PhotoVariant::Kind;
    static const std::vector<PhotoVariant> list = {
        {"a", K::Jpeg, 1280, 853},   {"b", K::Jpeg, 1024, 768},           {"c", K::Jpeg, 800, 600},
        {"d", K::Jpeg, 600, 400},    {"e", K::Jpeg, 768, 1024},           {"f", K::Jpeg, 400, 300},
        {"g", K::Jpeg, 1600, 1200},  {"paleta", K::PalettePng, 640, 480}, {"flujo", K::Streamed, 1024, 683},
        {"falta", K::Missing, 0, 0},
    };
    return list;
}

// The pointer leads into the static table, so it stays valid and must not be freed; an unknown
// name gives null.
const PhotoVariant* findPhotoVariant(std::string_view name) {
    for (const auto& v : photoVariants())
        if (v.name == name)
            return &v;
    return nullptr;
}

std::filesystem::path photoFile(const std::filesystem::path& photoDir, const PhotoVariant& variant) {
    return photoDir / (variant.name + (variant.kind == PhotoVariant::Kind::PalettePng ? ".png" : ".jpg"));
}

Result<void> ensurePhotos(const std::filesystem::path& photoDir) {
    std::error_code ec;
    std::filesystem::create_directories(photoDir, ec);
    int hue = 0;
    for (const auto& v : photoVariants()) {
        // Counted before any skip, so a variant's colours depend on its place in the table and not
        // on which files exist.
        ++hue;
        if (v.kind == PhotoVariant::Kind::Missing)
            continue;
        const auto file = photoFile(photoDir, v);
        if (std::filesystem::exists(file, ec))
            continue;
        if (!startVips())
            return makeError("vips", "No se pudo iniciar libvips");
        try {
            VImage img = scene(v.width, v.height, hue);
            // The process id keeps two processes from writing the same temporary file, and the
            // ending comes last because libvips picks the format by it.
            const auto tmp = file.string() + ".tmp" + std::to_string(::getpid()) +
                             (v.kind == PhotoVariant::Kind::PalettePng ? ".png" : ".jpg");
            if (v.kind == PhotoVariant::Kind::PalettePng)
                img.pngsave(tmp.c_str(), VImage::option()->set("palette", true)->set("effort", 1));
            else
                img.jpegsave(tmp.c_str());
            std::filesystem::rename(tmp, file);
        } catch (const vips::VError& e) {
            return makeError("vips", std::string("No se pudo crear la foto ") + v.name + ": " + e.what());
        }
    }
    return {};
}

Result<void> ensurePicture(const std::filesystem::path& file, int hue) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        return {};
    if (!startVips())
        return makeError("vips", "No se pudo iniciar libvips");
    std::filesystem::create_directories(file.parent_path(), ec);
    try {
        VImage xy = VImage::xyz(300, 300);
        VImage y = xy[1] / 300.0;
        const double tint = (hue % 9) * 20.0;
        VImage img = (60 + tint * 0.5 + 40 * y).bandjoin(90 + 50 * y).bandjoin(140 + tint * 0.4 + 30 * y);
        img = img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        img = img.copy_memory();
        img.draw_circle({235, 200, 170}, 150, 115, 60, VImage::option()->set("fill", true));
        // The shoulders: the centre lies below the 300-pixel edge, so just the top of the circle
        // shows, from row 210 down.
        img.draw_circle({235, 200, 170}, 150, 330, 120, VImage::option()->set("fill", true));
        const auto tmp = file.string() + ".tmp" + std::to_string(::getpid()) + ".jpg";
        img.jpegsave(tmp.c_str());
        std::filesystem::rename(tmp, file);
    } catch (const vips::VError& e) {
        return makeError("vips", std::string("No se pudo crear la foto del agente: ") + e.what());
    }
    return {};
}

} // namespace torvela::standin
