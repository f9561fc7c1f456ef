// SHELL round trips beside their physical reference in the same run: SHELL("true")
// (found on PATH and started with posix_spawn, waited for in bounded steps) against
// posix_spawn and waitpid of /bin/true. Counters: round trips per second of each side
// and the ratio of their times.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>

#include "core/errors.h"
#include "core/shell.h"
#include "core/strings.h"
#include "tests/support/test_startup.h"

extern char** environ;

namespace {

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

double reference_ns() {
    double start = now_ns();
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t child;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) == 0) {
        int status;
        waitpid(child, &status, 0);
    }
    return now_ns() - start;
}

void BM_ShellTrueRoundTrip(benchmark::State& state) {
    rt_test_startup();
    const char command[] = "true";
    double subject = 0, reference = 0;
    for (auto _ : state) {
        uint32_t mark = bstr_temp_mark();
        double start = now_ns();
        int64_t code = basic_shell_fn(bstr_new_from_chars(command, 4));
        subject += now_ns() - start;
        bstr_free_temporaries(mark, 0);
        if (code != 0 || rt_error_pending()) state.SkipWithError("SHELL(\"true\") did not give 0");
        reference += reference_ns();
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["shell_per_s"] = runs / (subject / 1e9);
    state.counters["spawn_per_s"] = runs / (reference / 1e9);
    state.counters["ratio"] = subject / reference;
}
BENCHMARK(BM_ShellTrueRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
