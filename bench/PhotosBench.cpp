// Photo pipeline speed: one 1600x1200 JPEG processed (decode, Lanczos resample to 890-900 pixels
// high, encode), and a listing's set of eight such photos fetched from the stand-in and processed.
#include "photos/ImageProcessing.h"
#include "photos/Jpeg.h"
#include "photos/PhotoPipeline.h"
#include "photos/Vips.h"
#include "util/Random.h"
#include "util/Trace.h"

#include "StandinProcess.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>
#include <vips/vips8>

using namespace torvela;
using vips::VImage;

namespace {

// Photo-like content: smooth colour gradients with fine grain, so the JPEG has a realistic size
// (a few hundred kilobytes) rather than compressing to almost nothing.
std::string photoJpeg(int width, int height, int seed) {
    VImage xy = VImage::xyz(width, height);
    std::vector<VImage> bands;
    for (int b = 0; b < 3; ++b) {
        VImage gradient = (xy[0] * ((80.0 + 40 * b) / width) + xy[1] * ((120.0 - 30 * b) / height)) + 40 * b;
        VImage grain =
            VImage::gaussnoise(width, height,
                               VImage::option()->set("sigma", 14.0)->set("mean", 0.0)->set("seed", seed * 3 + b))
                .gaussblur(0.8);
        bands.push_back((gradient + grain).cast(VIPS_FORMAT_UCHAR));
    }
    VImage image = VImage::bandjoin(bands).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".jpg", &buffer, &length, VImage::option()->set("Q", 88));
    std::string out(static_cast<char*>(buffer), length);
    g_free(buffer);
    return out;
}

void ProcessOnePhoto(benchmark::State& state) {
    test::TempDir dir;
    const std::string original = photoJpeg(1600, 1200, 1);
    const auto file = dir / "photo.jpg";
    MersenneRandom rng;
    for (auto _ : state) {
        state.PauseTiming();
        test::writeFile(file, original);
        state.ResumeTiming();
        if (prepareListingPhoto(file, static_cast<long long>(original.size()), rng) != PhotoOutcome::Resized)
            state.SkipWithError("the photo was not resized");
    }
    state.counters["jpeg_kB"] = static_cast<double>(original.size()) / 1024.0;
}
BENCHMARK(ProcessOnePhoto)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime();

// For comparison: decoding alone, the one step that cannot be shared between the cores, so the
// floor under ProcessOnePhoto.
void DecodeOnlyReference(benchmark::State& state) {
    const std::string original = photoJpeg(1600, 1200, 1);
    std::vector<std::uint8_t> pixels(1600 * 1200 * 3);
    for (auto _ : state) {
        JpegReader reader(original);
        RowFeed feed;
        if (!reader.readHeader() || !reader.decode(pixels.data(), feed))
            state.SkipWithError("the photo was not decoded");
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(DecodeOnlyReference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The stand-in's largest photo (1600x1200, as the one above) under eight listing addresses, each
// probed for its size and downloaded over HTTPS as a publishing run does, then processed.
void EightPhotosFromStandin(benchmark::State& state) {
    test::StandinProcess standin({"--listings", "20"});
    std::vector<std::string> urls;
    for (int i = 1; i <= 8; ++i)
        urls.push_back(standin.baseUrl() + "images/fotos/g/100-" + std::to_string(i) + ".jpg");
    test::TempDir dir;
    MersenneRandom rng;
    PhotoPipeline pipeline(standin.client(), dir.path(), "", rng);
    for (auto _ : state) {
        auto paths = pipeline.fetchPhotos(urls, 5);
        if (!paths || paths->size() != 8)
            state.SkipWithError("not every photo was fetched");
    }
}
BENCHMARK(EightPhotosFromStandin)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Trace::setConsole(nullptr); // the per-photo console lines would drown the report
    if (!ensureVips())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
