// Making and freeing sample handles: 10,000 rounds of creating a 10 ms stereo sample
// (16-bit at 44100, 1764 bytes) and closing it, beside its physical reference in the
// same run: malloc, memcpy and free of the same bytes. No audio device is needed:
// a sample that never played has no OpenAL objects.
//
// Target: a handle costs a small multiple of copying its data (two handle-list
// records and the mutex on top of the one copy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/sound_handles.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int32_t kRounds = 10000;
constexpr int32_t kFrames = 441;  // 10 ms at 44100

std::vector<int16_t> ten_ms_of_stereo() {
    std::vector<int16_t> pcm(kFrames * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 37);
    return pcm;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void make_and_free_handles(const std::vector<int16_t>& pcm) {
    for (int32_t i = 0; i < kRounds; ++i) {
        int32_t h = snd_create_sample(pcm.data(), kFrames, 2, 44100, 16, 0, 1.0, false);
        benchmark::DoNotOptimize(h);
        snd_close_handle(h);
    }
}

// The reference: the same bytes allocated, copied and freed as often.
void malloc_memcpy_free(const std::vector<int16_t>& pcm) {
    for (int32_t i = 0; i < kRounds; ++i) {
        void* block = malloc(kFrames * 4);
        memcpy(block, pcm.data(), kFrames * 4);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        free(block);
    }
}

void BM_MakeAndFree10000SampleHandles(benchmark::State& state) {
    rt_test_startup();
    std::vector<int16_t> pcm = ten_ms_of_stereo();
    double handles = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        make_and_free_handles(pcm);
        handles += seconds_since(start);
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        malloc_memcpy_free(pcm);
        reference += seconds_since(start);
        state.ResumeTiming();
    }
    state.counters["handles"] = kRounds;
    state.counters["reference_ms"] = reference * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = reference > 0 ? handles / reference : 0;
    state.SetBytesProcessed(state.iterations() * kRounds * kFrames * 4);
}
BENCHMARK(BM_MakeAndFree10000SampleHandles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
