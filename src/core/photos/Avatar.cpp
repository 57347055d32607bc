#include "photos/Avatar.h"

#include "photos/Vips.h"

#include <vips/vips8>

#include <string_view>
#include <system_error>

namespace torvela {
namespace {

using vips::VImage;

constexpr long long kSide = 300;

bool isPictureLoader(const char* loaderClass) {
    const char* nickname = loaderClass ? vips_nickname_find(g_type_from_name(loaderClass)) : nullptr;
    if (!nickname)
        return false;
    const std::string_view loader(nickname);
    for (std::string_view known : {"jpegload", "pngload", "webpload", "gifload", "tiffload", "heifload"})
        if (loader.starts_with(known))
            return true;
    return false;
}

Error notAPicture(const std::filesystem::path& image) {
    return makeError("not_an_image",
                     "El archivo " + image.filename().string() + " no es una imagen JPG o PNG que se pueda abrir");
}

// RGB with 8 bits per band, as the JPEG needs: grey and CMYK become sRGB, alpha is dropped.
VImage toRgb(VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3)
        image = image.extract_band(0, VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

} // namespace

AvatarGeometry avatarGeometry(long long width, long long height) {
    AvatarGeometry g;
    if (width <= 0 || height <= 0)
        return g;
    const long long wp = width * kSide / height;
    const long long hp = height * kSide / width;
    if (wp < kSide) { // taller than wide: a band of rows
        g.scaledWidth = kSide;
        g.scaledHeight = hp;
        const long long c = (hp - kSide) / 2;
        g.top = c;
        g.width = kSide;
        g.height = hp - 2 * c;
    } else if (hp < kSide) { // wider than tall: a band of columns
        g.scaledWidth = wp;
        g.scaledHeight = kSide;
        const long long c = (wp - kSide) / 2;
        g.left = c;
        g.width = wp - 2 * c;
        g.height = kSide;
    } else {
        g.scaledWidth = wp;
        g.scaledHeight = hp;
        g.width = wp;
        g.height = hp;
    }
    return g;
}

std::string avatarFileName(long long agentId) { return "avatar_" + std::to_string(agentId) + ".jpg"; }

Result<std::filesystem::path> makeAvatar(const std::filesystem::path& image, const std::filesystem::path& folder,
                                         long long agentId) {
    if (agentId < 0)
        return makeError("id", "Identificador de agente no válido: " + std::to_string(agentId));
    if (!ensureVips())
        return makeError("vips", "No se pudo iniciar la biblioteca de imágenes");
    const std::filesystem::path target = folder / avatarFileName(agentId);
    // Written beside the target, then renamed over it: the source may be the target itself.
    std::filesystem::path partial = target;
    partial += ".partial.jpg";
    try {
        if (!isPictureLoader(vips_foreign_find_load(image.c_str()))) {
            vips_error_clear();
            return notAPicture(image);
        }
        VImage source;
        try {
            // A picture cut short fails instead of being completed with grey.
            source = VImage::new_from_file(
                image.c_str(),
                VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        } catch (const vips::VError&) {
            vips_error_clear();
            return notAPicture(image);
        }
        const AvatarGeometry g = avatarGeometry(source.width(), source.height());
        if (g.width <= 0 || g.height <= 0)
            return notAPicture(image);
        // libvips is demand-driven: the scaled picture is never made whole, only the band kept.
        const double hscale = static_cast<double>(g.scaledWidth) / source.width();
        const double vscale = static_cast<double>(g.scaledHeight) / source.height();
        VImage scaled = toRgb(source).resize(
            hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_CUBIC));
        if (scaled.width() != g.scaledWidth || scaled.height() != g.scaledHeight)
            return makeError("vips", "La imagen escalada no tiene el tamaño esperado");
        VImage band = scaled.crop(static_cast<int>(g.left), static_cast<int>(g.top), static_cast<int>(g.width),
                                  static_cast<int>(g.height));
        band.jpegsave(partial.c_str(), VImage::option()->set("Q", 75)->set("strip", true));
    } catch (const vips::VError& e) {
        vips_error_clear();
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        // A picture that breaks off while it is decoded is as unusable as one that is no picture.
        return makeError("vips", "No se pudo procesar la imagen " + image.filename().string() + ": " + e.what());
    }
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return makeError("io", "No se pudo guardar " + target.string() + ": " + ec.message());
    }
    return target;
}

} // namespace torvela
