// Rendering a PLAY string of 1000 notes in the background mode (no waiting), beside
// its physical reference in the same run: copying the same number of stereo frames
// with memcpy. The rendered buffer goes to a sink that frees it, so only the
// rendering is timed, not the real-time playing.
//
// Target: the 1000 notes (about 15 s of sound) render in well under a tenth of their
// playing time.
//
// How soon a tone, a PLAY and a sample begin after their statement (target: within
// 30 ms), after a long silence that paused the audio device and, for comparison in
// the same run, on a running device: on the null back end the time until the mixer
// has taken the source's first frames; on the wave back end (which is never paused)
// the distance in the captured file from the device's position at the statement to
// the first sound. The wave back end mixes each period after its time has passed, so
// its file shows no wait for the mixer: the null back end's figure is the one that
// counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/handle_list.h"
#include "core/strings.h"
#include "devices/play.h"
#include "devices/sound.h"
#include "devices/sound_handles.h"
#include "tests/support/sound_capture.h"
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

constexpr int kStarts = 10;

int64_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The ways a sound starts: SOUND (a quarter second), PLAY (a quarter note in the
// background) and a sample handle (a quarter second of a ramp). Each answers the
// OpenAL source that carries it.
enum class Start { kTone, kPlay, kSample };

uint32_t start_sound(Start how) {
    if (how == Start::kSample) {
        static std::vector<int16_t> pcm;
        for (int i = static_cast<int>(pcm.size()) / 2; i < 11025; ++i) {
            pcm.push_back(static_cast<int16_t>((i % 300 - 150) * 100));
            pcm.push_back(static_cast<int16_t>((i % 300 - 150) * -100));
        }
        int32_t handle =
            snd_create_sample(pcm.data(), 11025, 2, SND_OUTPUT_RATE, 16, 0, 1.0, false);
        snd_play_handle(handle);
        auto* rec = static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, handle));
        return rec ? rec->al_source : 0;
    }
    if (how == Start::kPlay) {
        static const char kMusic[] = "MBT120L4O3A";
        basic_play(bstr_new_from_chars(kMusic, sizeof kMusic - 1));
    } else {
        basic_sound(440, 4.55);
    }
    auto* rec =
        static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, snd_tone_stream.load()));
    return rec ? rec->stream.stream_source : 0;
}

// Microseconds from the statement until the mixer has taken the sound's first frames
// (its source plays and its sample offset has moved), or -1.
int64_t start_us(Start how) {
    int64_t start = now_us();
    uint32_t source = start_sound(how);
    if (!source) return -1;
    for (;;) {
        ALint offset = 0, state = AL_INITIAL;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING && offset > 0) break;
        if (now_us() - start > 2000000) return -1;
        usleep(200);
    }
    return now_us() - start;
}

// The median of the reported "us=" values, in milliseconds; -1 when none.
double median_reported_ms(const std::string& report) {
    std::vector<double> values;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("us=", 0) == 0 && std::stoll(line.substr(3)) >= 0)
            values.push_back(static_cast<double>(std::stoll(line.substr(3))) / 1000.0);
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_SoundStartAfterSilence(benchmark::State& state) {
    const Start how = static_cast<Start>(state.range(0));
    double paused_ms = -1, running_ms = -1, wave_ms = -1;
    for (auto _ : state) {
        // Null back end: each sound after the service has paused the device.
        sound_capture::Result paused = sound_capture::run(
            [how](std::string& report) {
                for (int i = 0; i < kStarts; ++i) {
                    if (!sound_capture::wait_device_paused(5000)) continue;
                    report += "us=" + std::to_string(start_us(how)) + "\n";
                }
            },
            sound_capture::Options{.wave = false});
        paused_ms = median_reported_ms(paused.report);
        // Null back end, device running: each sound 400 ms after the last one ended.
        sound_capture::Result running = sound_capture::run(
            [how](std::string& report) {
                start_sound(how);
                for (int i = 0; i < kStarts; ++i) {
                    plat_sleep_ms(650);
                    report += "us=" + std::to_string(start_us(how)) + "\n";
                }
            },
            sound_capture::Options{.wave = false});
        running_ms = median_reported_ms(running.report);
        // Wave back end (never paused): where the sound begins in the file after 1.5 s
        // of silence, counted from the device's position at the statement.
        sound_capture::Result wave = sound_capture::run([how](std::string& report) {
            plat_sleep_ms(1500);
            report += "at=" + std::to_string(sound_capture::device_clock_frames()) + "\n";
            start_sound(how);
        });
        size_t at_pos = wave.report.find("at=");
        if (wave.wav.valid && at_pos != std::string::npos) {
            int64_t at = std::stoll(wave.report.substr(at_pos + 3));
            int64_t first = wav_file::first_sound(wave.wav, at);
            if (at >= 0 && first >= at) wave_ms = static_cast<double>(first - at) * 1000.0 / 44100;
        }
    }
    state.counters["after_pause_median_ms_target_le_30"] = paused_ms;
    state.counters["running_device_median_ms"] = running_ms;
    state.counters["wave_file_position_after_silence_ms"] = wave_ms;
}
BENCHMARK(BM_SoundStartAfterSilence)
    ->ArgName("tone0_play1_sample2")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
