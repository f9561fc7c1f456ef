// The answer to a key under Xvfb: a key injected with XTest into a program that waits
// in INPUT$(1) and answers by redrawing its whole 80 x 50 text screen, until the
// answer is in the window: the top-left cell (drawn first) and the bottom-right cell
// (drawn last) both show the answer's colours in grabs of the window. Before each key
// the program is left alone for 300 to 600 ms, varied so that keys land at every
// phase of the composer's 32 ms cadence and of the housekeeping thread's idle sleep.
// Figures: the median and the 90th percentile in milliseconds, and each as a ratio to
// the X server's round trip (an XSync, the least any key can take to reach another
// client; the median of samples taken on the same server through the run).
//
// With RT_BASELINE_PROGRAM_DIR naming the programs folder of another build, that
// build's answer_prog runs too, on a server of its own, and the tries alternate
// between the two programs, so that both meet the same moments of the machine; the
// ratios current / baseline of the median and the 90th percentile are the figures to
// judge a change of the runtime by (target: median at most 0.8, 90th percentile at
// most 1). tools/bench-key-answer builds an older revision for it. RT_KEY_ANSWER_TRIES
// sets the tries a program (20, at least 12).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/x11/harness.h"

namespace {

constexpr int kDefaultTries = 20;
constexpr int kLeastTries = 12;
// The frame of the 80 x 50 text screen, 8 x 8 cells.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 400;
constexpr int kCell = 8;
// An answer later than this is counted as missed.
constexpr int64_t kAnswerDeadlineUs = 2000000;

int64_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The value below which `fraction` of the sorted values lie (nearest rank); 0.5 is
// the median, the mean of the middle two of an even count.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (fraction == 0.5 && n % 2 == 0) return (values[n / 2 - 1] + values[n / 2]) / 2;
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(n)));
    return values[std::clamp<size_t>(rank, 1, n) - 1];
}

// Adds `count` XSync round trips, in milliseconds, to `samples`.
void sample_round_trips(Display* display, int count, std::vector<double>& samples) {
    for (int i = 0; i < count; ++i) {
        int64_t start = now_us();
        XSync(display, False);
        samples.push_back(static_cast<double>(now_us() - start) / 1000.0);
    }
}

// The two cells that tell whether an answer is in the window.
struct AnswerCells {
    std::vector<uint32_t> first;  // top left, drawn first
    std::vector<uint32_t> last;   // bottom right, drawn last
};

std::vector<uint32_t> grab_first(Display* display, Window window) {
    return x11::grab(display, window, 0, 0, kCell, kCell);
}

std::vector<uint32_t> grab_last(Display* display, Window window) {
    return x11::grab(display, window, kFrameWidth - kCell, kFrameHeight - kCell, kCell, kCell);
}

// True when the grabbed cell shows none of the colours the cell had before: every
// answer changes both colours, so a cell still in the old colours, or with the new
// character in the old colours, is not the new answer yet.
bool shows_new_answer(const std::vector<uint32_t>& now, const std::vector<uint32_t>& before) {
    if (now.size() != static_cast<size_t>(kCell * kCell)) return false;
    for (uint32_t pixel : now)
        if (std::find(before.begin(), before.end(), pixel) != before.end()) return false;
    return true;
}

// True when the grabbed cell shows a character: two colours or more.
bool shows_character(const std::vector<uint32_t>& cell) {
    return cell.size() == static_cast<size_t>(kCell * kCell) &&
           std::any_of(cell.begin(), cell.end(), [&](uint32_t p) { return p != cell[0]; });
}

// One answer_prog on a server of its own, and its figures.
struct AnswerProgram {
    x11::Xvfb server;
    x11::Process process;
    Window window = 0;
    int keys = 0;
    std::vector<double> latencies_ms;
    int missed = 0;
    // Taken at start and after every answer: one moment's round trip can be ten times
    // another's on a busy machine.
    std::vector<double> round_trips_ms;

    ~AnswerProgram() {
        x11::kill_process(process);
        x11::stop_xvfb(server);
    }
};

// Starts the program, waits for its first screen in a 640 x 400 window at (0, 0) that
// has the focus, and samples the server's round trip; false with the reason when
// something did not come up.
bool start_answer_program(AnswerProgram& program, const std::string& path, std::string* error) {
    if (!x11::start_xvfb(program.server)) {
        *error = "Xvfb did not start";
        return false;
    }
    std::string out = x11::make_temp_dir() + "/out.txt";
    program.process = x11::spawn(program.server, path, {}, {{"RT_TEST_OUT", out}});
    Display* display = program.server.display;
    program.window = x11::show_program_window(display);
    if (!program.window || !x11::wait_file_contains(out, "ready", 10000)) {
        *error = path + " did not start under Xvfb";
        return false;
    }
    if (!x11::wait_window_size(display, program.window, kFrameWidth, kFrameHeight, 10000)) {
        *error = "no 640 x 400 frame from " + path;
        return false;
    }
    int64_t deadline = x11::now_ms() + 10000;
    while (!(shows_character(grab_first(display, program.window)) &&
             shows_character(grab_last(display, program.window)))) {
        if (x11::now_ms() > deadline) {
            *error = "the first screen of " + path + " did not show";
            return false;
        }
        x11::pause_ms(5);
    }
    sample_round_trips(display, 200, program.round_trips_ms);
    return true;
}

