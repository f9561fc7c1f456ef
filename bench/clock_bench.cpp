// Timing of the clock's waits and of timer traps, each beside its physical reference
// in the same run: ON TIMER(0.05) jitter against a plain absolute-time sleep loop, a
// 0.5 s delay against one 500 ms sleep, the limiter at 60 passes a second (empty body
// and a 5 ms body) against the rate asked for. Each reports the process's CPU time as
// a share of one core (target: well under one core).
//
// Targets: timer jitter median under 2 ms; delay 500 ms plus at most 2; limiter
// 60 plus or minus 1 passes a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/event_traps.h"
#include "core/run_control.h"
#include "tests/support/test_startup.h"

namespace {

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Deviation of each interval between successive times from `period_ms`.
std::vector<double> jitter(const std::vector<double>& times, double period_ms) {
    std::vector<double> out;
    for (size_t i = 1; i < times.size(); ++i)
        out.push_back(std::fabs(times[i] - times[i - 1] - period_ms));
    return out;
}

std::vector<double> handler_times;
void note_handler(int32_t, int64_t) {
    handler_times.push_back(now_ms());
}

// The runtime as a program sees it, with the timer thread running.
struct Runtime {
    std::thread timer;
    Runtime() {
        rt_test_startup();
        timer = std::thread(rt_run_timer_loop);
    }
    ~Runtime() {
        run_control.stop_threads.store(1);
        timer.join();
        run_control.stop_threads.store(0);
        run_control.threads_done.store(0);
    }
};

void BM_TimerJitter(benchmark::State& state) {
    Runtime runtime;
    for (auto _ : state) {
        // Reference: a thread sleeping to absolute times 50 ms apart.
        std::vector<double> reference;
        timespec due;
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (int i = 0; i < 21; ++i) {
            due.tv_nsec += 50000000;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            reference.push_back(now_ms());
        }

        // ON TIMER(0.05) while the program waits 5 s in the delay statement.
        handler_times.clear();
        rt_test_trap_handler = note_handler;
        basic_on_timer_gosub(0, 0.05, 1, 0);
        basic_timer_state(0, RT_ACTION_ON, 0);
        double cpu_start = cpu_ms(), wall_start = now_ms();
        sys_wait_seconds(5);
        double cpu = cpu_ms() - cpu_start, wall = now_ms() - wall_start;
        basic_timer_state(0, RT_ACTION_OFF, 0);
        rt_test_trap_handler = nullptr;

        double timer_median = median(jitter(handler_times, 50));
        double reference_median = median(jitter(reference, 50));
        state.counters["runs"] = static_cast<double>(handler_times.size());
        state.counters["jitter_median_ms"] = timer_median;
        state.counters["jitter_max_ms"] = [&] {
            auto j = jitter(handler_times, 50);
            return j.empty() ? NAN : *std::max_element(j.begin(), j.end());
        }();
        state.counters["reference_jitter_ms"] = reference_median;
        state.counters["jitter_minus_reference_ms"] = timer_median - reference_median;
        state.counters["cpu_cores"] = cpu / wall;
    }
}
BENCHMARK(BM_TimerJitter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Delay(benchmark::State& state) {
    Runtime runtime;
    std::vector<double> lengths, references;
    double cpu_start = cpu_ms(), wall_start = now_ms();
    for (auto _ : state) {
        double start = now_ms();
        sys_wait_seconds(0.5);
        lengths.push_back(now_ms() - start);
        start = now_ms();
        timespec half{0, 500000000};
        nanosleep(&half, nullptr);
        references.push_back(now_ms() - start);
    }
    double cpu = cpu_ms() - cpu_start, wall = now_ms() - wall_start;
    state.counters["delay_ms"] = median(lengths);
    state.counters["delay_max_ms"] = *std::max_element(lengths.begin(), lengths.end());
    state.counters["reference_ms"] = median(references);
    state.counters["ratio"] = median(lengths) / median(references);
    state.counters["cpu_cores"] = cpu / wall;
}
BENCHMARK(BM_Delay)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limiter at 60 for 3 s; state.range(0) is the loop body's length in ms.
void BM_Limiter60(benchmark::State& state) {
    Runtime runtime;
    const int body_ms = static_cast<int>(state.range(0));
    for (auto _ : state) {
        sys_limit_rate(60);
        double cpu_start = cpu_ms(), start = now_ms();
        int passes = 0;
        while (now_ms() - start < 3000) {
            if (body_ms > 0) {
                // A body that computes, not one that sleeps.
                double until = now_ms() + body_ms;
                while (now_ms() < until) {
                }
            }
            sys_limit_rate(60);
            ++passes;
        }
        double wall = now_ms() - start, cpu = cpu_ms() - cpu_start;
        double rate = passes * 1000.0 / wall;

        // Reference: the same body and a sleep to absolute times 1/60 s apart, which
        // (unlike the limiter) makes up a late pass, so it shows what the machine's
        // scheduling allows.
        timespec due;
        clock_gettime(CLOCK_MONOTONIC, &due);
        double reference_start = now_ms();
        int reference_passes = 0;
        while (now_ms() - reference_start < 3000) {
            if (body_ms > 0) {
                double until = now_ms() + body_ms;
                while (now_ms() < until) {
                }
            }
            due.tv_nsec += 16666667;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            ++reference_passes;
        }
        double reference_rate = reference_passes * 1000.0 / (now_ms() - reference_start);
        state.counters["passes_per_s"] = rate;
        state.counters["reference_passes_per_s"] = reference_rate;
        state.counters["ratio_to_reference"] = rate / reference_rate;
        // The busy body's own CPU time is the loop's, not the limiter's: left out.
        state.counters["cpu_cores_beside_body"] = (cpu - passes * body_ms) / wall;
    }
}
BENCHMARK(BM_Limiter60)
    ->Arg(0)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
