#include "photos/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace torvela {
namespace {

constexpr int kFixedShift = 14;

double lanczos3(double x) {
    if (x == 0)
        return 1;
    if (x <= -3 || x >= 3)
        return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// For every output position along one axis: the first input position and the normalised weights,
// as floats and as 14-bit fixed-point numbers.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;      // `stride` per output position
    std::vector<std::int16_t> fixed; // `stride` per output position
    int stride = 0;

    const float* weightsOf(int o) const {
        return weights.data() + static_cast<size_t>(o) * static_cast<size_t>(stride);
    }
    const std::int16_t* fixedOf(int o) const {
        return fixed.data() + static_cast<size_t>(o) * static_cast<size_t>(stride);
    }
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
    t.fixed.assign(static_cast<size_t>(outSize) * static_cast<size_t>(t.stride), 0);
    std::vector<double> k(static_cast<size_t>(t.stride));
    std::vector<int> fixed(static_cast<size_t>(t.stride));
    for (int o = 0; o < outSize; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
        const int hi = std::min(static_cast<int>(centre + support + 0.5), inSize);
        const int n = std::clamp(hi - lo, 0, t.stride);
        double total = 0;
        for (int i = 0; i < n; ++i)
            total += k[static_cast<size_t>(i)] = lanczos3((lo + i - centre + 0.5) / filterScale);
        float* w = t.weights.data() + static_cast<size_t>(o) * static_cast<size_t>(t.stride);
        std::fill(fixed.begin(), fixed.end(), 0);
        int fixedTotal = 0, largest = 0;
        for (int i = 0; i < n; ++i) {
            const double weight = total != 0 ? k[static_cast<size_t>(i)] / total : 0;
            w[i] = static_cast<float>(weight);
            fixedTotal += fixed[static_cast<size_t>(i)] = static_cast<int>(std::lround(weight * (1 << kFixedShift)));
            if (std::abs(fixed[static_cast<size_t>(i)]) > std::abs(fixed[static_cast<size_t>(largest)]))
                largest = i;
        }
        // The fixed-point weights must add up to one exactly, or a flat colour would drift.
        if (n > 0 && total != 0)
            fixed[static_cast<size_t>(largest)] += (1 << kFixedShift) - fixedTotal;
        std::int16_t* f = t.fixed.data() + static_cast<size_t>(o) * static_cast<size_t>(t.stride);
        for (int i = 0; i < n; ++i)
            f[i] = static_cast<std::int16_t>(std::clamp(fixed[static_cast<size_t>(i)], -32768, 32767));
        t.first[static_cast<size_t>(o)] = lo;
        t.count[static_cast<size_t>(o)] = n;
    }
    return t;
}

// Kernels of the sizes used lately, shared by all threads: photos come in a few sizes, and working
// out a kernel's sines each time costs more than half a millisecond.
std::shared_ptr<const Taps> cachedTaps(int inSize, int outSize) {
    constexpr size_t kKept = 64;
    static std::mutex mutex;
    static std::list<std::pair<std::pair<int, int>, std::shared_ptr<const Taps>>> recent; // most recent first
    const std::pair key(inSize, outSize);
    {
        std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->first == key) {
                recent.splice(recent.begin(), recent, it);
                return it->second;
            }
    }
    auto made = std::make_shared<const Taps>(taps(inSize, outSize));
    std::lock_guard lock(mutex);
    recent.emplace_front(key, made);
    if (recent.size() > kKept)
        recent.pop_back();
    return made;
}

