// Image benchmarks: the first 32-bit image against the second, and blended pixel
// writes against plain 32-bit stores of the same pixels, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen/image_handles.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first 32-bit image of the process against the second (target: within twice
// the second): each is made at 512 x 512 and then covered with blended writes
// (alpha 0x40), as a program's first use of an image would. Registered first, so
// nothing before it has made a 32-bit image or touched the blend tables; the tables
// are part of the runtime and nothing is built at the first image.
void BM_FirstImage32AgainstSecond(benchmark::State& state) {
    rt_test_startup();
    constexpr int kSide = 512;
    double first = 0, second = 0;
    for (auto _ : state) {
        auto make = [] {
            auto start = Clock::now();
            int32_t handle = img_create(kSide, kSide, 32, 1);
            int32_t previous = img_dest_index;
            img_set_dest(-handle);
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) gfx_plot_pixel_unclipped(x, y, 0x40FF8010);
            double elapsed = seconds_since(start);
            img_set_dest(previous);
            img_free_handle(handle, 1);
            return elapsed;
        };
        first = make();
        second = make();
        state.SetIterationTime(first);
    }
    state.counters["first_ms"] = first * 1000.0;
    state.counters["second_ms"] = second * 1000.0;
    state.counters["first_to_second_target_le_2"] = second > 0 ? first / second : 0;
}
BENCHMARK(BM_FirstImage32AgainstSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Blended writes of a colour with alpha 0x40 (one table look-up per channel) over a
// 512 x 512 image, against plain stores of the same colour into the same pixels.
void BM_BlendedPixelWrites(benchmark::State& state) {
    rt_test_startup();
    constexpr int kSide = 512;
    int32_t handle = img_create(kSide, kSide, 32, 1);
    ImageRecord& image = *img_record(-handle);
    auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    uint32_t color = static_cast<uint32_t>(state.range(0));
    double blended = 0, plain = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSide * kSide; ++i) pixels[i] = 0xFF102030u + (i & 0xFF);
        auto start = Clock::now();
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) img_plot_pixel(image, x, y, color);
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        blended += elapsed;

        start = Clock::now();
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                pixels[y * kSide + x] = color;
                benchmark::DoNotOptimize(pixels[y * kSide + x]);
            }
        benchmark::ClobberMemory();
        plain += seconds_since(start);
    }
    double writes = static_cast<double>(state.iterations()) * kSide * kSide;
    state.counters["writes_per_s"] = writes / blended;
    state.counters["plain_per_s"] = writes / plain;
    state.counters["vs_plain"] = blended / plain;
    img_free_handle(handle, 1);
}
BENCHMARK(BM_BlendedPixelWrites)
    ->UseManualTime()
    ->Arg(0x40FF0000)
    ->Arg(0x80FFFFFF)
    ->Arg(0xFF00FF00)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
