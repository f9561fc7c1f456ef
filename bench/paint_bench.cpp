// PAINT benchmarks: a flood over a whole 640 x 350 screen and over a 2048 x 2048
// 32-bit image, each against a memset of the page's bytes in the same run
// (vs_memset is the ratio). Each fill alternates between two colours with a border
// no pixel has, so every iteration floods the whole image from its centre. A third
// case floods the screen with a border equal to the colour, as the regression
// program's graph does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/paint.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr uint32_t kGiven = GFX_PAINT_COLOR | GFX_PAINT_BORDER;

// Times paint_once() against a memset of `bytes` in the same loop.
template <class Paint>
void time_against_memset(benchmark::State& state, size_t bytes, Paint paint_once) {
    std::vector<uint8_t> reference(bytes);
    double filled = 0, set = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        paint_once();
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        filled += elapsed;

        start = Clock::now();
        memset(reference.data(), static_cast<int>(state.iterations() & 255), bytes);
        benchmark::ClobberMemory();
        set += seconds_since(start);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ms"] = filled * 1000.0 / iterations;
    state.counters["memset_ms"] = set * 1000.0 / iterations;
    state.counters["vs_memset"] = filled / set;
}

void BM_PaintWholeScreen9(benchmark::State& state) {
    rt_test_startup();
    basic_screen(9, 0, 0, 0, 0, 1);  // 640 x 350, 16 colours
    uint32_t colour = 1;
    time_against_memset(state, 640 * 350, [&colour] {
        basic_paint(320, 175, colour, 15, nullptr, kGiven);
        colour = 3 - colour;
    });
}
BENCHMARK(BM_PaintWholeScreen9)->UseManualTime()->Unit(benchmark::kMillisecond);

// The border is the colour: a second fill would start on the border and paint
// nothing, so each timed fill first clears the screen (one memset of the page more
// in the timed part).
void BM_PaintWholeScreen9UpToItsColour(benchmark::State& state) {
    rt_test_startup();
    basic_screen(9, 0, 0, 0, 0, 1);
    time_against_memset(state, 640 * 350, [] {
        memset(img_dest->pixels, 0, 640 * 350);
        basic_paint(320, 175, 3, 0, nullptr, GFX_PAINT_COLOR);
    });
}
BENCHMARK(BM_PaintWholeScreen9UpToItsColour)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PaintImage32AgainstMemset(benchmark::State& state) {
    rt_test_startup();
    constexpr int kSide = 2048;
    constexpr size_t kBytes = static_cast<size_t>(kSide) * kSide * 4;
    int32_t handle = img_create(kSide, kSide, 32, 1);
    if (handle >= 0) {
        state.SkipWithError("no memory for the image");
        return;
    }
    img_select_dest(handle);
    img_disable_blend(handle, 1);
    memset(img_dest->pixels, 0, kBytes);
    uint32_t colour = 0xFF102030u;
    time_against_memset(state, kBytes, [&colour] {
        basic_paint(kSide / 2, kSide / 2, colour, 0x01000000u, nullptr, kGiven);
        colour ^= 0x00FFFFFFu;
    });
    img_select_dest(0);
    img_free_handle(handle, 1);
}
BENCHMARK(BM_PaintImage32AgainstMemset)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
