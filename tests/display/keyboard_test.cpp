// The key model fed with key codes and toolkit callbacks, no display: what INKEY$,
// the key-event function, the key-down function, the port-&H60 queue and the BIOS
// keyboard flags see.
#include "display/keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "devices/files.h"
#include "screen/key_bar.h"
#include "tests/support/test_startup.h"

namespace {

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        basic_key_state(0, RT_ACTION_OFF);
        for (int32_t n = 1; n <= 31; ++n) basic_on_key_gosub(n, 0, 0);
        for (int32_t n = 15; n <= 29; ++n)
            rt_key_slots[n].scan_code = rt_key_slots[n].shift_flags = 0;
        run_control.pause_flag.store(0);
        run_control.quit_requested.store(0);
        run_control.exit_request.store(0);
        run_control.exit_trapped.store(0);
        rt_test_clear_errors();
    }
    void TearDown() override {
        run_control.pause_flag.store(0);
        run_control.quit_requested.store(0);
        run_control.exit_request.store(0);
        rt_test_clear_errors();
    }

    static void press(int32_t code) {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_code_down(code);
    }
    static void release(int32_t code) {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_code_up(code);
    }
    static void tap(int32_t code) {
        press(code);
        release(code);
    }
    static std::string inkey() {
        uint32_t mark = bstr_temp_mark();
        BasicString* s = basic_inkey_str();
        std::string text(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
        bstr_free_temporaries(mark, 0);
        return text;
    }
    static std::vector<int32_t> events() {
        std::vector<int32_t> seen;
        for (int32_t code; (code = kbd_pop_key_event()) != 0;) seen.push_back(code);
        return seen;
    }
    static std::vector<int32_t> port_reads(int n) {
        std::vector<int32_t> seen;
        for (int i = 0; i < n; ++i) seen.push_back(kbd_read_scan_port());
        return seen;
    }
    static uint8_t peek(uint32_t address) { return mem_conventional[address]; }
};

TEST_F(KeyboardTest, ModifierCombinationsThroughTheToolkitCallbacks) {
    struct Case {
        const char* what;
        int special;        // modifier key held through the special callback, 0 none
        unsigned char key;  // what the keyboard callback delivers
        std::string expected;
    };
    const Case cases[] = {
        {"Ctrl+A arrives as 1", 114, 1, std::string("\x01", 1)},
        {"Alt+A", 116, 'a', std::string("\0\x1E", 2)},
        {"Shift+A", 112, 'A', "A"},
        {"Ctrl+2 stores ASCII 0, scan 3", 114, '2', std::string("\0\x03", 2)},
        {"the toolkit's 127 is the Del key", 0, 127, std::string("\0\x53", 2)},
        {"plain Tab", 0, 9, "\t"},
        {"Alt+Tab stores nothing", 116, 9, ""},
    };
    for (const Case& c : cases) {
        if (c.special) kbd_on_glut_special_down(c.special, 0, 0);
        kbd_on_glut_char_down(c.key, 0, 0);
        kbd_on_glut_char_up(c.key, 0, 0);
        if (c.special) kbd_on_glut_special_up(c.special, 0, 0);
        EXPECT_EQ(inkey(), c.expected) << c.what;
        EXPECT_EQ(inkey(), "") << c.what;
    }
}

TEST_F(KeyboardTest, CtrlLetterIgnoresCapsLockThatTheToolkitReportsAsShift) {
    // Caps Lock on: the key model holds 100301; Ctrl+A must still give 1 and a lower
    // case letter in the event ring, not 'A'.
    press(KBD_CAPS_LOCK);
    kbd_on_glut_special_down(114, 0, 0);
    kbd_on_glut_char_down(1, 0, 0);
    kbd_on_glut_char_up(1, 0, 0);
    kbd_on_glut_special_up(114, 0, 0);
    EXPECT_EQ(inkey(), std::string("\x01", 1));
    std::vector<int32_t> seen = events();
    ASSERT_EQ(seen.size(), 5u);  // Caps Lock, Ctrl, a, -a, -Ctrl
    EXPECT_EQ(seen[2], 'a');
}

