// Keyboard, mouse and input devices seen from outside: a real process on a private
// Xvfb, keys typed with xdotool (or XTest where the test times them), the mouse moved
// and clicked with xdotool; the program reports what INKEY$, the key-down function,
// PEEK and the mouse functions gave it.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>
// X11 after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kKeyboardProgram = std::string(RT_PROGRAM_DIR) + "/keyboard_prog";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class KeyboardProgramTest : public x11::ProgramFixture {
protected:
    KeyboardProgramTest() : ProgramFixture(kKeyboardProgram) {}
    void start(const std::string& which) {
        ASSERT_TRUE(x11::start_xvfb(server));
        spawn_case(which);
        window = x11::show_program_window(server.display);
        ASSERT_NE(window, 0u);
    }
    bool wait_size(int width, int height) {
        return x11::wait_window_size(server.display, window, width, height, 5000);
    }
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(server.display, XKeysymToKeycode(server.display, keysym), down,
                          CurrentTime);
        XSync(server.display, False);
    }
    void xdotool(const std::vector<std::string>& args) { ASSERT_TRUE(x11::xdotool(server, args)); }
};

TEST_F(KeyboardProgramTest, InkeyGivesTheBiosBytesOfTypedKeys) {
    start("inkey");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "Ab"});
    xdotool({"key", "F1", "alt+a", "ctrl+a", "shift+Tab", "Up"});
    ASSERT_TRUE(wait_report("00 48"));
    trigger("done");
    ASSERT_TRUE(wait_report("empty"));
    EXPECT_EQ(x11::read_file(out), "ready\n41\n62\n00 3B\n00 1E\n01\n00 0F\n00 48\nempty\n");
}

// Characters beyond ASCII reach INKEY$ as the code-page bytes that show them; one
// that the code page lacks (the Turkish s with cedilla) reaches only the key-event
// function, as its code point with bit 30 set.
TEST_F(KeyboardProgramTest, CharactersBeyondAsciiGiveTheirCodePageBytes) {
    start("events");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::map_spare_keys(server.display, {"eacute", "ccedilla", "odiaeresis",
                                                     "udiaeresis", "sterling", "scedilla"}));
    xdotool(
        {"key", "eacute", "ccedilla", "odiaeresis", "udiaeresis", "sterling", "scedilla", "Up"});
    ASSERT_TRUE(wait_report("event -18432")) << x11::read_file(out);  // Up released
    std::string keys, presses;
    for (const std::string& line : lines_of(x11::read_file(out))) {
        if (line.rfind("inkey ", 0) == 0) keys += line.substr(6) + ";";
        if (line.rfind("event ", 0) == 0 && line[6] != '-') presses += line.substr(6) + ";";
    }
    EXPECT_EQ(keys, "82;87;94;81;9C;00 48;");
    EXPECT_EQ(presses, "130;135;148;129;156;" + std::to_string(0x40000000 | 0x15F) + ";18432;");
}

// Keysyms beyond Latin-1 type their characters too: Greek alpha, the technical
// greater-than-or-equal and the box-drawing upper left corner reach INKEY$ as the
// code-page bytes that show them; the Cyrillic zhe, which the code page lacks,
// reaches only the key-event function, as its code point with bit 30 set.
TEST_F(KeyboardProgramTest, CharactersOfEveryKeysymSetGiveTheirCodePageBytes) {
    struct Typed {
        const char* keysym;
        const char* inkey;  // nullptr: INKEY$ sees nothing
        uint32_t pressed;
    };
    const Typed typed[] = {
        {"Greek_alpha", "E0", 224},
        {"greaterthanequal", "F2", 242},
        {"Cyrillic_zhe", nullptr, 0x40000000 | 0x436},
        {"upleftcorner", "DA", 218},
    };
    start("events");
    ASSERT_TRUE(wait_report("ready"));
    std::vector<std::string> keysyms, keys = {"key"};
    std::string expected_keys, expected_presses;
    for (const Typed& t : typed) {
        keysyms.push_back(t.keysym);
        keys.push_back(t.keysym);
        if (t.inkey) expected_keys += std::string(t.inkey) + ";";
        expected_presses += std::to_string(t.pressed) + ";";
    }
    ASSERT_TRUE(x11::map_spare_keys(server.display, keysyms));
    keys.push_back("Up");
    xdotool(keys);
    ASSERT_TRUE(wait_report("event -18432")) << x11::read_file(out);  // Up released
    std::string seen_keys, seen_presses;
    for (const std::string& line : lines_of(x11::read_file(out))) {
        if (line.rfind("inkey ", 0) == 0) seen_keys += line.substr(6) + ";";
        if (line.rfind("event ", 0) == 0 && line[6] != '-') seen_presses += line.substr(6) + ";";
    }
    EXPECT_EQ(seen_keys, expected_keys + "00 48;");
    EXPECT_EQ(seen_presses, expected_presses + "18432;");
}

