// The X11 harness of the program tests: a private Xvfb server, real processes run
// on it, and the window and message-box operations a person would perform. Every
// wait polls against a deadline.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace x11 {

// Milliseconds on the monotonic clock, and a plain pause.
int64_t now_ms();
void pause_ms(int ms);
// CPU time (user + system) a process has used, in seconds.
double process_cpu_seconds(pid_t pid);
// Runs a program on a private Xvfb until its window ("Untitled") is up and a second
// more, then returns its CPU share of one core over `seconds`; -1 (with `error`)
// when the server or the window did not come up. With `reference`, a thread of this
// process that does nothing but wake 60 times a second runs through the same
// seconds, and its share goes there: the same machine at the same moment.
double idle_cpu_share(const std::string& program, const std::map<std::string, std::string>& env,
                      int seconds, std::string* error, double* reference = nullptr);

// A private X server, started with -displayfd so no display number is guessed.
struct Xvfb {
    pid_t pid = -1;
    std::string display_name;    // ":N"
    Display* display = nullptr;  // the harness's own connection
};

// `extra_args` go to the server's command line (for example "-extension", "XTEST" to
// start it without that extension).
bool start_xvfb(Xvfb& server, int width = 1280, int height = 1024,
                const std::vector<std::string>& extra_args = {});
void stop_xvfb(Xvfb& server);
// Kills the server at once (SIGKILL) under its clients, as a crash would. The
// harness's own connection is abandoned unclosed: any Xlib call on it now would end
// the test binary.
void kill_xvfb(Xvfb& server);

// A program run as a real process on the server.
struct Process {
    pid_t pid = -1;
    bool exited = false;
    int exit_code = -1;  // exit status, or 128 + signal
};

// `stderr_path`, when given, receives the process's standard error; `folder`, when
// given, is the folder the process starts in (else the test's own).
Process spawn(const Xvfb& server, const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              const std::string& stderr_path = "", const std::string& folder = "");
// Environment that fakes a program's clocks with libfaketime preloaded (the
// library, not its wrapper, which fails when a named semaphore left behind by an
// earlier run with the same process id exists). `faketime` is the library's FAKETIME
// value ("@2014-03-05 09:07:03" starts there and runs); the monotonic clock is
// faked too only when asked. Empty when the library is not installed.
std::map<std::string, std::string> faked_clock_env(const std::string& faketime,
                                                   bool fake_monotonic);
// Waits for the process to end; false when the deadline passed first.
bool wait_exit(Process& process, int timeout_ms);
void kill_process(Process& process);

// Finds a top-level window by its name (WM_NAME); 0 when none appears in time.
Window find_window(Display* display, const std::string& name, int timeout_ms);
// True while a window of that name exists.
bool window_exists(Display* display, const std::string& name);
std::string window_name(Display* display, Window window);
void move_window(Display* display, Window window, int x, int y);
void window_size(Display* display, Window window, int& width, int& height);
// Size history of top-level windows: watch_window_sizes selects structure events on
// the root window (call it before the program is spawned); window_sizes then gives,
// in order, the size a window was created with and each later change of its size.
void watch_window_sizes(Display* display);
std::vector<std::pair<int, int>> window_sizes(Display* display, Window window);
// Pixels of a rectangle of the window, as 0xRRGGBB.
std::vector<uint32_t> grab(Display* display, Window window, int x, int y, int width, int height);
// Sends a close request (WM_DELETE_WINDOW), as a window manager does for the close box.
void send_close_request(Display* display, Window window);

// Message boxes: found by caption, text read from RT_MESSAGE_TEXT, answered with a key.
std::string read_text_property(Display* display, Window window, const char* property);
std::string box_text(Display* display, Window box);
// Waits until the window is mapped and viewable.
bool wait_viewable(Display* display, Window window, int timeout_ms);
// The window of a program just started ("Untitled"), moved to (0, 0), viewable and
// focused, ready for keys and grabs; 0 when it does not appear or show in time.
Window show_program_window(Display* display);
// Focuses the box and types the key (a keysym name such as "y", "n", "Return").
void press_key(Display* display, Window window, const std::string& keysym_name);

// Puts each keysym (by name, such as "eacute") alone on a spare key code of the
// server's keymap, so that xdotool and XTest type characters the keymap lacks with
// no modifier and no remapping of their own while the keys are on their way; false
// when a name is unknown or too few key codes are spare. The keys stay until the
// server ends.
bool map_spare_keys(Display* display, const std::vector<std::string>& keysym_names);

// Runs xdotool with these arguments on the server and waits for it (it types through
// XTest into the focused window); true when it ended with code 0.
bool xdotool(const Xvfb& server, const std::vector<std::string>& args, int timeout_ms = 10000);

// Waits until the window has that size.
bool wait_window_size(Display* display, Window window, int width, int height, int timeout_ms);

// Screen text, read from a grab as a person reads it: each character cell (8 pixels
// wide, `cell_height` 16 on the 80 x 25 text screen, 14 on the 640 x 350 graphics
// screen) is matched against the runtime's built-in glyphs. A cell of one colour is a
// blank; a cell that matches no glyph reads as '?'.
struct TextCell {
    uint8_t code = '?';
    uint32_t foreground = 0;  // 0xRRGGBB; equal to the background for a blank
    uint32_t background = 0;
};
std::vector<TextCell> read_cells(Display* display, Window window, int row, int column, int count,
                                 int cell_height);
std::string read_text(Display* display, Window window, int row, int column, int count,
                      int cell_height);
// Waits until the text stands at (row, column); false (with the last text read in
// `seen`, when given) when it does not in time.
bool wait_text(Display* display, Window window, int row, int column, const std::string& text,
               int cell_height, int timeout_ms, std::string* seen = nullptr);

// Reads a whole file; "" when it does not exist.
std::string read_file(const std::string& path);
// Waits until the file exists and is non-empty.
bool wait_for_file(const std::string& path, int timeout_ms);
// Waits until the file holds the text somewhere.
bool wait_file_contains(const std::string& path, const std::string& text, int timeout_ms);
// Creates the trigger file `name` in `dir`, which a test program waits for.
void create_trigger(const std::string& dir, const std::string& name);
// A fresh empty directory for one test.
std::string make_temp_dir();

}  // namespace x11
