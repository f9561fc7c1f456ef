// The PC emulation and the desktop statements seen from outside: a real process on a
// private Xvfb. Palette ports change the window's pixels, the keyboard port sees keys
// typed with xdotool, WAIT ends on the retrace and on a close request, CALL ABSOLUTE
// stops the process with its box or exit byte; desktop captures match what the
// server holds, and injected keys and clicks reach another client's window.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kPcProgram = std::string(RT_PROGRAM_DIR) + "/pc_prog";

class PcProgramTest : public x11::ProgramFixture {
protected:
    PcProgramTest() : ProgramFixture(kPcProgram, 10000) {}
    void start(const std::string& which, const std::vector<std::string>& server_args = {}) {
        ASSERT_TRUE(x11::start_xvfb(server, 1280, 1024, server_args));
        spawn_case(which);
    }
    void find_program_window() {
        window = x11::find_window(server.display, "Untitled", 10000);
        ASSERT_NE(window, 0u);
        x11::move_window(server.display, window, 0, 0);
        ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    }
    bool wait_pixel(int x, int y, uint32_t colour, int timeout_ms = 5000) {
        int64_t deadline = x11::now_ms() + timeout_ms;
        do {
            std::vector<uint32_t> p = x11::grab(server.display, window, x, y, 1, 1);
            if (!p.empty() && p[0] == colour) return true;
            x11::pause_ms(2);
        } while (x11::now_ms() < deadline);
        return false;
    }
};

TEST_F(PcProgramTest, PaletteWritesThroughTheDacPortsReachTheWindow) {
    start("dac");
    find_program_window();
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 320, 200, 5000));
    // Colour 1 of SCREEN 13 starts as the VGA's blue.
    ASSERT_TRUE(wait_pixel(5, 5, 0x0000AA));
    trigger("red");
    ASSERT_TRUE(wait_report("entry 1 written"));
    EXPECT_TRUE(wait_pixel(5, 5, 0xFF0000));
    trigger("second");
    ASSERT_TRUE(wait_report("entry 2 written"));
    EXPECT_TRUE(wait_pixel(120, 120, 0x8241FF));
    EXPECT_TRUE(wait_pixel(5, 5, 0xFF0000));
}

TEST_F(PcProgramTest, KeyboardPortGivesMakeAndBreakCodes) {
    start("keys");
    find_program_window();
    ASSERT_TRUE(wait_report("ready"));
    XSetInputFocus(server.display, window, RevertToParent, CurrentTime);
    XSync(server.display, False);
    ASSERT_TRUE(x11::xdotool(server, {"key", "a"}));
    ASSERT_TRUE(wait_report("port 30 158 158 "));
}

TEST_F(PcProgramTest, WaitEndsOnTheRetraceAndOnACloseRequest) {
    start("wait");
    find_program_window();
    ASSERT_TRUE(wait_report("retrace"));
    // The program now waits with an AND mask of 0: only the close request ends it.
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(PcProgramTest, UnknownOpcodeShowsTheBoxAndEndsWith86) {
    start("unknown_opcode");
    Window box = x11::find_window(server.display, "X86 Error", 10000);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(x11::box_text(server.display, box), "Unknown Opcode (05)");
    x11::press_key(server.display, box, "Return");
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 86);
    EXPECT_FALSE(wait_report("routine returned", 10));
}

TEST_F(PcProgramTest, ZeroCodeByteEndsWithTheByteAtAddressZero) {
    start("zero_byte");
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 42);
    EXPECT_FALSE(wait_report("routine returned", 10));
}