// Press and release of the next letter, on the server before this returns.
void type_key(AnswerProgram& program) {
    Display* display = program.server.display;
    KeyCode code = XKeysymToKeycode(display, XK_a + program.keys % 26);
    ++program.keys;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// One try: `quiet_ms` of quiet, then a key; the time until both cells show the answer
// is kept (when `timed`), or the try counts as missed after 2 s.
void time_answer(AnswerProgram& program, int quiet_ms, bool timed) {
    Display* display = program.server.display;
    x11::pause_ms(quiet_ms);
    AnswerCells before{grab_first(display, program.window), grab_last(display, program.window)};
    bool first_shown = false, last_shown = false;
    int64_t injected = now_us();
    type_key(program);
    int64_t elapsed = 0;
    while (!(first_shown && last_shown) && elapsed < kAnswerDeadlineUs) {
        if (!last_shown)
            last_shown = shows_new_answer(grab_last(display, program.window), before.last);
        if (!first_shown)
            first_shown = shows_new_answer(grab_first(display, program.window), before.first);
        elapsed = now_us() - injected;
    }
    sample_round_trips(display, 20, program.round_trips_ms);
    if (!timed) return;
    if (first_shown && last_shown)
        program.latencies_ms.push_back(static_cast<double>(elapsed) / 1000.0);
    else
        ++program.missed;
}

// Quiet gaps from 300 to 600 ms spread evenly by the golden ratio, so that successive
// keys land at phases of the 32 ms compose cadence far from each other.
int gap_ms(int attempt) {
    double phase = std::fmod(attempt * 0.6180339887, 1.0);
    return 300 + static_cast<int>(phase * 300);
}

int tries_wanted() {
    const char* text = getenv("RT_KEY_ANSWER_TRIES");
    int tries = text ? atoi(text) : kDefaultTries;
    return tries < kLeastTries ? kLeastTries : tries;
}

// The figures of one program under `prefix`; false (the run marked skipped) when too
// few answers were timed to make them.
bool report(benchmark::State& state, const AnswerProgram& program, const std::string& prefix) {
    state.counters[prefix + "answers"] = static_cast<double>(program.latencies_ms.size());
    state.counters[prefix + "missed"] = program.missed;
    if (program.latencies_ms.size() < static_cast<size_t>(kLeastTries)) {
        std::string which = prefix.empty() ? "the program" : "the baseline program";
        state.SkipWithError((which + ": too few answers in the window").c_str());
        return false;
    }
    double median = percentile(program.latencies_ms, 0.5);
    double p90 = percentile(program.latencies_ms, 0.9);
    state.counters[prefix + "median_ms"] = median;
    state.counters[prefix + "p90_ms"] = p90;
    double trip = percentile(program.round_trips_ms, 0.5);
    state.counters[prefix + "x_round_trip_us"] = trip * 1000;
    state.counters[prefix + "median_to_round_trip"] = trip > 0 ? median / trip : 0;
    state.counters[prefix + "p90_to_round_trip"] = trip > 0 ? p90 / trip : 0;
    return true;
}

void BM_KeyToAnswer(benchmark::State& state) {
    const char* baseline_dir = getenv("RT_BASELINE_PROGRAM_DIR");
    AnswerProgram current, baseline;
    std::vector<AnswerProgram*> programs{&current};
    std::string error;
    if (!start_answer_program(current, std::string(RT_PROGRAM_DIR) + "/answer_prog", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (baseline_dir && *baseline_dir) {
        if (!start_answer_program(baseline, std::string(baseline_dir) + "/answer_prog", &error)) {
            state.SkipWithError(("baseline: " + error).c_str());
            return;
        }
        programs.push_back(&baseline);
    }
    int tries = tries_wanted();
    for (auto _ : state) {
        // One answer each before the timed ones: the first key after start-up may
        // meet costs that no later key has.
        for (AnswerProgram* program : programs) time_answer(*program, gap_ms(0), false);
        // Alternating, and taking turns at going first in a round.
        for (int attempt = 1; attempt <= tries; ++attempt)
            for (size_t i = 0; i < programs.size(); ++i)
                time_answer(*programs[(i + attempt) % programs.size()], gap_ms(attempt), true);
    }
    if (!report(state, current, "")) return;
    if (programs.size() < 2 || !report(state, baseline, "baseline_")) return;
    double median_ratio =
        percentile(current.latencies_ms, 0.5) / percentile(baseline.latencies_ms, 0.5);
    double p90_ratio =
        percentile(current.latencies_ms, 0.9) / percentile(baseline.latencies_ms, 0.9);
    state.counters["median_current_to_baseline_target_le_0.8"] = median_ratio;
    state.counters["p90_current_to_baseline_target_le_1"] = p90_ratio;
}
BENCHMARK(BM_KeyToAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
