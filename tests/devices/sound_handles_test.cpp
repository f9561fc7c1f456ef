// Sample handles: the creator and its conversions run here; everything that plays
// runs in a child process of its own (tests/support/sound_capture.h) with OpenAL
// Soft's null back end, reading gains, positions and formats back from OpenAL, or its
// wave back end, measuring what reached the WAV file.
#include "devices/sound_handles.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/handle_list.h"
#include "devices/sound.h"
#include "tests/support/sound_capture.h"
#include "tests/support/test_startup.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// RT_TEST_ASAN is defined only in address-sanitizer builds. The copies test uses it to add its
// poison and leak lines to both the report and the expected string, so the two stay in step.
#define RT_TEST_ASAN 1
#endif

namespace {

using sound_capture::Options;
using sound_capture::Result;
using sound_capture::Wav;

// These are the four capability bits the tests use. The misuse test expects a sample created with
// caps 0 to raise error 5 on volume, balance, pause, length and seek, so handles that must take
// those calls are made with kAllCaps.
constexpr uint8_t kAllCaps = SND_CAP_VOLUME | SND_CAP_PAUSE | SND_CAP_LENGTH | SND_CAP_SEEK;

// Looks up a sound handle's record. The tests read a null result as the handle having been closed
// and released, for example right after closing a stopped sample.
SoundHandle* record(int32_t handle) {
    return static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, handle));
}

// Counts the handles issued and not yet returned to the free list: 5 issued with 2 free gives 3. A
// null list counts as 0. The tests compare this count before and after a call to see whether
// anything was left behind.
int64_t in_use(const HandleList* list) {
    return list ? list->handles_issued - list->free_count : 0;
}

// 16-bit stereo frames at 44100: a square wave of `frequency` Hz (no sample is 0)
// that switches to `later` Hz at `switch_seconds`.
std::vector<int16_t> square(double seconds, double frequency, double later = 0,
                            double switch_seconds = 1e9) {
    // Rounds the frame count from seconds: 0.05 s gives 2205 frames. The vector holds two
    // interleaved samples per frame, 4410 in that case.
    auto frames = static_cast<int64_t>(std::lround(seconds * 44100));
    std::vector<int16_t> pcm(static_cast<size_t>(frames * 2));
    double phase = 0;
    for (int64_t i = 0; i < frames; ++i) {
        // Picks the frequency by frame index against switch_seconds * 44100. The default of 1e9
        // seconds is never reached, so `later` only matters when a switch time is given.
        double f = i < switch_seconds * 44100 ? frequency : later;
        // The first half of each cycle is +8000 and the second half -8000, so no frame is 0. The
        // capture tests count zero frames to find gaps.
        int16_t s = phase < 0.5 ? 8000 : -8000;
        pcm[2 * i] = s;
        pcm[2 * i + 1] = s;
        // The phase advances by f/44100 cycles per frame and wraps back into [0, 1). At 440 Hz
        // each step is about 0.00998, so each half-cycle lasts about 50 frames.
        phase += f / 44100;
        phase -= std::floor(phase);
    }
    return pcm;
}

// The frame count is pcm.size() / 2 because the data is interleaved stereo. Channels, rate and
// bits are fixed at 2, 44100 and 16; caps, volume and no_copy pass straight through.
int32_t stereo_sample(const std::vector<int16_t>& pcm, uint8_t caps, double volume = 1.0,
                      bool no_copy = false) {
    return snd_create_sample(pcm.data(), static_cast<int64_t>(pcm.size() / 2), 2, 44100, 16, caps,
                             volume, no_copy);
}

// Finds "key=" in the report and parses the integer that follows; atoll stops at the newline, so
// "position=512\n" gives 512. A missing key gives -999999, which fails every range check made on
// the result.
int64_t reported(const std::string& report, const std::string& key) {
    size_t at = report.find(key + "=");
    if (at == std::string::npos) return -999999;
    return std::atoll(report.c_str() + at + key.size() + 1);
}

// Scales before rounding so that fractional readings compare as exact integers in report strings.
// A gain of 0.5 at the default scale of 10000 becomes "5000".
std::string num(double value, double scale = 10000) {
    return std::to_string(std::lround(value * scale));
}

// Takes the pending error into the report and clears it.
std::string take_error() {
    // Reads the error before clearing it, so the report gets the number and the next call starts
    // with no error pending. It gives "0" when nothing was raised.
    int32_t e = rt_get_pending_error();
    rt_test_clear_errors();
    return std::to_string(e);
}

// Sets up a null back end with no wave capture and no tail. Tests that wait for a close to become
// due, or for a limit to stop a sound, pass service = true.
Options null_backend(bool service = false) {
    return Options{.wave = false, .service = service, .tail_ms = 0};
}

// ---- The creator -------------------------------------------------------------

class SampleCreatorTest : public RuntimeTest {};