TEST_F(KeyboardTest, ShiftTabFromTheHookIsBackTabEvenBeforeTheShiftKeyArrives) {
    kbd_on_glut_special_down(112, 0, 0);
    tap(9);
    kbd_on_glut_special_up(112, 0, 0);
    EXPECT_EQ(inkey(), std::string("\0\x0F", 2));
    // The hook saw Shift in the Tab's own event; the toolkit has not delivered the
    // Shift key yet.
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_note_event_modifiers(true, false);
        kbd_code_down(9);
        kbd_code_up(9);
    }
    EXPECT_EQ(inkey(), std::string("\0\x0F", 2));
    tap(9);  // the event's modifiers held for that one press only
    EXPECT_EQ(inkey(), "\t");
}

TEST_F(KeyboardTest, KeypadDelWithNumLockOffIsDel) {
    kbd_on_glut_special_down(111, 0, 0);  // the toolkit's number for it
    kbd_on_glut_special_up(111, 0, 0);
    EXPECT_EQ(inkey(), std::string("\0\x53", 2));
    EXPECT_EQ(events(), (std::vector<int32_t>{0x5300, -0x5300}));
}

// Alt+Tab: Alt goes down here and up in another window. The loss of the focus lets
// go of every modifier as its release would; the lock keys stay as they are.
TEST_F(KeyboardTest, FocusLossReleasesEveryHeldModifier) {
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_pending_companion = 301;
        kbd_code_down(KBD_CAPS_LOCK);
    }
    press(KBD_LEFT_ALT);
    press(KBD_RIGHT_CTRL);
    press(KBD_LEFT_SHIFT);
    EXPECT_EQ(peek(0x417), 0x40 | 0x08 | 0x04 | 0x02);
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_release_held_modifiers();
    }
    EXPECT_EQ(peek(0x417), 0x40);
    EXPECT_EQ(peek(0x418), 0);
    EXPECT_EQ(peek(0x496), 0x10);
    for (int32_t code : {KBD_LEFT_ALT, KBD_RIGHT_CTRL, KBD_LEFT_SHIFT})
        EXPECT_EQ(kbd_test_key_held(code), 0) << code;
    EXPECT_EQ(kbd_test_key_held(KBD_CAPS_LOCK), -1);
    EXPECT_EQ(events(),
              (std::vector<int32_t>{KBD_CAPS_LOCK, KBD_LEFT_ALT, KBD_RIGHT_CTRL, KBD_LEFT_SHIFT,
                                    -KBD_LEFT_SHIFT, -KBD_RIGHT_CTRL, -KBD_LEFT_ALT}));
    EXPECT_EQ(port_reads(7), (std::vector<int32_t>{58, 56, 29, 42, 42 + 128, 29 + 128, 56 + 128}));
    tap('a');
    EXPECT_EQ(inkey(), "a");  // not Alt+A
}

TEST_F(KeyboardTest, SixteenKeysKeepFifteen) {
    const std::string typed = "abcdefghijklmnop";
    for (char c : typed) tap(c);
    std::string read;
    for (std::string key; !(key = inkey()).empty();) read += key;
    EXPECT_EQ(read, typed.substr(0, 15));
}

// While a key wait runs, and for a moment after it ended, the window thread holds
// a press back while the buffer is full; at other times it hands every press over
// and the buffer drops what does not fit.
TEST_F(KeyboardTest, KeysAreHeldBackOnlyWhileAKeyWaitFindsTheBufferFull) {
    sys_fix_clock_for_test(50000);
    for (char c : std::string("abcdefghijklmno")) tap(c);
    EXPECT_FALSE(kbd_hold_keys_back()) << "no key wait: the full buffer drops";
    kbd_begin_key_wait();
    EXPECT_TRUE(kbd_hold_keys_back());
    EXPECT_EQ(inkey(), "a");
    EXPECT_FALSE(kbd_hold_keys_back()) << "room for one key";
    tap('p');
    EXPECT_TRUE(kbd_hold_keys_back());
    kbd_end_key_wait();
    EXPECT_TRUE(kbd_hold_keys_back()) << "a program reading key by key is back soon";
    sys_fix_clock_for_test(50099);
    EXPECT_TRUE(kbd_hold_keys_back());
    sys_fix_clock_for_test(50100);
    EXPECT_FALSE(kbd_hold_keys_back());
    sys_fix_clock_for_test(-1);
    std::string read;
    for (std::string key; !(key = inkey()).empty();) read += key;
    EXPECT_EQ(read, "bcdefghijklmnop");
}

