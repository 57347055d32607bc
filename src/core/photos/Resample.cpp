#include "photos/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace torvela {
namespace {

double lanczos3(double x) {
    if (x == 0)
        return 1;
    if (x <= -3 || x >= 3)
        return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// For every output position along one axis: the first input position and the normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // `stride` per output position
    int stride = 0;
};

Taps taps(int inSize, int outSize) {
    const double scale = static_cast<double>(inSize) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double support = 3 * filterScale;
    Taps t;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(static_cast<size_t>(outSize));
    t.count.resize(static_cast<size_t>(outSize));
    t.weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(t.stride), 0.0f);
    std::vector<double> k(static_cast<size_t>(t.stride));
    for (int o = 0; o < outSize; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
        const int hi = std::min(static_cast<int>(centre + support + 0.5), inSize);
        const int n = std::clamp(hi - lo, 0, t.stride);
        double total = 0;
        for (int i = 0; i < n; ++i)
            total += k[static_cast<size_t>(i)] = lanczos3((lo + i - centre + 0.5) / filterScale);
        float* w = t.weights.data() + static_cast<size_t>(o) * static_cast<size_t>(t.stride);
        for (int i = 0; i < n; ++i)
            w[i] = static_cast<float>(total != 0 ? k[static_cast<size_t>(i)] / total : 0);
        t.first[static_cast<size_t>(o)] = lo;
        t.count[static_cast<size_t>(o)] = n;
    }
    return t;
}

// One output row as the weighted sum of `n` input rows of `length` bytes, in floating point.
// Blocks of 64 values keep the sums in registers.
void weightedRowsPortable(const std::uint8_t* source, size_t rowBytes, int n, const float* w, size_t length,
                          std::uint8_t* out) {
    constexpr size_t kBlock = 64;
    size_t j0 = 0;
    for (; j0 + kBlock <= length; j0 += kBlock) {
        float sum[kBlock] = {};
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* row = source + static_cast<size_t>(i) * rowBytes + j0;
            const float k = w[i];
            for (size_t j = 0; j < kBlock; ++j)
                sum[j] += k * static_cast<float>(row[j]);
        }
        for (size_t j = 0; j < kBlock; ++j)
            out[j0 + j] = static_cast<std::uint8_t>(std::clamp(sum[j] + 0.5f, 0.0f, 255.0f));
    }
    for (size_t j = j0; j < length; ++j) {
        float sum = 0;
        for (int i = 0; i < n; ++i)
            sum += w[i] * static_cast<float>(source[static_cast<size_t>(i) * rowBytes + j]);
        out[j] = static_cast<std::uint8_t>(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
}

#if defined(__x86_64__)
// The same with 14-bit fixed-point weights, two input rows per multiply-add: 16 values at a time.
__attribute__((target("avx2"))) void weightedRowsAvx2(const std::uint8_t* source, size_t rowBytes, int n,
                                                      const float* w, size_t length, std::uint8_t* out) {
    constexpr int kShift = 14;
    constexpr int kMaxPairs = 32;
    int coefficients[kMaxPairs];
    const int pairs = (n + 1) / 2;
    if (pairs > kMaxPairs) { // a shrink by more than ten times
        weightedRowsPortable(source, rowBytes, n, w, length, out);
        return;
    }
    for (int p = 0; p < pairs; ++p) {
        auto fixed = [&](int i) {
            return i < n ? static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(w[i] * (1 << kShift))))
                         : std::uint16_t{0};
        };
        coefficients[p] = static_cast<int>(static_cast<std::uint32_t>(fixed(2 * p)) |
                                           (static_cast<std::uint32_t>(fixed(2 * p + 1)) << 16));
    }
    const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
    size_t j = 0;
    for (; j + 16 <= length; j += 16) {
        __m256i low = round, high = round;
        for (int p = 0; p < pairs; ++p) {
            const std::uint8_t* a = source + static_cast<size_t>(2 * p) * rowBytes + j;
            const std::uint8_t* b = 2 * p + 1 < n ? a + rowBytes : a;
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            const __m256i coefficient = _mm256_set1_epi32(coefficients[p]);
            low =
                _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb)), coefficient));
            high =
                _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(va, vb)), coefficient));
        }
        low = _mm256_srai_epi32(low, kShift);
        high = _mm256_srai_epi32(high, kShift);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
    }
    if (j < length)
        weightedRowsPortable(source + j, rowBytes, n, w, length - j, out + j);
}
#endif

using WeightedRows = void (*)(const std::uint8_t*, size_t, int, const float*, size_t, std::uint8_t*);

WeightedRows pickWeightedRows() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &weightedRowsAvx2;
#endif
    return &weightedRowsPortable;
}

const WeightedRows weightedRows = pickWeightedRows();

