// The X11 harness: Xvfb, processes, windows, grabs, close requests and boxes.
#include "tests/x11/harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"

// The built-in 8 x 16 glyphs (code page 437), packed: bit 7 the leftmost pixel. The
// 8 x 14 glyphs are their rows 1 to 14.
extern const uint8_t font_packed_8x16[4096];

namespace x11 {
namespace {

// Waits 5 ms, the poll step of most wait loops here (text, windows, viewable state, files, process
// exits, server stop), so a 10000 ms timeout is at most about 2000 checks.
void short_sleep() {
    usleep(5000);
}

// start_xvfb installs this as the process-wide Xlib error handler. Returning 0 lets requests on
// windows that have already gone fail quietly (a program that ends during a search or grab).
// Without it, Xlib's default handler would end the test process.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// Searches depth first for the first window whose WM_NAME equals `name`, testing a window before
// its children. An empty own name never matches. Returns 0 when nothing matches or when XQueryTree
// fails, for example on a window destroyed during the walk.
Window search(Display* display, Window top, const std::string& name) {
    std::string own = window_name(display, top);
    if (!own.empty() && own == name) return top;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // The loop stops at the first find, but the child list is still freed below on every path that
    // reached XQueryTree successfully.
    for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], name);
    if (children) XFree(children);
    return found;
}

// The glyph code that the cell shows, or -1; blank cells (one colour) are ' '. Codes
// are tried printable ASCII first, so that a blank-looking glyph never hides a letter.
int match_cell(const std::vector<uint32_t>& pixels, int stride, int left, int cell_height,
               uint32_t* foreground, uint32_t* background) {
    // The cell's top-left pixel is the reference colour for the blank test.
    uint32_t first = pixels[static_cast<size_t>(left)];
    bool uniform = true;
    // The `&& uniform` condition ends the outer loop once the inner `break` has found a differing
    // pixel.
    for (int y = 0; y < cell_height && uniform; ++y)
        for (int x = 0; x < 8; ++x)
            if (pixels[static_cast<size_t>(y) * stride + left + x] != first) {
                uniform = false;
                break;
            }
    if (uniform) {
        *foreground = *background = first;
        return ' ';
    }
    // A 14-row cell compares against glyph rows 1 to 14; any other height starts at row 0.
    int first_row = cell_height == 14 ? 1 : 0;
    // Tests one glyph code. Every pixel under a set bit must share one colour, and every pixel
    // under a clear bit must share another. The first pixel of each kind sets that kind's colour.
    auto try_code = [&](int code) {
        const uint8_t* glyph = font_packed_8x16 + code * 16 + first_row;
        bool have_fg = false, have_bg = false;
        uint32_t fg = 0, bg = 0;
        for (int y = 0; y < cell_height; ++y)
            for (int x = 0; x < 8; ++x) {
                uint32_t p = pixels[static_cast<size_t>(y) * stride + left + x];
                // Bit 7 is the leftmost pixel. For example, a row byte 0x18 marks x = 3 and x = 4
                // as foreground.
                bool on = glyph[y] & (0x80 >> x);
                uint32_t& want = on ? fg : bg;
                bool& have = on ? have_fg : have_bg;
                if (!have) {
                    want = p;
                    have = true;
                } else if (want != p) {
                    return false;
                }
            }
        // The cell is known not to be uniform here, so a match has seen both kinds of pixel. Equal
        // colours would mean the glyph's shape is invisible, so the code is rejected.
        if (have_fg && have_bg && fg == bg) return false;
        *foreground = fg;
        *background = bg;
        return true;
    };
    // The first code that matches wins. Codes 33 to 126 are tried before 0 to 32 and 127 to 255,
    // so a letter wins any tie. The result is -1 when no glyph fits, for example a cell drawn over
    // by graphics.
    for (int code = 33; code < 127; ++code)
        if (try_code(code)) return code;
    for (int code = 0; code < 256; ++code)
        if ((code < 33 || code > 126) && try_code(code)) return code;
    return -1;
}

}  // namespace