// The window thread's side of a hand-over of the keys it queued, as its timer runs
// it: a press goes over while the BIOS buffer has room for it (or every one when
// the program asked for all of them); the rest wait in the queue in order. Keys are
// characters of a string or KeyCodes.
int32_t queued_code(char c) {
    return static_cast<uint8_t>(c);
}
int32_t queued_code(int32_t code) {
    return code;
}
template <class Queue>
void hand_over(Queue* queue) {
    if (queue->empty()) return;
    bool all = kbd_begin_hand_over();
    while (!queue->empty()) {
        int32_t code = queued_code(queue->front());
        if (!all && kbd_hold_keys_back()) {
            kbd_end_hand_over(true);
            return;
        }
        if (!all) kbd_begin_room_checked_press();
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_code_down(code);
        if (!all && kbd_end_room_checked_press()) {
            kbd_end_hand_over(true);
            return;
        }
        kbd_code_up(code);
        queue->erase(queue->begin());
    }
    kbd_end_hand_over(false);
}

// A menu reads A$ = INPUT$(1) until "!", the window thread handing keys over during
// the work after each key; a burst typed meanwhile runs far past the menu's keys.
// Then WHILE INKEY$ <> "": WEND empties the buffer before a question. The window
// thread hands keys over only while the program sleeps (an INKEY$ that answers at
// once gets nothing from it in between); after the flush it hands over all it has
// left. Every key of the burst was typed before the flush: none may come after it.
TEST_F(KeyboardTest, NoKeyHeldBackForRoomComesAfterTheBufferWasFoundEmpty) {
    const std::string menu_keys = "abcdefghij!";
    const std::string cases[] = {"0123456789ABCDEFGHIJKLMNOPQRST",
                                 std::string(20, 'x') + std::string(25, 'y') + "z"};
    for (const std::string& rest : cases) {
        SCOPED_TRACE(rest);
        sys_fix_clock_for_test(50000);  // the moment after the last key wait lasts
        kbd_reset_queues();
        std::string queue = menu_keys + rest;
        kbd_begin_key_wait();
        hand_over(&queue);  // the burst arrives while the menu waits for its first key
        kbd_end_key_wait();
        std::string menu;
        for (;;) {
            BasicString* key = basic_input_str(1, 0, 0);
            ASSERT_EQ(key->length, 1);
            menu += static_cast<char>(key->text[0]);
            bstr_free(key);
            hand_over(&queue);  // the work after the key
            if (menu.back() == '!') break;
        }
        EXPECT_EQ(menu, menu_keys);
        ASSERT_GT(queue.size(), 0u) << "keys are held back when the flush begins";

        std::atomic<bool> flushed{false};
        std::thread window([&] {
            while (!flushed.load()) {
                if (sys_wait_state().asleep)
                    hand_over(&queue);
                else
                    std::this_thread::yield();
            }
        });
        std::string emptied;
        for (std::string key; !(key = inkey()).empty();) emptied += key;
        flushed.store(true);
        window.join();
        EXPECT_EQ(emptied, rest) << "the flush takes every key, in order";

        sys_fix_clock_for_test(50100);  // later: nothing is held back any more
        while (!queue.empty()) hand_over(&queue);
        EXPECT_EQ(inkey(), "") << "a key typed before the flush came after it";
        sys_fix_clock_for_test(-1);
        kbd_reset_queues();
    }
}

// A hand-over that hands over everything it has ends the wait of an INKEY$ that found
// the buffer empty while it ran: that INKEY$ asked after the hand-over began (the
// program took the last key at once and looked again while a release was still to
// go over), so the end's answer to the requests it saw does not cover it, and no
// further press wakes it. It must wake at that end, not a wait step later.
TEST_F(KeyboardTest, AnInkeyThatFoundTheBufferEmptyDuringAHandOverWakesAtItsEnd) {
    kbd_reset_queues();
    kbd_begin_hand_over();
    press('a');  // the hand-over's last press
    EXPECT_EQ(inkey(), "a");
    std::string answer = "none yet";
    std::thread program([&] { answer = inkey(); });
    while (!sys_wait_state().asleep) std::this_thread::yield();
    int32_t seen = sys_wake_count();
    release('a');
    kbd_end_hand_over(false);
    EXPECT_NE(sys_wake_count(), seen) << "the INKEY$ sleeps on after the hand-over's end";
    program.join();
    EXPECT_EQ(answer, "");
}