// With Ctrl the toolkit hands Enter, Backspace and Tab over as Ctrl+M, Ctrl+H and
// Ctrl+I, and it has no key for keypad Del with Num Lock off: all four must reach
// their own rows of the key table. Their plain forms stay as they were.
TEST_F(KeyboardProgramTest, CtrlEnterBackspaceTabAndKeypadDelGiveTheirTableValues) {
    start("inkey");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"key", "ctrl+Return", "ctrl+BackSpace", "ctrl+Tab", "ctrl+KP_Enter", "KP_Delete",
             "Return", "BackSpace", "Tab", "Up"});
    ASSERT_TRUE(wait_report("00 48"));
    trigger("done");
    ASSERT_TRUE(wait_report("empty"));
    EXPECT_EQ(x11::read_file(out), "ready\n0A\n7F\n00 94\n0A\n00 53\n0D\n08\n09\n00 48\nempty\n");
}

// Keys that the window hook decides by their keysym (Shift+Tab, Ctrl+Enter) keep the
// place the server gave them among the keys typed around them.
TEST_F(KeyboardProgramTest, KeysDecidedByTheHookKeepTheirPlaceAmongTypedKeys) {
    start("inkey");
    ASSERT_TRUE(wait_report("ready"));
    std::string expected = "ready\n";
    for (int run = 0; run < 5; ++run) {
        xdotool({"key", "--delay", "0", "a", "b", "c", "shift+Tab", "d", "ctrl+Return", "e"});
        expected += "61\n62\n63\n00 0F\n64\n0A\n65\n";
        // The BIOS buffer holds 15 keys: let the program take this run's first.
        ASSERT_TRUE(wait_report(expected, 5000)) << x11::read_file(out);
    }
    trigger("done");
    ASSERT_TRUE(wait_report("empty"));
    EXPECT_EQ(x11::read_file(out), expected + "empty\n");
}

// A program that reads no keys keeps the first 15 of a quick burst: the buffer's
// full-buffer rule holds whenever the program does not wait for keys.
TEST_F(KeyboardProgramTest, ABurstWhileTheProgramReadsNoKeysKeepsFifteen) {
    start("unread");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "--delay", "0", "abcdefghijklmnopqrst"});
    ASSERT_TRUE(wait_report("keys "));
    EXPECT_EQ(x11::read_file(out), "ready\nkeys 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F \n");
}

// A program that reads a burst slowly has most of it waiting in the window's queue
// for room in the BIOS buffer. Ctrl+Break typed then ends it at once: the keys typed
// before it meet the full buffer and are dropped, as they would be had the program
// not been reading, rather than hold Break back until the program has read them all.
TEST_F(KeyboardProgramTest, CtrlBreakActsAtOnceWhileKeysWaitForRoomInTheBuffer) {
    start("slow_reader");
    ASSERT_TRUE(wait_report("ready"));
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    const std::string burst = alphabet + alphabet + alphabet;
    xdotool({"type", "--delay", "0", burst});
    xdotool({"key", "ctrl+Pause"});
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(process.exit_code, 0);
    std::string read;
    for (const std::string& line : lines_of(x11::read_file(out)))
        if (line.rfind("key ", 0) == 0) read += static_cast<char>(std::stoi(line.substr(4)));
    EXPECT_EQ(read, burst.substr(0, read.size())) << "in order";
    // The 15 keys of the full buffer, and the few the program took before the burst
    // had all come in.
    EXPECT_LT(read.size(), 40u) << read;
}

