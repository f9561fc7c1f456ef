// The CPU time of an idle program: the regression executable's window up and
// nothing to do, and a program waiting in INPUT, each measured over 5 s as a share
// of one core (target under 2%). The cost of a wake-up differs widely between
// machines (a virtual machine can charge a hundred microseconds for one), so the same
// run measures a reference: one thread
// that does nothing but wake 60 times a second, as the housekeeping pass does.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/x11/harness.h"

namespace {

// CPU share of one core used by a thread that sleeps 16 ms at a time for 5 s.
double reference_wakeup_share() {
    double share = 0;
    std::thread sleeper([&share] {
        timespec start, end, step{0, 16000000L};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < 5000 / 16; ++i) nanosleep(&step, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &end);
        timespec cpu;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                      static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
        share = (static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9) / wall;
    });
    sleeper.join();
    return share;
}

void BM_IdleProgramCpu(benchmark::State& state) {
    std::string error;
    double share = -1;
    for (auto _ : state) share = x11::idle_cpu_share(RT_APP_PATH, {}, 5, &error);
    if (share < 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
    double reference = reference_wakeup_share();
    state.counters["ref_60hz_wakeups_cpu_percent"] = reference * 100.0;
    state.counters["ratio_to_60hz_wakeups"] = reference > 0 ? share / reference : 0;
}
BENCHMARK(BM_IdleProgramCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A program waiting in INPUT for a key (target under 2% of one core): the line
// editor polls the keyboard every 10 ms while the composer shows the page.
void BM_InputWaitCpu(benchmark::State& state) {
    std::string error;
    double share = -1;
    for (auto _ : state)
        share = x11::idle_cpu_share(std::string(RT_PROGRAM_DIR) + "/input_prog",
                                    {{"RT_TEST_CASE", "wait"}}, 5, &error);
    if (share < 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
    double reference = reference_wakeup_share();
    state.counters["ref_60hz_wakeups_cpu_percent"] = reference * 100.0;
    state.counters["ratio_to_60hz_wakeups"] = reference > 0 ? share / reference : 0;
}
BENCHMARK(BM_InputWaitCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