// For each format, checks the exact length, the kept loaded bytes, which 16-bit 44100 copy exists,
// and whether that copy is the loaded block itself.
TEST_F(SampleCreatorTest, LengthCopiesAndFieldsAsGiven) {
    struct Case {
        const char* name;
        int32_t channels, rate, bits;
        int64_t frames;
        double length;
        // This is the expected size of the converted copy. One second of stereo at 44100 is 44100
        // * 2 * 2 = 176400 bytes; half a second of mono is 22050 * 2 = 44100 bytes.
        int32_t stereo_bytes, mono_bytes;  // 0: no such copy
        bool shares_loaded;                // the 16-bit copy is the loaded block itself
    } cases[] = {
        {"1 s 16-bit stereo 44100", 2, 44100, 16, 44100, 1.0, 176400, 0, true},
        {"0.5 s 8-bit mono 22050", 1, 22050, 8, 11025, 0.5, 0, 44100, false},
        {"1 s 8-bit stereo 8000", 2, 8000, 8, 8000, 1.0, 176400, 0, false},
        {"0.5 s 16-bit mono 192000", 1, 192000, 16, 96000, 0.5, 0, 44100, false},
        {"0.1 s 16-bit mono 44100", 1, 44100, 16, 4410, 0.1, 0, 8820, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer size is frames * channels * bits / 8. The second case gives 11025 * 1 * 8 / 8
        // = 11025 bytes, every byte 0x80.
        std::vector<uint8_t> pcm(static_cast<size_t>(c.frames * c.channels * c.bits / 8), 0x80);
        int32_t h = snd_create_sample(pcm.data(), c.frames, c.channels, c.rate, c.bits, kAllCaps,
                                      0.75, false);
        ASSERT_GT(h, 0);
        EXPECT_EQ(rt_get_pending_error(), 0);
        // Uses exact double equality, so the length must come out as frames / rate exactly: 11025
        // / 22050 = 0.5.
        EXPECT_DOUBLE_EQ(snd_get_length(h), c.length);
        SoundHandle* rec = record(h);
        SoundData* data = rec->data;
        // A newly created sample holds the only reference to its data.
        EXPECT_EQ(data->references, 1);
        EXPECT_EQ(data->loaded_bytes, static_cast<int32_t>(pcm.size()));
        EXPECT_EQ(memcmp(data->loaded, pcm.data(), pcm.size()), 0);
        EXPECT_EQ(data->channels, c.channels);
        EXPECT_EQ(data->rate, c.rate);
        EXPECT_EQ(data->bits, c.bits);
        // Stereo input is expected to get only a stereo16 copy, and mono input only a mono16 copy.
        EXPECT_EQ(data->stereo16 != nullptr, c.stereo_bytes != 0);
        EXPECT_EQ(data->stereo16_bytes, c.stereo_bytes);
        EXPECT_EQ(data->mono16 != nullptr, c.mono_bytes != 0);
        EXPECT_EQ(data->mono16_bytes, c.mono_bytes);
        // Picks whichever copy exists. Only the cases already at 16 bits and 44100 expect it to be
        // the same pointer as loaded.
        const void* copy = c.stereo_bytes ? static_cast<const void*>(data->stereo16) : data->mono16;
        EXPECT_EQ(copy == data->loaded, c.shares_loaded);
        // Kind, data, volume and capabilities as given; every other byte zero.
        EXPECT_EQ(rec->kind, SND_KIND_SAMPLE);
        EXPECT_EQ(rec->capabilities, kAllCaps);
        EXPECT_FLOAT_EQ(rec->volume, 0.75f);
        // Copies the record and blanks the four fields that come from the arguments. The rest is
        // then compared byte for byte with a zeroed record, so any other field set by the creator,
        // padding included, fails the case.
        SoundHandle rest = *rec;
        rest.kind = 0;
        rest.data = nullptr;
        rest.volume = 0;
        rest.capabilities = 0;
        SoundHandle zero;
        memset(&zero, 0, sizeof zero);
        EXPECT_EQ(memcmp(&rest, &zero, sizeof zero), 0);
        // Closing a sample that was never played is expected to free it at once, which the next
        // line checks by the null lookup.
        snd_close_handle(h);
        EXPECT_EQ(record(h), nullptr);
    }
}

TEST_F(SampleCreatorTest, ConvertsToSixteenBitsAt44100ByLinearInterpolation) {
    // 8-bit unsigned mono at 22050: each input frame, then the midpoint to the next
    // (the last frame repeats).
    const uint8_t mono8[] = {0, 255, 128};
    // Three 8-bit frames at 22050 are expected to become six frames at 44100. 0 maps to
    // (0-128)*256 = -32768, 255 to 32512 and 128 to 0. The midpoints are (-32768+32512)/2 = -128
    // and 32512/2 = 16256, and the last 0 repeats.
    int32_t h = snd_create_sample(mono8, 3, 1, 22050, 8, 0, 1.0, false);
    ASSERT_GT(h, 0);
    const SoundData* data = record(h)->data;
    // mono16_bytes / 2 is the number of int16 samples.
    std::vector<int16_t> got(data->mono16, data->mono16 + data->mono16_bytes / 2);
    EXPECT_EQ(got, (std::vector<int16_t>{-32768, -128, 32512, 16256, 0, 0}));
    snd_close_handle(h);

    // 16-bit stereo at 88200: every second frame.
    const int16_t stereo[] = {0, 100, 1000, -100, 2000, 300, 3000, 500};
    // Four frames at 88200 halve to two frames. Frames 0 and 2, (0,100) and (2000,300), are kept.
    h = snd_create_sample(stereo, 4, 2, 88200, 16, 0, 1.0, false);
    ASSERT_GT(h, 0);
    data = record(h)->data;
    got.assign(data->stereo16, data->stereo16 + data->stereo16_bytes / 2);
    EXPECT_EQ(got, (std::vector<int16_t>{0, 100, 2000, 300}));
    snd_close_handle(h);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

// Each bad argument must return handle 0 with its error pending, and the in-use counts of both
// lists must not change.
TEST_F(SampleCreatorTest, BadInputRaisesAndIssuesNothing) {
    const uint8_t pcm[16] = {};
    struct Case {
        const char* name;
        const void* pcm;
        int64_t frames;
        int32_t channels, rate, bits;
        double volume;
        int32_t error;
    } cases[] = {
        {"12 bits", pcm, 4, 1, 44100, 12, 1, 5},
        {"3 channels", pcm, 4, 3, 44100, 16, 1, 5},
        {"0 channels", pcm, 4, 0, 44100, 16, 1, 5},
        {"0 frames", pcm, 0, 2, 44100, 16, 1, 5},
        {"negative frames", pcm, -1, 2, 44100, 16, 1, 5},
        {"rate 7999", pcm, 4, 1, 7999, 16, 1, 5},
        {"rate 192001", pcm, 4, 1, 192001, 16, 1, 5},
        {"negative volume", pcm, 4, 1, 44100, 16, -0.5, 5},
        {"NaN volume", pcm, 4, 1, 44100, 16, NAN, 5},
        {"no data", nullptr, 4, 1, 44100, 16, 1, 5},
        // 4 GiB of input.
        {"input too large", pcm, int64_t{1} << 30, 2, 44100, 16, 1, 7},
        // 300 MB of input is 3.3 GB once converted to 44100.
        {"converted too large", pcm, 300000000, 1, 8000, 8, 1, 7},
        {"frame count overflows", pcm, INT64_MAX, 2, 44100, 16, 1, 7},
    };
    // The counts are taken before the loop, so anything a failed call issued shows up in the
    // checks after it.
    int64_t handles = in_use(snd_handle_list), datas = in_use(snd_data_list);
    for (const Case& c : cases) {
        EXPECT_EQ(
            snd_create_sample(c.pcm, c.frames, c.channels, c.rate, c.bits, 0, c.volume, false), 0)
            << c.name;
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.name;
        // Clears the error after each case so every case reports its own error. The last check
        // shows a pending error makes the creator refuse even valid input.
        rt_test_clear_errors();
    }
    EXPECT_EQ(in_use(snd_handle_list), handles);
    EXPECT_EQ(in_use(snd_data_list), datas);
    // Nothing at all while an error is pending.
    rt_raise_error(5);
    // These arguments are valid; the 0 result comes only from the error raised just before.
    EXPECT_EQ(snd_create_sample(pcm, 4, 1, 44100, 16, 0, 1, false), 0);
}

// ---- Misuse ------------------------------------------------------------------

struct Op {
    // This name is the key in the "name=error" pairs.
    const char* name;
    // Each call takes the handle under test and ignores the result; errors are read afterwards
    // through take_error.
    std::function<void(int32_t)> call;
};

// The list is built once. Its order fixes the order of pairs in both errors_of and expected, so
// the two strings line up. The "copy" entry closes the copy it made so that no handle is left
// behind.
const std::vector<Op>& all_ops() {
    static const std::vector<Op> ops = {
        {"volume", [](int32_t h) { snd_set_volume(h, 0.5); }},
        {"balance", [](int32_t h) { snd_set_balance(h, 100, 0, 0, 0); }},
        {"pause", [](int32_t h) { snd_pause_handle(h); }},
        {"length", [](int32_t h) { snd_get_length(h); }},
        {"seek", [](int32_t h) { snd_set_play_position(h, 0.1); }},
        {"play", [](int32_t h) { snd_play_handle(h); }},
        {"stop", [](int32_t h) { snd_stop_handle(h); }},
        {"loop", [](int32_t h) { snd_loop_handle(h); }},
        {"limit", [](int32_t h) { snd_set_play_limit(h, 0.5); }},
        {"position", [](int32_t h) { snd_get_play_position(h); }},
        {"playing", [](int32_t h) { snd_is_playing(h); }},
        {"paused", [](int32_t h) { snd_is_paused(h); }},
        {"copy", [](int32_t h) { snd_close_handle(snd_copy_handle(h)); }},
        {"play_copy", [](int32_t h) { snd_play_copy(h, 0, 0); }},
    };
    return ops;
}

// "name=error " for every operation on handle h.
std::string errors_of(int32_t h) {
    std::string out;
    for (const Op& op : all_ops()) {
        // Each operation runs with no error pending, because take_error clears after every step.
        // Each pair therefore holds only that operation's error.
        op.call(h);
        out += std::string(op.name) + "=" + take_error() + " ";
    }
    return out;
}

// Builds the string errors_of should give: "5" for each name in raising and "0" for the rest, in
// all_ops order. With raising {"pause"}, the third pair is "pause=5".
std::string expected(const std::vector<std::string>& raising) {
    std::string out;
    for (const Op& op : all_ops()) {
        bool raises = false;
        for (const std::string& r : raising) raises = raises || r == op.name;
        out += std::string(op.name) + "=" + (raises ? "5 " : "0 ");
    }
    return out;
}

// Expected results: a capless sample refuses the four capability calls and balance; a no_copy
// sample refuses both copy calls; a raw stream refuses all but the two state queries; handle 0
// refuses nothing; and a number never issued refuses everything.
TEST(SoundHandleMisuse, EveryOperationChecksItsHandle) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(1.0, 440);
            int32_t bare = stereo_sample(pcm, 0);
            report += "bare:" + errors_of(bare) + "\n";
            // Created with every capability but no_copy set, so only the two copy operations are
            // expected to fail on it.
            int32_t single = stereo_sample(pcm, kAllCaps, 1.0, true);
            report += "no_copy:" + errors_of(single) + "\n";
            int32_t stream = snd_new_raw_stream();
            report += "stream:" + errors_of(stream) + "\n";
            report += "zero:" + errors_of(0) + "\n";
            report += "never:" + errors_of(777) + "\n";

            // Negative and NaN seek and limit times.
            const struct {
                const char* label;
                double seconds;
            } times[] = {{"-1", -1.0}, {"-0.001", -0.001}, {"NaN", NAN}, {"0.25", 0.25}};
            // Negative times, even -0.001, and NaN are expected to raise 5 for both seek and
            // limit, while 0.25 raises nothing.
            for (const auto& t : times) {
                snd_set_play_position(single, t.seconds);
                report += std::string("seek") + t.label + "=" + take_error() + " ";
                snd_set_play_limit(single, t.seconds);
                report += std::string("limit") + t.label + "=" + take_error() + " ";
            }
            report += "\n";

            // Handle 0: functions answer 0.
            report += "zero_answers=" + std::to_string(snd_copy_handle(0)) +
                      std::to_string(snd_is_playing(0)) + std::to_string(snd_is_paused(0)) +
                      num(snd_get_length(0)) + num(snd_get_play_position(0)) + "\n";

            // Closed while playing: still waiting for the service, refused.
            int32_t playing = stereo_sample(pcm, kAllCaps);
            snd_play_handle(playing);
            snd_close_handle(playing);
            report += "closed_waiting=" + std::to_string(record(playing)->closed) +
                      std::to_string(snd_load(record(playing)->close_state)) + "\n";
            report += "closed:" + errors_of(playing) + "\n";
            snd_close_handle(playing);
            report += "close_again=" + take_error() + "\n";
            // Closed while stopped: freed at once.
            snd_close_handle(bare);
            report += "freed:" + errors_of(bare) + "\n";
            // Closing the raw stream raises nothing, although nearly every other call on it raises
            // 5.
            snd_close_handle(stream);
            report += "stream_close=" + take_error() + "\n";

            // While an error is pending nothing happens and functions answer 0.
            int32_t idle = stereo_sample(pcm, kAllCaps);
            // Counts the handles in use now, so the report shows whether snd_copy_handle issued
            // one while the error was pending.
            int64_t handles = snd_handle_list->handles_issued - snd_handle_list->free_count;
            rt_raise_error(5);
            snd_play_handle(idle);
            int32_t copy = snd_copy_handle(idle);
            double length = snd_get_length(idle);
            rt_test_clear_errors();
            // Expects "0000": copy handle 0, length 0, play_state still 0 and no new handle.
            report += "pending=" + std::to_string(copy) + num(length) +
                      std::to_string(snd_load(record(idle)->play_state)) +
                      std::to_string(snd_handle_list->handles_issued - snd_handle_list->free_count -
                                     handles) +
                      "\n";
        },
        null_backend());
    ASSERT_TRUE(r.finished) << r.report;
    // Every operation name, used for the handles expected to refuse all calls.
    std::vector<std::string> everything;
    for (const Op& op : all_ops()) everything.push_back(op.name);
    std::string expect =
        "bare:" + expected({"volume", "balance", "pause", "length", "seek"}) + "\n" +
        "no_copy:" + expected({"copy", "play_copy"}) + "\n" + "stream:" +
        expected({"volume", "balance", "pause", "length", "seek", "play", "stop", "loop", "limit",
                  "position", "copy", "play_copy"}) +
        "\n" + "zero:" + expected({}) + "\n" + "never:" + expected(everything) + "\n" +
        "seek-1=5 limit-1=5 seek-0.001=5 limit-0.001=5 seekNaN=5 limitNaN=5 seek0.25=0 "
        "limit0.25=0 \n" +
        "zero_answers=00000\n" + "closed_waiting=11\n" + "closed:" + expected(everything) + "\n" +
        "close_again=5\n" + "freed:" + expected(everything) + "\n" + "stream_close=0\n" +
        "pending=0000\n";
    EXPECT_EQ(r.report, expect);
}