// A burst typed while a menu reads its keys slowly runs past the menu's last key: the
// program then empties the buffer before a question. Every key of the burst was
// typed before that, so none may come after it, also none the window thread still
// held back for room in the buffer when the flush began.
TEST_F(KeyboardProgramTest, NoKeyTypedBeforeTheFlushComesAfterIt) {
    start("menu_flush");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "--delay", "0", "abcdefghij!0123456789ABCDEFGHIJKLMNOPQRST"});
    ASSERT_TRUE(wait_report("after ", 20000)) << x11::read_file(out);
    EXPECT_EQ(x11::read_file(out), "ready\nmenu abcdefghij!\nafter []\n");
}

// The window's queue holds 1024 key events. A burst far longer than that, typed while
// a key wait holds keys back, loses its newest presses: the keys typed first reach
// the program whole and in order (the held "p" and the list of numbers), and no
// release of a key the program saw pressed is lost. Ctrl goes up once right behind
// the held "p" and once after the overfilling run of Ctrl+A; a lost release would
// leave it held and turn the final "xyz." into Ctrl codes.
TEST_F(KeyboardProgramTest, AnOverfullWindowQueueDropsItsNewestPressesAndKeepsReleases) {
    start("held_reader");
    ASSERT_TRUE(wait_report("ready"));
    std::string numbers;
    for (int i = 0; i < 60; ++i) numbers += std::to_string(i) + ",";
    xdotool({"type", "--delay", "0", "abcdefghijklmn"});
    key(XK_Control_L, true);
    xdotool({"key", "o", "p"});  // Ctrl+O fills the buffer, Ctrl+P waits
    key(XK_Control_L, false);
    xdotool({"type", "--delay", "0", numbers});
    key(XK_Control_L, true);
    xdotool({"type", "--delay", "0", std::string(600, 'a')});
    key(XK_Control_L, false);
    trigger("read");
    ASSERT_TRUE(wait_report("many", 30000)) << x11::read_file(out);
    xdotool({"type", "xyz."});
    ASSERT_TRUE(wait_report("keys ", 30000)) << x11::read_file(out);
    std::string expected = "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 0F 10 ";
    for (char c : numbers) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
        expected += hex;
    }
    std::string keys = lines_of(x11::read_file(out)).back().substr(5);
    ASSERT_EQ(keys.substr(0, expected.size()), expected) << keys;
    std::string rest = keys.substr(expected.size());
    const std::string tail = "78 79 7A 2E ";
    ASSERT_GE(rest.size(), tail.size()) << keys;
    EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail) << "Ctrl is not held: " << keys;
    std::string ctrl_a = rest.substr(0, rest.size() - tail.size());
    EXPECT_GT(ctrl_a.size(), 0u) << "the first of the Ctrl+A presses came in";
    EXPECT_LT(ctrl_a.size(), 600u * 3) << "the queue cannot hold all of them";
    for (size_t i = 0; i + 3 <= ctrl_a.size(); i += 3) ASSERT_EQ(ctrl_a.substr(i, 3), "01 ") << i;
}

