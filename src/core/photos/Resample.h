#pragma once

#include <cstdint>

namespace torvela {

// 8-bit pixels, 1 to 4 bands interleaved, rows packed.
struct PixelView {
    int width = 0;
    int height = 0;
    int bands = 0;
    const std::uint8_t* data = nullptr;
};

// Separable Lanczos 3 resampling (centre convention) to any size, up or down; when shrinking the
// kernel widens with the scale, so it also antialiases. Writes width x height pixels of the same
// bands to `out`. The rows of each pass are shared among the processor's cores.
void resampleLanczos3(const PixelView& in, int width, int height, std::uint8_t* out);

} // namespace torvela