// ---- Gains and 3-D -----------------------------------------------------------

float source_gain(int32_t h) {
    // Starts at -1, so a reading OpenAL does not fill in shows up as -1 in the report.
    ALfloat gain = -1;
    alGetSourcef(record(h)->al_source, AL_GAIN, &gain);
    return gain;
}

// Expected gains: balance 500 gives 0.5, and a later volume of 0.8 keeps the halving, giving 0.4.
// Balance -3000 is held at 1000, giving 0. Balance 0.5 gives the full 0.8. Balance set before the
// first play gives 0.5, and a creator volume of 0.25 gives 0.25.
TEST(SoundHandleGains, BalanceAndVolumeReadBackFromTheSource) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(1.0, 440);
            int32_t h = stereo_sample(pcm, SND_CAP_VOLUME);
            snd_play_handle(h);
            snd_set_balance(h, 500, 0, 0, 0);
            report += "balance500=" + num(source_gain(h)) + "\n";
            // The halving stays with a new volume set while playing.
            snd_set_volume(h, 0.8);
            report += "volume0.8=" + num(source_gain(h)) + "\n";
            // With only a sideways balance the source keeps the stereo format.
            report += "stereo=" + std::to_string(record(h)->al_format == AL_FORMAT_STEREO16) + "\n";
            snd_set_balance(h, -3000, 0, 0, 0);  // held at 1000: silent
            report += "far=" + num(source_gain(h)) + "\n";
            snd_set_balance(h, 0.5, 0, 0, 0);  // below 1: no distance
            report += "near=" + num(source_gain(h)) + "\n";

            // Set before the first play: applied when the source is made.
            int32_t early = stereo_sample(pcm, SND_CAP_VOLUME);
            snd_set_balance(early, 500, 0, 0, 0);
            snd_play_handle(early);
            report += "early=" + num(source_gain(early)) + "\n";
            // The creator's volume is the first play's gain.
            int32_t quiet = stereo_sample(pcm, SND_CAP_VOLUME, 0.25);
            snd_play_handle(quiet);
            report += "quiet=" + num(source_gain(quiet)) + "\n";
            report += "errors=" + take_error() + "\n";
        },
        null_backend());
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report,
              "balance500=5000\nvolume0.8=4000\nstereo=1\nfar=0\nnear=8000\nearly=5000\n"
              "quiet=2500\nerrors=0\n");
}

