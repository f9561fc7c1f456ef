// PLAY: the music strings are rendered into a recording sink (what would go to the
// tone stream, and whether the statement would wait), and two captures through
// OpenAL Soft's wave back end check what reaches the output.
#include "devices/play.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arrays.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/program.h"
#include "core/strings.h"
#include "devices/sound.h"
#include "tests/support/sound_capture.h"
#include "tests/support/test_startup.h"

namespace {

struct Queued {
    std::vector<int16_t> samples;  // interleaved stereo
    bool wait;
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / 2; }
};

std::vector<Queued> queued;

void record_sink(int16_t* buffer, int32_t bytes, bool wait) {
    Queued q{std::vector<int16_t>(buffer, buffer + bytes / 2), wait};
    queued.push_back(std::move(q));
    free(buffer);
}

class PlayTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        play_reset_state();
        queued.clear();
    }
    void TearDown() override {
        play_reset_state();
        RuntimeTest::TearDown();
    }
    void play(const std::string& music) {
        play_music(reinterpret_cast<const uint8_t*>(music.data()),
                   static_cast<int64_t>(music.size()), record_sink);
    }
    // A tone wave as PLAY makes it.
    static std::vector<int16_t> tone(double frequency, double seconds, double volume) {
        int32_t bytes = 0;
        int16_t* wave = snd_make_tone_wave(frequency, seconds, volume, &bytes);
        std::vector<int16_t> v(wave, wave + bytes / 2);
        free(wave);
        return v;
    }
};

TEST_F(PlayTest, NoteAAtLoadIsHalfAmplitude1760HzThenItsGap) {
    play("A");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].wait);
    std::vector<int16_t> wave = tone(1760, 0.4375, 0.5);
    ASSERT_EQ(wave.size(), 19269u * 2);
    ASSERT_EQ(queued[0].frames(), 19269 + 2756);
    EXPECT_TRUE(std::equal(wave.begin(), wave.end(), queued[0].samples.begin()));
    int16_t peak = *std::max_element(wave.begin(), wave.end());
    EXPECT_GT(peak, 16000);
    EXPECT_LE(peak, 16383);
    for (int64_t i = 19269 * 2; i < queued[0].frames() * 2; ++i)
        ASSERT_EQ(queued[0].samples[i], 0) << i;
}

TEST_F(PlayTest, SettingsPersistBetweenStatements) {
    play("T180O2");
    EXPECT_TRUE(queued.empty());  // nothing to play
    play("A");
    ASSERT_EQ(queued.size(), 1u);
    std::vector<int16_t> wave = tone(440, 0.875 / 3, 0.5);
    ASSERT_EQ(wave.size(), 12830u * 2);
    EXPECT_TRUE(std::equal(wave.begin(), wave.end(), queued[0].samples.begin()));
    EXPECT_EQ(queued[0].frames(), 12830 + snd_bytes_for_duration(0.125 / 3) / 4);
}

TEST_F(PlayTest, DurationsOfRestsDotsLengthsAndTempo) {
    struct Case {
        const char* music;
        int64_t frames;
        bool exact;  // a rest; a note's tone is cut at its last rise, up to a period short
    } cases[] = {
        {"P4", 22050, true},     {"P4.", 33075, true},    {"P4..", 38587, true},
        {"P", 22050, true},      {"P8", 11025, true},     {"L8P", 11025, true},
        {"T240P4", 11025, true}, {"P1P1", 176400, true},  {"P4,P8", 22050, true},
        {"P8,P4", 22050, true},  {"p 4 p4", 44100, true}, {"MLP2", 44100, true},
        {"N33", 22049, false},   {"C0", 22049, false},    {"MLC1", 88200, false},
        {"MSC.", 33074, false},  {"C64", 1378, false},
    };
    for (const Case& c : cases) {
        play_reset_state();
        queued.clear();
        play(c.music);
        EXPECT_EQ(rt_get_pending_error(), 0) << c.music;
        ASSERT_EQ(queued.size(), 1u) << c.music;
        if (c.exact) {
            EXPECT_EQ(queued[0].frames(), c.frames) << c.music;
        } else {
            EXPECT_LE(queued[0].frames(), c.frames) << c.music;
            EXPECT_GT(queued[0].frames(), c.frames - 44100 / 440 - 1) << c.music;
        }
    }
}

