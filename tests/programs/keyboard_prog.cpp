// A program that reads the keyboard, the mouse and the input devices the way a
// compiled program does (statement protocol between reads) and reports what it saw
// through RT_TEST_OUT; RT_TEST_CASE picks what it does. The test types with xdotool
// or XTest and creates trigger files in the directory of RT_TEST_OUT.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/memory.h"
#include "core/program.h"
#include "core/program_end.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/composer.h"
#include "display/input_devices.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "tests/programs/test_program.h"

namespace {

int64_t monotonic_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t monotonic_ms() {
    return monotonic_us() / 1000;
}

// One line of the program: the statement protocol around a short sleep.
void statement(int32_t index, int ms) {
    rt_line_start(index, index);
    if (ms >= 0) plat_sleep_ms(ms);
    rt_statement_check(index);
}

// INKEY$ as hex bytes ("" when no key waits).
std::string inkey_hex() {
    uint32_t mark = bstr_temp_mark();
    BasicString* key = basic_inkey_str();
    std::string text;
    for (int32_t i = 0; i < key->length; ++i) {
        char byte[4];
        snprintf(byte, sizeof byte, i ? " %02X" : "%02X", key->text[i]);
        text += byte;
    }
    bstr_free_temporaries(mark, 0);
    return text;
}

void inkey_case() {
    test_report("ready");
    for (;;) {
        std::string key = inkey_hex();
        if (!key.empty()) {
            test_report(key);
        } else if (test_triggered("done")) {
            test_report("empty");
            return;
        }
        statement(10, 1);
    }
}

// INKEY$ and the key-event function side by side, each line saying which one saw
// the key.
void events_case() {
    test_report("ready");
    for (;;) {
        std::string key = inkey_hex();
        if (!key.empty()) test_report("inkey " + key);
        for (int32_t code = kbd_pop_key_event(); code != 0; code = kbd_pop_key_event())
            test_report("event " + std::to_string(code));
        statement(10, 1);
    }
}

void held_case() {
    test_report("ready");
    int characters = 0;
    bool was_held = false;
    while (!test_triggered("done")) {
        while (!inkey_hex().empty()) ++characters;
        bool held = kbd_test_key_held('a') == -1;
        if (held != was_held) test_report(held ? "held" : "released");
        was_held = held;
        statement(10, 5);
    }
    while (!inkey_hex().empty()) ++characters;
    test_report("characters " + std::to_string(characters));
}

void pause_case() {
    test_report("ready");
    while (!test_triggered("done")) {
        test_report("tick " + std::to_string(monotonic_ms()));
        statement(10, 50);
    }
    std::string key = inkey_hex();
    test_report("inkey [" + key + "]");
}

void caps_case() {
    int last = -1;
    basic_def_seg(0, 1);  // DEF SEG = 0: the BIOS data area
    while (!test_triggered("done")) {
        int caps = (basic_peek(0x417) >> 6) & 1;
        if (caps != last) test_report("caps " + std::to_string(caps));
        last = caps;
        statement(10, 1);
    }
}

void mouse_case() {
    // The frame of the 80 x 25 text screen (8 x 16 cells), handed in whole: the
    // window sizes itself to it and draws it 1:1.
    disp_auto_refresh.store(0);
    std::vector<uint32_t> frame(640 * 400, 0xFF000000u);
    disp_push_frame(640, 400, frame.data());
    test_report("ready");
    for (;;) {
        while (mouse_next_event()) {
            char line[160];
            snprintf(line, sizeof line, "x %.3f y %.3f left %d wheel %d move %g %g", mouse_get_x(),
                     mouse_get_y(), mouse_is_button_down(1), mouse_get_wheel(),
                     mouse_get_movement_x(), mouse_get_movement_y());
            test_report(line);
        }
        statement(10, 2);
    }
}

void devices_case() {
    test_report("devices " + std::to_string(joy_enumerate_devices()));
    uint32_t mark = bstr_temp_mark();
    BasicString* name = joy_get_device_name(1, 1);
    test_report("name " + std::string(reinterpret_cast<const char*>(name->text),
                                      static_cast<size_t>(name->length)));
    bstr_free_temporaries(mark, 0);
    test_report("stick " + std::to_string(basic_stick(0, 0, 0)));
    test_report("strig " + std::to_string(basic_strig(0, 0, 0)));
}

// One INKEY$: a key is echoed into the top-left cell of the displayed text page (as
// PRINT at 1,1 would) and reported with when INKEY$ had it (monotonic clock,
// microseconds).
void echo_one_key() {
    uint32_t mark = bstr_temp_mark();
    BasicString* key = basic_inkey_str();
    if (key->length == 1) {
        int64_t now = monotonic_us();
        ImageRecord* page = img_display.load();
        if (page && page->is_text) {
            uint16_t cell = static_cast<uint16_t>(key->text[0] | 0x0700);
            memcpy(page->pixels, &cell, sizeof cell);
        }
        test_report("key " + std::to_string(key->text[0]) + " " + std::to_string(now));
    }
    bstr_free_temporaries(mark, 0);
}

// Reads nothing until the key-event function has given the release of "t", so that
// every key typed up to it has gone through the key model, then reports what INKEY$
// gives.
void unread_case() {
    test_report("ready");
    while (kbd_pop_key_event() != -'t') statement(10, 1);
    std::string keys;
    for (std::string key = inkey_hex(); !key.empty(); key = inkey_hex()) keys += key + " ";
    test_report("keys " + keys);
}

// An INKEY$ loop without delay.
void echo_case() {
    test_report("ready");
    for (;;) {
        echo_one_key();
        statement(10, 1);
    }
}

// An INKEY$ loop with a 10 ms delay between its reads, as a program waiting for a
// key is written.
void echo_delay_case() {
    test_report("ready");
    for (;;) {
        rt_line_start(10, 10);
        echo_one_key();
        rt_statement_check(10);
        rt_line_start(20, 11);
        sys_wait_seconds(0.01);
        rt_statement_check(11);
    }
}

// SLEEP without seconds, again after every key.
void sleep_case() {
    test_report("ready");
    for (;;) {
        rt_line_start(10, 10);
        basic_sleep(0, 0);
        rt_statement_check(10);
    }
}

// END's "Press any key to continue" wait.
void end_case() {
    test_report("ready");
    rt_line_start(10, 10);
    basic_end();
}

// INPUT$(1) from the keyboard, again after every key.
void input_str_case() {
    test_report("ready");
    for (;;) {
        rt_line_start(10, 10);
        bstr_free(basic_input_str(1, 0, 0));
        rt_statement_check(10);
    }
}

// INPUT$(1) from the keyboard with 20 ms of work after every key, well inside the
// moment after a key wait in which keys still wait for room in the BIOS buffer:
// a burst takes the program a while to read.
void slow_reader_case() {
    test_report("ready");
    for (;;) {
        rt_line_start(10, 10);
        BasicString* key = basic_input_str(1, 0, 0);
        std::string line = "key " + std::to_string(key->length ? key->text[0] : 0);
        bstr_free(key);
        test_report(line);
        rt_statement_check(10);
        statement(11, 20);
    }
}

// A menu: A$ = INPUT$(1) with 30 ms of work after every key, until "!". Then the
// buffer is emptied before a question (WHILE INKEY$ <> "": WEND) and INKEY$ polled
// for 1.5 s: "menu" reports the menu's keys, "after" every key that came after the
// flush.
void menu_flush_case() {
    test_report("ready");
    std::string menu;
    for (;;) {
        rt_line_start(10, 10);
        BasicString* key = basic_input_str(1, 0, 0);
        char byte = key->length ? static_cast<char>(key->text[0]) : '\0';
        bstr_free(key);
        rt_statement_check(10);
        menu += byte;
        statement(11, 30);
        if (byte == '!') break;
    }
    test_report("menu " + menu);
    rt_line_start(20, 20);
    while (!inkey_hex().empty()) {
    }
    rt_statement_check(20);
    std::string after;
    for (int64_t end = monotonic_ms() + 1500; monotonic_ms() < end;) {
        std::string key = inkey_hex();
        if (!key.empty()) after += key + " ";
        statement(30, 1);
    }
    test_report("after [" + after + "]");
}

// A key wait that reads nothing until the test creates "read": past the 15 keys of
// the BIOS buffer every key waits in the window's queue, which a long burst fills.
// INKEY$ then reads the keys as they move in, reporting "many" at the 200th and all
// of them (hex) once it has read ".".
void held_reader_case() {
    kbd_begin_key_wait();
    test_report("ready");
    test_wait_trigger("read");
    std::string keys;
    int count = 0;
    for (;;) {
        std::string key = inkey_hex();
        if (key.empty()) {
            statement(10, 1);
            continue;
        }
        keys += key + " ";
        if (++count == 200) test_report("many");
        if (key == "2E") break;
    }
    kbd_end_key_wait();
    test_report("keys " + keys);
}

// Holds the housekeeping thread right after the look at the lock keys that comes
// right before a sleep through idle passes, once the test has created the trigger
// "hold" while the program sleeps in its key wait: reports "held" and stays until the
// lock states change (the test changes them) and the wakes of that change are all
// in. Only that look: after any other, a fresh wake count and another look come
// before the thread sleeps, and they see the change whatever the sleep waits on. A
// wake that the sleep right after this look does not wait for would leave the change
// unseen until that sleep ends, a blink phase later.
std::atomic<bool> hold_armed{false};

void hold_after_lock_look(bool before_sleep) {
    if (!before_sleep || !hold_armed.load() || !sys_wait_state().asleep || !test_triggered("hold"))
        return;
    hold_armed.store(false);
    PlatKeyboardState before{};
    plat_keyboard_state(&before, false);
    test_report("held");
    int64_t deadline = monotonic_ms() + 5000;
    for (PlatKeyboardState now = before;
         now.caps_lock_on == before.caps_lock_on && monotonic_ms() < deadline;
         plat_keyboard_state(&now, false))
        plat_sleep_ms(1);
    // The lock-change hook runs once for each of the server's events (the locked
    // modifiers, then the indicator): held until the count has stood for 20 ms.
    int32_t count = sys_housekeeping_wake_count();
    for (int64_t still_since = monotonic_ms(); monotonic_ms() - still_since < 20;) {
        plat_sleep_ms(1);
        int32_t now = sys_housekeeping_wake_count();
        if (now != count) {
            count = now;
            still_since = monotonic_ms();
        }
    }
}

// INPUT$(1) from the keyboard, again after every key; each key is reported with the
// Caps Lock bit of the BIOS flags and the key events that came before it, as
// INPUT$ returns. With `hold`, each wait may hold the housekeeping thread once
// (hold_after_lock_look).
void input_str_caps_case(bool hold) {
    if (hold) rt_lock_look_observer.store(hold_after_lock_look);
    basic_def_seg(0, 1);  // DEF SEG = 0: the BIOS data area
    test_report("ready");
    for (;;) {
        hold_armed.store(hold);
        rt_line_start(10, 10);
        BasicString* key = basic_input_str(1, 0, 0);
        std::string line = "key " + std::to_string(key->length ? key->text[0] : 0);
        bstr_free(key);
        line += " caps " + std::to_string((basic_peek(0x417) >> 6) & 1) + " events";
        for (int32_t code = kbd_pop_key_event(); code != 0; code = kbd_pop_key_event())
            line += " " + std::to_string(code);
        test_report(line);
        rt_statement_check(10);
    }
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "inkey")
        inkey_case();
    else if (which == "events")
        events_case();
    else if (which == "held")
        held_case();
    else if (which == "pause")
        pause_case();
    else if (which == "caps")
        caps_case();
    else if (which == "mouse")
        mouse_case();
    else if (which == "devices")
        devices_case();
    else if (which == "echo")
        echo_case();
    else if (which == "echo_delay")
        echo_delay_case();
    else if (which == "sleep")
        sleep_case();
    else if (which == "end")
        end_case();
    else if (which == "input_str")
        input_str_case();
    else if (which == "slow_reader")
        slow_reader_case();
    else if (which == "held_reader")
        held_reader_case();
    else if (which == "menu_flush")
        menu_flush_case();
    else if (which == "unread")
        unread_case();
    else if (which == "input_str_caps")
        input_str_caps_case(false);
    else if (which == "input_str_caps_held")
        input_str_caps_case(true);
    for (;;) statement(20, 20);  // Break, or the test, ends the process
}