TEST(SoundHandle3D, ZeroBalanceWithZPlaysAMonoCopyInFrontOfTheListener) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(1.0, 440);
            // Sets the first two stereo frames to (100, 301) and (-3, 0). The mono copy is
            // expected to hold 200 and -1, their sums halved toward zero.
            pcm[0] = 100, pcm[1] = 301, pcm[2] = -3, pcm[3] = 0;
            int32_t h = stereo_sample(pcm, SND_CAP_VOLUME);
            snd_set_balance(h, 0, 0, 0, 2);
            SoundHandle* rec = record(h);
            // The balance call with z = 2 is expected to leave x and y at 0 and z at 0.001, which
            // shows as 1000 at a scale of 1e6.
            report += "z=" + num(rec->z, 1e6) + " xy=" + num(rec->x) + num(rec->y) + "\n";
            snd_play_handle(h);
            const SoundData* data = rec->data;
            report += "positioned=" + std::to_string(rec->positioned) + "\n";
            report += "mono=" + std::to_string(data->mono16[0]) + "," +
                      std::to_string(data->mono16[1]) +
                      " bytes=" + std::to_string(data->mono16_bytes) + "\n";
            // Reads the channel count from the OpenAL buffer itself. This confirms the mono copy
            // was uploaded, not only that the record names the mono format.
            ALint channels = 0;
            alGetBufferi(rec->al_buffer, AL_CHANNELS, &channels);
            report += "format=" + std::to_string(rec->al_format == AL_FORMAT_MONO16) +
                      " channels=" + std::to_string(channels) + "\n";
            // The source is expected at (0, 0, -0.00001), which reads as -1000 at a scale of 1e8:
            // in front of the listener on the negative z axis.
            ALfloat x = 9, y = 9, z = 9;
            alGetSource3f(rec->al_source, AL_POSITION, &x, &y, &z);
            report += "position=" + num(x, 1e8) + "," + num(y, 1e8) + "," + num(z, 1e8) + "\n";
            report += "playing=" + std::to_string(snd_is_playing(h)) + "\n";
            // A copy made now shares the mono copy and uploads it.
            int32_t copy = snd_copy_handle(h);
            snd_play_handle(copy);
            report +=
                "copy_format=" + std::to_string(record(copy)->al_format == AL_FORMAT_MONO16) + "\n";
            // A seek waiting for the first play reaches the mono source, not only the
            // stereo one that the play drops.
            int32_t sought = stereo_sample(pcm, SND_CAP_VOLUME | SND_CAP_SEEK);
            snd_set_balance(sought, 0, 0, 0, 1);
            snd_set_play_position(sought, 0.5);
            snd_play_handle(sought);
            // The seek set before the first play must still apply after the switch to the mono
            // source. A position in [0.5, 0.7) shows the play started from 0.5 s.
            double at = snd_get_play_position(sought);
            bool mono = record(sought)->al_format == AL_FORMAT_MONO16;
            report +=
                "sought=" + std::to_string(at >= 0.5 && at < 0.7) + std::to_string(mono) + "\n";
            report += "errors=" + take_error() + "\n";
        },
        null_backend());
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report,
              "z=1000 xy=00\npositioned=1\nmono=200,-1 bytes=88200\nformat=1 channels=1\n"
              "position=0,0,-1000\nplaying=-1\ncopy_format=1\nsought=11\nerrors=0\n");
}

