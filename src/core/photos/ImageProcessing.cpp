#include "photos/ImageProcessing.h"

#include "photos/Jpeg.h"
#include "photos/Resample.h"
#include "photos/Vips.h"
#include "util/Trace.h"

#include <vips/vips8>
// after vips8, whose namespace macros it needs
#include <vips/VRegion8.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace torvela {
namespace {

using vips::VImage;

constexpr int kMinHeight = 890;
constexpr int kMaxHeight = 900;
constexpr long long kMaxJpegSide = 65500; // the largest side a JPEG can have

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

bool isJpegLoader(const char* loaderClass) {
    const char* nickname = vips_nickname_find(g_type_from_name(loaderClass));
    return nickname && std::string_view(nickname).rfind("jpegload", 0) == 0;
}

std::optional<std::string> readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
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
    std::vector<std::uint8_t> decoded, resized;
    ResampleScratch resample;

    // Photos of a usual size keep their buffers; a huge one gives its memory back.
    void trim() {
        constexpr size_t kKeep = 16 << 20;
        for (auto* buffer : {&decoded, &resized})
            if (buffer->capacity() > kKeep)
                std::vector<std::uint8_t>().swap(*buffer);
        resample.trim(kKeep);
    }
};

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

void ensureSize(std::vector<std::uint8_t>& buffer, size_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
}

// Decodes into `scratch.decoded` on the calling thread while the other core resamples the rows
// as they arrive and hands the output rows to `sink`, so the three steps overlap; once decoded,
// the calling thread helps with the resampling that is left. `decode` fills the buffer,
// publishing rows to the feed (and aborting it when it fails).
template <class Decode>
bool decodeAndResample(int inWidth, int inHeight, int bands, int width, int height, Scratch& scratch, Decode&& decode,
                       const RowSink& sink) {
    ensureSize(scratch.decoded,
               static_cast<size_t>(inWidth) * static_cast<size_t>(inHeight) * static_cast<size_t>(bands));
    RowFeed feed;
    Lanczos3Stream stream({inWidth, inHeight, bands, scratch.decoded.data()}, width, height, feed, scratch.resample);
    bool resampled = false;
    std::thread runner([&] {
        resampled = stream.run(sink);
        if (!resampled)
            feed.abort(); // the decoder need not wait for anyone
    });
    bool decoded = false;
    try {
        decoded = decode(scratch.decoded.data(), feed);
    } catch (...) {
        feed.abort();
        runner.join();
        throw;
    }
    if (decoded)
        stream.help();
    runner.join();
    return decoded && resampled;
}

// JPEG photos, nearly all of them, go through libjpeg-turbo directly: decoding, resampling and
// encoding then run as one pipeline over both cores. Empty when this path does not take the
// photo (a CMYK JPEG, or one libjpeg cannot read), so the general path decides.
std::optional<PhotoOutcome> processJpeg(const std::filesystem::path& file, const std::string& bytes,
                                        std::optional<long long> sizeHint, RandomSource& rng) {
    JpegReader reader(bytes);
    if (!reader.readHeader())
        return std::nullopt;
    if (!sizeHint)
        return PhotoOutcome::KeptAsDownloaded;
    const long long h = rng.uniformInt(kMinHeight, kMaxHeight);
    const long long w = h * reader.width() / reader.height();
    if (w < 1 || w > kMaxJpegSide)
        return PhotoOutcome::KeptAsDownloaded;

    Scratch& scratch = threadScratch();
    JpegWriter writer;
    const int bands = reader.bands();
    bool ok = writer.start(static_cast<int>(w), static_cast<int>(h), bands, reader.metadata()) &&
              decodeAndResample(
                  reader.width(), reader.height(), bands, static_cast<int>(w), static_cast<int>(h), scratch,
                  [&](std::uint8_t* pixels, RowFeed& feed) { return reader.decode(pixels, feed); },
                  [&](int, const std::uint8_t* row) { return writer.writeRow(row); });
    const std::string encoded = ok ? writer.finish() : std::string();
    scratch.trim();
    if (encoded.empty()) {
        const std::string& why = !reader.error().empty() ? reader.error() : writer.error();
        trace("No se pudo procesar la imagen " + file.string() + (why.empty() ? "" : ": " + why));
        return PhotoOutcome::KeptAsDownloaded;
    }
    if (!writeAll(file, encoded.data(), encoded.size()))
        return PhotoOutcome::KeptAsDownloaded;
    trace("cambio en la imagen exitoso");
    return PhotoOutcome::Resized;
}

// Resamples what libvips decoded (any format it reads) to width x height 8-bit pixels and makes a
// new image of them. Of the original's metadata only the colour profile and the orientation go
// along. The image lives in `scratch`: it is used before the next photo of this thread.
VImage resampled(VImage original, int width, int height, Scratch& scratch) {
    VImage image = original;
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
    const int bands = image.bands(), inWidth = image.width(), inHeight = image.height();
    const size_t rowBytes = static_cast<size_t>(inWidth) * static_cast<size_t>(bands);
    const size_t outRowBytes = static_cast<size_t>(width) * static_cast<size_t>(bands);
    const size_t outSize = outRowBytes * static_cast<size_t>(height);
    ensureSize(scratch.resized, outSize);

    auto decode = [&](std::uint8_t* pixels, RowFeed& feed) {
        constexpr int kStrip = 16;
        vips::VRegion region = image.region();
        for (int top = 0; top < inHeight; top += kStrip) {
            const int rows = std::min(kStrip, inHeight - top);
            region.prepare(0, top, inWidth, rows);
            for (int r = 0; r < rows; ++r)
                std::memcpy(pixels + static_cast<size_t>(top + r) * rowBytes, region.addr(0, top + r), rowBytes);
            feed.publish(top + rows);
        }
        return true;
    };
    auto keep = [&](int y, const std::uint8_t* row) {
        std::memcpy(scratch.resized.data() + static_cast<size_t>(y) * outRowBytes, row, outRowBytes);
        return true;
    };
    if (!decodeAndResample(inWidth, inHeight, bands, width, height, scratch, decode, keep))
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

PhotoOutcome processImage(const std::filesystem::path& file, std::optional<long long> sizeHint, RandomSource& rng) {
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
    if (isJpegLoader(loader))
        if (auto outcome = processJpeg(file, *bytes, sizeHint, rng))
            return *outcome;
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
        Scratch& scratch = threadScratch();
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

} // namespace

PhotoOutcome prepareListingPhoto(const std::filesystem::path& file, std::optional<long long> sizeHint,
                                 RandomSource& rng) {
    try {
        return processImage(file, sizeHint, rng);
    } catch (const std::bad_alloc&) { // a photo too big for the memory left
        trace("No se pudo procesar la imagen " + file.string() + ": sin memoria suficiente");
        return PhotoOutcome::KeptAsDownloaded;
    }
}

} // namespace torvela
