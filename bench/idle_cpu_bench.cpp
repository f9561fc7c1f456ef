// The CPU time of waiting programs, each measured over 5 s as a share of one core.
// The cost of a wake-up differs widely between machines (a virtual machine can
// charge a hundred microseconds for one) and from one moment to the next on the same
// machine, so each program is measured against a reference running through the same
// seconds: one thread that does nothing but wake 60 times a second, as the
// housekeeping pass does.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "tests/x11/harness.h"

namespace {

// One idle case: a program, its environment and the name of its counter.
struct IdleCase {
    const char* counter;
    std::string program;
    std::map<std::string, std::string> env;
};

// Every waiting program in one run: (a) the regression program at its menu, (b) a
// program in SLEEP, (c) an INKEY$ loop with a 10 ms delay and a program waiting in
// INPUT, each against (d), a bare thread waking 60 times a second through the same
// seconds (reported as the mean of its runs). Target: each program within twice (d).
void BM_IdleCpu(benchmark::State& state) {
    const std::string programs = RT_PROGRAM_DIR;
    const IdleCase cases[] = {
        {"a_regression_menu", RT_APP_PATH, {}},
        {"b_sleep", programs + "/keyboard_prog", {{"RT_TEST_CASE", "sleep"}}},
        {"c_inkey_10ms_delay", programs + "/keyboard_prog", {{"RT_TEST_CASE", "echo_delay"}}},
        {"e_input_wait", programs + "/input_prog", {{"RT_TEST_CASE", "wait"}}},
    };
    std::map<std::string, double> shares, ratios;
    double reference_sum = 0;
    for (auto _ : state) {
        for (const IdleCase& c : cases) {
            std::string error;
            double reference = 0;
            double share = x11::idle_cpu_share(c.program, c.env, 5, &error, &reference);
            if (share < 0) {
                state.SkipWithError((std::string(c.counter) + ": " + error).c_str());
                return;
            }
            shares[c.counter] = share;
            ratios[c.counter] = reference > 0 ? share / reference : 0;
            reference_sum += reference;
        }
    }
    state.counters["d_ref_60hz_wakeups_cpu_percent"] = reference_sum / std::size(cases) * 100.0;
    for (const auto& [name, share] : shares) {
        state.counters[name + "_cpu_percent"] = share * 100.0;
        state.counters[name + "_ratio_to_d_target_le_2"] = ratios[name];
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
