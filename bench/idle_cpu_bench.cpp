// The CPU time of an idle program: the regression executable's window up and
// nothing to do, measured over 5 s as a share of one core (target under 2%).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/x11/harness.h"

namespace {

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
            double before = cpu_seconds(process.pid);
            usleep(5000000);
            share = (cpu_seconds(process.pid) - before) / 5.0;
        }
        state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
    }
    x11::kill_process(process);
    x11::stop_xvfb(server);
}
BENCHMARK(BM_IdleProgramCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
