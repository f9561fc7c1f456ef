// The display: storing a ready-made frame in the ring, and composer passes over real
// pages (an 80 x 25 text page built whole and with one changed cell, a 640 x 480
// palette page with one changed pixel, 1920 x 1080 32-bit pages still and changing),
// each against memcpy of the frame's bytes in the same run (targets: 640 x 480 under
// 1 ms, a still 1080p page within 2 times memcpy, a changing one within 1.2 times);
// the CPU time of programs whose window holds a still picture, with the composer
// running on text and palette screens (target under 2% of one core), and of a still
// 1080p 32-bit screen against the text screen; and the time from PALETTE to the new
// colour on the window (target 100 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/composer.h"
#include "display/window.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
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
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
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
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            50;
    }
    state.counters["ratio_to_memcpy"] = per_pass_ns / memcpy_ns(static_cast<size_t>(bytes));
    state.counters["bytes_held"] = static_cast<double>(disp_frame_ring_bytes.load());
    disp_clear_frame_ring();
}
BENCHMARK(BM_PushFrameSteadyPicture)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

// One composer pass per iteration, with `change` run before it and the display
// callback's superseding after it; reports the pass time against memcpy of the
// frame's bytes.
template <typename Change>
void run_compose_passes(benchmark::State& state, Change change) {
    disp_compose_frame();  // the first, whole frame
    disp_mark_superseded_before_newest();
    double total_ns = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        change();
        auto start = std::chrono::steady_clock::now();
        disp_compose_frame();
        total_ns +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        ++passes;
        disp_mark_superseded_before_newest();
    }
    double per_pass_ns = passes ? total_ns / static_cast<double>(passes) : 0;
    int64_t bytes = static_cast<int64_t>(disp_frame_width.load()) * disp_frame_height.load() * 4;
    state.counters["pass_ms"] = per_pass_ns / 1e6;
    state.counters["ratio_to_memcpy"] = per_pass_ns / memcpy_ns(static_cast<size_t>(bytes));
    disp_clear_frame_ring();
}