// Reads `count` cells starting at 1-based `row` and `column` with a single grab. For example, row
// 3, column 5, count 4 and height 16 grab a 32 x 16 strip at (32, 32). The result is empty when
// the grab fails or returns the wrong size.
std::vector<TextCell> read_cells(Display* display, Window window, int row, int column, int count,
                                 int cell_height) {
    std::vector<TextCell> cells;
    int width = count * 8;
    std::vector<uint32_t> pixels =
        grab(display, window, (column - 1) * 8, (row - 1) * cell_height, width, cell_height);
    // grab returns an empty vector when XGetImage fails, for example for a strip outside the
    // window. No cell is guessed then.
    if (pixels.size() != static_cast<size_t>(width) * cell_height) return cells;
    for (int i = 0; i < count; ++i) {
        TextCell cell;
        int code =
            match_cell(pixels, width, i * 8, cell_height, &cell.foreground, &cell.background);
        // An unmatched cell becomes '?'. After a successful grab the result therefore always holds
        // `count` cells.
        cell.code = code < 0 ? '?' : static_cast<uint8_t>(code);
        cells.push_back(cell);
    }
    return cells;
}

// Turns the cell codes into characters, with blank cells as ' '. The string is empty when the grab
// failed.
std::string read_text(Display* display, Window window, int row, int column, int count,
                      int cell_height) {
    std::string text;
    for (const TextCell& cell : read_cells(display, window, row, column, count, cell_height))
        text += static_cast<char>(cell.code);
    return text;
}

// Rereads `text.size()` cells until they equal `text`. The do/while makes at least one read even
// with a timeout of 0. On timeout, the last text read is stored in `*seen` when the caller gave
// one.
bool wait_text(Display* display, Window window, int row, int column, const std::string& text,
               int cell_height, int timeout_ms, std::string* seen) {
    int64_t deadline = now_ms() + timeout_ms;
    std::string last;
    do {
        last = read_text(display, window, row, column, static_cast<int>(text.size()), cell_height);
        if (last == text) return true;
        short_sleep();
    } while (now_ms() < deadline);
    if (seen) *seen = last;
    return false;
}

// Uses CLOCK_MONOTONIC, so deadlines built from it are unaffected by changes to the wall clock.
int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    // Splits milliseconds into seconds and nanoseconds. For example, 1500 becomes {1, 500000000}.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

double process_cpu_seconds(pid_t pid) {
    // The process's CPU-time clock counts nanoseconds, every thread included; the
    // clock ticks of /proc are the fallback (a hundredth of a second is too coarse
    // for an idle program measured over a few seconds).
    clockid_t clock;
    timespec used;
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    // The fallback reads /proc/<pid>/stat. An unreadable file or one without ')' gives 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // rfind is used because the command name itself may contain ')'. The fields resume two
    // characters after the last one.
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Numbering starts at 3 because the first field left is the state. Fields 14 and 15 are utime
    // and stime in clock ticks. For example, 120 + 30 ticks at 100 ticks per second gives 1.5 s.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

// CPU share of one core used by a thread that sleeps 16 ms at a time for `seconds`.
double wakeup_thread_share(int seconds) {
    // Gives a baseline share. A thread sleeps in 16 ms steps, and its own CPU time is divided by
    // the wall time it spent. For example, 3 seconds makes 3000 / 16 = 187 sleeps.
    double share = 0;
    std::thread sleeper([&share, seconds] {
        timespec start, end, step{0, 16000000L};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < seconds * 1000 / 16; ++i) nanosleep(&step, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &end);
        timespec cpu;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                      static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
        // The thread computes this itself because CLOCK_THREAD_CPUTIME_ID measures the calling
        // thread only. join below orders the write before the return.
        share = (static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9) / wall;
    });
    sleeper.join();
    return share;
}

}  // namespace

// Starts a private Xvfb and runs `program` without arguments. It waits up to 10 s for an
// "Untitled" window, waits 1 s more, then divides the CPU seconds used over `seconds` by
// `seconds`. For example, 0.06 s over 3 s gives 0.02. On failure it writes `*error` and returns
// -1.
double idle_cpu_share(const std::string& program, const std::map<std::string, std::string>& env,
                      int seconds, std::string* error, double* reference) {
    Xvfb server;
    if (!start_xvfb(server)) {
        *error = "Xvfb did not start";
        return -1;
    }
    Process process = spawn(server, program, {}, env);
    double share = -1;
    if (!find_window(server.display, "Untitled", 10000)) {
        *error = "no window";
    } else {
        pause_ms(1000);  // past start-up and the first frame
        double before = process_cpu_seconds(process.pid);
        // With `reference` given, the sleeper thread fills the measuring interval, so both shares
        // cover the same stretch of time.
        if (reference)
            *reference = wakeup_thread_share(seconds);
        else
            pause_ms(seconds * 1000);
        share = (process_cpu_seconds(process.pid) - before) / seconds;
    }
    // The program is killed and the server stopped whether or not a window was found.
    kill_process(process);
    stop_xvfb(server);
    return share;
}