TEST_F(PlayTest, PitchesOfLettersSignsNumbersAndOctaves) {
    struct Case {
        const char* music;
        int32_t pitch;  // semitones above 440 Hz
    } cases[] = {
        {"O2A", 0},    {"A", 24},        {"O2A#", 1}, {"O2A+", 1},  {"O2B-", 1},
        {"N45", 12},   {"O0C", -33},     {"O6B", 50}, {"O2>A", 12}, {"O2<A", -12},
        {"O0<A", -24}, {">>>>>>>A", 48}, {"o2a", 0},  {"N84", 51},  {"O2 C # 4", -8},
    };
    for (const Case& c : cases) {
        play_reset_state();
        queued.clear();
        std::string music = std::string("MLV100") + c.music;  // legato: one whole note
        play(music);
        ASSERT_EQ(queued.size(), 1u) << c.music;
        std::vector<int16_t> wave = tone(440 * std::pow(2.0, c.pitch / 12.0), 0.5, 1.0);
        ASSERT_EQ(queued[0].samples.size(), wave.size()) << c.music;
        EXPECT_TRUE(std::equal(wave.begin(), wave.end(), queued[0].samples.begin())) << c.music;
    }
    play_reset_state();
    play(">>>>>>>");
    EXPECT_EQ(play_settings.octave, 6);
    play("<<<<<<<<");
    EXPECT_EQ(play_settings.octave, 0);
}

TEST_F(PlayTest, ChordNotesSoundTogetherAddedAndClamped) {
    play("V100MLA,A");  // the same note twice: every sample doubled, then clamped
    ASSERT_EQ(queued.size(), 1u);
    std::vector<int16_t> wave = tone(1760, 0.5, 1.0);
    ASSERT_EQ(queued[0].samples.size(), wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        ASSERT_EQ(queued[0].samples[i], std::clamp(2 * wave[i], -32767, 32767)) << i;

    queued.clear();
    play("C,E,G");  // one chord of one note's length
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NEAR(queued[0].frames(), 22050, 50);

    queued.clear();
    play("C2,E4G4");  // the chord lasts as long as its longest note; G follows E
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NEAR(queued[0].frames(), 44100, 100);
}

TEST_F(PlayTest, ErrorsRaiseIllegalFunctionCallAndKeepEarlierSettings) {
    struct Case {
        const char* music;
        double tempo, length;
        int32_t octave;
        size_t queued;  // buffers queued before the error (by MB)
    } cases[] = {
        {"T31", 120, 4, 4, 0},
        {"L65", 120, 4, 4, 0},
        {"N85", 120, 4, 4, 0},
        {"O7", 120, 4, 4, 0},
        {"T200L8O3T31", 200, 8, 3, 0},
        {"T256", 120, 4, 4, 0},
        {"L0", 120, 4, 4, 0},
        {"C65", 120, 4, 4, 0},
        {"P0", 120, 4, 4, 0},
        {"C+#", 120, 4, 4, 0},
        {"N+", 120, 4, 4, 0},
        {"L", 120, 4, 4, 0},
        {"T", 120, 4, 4, 0},
        {"O", 120, 4, 4, 0},
        {"V", 120, 4, 4, 0},
        {"N", 120, 4, 4, 0},
        {"V101", 120, 4, 4, 0},
        {"M", 120, 4, 4, 0},
        {"MX", 120, 4, 4, 0},
        {"M5", 120, 4, 4, 0},
        {".", 120, 4, 4, 0},
        {",", 120, 4, 4, 0},
        {"L4.", 120, 4, 4, 0},
        {"N33,", 120, 4, 4, 0},
        {"C.4", 120, 4, 4, 0},
        {"X", 120, 4, 4, 0},
        {"5", 120, 4, 4, 0},
        {"<5", 120, 4, 3, 0},
        {"C=", 120, 4, 4, 0},
        {"L=\x02\x00", 120, 4, 4, 0},
        {"L99999999999999999999999999", 120, 4, 4, 0},
        {"O99999999999999999999999999999999999999", 120, 4, 4, 0},
        {"AMBT40AX", 40, 4, 4, 1},
    };
    for (const Case& c : cases) {
        play_reset_state();
        queued.clear();
        play(c.music);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.music;
        EXPECT_EQ(play_settings.tempo, c.tempo) << c.music;
        EXPECT_EQ(play_settings.note_length, c.length) << c.music;
        EXPECT_EQ(play_settings.octave, c.octave) << c.music;
        EXPECT_EQ(queued.size(), c.queued) << c.music;
        rt_test_clear_errors();
    }
}

TEST_F(PlayTest, BackgroundQueuesWithoutWaiting) {
    play("A MB A");  // the first A is queued with waiting at MB, the second without
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_TRUE(queued[0].wait);
    EXPECT_FALSE(queued[1].wait);
    EXPECT_EQ(play_settings.background, 1);
    queued.clear();
    play("MB A");  // background already: nothing queued at MB
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_FALSE(queued[0].wait);
    queued.clear();
    play("MF A");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].wait);
    EXPECT_EQ(play_settings.background, 0);
}

