// The display's ring side: storing a ready-made frame in the ring (the copy every
// 32-bit page costs each pass, with the buffer reuse of a steady picture) against
// memcpy of the same bytes, and the CPU time of a program whose window holds a still
// picture (target under 2% of one core).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/composer.h"
#include "display/window.h"
#include "tests/support/test_startup.h"
#include "tests/x11/harness.h"

namespace {

// Nanoseconds per memcpy of `bytes`, measured in this run.
double memcpy_ns(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    const int rounds = 50;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           rounds;
}

void BM_PushFrameSteadyPicture(benchmark::State& state) {
    rt_test_startup();
    disp_auto_refresh.store(0);
    int32_t width = static_cast<int32_t>(state.range(0));
    int32_t height = static_cast<int32_t>(state.range(1));
    std::vector<uint32_t> page(static_cast<size_t>(width) * height, 0xFF336699u);
    for (auto _ : state) {
        disp_push_frame(width, height, page.data());
        // What the display callback does once it has drawn the newest frame.
        disp_mark_superseded_before_newest();
    }
    double bytes = static_cast<double>(page.size()) * 4;
    double per_pass_ns = 0;
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) {
            disp_push_frame(width, height, page.data());
            disp_mark_superseded_before_newest();
        }
        per_pass_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 50;
    }
    state.counters["ratio_to_memcpy"] = per_pass_ns / memcpy_ns(static_cast<size_t>(bytes));
    state.counters["bytes_held"] = static_cast<double>(disp_frame_ring_bytes.load());
    disp_clear_frame_ring();
}
BENCHMARK(BM_PushFrameSteadyPicture)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

void BM_StillPictureCpu(benchmark::State& state) {
    x11::Xvfb server;
    if (!x11::start_xvfb(server)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    x11::Process process = x11::spawn(server, std::string(RT_PROGRAM_DIR) + "/window_prog", {},
                                      {{"RT_TEST_CASE", "plain"}});
    if (!x11::find_window(server.display, "Untitled", 10000)) {
        state.SkipWithError("no window");
    } else {
        usleep(1000000);  // past start-up and the first frame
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
BENCHMARK(BM_StillPictureCpu)->Iterations(1)->Unit(benchmark::kSecond);

// From the program's title statement to the new name on the window (target 100 ms).
void BM_TitleLatency(benchmark::State& state) {
    x11::Xvfb server;
    if (!x11::start_xvfb(server)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::string dir = x11::make_temp_dir();
    std::string out = dir + "/out.txt";
    x11::Process process = x11::spawn(server, std::string(RT_PROGRAM_DIR) + "/window_prog", {},
                                      {{"RT_TEST_CASE", "title"}, {"RT_TEST_OUT", out}});
    Window window = x11::find_window(server.display, "Untitled", 10000);
    if (!window || !x11::wait_for_file(out, 10000)) {
        state.SkipWithError("no window");
    } else {
        usleep(1000000);  // idle, so the timer runs at its slow period
        double elapsed_ms = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            std::ofstream(dir + "/go") << "1";
            while (x11::window_name(server.display, window) != "Regression Title" &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                usleep(500);
            elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["title_ms_target_lt_100"] = elapsed_ms;
    }
    x11::kill_process(process);
    x11::stop_xvfb(server);
}
BENCHMARK(BM_TitleLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