// ---- Copies and their data ---------------------------------------------------

TEST(SoundHandleCopies, DataStaysUntilTheLastCopyIsReaped) {
    Result r = sound_capture::run(
        [](std::string& report) {
#ifdef RT_TEST_ASAN
            // What the process leaked before (state inherited from earlier tests), so
            // that only a leak of this test counts.
            int32_t leaked_before = __lsan_do_recoverable_leak_check();
#endif
            std::vector<int16_t> pcm = square(0.3, 440);
            int32_t first = stereo_sample(pcm, kAllCaps);
            int32_t second = snd_copy_handle(first);
            int32_t third = snd_copy_handle(first);
            SoundData* data = record(first)->data;
            int32_t data_handle = rt_get_record_handle(snd_data_list, data);
            // Kept masked, so that the leak check does not find them reachable here.
            constexpr uintptr_t kMask = 0x5a5a5a5a5a5a5a5a;
            // Kept as XORed values, so the leak scanner does not see pointers to the blocks. The
            // real addresses are rebuilt only for the poison check.
            uintptr_t blocks[] = {reinterpret_cast<uintptr_t>(data->loaded) ^ kMask,
                                  reinterpret_cast<uintptr_t>(data->stereo16) ^ kMask};
            // Two copies share the first handle's data, so the count is expected to be 3.
            report += "refs=" + std::to_string(data->references) + " shared=" +
                      std::to_string(record(second)->data == data && record(third)->data == data) +
                      "\n";
            // Only the second handle plays. Closing the stopped first and third frees them at once
            // and drops the references to 1.
            snd_play_handle(second);
            snd_close_handle(first);
            snd_close_handle(third);
            report += "after_two=" + std::to_string(data->references) +
                      std::to_string(record(first) == nullptr) +
                      std::to_string(record(third) == nullptr) + "\n";
            // The second handle is still playing, so closing it leaves the record with closed 1
            // and close_state 1 until it stops.
            snd_close_handle(second);
            SoundHandle* rec = record(second);
            report += "second=" + std::to_string(rec->closed) +
                      std::to_string(snd_load(rec->close_state)) + "\n";
            // The service marks it due once it stops; no sound statement runs meanwhile.
            int64_t start = sys_get_ticks_ms();
            // Polls every 5 ms for up to 3 s until close_state is 2, which the service sets once
            // the 0.3 s sound ends. The data must still be registered meanwhile.
            while (snd_load(rec->close_state) != 2 && sys_get_ticks_ms() - start < 3000)
                plat_sleep_ms(5);
            report += "due=" + std::to_string(snd_load(rec->close_state)) + " data_kept=" +
                      std::to_string(rt_get_handle_record(snd_data_list, data_handle) != nullptr) +
                      "\n";
            snd_is_playing(0);  // the next sound statement reaps it
            // After the reap, the record and its data are gone and both lists count 0 in use. This
            // means the child process is expected to start with no sound handles.
            report += "reaped=" + std::to_string(record(second) == nullptr) + " data_released=" +
                      std::to_string(rt_get_handle_record(snd_data_list, data_handle) == nullptr) +
                      " handles=" + std::to_string(in_use(snd_handle_list)) +
                      " datas=" + std::to_string(in_use(snd_data_list)) + "\n";
#ifdef RT_TEST_ASAN
            int32_t poisoned = 0;
            // loaded and stereo16 are the same block for 16-bit 44100 stereo, so this counts one
            // freed block twice.
            for (uintptr_t block : blocks)
                poisoned += __asan_address_is_poisoned(reinterpret_cast<void*>(block ^ kMask));
            report += "poisoned=" + std::to_string(poisoned) + "\n";
            int32_t leaked_after = __lsan_do_recoverable_leak_check();
            // A leak counts only if none existed before this test.
            report += "leaks=" + std::to_string(leaked_after && !leaked_before) + "\n";
#else
            (void)blocks;
#endif
            report += "errors=" + take_error() + "\n";
        },
        null_backend(true));
    ASSERT_TRUE(r.finished) << r.report;
    std::string expect =
        "refs=3 shared=1\nafter_two=111\nsecond=11\ndue=2 data_kept=1\n"
        "reaped=1 data_released=1 handles=0 datas=0\n";
#ifdef RT_TEST_ASAN
    // loaded and stereo16 are one block here: both addresses are freed memory.
    expect += "poisoned=2\nleaks=0\n";
#endif
    EXPECT_EQ(r.report, expect + "errors=0\n");
}