TEST_F(PlayTest, ArticulationSetsTheGap) {
    struct Case {
        const char* music;
        double gap;
    } cases[] = {{"ML", 0}, {"MS", 0.25}, {"MLMN", 0.125}, {"m s", 0.25}};
    for (const Case& c : cases) {
        play_reset_state();
        play(c.music);
        EXPECT_EQ(play_settings.gap_fraction, c.gap) << c.music;
    }
}

// Stores `bytes` at DS offset 0x100 and plays `command` with a reference to it.
void play_reference(PlayTest* t, const char* command, uint8_t type, const void* bytes, size_t n) {
    memcpy(mem_conventional + MEM_DEFAULT_SEGMENT * 16 + 0x100, bytes, n);
    std::string music = std::string(command) + "=" + std::string(1, static_cast<char>(type)) +
                        std::string("\x00\x01", 2);
    play_music(reinterpret_cast<const uint8_t*>(music.data()), static_cast<int64_t>(music.size()),
               record_sink);
}

TEST_F(PlayTest, VariableReferencesReadTheDataSegment) {
    struct Case {
        uint8_t type;
        uint8_t bytes[10];
        size_t n;
        int32_t pending;
        double length;  // L after the statement
    } cases[] = {
        {1, {8}, 1, 0, 8},
        {129, {16}, 1, 0, 16},
        {2, {32, 0}, 2, 0, 32},
        {130, {2, 0}, 2, 0, 2},
        {20, {64, 0, 0, 0}, 4, 0, 64},
        {148, {3, 0, 0, 0}, 4, 0, 3},
        {5, {5, 0, 0, 0, 0, 0, 0, 0}, 8, 0, 5},
        {133, {6, 0, 0, 0, 0, 0, 0, 0}, 8, 0, 6},
        {4, {0, 0, 0x20, 0x40}, 4, 0, 2},                        // 2.5 as a SINGLE: ties to even
        {8, {0, 0, 0, 0, 0, 0, 0x0C, 0x40}, 8, 0, 4},            // 3.5 as a DOUBLE: 4
        {6, {0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0x40}, 10, 0, 7},  // 7.0 extended
        {0x44, {0xF9}, 1, 0, 9},                                 // low 4 bits of 0xF9
        {0xC4, {0x0F}, 1, 5, 4},                                 // -1 as a length
        {0x7F, {1}, 1, 5, 4},                                    // a field of 63 bits
        {3, {1}, 1, 5, 4},                                       // no such type
        {20, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 5, 4},                 // -1 as a length
        {148, {0, 0, 0, 0x80}, 4, 5, 4},                         // 2^31
        {8, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, 8, 5, 4},            // NaN
    };
    for (const Case& c : cases) {
        play_reset_state();
        play_reference(this, "L", c.type, c.bytes, c.n);
        EXPECT_EQ(rt_get_pending_error(), c.pending) << int(c.type);
        EXPECT_EQ(play_settings.note_length, c.length) << int(c.type);
        rt_test_clear_errors();
    }
    // Only an upper bound is checked for O: a negative octave is taken unchanged, and
    // the pitch arithmetic of the note after it does not overflow.
    int32_t lowest = INT32_MIN;
    play_reset_state();
    queued.clear();
    play_reference(this, "O", 20, &lowest, 4);
    EXPECT_EQ(play_settings.octave, INT32_MIN);
    play("A<A");
    EXPECT_EQ(rt_get_pending_error(), 0);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].frames(), 2 * 22049);  // silent: the frequency is 0
    // V has only an upper bound too: a volume far below 0 still gives samples in range.
    rt_test_clear_errors();
    play_reset_state();
    queued.clear();
    play_reference(this, "V", 20, &lowest, 4);
    EXPECT_EQ(play_settings.volume, INT32_MIN);
    play("MLA");
    ASSERT_EQ(queued.size(), 1u);
    // The full-scale wave upside down.
    std::vector<int16_t> upright = tone(1760, 0.5, 1.0);
    EXPECT_EQ(queued[0].samples, tone(1760, 0.5, -1.0));
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(queued[0].samples[i], -upright[i]) << i;
    // A digit after a reference is an error.
    rt_test_clear_errors();
    play_reset_state();
    int8_t eight = 8;
    memcpy(mem_conventional + MEM_DEFAULT_SEGMENT * 16 + 0x100, &eight, 1);
    play(std::string("L=\x01\x00\x015", 6));
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// ---- A trap handler at the wait of a foreground MB ----

