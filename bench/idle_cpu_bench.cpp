// The CPU time of waiting programs, each measured over 5 s as a share of one core.
// The cost of a wake-up differs widely between
// machines (a virtual machine can charge a hundred microseconds for one), so the same
// run measures a reference: one thread
// that does nothing but wake 60 times a second, as the housekeeping pass does.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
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

// One idle case: a program, its environment and the name of its counter.
struct IdleCase {
    const char* counter;
    std::string program;
    std::map<std::string, std::string> env;
};

// Every waiting program in one run, with the reference measured in the same run:
// (a) the regression program at its menu, (b) a program in SLEEP, (c) an INKEY$
// loop with a 10 ms delay, (d) a bare thread waking 60 times a second, and a program
// waiting in INPUT. Target: each program within twice (d).
void BM_IdleCpu(benchmark::State& state) {
    const std::string programs = RT_PROGRAM_DIR;
    const IdleCase cases[] = {
        {"a_regression_menu", RT_APP_PATH, {}},
        {"b_sleep", programs + "/keyboard_prog", {{"RT_TEST_CASE", "sleep"}}},
        {"c_inkey_10ms_delay", programs + "/keyboard_prog", {{"RT_TEST_CASE", "echo_delay"}}},
        {"e_input_wait", programs + "/input_prog", {{"RT_TEST_CASE", "wait"}}},
    };
    std::map<std::string, double> shares;
    double reference = 0;
    for (auto _ : state) {
        for (const IdleCase& c : cases) {
            std::string error;
            double share = x11::idle_cpu_share(c.program, c.env, 5, &error);
            if (share < 0) {
                state.SkipWithError((std::string(c.counter) + ": " + error).c_str());
                return;
            }
            shares[c.counter] = share;
        }
        reference = reference_wakeup_share();
    }
    state.counters["d_ref_60hz_wakeups_cpu_percent"] = reference * 100.0;
    for (const auto& [name, share] : shares) {
        state.counters[name + "_cpu_percent"] = share * 100.0;
        state.counters[name + "_ratio_to_d_target_le_2"] = reference > 0 ? share / reference : 0;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
