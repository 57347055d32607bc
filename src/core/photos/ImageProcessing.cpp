#include "photos/ImageProcessing.h"

#include "photos/Vips.h"
#include "util/Trace.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string_view>
#include <system_error>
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

double lanczos3(double x) {
    if (x == 0)
        return 1;
    if (x <= -3 || x >= 3)
        return 0;
    double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Weights of a separable Lanczos 3 resampling of one axis, centre convention; the kernel widens
// when shrinking so it also antialiases.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count[i] weights per output pixel, at i * stride
    int stride = 0;
};

AxisWeights axisWeights(int inSize, int outSize) {
    const double scale = static_cast<double>(inSize) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double support = 3 * filterScale;
    AxisWeights w;
    w.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    w.first.resize(static_cast<size_t>(outSize));
    w.count.resize(static_cast<size_t>(outSize));
    w.weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(w.stride), 0.0f);
    for (int o = 0; o < outSize; ++o) {
        const double centre = (o + 0.5) * scale;
        int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
        int hi = std::min(static_cast<int>(centre + support + 0.5), inSize);
        int n = std::min(hi - lo, w.stride);
        double total = 0;
        std::vector<double> k(static_cast<size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            k[static_cast<size_t>(i)] = lanczos3((lo + i - centre + 0.5) / filterScale);
            total += k[static_cast<size_t>(i)];
        }
        for (int i = 0; i < n; ++i)
            w.weights[static_cast<size_t>(o * w.stride + i)] =
                static_cast<float>(total != 0 ? k[static_cast<size_t>(i)] / total : 0);
        w.first[static_cast<size_t>(o)] = lo;
        w.count[static_cast<size_t>(o)] = n;
    }
    return w;
}

unsigned char clampByte(float v) { return static_cast<unsigned char>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// libvips reduces but does not enlarge with Lanczos (it enlarges with a bicubic interpolator), so
// enlargement runs here, over the 8-bit pixels.
VImage enlargeLanczos3(VImage in, int width, int height) {
    if (in.format() != VIPS_FORMAT_UCHAR)
        in = in.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", in.format() == VIPS_FORMAT_USHORT));
    const int inW = in.width(), inH = in.height(), bands = in.bands();
    size_t size = 0;
    auto* raw = static_cast<unsigned char*>(in.write_to_memory(&size));
    std::vector<unsigned char> src(raw, raw + size);
    g_free(raw);

    const AxisWeights horizontal = axisWeights(inW, width);
    std::vector<unsigned char> mid(static_cast<size_t>(width) * inH * bands);
    for (int y = 0; y < inH; ++y) {
        const unsigned char* row = src.data() + static_cast<size_t>(y) * inW * bands;
        unsigned char* outRow = mid.data() + static_cast<size_t>(y) * width * bands;
        for (int x = 0; x < width; ++x) {
            const float* k = horizontal.weights.data() + static_cast<size_t>(x) * horizontal.stride;
            const int first = horizontal.first[static_cast<size_t>(x)], n = horizontal.count[static_cast<size_t>(x)];
            for (int b = 0; b < bands; ++b) {
                float acc = 0;
                for (int i = 0; i < n; ++i)
                    acc += k[i] * row[static_cast<size_t>(first + i) * bands + b];
                outRow[static_cast<size_t>(x) * bands + b] = clampByte(acc);
            }
        }
    }

    const AxisWeights vertical = axisWeights(inH, height);
    const size_t rowBytes = static_cast<size_t>(width) * bands;
    std::vector<unsigned char> dst(rowBytes * height);
    std::vector<float> acc(rowBytes);
    for (int y = 0; y < height; ++y) {
        const float* k = vertical.weights.data() + static_cast<size_t>(y) * vertical.stride;
        const int first = vertical.first[static_cast<size_t>(y)], n = vertical.count[static_cast<size_t>(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int i = 0; i < n; ++i) {
            const unsigned char* row = mid.data() + static_cast<size_t>(first + i) * rowBytes;
            for (size_t j = 0; j < rowBytes; ++j)
                acc[j] += k[i] * row[j];
        }
        unsigned char* outRow = dst.data() + static_cast<size_t>(y) * rowBytes;
        for (size_t j = 0; j < rowBytes; ++j)
            outRow[j] = clampByte(acc[j]);
    }

    VipsImage* made = vips_image_new_from_memory_copy(dst.data(), dst.size(), width, height, bands,
                                                      VIPS_FORMAT_UCHAR);
    if (!made)
        throw vips::VError();
    VImage out(made);
    out = out.copy(VImage::option()->set("interpretation", in.interpretation()));
    if (in.get_typeof(VIPS_META_ICC_NAME) != 0) {
        size_t length = 0;
        const void* icc = in.get_blob(VIPS_META_ICC_NAME, &length);
        vips_image_set_blob_copy(out.get_image(), VIPS_META_ICC_NAME, icc, length);
    }
    if (in.get_typeof(VIPS_META_ORIENTATION) != 0)
        out.set(VIPS_META_ORIENTATION, in.get_int(VIPS_META_ORIENTATION));
    return out;
}

// The camera's EXIF (places, dates, devices), XMP and IPTC blocks stay behind; the colour profile
// and the orientation go along.
VImage withoutPrivateMetadata(VImage image) {
    image = image.copy();
    gchar** fields = vips_image_get_fields(image.get_image());
    for (gchar** f = fields; f && *f; ++f) {
        std::string_view name(*f);
        if (name.rfind("exif-", 0) == 0 || name == VIPS_META_XMP_NAME || name == VIPS_META_IPTC_NAME ||
            name == VIPS_META_PHOTOSHOP_NAME)
            image.remove(*f);
    }
    g_strfreev(fields);
    return image;
}

} // namespace

PhotoOutcome procesar_image(const std::filesystem::path& file, std::optional<long long> sizeHint,
                            RandomSource& rng) {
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
        image = VImage::new_from_buffer(bytes->data(), bytes->size(), "");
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
        VImage resized;
        if (h <= image.height()) {
            resized = image.reduce(static_cast<double>(image.width()) / static_cast<double>(w),
                                   static_cast<double>(image.height()) / static_cast<double>(h),
                                   VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        } else {
            resized = enlargeLanczos3(image, static_cast<int>(w), static_cast<int>(h));
        }
        if (resized.width() != w || resized.height() != h)
            return PhotoOutcome::KeptAsDownloaded;
        resized = withoutPrivateMetadata(resized);

        void* buffer = nullptr;
        size_t length = 0;
        resized.write_to_buffer(".jpg", &buffer, &length);
        bool saved = writeAll(file, buffer, length);
        g_free(buffer);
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