// Xvfb picks a free display number itself and writes it, ended by a newline, to the descriptor
// passed with -displayfd. The parent reads that number a byte at a time for up to 10 s.
bool start_xvfb(Xvfb& server, int width, int height, const std::vector<std::string>& extra_args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fd_text = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The child's standard error goes to /dev/null, so Xvfb's start-up chatter stays out of
        // the test output.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        std::vector<std::string> args = {"Xvfb",   "-displayfd", fd_text, "-screen", "0",
                                         geometry, "-nolisten",  "tcp",   "-noreset"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        // If exec fails, the child ends and the pipe's write end closes. read then returns 0 and
        // `number` stays empty, so start_xvfb returns false.
        _exit(127);
    }
    // The parent drops its copy of the write end so that read reports end of file once the child's
    // copy is gone.
    close(fds[1]);
    if (pid < 0) return false;
    std::string number;
    pollfd reader{fds[0], POLLIN, 0};
    int64_t deadline = now_ms() + 10000;
    while (now_ms() < deadline) {
        // The 100 ms poll keeps the 10 s deadline checked even while Xvfb is silent.
        if (poll(&reader, 1, 100) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // No display number arrived, so the child is killed and reaped rather than left behind.
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    server.pid = pid;
    server.display_name = ":" + number;
    // The error handler is set before the first connection, and it holds for every Display in the
    // process.
    XSetErrorHandler(ignore_x_errors);
    server.display = XOpenDisplay(server.display_name.c_str());
    return server.display != nullptr;
}

void stop_xvfb(Xvfb& server) {
    // The connection is dropped without the round trip of XCloseDisplay, and a server
    // that does not end on SIGTERM within a few seconds is killed: a stuck server must
    // not hold the suite up after its tests have passed.
    if (server.display) close(ConnectionNumber(server.display));
    server.display = nullptr;
    // Setting pid to -1 afterwards makes a second call a no-op. A server that ignores SIGTERM is
    // killed after 5000 ms.
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        int64_t deadline = now_ms() + 5000;
        while (waitpid(server.pid, nullptr, WNOHANG) == 0) {
            if (now_ms() >= deadline) {
                kill(server.pid, SIGKILL);
                waitpid(server.pid, nullptr, 0);
                break;
            }
            short_sleep();
        }
    }
    server.pid = -1;
}

// Ends the server at once with SIGKILL. The Display connection is neither closed nor freed, only
// forgotten.
void kill_xvfb(Xvfb& server) {
    server.display = nullptr;  // left open: closing it would talk to the dead server
    if (server.pid > 0) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
    }
    server.pid = -1;
}

// The preloaded faketime library makes a semaphore and a shared memory segment
// named for the process id and removes them at exit; a killed program leaves
// them behind in /dev/shm, and process ids come round again. Remove them when
// the process is reaped, and before it starts so that it never takes over a
// stale pair.
static void remove_faked_clock_names(pid_t pid) {
    // Failures of unlink are ignored: the names usually do not exist.
    std::string id = std::to_string(pid);
    unlink(("/dev/shm/faketime_shm_" + id).c_str());
    unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
}