// Keys the window thread holds back for room in the buffer were typed before a SLEEP
// that begins meanwhile (INPUT$(1) read a burst, then SLEEP asks for a key): SLEEP
// ends on a key pressed while it waits, so their presses, which go over once the
// moment after the key wait has passed, must not end it. A SLEEP that finds nothing
// held back leaves nothing behind either: a burst in a later key wait is held back
// for room as before, not handed over whole to be cut at the full buffer.
TEST_F(KeyboardTest, KeysHeldBackBeforeASleepBeganDoNotEndIt) {
    auto sleep_until_key = [](std::string* queue, int64_t later, bool* ended) {
        sys_sleep_wake.store(0);
        *ended = false;
        std::thread program([ended] {
            basic_sleep(0, 0);
            *ended = true;
        });
        // The window thread's timer, until SLEEP sleeps in its own wait (not in one
        // for the window thread).
        while (!sys_program_quiet().asleep || sys_wait_state().asleep) {
            hand_over(queue);
            std::this_thread::yield();
        }
        sys_fix_clock_for_test(later);  // the moment after the key wait is over
        while (!queue->empty()) hand_over(queue);
        EXPECT_EQ(sys_sleep_wake.load(), 0) << "a key typed before the SLEEP ended it";
        tap('z');  // a key pressed while SLEEP waits ends it
        program.join();
    };
    const std::string burst = "abcdefghijklmnopq";
    sys_fix_clock_for_test(50000);
    kbd_reset_queues();
    std::string queue = burst;
    kbd_begin_key_wait();
    hand_over(&queue);
    kbd_end_key_wait();
    ASSERT_EQ(queue, "pq");
    bool ended = false;
    sleep_until_key(&queue, 50100, &ended);
    EXPECT_TRUE(ended);

    kbd_reset_queues();
    sleep_until_key(&queue, 60000, &ended);  // nothing held back
    kbd_reset_queues();
    queue = burst;
    kbd_begin_key_wait();
    hand_over(&queue);
    kbd_end_key_wait();
    EXPECT_EQ(queue, "pq") << "the burst was handed over whole";
    sys_fix_clock_for_test(60100);
    while (!queue.empty()) hand_over(&queue);
    sys_fix_clock_for_test(-1);
    kbd_reset_queues();
}

// KEY 1, "hello", and F1 typed in a burst while INPUT$ reads: F1 comes up when the
// buffer has room for three keys. It is not full, so the window thread lets F1
// through; its text must not be cut at the room left: F1 waits, with the keys
// behind it, until the whole text fits.
TEST_F(KeyboardTest, ASoftKeyWaitsForRoomForItsWholeTextWhileKeysAreHeldBack) {
    uint32_t mark = bstr_temp_mark();
    basic_key_define(1, bstr_new_from_chars("hello", 5));
    bstr_free_temporaries(mark, 0);
    sys_fix_clock_for_test(50000);
    kbd_reset_queues();
    kbd_begin_key_wait();
    for (char c : std::string("abcdefghijkl")) tap(c);
    std::vector<int32_t> queue = {0x3B00, 'x'};  // F1, then x
    hand_over(&queue);
    EXPECT_EQ(queue.size(), 2u) << "F1 went over into too little room";
    EXPECT_EQ(kbd_is_key_held(0x3B00), 0) << "a press that waits is not down yet";
    std::string read = inkey();
    read += inkey();
    hand_over(&queue);
    EXPECT_EQ(queue, std::vector<int32_t>{'x'}) << "F1 fits now; x finds the buffer full";
    for (int i = 0; i < 15; ++i) read += inkey();
    hand_over(&queue);
    for (std::string key; !(key = inkey()).empty();) read += key;
    EXPECT_EQ(read, "abcdefghijklhellox");
    kbd_end_key_wait();
    sys_fix_clock_for_test(-1);
    basic_key_define(1, bstr_new_from_chars("", 0));
    bstr_free_temporaries(mark, 0);
    kbd_reset_queues();
}