// Alt held down when the program starts: the runtime takes it as held from the first
// look at the keyboard, with no press through the window's queue. Its release comes
// while a long burst has filled that queue, and must still reach the runtime: a lost
// one would leave Alt held and turn the final "xyz." into Alt codes.
TEST_F(KeyboardProgramTest, AModifierHeldAtTheStartIsReleasedThroughAnOverfullWindowQueue) {
    ASSERT_TRUE(x11::start_xvfb(server));
    key(XK_Alt_L, true);
    spawn_case("held_reader");
    window = x11::show_program_window(server.display);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "--delay", "0", std::string(800, 'a')});
    key(XK_Alt_L, false);
    trigger("read");
    ASSERT_TRUE(wait_report("many", 30000)) << x11::read_file(out);
    xdotool({"type", "xyz."});
    // The reader ends at the "." typed as itself: with Alt held it never comes.
    ASSERT_TRUE(wait_report("keys ", 30000)) << "Alt is held: " << x11::read_file(out);
    std::string keys = lines_of(x11::read_file(out)).back().substr(5);
    const std::string tail = "78 79 7A 2E ";
    ASSERT_GE(keys.size(), tail.size()) << keys;
    EXPECT_EQ(keys.substr(keys.size() - tail.size()), tail) << "Alt is held: " << keys;
}

// Alt+Tab in a desktop: Alt goes down in the program's window and up in another.
TEST_F(KeyboardProgramTest, ModifierHeldWhenTheFocusLeavesIsReleased) {
    start("inkey");
    ASSERT_TRUE(wait_report("ready"));
    Display* display = server.display;
    Window other =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 700, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, other);
    ASSERT_TRUE(x11::wait_viewable(display, other, 5000));
    key(XK_Alt_L, true);
    x11::pause_ms(50);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    x11::pause_ms(50);
    key(XK_Alt_L, false);  // goes to the other window
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    x11::pause_ms(50);
    key(XK_a, true);
    key(XK_a, false);
    int64_t deadline = x11::now_ms() + 5000;
    while (x11::read_file(out) == "ready\n" && x11::now_ms() < deadline) x11::pause_ms(2);
    trigger("done");
    ASSERT_TRUE(wait_report("empty"));
    EXPECT_EQ(x11::read_file(out), "ready\n61\nempty\n");  // not Alt+A (00 1E)
}

TEST_F(KeyboardProgramTest, HeldKeyRepeatsButIsHeldOnlyWhileDown) {
    start("held");
    ASSERT_TRUE(wait_report("ready"));
    key(XK_a, true);
    ASSERT_TRUE(wait_report("held", 2000));
    x11::pause_ms(1000);
    EXPECT_EQ(x11::read_file(out).find("released"), std::string::npos);
    key(XK_a, false);
    ASSERT_TRUE(wait_report("released", 2000));
    trigger("done");
    ASSERT_TRUE(wait_report("characters"));
    std::vector<std::string> lines = lines_of(x11::read_file(out));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "held");
    EXPECT_EQ(lines[2], "released");
    int characters = std::stoi(lines[3].substr(lines[3].find(' ') + 1));
    EXPECT_GE(characters, 3);  // the first press and its repeats
}

TEST_F(KeyboardProgramTest, PauseStopsTheProgramAndAKeyResumesIt) {
    start("pause");
    ASSERT_TRUE(wait_report("tick", 5000));
    x11::pause_ms(200);
    key(XK_Pause, true);
    int64_t paused_at = x11::now_ms();
    key(XK_Pause, false);
    x11::pause_ms(600);
    // No tick later than 100 ms after the Pause key.
    for (const std::string& line : lines_of(x11::read_file(out))) {
        if (line.rfind("tick ", 0) == 0) {
            EXPECT_LE(std::stoll(line.substr(5)), paused_at + 100);
        }
    }
    size_t ticks_before = lines_of(x11::read_file(out)).size();
    key(XK_a, true);
    key(XK_a, false);
    int64_t deadline = x11::now_ms() + 2000;
    while (lines_of(x11::read_file(out)).size() == ticks_before && x11::now_ms() < deadline)
        x11::pause_ms(2);
    EXPECT_GT(lines_of(x11::read_file(out)).size(), ticks_before) << "not resumed";
    trigger("done");
    ASSERT_TRUE(wait_report("inkey"));
    EXPECT_NE(x11::read_file(out).find("inkey []"), std::string::npos);  // neither key queued
}