// The 80 x 25 text screen: range 0 builds every frame whole (as after SCREEN), range 1
// changes one cell before each pass.
void BM_ComposeTextPage(benchmark::State& state) {
    rt_test_startup();
    disp_auto_refresh.store(0);
    disp_frame_counter.store(0);
    ImageRecord& page = *img_display.load();
    for (int i = 0; i < 80 * 25; ++i) {
        page.pixels[i * 2] = static_cast<uint8_t>('A' + i % 26);
        page.pixels[i * 2 + 1] = 0x1E;
    }
    bool whole = state.range(0) == 0;
    uint8_t character = 'A';
    run_compose_passes(state, [&] {
        if (whole) {
            disp_previous_frame_valid.store(0);
        } else {
            character = character == 'A' ? 'B' : 'A';
            page.pixels[(12 * 80 + 40) * 2] = character;
        }
    });
}
BENCHMARK(BM_ComposeTextPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// SCREEN 12 (640 x 480, 4 bits a pixel) with one pixel changed before each pass.
void BM_ComposePalettePage(benchmark::State& state) {
    rt_test_startup();
    disp_auto_refresh.store(0);
    basic_screen(12, 0, 0, 0, 0, 1);
    ImageRecord& page = *img_display.load();
    for (int i = 0; i < 640 * 480; ++i) page.pixels[i] = static_cast<uint8_t>(i % 16);
    run_compose_passes(state, [&] { page.pixels[240 * 640 + 320] ^= 1; });
    state.counters["pass_ms_target_lt_1"] = state.counters["pass_ms"];
}
BENCHMARK(BM_ComposePalettePage)->Unit(benchmark::kMicrosecond);

// A still 1920 x 1080 32-bit page: every pass compares it with the newest frame.
void BM_Compose32BitPage(benchmark::State& state) {
    rt_test_startup();
    disp_auto_refresh.store(0);
    int32_t index = img_new(1920, 1080, IMG_MODE_32BIT);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int i = 0; i < 1920 * 1080; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    img_set_display(index);
    run_compose_passes(state, [] {});
    state.counters["ratio_to_memcpy_target_le_2"] = state.counters["ratio_to_memcpy"];
    img_set_display(img_page_table[0]);
    img_release(index);
}
BENCHMARK(BM_Compose32BitPage)->Unit(benchmark::kMicrosecond);

// A 1920 x 1080 32-bit page that changes before every pass, against memcpy of the
// frame's bytes measured in the same run (target: within 1.2 times). Range 0 writes
// one pixel in the last row, so the pass finds the page unchanged up to its end
// (the most it compares); range 1 one pixel in the first row; range 2 rewrites every
// pixel.
void BM_ComposeChanging32BitPage(benchmark::State& state) {
    rt_test_startup();
    disp_auto_refresh.store(0);
    constexpr int32_t kWidth = 1920, kHeight = 1080;
    int32_t index = img_new(kWidth, kHeight, IMG_MODE_32BIT);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    img_set_display(index);
    int64_t where = state.range(0);
    uint32_t turn = 0;
    run_compose_passes(state, [&] {
        ++turn;
        if (where == 0) {
            pixels[(kHeight - 1) * kWidth + kWidth / 2] = 0xFF000000u | turn;
        } else if (where == 1) {
            pixels[kWidth / 2] = 0xFF000000u | turn;
        } else {
            for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] += 1;
        }
    });
    state.counters["ratio_to_memcpy_target_le_1_2"] = state.counters["ratio_to_memcpy"];
    img_set_display(img_page_table[0]);
    img_release(index);
}
BENCHMARK(BM_ComposeChanging32BitPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StillPictureCpu(benchmark::State& state) {
    std::string error;
    double share = -1;
    for (auto _ : state)
        share = x11::idle_cpu_share(std::string(RT_PROGRAM_DIR) + "/window_prog",
                                    {{"RT_TEST_CASE", "plain"}}, 5, &error);
    if (share < 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
}
BENCHMARK(BM_StillPictureCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A still screen with the composer running on its own: 0 the text screen with its
// cursor shown (it blinks: a frame every 256 ms), 1 a SCREEN 13 picture (no frame
// after the first), 2 the text screen with the cursor hidden (still a frame at every
// change of the blink phase).
void BM_StillScreenCpu(benchmark::State& state) {
    const char* const cases[] = {"still_text", "still13", "still_text_no_cursor"};
    const char* which = cases[state.range(0)];
    std::string error;
    double share = -1;
    for (auto _ : state)
        share = x11::idle_cpu_share(std::string(RT_PROGRAM_DIR) + "/composer_prog",
                                    {{"RT_TEST_CASE", which}}, 5, &error);
    if (share < 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["cpu_percent_of_core_target_lt_2"] = share * 100.0;
}
BENCHMARK(BM_StillScreenCpu)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// A still 1920 x 1080 32-bit screen against the still text screen as it starts, both
// programs in SLEEP, measured one after the other three times; the ratio of the
// median shares (target: within 1.5 times). While the program sleeps the composer
// does not look at the 32-bit page again; the text screen costs it a comparison of
// its cells.
void BM_Still32BitScreenCpu(benchmark::State& state) {
    const std::string program = std::string(RT_PROGRAM_DIR) + "/composer_prog";
    std::vector<double> text_shares, rgb_shares;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const std::pair<const char*, std::vector<double>*> cases[] = {
                {"sleep_text", &text_shares}, {"sleep32", &rgb_shares}};
            for (const auto& [which, shares] : cases) {
                std::string error;
                double share = x11::idle_cpu_share(program, {{"RT_TEST_CASE", which}}, 5, &error);
                if (share < 0) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                shares->push_back(share);
            }
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    double text = median(text_shares), rgb = median(rgb_shares);
    state.counters["text_cpu_percent"] = text * 100.0;
    state.counters["rgb_cpu_percent"] = rgb * 100.0;
    state.counters["ratio_to_text_target_le_1_5"] = text > 0 ? rgb / text : 0;
}
BENCHMARK(BM_Still32BitScreenCpu)->Iterations(1)->Unit(benchmark::kSecond);

// From PALETTE 4,63 on SCREEN 13 to the new colour of pixel (10, 20) on the window
// (target 100 ms).
void BM_PaletteLatency(benchmark::State& state) {
    x11::Xvfb server;
    if (!x11::start_xvfb(server)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::string dir = x11::make_temp_dir();
    std::string out = dir + "/out.txt";
    x11::Process process = x11::spawn(server, std::string(RT_PROGRAM_DIR) + "/composer_prog", {},
                                      {{"RT_TEST_CASE", "mode13"}, {"RT_TEST_OUT", out}});
    Window window = x11::find_window(server.display, "Untitled", 10000);
    auto pixel = [&] {
        std::vector<uint32_t> p = x11::grab(server.display, window, 10, 20, 1, 1);
        return p.empty() ? 0u : p[0];
    };
    if (window) x11::move_window(server.display, window, 0, 0);
    auto settle = std::chrono::steady_clock::now();
    while (window && pixel() != 0xAA0000u &&
           std::chrono::steady_clock::now() - settle < std::chrono::seconds(10))
        usleep(1000);
    if (!window || pixel() != 0xAA0000u) {
        state.SkipWithError("no picture");
    } else {
        usleep(1000000);  // idle, so the window's timer has stopped
        double elapsed_ms = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            std::ofstream(dir + "/palette") << "1";
            while (pixel() != 0xFF0000u &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                usleep(500);
            elapsed_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        state.counters["palette_ms_target_lt_100"] = elapsed_ms;
    }
    x11::kill_process(process);
    x11::stop_xvfb(server);
}
BENCHMARK(BM_PaletteLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        usleep(1000000);  // idle, so the window's timer has stopped
        double elapsed_ms = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            std::ofstream(dir + "/go") << "1";
            while (x11::window_name(server.display, window) != "Regression Title" &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                usleep(500);
            elapsed_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        state.counters["title_ms_target_lt_100"] = elapsed_ms;
    }
    x11::kill_process(process);
    x11::stop_xvfb(server);
}
BENCHMARK(BM_TitleLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
