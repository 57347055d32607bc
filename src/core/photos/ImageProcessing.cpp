#include "photos/ImageProcessing.h"

#include "photos/Resample.h"
#include "photos/Vips.h"
#include "util/Trace.h"

#include <vips/vips8>
// after vips8, whose namespace macros it needs
#include <vips/VRegion8.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace torvela {
namespace {

using vips::VImage;

constexpr int kMinHeight = 890;
constexpr int kMaxHeight = 900;

// Loaders for the photo formats listings carry. Anything else (an error page, a PDF, an SVG, a
// format only ImageMagick reads) is not treated as a photo.
bool isPhotoLoader(const char* loaderClass) {
    const char* nickname = loaderClass ? vips_nickname_find(g_type_from_name(loaderClass)) : nullptr;
    if (!nickname)
        return false;
    std::string_view loader(nickname);
    for (std::string_view known : {"jpegload", "pngload", "webpload", "gifload", "tiffload", "heifload"})
        if (loader.rfind(known, 0) == 0)
            return true;
    return false;
}

std::optional<std::string> readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const std::filesystem::path& file, const void* data, size_t size) {
    // Written beside the file and renamed over it, so a failed save leaves the download intact.
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        std::filesystem::remove(temporary, ec);
    return !ec;
}

// Memory reused from photo to photo on one thread: fresh buffers of this size cost more in page
// faults than the resampling itself.
struct Scratch {
    std::vector<std::uint8_t> decoded, columns, resized;

    // Photos of a usual size keep their buffers; a huge one gives its memory back.
    void trim() {
        constexpr size_t kKeep = 16 << 20;
        for (auto* buffer : {&decoded, &columns, &resized})
            if (buffer->capacity() > kKeep)
                std::vector<std::uint8_t>().swap(*buffer);
    }
};

void ensureSize(std::vector<std::uint8_t>& buffer, size_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
}

// Resamples to width x height 8-bit pixels and makes a new image of them. Of the original's
// metadata only the colour profile and the orientation go along: the camera's EXIF (places, dates,
// devices), XMP and IPTC stay behind. The image lives in `scratch`: it is used before the next
// photo of this thread.
VImage resampled(VImage original, int width, int height, Scratch& scratch) {
    VImage image = original;
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
    const int bands = image.bands(), inWidth = image.width(), inHeight = image.height();
    const size_t rowBytes = static_cast<size_t>(inWidth) * static_cast<size_t>(bands);
    ensureSize(scratch.decoded, rowBytes * static_cast<size_t>(inHeight));
    const size_t outSize = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bands);
    ensureSize(scratch.resized, outSize);

    // Resampling follows the decoding on the other core, row by row.
    RowFeed feed;
    bool complete = false;
    std::thread resampler([&] {
        complete = resampleLanczos3({inWidth, inHeight, bands, scratch.decoded.data()}, width, height,
                                    scratch.resized.data(), &feed, &scratch.columns);
    });
    try {
        constexpr int kStrip = 16;
        vips::VRegion region = image.region();
        for (int top = 0; top < inHeight; top += kStrip) {
            const int rows = std::min(kStrip, inHeight - top);
            region.prepare(0, top, inWidth, rows);
            for (int r = 0; r < rows; ++r)
                std::memcpy(scratch.decoded.data() + static_cast<size_t>(top + r) * rowBytes, region.addr(0, top + r),
                            rowBytes);
            feed.publish(top + rows);
        }
    } catch (...) {
        feed.abort();
        resampler.join();
        throw;
    }
    resampler.join();
    if (!complete)
        throw vips::VError("resampling failed");
    VImage out = VImage::new_from_memory(scratch.resized.data(), outSize, width, height, bands, VIPS_FORMAT_UCHAR);

    VipsInterpretation interpretation = original.interpretation();
    if (interpretation == VIPS_INTERPRETATION_RGB16)
        interpretation = VIPS_INTERPRETATION_sRGB;
    else if (interpretation == VIPS_INTERPRETATION_GREY16)
        interpretation = VIPS_INTERPRETATION_B_W;
    out = out.copy(VImage::option()->set("interpretation", interpretation));
    if (original.get_typeof(VIPS_META_ICC_NAME) != 0) {
        size_t length = 0;
        const void* icc = original.get_blob(VIPS_META_ICC_NAME, &length);
        vips_image_set_blob_copy(out.get_image(), VIPS_META_ICC_NAME, icc, length);
    }
    if (original.get_typeof(VIPS_META_ORIENTATION) != 0)
        out.set(VIPS_META_ORIENTATION, original.get_int(VIPS_META_ORIENTATION));
    return out;
}

} // namespace

PhotoOutcome procesar_image(const std::filesystem::path& file, std::optional<long long> sizeHint, RandomSource& rng) {
    if (!ensureVips())
        return PhotoOutcome::KeptAsDownloaded;
    auto bytes = readAll(file);
    if (!bytes)
        return PhotoOutcome::NotAnImage;
    const char* loader = vips_foreign_find_load_buffer(bytes->data(), bytes->size());
    if (!isPhotoLoader(loader)) {
        vips_error_clear();
        return PhotoOutcome::NotAnImage;
    }
    VImage image;
    try {
        image = VImage::new_from_buffer(bytes->data(), bytes->size(), "",
                                        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        vips_error_clear();
        return PhotoOutcome::NotAnImage;
    }
    try {
        if (image.bands() == 4 && image.interpretation() != VIPS_INTERPRETATION_CMYK)
            image = image.extract_band(0, VImage::option()->set("n", 3)); // RGBA and palette become RGB
        if (!sizeHint)
            return PhotoOutcome::KeptAsDownloaded;

        const long long h = rng.uniformInt(kMinHeight, kMaxHeight);
        const long long w = h * image.width() / image.height();
        if (w < 1)
            return PhotoOutcome::KeptAsDownloaded;
        thread_local Scratch scratch;
        bool saved = false;
        {
            VImage result = resampled(image, static_cast<int>(w), static_cast<int>(h), scratch);
            void* buffer = nullptr;
            size_t length = 0;
            result.write_to_buffer(".jpg", &buffer, &length);
            saved = writeAll(file, buffer, length);
            g_free(buffer);
        }
        scratch.trim();
        if (!saved)
            return PhotoOutcome::KeptAsDownloaded;
        trace("cambio en la imagen exitoso");
        return PhotoOutcome::Resized;
    } catch (const vips::VError& e) {
        vips_error_clear();
        trace(std::string("No se pudo procesar la imagen ") + file.string() + ": " + e.what());
        return PhotoOutcome::KeptAsDownloaded;
    }
}

} // namespace torvela
