// Key latency under Xvfb: a key injected with XTest until the program's INKEY$ has
// it, and until the echoed cell changes in a grab of the window (once the composer
// draws text pages). 50 keys each; the median is the figure (target under 50 ms
// key to pixel). The reference measured in the same run is the X server's round
// trip (an XSync), the least any key can take to reach another client.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/x11/harness.h"

namespace {

constexpr int kKeys = 50;

int64_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

double median_ms(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds of one XSync round trip, the median of 200.
double round_trip_ms(Display* display) {
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        int64_t start = now_us();
        XSync(display, False);
        samples.push_back((now_us() - start) / 1000.0);
    }
    return median_ms(samples);
}

// The program's report lines that start with "key ".
std::vector<std::string> key_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(x11::read_file(path));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("key ", 0) == 0) lines.push_back(line);
    return lines;
}

struct EchoProgram {
    x11::Xvfb server;
    x11::Process process;
    Window window = 0;
    std::string out;
    bool started = false;

    explicit EchoProgram(const char* test_case = "echo") {
        if (!x11::start_xvfb(server)) return;
        out = x11::make_temp_dir() + "/out.txt";
        process = x11::spawn(server, std::string(RT_PROGRAM_DIR) + "/keyboard_prog", {},
                             {{"RT_TEST_CASE", test_case}, {"RT_TEST_OUT", out}});
        window = x11::find_window(server.display, "Untitled", 10000);
        if (!window || !x11::wait_for_file(out, 10000)) return;
        x11::move_window(server.display, window, 0, 0);
        x11::wait_viewable(server.display, window, 5000);
        XSetInputFocus(server.display, window, RevertToParent, CurrentTime);
        XSync(server.display, False);
        usleep(300000);
        started = true;
    }
    ~EchoProgram() {
        x11::kill_process(process);
        x11::stop_xvfb(server);
    }
    void type(int index) {
        KeySym keysym = XK_a + index % 26;
        KeyCode code = XKeysymToKeycode(server.display, keysym);
        XTestFakeKeyEvent(server.display, code, True, CurrentTime);
        XTestFakeKeyEvent(server.display, code, False, CurrentTime);
        XSync(server.display, False);
    }
};

void BM_KeyToInkeyLatency(benchmark::State& state) {
    EchoProgram program;
    if (!program.started) {
        state.SkipWithError("the program did not start under Xvfb");
        return;
    }
    std::vector<double> latencies;
    double reference = 0;
    for (auto _ : state) {
        reference = round_trip_ms(program.server.display);
        for (int i = 0; i < kKeys; ++i) {
            size_t seen = key_lines(program.out).size();
            int64_t injected = now_us();
            program.type(i);
            int64_t deadline = injected + 2000000;
            std::vector<std::string> lines;
            while ((lines = key_lines(program.out)).size() == seen && now_us() < deadline)
                usleep(200);
            if (lines.size() == seen) continue;
            int64_t received = std::stoll(lines.back().substr(lines.back().rfind(' ') + 1));
            latencies.push_back((received - injected) / 1000.0);
            usleep(20000);
        }
    }
    double median = median_ms(latencies);
    state.counters["keys_received"] = static_cast<double>(latencies.size());
    state.counters["key_to_inkey_median_ms"] = median;
    state.counters["x_round_trip_ms"] = reference;
    state.counters["ratio_to_round_trip"] = reference > 0 ? median / reference : 0;
}
BENCHMARK(BM_KeyToInkeyLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// Key to changed pixels in the window, `keys` times, `idle_ms` of quiet before each
// key; the median in milliseconds, or -1 (with the reason) when there is no text frame.
double key_to_pixel_median_ms(EchoProgram& program, int keys, int idle_ms, size_t* changed,
                              double* reference, std::string* error) {
    // The text screen's frame is 640 x 400 once the composer draws text pages.
    int width = 0, height = 0;
    for (int i = 0; i < 300 && !(width == 640 && height == 400); ++i) {
        usleep(10000);
        x11::window_size(program.server.display, program.window, width, height);
    }
    if (width != 640 || height != 400) {
        *error = "no text frame: the composer does not draw text pages yet";
        return -1;
    }
    Display* display = program.server.display;
    std::vector<double> latencies;
    *reference = round_trip_ms(display);
    for (int i = 0; i < keys; ++i) {
        if (idle_ms > 0) usleep(static_cast<useconds_t>(idle_ms) * 1000);
        std::vector<uint32_t> before = x11::grab(display, program.window, 0, 0, 8, 16);
        int64_t injected = now_us();
        program.type(i);
        int64_t deadline = injected + 2000000;
        while (x11::grab(display, program.window, 0, 0, 8, 16) == before && now_us() < deadline) {
        }
        if (now_us() < deadline) latencies.push_back((now_us() - injected) / 1000.0);
        usleep(20000);
    }
    *changed = latencies.size();
    return median_ms(latencies);
}

// Runs the key-to-pixel measure on the echo program's case `which` and reports the
// median under `counter`; false (the run marked skipped) when it could not be made.
bool report_key_to_pixel(benchmark::State& state, const std::string& which, int keys, int idle_ms,
                         const std::string& counter) {
    EchoProgram program(which.c_str());
    if (!program.started) {
        state.SkipWithError("the program did not start under Xvfb");
        return false;
    }
    double median = 0, reference = 0;
    size_t changed = 0;
    std::string error;
    for (auto _ : state)
        median = key_to_pixel_median_ms(program, keys, idle_ms, &changed, &reference, &error);
    if (median < 0) {
        state.SkipWithError(error.c_str());
        return false;
    }
    state.counters["cells_changed"] = static_cast<double>(changed);
    state.counters[counter] = median;
    state.counters["x_round_trip_ms"] = reference;
    state.counters["ratio_to_round_trip"] = reference > 0 ? median / reference : 0;
    return true;
}

void BM_KeyToPixelLatency(benchmark::State& state) {
    report_key_to_pixel(state, "echo", kKeys, 0, "key_to_pixel_median_ms_target_lt_50");
}
BENCHMARK(BM_KeyToPixelLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same after 2 s of quiet before each key, 30 keys, with the program in an
// INKEY$ loop with a 10 ms delay: the window's timer has stopped and the key must
// bring the picture back at once (target: median under 50 ms).
void BM_KeyToPixelAfterIdle(benchmark::State& state) {
    report_key_to_pixel(state, "echo_delay", 30, 2000,
                        "key_to_pixel_after_2s_idle_median_ms_target_lt_50");
}
BENCHMARK(BM_KeyToPixelAfterIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