// A character typed beyond ASCII whose code-page byte is a control character reaches
// INKEY$ as that byte, as the key of the byte does; the line editor's reader alone
// learns that it was typed as a character. The mark goes with the cell: the real
// key stored in the same cell later is no symbol.
TEST_F(KeyboardTest, SymbolsBeyondAsciiKeepTheirInkeyBytesAndAreMarkedForTheEditor) {
    struct Case {
        uint32_t code_point;
        std::string inkey;
    };
    const Case cases[] = {{0x266A, "\r"}, {0x25D8, "\b"}, {0x25CB, "\t"}, {0xE9, "\x82"}};
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_unicode_char_down(c.code_point);
            kbd_unicode_char_up(c.code_point);
        }
        tap(static_cast<uint8_t>(c.inkey[0]));  // the key of the same byte
        EXPECT_EQ(inkey(), c.inkey) << c.code_point;
        uint32_t mark = bstr_temp_mark();
        uint8_t symbol = 0xFF;
        BasicString* key = kbd_inkey_symbol_str(&symbol);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->text), key->length), c.inkey);
        EXPECT_EQ(symbol, 0) << "the real key " << c.code_point;
        bstr_free_temporaries(mark, 0);
    }
    for (int round = 0; round < 2; ++round) {  // every cell once as a symbol, once not
        for (int i = 0; i < 16; ++i) {
            bool as_symbol = (i + round) % 2 == 0;
            if (as_symbol) {
                std::lock_guard<std::mutex> hold(kbd_lock);
                kbd_unicode_char_down(0x266A);
                kbd_unicode_char_up(0x266A);
            } else {
                tap(13);
            }
            uint32_t mark = bstr_temp_mark();
            uint8_t symbol = 0xFF;
            BasicString* key = kbd_inkey_symbol_str(&symbol);
            ASSERT_EQ(key->length, 1);
            EXPECT_EQ(key->text[0], 13);
            EXPECT_EQ(symbol, as_symbol ? 13 : 0) << round << " " << i;
            bstr_free_temporaries(mark, 0);
        }
    }
}

// A program that empties the buffer by POKE and then puts a key of its own into it
// (the cell bytes, then the tail) gets that key: an Enter put where a typed note
// symbol was left unread is an Enter for the line editor, not the symbol.
TEST_F(KeyboardTest, AKeyPokedIntoTheBufferIsNoSymbolOfAnEarlierTypedKey) {
    struct Case {
        const char* what;
        uint8_t clear_head, clear_tail;  // where the POKEs that empty the buffer leave it
    };
    const Case cases[] = {{"head and tail to the first cell", 30, 30},
                          {"head to the tail", 32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kbd_reset_queues();
        basic_def_seg(0, 1);           // DEF SEG = 0
        for (int i = 0; i < 2; ++i) {  // two notes typed, left unread: cells 30 and 32
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_unicode_char_down(0x266A);
            kbd_unicode_char_up(0x266A);
        }
        basic_poke(0x41A, c.clear_head);
        basic_poke(0x41C, c.clear_tail);
        basic_poke(0x400 + c.clear_tail, 13);  // Enter, with its scan code
        basic_poke(0x401 + c.clear_tail, 0x1C);
        basic_poke(0x41C, c.clear_tail + 2);
        uint32_t mark = bstr_temp_mark();
        uint8_t symbol = 0xFF;
        BasicString* key = kbd_inkey_symbol_str(&symbol);
        ASSERT_EQ(key->length, 1);
        EXPECT_EQ(key->text[0], 13);
        EXPECT_EQ(symbol, 0) << "the poked Enter";
        bstr_free_temporaries(mark, 0);
        basic_def_seg(0, 0);
    }
}

TEST_F(KeyboardTest, PokedHeadAndTailStayInsideTheBuffer) {
    struct Case {
        uint8_t head, tail;
    };
    const Case cases[] = {{200, 7}, {0, 255}, {31, 61}, {62, 30}};
    for (const Case& c : cases) {
        mem_conventional[0x41A] = c.head;
        mem_conventional[0x41C] = c.tail;
        for (int i = 0; i < 20; ++i) inkey();  // never reads outside the cells
        mem_conventional[0x43E] = 0x5A;        // just past the last cell
        tap('x');
        EXPECT_EQ(mem_conventional[0x43E], 0x5A);
        std::string read;
        for (std::string key; !(key = inkey()).empty();) read += key;
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back(), 'x') << int(c.head) << " " << int(c.tail);
        EXPECT_GE(peek(0x41A), 30);
        EXPECT_LE(peek(0x41A), 60);
    }
}

TEST_F(KeyboardTest, TrappedKeyConsumesItsPressAndRelease) {
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    tap(0x3B00);  // F1
    EXPECT_EQ(rt_key_slots[1].pending.load(), 1);
    EXPECT_EQ(inkey(), "");
    EXPECT_TRUE(events().empty());
    tap('a');  // the next key is queued normally
    EXPECT_EQ(inkey(), "a");
    EXPECT_EQ(events(), (std::vector<int32_t>{97, -97}));
}

