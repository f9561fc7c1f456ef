// Image benchmarks: the first 32-bit image (which builds the 16 MB blend table and the
// alpha table; target under 100 ms) against a memset of the same bytes, and blended
// pixel writes against plain 32-bit stores of the same pixels, in the same run.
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

void BM_FirstImage32BuildsBlendTables(benchmark::State& state) {
    rt_test_startup();
    constexpr size_t kTableBytes = 256u * 256u * 256u + 256u * 256u;
    std::vector<uint8_t> reference(kTableBytes);
    double built = 0, filled = 0;
    for (auto _ : state) {
        free(img_blend_table);
        free(img_alpha_table);
        img_blend_table = img_alpha_table = nullptr;
        auto start = Clock::now();
        int32_t handle = img_create(64, 64, 32, 1);
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        built += elapsed;
        img_free_handle(handle, 1);

        start = Clock::now();
        memset(reference.data(), static_cast<int>(state.iterations() & 255), reference.size());
        benchmark::ClobberMemory();
        filled += seconds_since(start);
    }
    state.counters["ms"] = built * 1000.0 / static_cast<double>(state.iterations());
    state.counters["vs_memset"] = built / filled;
}
BENCHMARK(BM_FirstImage32BuildsBlendTables)
    ->UseManualTime()
    ->Iterations(5)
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
