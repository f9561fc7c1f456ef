// Graphics GET and PUT benchmarks: GET and PUT PSET of a 640 x 480 8-bit rectangle
// and of a 1920 x 1080 32-bit one, each against a memcpy of the same bytes in the
// same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/static_pool.h"
#include "screen/graphics_get_put.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times GET of the whole image into a byte array and PUT PSET of it back, then a memcpy of the
// same pixel bytes; only GET and PUT count as the benchmark's own time, and the memcpy is the
// reference beside them.
void get_put(benchmark::State& state, int width, int height, int mode, int bytes_per_pixel) {
    rt_test_startup();
    const int32_t index = img_new(width, height, mode);
    // img_new answers 0 when the image cannot be made, and the benchmark then stops with an error.
    if (!index) {
        state.SkipWithError("no memory for the image");
        return;
    }
    // The one image is both destination and source, so GET reads it and PUT writes back into it.
    img_set_dest(index);
    img_set_source(index);
    const size_t pixels = static_cast<size_t>(width) * height * bytes_per_pixel;
    // Each byte takes the low eight bits of i * 13; for i = 20 that is 260, stored as 4.
    for (size_t i = 0; i < pixels; ++i) img_dest->pixels[i] = static_cast<uint8_t>(i * 13);
    // The array holding the GET result is four bytes longer than the pixel data.
    std::vector<uint8_t> array(4 + pixels), copy(pixels);
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(array.data()), static_cast<int32_t>(array.size()),
                       &block);
    double got = 0, put = 0, copied = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        basic_get_graphics(0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1),
                           &block, 0, 0);
        benchmark::ClobberMemory();
        double get_time = seconds_since(start);
        got += get_time;

        start = Clock::now();
        basic_put_graphics(0, 0, &block, GFX_PUT_PSET, 0, 0);
        benchmark::ClobberMemory();
        double put_time = seconds_since(start);
        put += put_time;
        // Manual time is GET plus PUT; the memcpy below is kept out of it.
        state.SetIterationTime(get_time + put_time);

        start = Clock::now();
        memcpy(copy.data(), img_dest->pixels, pixels);
        benchmark::ClobberMemory();
        copied += seconds_since(start);
    }
    // Milliseconds are per iteration; the ratios compare the totals.
    const double n = static_cast<double>(state.iterations());
    state.counters["get_ms"] = got * 1000.0 / n;
    state.counters["put_ms"] = put * 1000.0 / n;
    state.counters["memcpy_ms"] = copied * 1000.0 / n;
    state.counters["get_vs_memcpy"] = got / copied;
    state.counters["put_vs_memcpy"] = put / copied;
    // Dest and source go back to page 0 before the image is released, so neither is left on it.
    img_set_dest(img_page_table[0]);
    img_set_source(img_page_table[0]);
    img_release(index);
}

void BM_GetPut8Bit640x480(benchmark::State& state) {
    get_put(state, 640, 480, IMG_MODE_8BIT, 1);
}
BENCHMARK(BM_GetPut8Bit640x480)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetPut32Bit1920x1080(benchmark::State& state) {
    get_put(state, 1920, 1080, IMG_MODE_32BIT, 4);
}
BENCHMARK(BM_GetPut32Bit1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