TEST_F(KeyboardProgramTest, CtrlBreakWithoutExitTrapEndsWithCodeZero) {
    start("idle");
    x11::pause_ms(200);
    xdotool({"key", "ctrl+Pause"});
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(KeyboardProgramTest, CapsLockShowsInTheBiosFlagsWithin100Ms) {
    start("caps");
    ASSERT_TRUE(wait_report("caps 0"));
    key(XK_Caps_Lock, true);
    int64_t pressed = x11::now_ms();
    key(XK_Caps_Lock, false);
    ASSERT_TRUE(wait_report("caps 1", 2000));
    EXPECT_LE(x11::now_ms() - pressed, 100);
    key(XK_Caps_Lock, true);
    key(XK_Caps_Lock, false);
    ASSERT_TRUE(wait_report("caps 1\ncaps 0", 2000));
}

// The report of the key typed in turn `turn` of a Caps Lock test (the line after
// "ready"): the letter x as the lock made it, the Caps bit of the BIOS flags as
// INPUT$ returned, and the lock's key event before the letter's among the events.
void expect_caps_turn(const std::string& out, int turn, bool caps_on) {
    std::vector<std::string> lines;
    auto keys = [&] {
        lines.clear();
        for (const std::string& line : lines_of(x11::read_file(out)))
            if (line.rfind("key ", 0) == 0) lines.push_back(line);
        return lines.size();
    };
    for (int64_t deadline = x11::now_ms() + 2000;
         keys() < size_t(turn) && x11::now_ms() < deadline;)
        x11::pause_ms(2);
    ASSERT_EQ(lines.size(), size_t(turn)) << x11::read_file(out);
    std::string letter = caps_on ? "88" : "120";  // the server applies the lock
    EXPECT_EQ(lines.back().rfind("key " + letter + " caps ", 0), 0u);
    std::istringstream line(lines.back());
    std::string word, caps;
    std::vector<std::string> events;
    line >> word >> word >> word >> caps >> word;
    for (std::string code; line >> code;) events.push_back(code);
    SCOPED_TRACE(lines.back());
    EXPECT_EQ(caps, caps_on ? "1" : "0");
    auto lock_event = std::find(events.begin(), events.end(), caps_on ? "100301" : "-100301");
    auto letter_press = std::find(events.begin(), events.end(), letter);
    EXPECT_NE(lock_event, events.end());
    EXPECT_NE(letter_press, events.end());
    EXPECT_LT(lock_event - events.begin(), letter_press - events.begin());
}

// Caps Lock toggled while the program sleeps in a key wait (INPUT$) reaches the key
// model and the BIOS flags before the key typed 150 ms after it: its event comes
// first among the key events, and the Caps bit is the new one when INPUT$ returns.
TEST_F(KeyboardProgramTest, CapsLockDuringAKeyWaitComesBeforeTheNextKey) {
    start("input_str_caps");
    ASSERT_TRUE(wait_report("ready"));
    for (int turn = 1; turn <= 4; ++turn) {
        bool caps_on = turn % 2 == 1;
        x11::pause_ms(300);  // the program sleeps in its key wait
        key(XK_Caps_Lock, true);
        key(XK_Caps_Lock, false);
        x11::pause_ms(150);
        key(XK_x, true);
        key(XK_x, false);
        expect_caps_turn(out, turn, caps_on);
    }
}

// The same with the lock changed while the housekeeping thread is held right after
// the look at the lock keys that comes right before a sleep through idle passes (a
// blink phase long): the change's wake must still end that sleep, so the change is
// seen before the key typed 150 ms later. The lock is set through Xkb, without a key
// press that would wake the program's key wait.
TEST_F(KeyboardProgramTest, ALockChangeRightAfterTheLookStillEndsTheNextSleep) {
    start("input_str_caps_held");
    ASSERT_TRUE(wait_report("ready"));
    for (int turn = 1; turn <= 4; ++turn) {
        bool caps_on = turn % 2 == 1;
        x11::pause_ms(300);  // the program sleeps in its key wait
        trigger("hold");
        auto holds = [&] {
            std::vector<std::string> lines = lines_of(x11::read_file(out));
            return std::count(lines.begin(), lines.end(), "held");
        };
        for (int64_t deadline = x11::now_ms() + 3000; holds() < turn && x11::now_ms() < deadline;)
            x11::pause_ms(2);
        ASSERT_EQ(holds(), turn) << x11::read_file(out);
        unlink((dir + "/hold").c_str());
        XkbLockModifiers(server.display, XkbUseCoreKbd, LockMask, caps_on ? LockMask : 0);
        XSync(server.display, False);
        x11::pause_ms(150);
        key(XK_x, true);
        key(XK_x, false);
        expect_caps_turn(out, turn, caps_on);
    }
}

// Pause, then Caps Lock: the lock key's press ends the pause as any key does, so the
// key typed 150 ms after it reaches the program.
TEST_F(KeyboardProgramTest, CapsLockEndsAPause) {
    start("pause");
    ASSERT_TRUE(wait_report("tick", 5000));
    key(XK_Pause, true);
    key(XK_Pause, false);
    // Paused once the ticks stop (one every 50 ms while it runs) for 400 ms.
    size_t lines = 0;
    for (int64_t deadline = x11::now_ms() + 5000, quiet = 0; x11::now_ms() < deadline;) {
        size_t now_lines = lines_of(x11::read_file(out)).size();
        quiet = now_lines == lines ? quiet + 1 : 0;
        if (quiet == 2) break;
        lines = now_lines;
        x11::pause_ms(200);
    }
    key(XK_Caps_Lock, true);
    key(XK_Caps_Lock, false);
    x11::pause_ms(150);
    key(XK_b, true);
    key(XK_b, false);
    int64_t deadline = x11::now_ms() + 2000;
    while (lines_of(x11::read_file(out)).size() == lines && x11::now_ms() < deadline)
        x11::pause_ms(2);
    EXPECT_GT(lines_of(x11::read_file(out)).size(), lines) << "not resumed";
    trigger("done");
    ASSERT_TRUE(wait_report("inkey"));
    EXPECT_NE(x11::read_file(out).find("inkey [42]"), std::string::npos)  // B, Caps Lock on
        << x11::read_file(out);
}

TEST_F(KeyboardProgramTest, MouseOnTheTextScreen) {
    start("mouse");
    ASSERT_TRUE(wait_size(640, 400));  // 80 x 25 cells of 8 x 16, drawn 1:1
    ASSERT_TRUE(wait_report("ready"));
    std::string w = std::to_string(window);
    const std::pair<int, const char*> positions[] = {
        {0, "x 0.501 "}, {8, "x 1.500 "}, {16, "x 2.501 "}, {17, "x 2.625 "}};
    for (const auto& [x, expected] : positions) {
        xdotool({"mousemove", "--window", w, std::to_string(x), "40"});
        EXPECT_TRUE(wait_report(expected, 2000)) << x;
    }
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_report("left -1 ", 2000));
    size_t before = x11::read_file(out).size();
    xdotool({"click", "4"});  // the wheel turned up
    ASSERT_TRUE(wait_report("wheel 0 ", 2000));
    std::string after = x11::read_file(out).substr(before);
    size_t up = after.find("wheel -1 ");
    ASSERT_NE(up, std::string::npos);
    EXPECT_NE(after.find("wheel 0 ", up), std::string::npos);
    xdotool({"mousemove_relative", "--", "5", "-3"});
    EXPECT_TRUE(wait_report("move 5 -3", 2000)) << x11::read_file(out);
}

TEST_F(KeyboardProgramTest, DeviceTableKeyboardNameStickAndStrig) {
    start("devices");
    ASSERT_TRUE(wait_report("strig"));
    EXPECT_EQ(x11::read_file(out), "devices 2\nname [KEYBOARD][BUTTON]\nstick 128\nstrig 0\n");
}

}  // namespace