// One output line as the weighted sum of `n` input lines of `length` bytes, `lineBytes` apart, in
// floating point. Blocks of 64 values keep the sums in registers.
void weightedLinesPortable(const std::uint8_t* source, size_t lineBytes, int n, const float* w, const std::int16_t*,
                           size_t length, std::uint8_t* out) {
    constexpr size_t kBlock = 64;
    size_t j0 = 0;
    for (; j0 + kBlock <= length; j0 += kBlock) {
        float sum[kBlock] = {};
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* line = source + static_cast<size_t>(i) * lineBytes + j0;
            const float k = w[i];
            for (size_t j = 0; j < kBlock; ++j)
                sum[j] += k * static_cast<float>(line[j]);
        }
        for (size_t j = 0; j < kBlock; ++j)
            out[j0 + j] = static_cast<std::uint8_t>(std::clamp(sum[j] + 0.5f, 0.0f, 255.0f));
    }
    for (size_t j = j0; j < length; ++j) {
        float sum = 0;
        for (int i = 0; i < n; ++i)
            sum += w[i] * static_cast<float>(source[static_cast<size_t>(i) * lineBytes + j]);
        out[j] = static_cast<std::uint8_t>(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
}

#if defined(__x86_64__)
// The same in 16-bit fixed point: each value, scaled to 8.7 bits, times its 14-bit weight with
// rounding (one multiply per 16 values), summed with 6 fractional bits. The sums stay far inside 16
// bits because the weights that add to a value add up to little more than one; each term's rounding
// error is 1/128 of a level, too small to matter for the kernels' few dozen taps at most.
constexpr int kSumShift = 6;
constexpr int kMaxFixedTaps = 64;

__attribute__((target("avx2"))) void weightedLinesAvx2(const std::uint8_t* source, size_t lineBytes, int n,
                                                       const float* w, const std::int16_t* fixed, size_t length,
                                                       std::uint8_t* out) {
    if (n > kMaxFixedTaps) { // a shrink by more than ten times
        weightedLinesPortable(source, lineBytes, n, w, fixed, length, out);
        return;
    }
    size_t j = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(1 << (kSumShift - 1));
    for (; j + 32 <= length; j += 32) {
        __m256i low = half, high = half;
        for (int i = 0; i < n; ++i) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + static_cast<size_t>(i) * lineBytes + j));
            const __m256i k = _mm256_set1_epi16(fixed[i]);
            // the byte in the high half is the value times 256; halved, it fits a signed word
            low = _mm256_add_epi16(low, _mm256_mulhrs_epi16(_mm256_srli_epi16(_mm256_unpacklo_epi8(zero, v), 1), k));
            high = _mm256_add_epi16(high, _mm256_mulhrs_epi16(_mm256_srli_epi16(_mm256_unpackhi_epi8(zero, v), 1), k));
        }
        // unpacking and packing both work within each 128-bit lane, so the order comes back
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_srai_epi16(low, kSumShift), _mm256_srai_epi16(high, kSumShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), bytes);
    }
    if (j + 16 <= length) {
        const __m128i zero128 = _mm_setzero_si128();
        __m128i low = _mm_set1_epi16(1 << (kSumShift - 1)), high = low;
        for (int i = 0; i < n; ++i) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + static_cast<size_t>(i) * lineBytes + j));
            const __m128i k = _mm_set1_epi16(fixed[i]);
            low = _mm_add_epi16(low, _mm_mulhrs_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(zero128, v), 1), k));
            high = _mm_add_epi16(high, _mm_mulhrs_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(zero128, v), 1), k));
        }
        const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(low, kSumShift), _mm_srai_epi16(high, kSumShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
        j += 16;
    }
    if (j < length)
        weightedLinesPortable(source + j, lineBytes, n, w, fixed, length - j, out + j);
}
#endif

using WeightedLines = void (*)(const std::uint8_t*, size_t, int, const float*, const std::int16_t*, size_t,
                               std::uint8_t*);

WeightedLines pickWeightedLines() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &weightedLinesAvx2;
#endif
    return &weightedLinesPortable;
}

const WeightedLines weightedLines = pickWeightedLines();

// Writes `rows` rows of `cols` pixels (row r at src + r * srcRowBytes) as `cols` runs of `rows`
// pixels, run c at dst + c * dstStride.
template <int Bands>
void turnBlock(const std::uint8_t* __restrict src, size_t srcRowBytes, int rows, int cols, std::uint8_t* __restrict dst,
               size_t dstStride) {
    for (int c = 0; c < cols; ++c) {
        std::uint8_t* __restrict d = dst + static_cast<size_t>(c) * dstStride;
        const std::uint8_t* __restrict s = src + static_cast<size_t>(c) * Bands;
        // A fixed-size copy per pixel: a loop over the bands would become a call to memmove.
        for (int r = 0; r < rows; ++r)
            __builtin_memcpy(d + static_cast<size_t>(r) * Bands, s + static_cast<size_t>(r) * srcRowBytes, Bands);
    }
}

