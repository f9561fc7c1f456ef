// The INPUT line editor without a display: keys go into the key model from a thread
// of their own, as the window thread delivers them, while the editor runs on the test
// thread; the test reads the text page's cells, the page pixels and the bytes of the
// targets.
#include "display/input_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/number_scan.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/keyboard.h"
#include "platform/platform.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/sound_capture.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int32_t kKeyUp = 72 * 256;  // an extended key: INKEY$ gives two bytes
// A script entry with this bit is a Unicode character, typed as the window hook
// types a character beyond ASCII.
constexpr int32_t kUnicode = 0x40000000;
// Type words as the editor reads them: a size, optionally or-ed with the TYPE_UNSIGNED or
// TYPE_FLOAT flag.
constexpr TypeWord kInt16 = 16;
constexpr TypeWord kUint16 = TYPE_UNSIGNED | 16;
constexpr TypeWord kInt64 = 64;
constexpr TypeWord kUint64 = TYPE_UNSIGNED | 64;
constexpr TypeWord kDouble = TYPE_FLOAT | 64;
constexpr TypeWord kExtended = TYPE_FLOAT | 256;
constexpr TypeWord kString = TYPE_STRING;

// One key code per byte of the text. Going through unsigned char keeps bytes of 128 and above
// positive. "\r" is 13 (Enter), "\b" is 8 (Backspace) and "\t" is 9 (Tab).
std::vector<int32_t> keys(const std::string& text) {
    std::vector<int32_t> codes;
    for (unsigned char c : text) codes.push_back(c);
    return codes;
}

// The value's bytes in host order, so a target's storage can be compared byte for byte.
template <typename T>
std::vector<uint8_t> bytes_of(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
std::vector<uint8_t> text_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The BIOS data area's keyboard-buffer head and tail words sit at 0x41A and 0x41C. Equal values
// mean the editor has taken every key typed so far.
bool bios_buffer_empty() {
    return mem_shared_byte(&mem_conventional[0x41A]).load() ==
           mem_shared_byte(&mem_conventional[0x41C]).load();
}

// Drives basic_input on the test thread while a feeder thread types. It also keeps the storage
// behind each input target and frees the strings it made.
class InputEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        // Tests start in automatic display; the manual-display test switches to 0 itself.
        disp_auto_refresh.store(1);
        kbd_reset_queues();
        mark = bstr_temp_mark();
    }
    void TearDown() override {
        // The feeder is joined first so that no key arrives while the strings and temporaries are
        // freed.
        if (feeder.joinable()) feeder.join();
        for (BasicString* s : strings) bstr_free(s);
        strings.clear();
        bstr_free_temporaries(mark, 0);
        // Some tests set these run-control flags; later tests need them cleared.
        run_control.stop_threads.store(0);
        run_control.threads_started.store(0);
        disp_auto_refresh.store(1);
        rt_test_trap_handler = nullptr;
        rt_test_clear_errors();
    }

    // Takes kbd_lock as the window thread does, then presses and releases one key. A code with the
    // kUnicode bit goes in as that character with the bit removed.
    static void tap(int32_t code) {
        std::lock_guard<std::mutex> hold(kbd_lock);
        if (code & kUnicode) {
            kbd_unicode_char_down(static_cast<uint32_t>(code & ~kUnicode));
            kbd_unicode_char_up(static_cast<uint32_t>(code & ~kUnicode));
            return;
        }
        kbd_code_down(code);
        kbd_code_up(code);
    }
    // Types the keys from another thread, a few at a time so that the BIOS buffer
    // (15 keys) never overflows; `between` runs after each key once the editor has
    // taken it.
    void type_async(std::vector<int32_t> codes, std::function<void(size_t)> between = nullptr) {
        // The thread gets its own copies of the script and the callback. Without a callback it
        // waits for an empty buffer only before keys 0, 8, 16 and so on, so at most 8 keys are
        // ever waiting in the 15-key buffer.
        feeder = std::thread([codes, between] {
            for (size_t i = 0; i < codes.size(); ++i) {
                if (between || i % 8 == 0)
                    while (!bios_buffer_empty()) plat_sleep_ms(1);
                tap(codes[i]);
                if (between) {
                    while (!bios_buffer_empty()) plat_sleep_ms(1);
                    between(i);
                }
            }
        });
    }
    void finish_typing() {
        if (feeder.joinable()) feeder.join();
    }

    // Points target k at storage of its own (a string descriptor for strings).
    void set_target(int32_t k, TypeWord type, int32_t fixed_length = 0) {
        input_targets.type[k] = type;
        // A fixed-length string is built over this target's bytes in fixed; a variable string
        // starts empty. Either way it goes into strings to be freed.
        if (type & TYPE_STRING) {
            BasicString* s =
                fixed_length > 0 ? bstr_new_fixed(fixed[k], fixed_length, 0) : bstr_new(0, 0);
            strings.push_back(s);
            input_targets.address[k] = s;
        } else {
            // 0xAB marks storage the editor has not written, which the pending-error test checks.
            memset(storage[k], 0xAB, sizeof storage[k]);
            input_targets.address[k] = storage[k];
        }
    }
    // For a string the length comes from the descriptor and size is ignored, so callers pass 0.
    std::vector<uint8_t> target_bytes(int32_t k, size_t size) {
        TypeWord type = input_targets.type[k];
        if (type & TYPE_STRING) {
            auto* s = static_cast<BasicString*>(input_targets.address[k]);
            return std::vector<uint8_t>(s->text, s->text + s->length);
        }
        return std::vector<uint8_t>(storage[k], storage[k] + size);
    }

    // The false flag ends no line, so the cursor stays after "? " the way INPUT leaves it behind
    // its prompt.
    static void prompt() { scr_print_bytes(reinterpret_cast<const uint8_t*>("? "), 2, false); }
    // Row `row` of the write page (a text page), trailing blanks removed.
    static std::string page_row(int32_t row) {
        // Cells take two bytes with the character first, so only the even bytes are read. Rows
        // count from 1. On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0,
        // which yields "".
        const ImageRecord& page = *img_dest;
        std::string text;
        for (int32_t column = 0; column < page.width; ++column)
            text += static_cast<char>(page.pixels[((row - 1) * page.width + column) * 2]);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // storage and fixed are indexed by target number: targets run from 1, so index 0 is unused.
    uint32_t mark = 1;
    std::thread feeder;
    std::vector<BasicString*> strings;
    uint8_t storage[8][32];
    uint8_t fixed[8][16];
};

