// Tones, SOUND, BEEP and raw sample streams. The tone wave and the argument checks
// run here; everything that opens the device runs in a child process of its own
// (tests/support/sound_capture.h) with OpenAL Soft's null or wave back end, and the
// tones are checked in the WAV file the wave back end wrote.
#include "devices/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/handle_list.h"
#include "core/strings.h"
#include "devices/play.h"
#include "devices/sound_handles.h"
#include "tests/support/sound_capture.h"
#include "tests/support/test_startup.h"

namespace {

using sound_capture::Options;
using sound_capture::Result;
using sound_capture::Wav;

struct ToneCase {
    double frequency, seconds, volume;
    int32_t frames;  // after the cut at the last rise
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.frequency << " Hz, " << c.seconds << " s, volume " << c.volume;
}

class ToneWaveTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneWaveTest, LengthAfterTheCut) {
    const ToneCase& c = GetParam();
    int32_t bytes = 0;
    int16_t* wave = snd_make_tone_wave(c.frequency, c.seconds, c.volume, &bytes);
    EXPECT_EQ(bytes, c.frames * 4);
    // Both channels carry the same sample.
    for (int32_t i = 0; i < bytes / 4; ++i) ASSERT_EQ(wave[2 * i], wave[2 * i + 1]) << i;
    free(wave);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, ToneWaveTest,
    ::testing::Values(ToneCase{783.99, 0.2, 1.0, 8776},    // BEEP
                      ToneCase{440, 1.0, 1.0, 44000},      // SOUND 440, 18.2
                      ToneCase{1760, 0.4375, 0.5, 19269},  // PLAY "A" at load
                      ToneCase{0, 1.0, 1.0, 44100},        // a rest keeps every frame
                      ToneCase{0, 0.0, 1.0, 1},            // no time is one frame
                      // Shorter than one period: nothing is cut (not down to 1 frame).
                      ToneCase{37, 0.01, 1.0, 441}, ToneCase{440, 0.002, 1.0, 88}));

TEST(ToneWave, TriangleOfTheRightPeriodAndAmplitude) {
    struct Case {
        double frequency, volume;
        int32_t crossings, peak;
    } cases[] = {{440, 1.0, 439, 32767}, {440, 0.5, 439, 16383}, {37, 1.0, 36, 32767}};
    for (const Case& c : cases) {
        int32_t bytes = 0;
        int16_t* wave = snd_make_tone_wave(c.frequency, 1.0, c.volume, &bytes);
        int32_t frames = bytes / 4, crossings = 0, high = 0, low = 0;
        double step = 4 * c.frequency / 44100 * c.peak;
        for (int32_t i = 1; i < frames; ++i) {
            int16_t s = wave[2 * i], p = wave[2 * i - 2];
            if (s > 0 && p <= 0) ++crossings;
            high = std::max<int32_t>(high, s);
            low = std::min<int32_t>(low, s);
            // A triangle moves by one step per frame (less at a peak).
            ASSERT_LE(std::abs(s - p), step + 1) << c.frequency << " frame " << i;
        }
        EXPECT_EQ(crossings, c.crossings) << c.frequency;
        EXPECT_GE(high, c.peak - step - 1);
        EXPECT_LE(high, c.peak);
        EXPECT_LE(low, -(c.peak - step - 1));
        // A 37 Hz tone loses less than one period at its end.
        EXPECT_GT(frames, 44100 - 44100 / c.frequency - 1);
        free(wave);
    }
}

TEST(ToneWave, FrequenciesAboveHalfTheRateStayInRange) {
    for (double frequency : {22051.0, 25000.0, 30000.0, 32767.0, 1e6}) {
        int32_t bytes = 0;
        int16_t* wave = snd_make_tone_wave(frequency, 0.1, 1.0, &bytes);
        int64_t magnitude = 0;
        for (int32_t i = 0; i < bytes / 2; ++i) {
            ASSERT_GE(wave[i], -32767) << frequency;
            magnitude += std::abs(wave[i]);
        }
        // Still a wave, not silence.
        EXPECT_GT(magnitude / (bytes / 2), 4000) << frequency;
        free(wave);
    }
}

