// The window seen from outside: a real process on a private Xvfb pushes hand-made
// frames through the composer's seam; the test reads window sizes, names, hints and
// pixels, resizes the window, sends close requests and types keys with XTest.
#include <gtest/gtest.h>
#include <time.h>
// X11 after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kWindowProgram = std::string(RT_PROGRAM_DIR) + "/window_prog";

class WindowTest : public x11::ProgramFixture {
protected:
    WindowTest() : ProgramFixture(kWindowProgram) {}
    void start(const std::string& which, int width = 1280, int height = 1024) {
        ASSERT_TRUE(x11::start_xvfb(server, width, height));
        spawn_case(which);
        window = x11::find_window(server.display, "Untitled", 10000);
        ASSERT_NE(window, 0u);
        // The toolkit places the window at (-1, -1): a grab needs it on the screen.
        x11::move_window(server.display, window, 0, 0);
    }
    bool wait_size(int width, int height, int timeout_ms = 5000) {
        return x11::wait_window_size(server.display, window, width, height, timeout_ms);
    }
    uint32_t pixel(Window from, int x, int y) {
        std::vector<uint32_t> p = x11::grab(server.display, from, x, y, 1, 1);
        return p.empty() ? 0xFFFFFFFFu : p[0];
    }
    bool wait_pixel(int x, int y, uint32_t colour, int timeout_ms = 5000) {
        int64_t deadline = x11::now_ms() + timeout_ms;
        uint32_t seen = 0;
        do {
            seen = pixel(window, x, y);
            if (seen == colour) return true;
            x11::pause_ms(2);
        } while (x11::now_ms() < deadline);
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << seen;
        return false;
    }
    // Waits until the window is off the screen.
    bool wait_unmapped(int timeout_ms = 5000) {
        int64_t deadline = x11::now_ms() + timeout_ms;
        do {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(server.display, window, &attributes) &&
                attributes.map_state == IsUnmapped)
                return true;
            x11::pause_ms(2);
        } while (x11::now_ms() < deadline);
        return false;
    }
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(server.display, XKeysymToKeycode(server.display, keysym), down,
                          CurrentTime);
        XSync(server.display, False);
        x11::pause_ms(20);
    }
};