TEST(SoundHandleCopies, PlayCopyFreesItselfAndAFailedVolumeLeavesNothing) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(0.2, 440);
            int32_t h = stereo_sample(pcm, 0);
            SoundData* data = record(h)->data;
            int64_t before = in_use(snd_handle_list);
            snd_play_copy(h, 0, 0);
            // Takes the highest issued handle number as the copy's handle; the report checks that
            // it differs from h and has a record.
            int32_t copy = snd_handle_list->handles_issued;
            SoundHandle* rec = record(copy);
            // The copy is expected to be playing and already closed, and to hold a second
            // reference to the data.
            report += "copy=" + std::to_string(copy != h && rec != nullptr) +
                      " playing=" + std::to_string(rec ? snd_load(rec->play_state) : -1) +
                      " closed=" + std::to_string(rec ? rec->closed : -1) +
                      " refs=" + std::to_string(data->references) + "\n";
            int64_t start = sys_get_ticks_ms();
            // Waits for the service to mark the copy due. The rec check avoids dereferencing a
            // copy that was never found.
            while (rec && snd_load(rec->close_state) != 2 && sys_get_ticks_ms() - start < 3000)
                plat_sleep_ms(5);
            snd_get_play_position(h);  // the first sound statement after its end
            // After the reap no extra handle is in use and the data is back to one reference.
            report += "gone=" + std::to_string(record(copy) == nullptr) +
                      " handles=" + std::to_string(in_use(snd_handle_list) - before) +
                      " refs=" + std::to_string(data->references) + "\n";
            // Without the volume capability the copy takes no volume: error 5, and no
            // handle or reference is left behind.
            snd_play_copy(h, 0.5, 1);
            report += "failed=" + take_error() +
                      " handles=" + std::to_string(in_use(snd_handle_list) - before) +
                      " refs=" + std::to_string(data->references) + "\n";
            int32_t loud = stereo_sample(pcm, SND_CAP_VOLUME);
            // With the capability present, a volume of -1 also raises 5, and the reference count
            // stays at 1.
            snd_play_copy(loud, -1, 1);  // a negative volume fails the same way
            report += "negative=" + take_error() +
                      " refs=" + std::to_string(record(loud)->data->references) + "\n";
        },
        null_backend(true));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report,
              "copy=1 playing=1 closed=1 refs=2\ngone=1 handles=0 refs=1\n"
              "failed=5 handles=0 refs=1\nnegative=5 refs=1\n");
}

// ---- Limits, seeks and pauses ------------------------------------------------