// What the handler does to the storage of the music string while PLAY waits at MB.
enum class Upset {
    grow_heap,    // makes and drops one string longer than the heap: the heap moves
    pack_heap,    // a small string in a nearly full heap: collection packs it
    erase_array,  // ERASE of the array whose element holds the string
    redim_array,  // REDIM of that array
};

Upset upset;
ArrayDescriptor* music_array;  // the element memory of the array cases
bool in_mb_wait;
int32_t runs_in_wait;
int32_t runs_elsewhere;

// The recording sink, and the wait of the real tone stream (the wait helper with its
// event check) whenever the statement waits.
void waiting_sink(int16_t* buffer, int32_t bytes, bool wait) {
    record_sink(buffer, bytes, wait);
    if (!wait) return;
    in_mb_wait = true;
    sys_wait_seconds(0.001);
    in_mb_wait = false;
}

void upsetting_handler(int32_t, int64_t) {
    ++(in_mb_wait ? runs_in_wait : runs_elsewhere);
    switch (upset) {
        case Upset::grow_heap:
            bstr_free(bstr_new(static_cast<int32_t>(string_heap.size), 0));
            break;
        case Upset::pack_heap:
            bstr_free(temp_string("TIME$ 12:00:00 !"));  // 16 bytes, as a clock shows
            break;
        case Upset::erase_array:
            rt_release_array(music_array);
            break;
        case Upset::redim_array:
            rt_release_array(music_array);
            rt_dim_dynamic(music_array, 99);
            break;
    }
}

