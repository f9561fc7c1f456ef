// Image-copy benchmarks: a 1920 x 1080 32-bit image with blending off copied plain
// onto 1920 x 1080 and scaled onto 2560 x 1440, each against memcpy of the
// destination's bytes in the same run (targets: at least half of memcpy's speed
// plain, a quarter scaled). Also a print without a printer (a CUPS server on a dead
// socket; target well under 1 s), which must not hold a program up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/printing.h"
#include "platform/platform.h"
#include "screen/image_copy.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void copy_against_memcpy(benchmark::State& state, int32_t dest_width, int32_t dest_height) {
    rt_test_startup();
    int32_t source = img_create(1920, 1080, IMG_MODE_32BIT, 1);
    int32_t dest = img_create(dest_width, dest_height, IMG_MODE_32BIT, 1);
    img_disable_blend(source, 1);
    ImageRecord& from = *img_record(-source);
    auto* words = reinterpret_cast<uint32_t*>(from.pixels);
    for (size_t i = 0; i < size_t{1920} * 1080; ++i)
        words[i] = 0xFF000000u | (i * 2654435761u >> 8);
    size_t bytes = static_cast<size_t>(dest_width) * dest_height * 4;
    std::vector<uint8_t> reference_from(bytes, 1), reference_to(bytes);
    double copied = 0, moved = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        img_copy_scaled(0, 0, 0, 0, source, dest, 0, 0, 0, 0,
                        IMG_COPY_SOURCE_HANDLE | IMG_COPY_DEST_HANDLE);
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        copied += elapsed;

        start = Clock::now();
        memcpy(reference_to.data(), reference_from.data(), bytes);
        benchmark::ClobberMemory();
        moved += seconds_since(start);
    }
    state.counters["ms"] = copied * 1000.0 / static_cast<double>(state.iterations());
    // The copy's speed as a share of memcpy's over the same destination bytes.
    state.counters["of_memcpy"] = moved / copied;
    img_free_handle(source, 1);
    img_free_handle(dest, 1);
}

void BM_CopyPlain1080p(benchmark::State& state) {
    copy_against_memcpy(state, 1920, 1080);
}
BENCHMARK(BM_CopyPlain1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CopyScaled1080pTo1440p(benchmark::State& state) {
    copy_against_memcpy(state, 2560, 1440);
}
BENCHMARK(BM_CopyScaled1080pTo1440p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintWithoutPrinter(benchmark::State& state) {
    char folder[] = "/tmp/rt_bench_print_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string dead = std::string(folder) + "/no-server.sock";
    unsetenv("RT_PRINT_DIR");
    setenv("CUPS_SERVER", dead.c_str(), 1);
    plat_printer_read_environment();
    rt_test_startup();
    int32_t image = img_create(64, 64, IMG_MODE_32BIT, 1);
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        dev_print_image(image);
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.counters["ms"] = total * 1000.0 / static_cast<double>(state.iterations());
    img_free_handle(image, 1);
    unsetenv("CUPS_SERVER");
    rmdir(folder);
}
BENCHMARK(BM_PrintWithoutPrinter)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
