// CIRCLE benchmarks: circles of radius 100 per second on a 640 x 350 screen, and a
// radius of 1e9 whose rim crosses the view (the work stays bounded by the pixels
// that can touch the view, not by the 1.5e9 steps of its quarter arc).
#include <benchmark/benchmark.h>

#include "screen/circle.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

void BM_CircleRadius100(benchmark::State& state) {
    rt_test_startup();
    basic_screen(9, 0, 0, 0, 0, 1);
    uint32_t colour = 1;
    for (auto _ : state) {
        basic_circle(320, 175, 100, colour, 0, 0, 0, GFX_CIRCLE_COLOR);
        benchmark::DoNotOptimize(img_dest->pixels[175 * 640 + 420]);
        colour = (colour % 15) + 1;
    }
    state.counters["circles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CircleRadius100);

void BM_CircleHugeRadiusAcrossTheView(benchmark::State& state) {
    rt_test_startup();
    basic_screen(9, 0, 0, 0, 0, 1);
    for (auto _ : state) {
        basic_circle(320 - 1e9, 175, 1e9, 2, 0, 0, 1, GFX_CIRCLE_COLOR | GFX_CIRCLE_ASPECT);
        benchmark::DoNotOptimize(img_dest->pixels[175 * 640 + 320]);
    }
    state.counters["circles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CircleHugeRadiusAcrossTheView);

}  // namespace

BENCHMARK_MAIN();
