// The cost of the statement protocol: an empty loop of statement checks against the
// same loop without them, in one run; the ratio is the figure that matters.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/program.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int64_t kStatements = 100000000;

double seconds_of(void (*loop)()) {
    auto start = std::chrono::steady_clock::now();
    loop();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void plain_loop() {
    for (int64_t i = 0; i < kStatements; ++i) benchmark::DoNotOptimize(i);
}

void checked_loop() {
    for (int64_t i = 0; i < kStatements; ++i) {
        benchmark::DoNotOptimize(i);
        if (rt_statement_check(1)) --i;
    }
}

void BM_StatementChecks(benchmark::State& state) {
    rt_test_startup();
    double plain = 0, checked = 0;
    for (auto _ : state) {
        plain = seconds_of(plain_loop);
        checked = seconds_of(checked_loop);
    }
    state.counters["plain_ns_per_stmt"] = plain * 1e9 / kStatements;
    state.counters["checked_ns_per_stmt"] = checked * 1e9 / kStatements;
    state.counters["ratio_target_le_2"] = checked / plain;
}
BENCHMARK(BM_StatementChecks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
