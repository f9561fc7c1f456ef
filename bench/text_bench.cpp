// Text and line benchmarks, each against its physical reference in the same run:
// PRINT into the 80 x 25 text page (target: 50 million characters a second; the
// reference writes the same cells with memcpy), scrolling the print rows of a
// 640 x 480 8-bit page and a 1920 x 1080 32-bit image (target: at least half the
// speed of a memmove of the same bytes), and LINE pixels against memset of as many
// bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines of 79 characters and a line end, so every line scrolls the 24 print rows
// once the cursor has reached the bottom.
void BM_PrintToTextPage(benchmark::State& state) {
    rt_test_startup();
    std::string line;
    for (int i = 0; i < 79; ++i) line += static_cast<char>('A' + i % 26);
    const auto* text = reinterpret_cast<const uint8_t*>(line.data());
    constexpr int kLines = 1000;
    std::vector<uint8_t> cells(80 * 2 * 25, 0x07), source(79 * 2, 0x41);
    double printed = 0, copied = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kLines; ++i) scr_print_bytes(text, line.size(), true);
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        printed += elapsed;

        start = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            memcpy(cells.data() + (i % 25) * 160, source.data(), source.size());
            benchmark::ClobberMemory();
        }
        copied += seconds_since(start);
    }
    double characters = static_cast<double>(state.iterations()) * kLines * line.size();
    state.counters["Mchars_per_s"] = characters / printed / 1e6;
    state.counters["vs_memcpy"] = printed / copied;
}
BENCHMARK(BM_PrintToTextPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One new line on the bottom print row of an image: its print rows move up one text
// row (font 16) and the last is filled.
void scroll_bench(benchmark::State& state, int width, int height, int mode) {
    rt_test_startup();
    int32_t handle = img_create(width, height, mode, 1);
    img_select_dest(handle);
    ImageRecord& image = *img_dest;
    size_t row_bytes = static_cast<size_t>(width) * image.bytes_per_pixel * 16;
    size_t moved = row_bytes * static_cast<size_t>(image.print_bottom - image.print_top);
    std::vector<uint8_t> reference(moved + row_bytes, 1);
    double scrolled = 0, copied = 0;
    for (auto _ : state) {
        image.cursor_y = image.print_bottom;
        auto start = Clock::now();
        scr_new_line();
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        scrolled += elapsed;

        start = Clock::now();
        memmove(reference.data(), reference.data() + row_bytes, moved);
        benchmark::ClobberMemory();
        copied += seconds_since(start);
    }
    state.counters["vs_memmove"] = scrolled / copied;
    state.counters["MB_per_s"] =
        static_cast<double>(moved) * static_cast<double>(state.iterations()) / scrolled / 1e6;
    img_select_dest(0);
    img_free_handle(handle, 1);
}

void BM_ScrollPage8Bit640x480(benchmark::State& state) {
    scroll_bench(state, 640, 480, 256);
}
BENCHMARK(BM_ScrollPage8Bit640x480)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ScrollImage32Bit1920x1080(benchmark::State& state) {
    scroll_bench(state, 1920, 1080, 32);
}
BENCHMARK(BM_ScrollImage32Bit1920x1080)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A fan of lines across a 640 x 480 8-bit page, against memset of as many bytes.
void BM_LinePixels(benchmark::State& state) {
    rt_test_startup();
    int32_t handle = img_create(640, 480, 256, 1);
    img_select_dest(handle);
    constexpr int kLines = 480;
    int64_t pixels_per_pass = 0;
    for (int i = 0; i < kLines; ++i) pixels_per_pass += 640;  // x is the major axis
    std::vector<uint8_t> reference(static_cast<size_t>(pixels_per_pass));
    double drawn = 0, filled = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kLines; ++i)
            gfx_draw_line(0, i, 639, 479 - i, static_cast<uint32_t>(i));
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        drawn += elapsed;

        start = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            memset(reference.data() + static_cast<size_t>(i) * 640, i, 640);
            benchmark::ClobberMemory();
        }
        filled += seconds_since(start);
    }
    state.counters["Mpixels_per_s"] = static_cast<double>(pixels_per_pass) *
                                      static_cast<double>(state.iterations()) / drawn / 1e6;
    state.counters["vs_memset"] = drawn / filled;
    img_select_dest(0);
    img_free_handle(handle, 1);
}
BENCHMARK(BM_LinePixels)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