// Fault mended: PLAY read the rest of its string after MB through its own pointer,
// which a handler run by the MB wait had left pointing into a freed heap block (a
// crash, or a use after free under the address sanitizer), at other strings' bytes
// after a collection packed the heap, or into an array's freed data.
TEST_F(PlayTest, HandlersAtTheMbWaitLeaveTheRestOfTheStringAsItWas) {
    struct Case {
        const char* name;
        Upset upset;
        const char* music;
    } cases[] = {
        {"grow", Upset::grow_heap, "L4CMBL16DEFGAB"},
        {"pack", Upset::pack_heap, "L2O3CMBP8O4L8CDE"},
        {"erase", Upset::erase_array, "L4CMBL16DEFGAB"},
        {"redim", Upset::redim_array, "L2O3CMBP8O4L8CDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string music = c.music;
        play_reset_state();
        queued.clear();
        play(music);
        std::vector<Queued> expected = std::move(queued);
        ASSERT_EQ(expected.size(), 2u);
        ASSERT_EQ(rt_get_pending_error(), 0);

        // The string as the program holds it: a string variable in the heap, or a
        // fixed-length string over an array element.
        bstr_set_heap_size(BSTR_INITIAL_HEAP);
        BasicString* variable = nullptr;
        BasicString* hole = nullptr;
        std::vector<BasicString*> fillers;
        uint8_t* text_before = nullptr;
        if (c.upset == Upset::grow_heap || c.upset == Upset::pack_heap) {
            // Packing: a freed string before the variable and short strings after it, so
            // that the packed strings cover the variable's old place, and a heap too full
            // for the handler's string; the slack that packing gives back keeps the heap
            // from growing.
            // The hole is longer than what the heap held before, so that what packing
            // gives back outweighs that.
            size_t hole_length = 4000 + string_heap.fill;
            if (c.upset == Upset::pack_heap) hole = heap_string(std::string(hole_length, 'x'), 0);
            variable = heap_string(music, 0);
            if (c.upset == Upset::pack_heap) {
                size_t count = (hole_length + 48) / 16 + 10;
                for (size_t i = 0; i < count; ++i)
                    fillers.push_back(heap_string(std::string(16, 'Z'), 0));
                bstr_set_heap_size(string_heap.fill);  // packed: the fill ends at the last text
                bstr_set_heap_size(string_heap.fill + 40);
                bstr_free(hole);
            }
            text_before = variable->text;
        } else {
            music_array = rt_new_dynamic_array();
            rt_dim_dynamic(music_array, 3);  // 16 bytes
            memcpy(music_array->data, music.data(), music.size());
            variable = bstr_new_fixed(music_array->data, static_cast<int32_t>(music.size()), 1);
        }
        uint64_t heap_size_before = string_heap.size;

        upset = c.upset;
        runs_in_wait = runs_elsewhere = 0;
        rt_test_trap_handler = upsetting_handler;
        basic_on_key_gosub(1, 1, 0);
        basic_key_state(1, RT_ACTION_ON);
        rt_count_key_trap(1);  // a press of F1 waiting for the next event check

        play_reset_state();
        queued.clear();
        play_music(variable->text, variable->length, waiting_sink);

        basic_key_state(1, RT_ACTION_OFF);
        basic_on_key_gosub(1, 0, 0);
        rt_test_trap_handler = nullptr;
        EXPECT_EQ(runs_in_wait, 1);
        EXPECT_EQ(runs_elsewhere, 0);
        EXPECT_EQ(rt_get_pending_error(), 0);
        ASSERT_EQ(queued.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(queued[i].wait, expected[i].wait) << i;
            EXPECT_TRUE(queued[i].samples == expected[i].samples) << i;
        }
        if (c.upset == Upset::pack_heap) {
            // The handler packed the heap, and the variable moved without a growth.
            EXPECT_EQ(string_heap.size, heap_size_before);
            EXPECT_NE(variable->text, text_before);
            EXPECT_EQ(text_of(variable), music);
        }
        if (variable->is_fixed) rt_release_array(music_array);
        bstr_free(variable);
        for (BasicString* filler : fillers) bstr_free(filler);
        rt_test_clear_errors();
    }
    bstr_set_heap_size(BSTR_INITIAL_HEAP);
}

// A handler run by the MB wait may PLAY itself and so change the tempo and the note
// length that PLAY keeps between statements. The rest of the interrupted string then
// goes on with the settings as they are, its notes of the default length as well as
// those with a length of their own (and as its octave and volume always did): here
// both notes after MB are played at the handler's tempo and length.
void playing_handler(int32_t, int64_t) {
    const std::string music = "T240L8";
    play_music(reinterpret_cast<const uint8_t*>(music.data()),
               static_cast<int64_t>(music.size()), waiting_sink);
}

TEST_F(PlayTest, APlayInAHandlerAtTheMbWaitSetsTheLengthsOfTheRest) {
    play("T240L8CC4");
    ASSERT_EQ(queued.size(), 1u);
    std::vector<int16_t> expected = queued[0].samples;

    play_reset_state();
    queued.clear();
    rt_test_trap_handler = playing_handler;
    basic_on_key_gosub(1, 1, 0);
    basic_key_state(1, RT_ACTION_ON);
    rt_count_key_trap(1);  // a press of F1 waiting for the next event check
    const std::string music = "T120L4CMBCC4";
    play_music(reinterpret_cast<const uint8_t*>(music.data()),
               static_cast<int64_t>(music.size()), waiting_sink);
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    rt_test_trap_handler = nullptr;

    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(play_settings.tempo, 240);
    EXPECT_EQ(play_settings.note_length, 8);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].frames() * 2, static_cast<int64_t>(expected.size()))
        << "the default note of the rest kept the length from before the handler";
    EXPECT_TRUE(queued[1].samples == expected);
}