TEST(ToneWave, BytesForDuration) {
    struct Case {
        double seconds;
        int32_t bytes;
    } cases[] = {{1.0, 176400}, {0.0625, 2756 * 4}, {0, 4}, {-1, 4}, {1e-9, 4}, {NAN, 4}};
    for (const Case& c : cases) EXPECT_EQ(snd_bytes_for_duration(c.seconds), c.bytes) << c.seconds;
}

class SoundArgumentTest : public RuntimeTest {};

TEST_F(SoundArgumentTest, OutOfRangeRaisesIllegalFunctionCall) {
    struct Case {
        double frequency, ticks;
    } cases[] = {{36, 1}, {32768, 1}, {-1, 1}, {440, -1}, {440, 65536}, {NAN, 1}, {440, NAN}};
    for (const Case& c : cases) {
        basic_sound(c.frequency, c.ticks);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.frequency << " " << c.ticks;
        rt_test_clear_errors();
    }
    // A duration of 0 does nothing, not even an error.
    basic_sound(440, 0);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

// The tone that the sound path puts into a WAV, sample by sample.
void expect_tone_at(const Wav& wav, int64_t start, double frequency, double seconds,
                    double volume) {
    int32_t bytes = 0;
    int16_t* wave = snd_make_tone_wave(frequency, seconds, volume, &bytes);
    int64_t frames = bytes / 4;
    ASSERT_LE(start + frames, wav.frames());
    int64_t mismatches = 0;
    for (int64_t i = 0; i < frames; ++i) {
        int16_t expected = wav_file::through_stream(wave[2 * i]);
        if (wav.left(start + i) != expected || wav.right(start + i) != expected) ++mismatches;
    }
    free(wave);
    EXPECT_EQ(mismatches, 0);
}

// The tone found in a capture: its first frame (the wave starts at 0, so one before
// the first sound) and its length up to the last sound.
struct Found {
    int64_t start, frames;
};

Found find_tone(const Wav& wav) {
    int64_t first = wav_file::first_sound(wav);
    int64_t last = wav_file::last_sound(wav);
    if (first < 1) return {-1, 0};
    return {first - 1, last - first + 2};
}

int64_t reported(const std::string& report, const std::string& key) {
    size_t at = report.find(key + "=");
    if (at == std::string::npos) return -1;
    return std::atoll(report.c_str() + at + key.size() + 1);
}

TEST(SoundCapture, BeepReturnsAfterAQuarterSecondWhileItsToneOf783HzPlays) {
    Result r = sound_capture::run([](std::string& report) {
        int64_t start = sys_get_ticks_ms();
        basic_beep();
        report += "elapsed=" + std::to_string(sys_get_ticks_ms() - start) + "\n";
    });
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(r.wav.rate, 44100);
    EXPECT_EQ(r.wav.channels, 2);
    int64_t elapsed = reported(r.report, "elapsed");
    EXPECT_GE(elapsed, 250);
    EXPECT_LE(elapsed, 350);
    Found tone = find_tone(r.wav);
    ASSERT_GE(tone.start, 0);
    // The tone ends on the frame before its last rise, which is a sample <= 0;
    // its last sounding frame lies within one period of that end.
    EXPECT_LE(tone.frames, 8776);
    EXPECT_GT(tone.frames, 8776 - 57);
    expect_tone_at(r.wav, tone.start, 783.99, 0.2, 1.0);
    EXPECT_EQ(wav_file::upward_crossings(r.wav, tone.start, tone.start + 8776), 156);
}

TEST(SoundCapture, SoundOneSecondOf440HzReturnsAfterAbout700Ms) {
    Result r = sound_capture::run(
        [](std::string& report) {
            int64_t start = sys_get_ticks_ms();
            basic_sound(440, 18.2);
            report += "elapsed=" + std::to_string(sys_get_ticks_ms() - start) + "\n";
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
        },
        Options{.tail_ms = 800});
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(reported(r.report, "pending"), 0);
    int64_t elapsed = reported(r.report, "elapsed");
    EXPECT_GE(elapsed, 697);  // trunc(997 ms x 0.95) - 250 ms
    EXPECT_LE(elapsed, 850);
    Found tone = find_tone(r.wav);
    ASSERT_GE(tone.start, 0);
    EXPECT_LE(tone.frames, 44000);
    EXPECT_GT(tone.frames, 44000 - 101);
    expect_tone_at(r.wav, tone.start, 440, 1.0, 1.0);
    EXPECT_EQ(wav_file::upward_crossings(r.wav, tone.start, tone.start + 44000), 439);
    // Then silence to the end of the capture.
    EXPECT_EQ(wav_file::last_sound(r.wav), tone.start + tone.frames - 1);
}

TEST(SoundCapture, RawFramesComeOutInOrderClampedAndExact) {
    // Eleven blocks and a half of a ramp, more than the four buffers in flight, with
    // values outside [-1, 1] clamped; the raw-done statement sends the last half block.
    constexpr int32_t kFrames = 4096 * 11 + 2048;
    Result r = sound_capture::run(
        [](std::string& report) {
            int32_t stream = snd_new_raw_stream();
            for (int32_t i = 0; i < kFrames; ++i) {
                float ramp = static_cast<float>((i % 2000) - 1000) / 500.0f;  // -2 .. 2
                snd_raw_write_frame(ramp, -ramp, stream, 3);
            }
            snd_raw_flush(stream, 1);
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
        },
        Options{.tail_ms = 1500});
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(reported(r.report, "pending"), 0);
    int64_t first = wav_file::first_sound(r.wav);
    ASSERT_GE(first, 0);
    ASSERT_GE(r.wav.frames(), first + kFrames);
    int64_t mismatches = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        double ramp = std::clamp(((i % 2000) - 1000) / 500.0, -1.0, 1.0);
        auto left = static_cast<int16_t>(std::trunc(ramp * 32767));
        auto right = static_cast<int16_t>(std::trunc(-ramp * 32767));
        if (r.wav.left(first + i) != left || r.wav.right(first + i) != right) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // The padding of the flushed block is silent.
    EXPECT_EQ(wav_file::last_sound(r.wav), first + kFrames - 1);
}

TEST(SoundStreams, BlockEntersTheRingAtItsLastFrame) {
    Result r = sound_capture::run(
        [](std::string& report) {
            int32_t stream = snd_new_raw_stream();
            for (int32_t i = 0; i < 4095; ++i) snd_raw_write_frame(0.25f, 0, stream, 2);
            report +=
                "at4095=" + std::to_string(std::lround(snd_raw_queued_seconds(stream, 1) * 1e6)) +
                "\n";
            snd_raw_write_frame(0.25f, 0, stream, 2);
            report +=
                "at4096=" + std::to_string(std::lround(snd_raw_queued_seconds(stream, 1) * 1e6)) +
                "\n";
            // The default stream: made on first use, 0 seconds before it exists.
            report += "default_before=" +
                      std::to_string(std::lround(snd_raw_queued_seconds(0, 0) * 1e6)) + "\n";
            snd_raw_write_frame(0.5f, -0.5f, 0, 1);
            SoundHandle* rec = static_cast<SoundHandle*>(
                rt_get_handle_record(snd_handle_list, snd_raw_default_stream.load()));
            auto* frame = reinterpret_cast<int16_t*>(rec->stream.fill_buffer);
            report += "default=" + std::to_string(frame[0]) + "," + std::to_string(frame[1]) +
                      " fill=" + std::to_string(rec->stream.fill_bytes) + "\n";
        },
        Options{.wave = false, .service = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(reported(r.report, "at4095"), 0);
    EXPECT_EQ(reported(r.report, "at4096"), 92880);  // 4096 / 44100 s
    EXPECT_EQ(reported(r.report, "default_before"), 0);
    EXPECT_NE(r.report.find("default=16383,-16383 fill=4\n"), std::string::npos) << r.report;
}

TEST(SoundStreams, ClampsSamplesOutsideTheUnitRange) {
    Result r = sound_capture::run(
        [](std::string& report) {
            int32_t stream = snd_new_raw_stream();
            const float values[] = {2.0f, -3.0f, 1.0f, -1.0f, NAN, INFINITY, -INFINITY, 0.5f};
            for (float v : values) snd_raw_write_frame(v, 0, stream, 2);
            auto* rec = static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, stream));
            auto* samples = reinterpret_cast<int16_t*>(rec->stream.fill_buffer);
            for (size_t i = 0; i < std::size(values); ++i)
                report += std::to_string(samples[2 * i]) + " ";
        },
        Options{.wave = false, .service = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.report, "32767 -32767 32767 -32767 0 32767 -32767 16383 ");
}

TEST(SoundStreams, BadHandlesRaiseIllegalFunctionCall) {
    Result r = sound_capture::run(
        [](std::string& report) {
            int32_t stream = snd_new_raw_stream();
            auto check = [&report](const char* what) {
                report += std::string(what) + "=" + std::to_string(rt_get_pending_error()) + " ";
                rt_test_clear_errors();
            };
            snd_raw_write_frame(0, 0, 0, 2);  // a given 0 does nothing
            check("zero");
            snd_raw_write_frame(0, 0, stream + 5, 2);
            check("missing");
            snd_raw_queued_seconds(stream + 5, 1);
            check("length");
            snd_raw_flush(-1, 1);
            check("flush");
            snd_close_stream(stream);
            snd_raw_write_frame(0, 0, stream, 2);
            check("closed");
        },
        Options{.wave = false, .service = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.report, "zero=0 missing=5 length=5 flush=5 closed=5 ");
}

TEST(SoundStreams, FirstShortToneIsPrecededBySilenceToAWholeBlock) {
    Result r = sound_capture::run(
        [](std::string& report) {
            // 0.05 s of 1000 Hz: 2205 frames cut to its last rise; silence fills the
            // rest of the first block, so the block is complete at once.
            snd_queue_tone(1000, 0.05, false);
            int32_t tone = snd_tone_stream.load();
            auto* rec = static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, tone));
            report += "first=" + std::to_string(rec->stream.fill_bytes) + "," +
                      std::to_string(std::lround(snd_raw_queued_seconds(tone, 1) * 1e6)) + "\n";
            // The next tone follows directly: no silence before it.
            snd_queue_tone(1000, 0.05, false);
            report += "second=" + std::to_string(rec->stream.fill_bytes) + "\n";
        },
        Options{.wave = false, .service = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    int32_t bytes = 0;
    free(snd_make_tone_wave(1000, 0.05, 1.0, &bytes));
    EXPECT_NE(r.report.find("first=0,92880\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("second=" + std::to_string(bytes) + "\n"), std::string::npos)
        << r.report;
}

TEST(SoundStreams, IdleFlushSendsTheLastPartBlockAndTheNextToneStartsWithSilence) {
    Result r = sound_capture::run(
        [](std::string& report) {
            snd_queue_tone(1000, 0.05, false);  // one whole block
            snd_queue_tone(1000, 0.05, false);  // part of the next
            auto* rec = static_cast<SoundHandle*>(
                rt_get_handle_record(snd_handle_list, snd_tone_stream.load()));
            report += "part=" + std::to_string(snd_load(rec->stream.fill_bytes) > 0) + "\n";
            // More than 20 ms without a frame: the service pads and sends the part block.
            int64_t start = sys_get_ticks_ms();
            while (snd_load(rec->stream.fill_bytes) != 0 && sys_get_ticks_ms() - start < 2000)
                plat_sleep_ms(5);
            report += "flushed=" + std::to_string(snd_load(rec->stream.fill_bytes) == 0) + "\n";
            // After the flush the next short tone again completes a block by itself.
            snd_queue_tone(1000, 0.05, false);
            report += "after=" + std::to_string(snd_load(rec->stream.fill_bytes)) + "\n";
        },
        Options{.wave = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.report, "part=1\nflushed=1\nafter=0\n");
}

TEST(SoundStreams, InternalStreamsCannotBeClosedAndClosedStreamsAreReleased) {
    Result r = sound_capture::run(
        [](std::string& report) {
            snd_queue_tone(440, 0.01, false);
            snd_raw_write_frame(0, 0, 0, 0);
            for (int32_t internal : {snd_tone_stream.load(), snd_raw_default_stream.load()}) {
                snd_close_stream(internal);
                report += "internal=" + std::to_string(rt_get_pending_error()) + " ";
                rt_test_clear_errors();
            }
            // A BEEP still sounds on the tone stream.
            basic_beep();
            report += "beep=" + std::to_string(rt_get_pending_error()) + "\n";

            int32_t stream = snd_new_raw_stream();
            for (int32_t i = 0; i < 3 * 4096; ++i) snd_raw_write_frame(0.1f, 0, stream, 2);
            snd_close_stream(stream);
            auto* rec = static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, stream));
            int64_t start = sys_get_ticks_ms();
            while (snd_load(rec->close_state) != 2 && sys_get_ticks_ms() - start < 6000)
                plat_sleep_ms(10);
            report += "freed_after=" + std::to_string(sys_get_ticks_ms() - start) + "\n";
            snd_reap_closed_handles();
            report += "released=" +
                      std::to_string(rt_get_handle_record(snd_handle_list, stream) == nullptr) +
                      "\n";
            // The released handle is issued again.
            report += "reused=" + std::to_string(snd_new_raw_stream() == stream) + "\n";
        },
        Options{.wave = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.report.find("internal=5 internal=5 beep=0\n"), std::string::npos) << r.report;
    int64_t freed = reported(r.report, "freed_after");
    EXPECT_GE(freed, 3000);
    EXPECT_LT(freed, 6000);
    EXPECT_EQ(reported(r.report, "released"), 1);
    EXPECT_EQ(reported(r.report, "reused"), 1);
}

TEST(SoundStreams, HandlesIssuedWhileTheServiceWalksTheList) {
    // The service pass walks the handle list every millisecond while the program
    // thread issues handles, growing the list's tables under it.
    Result r = sound_capture::run(
        [](std::string& report) {
            std::atomic<bool> stop{false};
            std::atomic<int64_t> passes{0};
            std::thread walker([&] {
                while (!stop.load()) {
                    snd_update();
                    passes.fetch_add(1);
                    plat_sleep_ms(0);
                }
            });
            std::set<int32_t> handles;
            for (int32_t i = 0; i < 64; ++i) {
                int32_t h = snd_new_raw_stream();
                handles.insert(h);
                snd_raw_write_frame(0.1f, 0, h, 2);
                snd_raw_flush(h, 1);
                // Let the walker make a pass before the next handle.
                int64_t seen = passes.load(), start = sys_get_ticks_ms();
                while (passes.load() == seen && sys_get_ticks_ms() - start < 1000) plat_sleep_ms(0);
            }
            stop.store(true);
            walker.join();
            report += "distinct=" + std::to_string(handles.size()) +
                      " passes=" + std::to_string(passes.load() >= 64) + "\n";
        },
        Options{.wave = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.report, "distinct=64 passes=1\n");
}

TEST(SoundDevice, UnknownDriverEndsWith111AfterALineOnStandardError) {
    std::string dir = sound_capture::make_temp_dir();
    std::string err = dir + "/stderr.txt";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        FILE* redirected = freopen(err.c_str(), "w", stderr);
        if (!redirected) _exit(3);
        setenv("ALSOFT_DRIVERS", "bogus", 1);
        unsetenv("ALSOFT_CONF");
        plat_exit_hook = nullptr;
        snd_init_device();
        _exit(0);  // reached only when a device opened
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 111);
    std::string text = sound_capture::read_file(err);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("ALSOFT_DRIVERS=null"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    std::remove(err.c_str());
    rmdir(dir.c_str());
}

}  // namespace

// ---- Sound after a long silence: the device pauses and resumes ----

namespace {

// How a sound is started after the silence, and the frames it must come out as.
struct StartCase {
    const char* name;
    void (*start)();
    std::vector<int16_t> (*expected)();  // stereo samples as they leave a stream
};

std::vector<int16_t> through_stream(const int16_t* samples, int64_t count) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out[i] = wav_file::through_stream(samples[i]);
    return out;
}

void start_tone() {
    basic_sound(440, 4.55);  // a quarter of a second
}
std::vector<int16_t> tone_frames() {
    int32_t bytes = 0;
    int16_t* wave = snd_make_tone_wave(440, 4.55 / 18.2, 1.0, &bytes);
    std::vector<int16_t> out = through_stream(wave, bytes / 2);
    free(wave);
    return out;
}

constexpr char kMusic[] = "MBT120L4O3AE";
void start_play() {
    BasicString* music = bstr_new_from_chars(kMusic, sizeof kMusic - 1);
    basic_play(music);
}
std::vector<int16_t> play_frames() {
    static std::vector<int16_t> rendered;
    rendered.clear();
    play_reset_state();
    play_music(reinterpret_cast<const uint8_t*>(kMusic), sizeof kMusic - 1,
               [](int16_t* buffer, int32_t bytes, bool) {
                   rendered.insert(rendered.end(), buffer, buffer + bytes / 2);
                   free(buffer);
               });
    play_reset_state();
    return through_stream(rendered.data(), static_cast<int64_t>(rendered.size()));
}

// Raw samples: two and a half blocks of a ramp, the last half sent by the raw-done
// statement.
constexpr int32_t kRawFrames = 4096 * 2 + 2048;
float raw_value(int32_t i) {
    return static_cast<float>((i % 200) - 100) / 128.0f;
}
void start_raw() {
    for (int32_t i = 0; i < kRawFrames; ++i) snd_raw_write_frame(raw_value(i), -raw_value(i), 0, 1);
    snd_raw_flush(0, 0);
}
std::vector<int16_t> raw_frames() {
    std::vector<int16_t> out;
    for (int32_t i = 0; i < kRawFrames; ++i) {
        out.push_back(static_cast<int16_t>(std::trunc(static_cast<double>(raw_value(i)) * 32767)));
        out.push_back(static_cast<int16_t>(std::trunc(static_cast<double>(-raw_value(i)) * 32767)));
    }
    return out;
}

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

// A sample handle: a quarter second of a stereo ramp at the output rate, played.
constexpr int32_t kSampleFrames = 11025;
int16_t sample_value(int32_t i, int32_t channel) {
    return static_cast<int16_t>(((i % 300) - 150) * (channel ? -97 : 103));
}
int32_t sample_handle = 0;
void start_sample() {
    std::vector<int16_t> pcm;
    for (int32_t i = 0; i < kSampleFrames; ++i) {
        pcm.push_back(sample_value(i, 0));
        pcm.push_back(sample_value(i, 1));
    }
    sample_handle =
        snd_create_sample(pcm.data(), kSampleFrames, 2, SND_OUTPUT_RATE, 16, 0, 1.0, false);
    snd_play_handle(sample_handle);
}
std::vector<int16_t> sample_frames() {
    std::vector<int16_t> out;
    for (int32_t i = 0; i < kSampleFrames; ++i) {
        out.push_back(sample_value(i, 0));
        out.push_back(sample_value(i, 1));
    }
    return out;
}

const StartCase kStartCases[] = {{"Tone", start_tone, tone_frames},
                                  {"Play", start_play, play_frames},
                                  {"RawSamples", start_raw, raw_frames},
                                  {"Sample", start_sample, sample_frames}};
std::string start_case_name(const ::testing::TestParamInfo<StartCase>& info) {
    return info.param.name;
}

// The OpenAL source of a stream or a sample (0 when there is none).
uint32_t stream_source(int32_t handle) {
    auto* rec = static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, handle));
    if (!rec) return 0;
    return rec->kind == SND_KIND_SAMPLE ? rec->al_source : rec->stream.stream_source;
}

// Checks that a capture holds the case's sound whole, starting after frame `at` (a
// device clock reading taken before the statement), with silence before and after.
void expect_whole_after(const Result& r, int64_t at, const StartCase& c) {
    std::vector<int16_t> expected = c.expected();
    ASSERT_FALSE(expected.empty());
    // Nothing sounds before the statement; the sound starts at its first non-zero frame.
    EXPECT_EQ(wav_file::first_sound(r.wav), wav_file::first_sound(r.wav, at));
    int64_t lead = 0;
    while (expected[2 * lead] == 0 && expected[2 * lead + 1] == 0) ++lead;
    int64_t start = wav_file::first_sound(r.wav, at) - lead;
    ASSERT_GE(start, at);
    int64_t frames = static_cast<int64_t>(expected.size()) / 2;
    ASSERT_LE(start + frames, r.wav.frames());
    int64_t mismatches = 0;
    for (int64_t i = 0; i < frames; ++i)
        if (r.wav.left(start + i) != expected[2 * i] ||
            r.wav.right(start + i) != expected[2 * i + 1])
            ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // Nothing after it but silence.
    EXPECT_LE(wav_file::last_sound(r.wav), start + frames - 1);
}

class SoundAfterSilenceTest : public ::testing::TestWithParam<StartCase> {};

// A sound started after a second and a half of silence begins after the statement's
// place in the capture and comes out whole, every frame as it was written. (The wave
// back end is never paused: see SoundDevicePause for the pause itself. How soon the
// sound begins is measured by the sound benchmark.)
TEST_P(SoundAfterSilenceTest, StartsAfterTheStatementAndSoundsWhole) {
    const StartCase& c = GetParam();
    Result r = sound_capture::run(
        [&c](std::string& report) {
            plat_sleep_ms(1500);
            report += "at=" + std::to_string(sound_capture::device_clock_frames()) + "\n";
            c.start();
        },
        Options{.tail_ms = 1500});
    ASSERT_TRUE(r.finished) << "exit code " << r.exit_code;
    ASSERT_TRUE(r.wav.valid);
    int64_t at = reported(r.report, "at");
    ASSERT_GT(at, 44100);  // the silence is in the capture
    expect_whole_after(r, at, c);
}

INSTANTIATE_TEST_SUITE_P(Starts, SoundAfterSilenceTest, ::testing::ValuesIn(kStartCases),
                         start_case_name);

class SoundAfterSourceShortageTest : public ::testing::TestWithParam<StartCase> {};

// Every OpenAL source is held by looping sounds (OpenAL Soft makes 256; the samples
// are silent, so only tones reach the capture) when BEEP makes the tone stream, which
// gets no source and is not heard. Once those sounds are closed and released, the
// next foreground SOUND or PLAY is heard whole.
TEST_P(SoundAfterSourceShortageTest, TheFirstToneAfterSourcesAreFreeIsHeard) {
    const StartCase& c = GetParam();
    Result r = sound_capture::run(
        [&c](std::string& report) {
            std::vector<int16_t> quiet(2 * 4410, 0);
            std::vector<int32_t> held;
            for (int32_t i = 0; i < 300; ++i) {
                held.push_back(snd_create_sample(quiet.data(), 4410, 2, SND_OUTPUT_RATE, 16, 0,
                                                 1.0, false));
                snd_loop_handle(held.back());
            }
            basic_beep();
            report += "tone_source=" + std::to_string(stream_source(snd_tone_stream.load())) + "\n";
            for (int32_t h : held) snd_close_handle(h);
            // A closed loop ends with its pass; the service then lets it go, and the
            // next statement releases it.
            auto in_use = [] { return snd_handle_list->handles_issued - snd_handle_list->free_count; };
            for (int64_t end = sys_get_ticks_ms() + 5000; in_use() > 1 && sys_get_ticks_ms() < end;
                 plat_sleep_ms(10))
                snd_reap_closed_handles();
            report += "in_use=" + std::to_string(in_use()) + "\n";
            report += "at=" + std::to_string(sound_capture::device_clock_frames()) + "\n";
            c.start();
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
        },
        Options{.tail_ms = 1500});
    ASSERT_TRUE(r.finished) << "exit code " << r.exit_code;
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(reported(r.report, "tone_source"), 0) << "the sources were not all held";
    EXPECT_EQ(reported(r.report, "in_use"), 1);  // the tone stream alone
    EXPECT_EQ(reported(r.report, "pending"), 0);
    int64_t at = reported(r.report, "at");
    ASSERT_GT(at, 0);
    expect_whole_after(r, at, c);
}

INSTANTIATE_TEST_SUITE_P(Starts, SoundAfterSourceShortageTest,
                         ::testing::Values(kStartCases[0], kStartCases[1]), start_case_name);

class SoundDevicePauseTest : public ::testing::TestWithParam<StartCase> {};

// On a device that can pause (the null back end here), a second of silence pauses it;
// the statement resumes it, and the mixer then plays the stream's source through to
// its end. (A source on a paused device would stay "playing" for ever.)
TEST_P(SoundDevicePauseTest, SilencePausesAndTheStatementResumes) {
    const StartCase& c = GetParam();
    Result r = sound_capture::run(
        [&c](std::string& report) {
            report += "paused=" + std::to_string(sound_capture::wait_device_paused(5000)) + "\n";
            c.start();
            report += "resumed=" + std::to_string(!snd_device_paused()) + "\n";
            int32_t handle =
                c.start == start_raw ? snd_raw_default_stream.load() : snd_tone_stream.load();
            if (c.start == start_sample) handle = sample_handle;
            uint32_t source = 0;
            ALint state = AL_INITIAL, queued = 0;
            for (int waited = 0; waited < 5000; waited += 10) {
                plat_sleep_ms(10);
                source = stream_source(handle);
                if (!source) continue;
                alGetSourcei(source, AL_SOURCE_STATE, &state);
                alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
                if (state == AL_STOPPED) break;
            }
            report += "stopped=" + std::to_string(state == AL_STOPPED) + "\n";
            report += "queued=" + std::to_string(queued) + "\n";
            report +=
                "paused_again=" + std::to_string(sound_capture::wait_device_paused(5000)) + "\n";
        },
        Options{.wave = false});
    ASSERT_TRUE(r.finished) << "exit code " << r.exit_code;
    EXPECT_EQ(reported(r.report, "paused"), 1);
    EXPECT_EQ(reported(r.report, "resumed"), 1);
    EXPECT_EQ(reported(r.report, "stopped"), 1);
    EXPECT_GT(reported(r.report, "queued"), 0);
    EXPECT_EQ(reported(r.report, "paused_again"), 1);
}

INSTANTIATE_TEST_SUITE_P(Starts, SoundDevicePauseTest, ::testing::ValuesIn(kStartCases),
                         start_case_name);

// Sound that keeps coming keeps the device running: no pause between two tones
// half a second apart.
TEST(SoundDevicePause, NoPauseWhileSoundComes) {
    Result r = sound_capture::run(
        [](std::string& report) {
            sound_capture::wait_device_paused(5000);
            basic_sound(440, 4.55);
            plat_sleep_ms(500);
            report += "paused_between=" + std::to_string(snd_device_paused()) + "\n";
            basic_sound(440, 4.55);
        },
        Options{.wave = false});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(reported(r.report, "paused_between"), 0);
}

}  // namespace