// In the child: change to `folder` (exit 126 on failure), truncate `stderr_path` onto standard
// error, set DISPLAY, and set ALSOFT_DRIVERS to null only when the harness has none. Entries of
// `env` are applied last, so they override all of these. An exec failure ends with code 127, which
// wait_exit reports.
Process spawn(const Xvfb& server, const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& stderr_path,
              const std::string& folder) {
    Process process;
    pid_t pid = fork();
    if (pid == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        if (!stderr_path.empty()) {
            int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        setenv("DISPLAY", server.display_name.c_str(), 1);
        if (!getenv("ALSOFT_DRIVERS")) setenv("ALSOFT_DRIVERS", "null", 1);
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        // exec keeps the process id, so getpid here is the id the program will run under. Stale
        // names left by an earlier process with the same id are removed.
        if (env.count("FAKETIME")) remove_faked_clock_names(getpid());
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv uses `path` as given, with no PATH search, unlike the Xvfb and xdotool launches.
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    process.pid = pid;
    return process;
}

std::map<std::string, std::string> faked_clock_env(const std::string& faketime,
                                                   bool fake_monotonic) {
    const std::string library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    // An empty map tells the caller that the library is not installed at this path.
    if (access(library.c_str(), R_OK) != 0) return {};
    // A sanitized program would refuse a library loaded ahead of the sanitizer's.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    // Any existing ASAN_OPTIONS are kept and the flag is appended. With none set, the value starts
    // with ':'.
    return {
        {"LD_PRELOAD", library},
        {"FAKETIME", faketime},
        {"FAKETIME_DONT_FAKE_MONOTONIC", fake_monotonic ? "0" : "1"},
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
}

// Polls waitpid until the child is reaped. An exit gives its status; a signal gives 128 plus the
// signal number, for example SIGKILL (9) gives 137. Once `exited` is set, later calls return true
// without waiting again.
bool wait_exit(Process& process, int timeout_ms) {
    if (process.exited) return true;
    int64_t deadline = now_ms() + timeout_ms;
    do {
        int status = 0;
        pid_t r = waitpid(process.pid, &status, WNOHANG);
        if (r == process.pid) {
            process.exited = true;
            process.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            remove_faked_clock_names(process.pid);
            return true;
        }
        short_sleep();
    } while (now_ms() < deadline);
    return false;
}

// Runs xdotool with the server's DISPLAY. It returns true only when the tool exits with 0 within
// the timeout. A tool that hangs is killed, and a missing tool exits with 127, so both give false.
bool xdotool(const Xvfb& server, const std::vector<std::string>& args, int timeout_ms) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", server.display_name.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("xdotool"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        _exit(127);
    }
    if (pid < 0) return false;
    Process tool;
    tool.pid = pid;
    if (!wait_exit(tool, timeout_ms)) {
        kill_process(tool);
        return false;
    }
    return tool.exit_code == 0;
}

// Does nothing for a process that has exited or never started. Otherwise it waits up to 5 s to
// reap, and reaping also removes the faked clock names.
void kill_process(Process& process) {
    if (process.pid > 0 && !process.exited) {
        kill(process.pid, SIGKILL);
        wait_exit(process, 5000);
    }
}

// Reads WM_NAME through XFetchName and returns an empty string when the window has none.
std::string window_name(Display* display, Window window) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return "";
    std::string text(name);
    XFree(name);
    return text;
}

// Repeats the tree search from the root until a match appears. It returns 0 on timeout.
Window find_window(Display* display, const std::string& name, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        Window found = search(display, DefaultRootWindow(display), name);
        if (found) return found;
        short_sleep();
    } while (now_ms() < deadline);
    return 0;
}

bool window_exists(Display* display, const std::string& name) {
    return search(display, DefaultRootWindow(display), name) != 0;
}

// XSync makes sure the server has handled the move before the caller grabs or tests the position.
void move_window(Display* display, Window window, int x, int y) {
    XMoveWindow(display, window, x, y);
    XSync(display, False);
}

namespace {
// Holds, for each window, the sizes seen in order, with consecutive repeats dropped.
// watch_window_sizes and window_sizes share it, so it follows one display at a time.
std::map<Window, std::vector<std::pair<int, int>>> size_history;
}