TEST_F(KeyboardTest, HeldTrappedKeyDoesNotSwallowLaterReleases) {
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    for (int i = 0; i < 300; ++i) press(0x3B00);  // auto-repeat: 300 presses
    release(0x3B00);                              // one release
    EXPECT_EQ(rt_key_slots[1].pending.load(), 300);
    EXPECT_TRUE(events().empty());
    basic_key_state(1, RT_ACTION_OFF);
    tap(0x3B00);
    EXPECT_EQ(events(), (std::vector<int32_t>{0x3B00, -0x3B00}));
    // Every other key's release also still reaches the ring.
    basic_key_state(1, RT_ACTION_ON);
    for (int k = 0; k < 300; ++k) press(0x3B00);
    for (int c = 'a'; c <= 'z'; ++c) tap(c);
    release(0x3B00);
    std::vector<int32_t> seen = events();
    ASSERT_EQ(seen.size(), 52u);
    EXPECT_EQ(seen.back(), -'z');
}

TEST_F(KeyboardTest, UserTrapOnShiftF1NeedsShift) {
    rt_key_slots[15].scan_code = 0x3B;
    rt_key_slots[15].shift_flags = 1;
    basic_on_key_gosub(15, 9, 0);
    basic_key_state(15, RT_ACTION_ON);
    press(KBD_LEFT_CTRL);  // some other modifier first
    release(KBD_LEFT_CTRL);
    tap(0x3B00);
    EXPECT_EQ(rt_key_slots[15].pending.load(), 0);
    EXPECT_EQ(inkey(), std::string("\0\x3B", 2));
    press(KBD_RIGHT_SHIFT);
    tap(0x3B00);
    release(KBD_RIGHT_SHIFT);
    EXPECT_EQ(rt_key_slots[15].pending.load(), 1);
    EXPECT_EQ(inkey(), "");
}

TEST_F(KeyboardTest, PauseAndTheKeyThatEndsItAreConsumedReleasesQueued) {
    tap(KBD_PAUSE);
    EXPECT_EQ(run_control.pause_flag.load() & 1, 1);
    EXPECT_EQ(run_control.event_flag.load(), 1);
    tap('a');
    EXPECT_EQ(run_control.pause_flag.load() & 1, 0);
    EXPECT_EQ(inkey(), "");
    EXPECT_EQ(events(), (std::vector<int32_t>{-KBD_PAUSE, -'a'}));
    EXPECT_EQ(port_reads(2), (std::vector<int32_t>{0x9E, 0x9E}));
    // Ctrl+Num Lock pauses too.
    press(KBD_LEFT_CTRL);
    press(KBD_NUM_LOCK);
    EXPECT_EQ(run_control.pause_flag.load() & 1, 1);
}

TEST_F(KeyboardTest, BreakEndsOrIsRecordedForTheExitTrap) {
    tap(KBD_BREAK);
    EXPECT_EQ(run_control.quit_requested.load(), 1);
    run_control.quit_requested.store(0);
    run_control.exit_trapped.store(1);
    press(KBD_RIGHT_CTRL);
    tap(KBD_SCROLL_LOCK_KEY);  // Ctrl+Scroll Lock is Break
    release(KBD_RIGHT_CTRL);
    EXPECT_EQ(run_control.quit_requested.load(), 0);
    EXPECT_EQ(run_control.exit_request.load(), 2u);
    EXPECT_EQ(inkey(), "");
}

TEST_F(KeyboardTest, PortQueueGivesMakeBreakAndTheLastCodeAgain) {
    for (int i = 0; i < 5; ++i) press('a');  // auto-repeat adds no make code
    release('a');
    EXPECT_EQ(port_reads(3), (std::vector<int32_t>{0x1E, 0x9E, 0x9E}));
    EXPECT_EQ(inkey(), "a");  // but five keys in the buffer and the ring
    EXPECT_EQ(events().size(), 6u);
}

TEST_F(KeyboardTest, StartUpPortByteIsTheReleaseOfEsc) {
    EXPECT_EQ(kbd_read_scan_port(), 0x81);
}

