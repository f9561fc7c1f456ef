// The CPU time of an idle program: the regression executable's window up and
// nothing to do, measured over 5 s as a share of one core (target under 2%).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/x11/harness.h"

namespace {

void BM_IdleProgramCpu(benchmark::State& state) {
    x11::Xvfb server;
    if (!x11::start_xvfb(server)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    x11::Process process = x11::spawn(server, RT_APP_PATH, {});
    if (!x11::find_window(server.display, "Untitled", 10000)) {
        state.SkipWithError("no window");
    } else {
        usleep(1000000);  // past start-up
        double share = 0;
        for (auto _ : state) {
            double before = x11::process_cpu_seconds(process.pid);
            usleep(5000000);
            share = (x11::process_cpu_seconds(process.pid) - before) / 5.0;
        }
        state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
    }
    x11::kill_process(process);
    x11::stop_xvfb(server);
}
BENCHMARK(BM_IdleProgramCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
