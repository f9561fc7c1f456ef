// The PC emulation and the desktop: a CALL ABSOLUTE routine of 10,000 MOV pairs
// (a word from memory into AX and back to another place) against a plain loop that
// moves the same words, and a full capture of a 1280 x 1024 root window (on a
// private Xvfb) against memcpy of its 5 MB, each reference measured in the same run.
// The counter "vs_reference" is the reference's time over the measured time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "display/desktop.h"
#include "screen/image_handles.h"
#include "tests/support/test_startup.h"
#include "tests/x11/harness.h"

namespace {

constexpr int kPairs = 10000;
constexpr size_t kData = 0x500;  // &H50:0

uint16_t source_offset(int i) {
    return static_cast<uint16_t>((i * 2) & 0x7FFF);
}
uint16_t target_offset(int i) {
    return static_cast<uint16_t>(0x8000 + ((i * 2) & 0x7FFF));
}

// MOV AX, [source]; MOV [target], AX; ... RETF, at &H2000:0.
void load_routine() {
    std::vector<uint8_t> code;
    for (int i = 0; i < kPairs; ++i) {
        uint16_t s = source_offset(i), t = target_offset(i);
        code.insert(code.end(), {0xA1, static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8), 0xA3,
                                 static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8)});
    }
    code.push_back(0xCB);
    memcpy(mem_conventional + 0x20000, code.data(), code.size());
    basic_def_seg(0x2000, 1);
}

void plain_moves() {
    for (int i = 0; i < kPairs; ++i) {
        uint16_t word;
        memcpy(&word, mem_conventional + kData + source_offset(i), 2);
        benchmark::DoNotOptimize(word);
        memcpy(mem_conventional + kData + target_offset(i), &word, 2);
    }
    benchmark::ClobberMemory();
}

template <typename F>
double seconds_of(F run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CallAbsoluteMovePairs(benchmark::State& state) {
    rt_test_startup();
    load_routine();
    double runtime_total = 0, reference_total = 0;
    for (auto _ : state) {
        double t = seconds_of([] { basic_call_absolute(0, 0); });
        reference_total += seconds_of(plain_moves);
        runtime_total += t;
        state.SetIterationTime(t);
    }
    state.SetItemsProcessed(state.iterations() * kPairs * 2);
    state.counters["vs_reference"] = runtime_total > 0 ? reference_total / runtime_total : 0;
}
BENCHMARK(BM_CallAbsoluteMovePairs)->UseManualTime()->Unit(benchmark::kMicrosecond);

x11::Xvfb server;

void stop_server() {
    x11::stop_xvfb(server);
}

void BM_CaptureWholeRoot(benchmark::State& state) {
    rt_test_startup();
    if (!server.display) {
        if (!x11::start_xvfb(server, 1280, 1024)) {
            state.SkipWithError("no Xvfb");
            return;
        }
        atexit(stop_server);  // the server must not outlive the run
    }
    setenv("DISPLAY", server.display_name.c_str(), 1);
    constexpr size_t kBytes = size_t{1280} * 1024 * 4;
    std::vector<uint8_t> from(kBytes, 1), to(kBytes);
    double runtime_total = 0, reference_total = 0;
    for (auto _ : state) {
        int32_t handle = 0;
        double t = seconds_of([&] { handle = sys_capture_desktop(0, 0, 0, 0, 0); });
        if (handle < -1) img_free_handle(handle, 1);
        reference_total += seconds_of([&] {
            memcpy(to.data(), from.data(), kBytes);
            benchmark::ClobberMemory();
        });
        runtime_total += t;
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.counters["vs_reference"] = runtime_total > 0 ? reference_total / runtime_total : 0;
}
BENCHMARK(BM_CaptureWholeRoot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