TEST(PlayCapture, NoteAReachesTheOutputAsA1760HzTone) {
    sound_capture::Result r = sound_capture::run(
        [](std::string& report) {
            BasicString* music = bstr_new_from_cstr("A");
            basic_play(music);
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
        },
        sound_capture::Options{.tail_ms = 800});
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(r.report, "pending=0\n");
    int64_t first = wav_file::first_sound(r.wav);
    ASSERT_GE(first, 1);
    int64_t start = first - 1;
    int32_t bytes = 0;
    int16_t* wave = snd_make_tone_wave(1760, 0.4375, 0.5, &bytes);
    ASSERT_EQ(bytes, 19269 * 4);
    int64_t mismatches = 0;
    for (int64_t i = 0; i < 19269; ++i) {
        int16_t expected = wav_file::through_stream(wave[2 * i]);
        if (r.wav.left(start + i) != expected || r.wav.right(start + i) != expected) ++mismatches;
    }
    free(wave);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(wav_file::upward_crossings(r.wav, start, start + 19269), 769);
    // The gap and everything after it are silent.
    EXPECT_LT(wav_file::last_sound(r.wav), start + 19269);
}

TEST(PlayCapture, TempoAndOctaveCarryOverToTheNextPlay) {
    sound_capture::Result r = sound_capture::run(
        [](std::string& report) {
            basic_play(bstr_new_from_cstr("T180O2"));
            basic_play(bstr_new_from_cstr("A"));
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
        },
        sound_capture::Options{.tail_ms = 800});
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.wav.valid);
    EXPECT_EQ(r.report, "pending=0\n");
    int64_t first = wav_file::first_sound(r.wav);
    ASSERT_GE(first, 1);
    int64_t last = wav_file::last_sound(r.wav);
    EXPECT_LE(last - first + 2, 12830);
    EXPECT_GT(last - first + 2, 12830 - 101);
    EXPECT_EQ(wav_file::upward_crossings(r.wav, first - 1, first - 1 + 12830), 128);
}

// The statement itself, on the tone stream: the handler run by the MB wait grows the
// string heap, which moves the music string; PLAY goes on with the notes after MB.
TEST(PlayCapture, HeapGrownByAHandlerAtTheMbWaitLeavesPlayItsString) {
    sound_capture::Result r = sound_capture::run(
        [](std::string& report) {
            static int32_t runs = 0;
            rt_test_trap_handler = [](int32_t, int64_t) {
                ++runs;
                bstr_free(bstr_new(static_cast<int32_t>(string_heap.size), 0));
            };
            basic_on_key_gosub(1, 1, 0);
            basic_key_state(1, RT_ACTION_ON);
            rt_count_key_trap(1);
            BasicString* music = heap_string("L4CMBL16DEFGAB", 0);
            basic_play(music);
            report += "runs=" + std::to_string(runs) + "\n";
            report += "pending=" + std::to_string(rt_get_pending_error()) + "\n";
            bstr_free(music);
        },
        sound_capture::Options{.wave = false, .tail_ms = 0});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.report, "runs=1\npending=0\n");
}

}  // namespace
