// The CPU time of waiting programs, each measured over 5 s as a share of one core,
// three times.
// The cost of a wake-up differs widely between machines (a virtual machine can
// charge a hundred microseconds for one) and from one moment to the next on the same
// machine, so each program is measured against a reference running through the same
// seconds: one thread that does nothing but wake 60 times a second, as the
// housekeeping pass does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/x11/harness.h"

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One idle case: a program, its environment and the name of its counter.
struct IdleCase {
    const char* counter;
    std::string program;
    std::map<std::string, std::string> env;
};

// Every waiting program in one run: (a) the regression program at its menu, (b) a
// program in SLEEP, (c) an INKEY$ loop with a 10 ms delay, (e) a program waiting in
// INPUT with its blinking cursor, (f) END's "Press any key to continue" and (g)
// INPUT$ waiting for a key, each against (d), a bare thread waking 60 times a second
// through the same seconds (reported as the median of its runs). Target: each
// program within twice (d), the key waits with a blinking cursor within three times.
// The INKEY$ loop's own delay wakes its thread 100 times a second.
void BM_IdleCpu(benchmark::State& state) {
    const std::string programs = RT_PROGRAM_DIR;
    const IdleCase cases[] = {
        {"a_regression_menu", RT_APP_PATH, {}},
        {"b_sleep", programs + "/keyboard_prog", {{"RT_TEST_CASE", "sleep"}}},
        {"c_inkey_10ms_delay", programs + "/keyboard_prog", {{"RT_TEST_CASE", "echo_delay"}}},
        {"e_input_wait", programs + "/input_prog", {{"RT_TEST_CASE", "wait"}}},
        {"f_end_wait", programs + "/keyboard_prog", {{"RT_TEST_CASE", "end"}}},
        {"g_input_str_wait", programs + "/keyboard_prog", {{"RT_TEST_CASE", "input_str"}}},
    };
    // Three rounds; each case's median round counts, so one burst of the machine's
    // own activity does not decide it.
    constexpr int kRounds = 3;
    std::map<std::string, std::vector<double>> shares, ratios;
    std::vector<double> references;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const IdleCase& c : cases) {
                std::string error;
                double reference = 0;
                double share = x11::idle_cpu_share(c.program, c.env, 5, &error, &reference);
                if (share < 0) {
                    state.SkipWithError((std::string(c.counter) + ": " + error).c_str());
                    return;
                }
                shares[c.counter].push_back(share);
                ratios[c.counter].push_back(reference > 0 ? share / reference : 0);
                references.push_back(reference);
            }
        }
    }
    state.counters["d_ref_60hz_wakeups_cpu_percent"] = median(references) * 100.0;
    for (const auto& [name, values] : shares) {
        state.counters[name + "_cpu_percent"] = median(values) * 100.0;
        state.counters[name + "_ratio_to_d_target_le_2"] = median(ratios[name]);
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