// Output rows are made in bands of this many: the band is resampled down its columns, turned over
// so that its rows can be resampled as contiguous lines too, and turned back.
constexpr int kBand = 16;

// rows: kBand rows of the source width; columns: the same turned over, a line of kBand pixels per
// source column; turned: a line of kBand pixels per output column.
using BandBuffers = ResampleScratch::Band&;

void ensureSize(std::vector<std::uint8_t>& buffer, size_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
}

class Plan {
public:
    Plan(const PixelView& in, int width, int height)
        : m_in(in), m_width(width), m_height(height), m_downTaps(cachedTaps(in.height, height)),
          m_acrossTaps(cachedTaps(in.width, width)), m_down(*m_downTaps), m_across(*m_acrossTaps) {}

    static bool possible(const PixelView& in, int width, int height) {
        return width >= 1 && height >= 1 && in.width >= 1 && in.height >= 1 && in.bands >= 1 && in.bands <= 4 &&
               in.data;
    }

    int height() const { return m_height; }
    int bands() const { return (m_height + kBand - 1) / kBand; }
    size_t outRowBytes() const { return static_cast<size_t>(m_width) * static_cast<size_t>(m_in.bands); }

    // Makes output rows [y0, min(y0 + kBand, height)) at out, rows outStride bytes apart.
    bool band(int y0, BandBuffers buffers, RowFeed* feed, std::uint8_t* out, size_t outStride) const {
        switch (m_in.bands) {
        case 1:
            return band<1>(y0, buffers, feed, out, outStride);
        case 2:
            return band<2>(y0, buffers, feed, out, outStride);
        case 3:
            return band<3>(y0, buffers, feed, out, outStride);
        default:
            return band<4>(y0, buffers, feed, out, outStride);
        }
    }

private:
    template <int Bands>
    bool band(int y0, BandBuffers buffers, RowFeed* feed, std::uint8_t* out, size_t outStride) const {
        const int y1 = std::min(m_height, y0 + kBand), n = y1 - y0;
        const size_t inRowBytes = static_cast<size_t>(m_in.width) * Bands;
        const size_t line = static_cast<size_t>(kBand) * Bands;
        ensureSize(buffers.rows, inRowBytes * kBand);
        ensureSize(buffers.columns, static_cast<size_t>(m_in.width) * line);
        ensureSize(buffers.turned, static_cast<size_t>(m_width) * line);

        for (int y = y0; y < y1; ++y) {
            const int first = m_down.first[static_cast<size_t>(y)], count = m_down.count[static_cast<size_t>(y)];
            if (feed && !feed->waitFor(first + count))
                return false;
            weightedLines(m_in.data + static_cast<size_t>(first) * inRowBytes, inRowBytes, count, m_down.weightsOf(y),
                          m_down.fixedOf(y), inRowBytes,
                          buffers.rows.data() + static_cast<size_t>(y - y0) * inRowBytes);
        }
        turnBlock<Bands>(buffers.rows.data(), inRowBytes, n, m_in.width, buffers.columns.data(), line);
        for (int x = 0; x < m_width; ++x) {
            const int first = m_across.first[static_cast<size_t>(x)];
            weightedLines(buffers.columns.data() + static_cast<size_t>(first) * line, line,
                          m_across.count[static_cast<size_t>(x)], m_across.weightsOf(x), m_across.fixedOf(x),
                          static_cast<size_t>(n) * Bands, buffers.turned.data() + static_cast<size_t>(x) * line);
        }
        turnBlock<Bands>(buffers.turned.data(), line, m_width, n, out, outStride);
        return true;
    }

    PixelView m_in;
    int m_width, m_height;
    std::shared_ptr<const Taps> m_downTaps, m_acrossTaps;
    const Taps& m_down;
    const Taps& m_across;
};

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