TEST_F(KeyboardTest, HeldKeysAreHeldOnceAndLetGoByTheirMakeCode) {
    for (int i = 0; i < 4; ++i) press('a');
    EXPECT_EQ(kbd_test_key_held('a'), -1);
    release('a');
    EXPECT_EQ(kbd_test_key_held('a'), 0);
    // Shift goes up before the letter: the toolkit reports the release as 'a'.
    press(KBD_LEFT_SHIFT);
    press('A');
    release(KBD_LEFT_SHIFT);
    release('a');
    EXPECT_EQ(kbd_test_key_held('A'), 0);
    EXPECT_EQ(kbd_test_key_held('a'), 0);
    EXPECT_EQ(events(), (std::vector<int32_t>{97, 97, 97, 97, -97, KBD_LEFT_SHIFT, 'A',
                                              -KBD_LEFT_SHIFT, -'A'}));
}

TEST_F(KeyboardTest, KeyEventFunctionAndKeyDownFunction) {
    EXPECT_EQ(kbd_pop_key_event(), 0);
    tap('a');
    EXPECT_EQ(kbd_pop_key_event(), 97);
    EXPECT_EQ(kbd_pop_key_event(), -97);
    EXPECT_EQ(kbd_pop_key_event(), 0);
    EXPECT_EQ(kbd_test_key_held(0), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(KeyboardTest, KeypadKeysAndTheirTwins) {
    press(KBD_KEYPAD_NUM_0 + 8);  // keypad 8 with Num Lock
    EXPECT_EQ(kbd_test_key_held('8'), -1);
    release(KBD_KEYPAD_NUM_0 + 8);
    press(KBD_KEYPAD_NAV_0 + 8);  // keypad 8 without Num Lock is Up
    EXPECT_EQ(kbd_test_key_held(0x4800), -1);
    release(KBD_KEYPAD_NAV_0 + 8);
    EXPECT_EQ(inkey(), "8");
    EXPECT_EQ(inkey(), std::string("\0\x48", 2));
    EXPECT_EQ(events(), (std::vector<int32_t>{'8', -'8', 0x4800, -0x4800}));
    tap(KBD_KEYPAD_ENTER);
    EXPECT_EQ(inkey(), "\r");
}

TEST_F(KeyboardTest, NulAltEnterAndUnicodeInput) {
    tap(0);
    EXPECT_EQ(inkey(), std::string("\0", 1));
    EXPECT_EQ(events(), (std::vector<int32_t>{KBD_NUL, -KBD_NUL}));
    press(KBD_LEFT_ALT);
    tap(13);
    release(KBD_LEFT_ALT);
    EXPECT_EQ(inkey(), "");
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_unicode_char_down(0xFF21);  // full-width A
        kbd_unicode_char_up(0xFF21);
    }
    EXPECT_EQ(inkey(), "A");
}

// Characters beyond ASCII as the window hook hands them over: the code-page byte
// that shows the character, or, for one the code page lacks, its code point with bit
// 30 set, which is held and queued as a key event but stores nothing for INKEY$.
TEST_F(KeyboardTest, UnicodeCharactersBeyondAscii) {
    struct Case {
        uint32_t code_point;
        int32_t held_modifier;  // 0 none
        int32_t key_code;
        std::string inkey;
    };
    const Case cases[] = {
        {0xE9, 0, 130, "\x82"},                           // e acute
        {0xE7, 0, 135, "\x87"},                           // c cedilla
        {0xA3, 0, 156, "\x9C"},                           // pound sign
        {0xC9, KBD_LEFT_SHIFT, 144, "\x90"},              // capital E acute, typed with Shift
        {0xF6, KBD_LEFT_ALT, 148, "\x94"},                // no make code: Alt changes nothing
        {0x15F, 0, 0x40000000 | 0x15F, ""},               // s cedilla
        {0x131, KBD_LEFT_SHIFT, 0x40000000 | 0x131, ""},  // dotless i
    };
    for (const Case& c : cases) {
        if (c.held_modifier) press(c.held_modifier);
        events();
        {
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_unicode_char_down(c.code_point);
        }
        EXPECT_EQ(kbd_test_key_held(c.key_code), -1) << c.code_point;
        {
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_unicode_char_up(c.code_point);
        }
        if (c.held_modifier) release(c.held_modifier);
        EXPECT_EQ(kbd_test_key_held(c.key_code), 0) << c.code_point;
        EXPECT_EQ(inkey(), c.inkey) << c.code_point;
        EXPECT_EQ(inkey(), "") << c.code_point;
        std::vector<int32_t> seen = events();
        ASSERT_GE(seen.size(), 2u) << c.code_point;
        EXPECT_EQ(seen[0], c.key_code) << c.code_point;
        EXPECT_EQ(seen[1], -c.key_code) << c.code_point;
    }
}

TEST_F(KeyboardTest, BiosFlagsFollowTheHeldKeys) {
    EXPECT_EQ(peek(0x496), 0x10);
    press(KBD_LEFT_SHIFT);
    press(KBD_RIGHT_ALT);
    EXPECT_EQ(peek(0x417), 0x02 | 0x08);
    EXPECT_EQ(peek(0x496), 0x12);
    release(KBD_LEFT_SHIFT);
    release(KBD_RIGHT_ALT);
    EXPECT_EQ(peek(0x417), 0);
    tap(0x5200);  // Ins toggles Insert
    EXPECT_EQ(peek(0x417), 0x80);
    EXPECT_EQ(inkey(), std::string("\0\x52", 2));
    tap(0x5200);
    EXPECT_EQ(peek(0x417), 0);
    tap(KBD_SCROLL_LOCK_KEY);  // Scroll Lock toggles its pseudo key
    EXPECT_EQ(peek(0x417), 0x10);
    tap(KBD_SCROLL_LOCK_KEY);
    EXPECT_EQ(peek(0x417), 0);
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_pending_companion = 301;
        kbd_code_down(KBD_CAPS_LOCK);
    }
    EXPECT_EQ(peek(0x417), 0x40);
    EXPECT_EQ(port_reads(1), (std::vector<int32_t>{42}));
}