TEST_F(InputEditorTest, KeystrokeScriptsGiveThePageTextAndTheTargetBytes) {
    struct Case {
        const char* what;
        std::vector<TypeWord> types;
        std::vector<int32_t> script;
        std::string row1;  // the page's first row after the call
        std::vector<std::vector<uint8_t>> stored;
    };
    // Each digit is checked against the target's range as it is typed. For "3.5E38" the text 3.5E3
    // is accepted, but the 8 would make 3.5E38, above the largest single, so it is refused: the
    // page shows "? 3.5E3" and the target gets 3500. A comma beyond the last target is refused in
    // the same way, so "1,2" for one target reads as 12.
    const std::vector<Case> cases = {
        {"single", {TYPE_SINGLE}, keys("12.5\r"), "? 12.5", {bytes_of(12.5f)}},
        {"a letter is refused", {TYPE_SINGLE}, keys("1x\r"), "? 1", {bytes_of(1.0f)}},
        {"3.5E38 is above the single range: its last digit is refused",
         {TYPE_SINGLE},
         keys("3.5E38\r"),
         "? 3.5E3",
         {bytes_of(3500.0f)}},
        {"1E39 too", {TYPE_SINGLE}, keys("1E39\r"), "? 1E3", {bytes_of(1000.0f)}},
        {"3.4E38 fits, one more exponent digit does not",
         {TYPE_SINGLE},
         keys("3.4E380\r"),
         "? 3.4E38",
         {bytes_of(3.4E38f)}},
        {"a single just above the largest one is refused, though its first digits pass",
         {TYPE_SINGLE},
         keys("3.4028236E38\r"),
         "? 3.4028236E3",
         {bytes_of(3402.8236f)}},
        {"0.00E1: no exponent after a zero-only number",
         {TYPE_SINGLE},
         keys("0.00E1\r"),
         "? 0.001",
         {bytes_of(0.001f)}},
        {"10.00E1: an exponent after a non-zero digit",
         {TYPE_SINGLE},
         keys("10.00E1\r"),
         "? 10.00E1",
         {bytes_of(100.0f)}},
        {"significant digits of a single with a fraction",
         {TYPE_SINGLE},
         keys("1234567.89\r"),
         "? 1234567.8",
         {bytes_of(1234567.8f)}},
        {"exponent digits do not start with 0",
         {TYPE_SINGLE},
         keys("2E05\r"),
         "? 2E0",
         {bytes_of(2.0f)}},
        {"one comma too many for one target",
         {TYPE_SINGLE},
         keys("1,2\r"),
         "? 12",
         {bytes_of(12.0f)}},
        {"two targets",
         {TYPE_SINGLE, TYPE_SINGLE_ELEMENT},
         keys("1.5,-2\r"),
         "? 1.5,-2",
         {bytes_of(1.5f), bytes_of(-2.0f)}},
        {"an empty line",
         {TYPE_SINGLE, kString},
         keys("\r"),
         "?",
         {bytes_of(0.0f), text_bytes("")}},
        {"Backspace", {TYPE_SINGLE}, keys("12\b3\r"), "? 13", {bytes_of(13.0f)}},
        {"Backspace on an empty line", {TYPE_SINGLE}, keys("\b\b7\r"), "? 7", {bytes_of(7.0f)}},
        {"the largest 16-bit integer; a further digit is refused",
         {kInt16},
         keys("327679\r"),
         "? 32767",
         {bytes_of(int16_t{32767})}},
        {"the smallest", {kInt16}, keys("-32768\r"), "? -32768", {bytes_of(int16_t{-32768})}},
        {"a leading zero", {kInt16}, keys("01\r"), "? 0", {bytes_of(int16_t{0})}},
        {"a minus alone", {kInt16}, keys("-\r"), "? -", {bytes_of(int16_t{0})}},
        {"hexadecimal as its bit pattern",
         {kInt16},
         keys("&HFFFF\r"),
         "? &HFFFF",
         {bytes_of(int16_t{-1})}},
        {"a fifth hexadecimal digit",
         {kInt16},
         keys("&H10000\r"),
         "? &H1000",
         {bytes_of(int16_t{0x1000})}},
        {"octal", {kInt16}, keys("&O177777\r"), "? &O177777", {bytes_of(int16_t{-1})}},
        {"unsigned 16 bits", {kUint16}, keys("655359\r"), "? 65535", {bytes_of(uint16_t{65535})}},
        {"no sign for unsigned", {kUint16}, keys("-5\r"), "? 5", {bytes_of(uint16_t{5})}},
        {"signed 64-bit limit",
         {kInt64},
         keys("92233720368547758079\r"),
         "? 9223372036854775807",
         {bytes_of(int64_t{9223372036854775807})}},
        {"signed 64-bit limit, one above",
         {kInt64},
         keys("9223372036854775808\r"),
         "? 922337203685477580",
         {bytes_of(int64_t{922337203685477580})}},
        {"signed 64-bit negative limit",
         {kInt64},
         keys("-9223372036854775808\r"),
         "? -9223372036854775808",
         {bytes_of(INT64_MIN)}},
        {"unsigned 64-bit limit",
         {kUint64},
         keys("18446744073709551615\r"),
         "? 18446744073709551615",
         {bytes_of(UINT64_MAX)}},
        {"64-bit hexadecimal",
         {kInt64},
         keys("&HFFFFFFFFFFFFFFFF1\r"),
         "? &HFFFFFFFFFFFFFFFF",
         {bytes_of(int64_t{-1})}},
        {"double with a D exponent", {kDouble}, keys("1.5D3\r"), "? 1.5D3", {bytes_of(1500.0)}},
        {"double range", {kDouble}, keys("1.8E308\r"), "? 1.8E30", {bytes_of(1.8E30)}},
        {"single takes no D", {TYPE_SINGLE}, keys("1D2\r"), "? 12", {bytes_of(12.0f)}},
        {"hexadecimal into a single", {TYPE_SINGLE}, keys("&HFF\r"), "? &HFF", {bytes_of(255.0f)}},
        {"a quoted field keeps its comma",
         {kString},
         keys("\"A,B\"\r"),
         "? \"A,B\"",
         {text_bytes("A,B")}},
        {"only a comma after the closing quote",
         {kString, kString},
         keys("\"A\"B,C\r"),
         "? \"A\",C",
         {text_bytes("A"), text_bytes("C")}},
        {"a quote inside a field is a character",
         {kString},
         keys("a\"b\r"),
         "? a\"b",
         {text_bytes("a\"b")}},
        {"LINE INPUT: Tab to the next multiple of 8",
         {TYPE_LINE_INPUT_STRING},
         keys("abc\tx\r"),
         "? abc     x",
         {text_bytes("abc     x")}},
        {"LINE INPUT: commas and quotes are text",
         {TYPE_LINE_INPUT_STRING},
         keys("\"a\",b\r"),
         "? \"a\",b",
         {text_bytes("\"a\",b")}},
        {"the ignored keys add nothing",
         {TYPE_SINGLE},
         {'1', 10, 11, 12, 28, 29, 30, 31, '2', 13},
         "? 12",
         {bytes_of(12.0f)}},
        {"extended keys are skipped",
         {kString},
         {'a', kKeyUp, 'b', 13},
         "? ab",
         {text_bytes("ab")}},
        {"Esc is a character of the line",
         {kString},
         {'a', 27, 'b', 13},
         "? a\x1b"
         "b",
         {text_bytes("a\x1b"
                     "b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts on a cleared page with empty key queues and fresh targets numbered
        // from 1.
        basic_cls(0, 0, 0);
        kbd_reset_queues();
        for (size_t k = 0; k < c.types.size(); ++k)
            set_target(static_cast<int32_t>(k + 1), c.types[k]);
        prompt();
        type_async(c.script);
        // The second argument 1 asks for a new line after Enter, which puts the cursor at column 1
        // of row 2.
        basic_input(static_cast<int32_t>(c.types.size()), 1);
        finish_typing();
        EXPECT_EQ(page_row(1), c.row1);
        EXPECT_EQ(img_dest->cursor_y, 2);  // Enter ended the line
        EXPECT_EQ(input_targets.type[1], c.types[0]) << "LINE INPUT's mark is taken away";
        EXPECT_EQ(img_dest->cursor_x, 1);
        for (size_t k = 0; k < c.stored.size(); ++k)
            EXPECT_EQ(target_bytes(static_cast<int32_t>(k + 1), c.stored[k].size()), c.stored[k])
                << "target " << k + 1;
        // set_target makes new strings for every case, so each case frees its own.
        for (BasicString* s : strings) bstr_free(s);
        strings.clear();
    }
    EXPECT_FALSE(rt_error_pending());
}

// Symbols typed beyond ASCII whose code-page bytes are those of the keys that edit
// the line (the note 13, Enter; the inverse bullet 8, Backspace; the circle 9, Tab;
// the bullet 7, the bell; the inverse circle 10 and the down triangle 31, ignored
// keys) are characters of the line, shown as their glyphs also when the line is
// redrawn. The real keys of those bytes keep what they do.
TEST_F(InputEditorTest, SymbolsBeyondAsciiAreCharactersOfTheLineNotEditingKeys) {
    // Code points of the symbols the comment above names; the kUnicode bit makes tap type them as
    // characters.
    const int32_t note = kUnicode | 0x266A, inverse_bullet = kUnicode | 0x25D8,
                  circle = kUnicode | 0x25CB, bullet = kUnicode | 0x2022,
                  inverse_circle = kUnicode | 0x25D9, down = kUnicode | 0x25BC;
    struct Case {
        const char* what;
        TypeWord type;
        std::vector<int32_t> script;
        std::string line;  // what the target holds, and the page shows after "? "
    };
    const std::vector<Case> cases = {
        {"the note is not Enter", TYPE_LINE_INPUT_STRING, {'A', 'B', note, 'C', 'D', 13}, "AB\rCD"},
        {"the inverse bullet is not Backspace",
         TYPE_LINE_INPUT_STRING,
         {'A', 'B', inverse_bullet, 'C', 'D', 13},
         "AB\bCD"},
        {"the circle is not Tab",
         TYPE_LINE_INPUT_STRING,
         {'A', 'B', circle, 'C', 'D', 13},
         "AB\tCD"},
        {"the bullet is not the bell, the others are not ignored",
         TYPE_LINE_INPUT_STRING,
         {bullet, inverse_circle, down, 13},
         "\a\n\x1f"},
        {"INPUT into a string", kString, {'A', note, 'B', 13}, "A\rB"},
        {"Backspace takes a symbol away and the redraw shows the glyphs",
         TYPE_LINE_INPUT_STRING,
         {'A', note, 'B', circle, 8, 'C', 13},
         "A\rBC"},
        {"Tab after a symbol counts it as a character",
         TYPE_LINE_INPUT_STRING,
         {'A', note, 9, 'B', 13},
         "A\r      B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        basic_cls(0, 0, 0);
        kbd_reset_queues();
        set_target(1, c.type);
        prompt();
        type_async(c.script);
        basic_input(1, 1);
        finish_typing();
        // A symbol stands in the target as its code-page byte, so the expected line holds control
        // bytes. The page row shows those same bytes as glyph cells.
        EXPECT_EQ(page_row(1), "? " + c.line);
        EXPECT_EQ(img_dest->cursor_y, 2);  // only the real Enter ended the line
        EXPECT_EQ(img_dest->cursor_x, 1);
        EXPECT_EQ(target_bytes(1, 0), text_bytes(c.line));
        EXPECT_TRUE(bios_buffer_empty()) << "nothing is left for the next reader";
        for (BasicString* s : strings) bstr_free(s);
        strings.clear();
    }
    // A symbol is no digit: a number refuses it like any other character.
    basic_cls(0, 0, 0);
    // A fresh target for the number case. The strings of the loop were already freed.
    set_target(1, TYPE_SINGLE);
    prompt();
    type_async({'1', note, '2', 13});
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(page_row(1), "? 12");
    EXPECT_EQ(target_bytes(1, 4), bytes_of(12.0f));
}

// The line ",5,ab,2.5" fills four targets. Target 1 gets an empty field and reads 0 instead of its
// 0xAB fill. Target 2 carries TYPE_KEEP and still holds 77, although its field is 5. The 4-byte
// fixed string pads "ab" with two spaces, and the extended target gets 2.5.
TEST_F(InputEditorTest, TargetsAreClearedAtTheStartAndTheKeepBitKeepsIntegers) {
    set_target(1, kInt16);
    set_target(2, kInt16 | TYPE_KEEP);
    set_target(3, kString, 4);  // fixed-length: filled with spaces
    set_target(4, kExtended);
    int16_t kept = 77;
    memcpy(storage[2], &kept, sizeof kept);
    prompt();
    type_async(keys(",5,ab,2.5\r"));
    // Flag 0: Enter ends the input without moving to a new line.
    basic_input(4, 0);
    finish_typing();
    EXPECT_EQ(target_bytes(1, 2), bytes_of(int16_t{0}));
    EXPECT_EQ(target_bytes(2, 2), bytes_of(int16_t{77}));  // not written
    EXPECT_EQ(target_bytes(3, 0), text_bytes("ab  "));
    long double extended = 0;
    // Only the first 10 bytes are filled; extended starts at 0 so its other bytes do not decide
    // the comparison.
    memcpy(&extended, storage[4], 10);
    EXPECT_EQ(extended, 2.5L);
    EXPECT_EQ(img_dest->cursor_y, 1) << "no new line without the flag";
}

// The d would make the field longer than 3, so the editor refuses it and it does not appear on the
// page either.
TEST_F(InputEditorTest, AFixedLengthStringRefusesALongerField) {
    set_target(1, TYPE_LINE_INPUT_STRING, 3);
    prompt();
    type_async(keys("abcd\r"));
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(target_bytes(1, 0), text_bytes("abc"));
    EXPECT_EQ(page_row(1), "? abc");
}

TEST_F(InputEditorTest, TheLineHoldsAtMost255Characters) {
    set_target(1, TYPE_LINE_INPUT_STRING);
    type_async(keys(std::string(300, 'a') + "\b\tb\r"));
    basic_input(1, 1);
    finish_typing();
    // 255 characters, one taken back, a Tab's one blank up to 255 and no room for b.
    EXPECT_EQ(target_bytes(1, 0), text_bytes(std::string(254, 'a') + " "));
}

// Two Backspaces take away the 2 and then the comma, so only one field is left. Target 2 stays at
// its cleared value of 0.
TEST_F(InputEditorTest, ADeletedFieldNoLongerHoldsItsValue) {
    set_target(1, TYPE_SINGLE);
    set_target(2, TYPE_SINGLE);
    prompt();
    type_async(keys("1,2\b\b\r"));
    basic_input(2, 1);
    finish_typing();
    EXPECT_EQ(target_bytes(1, 4), bytes_of(1.0f));
    EXPECT_EQ(target_bytes(2, 4), bytes_of(0.0f));
    EXPECT_EQ(page_row(1), "? 1");
}

TEST_F(InputEditorTest, ALineThatReachesTheLastColumnGoesOnBelowAfterARedraw) {
    // "? " in columns 77 and 78: 1 and 2 fill the row and hold the cursor in column
    // 80; a refused x and a Backspace redraw the line, after which the next key must
    // still go to the next row, not over the 2.
    uint8_t spaces[76];
    // 76 blanks put "? " in columns 77 and 78, so 1 falls in column 79 and 2 in column 80. The x
    // is refused; 3 is typed and then rubbed out, and 4 goes to row 2, which gives 124. Enter's
    // new line then leaves the cursor on row 3.
    memset(spaces, ' ', sizeof spaces);
    scr_print_bytes(spaces, sizeof spaces, false);
    prompt();
    set_target(1, TYPE_SINGLE);
    type_async(keys("12x3\b4\r"));
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(page_row(1).substr(76), "? 12");
    EXPECT_EQ(page_row(2), "4");
    EXPECT_EQ(target_bytes(1, 4), bytes_of(124.0f));
    EXPECT_EQ(img_dest->cursor_y, 3);
}

TEST_F(InputEditorTest, GraphicsPageShowsAnXorCursorAndTakesItAwayAgain) {
    // SCREEN 12 is a graphics page with one byte per pixel, so its size in bytes is width times
    // height.
    basic_screen(12, 0, 0, 0, 0, 1);
    ImageRecord& page = *img_dest;
    size_t bytes = static_cast<size_t>(page.width) * page.height;
    // The picture a plain PRINT of the final line makes.
    prompt();
    // The reference picture: "? 1" printed with a line end, the line the script below leaves. The
    // page is then cleared so the real run starts from the same state.
    scr_print_bytes(reinterpret_cast<const uint8_t*>("1"), 1, true);
    std::vector<uint8_t> expected(page.pixels, page.pixels + bytes);
    basic_cls(0, 0, 0);

    prompt();
    set_target(1, TYPE_SINGLE);
    std::atomic<int> cursor_seen{0};
    // After the first key the callback polls for up to 2 s for the cursor cell: pixels 24 to 31 of
    // rows 0 to 15, all colour 15. The script types x and 2 and takes the 2 back, so the final
    // page must equal the reference, with no trace of the cursor or of the erased characters.
    type_async(keys("1x2\b\r"), [&](size_t i) {
        if (i != 0) return;
        // The cursor cell is column 4 of row 1: 8 x 16 pixels, foreground 15 on 0.
        for (int64_t deadline = sys_get_ticks_ms() + 2000; sys_get_ticks_ms() < deadline;
             plat_sleep_ms(1)) {
            bool all = true;
            for (int y = 0; y < 16; ++y)
                for (int x = 24; x < 32; ++x) all &= page.pixels[y * page.width + x] == 15;
            if (all) {
                cursor_seen = 1;
                break;
            }
        }
    });
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(cursor_seen.load(), 1);
    EXPECT_EQ(target_bytes(1, 4), bytes_of(1.0f));
    EXPECT_TRUE(std::vector<uint8_t>(page.pixels, page.pixels + bytes) == expected)
        << "the page differs from a plain PRINT of the line";
    // Puts back text mode 0 for the tests that follow.
    basic_screen(0, 0, 0, 0, 0, 1);
}

TEST_F(InputEditorTest, ManualDisplayIsAutomaticWhileTypingAndManualAfterOneMoreFrame) {
    run_control.threads_started.store(1);
    std::atomic<bool> composing{true};
    // Stands in for the display: it composes a frame whenever auto refresh is not 0. The editor's
    // return to manual display can only finish once one more frame has been composed.
    std::thread composer([&] {
        while (composing.load()) {
            if (disp_auto_refresh.load() != 0) disp_compose_frame();
            plat_sleep_ms(2);
        }
    });
    disp_auto_refresh.store(0);
    uint8_t cursor_shown = img_dest->cursor_shown;
    // Image handles from 2 up are counted, so any private image the editor makes and does not free
    // shows up as a difference.
    int images_before = 0;
    for (int32_t i = 2; i < img_count; ++i) images_before += img_record(i)->in_use;
    set_target(1, TYPE_SINGLE);
    // -2 is never a refresh state, so it shows whether the callback ran at all.
    std::atomic<int32_t> refresh_while_typing{-2};
    type_async(keys("5\r"), [&](size_t i) {
        if (i == 0) refresh_while_typing = disp_auto_refresh.load();
    });
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(disp_auto_refresh.load(), 0);
    composing = false;
    composer.join();
    EXPECT_EQ(refresh_while_typing.load(), 1);
    int images_after = 0;
    for (int32_t i = 2; i < img_count; ++i) images_after += img_record(i)->in_use;
    EXPECT_EQ(images_after, images_before) << "the private images are freed";
    EXPECT_EQ(img_get_source_handle(), img_get_dest_handle());
    EXPECT_EQ(img_dest->cursor_shown, cursor_shown);
}

TEST_F(InputEditorTest, StoppingTheThreadsEndsTheWait) {
    set_target(1, TYPE_SINGLE);
    // The threads are stopped after the second key, with no Enter typed. The editor still returns
    // and stores the 42 typed so far.
    type_async(keys("42"), [](size_t i) {
        if (i == 1) run_control.stop_threads.store(1);
    });
    basic_input(1, 1);
    finish_typing();
    EXPECT_EQ(target_bytes(1, 4), bytes_of(42.0f));
}

TEST_F(InputEditorTest, APendingErrorReturnsAtOnce) {
    set_target(1, kInt16);
    rt_raise_error(5);
    // An error is already pending, so the editor returns before clearing or writing the target and
    // before moving the cursor.
    basic_input(1, 1);
    EXPECT_EQ(storage[1][0], 0xAB) << "the target is not touched";
    EXPECT_EQ(img_dest->cursor_x, 1);
}

TEST_F(InputEditorTest, AConsolePageReadsStandardInput) {
    // A console image comes back as a negative handle whose record sits at the positive number.
    int console = img_create(80, 25, 0, 1);
    ASSERT_LT(console, 0);
    img_record(-console)->is_console = 1;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int saved_stdin = dup(STDIN_FILENO);
    // Standard input is replaced by a pipe that already holds the typed line. The original
    // descriptor is kept in saved_stdin and restored after the call.
    dup2(pipe_ends[0], STDIN_FILENO);
    const char typed[] = "7,x\n";
    ASSERT_EQ(write(pipe_ends[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    int32_t page = img_get_dest_handle();
    img_select_dest(console);
    set_target(1, kInt16);
    set_target(2, kString);
    basic_input(2, 1);
    img_select_dest(page);
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    img_free_handle(console, 1);
    EXPECT_EQ(target_bytes(1, 2), bytes_of(int16_t{7}));
    EXPECT_EQ(target_bytes(2, 0), text_bytes("x"));
}

// The key handlers of the test below, as ON KEY(1) GOSUB runs them.
constexpr int32_t kClockHandler = 1;   // LOCATE 1, 70: PRINT TIME$
constexpr int32_t kScreenHandler = 2;  // SCREEN 12
std::atomic<int32_t> handlers_run{0};
// Frees the TIME$ temporary at the end of the handler, as a statement would. The count shows
// whether the handler ran and how often.
void run_key_handler(int32_t id, int64_t) {
    uint32_t statement = bstr_temp_mark();
    if (id == kClockHandler) {
        basic_locate(1, 70, 0, 0, 0, 3);
        scr_print_string(basic_time_str_fn(), 1);
    } else if (id == kScreenHandler) {
        basic_screen(12, 0, 0, 0, 0, 1);
    }
    bstr_free_temporaries(statement, 0);
    handlers_run.fetch_add(1);
}

TEST_F(InputEditorTest, CtrlGRunsNoKeyHandlerInTheMiddleOfTheLine) {
    // ON KEY(1) armed with a press pending when INPUT starts. The bell pauses and
    // nothing else: the handler runs after the line, which is read whole and shown
    // where it was typed, however the handler moves the cursor or changes the screen.
    struct Case {
        const char* what;
        int32_t handler;
        std::vector<int32_t> script;
        std::string line;
    };
    const Case cases[] = {
        {"a clock on row 1", kClockHandler, {'a', 7, 'b', 13}, "ab"},
        {"SCREEN 12, then Backspace", kScreenHandler, {'a', 7, 'b', 8, 'c', 13}, "ac"},
    };
    rt_test_trap_handler = run_key_handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        basic_screen(0, 0, 0, 0, 0, 1);
        basic_cls(0, 0, 0);
        kbd_reset_queues();
        handlers_run.store(0);
        // Arms ON KEY(1) with a handler and turns it on; the count must show a press already
        // pending before INPUT starts.
        basic_on_key_gosub(1, c.handler, 0);
        basic_key_state(1, RT_ACTION_ON);
        ASSERT_TRUE(rt_count_key_trap(1));
        set_target(1, TYPE_LINE_INPUT_STRING);
        // The line goes on row 10, away from row 1 where the clock handler prints, so the check of
        // row 1 can see whether the handler ran.
        basic_locate(10, 1, 0, 0, 0, 3);
        prompt();
        type_async(c.script);
        // A line that never ends is ended by stopping the threads, so that the test
        // reports it instead of waiting for ever.
        std::atomic<bool> returned{false}, stopped{false};
        // Waits up to 20 s in 10 ms steps. If basic_input has not returned by then, it stops the
        // threads and wakes the waits so the test fails instead of hanging.
        std::thread watchdog([&returned, &stopped] {
            for (int waited = 0; waited < 20000 && !returned.load(); waited += 10)
                plat_sleep_ms(10);
            if (!returned.load()) {
                stopped.store(true);
                run_control.stop_threads.store(1);
                sys_wake_waits();
            }
        });
        basic_input(1, 1);
        returned.store(true);
        watchdog.join();
        finish_typing();
        EXPECT_FALSE(stopped.load()) << "Enter was never taken";
        run_control.stop_threads.store(0);
        EXPECT_EQ(handlers_run.load(), 0) << "no handler ran while the line was typed";
        EXPECT_EQ(target_bytes(1, 0), text_bytes(c.line));
        EXPECT_TRUE(img_dest->is_text);
        if (img_dest->is_text) {
            EXPECT_EQ(page_row(10), "? " + c.line);
            EXPECT_EQ(page_row(1), "");
            EXPECT_EQ(img_dest->cursor_y, 11);
        }
        // The press is still pending: its handler runs at the next check.
        rt_check_events(0);
        EXPECT_EQ(handlers_run.load(), 1);
        basic_key_state(1, RT_ACTION_OFF);
        basic_on_key_gosub(1, 0, 0);
        rt_test_clear_errors();
        for (BasicString* s : strings) bstr_free(s);
        strings.clear();
    }
    rt_test_trap_handler = nullptr;
    basic_screen(0, 0, 0, 0, 0, 1);
}

TEST(InputBellTest, CtrlGRingsPrintsSilentBellAndAddsNothing) {
    // In a process of its own with the audio device's wave back end: the keys wait in
    // the BIOS buffer before the call.
    sound_capture::Result result = sound_capture::run([](std::string& report) {
        // All four keys are queued before the call, so no feeder thread is needed; the 7 is
        // Ctrl-G.
        disp_auto_refresh.store(1);
        kbd_reset_queues();
        for (int32_t code : {int32_t{'a'}, 7, int32_t{'b'}, 13}) {
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_code_down(code);
            kbd_code_up(code);
        }
        BasicString* line = bstr_new(0, 0);
        input_targets.address[1] = line;
        input_targets.type[1] = TYPE_LINE_INPUT_STRING;
        basic_input(1, 1);
        report.assign(reinterpret_cast<const char*>(line->text), static_cast<size_t>(line->length));
    });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.report, "ab");
    ASSERT_TRUE(result.wav.valid);
    // PRINT's bell is a pause: no BEEP tone (nor any other) reaches the device.
    EXPECT_GT(result.wav.frames(), 0);
    // first_sound gives -1 when the recording has frames but no tone anywhere in them.
    EXPECT_EQ(wav_file::first_sound(result.wav), -1);
}

TEST(InputRadixTest, RadixFieldsAndTheirValues) {
    struct Case {
        const char* text;
        int32_t kind;
        uint64_t value;
    };
    // A bare prefix, or even empty text, is a radix field with value 0, so a field still being
    // typed is accepted. Letters match in either case. A digit outside the radix, an unknown
    // letter, or more digits than 64 bits take gives NONE, even when the extra digits are leading
    // zeros.
    const Case cases[] = {
        {"", INPUT_RADIX_HEX, 0},
        {"12", INPUT_RADIX_NONE, 0},
        {"&", INPUT_RADIX_HEX, 0},
        {"&H", INPUT_RADIX_HEX, 0},
        {"&o", INPUT_RADIX_OCTAL, 0},
        {"&X1", INPUT_RADIX_NONE, 0},
        {"&hfF", INPUT_RADIX_HEX, 255},
        {"&HG", INPUT_RADIX_NONE, 0},
        {"&HFFFFFFFFFFFFFFFF", INPUT_RADIX_HEX, UINT64_MAX},
        {"&H00000000000000001", INPUT_RADIX_NONE, 0},  // 17 digits, zeros or not
        {"&O17", INPUT_RADIX_OCTAL, 15},
        {"&O8", INPUT_RADIX_NONE, 0},
        {"&O1777777777777777777777", INPUT_RADIX_OCTAL, UINT64_MAX},
        {"&O2000000000000000000000", INPUT_RADIX_NONE, 0},  // 22 digits beyond 64 bits
        {"&O00000000000000000000001", INPUT_RADIX_NONE, 0},
    };
    for (const Case& c : cases) {
        // The 12345 preset shows whether the call wrote the value; it is compared only when the
        // kind is not NONE.
        uint64_t value = 12345;
        EXPECT_EQ(num_scan_input_radix(c.text, static_cast<int32_t>(strlen(c.text)), &value),
                  c.kind)
            << c.text;
        if (c.kind != INPUT_RADIX_NONE) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
