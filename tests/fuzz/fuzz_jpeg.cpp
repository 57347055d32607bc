#include "photos/Jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

// Any bytes: reading the header and the pixels must fail cleanly or succeed, never crash; an
// orientation read from a payload is always 0 to 8 and survives being written and read back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int orientation = torvela::exifOrientation(bytes);
    if (orientation < 0 || orientation > 8)
        std::abort();
    if (orientation && torvela::exifOrientation(torvela::exifWithOrientation(orientation)) != orientation)
        std::abort();

    torvela::JpegReader reader(bytes);
    if (!reader.readHeader())
        return 0;
    const auto pixels = static_cast<size_t>(reader.width()) * static_cast<size_t>(reader.height()) *
                        static_cast<size_t>(reader.bands());
    if (pixels == 0 || pixels > (64u << 20))
        return 0; // a huge frame header costs memory, not coverage
    std::vector<std::uint8_t> image(pixels);
    torvela::RowFeed feed;
    (void)reader.metadata();
    (void)reader.decode(image.data(), feed);
    return 0;
}