TEST_F(KeyboardTest, FullRingDropsItsOldestEvent) {
    for (int i = 0; i < 9000; ++i) press(i % 2 ? 'a' : 'b');
    std::vector<int32_t> seen = events();
    EXPECT_EQ(seen.size(), 8191u);
    EXPECT_EQ(seen.back(), 'a');  // the 9000th press
}

TEST_F(KeyboardTest, InkeyReturnsEmptyWhileAnErrorIsPending) {
    tap('a');
    rt_raise_error(5);
    EXPECT_EQ(inkey(), "");
    rt_test_clear_errors();
    EXPECT_EQ(inkey(), "a");
}

// A key the program takes (from INKEY$ or the key-event function) is answered by
// what it draws before its next sleep in a wait: that sleep, and only that one, wakes
// the housekeeping thread, which shows the page then instead of at its next pass.
TEST_F(KeyboardTest, TheSleepAfterAKeyIsTakenWakesTheHousekeepingThreadOnce) {
    struct Taker {
        const char* what;
        void (*take)();
    } takers[] = {
        {"INKEY$",
         [] {
             tap('a');
             EXPECT_EQ(inkey(), "a");
         }},
        {"the key-event function",
         [] {
             tap(KBD_LEFT_SHIFT);  // no character: only key events
             EXPECT_FALSE(events().empty());
         }},
    };
    sys_fix_clock_for_test(-1);
    events();
    while (!inkey().empty()) {
    }
    sys_wait_seconds(0.001);  // a sleep that has seen every key taken so far
    for (const Taker& taker : takers) {
        SCOPED_TRACE(taker.what);
        int32_t before = sys_housekeeping_wake_count();
        sys_wait_seconds(0.002);
        EXPECT_EQ(sys_housekeeping_wake_count(), before) << "no key taken";
        taker.take();
        int32_t taken = sys_housekeeping_wake_count();
        sys_wait_seconds(0.002);
        EXPECT_GT(sys_housekeeping_wake_count(), taken);
        int32_t answered = sys_housekeeping_wake_count();
        sys_wait_seconds(0.002);
        EXPECT_EQ(sys_housekeeping_wake_count(), answered) << "woken again";
    }
}

}  // namespace

TEST_F(KeyboardTest, SoftKeyTypesItsTextInsteadOfTheKey) {
    uint32_t mark = bstr_temp_mark();
    basic_key_define(1, bstr_new_from_chars("LIST", 4));
    bstr_free_temporaries(mark, 0);
    tap(0x3B00);  // F1
    std::string read;
    for (std::string key; !(key = inkey()).empty();) read += key;
    EXPECT_EQ(read, "LIST");
    basic_key_define(1, bstr_new_from_chars("", 0));  // no text: F1 is a key again
    bstr_free_temporaries(mark, 0);
    tap(0x3B00);
    EXPECT_EQ(inkey(), std::string("\0\x3B", 2));
}
