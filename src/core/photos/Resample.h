#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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

// Memory a caller that resamples many photos keeps from one to the next.
struct ResampleScratch {
    struct Band {
        std::vector<std::uint8_t> rows, columns, turned;
    };
    Band runner, helper;
    std::vector<std::uint8_t> output;

    // Gives back the buffers above `keep` bytes (after a huge photo).
    void trim(size_t keep);
};

// Receives output row y (width * bands bytes); false stops the resampling.
using RowSink = std::function<bool(int y, const std::uint8_t* row)>;

// Separable Lanczos 3 resampling (centre convention) to any size, up or down; when shrinking the
// kernel widens with the scale, so it also antialiases. Columns are resampled first, then rows,
// each result rounded to 8 bits. Writes width x height pixels of the same bands to `out`, the work
// shared among the processor's cores. False for sizes it cannot make.
bool resampleLanczos3(const PixelView& in, int width, int height, std::uint8_t* out);

// The same for an image that is still being decoded: output rows are made in bands, each waiting
// in `feed` for the source rows it needs, so resampling follows the decoding. `run` hands the rows
// to its sink in order as soon as they are made, so that encoding can follow too; `help`, called
// on another thread once that thread is free (the decoder, when it is done), makes bands ahead of
// `run` so the last of the work is shared.
class Lanczos3Stream {
public:
    Lanczos3Stream(const PixelView& in, int width, int height, RowFeed& feed, ResampleScratch& scratch);
    ~Lanczos3Stream();
    Lanczos3Stream(const Lanczos3Stream&) = delete;
    Lanczos3Stream& operator=(const Lanczos3Stream&) = delete;

    // False when the sizes cannot be made, the feed was aborted or the sink refused a row.
    bool run(const RowSink& sink);
    void help();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace torvela