TEST(SoundHandleStates, PauseResumeStopAndArmedLimit) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(2.0, 440);
            int32_t h = stereo_sample(pcm, kAllCaps);
            snd_play_handle(h);
            // A limit set while the sound plays is expected to show limit_state 2.
            snd_set_play_limit(h, 5);  // running
            report += "running=" + std::to_string(snd_load(record(h)->limit_state)) + "\n";
            // Pausing is expected to report paused -1 and playing 0, and to reset limit_state to
            // 0.
            snd_pause_handle(h);
            report += "paused=" + std::to_string(snd_is_paused(h)) +
                      std::to_string(snd_is_playing(h)) +
                      " limit=" + std::to_string(snd_load(record(h)->limit_state)) + "\n";
            snd_play_handle(h);  // resumes
            report += "resumed=" + std::to_string(snd_is_playing(h)) + "\n";
            // After the stop the handle reads as not playing and its al_source is 0.
            snd_stop_handle(h);
            // The refresh of the playing function drops the stopped source.
            report += "stopped=" + std::to_string(snd_is_playing(h));
            report += " source=" + std::to_string(record(h)->al_source) + "\n";
            // A limit set while stopped shows limit_state 1, and the next play moves it to 2.
            snd_set_play_limit(h, 0.1);  // armed while stopped
            report += "armed=" + std::to_string(snd_load(record(h)->limit_state)) + "\n";
            snd_play_handle(h);
            report += "started=" + std::to_string(snd_load(record(h)->limit_state)) + "\n";
            int64_t start = sys_get_ticks_ms();
            // Polls every 2 ms while play_state is 1, for up to 2 s. The 0.1 s limit must end the
            // play in under 1.5 s.
            while (snd_load(record(h)->play_state) == 1 && sys_get_ticks_ms() - start < 2000)
                plat_sleep_ms(2);
            int64_t took = sys_get_ticks_ms() - start;
            // Stopped by the service, well before the 2 s sample's own end.
            report += "limited=" + std::to_string(took < 1500) + "\n";
            // A limit of 0 clears limit_state back to 0.
            snd_set_play_limit(h, 0);
            report += "cleared=" + std::to_string(snd_load(record(h)->limit_state)) + "\n";
            report += "errors=" + take_error() + "\n";
        },
        null_backend(true));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report,
              "running=2\npaused=-10 limit=0\nresumed=-1\nstopped=0 source=0\narmed=1\n"
              "started=2\nlimited=1\ncleared=0\nerrors=0\n");
}

TEST(SoundHandleStates, ClosedLoopEndsWithItsPassAndIsFreed) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(0.1, 440);
            int32_t h = stereo_sample(pcm, 0);
            snd_loop_handle(h);
            // After 250 ms, two and a half passes of the 0.1 s sample, a looped handle still reads
            // as playing (-1).
            plat_sleep_ms(250);  // past its end: it loops
            report += "looping=" + std::to_string(snd_is_playing(h)) + "\n";
            snd_close_handle(h);
            SoundHandle* rec = record(h);
            int64_t start = sys_get_ticks_ms();
            // Closing the looping handle must still lead to close_state 2 within 2 s; the next
            // sound call then releases it.
            while (snd_load(rec->close_state) != 2 && sys_get_ticks_ms() - start < 2000)
                plat_sleep_ms(5);
            report += "due=" + std::to_string(snd_load(rec->close_state)) + "\n";
            snd_is_playing(0);
            report += "released=" + std::to_string(record(h) == nullptr) + "\n";
        },
        null_backend(true));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "looping=-1\ndue=2\nreleased=1\n");
}

TEST(SoundHandleStates, PastTheSourceLimitASamplePlaysNothing) {
    // OpenAL Soft makes 256 sources by default; the handles past that have none.
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(1.0, 440);
            std::vector<int32_t> handles;
            int32_t silent = 0, playing = 0;
            // Three hundred plays against 256 sources: the last 44 are expected to get no source,
            // and no error is raised.
            for (int32_t i = 0; i < 300; ++i) {
                int32_t h = stereo_sample(pcm, 0);
                handles.push_back(h);
                snd_play_handle(h);
                // A handle with al_source 0 has no OpenAL source and plays nothing.
                if (record(h)->al_source == 0) ++silent;
                if (snd_is_playing(h)) ++playing;
            }
            report += "silent=" + std::to_string(silent) + " playing=" + std::to_string(playing) +
                      " errors=" + take_error() + "\n";
            // Stopped sounds give their sources back when a play needs one, even
            // before anything refreshes their handles.
            for (int32_t h : handles) snd_stop_handle(h);
            // After every handle has been stopped, replaying the last one must find a source and
            // play.
            snd_play_handle(handles.back());
            report += "later=" + std::to_string(snd_is_playing(handles.back())) +
                      " kept=" + std::to_string(record(handles.back())->al_source != 0) + "\n";
            snd_stop_handle(handles.back());
            // All handles are stopped before closing, so each close frees at once and none remain
            // in use.
            for (int32_t h : handles) snd_close_handle(h);
            report += "left=" + std::to_string(in_use(snd_handle_list)) + "\n";
        },
        null_backend());
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "silent=44 playing=256 errors=0\nlater=-1 kept=1\nleft=0\n");
}

// ---- What reaches the output -------------------------------------------------

// The sounding stretch of a capture.
struct Span {
    // Both ends count as frames: first 10 and last 19 give 10 frames.
    int64_t first, last;
    int64_t frames() const { return last - first + 1; }
};

Span sounding(const Wav& wav) {
    // Sound detection is left to wav_file. The callers treat a negative first frame as a capture
    // with no sound.
    return {wav_file::first_sound(wav), wav_file::last_sound(wav)};
}

TEST(SoundHandleCapture, LimitOfAFifthOfASecondStopsTheSample) {
    Result r = sound_capture::run([](std::string& report) {
        std::vector<int16_t> pcm = square(1.0, 440);
        int32_t h = stereo_sample(pcm, 0);
        snd_set_play_limit(h, 0.2);
        snd_play_handle(h);
        // Right after play the sample reads as playing. By 400 ms the 0.2 s limit has stopped it,
        // and the capture must sound for 0.17 to 0.30 s, about 7497 to 13230 frames.
        report += "right_after=" + std::to_string(snd_is_playing(h)) + "\n";
        plat_sleep_ms(400);
        report += "later=" + std::to_string(snd_is_playing(h)) + "\n";
    });
    ASSERT_TRUE(r.finished) << r.report;
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(r.report, "right_after=-1\nlater=0\n");
    Span s = sounding(r.wav);
    ASSERT_GE(s.first, 0);
    double seconds = static_cast<double>(s.frames()) / 44100;
    EXPECT_GE(seconds, 0.17);
    EXPECT_LE(seconds, 0.30);
}