void ResampleScratch::trim(size_t keep) {
    for (auto* buffer :
         {&runner.rows, &runner.columns, &runner.turned, &helper.rows, &helper.columns, &helper.turned, &output})
        if (buffer->capacity() > keep)
            std::vector<std::uint8_t>().swap(*buffer);
}

bool resampleLanczos3(const PixelView& in, int width, int height, std::uint8_t* out) {
    if (!Plan::possible(in, width, height) || !out)
        return false;
    const Plan plan(in, width, height);
    const int bands = plan.bands();
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    std::atomic<int> next = 0;
    auto work = [&] {
        ResampleScratch::Band buffers;
        for (int b = next++; b < bands; b = next++)
            plan.band(b * kBand, buffers, nullptr, out + static_cast<size_t>(b) * kBand * plan.outRowBytes(),
                      plan.outRowBytes());
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min(threads, bands); ++t)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    return true;
}

struct Lanczos3Stream::State {
    State(const PixelView& in, int width, int height, RowFeed& feed_, ResampleScratch& scratch_)
        : possible(Plan::possible(in, width, height)), plan(in, possible ? width : 1, possible ? height : 1),
          feed(feed_), scratch(scratch_), made(static_cast<size_t>(plan.bands()), 0) {
        ensureSize(scratch.output, plan.outRowBytes() * static_cast<size_t>(plan.height()));
    }

    std::uint8_t* rowsOf(int band) const {
        return scratch.output.data() + static_cast<size_t>(band) * kBand * plan.outRowBytes();
    }

    // Takes the next band nobody has taken and makes it; false when none is left or it failed.
    bool makeNext(ResampleScratch::Band& buffers) {
        const int band = next++;
        if (band >= plan.bands() || failed)
            return false;
        bool ok = false;
        try {
            ok = plan.band(band * kBand, buffers, &feed, rowsOf(band), plan.outRowBytes());
        } catch (...) { // no memory for the band's buffers: the resampling fails, nobody waits for it
        }
        {
            std::lock_guard lock(mutex);
            made[static_cast<size_t>(band)] = 1;
            failed = failed || !ok;
        }
        changed.notify_all();
        return ok;
    }

    const bool possible;
    const Plan plan;
    RowFeed& feed;
    ResampleScratch& scratch;
    std::atomic<int> next = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> made; // per band, under `mutex`
    std::atomic<bool> failed = false;
};

Lanczos3Stream::Lanczos3Stream(const PixelView& in, int width, int height, RowFeed& feed, ResampleScratch& scratch)
    : m_state(std::make_unique<State>(in, width, height, feed, scratch)) {}

Lanczos3Stream::~Lanczos3Stream() = default;

bool Lanczos3Stream::run(const RowSink& sink) {
    State& s = *m_state;
    if (!s.possible)
        return false;
    const int bands = s.plan.bands();
    const size_t rowBytes = s.plan.outRowBytes();
    for (int band = 0; band < bands; ++band) {
        for (;;) {
            {
                std::unique_lock lock(s.mutex);
                if (s.made[static_cast<size_t>(band)] || s.failed)
                    break;
            }
            // The helper is making this band: make one further on meanwhile, or wait when none is left.
            if (!s.makeNext(s.scratch.runner) && !s.failed) {
                std::unique_lock lock(s.mutex);
                s.changed.wait(lock, [&] { return s.made[static_cast<size_t>(band)] || s.failed; });
            }
        }
        if (s.failed)
            return false;
        const int y0 = band * kBand, y1 = std::min(s.plan.height(), y0 + kBand);
        for (int y = y0; y < y1; ++y)
            if (!sink(y, s.rowsOf(band) + static_cast<size_t>(y - y0) * rowBytes)) {
                s.failed = true;
                s.changed.notify_all();
                return false;
            }
    }
    return true;
}

void Lanczos3Stream::help() {
    State& s = *m_state;
    if (s.possible)
        while (s.makeNext(s.scratch.helper)) {
        }
}

} // namespace torvela
