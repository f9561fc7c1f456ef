// DRAW benchmark: one DRAW of 10,000 moves against the same 10,000 lines drawn by
// LINE in the same run, on a 640 x 480 16-colour screen. The ratio shows what the
// command reading and the pen arithmetic cost over the line drawing itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/strings.h"
#include "screen/draw.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kCycles = 2500;  // four moves each

void BM_DrawMovesAgainstLine(benchmark::State& state) {
    rt_test_startup();
    basic_screen(12, 0, 0, 0, 0, 1);
    std::string text = "BM100,100";
    for (int i = 0; i < kCycles; ++i) text += "R200D1L200U1";
    const uint32_t mark = bstr_temp_mark();
    BasicString* commands = bstr_new_from_chars(text.data(), static_cast<int32_t>(text.size()));
    constexpr uint32_t kLineGiven = 1 | 8;  // first point and colour given
    double drawn = 0, lined = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        basic_draw(commands);
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        drawn += elapsed;

        start = Clock::now();
        for (int i = 0; i < kCycles; ++i) {
            basic_line(100, 100, 300, 100, 15, 0, 0, kLineGiven);
            basic_line(300, 100, 300, 101, 15, 0, 0, kLineGiven);
            basic_line(300, 101, 100, 101, 15, 0, 0, kLineGiven);
            basic_line(100, 101, 100, 100, 15, 0, 0, kLineGiven);
        }
        benchmark::ClobberMemory();
        lined += seconds_since(start);
    }
    bstr_free_temporaries(mark, 0);
    state.counters["ms"] = drawn * 1000.0 / static_cast<double>(state.iterations());
    state.counters["line_ms"] = lined * 1000.0 / static_cast<double>(state.iterations());
    state.counters["vs_line"] = drawn / lined;
}
BENCHMARK(BM_DrawMovesAgainstLine)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