TEST_F(WindowTest, WindowSizesItselfToTheFrameAndDrawsItOneToOne) {
    start("frame");
    int width = 0, height = 0;
    x11::window_size(server.display, window, width, height);
    EXPECT_EQ(width, 1024);  // nothing composed yet
    EXPECT_EQ(height, 552);
    trigger("go");
    ASSERT_TRUE(wait_size(320, 200));
    ASSERT_TRUE(wait_pixel(0, 0, 0x000040));
    EXPECT_EQ(pixel(window, 10, 20), 0x0A1440u);
    EXPECT_EQ(pixel(window, 319, 199), 0x3FC740u);

    // Size hints: minimum = maximum, so the user cannot resize; no maximise box.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(server.display, window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_TRUE(hints.flags & PMaxSize);
    EXPECT_EQ(hints.min_width, 320);
    EXPECT_EQ(hints.max_width, 320);
    EXPECT_EQ(hints.min_height, 200);
    EXPECT_EQ(hints.max_height, 200);
    Atom motif = XInternAtom(server.display, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(server.display, window, motif, 0, 5, False, AnyPropertyType, &type,
                                 &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 5u);
    const long* words = reinterpret_cast<const long*>(data);
    EXPECT_EQ(words[1] & (2 | 16), 0);  // no resize, no maximise
    EXPECT_EQ(words[2] & (4 | 64), 0);  // no resize handle, no maximise box
    EXPECT_NE(words[1] & 32, 0);        // close stays
    XFree(data);
}

TEST_F(WindowTest, CloseRequestWithTheExitTrapIsOnlyRecorded) {
    start("close_trap");
    ASSERT_TRUE(wait_report("ready"));
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(wait_report("close recorded"));
    EXPECT_FALSE(x11::wait_exit(process, 300));
    EXPECT_TRUE(x11::wait_viewable(server.display, window, 1000));
}

TEST_F(WindowTest, CloseRequestWithoutTheTrapEndsTheProgramWithZero) {
    start("plain");
    ASSERT_TRUE(wait_size(320, 200));
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

// The 100 ms target is measured by bench/display_bench.cpp; here the title must
// arrive through the window's timer at all, well within a second.
TEST_F(WindowTest, TitleSetByTheProgramShowsInTheWindowName) {
    start("title");
    ASSERT_TRUE(wait_report("ready"));
    int64_t asked = x11::now_ms();
    trigger("go");
    while (x11::window_name(server.display, window) != "Regression Title" &&
           x11::now_ms() - asked < 5000)
        x11::pause_ms(1);
    EXPECT_EQ(x11::window_name(server.display, window), "Regression Title");
    EXPECT_LT(x11::now_ms() - asked, 1000);
}

TEST_F(WindowTest, ResizeModeKeepsTheFramesAspect) {
    start("resize");
    ASSERT_TRUE(wait_size(640, 400));
    trigger("go");
    ASSERT_TRUE(wait_report("ready"));
    XResizeWindow(server.display, window, 800, 400);
    XSync(server.display, False);
    ASSERT_TRUE(wait_size(800, 499));
    x11::pause_ms(200);
    EXPECT_TRUE(wait_size(800, 499, 0));          // settled
    EXPECT_TRUE(wait_pixel(400, 250, 0xAA0000));  // scaled to the window
}

TEST_F(WindowTest, FullScreenWithSquarePixelsHasBlackBars) {
    start("full", 1920, 1080);
    ASSERT_TRUE(wait_report("mode=2"));
    Window root = DefaultRootWindow(server.display);
    int64_t deadline = x11::now_ms() + 5000;
    std::vector<uint32_t> row;
    do {
        x11::pause_ms(5);
        row = x11::grab(server.display, root, 0, 540, 1920, 1);
        ASSERT_EQ(row.size(), 1920u);
    } while ((row[96] != 0xFFFFFFu || row[1823] != 0x0000FFu) && x11::now_ms() < deadline);
    for (int x : {0, 50, 95, 1824, 1900, 1919}) EXPECT_EQ(row[x], 0x000000u) << x;
    EXPECT_EQ(row[96], 0xFFFFFFu);  // the frame's first column
    EXPECT_EQ(row[960], 0x00AA00u);
    EXPECT_EQ(row[1823], 0x0000FFu);  // its last column
    std::vector<uint32_t> top = x11::grab(server.display, root, 960, 0, 1, 1);
    EXPECT_EQ(top[0], 0x00AA00u);  // no bars above

    trigger("leave");
    ASSERT_TRUE(wait_report("mode=0"));
    EXPECT_TRUE(wait_size(640, 400));
}

// A hidden window is never drawn: full-screen requests made meanwhile return at once,
// a later one replaces an earlier one, and the window takes the last once shown.
TEST_F(WindowTest, FullScreenRequestsWhileHiddenReturnAndTheLastHoldsOnceShown) {
    start("hidden_full");
    ASSERT_TRUE(wait_size(320, 200));
    trigger("go");
    ASSERT_TRUE(wait_unmapped());
    trigger("hidden");
    ASSERT_TRUE(wait_report("first returned")) << "a request waited for a hidden window";
    ASSERT_TRUE(wait_report("first mode=0"));  // enter, then leave: windowed
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    EXPECT_TRUE(wait_size(320, 200));
    trigger("again");
    ASSERT_TRUE(wait_unmapped());
    trigger("hidden again");
    ASSERT_TRUE(wait_report("second returned"));
    ASSERT_TRUE(wait_report("second mode=1"));  // leave, then enter: full screen
    EXPECT_TRUE(wait_size(1280, 1024));
}

// Unmapped by another client (as a window manager minimises it), the window is not
// drawn either: the requests return, and the window takes the last once mapped.
TEST_F(WindowTest, FullScreenRequestsWhileUnmappedReturn) {
    start("unmapped_full");
    ASSERT_TRUE(wait_size(320, 200));
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    XUnmapWindow(server.display, window);
    XSync(server.display, False);
    trigger("unmapped");
    ASSERT_TRUE(wait_report("returned")) << "a request waited for an unmapped window";
    XMapWindow(server.display, window);
    XSync(server.display, False);
    trigger("mapped");
    ASSERT_TRUE(wait_report("mode=0"));
    EXPECT_TRUE(wait_size(320, 200));
}

// SHELL leaves full screen around its child: with the window hidden it returns
// without waiting for the window, and full screen holds once the window is shown.
TEST_F(WindowTest, ShellInFullScreenWhileHiddenReturns) {
    start("hidden_shell");
    ASSERT_TRUE(wait_report("full mode=1"));
    ASSERT_TRUE(wait_unmapped());
    trigger("hidden");
    ASSERT_TRUE(wait_report("shell returned")) << "SHELL waited for a hidden window";
    ASSERT_TRUE(wait_report("shown mode=1"));
    EXPECT_TRUE(wait_size(1280, 1024));
}

// SHELL leaves full screen around its child and takes back what the program asked
// for last: a request to leave it made while hidden, not yet taken, is that.
TEST_F(WindowTest, ShellKeepsALeaveRequestMadeWhileHidden) {
    start("hidden_shell_leave");
    ASSERT_TRUE(wait_report("full mode=1"));
    ASSERT_TRUE(wait_unmapped());
    trigger("hidden");
    ASSERT_TRUE(wait_report("shell returned"));
    ASSERT_TRUE(wait_report("shown mode="));
    EXPECT_TRUE(wait_report("shown mode=0")) << x11::read_file(out);
    // Windowed again: the window no longer covers the screen.
    int width = 0, height = 0;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end; x11::pause_ms(5)) {
        x11::window_size(server.display, window, width, height);
        if (width < 1280 && height < 1024) break;
    }
    EXPECT_LT(width, 1280);
    EXPECT_LT(height, 1024);
}

// A window with no frame to draw takes no request: the program does not wait for it,
// and the window takes the last request once a frame comes.
TEST_F(WindowTest, FullScreenRequestsReturnWhileTheWindowHasNoFrame) {
    start("frameless_full");
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    trigger("go");
    ASSERT_TRUE(wait_unmapped());
    trigger("hidden");
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    trigger("shown");
    ASSERT_TRUE(wait_report("returned")) << "a request waited for a window with nothing to draw";
    ASSERT_TRUE(wait_report("mode=1"));
    EXPECT_TRUE(wait_size(1280, 1024));
}

TEST_F(WindowTest, FrameDrawnWhilePausedShowsAfterThePause) {
    start("pause");
    ASSERT_TRUE(wait_size(320, 200));
    ASSERT_TRUE(wait_pixel(5, 5, 0x0000AA));
    trigger("pause");
    ASSERT_TRUE(wait_report("pushed"));
    x11::pause_ms(150);
    EXPECT_EQ(pixel(window, 5, 5), 0x0000AAu);  // not swapped while paused
    trigger("resume");
    EXPECT_TRUE(wait_pixel(5, 5, 0xAA0000, 2000));
}

// After half a second of nothing the window's timer stops; a frame, a title and a
// key must still get through, each after a longer quiet. The key is a press alone:
// no release follows to wake the window a second time.
TEST_F(WindowTest, AQuietWindowStillTakesFramesTitlesAndKeys) {
    start("quiet");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(wait_size(320, 200));
    ASSERT_TRUE(wait_pixel(5, 5, 0x0000AA));
    x11::pause_ms(1500);
    trigger("frame");
    EXPECT_TRUE(wait_pixel(5, 5, 0xAA0000, 3000));
    x11::pause_ms(1500);
    trigger("title");
    int64_t asked = x11::now_ms();
    while (x11::window_name(server.display, window) != "Quiet Title" &&
           x11::now_ms() - asked < 3000)
        x11::pause_ms(2);
    EXPECT_EQ(x11::window_name(server.display, window), "Quiet Title");
    XSetInputFocus(server.display, window, RevertToParent, CurrentTime);
    XSync(server.display, False);
    x11::pause_ms(1500);
    key(XK_Scroll_Lock, true);
    EXPECT_TRUE(wait_report("0 100302 1", 3000));
    key(XK_Scroll_Lock, false);
}

TEST_F(WindowTest, HookTakesPauseBreakScrollLockAndShiftTab) {
    start("keys");
    ASSERT_TRUE(wait_size(320, 200));
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    XSetInputFocus(server.display, window, RevertToParent, CurrentTime);
    XSync(server.display, False);
    // Held Pause: the server repeats it as presses, with one release at the end.
    key(XK_Pause, true);
    x11::pause_ms(900);
    key(XK_Pause, false);
    // Ctrl+Pause is Break; Control goes up first, the release is still Break.
    key(XK_Control_L, true);
    key(XK_Pause, true);
    key(XK_Control_L, false);
    key(XK_Pause, false);
    key(XK_Scroll_Lock, true);
    key(XK_Scroll_Lock, false);
    key(XK_Tab, true);  // plain Tab is the toolkit's
    key(XK_Tab, false);
    key(XK_Shift_L, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
    key(XK_Shift_L, false);
    ASSERT_TRUE(wait_report("0 9 -1"));
    std::string seen = x11::read_file(out);
    // At least one auto-repeat before the single release.
    const std::string press = "2 100019 1\n";
    size_t repeats = 0;
    while (seen.compare(0, press.size(), press) == 0) {
        seen.erase(0, press.size());
        ++repeats;
    }
    EXPECT_GE(repeats, 2u);
    EXPECT_EQ(seen,
              "2 100019 -1\n"
              "2 100318 1\n2 100318 -1\n"
              "0 100302 1\n0 100302 -1\n"
              "0 9 1\n0 9 -1\n");
}

// A tool that "closes" a window by destroying it: there is no window left to show
// anything in, so the program ends in order, also with the exit trap armed.
TEST_F(WindowTest, WindowDestroyedByAnotherClientEndsTheProgramWithZero) {
    for (const char* which : {"plain", "close_trap"}) {
        SCOPED_TRACE(which);
        start(which);
        ASSERT_TRUE(wait_size(320, 200));
        XDestroyWindow(server.display, window);
        XSync(server.display, False);
        ASSERT_TRUE(x11::wait_exit(process, 5000)) << "still running without a window";
        EXPECT_EQ(process.exit_code, 0);
        x11::stop_xvfb(server);
    }
}

// Start-up aligns its clock to the next whole second of the wall clock; a wall
// clock that stands still must not hold the window back.
TEST_F(WindowTest, StartsWhenTheWallClockDoesNotMove) {
    struct Case {
        const char* name;
        const char* faketime;
        bool monotonic_faked_too;
    };
    const Case cases[] = {
        {"starting at a fixed time", "@2026-01-01 00:00:00", true},
        {"wall clock stopped", "2026-01-01 00:00:00", false},
        {"every clock stopped", "2026-01-01 00:00:00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = x11::faked_clock_env(c.faketime, c.monotonic_faked_too);
        ASSERT_FALSE(env.empty()) << "faketime is not installed";
        env["RT_TEST_CASE"] = "date";
        env["RT_TEST_OUT"] = out;
        ASSERT_TRUE(x11::start_xvfb(server));
        process = x11::spawn(server, kWindowProgram, {}, env);
        EXPECT_NE(x11::find_window(server.display, "Untitled", 10000), 0u);
        EXPECT_TRUE(wait_report("date 01-01-2026")) << x11::read_file(out);
        x11::kill_process(process);
        x11::stop_xvfb(server);
        std::remove(out.c_str());
    }
}

TEST_F(WindowTest, RefusedSizeRequestsStillGetTheFrameDrawn) {
    ASSERT_TRUE(x11::start_xvfb(server));
    // Act as a window manager that maps windows but refuses every size request.
    Window root = DefaultRootWindow(server.display);
    XSelectInput(server.display, root, SubstructureRedirectMask);
    XSync(server.display, False);
    process =
        x11::spawn(server, kWindowProgram, {}, {{"RT_TEST_CASE", "plain"}, {"RT_TEST_OUT", out}});
    bool drawn = false;
    int64_t deadline = x11::now_ms() + 10000;
    while (!drawn && x11::now_ms() < deadline) {
        while (XPending(server.display)) {
            XEvent event;
            XNextEvent(server.display, &event);
            if (event.type == MapRequest) {
                window = event.xmaprequest.window;
                XMapWindow(server.display, window);
            }
        }
        XSync(server.display, False);
        if (window) drawn = pixel(window, 10, 10) == 0x00AA00u;
        x11::pause_ms(10);
    }
    EXPECT_TRUE(drawn);
    int width = 0, height = 0;
    x11::window_size(server.display, window, width, height);
    EXPECT_EQ(width, 1024);  // the size it was given, not the frame's
    EXPECT_EQ(height, 552);
}

}  // namespace
