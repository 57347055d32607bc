#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace torvela {

// 8-bit pixels, 1 to 4 bands interleaved, rows packed.
struct PixelView {
    int width = 0;
    int height = 0;
    int bands = 0;
    const std::uint8_t* data = nullptr;
};

// The rows of a source image that are ready so far, so that resampling can start while the image
// is still being decoded (rows come in order, from the top).
class RowFeed {
public:
    void publish(int rows); // rows [0, rows) are ready
    void abort();           // no more rows will come
    bool waitFor(int rows); // false when aborted before they came

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_rows = 0;
    bool m_aborted = false;
};

// Separable Lanczos 3 resampling (centre convention) to any size, up or down; when shrinking the
// kernel widens with the scale, so it also antialiases. Writes width x height pixels of the same
// bands to `out`. The rows of each pass are shared among the processor's cores; with a feed, the
// first pass follows the decoding on one core instead. The intermediate image goes to `scratch`
// when given (so that a caller that resamples many photos reuses its memory). False when the feed
// was aborted.
bool resampleLanczos3(const PixelView& in, int width, int height, std::uint8_t* out, RowFeed* feed = nullptr,
                      std::vector<std::uint8_t>* scratch = nullptr);

} // namespace torvela