TEST(SoundHandleCapture, SeekWhileStoppedPlaysOnlyTheRest) {
    Result r = sound_capture::run(
        [](std::string& report) {
            // A 2 s wave switches from 440 Hz to 1000 Hz at 1.5 s. A seek to 1.5 s should leave
            // 0.5 s of 1000 Hz, 22050 frames ±2%.
            std::vector<int16_t> pcm = square(2.0, 440, 1000, 1.5);
            int32_t h = stereo_sample(pcm, SND_CAP_SEEK);
            snd_set_play_position(h, 1.5);
            snd_play_handle(h);
            report += "errors=" + take_error() + "\n";
        },
        Options{.tail_ms = 800});
    ASSERT_TRUE(r.finished) << r.report;
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(r.report, "errors=0\n");
    Span s = sounding(r.wav);
    ASSERT_GE(s.first, 0);
    EXPECT_NEAR(static_cast<double>(s.frames()), 22050, 22050 * 0.02);
    // Half a second of 1000 Hz, not of 440 Hz.
    EXPECT_NEAR(wav_file::upward_crossings(r.wav, s.first, s.last + 1), 500, 5);
}

TEST(SoundHandleCapture, PlayingAgainRestartsWithoutAGap) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::vector<int16_t> pcm = square(1.0, 441);
            int32_t h = stereo_sample(pcm, 0);
            snd_play_handle(h);
            plat_sleep_ms(300);
            // The second play at 300 ms restarts the 1 s sample, so the sound should last about
            // 0.3 + 1.0 = 1.3 s. The 1300 ms tail keeps the capture running past the restarted
            // play.
            snd_play_handle(h);
            report += "errors=" + take_error() + "\n";
        },
        Options{.tail_ms = 1300});
    ASSERT_TRUE(r.finished) << r.report;
    ASSERT_TRUE(r.wav.valid);
    Span s = sounding(r.wav);
    ASSERT_GE(s.first, 0);
    double seconds = static_cast<double>(s.frames()) / 44100;
    EXPECT_GE(seconds, 1.22);
    EXPECT_LE(seconds, 1.40);
    // The square wave has no silent frame: none may appear at the restart.
    int64_t silent = 0;
    // Any frame with both channels at 0 inside the sounding span would be a gap at the restart.
    for (int64_t f = s.first; f <= s.last; ++f)
        if (r.wav.left(f) == 0 && r.wav.right(f) == 0) ++silent;
    EXPECT_EQ(silent, 0);
}

TEST(SoundHandleCapture, PositionAfterHalfASecond) {
    Result r = sound_capture::run([](std::string& report) {
        std::vector<int16_t> pcm = square(1.0, 440);
        int32_t h = stereo_sample(pcm, 0);
        snd_play_handle(h);
        plat_sleep_ms(500);
        // Reports the position in milliseconds using a scale of 1000. After a 500 ms sleep it must
        // fall between 450 and 600.
        report += "position=" + num(snd_get_play_position(h), 1000) + "\n";
    });
    ASSERT_TRUE(r.finished) << r.report;
    int64_t position = reported(r.report, "position");
    EXPECT_GE(position, 450);
    EXPECT_LE(position, 600);
    EXPECT_GE(wav_file::first_sound(r.wav), 0);
}

// ---- Two threads -------------------------------------------------------------

TEST(SoundHandleStress, CreatePlayLimitCopyCloseWhileTheServiceRuns) {
    Result r = sound_capture::run(
        [](std::string& report) {
            std::atomic<bool> stop{false};
            // A second thread calls snd_update every millisecond, so the service runs alongside
            // the creating and closing on this thread.
            std::thread service([&stop] {
                while (!stop.load()) {
                    snd_update();
                    plat_sleep_ms(1);
                }
            });
            std::vector<int16_t> pcm = square(0.05, 440);
            int32_t errors = 0;
            // Each of the 2000 rounds plays a 0.05 s sample with a 1 ms limit, copies it, and
            // closes both handles while the service may be stopping the sound.
            for (int32_t round = 0; round < 2000; ++round) {
                int32_t h = stereo_sample(pcm, kAllCaps);
                snd_play_handle(h);
                snd_set_play_limit(h, 0.001);
                int32_t copy = snd_copy_handle(h);
                snd_close_handle(h);
                snd_close_handle(copy);
                // A round that leaves an error is counted and cleared, so later rounds are not
                // refused.
                if (rt_get_pending_error() != 0) {
                    ++errors;
                    rt_test_clear_errors();
                }
            }
            int64_t start = sys_get_ticks_ms();
            // Reaps every 5 ms until no handle is in use, giving up after 10 s. The report then
            // shows any handles that remain.
            while (in_use(snd_handle_list) != 0 && sys_get_ticks_ms() - start < 10000) {
                snd_reap_closed_handles();
                plat_sleep_ms(5);
            }
            // The service thread is joined before the counts are read, so no snd_update runs
            // during the report.
            stop.store(true);
            service.join();
            report += "errors=" + std::to_string(errors) +
                      " handles=" + std::to_string(in_use(snd_handle_list)) +
                      " datas=" + std::to_string(in_use(snd_data_list)) + "\n";
        },
        null_backend());
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "errors=0 handles=0 datas=0\n");
}

}  // namespace
