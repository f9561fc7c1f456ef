// BEEP, SOUND and PLAY in real processes on a private Xvfb, the runtime's own
// housekeeping thread feeding OpenAL Soft's wave back end; the test reads the WAV
// file that the exit sequence completes when it closes the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/wav_file.h"
#include "tests/x11/harness.h"

namespace {

const std::string kSoundProgram = std::string(RT_PROGRAM_DIR) + "/sound_prog";

class SoundProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }

    void SetUp() override {
        dir = x11::make_temp_dir();
        out = dir + "/out.txt";
    }
    void TearDown() override { x11::kill_process(process); }

    // Runs a case to its end; returns its report and leaves the WAV in `wav`.
    std::map<std::string, int64_t> run_case(const std::string& which) {
        std::string wav_path = dir + "/out.wav", conf = dir + "/alsoft.conf";
        EXPECT_TRUE(wav_file::write_openal_conf(conf, wav_path));
        process = x11::spawn(server, kSoundProgram, {},
                             {{"RT_TEST_CASE", which},
                              {"RT_TEST_OUT", out},
                              {"ALSOFT_DRIVERS", "wave"},
                              {"ALSOFT_CONF", conf}});
        EXPECT_TRUE(x11::wait_exit(process, 20000));
        EXPECT_EQ(process.exit_code, 0);
        wav = wav_file::parse_wav(wav_file::read_file(wav_path));
        std::map<std::string, int64_t> times;
        std::string report = x11::read_file(out);
        size_t at = 0;
        while (at < report.size()) {
            size_t end = report.find('\n', at);
            std::string line = report.substr(at, end - at);
            size_t eq = line.find('=');
            if (eq != std::string::npos) times[line.substr(0, eq)] = atoll(line.c_str() + eq + 1);
            at = end == std::string::npos ? report.size() : end + 1;
        }
        return times;
    }

    // Sounding stretches of the left channel: [first, last] frame of each run of
    // sound separated by at least `gap` silent frames.
    std::vector<std::pair<int64_t, int64_t>> stretches(int64_t gap) const {
        std::vector<std::pair<int64_t, int64_t>> found;
        int64_t quiet = gap;
        for (int64_t f = 0; f < wav.frames(); ++f) {
            if (wav.left(f) == 0) {
                ++quiet;
                continue;
            }
            if (quiet >= gap) found.push_back({f, f});
            found.back().second = f;
            quiet = 0;
        }
        return found;
    }

    static x11::Xvfb server;
    x11::Process process;
    std::string dir, out;
    wav_file::Wav wav;
};

x11::Xvfb SoundProgramTest::server;

TEST_F(SoundProgramTest, BeepThenSoundReachTheOutputInOrder) {
    auto times = run_case("beep_sound");
    ASSERT_TRUE(wav.valid);
    EXPECT_GE(times["beep"], 250);
    EXPECT_LE(times["beep"], 350);
    EXPECT_GE(times["sound"], 697);
    EXPECT_LE(times["sound"], 900);
    // Two tones: 783.99 Hz for 8776 frames, then 440 Hz for 44000 frames.
    auto found = stretches(100);
    ASSERT_EQ(found.size(), 2u);
    int64_t beep = found[0].first - 1, sound = found[1].first - 1;
    EXPECT_EQ(wav_file::upward_crossings(wav, beep, beep + 8776), 156);
    EXPECT_GT(found[0].second - beep + 1, 8776 - 57);
    EXPECT_LE(found[0].second - beep + 1, 8776);
    EXPECT_EQ(wav_file::upward_crossings(wav, sound, sound + 44000), 439);
    EXPECT_GT(found[1].second - sound + 1, 44000 - 101);
    EXPECT_LE(found[1].second - sound + 1, 44000);
}

TEST_F(SoundProgramTest, BackgroundPlayReturnsAtOnceAndForegroundWaits) {
    auto times = run_case("play");
    ASSERT_TRUE(wav.valid);
    EXPECT_LT(times["background"], 100);
    // The foreground A waits for what is queued before it (2 s of background notes)
    // and for its own sound: about 0.95 x 2.5 s - 250 ms in all.
    EXPECT_GE(times["foreground"], 1500);
    EXPECT_LE(times["foreground"], 2400);
    // Five notes of 440 Hz, each followed by its gap.
    auto found = stretches(1000);
    EXPECT_EQ(found.size(), 5u);
    for (const auto& note : found) {
        // 0.4375 s of tone (19293 frames) cut at its last rise: 192 periods.
        int64_t start = note.first - 1, frames = note.second - start + 1;
        EXPECT_GT(frames, 19293 - 2 * 101);
        EXPECT_LE(frames, 19293);
        EXPECT_EQ(wav_file::upward_crossings(wav, start, note.second + 1), 192);
    }
}

}  // namespace
