// Rendering a PLAY string of 1000 notes in the background mode (no waiting), beside
// its physical reference in the same run: copying the same number of stereo frames
// with memcpy. The rendered buffer goes to a sink that frees it, so only the
// rendering is timed, not the real-time playing.
//
// Target: the 1000 notes (about 15 s of sound) render in well under a tenth of their
// playing time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/play.h"
#include "tests/support/test_startup.h"

namespace {

int64_t rendered_bytes = 0;

void counting_sink(int16_t* buffer, int32_t bytes, bool) {
    rendered_bytes += bytes;
    benchmark::DoNotOptimize(buffer);
    free(buffer);
}

std::string thousand_notes() {
    std::string music = "MBT255L64";
    const char* scale = "CDEFGAB";
    for (int32_t i = 0; i < 1000; ++i) music += scale[i % 7];
    return music;
}

void BM_Play1000NotesInTheBackground(benchmark::State& state) {
    rt_test_startup();
    std::string music = thousand_notes();
    int64_t frames = 0;
    for (auto _ : state) {
        play_reset_state();
        rendered_bytes = 0;
        play_music(reinterpret_cast<const uint8_t*>(music.data()),
                   static_cast<int64_t>(music.size()), counting_sink);
        frames = rendered_bytes / 4;
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["seconds_of_sound"] = static_cast<double>(frames) / 44100;
    state.SetBytesProcessed(state.iterations() * frames * 4);
}
BENCHMARK(BM_Play1000NotesInTheBackground)->Unit(benchmark::kMillisecond);

// The reference: the same number of frames copied with memcpy.
void BM_MemcpySameFrames(benchmark::State& state) {
    rt_test_startup();
    std::string music = thousand_notes();
    play_reset_state();
    rendered_bytes = 0;
    play_music(reinterpret_cast<const uint8_t*>(music.data()), static_cast<int64_t>(music.size()),
               counting_sink);
    std::vector<uint8_t> from(static_cast<size_t>(rendered_bytes), 1), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = static_cast<double>(rendered_bytes / 4);
    state.SetBytesProcessed(state.iterations() * rendered_bytes);
}
BENCHMARK(BM_MemcpySameFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