// Runs fn(begin, end) over [0, count) split among the cores.
template <class F> void parallelFor(int count, F&& fn) {
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    if (threads == 1 || count < 64) {
        fn(0, count);
        return;
    }
    std::vector<std::thread> workers;
    const int chunk = (count + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int begin = t * chunk, end = std::min(count, begin + chunk);
        if (begin < end)
            workers.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(0, std::min(count, chunk));
    for (auto& w : workers)
        w.join();
}

// Writes `rows` rows of `cols` pixels (row r at src + r * srcRowBytes) as `cols` runs of `rows`
// pixels, run c at dst + c * dstStride.
template <int Bands>
void turnBlock(const std::uint8_t* __restrict src, size_t srcRowBytes, int rows, int cols, std::uint8_t* __restrict dst,
               size_t dstStride) {
    const int n = rows;
    for (int c = 0; c < cols; ++c) {
        std::uint8_t* __restrict d = dst + static_cast<size_t>(c) * dstStride;
        const std::uint8_t* __restrict s = src + static_cast<size_t>(c) * Bands;
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < Bands; ++k)
                d[r * Bands + k] = s[static_cast<size_t>(r) * srcRowBytes + k];
    }
}

// Resamples the rows of a grid of `inRows` rows of `cols` pixels to `outRows` rows, and writes the
// result with the two axes swapped (pixel (r, c) to (c, r)), so that the next pass again runs
// over contiguous rows. Rows are made in small blocks, each turned over while still in cache.
template <int Bands>
bool resampleRowsTransposed(const std::uint8_t* in, int inRows, int cols, int outRows, std::uint8_t* out,
                            RowFeed* feed) {
    constexpr int kBlock = 32; // rows made and turned over while in cache
    const size_t rowBytes = static_cast<size_t>(cols) * Bands;
    const Taps t = taps(inRows, outRows);
    const int blocks = (outRows + kBlock - 1) / kBlock;
    std::atomic<bool> aborted = false;
    auto work = [&](int begin, int end) {
        std::vector<std::uint8_t> block(rowBytes * kBlock);
        for (int b = begin; b < end; ++b) {
            const int r0 = b * kBlock, r1 = std::min(outRows, r0 + kBlock);
            for (int r = r0; r < r1; ++r) {
                const auto first = static_cast<size_t>(t.first[static_cast<size_t>(r)]);
                const int count = t.count[static_cast<size_t>(r)];
                if (feed && !feed->waitFor(static_cast<int>(first) + count)) {
                    aborted = true;
                    return;
                }
                weightedRows(in + first * rowBytes, rowBytes, count,
                             t.weights.data() + static_cast<size_t>(r) * static_cast<size_t>(t.stride), rowBytes,
                             block.data() + static_cast<size_t>(r - r0) * rowBytes);
            }
            turnBlock<Bands>(block.data(), rowBytes, r1 - r0, cols, out + static_cast<size_t>(r0) * Bands,
                             static_cast<size_t>(outRows) * Bands);
        }
    };
    if (feed)
        work(0, blocks); // the decoder has the other core
    else
        parallelFor(blocks, work);
    return !aborted;
}

template <int Bands>
bool resample(const PixelView& in, int width, int height, std::uint8_t* out, RowFeed* feed,
              std::vector<std::uint8_t>& columns) {
    // Rows first (fewer rows remain for the second pass when shrinking); the intermediate is kept
    // turned over, and the second pass turns it back.
    const size_t size = static_cast<size_t>(in.width) * static_cast<size_t>(height) * Bands;
    if (columns.size() < size)
        columns.resize(size);
    if (!resampleRowsTransposed<Bands>(in.data, in.height, in.width, height, columns.data(), feed))
        return false;
    return resampleRowsTransposed<Bands>(columns.data(), in.width, height, width, out, nullptr);
}

} // namespace

void RowFeed::publish(int rows) {
    {
        std::lock_guard lock(m_mutex);
        m_rows = std::max(m_rows, rows);
    }
    m_changed.notify_all();
}

void RowFeed::abort() {
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
    }
    m_changed.notify_all();
}

bool RowFeed::waitFor(int rows) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_rows >= rows || m_aborted; });
    return m_rows >= rows;
}

bool resampleLanczos3(const PixelView& in, int width, int height, std::uint8_t* out, RowFeed* feed,
                      std::vector<std::uint8_t>* scratch) {
    if (width < 1 || height < 1 || in.width < 1 || in.height < 1 || in.bands < 1 || in.bands > 4)
        return false;
    std::vector<std::uint8_t> own;
    std::vector<std::uint8_t>& columns = scratch ? *scratch : own;
    switch (in.bands) {
    case 1:
        return resample<1>(in, width, height, out, feed, columns);
    case 2:
        return resample<2>(in, width, height, out, feed, columns);
    case 3:
        return resample<3>(in, width, height, out, feed, columns);
    default:
        return resample<4>(in, width, height, out, feed, columns);
    }
}

} // namespace torvela