// Width, height and pixels of a capture the program dumped.
struct Dump {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Dump read_dump(const std::string& path) {
    Dump d;
    std::ifstream in(path, std::ios::binary);
    int32_t size[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return d;
    d.width = size[0];
    d.height = size[1];
    d.pixels.resize(static_cast<size_t>(d.width) * d.height);
    in.read(reinterpret_cast<char*>(d.pixels.data()),
            static_cast<std::streamsize>(d.pixels.size() * 4));
    return d;
}

int shared_segments(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find("SYSV") != std::string::npos) {
            ++count;
        }
    return count;
}

// Both ways of grabbing: through a shared segment (the server has MIT-SHM) and plain
// image requests (started without it).
class DesktopCaptureTest : public PcProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopCaptureTest, CapturesMatchTheRootAndKeepOneSegment) {
    bool with_shm = GetParam();
    start("capture", with_shm ? std::vector<std::string>{}
                              : std::vector<std::string>{"-extension", "MIT-SHM"});
    window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 480, 5000));
    // The drawing library may hold shared segments of its own: only the captures'
    // segments are counted.
    int segments_before = shared_segments(process.pid);
    // The program's window out of the way, then another client draws on the root.
    x11::move_window(server.display, window, 1100, 900);
    Display* d = server.display;
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0xFF0000);
    XFillRectangle(d, root, gc, 0, 0, 50, 50);
    XSetForeground(d, gc, 0x0000FF);
    XFillRectangle(d, root, gc, 50, 0, 50, 50);
    XSetForeground(d, gc, 0xFFFFFF);
    XDrawPoint(d, root, gc, 7, 3);
    XFreeGC(d, gc);
    XSync(d, False);
    trigger("drawn");
    ASSERT_TRUE(wait_report("captures done", 20000));

    Dump corner = read_dump(dir + "/corner.bin");
    ASSERT_EQ(corner.width, 100);
    ASSERT_EQ(corner.height, 50);
    int wrong = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            uint32_t want = x == 7 && y == 3 ? 0xFFFFFFFF : x < 50 ? 0xFFFF0000 : 0xFF0000FF;
            if (corner.pixels[static_cast<size_t>(y) * 100 + x] != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    struct Region {
        const char* file;
        int x, y, width, height;
    };
    for (Region r :
         {Region{"middle.bin", 900, 600, 100, 50}, Region{"whole.bin", 0, 0, 1280, 1024}}) {
        Dump got = read_dump(dir + "/" + r.file);
        ASSERT_EQ(got.width, r.width) << r.file;
        ASSERT_EQ(got.height, r.height) << r.file;
        std::vector<uint32_t> want = x11::grab(d, root, r.x, r.y, r.width, r.height);
        for (uint32_t& p : want) p |= 0xFF000000u;
        EXPECT_TRUE(got.pixels == want) << r.file;
    }
    EXPECT_TRUE(wait_report("empty 0 error 5"));
    // After 100 captures of alternating sizes: one shared segment, or none without
    // the extension.
    EXPECT_EQ(shared_segments(process.pid) - segments_before, with_shm ? 1 : 0);
    trigger("end");
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(SharedAndPlain, DesktopCaptureTest, ::testing::Values(true, false));

// A second client's window at (300, 200) with the keyboard focus receives what the
// program injects.
class InjectionTest : public PcProgramTest {
protected:
    void open_target() {
        Display* d = server.display;
        target = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 200, 200, 200, 0, 0, 0);
        XStoreName(d, target, "target");
        XSelectInput(d, target,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
        XMapRaised(d, target);
        XSync(d, False);
        ASSERT_TRUE(x11::wait_viewable(d, target, 5000));
        XSetInputFocus(d, target, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // Key presses ("S-" Shift, "C-" Ctrl held) and button events, in order.
    std::vector<std::string> received() {
        Display* d = server.display;
        XSync(d, False);
        std::vector<std::string> seen;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.xany.window != target) continue;
            if (e.type == KeyPress) {
                const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
                std::string prefix = std::string((e.xkey.state & ControlMask) ? "C-" : "") +
                                     ((e.xkey.state & ShiftMask) ? "S-" : "");
                seen.push_back(prefix + (name ? name : "?"));
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                seen.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                               std::to_string(e.xbutton.button) + " at " +
                               std::to_string(e.xbutton.x) + "," + std::to_string(e.xbutton.y));
            }
        }
        return seen;
    }
    Window target = 0;
};

TEST_F(InjectionTest, KeysAndClickReachTheFocusedWindow) {
    start("inject");
    window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    x11::move_window(server.display, window, 700, 500);
    ASSERT_TRUE(wait_report("ready"));
    open_target();
    trigger("go");
    // The program syncs its connection before it reports: the server has every event.
    ASSERT_TRUE(wait_report("injected"));
    EXPECT_EQ(received(), (std::vector<std::string>{"a", "Shift_L", "S-b", "Control_L", "C-a",
                                                    "Tab", "Up", "Shift_L", "S-Tab",
                                                    "press 1 at 50,50", "release 1 at 50,50"}));
}

// The protocol's coordinates are 16 bits: a position past 32767 (or below -32768)
// must stop at the screen's edge rather than wrap to the far side.
TEST_F(InjectionTest, ClicksFarBeyondTheScreenStopAtItsEdge) {
    start("far_clicks");
    window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_report("ready"));
    // A window over the whole 1280 x 1024 screen, above the program's, sees every click.
    Display* d = server.display;
    target = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 1024, 0, 0, 0);
    XSelectInput(d, target, ButtonPressMask | ButtonReleaseMask);
    XMapRaised(d, target);
    XSync(d, False);
    ASSERT_TRUE(x11::wait_viewable(d, target, 5000));
    trigger("go");
    ASSERT_TRUE(wait_report("injected"));
    std::vector<std::string> seen = received();
    std::vector<std::string> presses;
    for (const std::string& event : seen)
        if (event.rfind("press", 0) == 0) presses.push_back(event);
    EXPECT_EQ(presses, (std::vector<std::string>{"press 1 at 1279,10", "press 1 at 1279,500",
                                                 "press 1 at 500,1023", "press 1 at 0,300"}));
}

TEST_F(InjectionTest, WithoutXTestNothingIsSent) {
    start("inject", {"-extension", "XTEST"});
    window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    x11::move_window(server.display, window, 700, 500);
    ASSERT_TRUE(wait_report("ready"));
    open_target();
    trigger("go");
    ASSERT_TRUE(wait_report("injected"));
    EXPECT_TRUE(received().empty());
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0);
}

}  // namespace