// Clears the history and asks for CreateNotify and ConfigureNotify on the root's children. It must
// run before the program creates its window for the first size to be recorded.
void watch_window_sizes(Display* display) {
    size_history.clear();
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

// Drains every pending event and records the sizes from create and configure events, ignoring all
// others. For example, 640x400, 640x400, 800x600 records two entries. An unseen window gets an
// empty list, and operator[] also adds an entry for it.
std::vector<std::pair<int, int>> window_sizes(Display* display, Window window) {
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        Window changed = 0;
        std::pair<int, int> size;
        if (event.type == CreateNotify) {
            changed = event.xcreatewindow.window;
            size = {event.xcreatewindow.width, event.xcreatewindow.height};
        } else if (event.type == ConfigureNotify) {
            changed = event.xconfigure.window;
            size = {event.xconfigure.width, event.xconfigure.height};
        }
        if (!changed) continue;
        std::vector<std::pair<int, int>>& sizes = size_history[changed];
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    return size_history[window];
}

// Reports 0 x 0 when the window's attributes cannot be read, for example because the window has
// gone.
void window_size(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes;
    width = height = 0;
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
}

// The rectangle is relative to the window. Pixels come row by row, masked to 24-bit RGB. The
// result is empty when XGetImage fails, for example for an area outside the window.
std::vector<uint32_t> grab(Display* display, Window window, int x, int y, int width, int height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

// Builds the WM_DELETE_WINDOW message that a window manager sends when the close box is pressed.
// With an empty event mask, XSendEvent delivers it to the client that created the window.
void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Asks for up to 65536 32-bit units. `count` is taken as bytes, which matches 8-bit properties. A
// missing property gives an empty string.
std::string read_text_property(Display* display, Window window, const char* property) {
    Atom atom = XInternAtom(display, property, False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 65536, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return "";
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

// Waits up to 20 s for the box to become viewable, then reads RT_MESSAGE_TEXT whether or not that
// wait succeeded.
std::string box_text(Display* display, Window box) {
    wait_viewable(display, box, 20000);
    return read_text_property(display, box, "RT_MESSAGE_TEXT");
}

// IsViewable needs the window and all its ancestors to be mapped. A window that cannot be read
// keeps the loop polling until the deadline.
bool wait_viewable(Display* display, Window window, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return true;
        short_sleep();
    } while (now_ms() < deadline);
    return false;
}

// Returns 0 when no "Untitled" window appears within 10 s or when it is not viewable within 5 s
// after the move.
Window show_program_window(Display* display) {
    Window window = find_window(display, "Untitled", 10000);
    if (window == 0) return 0;
    // The toolkit places the window at (-1, -1): a grab needs it on the screen.
    move_window(display, window, 0, 0);
    if (!wait_viewable(display, window, 5000)) return 0;
    // Takes the focus so that later key events reach the program.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return window;
}

void press_key(Display* display, Window window, const std::string& keysym_name) {
    // Keys go to the focused window, and only a mapped window can take the focus.
    wait_viewable(display, window, 20000);
    // The press and release go through XTest to the keycode currently mapped to the keysym.
    // map_spare_keys supplies keycodes for keysyms the server's keymap lacks.
    KeySym keysym = XStringToKeysym(keysym_name.c_str());
    KeyCode code = XKeysymToKeycode(display, keysym);
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Collects keycodes that have no symbol at any level, highest first, and gives the first name to
// the highest of them. It returns false when spare codes run short or a name is unknown. Names
// before an unknown one stay mapped.
bool map_spare_keys(Display* display, const std::vector<std::string>& keysym_names) {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (!map) return false;
    std::vector<int> spare;
    for (int code = max_code; code >= min_code; --code) {
        const KeySym* row = map + static_cast<size_t>(code - min_code) * per_code;
        bool empty = true;
        for (int level = 0; level < per_code; ++level)
            if (row[level] != NoSymbol) empty = false;
        if (empty) spare.push_back(code);
    }
    XFree(map);
    if (spare.size() < keysym_names.size()) return false;
    for (size_t i = 0; i < keysym_names.size(); ++i) {
        KeySym keysym = XStringToKeysym(keysym_names[i].c_str());
        if (keysym == NoSymbol) return false;
        std::vector<KeySym> row(static_cast<size_t>(per_code), NoSymbol);
        row[0] = keysym;
        XChangeKeyboardMapping(display, spare[i], per_code, row.data(), 1);
    }
    XSync(display, False);
    return true;
}

// Delegates to rt_test_read_file, so the X11 tests read files the same way as the other test
// helpers.
std::string read_file(const std::string& path) {
    return rt_test_read_file(path);
}

// A missing file and an empty file both count as not written yet.
bool wait_for_file(const std::string& path, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        if (!read_file(path).empty()) return true;
        short_sleep();
    } while (now_ms() < deadline);
    return false;
}

// Polls every 2 ms for an exact match of both width and height.
bool wait_window_size(Display* display, Window window, int width, int height, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        int w = 0, h = 0;
        window_size(display, window, w, h);
        if (w == width && h == height) return true;
        pause_ms(2);
    } while (now_ms() < deadline);
    return false;
}

// Rereads the whole file every 1 ms, so text appended between reads is still found.
bool wait_file_contains(const std::string& path, const std::string& text, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        if (read_file(path).find(text) != std::string::npos) return true;
        pause_ms(1);
    } while (now_ms() < deadline);
    return false;
}

// Writes "1" to `dir`/`name`. The temporary stream flushes and closes at the end of the statement,
// and a failed open is ignored.
void create_trigger(const std::string& dir, const std::string& name) {
    std::ofstream(dir + "/" + name) << "1";
}

// Falls back to /tmp when the temporary folder cannot be made, shown by an empty name.
std::string make_temp_dir() {
    std::string made = rt_test_make_temp_folder("rt-test");
    return made.empty() ? "/tmp" : made;
}

}  // namespace x11
