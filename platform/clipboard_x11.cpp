// The clipboard as the X11 CLIPBOARD selection.
//
// Setting it keeps a copy of the text and takes the selection with a hidden window
// on a private connection; a clipboard thread, started on first use, serves other
// clients' requests from that copy until the selection is taken away or the runtime
// stops. Reading while another client owns the selection asks it on a short-lived
// connection of its own, so the serving thread never sees those replies.
//
// At the program's end the text outlives it, as the desktop's own programs keep
// theirs: a clipboard manager, when one runs, is asked to save it (the freedesktop
// SAVE_TARGETS request, waited for a bounded time); where none runs or it does not
// answer, a fresh copy of the program started in its serving mode takes the
// selection over, serves the text and ends when another client takes the selection
// (or the display goes away).
//
// Relies on Xlib made thread-safe by plat_x11_init. Texts are Latin-1 bytes inside
// the runtime and UTF-8 on the wire (STRING, Latin-1 by definition, is offered too).
// Large transfers in pieces (INCR) are not made: a text beyond one request is refused
// to the requestor, and a reply in pieces reads as "".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace {

constexpr int kReadTimeoutMs = 1000;
// The longest the program's end waits for a clipboard manager to save the text.
constexpr int kManagerSaveMs = 1000;
// The longest the program's end waits for the serving thread to let go of its
// connection.
constexpr int kThreadStopMs = 200;
// The longest the program's end waits for the process that serves the text after it
// to take the clipboard over.
constexpr int kServerReadyMs = 1000;
// Names the program's window in the environment of a copy started to serve the text.
constexpr char kServeVariable[] = "RT_CLIPBOARD_SERVE";
// The copy's one argument: the serving mode needs it and the variable both, so that a
// variable of that name in a user's environment (or set by a program for the
// programs it starts) never turns a program's start into a server's.
constexpr char kServeArgument[] = "--rt-clipboard-serve";
constexpr long kReadLimitBytes = 16L * 1024 * 1024;

std::mutex clip_mutex;
std::string clip_copy;  // Latin-1, no zero bytes
bool clip_owned;        // this program owns the selection (or keeps it locally)
bool clip_tried_display;
Display* clip_display;  // the serving connection; null without a display
Window clip_window;
std::atomic<int> clip_thread_started{0};
std::atomic<int> clip_thread_running{0};  // the serving thread reads the connection
std::atomic<int> clip_leaving{0};         // the program ends: the serving thread stops
bool (*clip_stopping)();

struct ClipAtoms {
    Atom clipboard, targets, utf8, incr, property, multiple, manager, save_targets, pid;
};

ClipAtoms intern_atoms(Display* display) {
    return ClipAtoms{XInternAtom(display, "CLIPBOARD", False),
                     XInternAtom(display, "TARGETS", False),
                     XInternAtom(display, "UTF8_STRING", False),
                     XInternAtom(display, "INCR", False),
                     XInternAtom(display, "RT_CLIPBOARD", False),
                     XInternAtom(display, "MULTIPLE", False),
                     XInternAtom(display, "CLIPBOARD_MANAGER", False),
                     XInternAtom(display, "SAVE_TARGETS", False),
                     XInternAtom(display, "_NET_WM_PID", False)};
}
ClipAtoms clip_atoms;

std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to Latin-1: characters beyond Latin-1 and broken sequences read as "?".
std::string utf8_to_latin1(const unsigned char* text, size_t length) {
    std::string out;
    size_t i = 0;
    while (i < length) {
        unsigned char c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= length) {
            out += '?';
            ++i;
            continue;
        }
        uint32_t code = c & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string cut_at_zero(std::string text) {
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

// Puts the text as `target` into the requestor's property; false for a target not
// offered or a text too large for one request.
bool put_target(Window requestor, Atom target, Atom property, const std::string& text) {
    // The largest property one request may carry, with room for the request's head.
    long most = XExtendedMaxRequestSize(clip_display);
    if (most == 0) most = XMaxRequestSize(clip_display);
    size_t limit = static_cast<size_t>(most) * 4 - 64;
    if (target == clip_atoms.targets) {
        Atom offered[] = {clip_atoms.targets, clip_atoms.multiple, clip_atoms.utf8, XA_STRING};
        XChangeProperty(clip_display, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 4);
        return true;
    }
    if (target != clip_atoms.utf8 && target != XA_STRING) return false;
    std::string wire = target == XA_STRING ? text : latin1_to_utf8(text);
    if (wire.size() > limit) return false;
    XChangeProperty(clip_display, requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wire.data()),
                    static_cast<int>(wire.size()));
    return true;
}

// A MULTIPLE request: the requestor's property holds pairs of target and property;
// each is answered in turn, and a pair refused gets None as its property.
bool put_multiple(Window requestor, Atom property, const std::string& text) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(clip_display, requestor, property, 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success)
        return false;
    bool answered = false;
    if (data && format == 32 && count % 2 == 0) {
        // Format 32 properties come as longs, whatever their size on the wire.
        auto* pairs = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; i += 2)
            if (pairs[i + 1] == None || !put_target(requestor, pairs[i], pairs[i + 1], text))
                pairs[i + 1] = None;
        XChangeProperty(clip_display, requestor, property, type, 32, PropModeReplace, data,
                        static_cast<int>(count));
        answered = true;
    }
    if (data) XFree(data);
    return answered;
}

// Answers one request for the selection from `text` while `owned`.
void serve_request(const XSelectionRequestEvent& request, const std::string& text, bool owned) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients name no property: the target's name stands in for it.
    Atom property = request.property != None ? request.property : request.target;
    reply.property = None;
    if (owned && request.selection == clip_atoms.clipboard) {
        bool answered =
            request.target == clip_atoms.multiple
                ? request.property != None && put_multiple(request.requestor, property, text)
                : put_target(request.requestor, request.target, property, text);
        if (answered) reply.property = property;
    }
    XSendEvent(clip_display, request.requestor, False, NoEventMask,
               reinterpret_cast<XEvent*>(&reply));
    XFlush(clip_display);
}

// Answers one request from the copy as it stands.
void serve_from_copy(const XSelectionRequestEvent& request) {
    std::string text;
    bool owned;
    {
        std::lock_guard<std::mutex> hold(clip_mutex);
        text = clip_copy;
        owned = clip_owned;
    }
    serve_request(request, text, owned);
}

void run_clipboard_thread() {
    plat_name_thread("clipboard");
    pollfd entry{ConnectionNumber(clip_display), POLLIN, 0};
    while (!(clip_stopping && clip_stopping()) && !clip_leaving.load()) {
        // Wakes at least every 10 ms to see a stop.
        poll(&entry, 1, 10);
        while (XPending(clip_display) > 0) {
            XEvent event;
            XNextEvent(clip_display, &event);
            if (event.type == SelectionRequest) {
                serve_from_copy(event.xselectionrequest);
            } else if (event.type == SelectionClear &&
                       event.xselectionclear.selection == clip_atoms.clipboard) {
                std::lock_guard<std::mutex> hold(clip_mutex);
                clip_owned = false;
            }
        }
    }
    // The connection is free for the program's end to use.
    clip_thread_running.store(0);
}

// Opens the serving connection and its hidden window once; false without a display.
bool open_serving_connection() {
    if (clip_tried_display) return clip_display != nullptr;
    clip_tried_display = true;
    plat_x11_init();
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return false;
    clip_display = XOpenDisplay(name);
    if (!clip_display) return false;
    clip_atoms = intern_atoms(clip_display);
    clip_window =
        XCreateSimpleWindow(clip_display, DefaultRootWindow(clip_display), 0, 0, 1, 1, 0, 0, 0);
    return true;
}

// Waits for the SelectionNotify of our window until the deadline; true when it came.
bool wait_notify(Display* display, Window window, int64_t deadline, XEvent* event) {
    pollfd entry{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, event)) return true;
        int64_t left = deadline - plat_monotonic_ms();
        if (left <= 0) return false;
        poll(&entry, 1, static_cast<int>(left < 10 ? left : 10));
    }
}

// Asks the current owner for its text on a connection of our own.
std::string read_from_owner() {
    plat_x11_init();
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return "";
    Display* display = XOpenDisplay(name);
    if (!display) return "";
    ClipAtoms atoms = intern_atoms(display);
    std::string result;
    if (XGetSelectionOwner(display, atoms.clipboard) != None) {
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        int64_t deadline = plat_monotonic_ms() + kReadTimeoutMs;
        for (Atom target : {atoms.utf8, static_cast<Atom>(XA_STRING)}) {
            XConvertSelection(display, atoms.clipboard, target, atoms.property, window,
                              CurrentTime);
            XFlush(display);
            XEvent event;
            if (!wait_notify(display, window, deadline, &event)) break;
            if (event.xselection.property == None) continue;  // not offered: try the next
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, atoms.property, 0, kReadLimitBytes / 4, True,
                                   AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success) {
                if (type != atoms.incr && after == 0 && format == 8 && data)
                    result = target == XA_STRING ? std::string(reinterpret_cast<char*>(data), count)
                                                 : utf8_to_latin1(data, count);
                if (data) XFree(data);
            }
            break;
        }
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return cut_at_zero(result);
}

// ---- The text after the program's end ----

// Asks the clipboard manager to save the text, serving its requests meanwhile; true
// once it has (it then owns the selection), false when none runs, it refused or it
// did not answer within kManagerSaveMs.
bool hand_to_manager(const std::string& text) {
    if (XGetSelectionOwner(clip_display, clip_atoms.manager) == None) return false;
    // The targets worth saving, named on our window as the request's property.
    Atom saved[] = {clip_atoms.utf8, XA_STRING};
    XChangeProperty(clip_display, clip_window, clip_atoms.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(saved), 2);
    XConvertSelection(clip_display, clip_atoms.manager, clip_atoms.save_targets,
                      clip_atoms.property, clip_window, CurrentTime);
    XFlush(clip_display);
    int64_t deadline = plat_monotonic_ms() + kManagerSaveMs;
    pollfd entry{ConnectionNumber(clip_display), POLLIN, 0};
    for (;;) {
        while (XPending(clip_display) > 0) {
            XEvent event;
            XNextEvent(clip_display, &event);
            if (event.type == SelectionRequest) {
                serve_request(event.xselectionrequest, text, true);
            } else if (event.type == SelectionNotify &&
                       event.xselection.selection == clip_atoms.manager &&
                       event.xselection.target == clip_atoms.save_targets) {
                return event.xselection.property != None;
            }
        }
        int64_t left = deadline - plat_monotonic_ms();
        if (left <= 0) return false;
        poll(&entry, 1, static_cast<int>(left < 10 ? left : 10));
    }
}

int end_server_quietly(Display*) {
    _exit(0);
}

// A requestor that went away before its answer is no reason to stop serving.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// Writes all of `text` to `fd` (non-blocking) or gives up at the deadline.
bool write_until(int fd, const std::string& text, int64_t deadline) {
    size_t done = 0;
    pollfd entry{fd, POLLOUT, 0};
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        int64_t left = deadline - plat_monotonic_ms();
        if (left <= 0) return false;
        poll(&entry, 1, static_cast<int>(left));
    }
    return true;
}

}  // namespace

bool plat_write_pipe_until(int fd, const std::string& bytes, int64_t deadline) {
    // A reader that went away makes the write fail with EPIPE and raise SIGPIPE at
    // this thread, whose default action would end the program without its own exit
    // code: the signal is held off for the write and taken back if it came.
    sigset_t pipe_signal, earlier;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &earlier);
    bool sent = write_until(fd, bytes, deadline);
    timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return sent;
}

namespace {

// Starts the process that serves the text from now on: a fresh copy of this
// program, started in its serving mode (plat_clipboard_serve_when_asked) with the
// text on its standard input. A fork alone would leave a copy of a process whose
// other threads may have held the allocator's or Xlib's locks, and all of its
// memory. The program's end waits until the copy owns the clipboard, at most
// kServerReadyMs, so that no paste finds the clipboard empty in between.
void leave_server(const std::string& text) {
    int text_pipe[2], ready_pipe[2];
    if (pipe2(text_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(ready_pipe, O_CLOEXEC) != 0) {
        close(text_pipe[0]);
        close(text_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, text_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own: the terminal's hang-up and the program's process group
    // are no business of the text's server.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    // The serving mode is told which window owns the text now.
    std::string marker =
        std::string(kServeVariable) + "=" + std::to_string(static_cast<unsigned long>(clip_window));
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        if (strncmp(*entry, kServeVariable, sizeof kServeVariable - 1) != 0)
            environment.push_back(*entry);
    environment.push_back(marker.data());
    environment.push_back(nullptr);
    char name[] = "clipboard";
    char argument[sizeof kServeArgument];
    memcpy(argument, kServeArgument, sizeof kServeArgument);
    char* arguments[] = {name, argument, nullptr};
    pid_t child = -1;
    int started =
        posix_spawn(&child, "/proc/self/exe", &actions, &attributes, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(text_pipe[0]);
    close(ready_pipe[1]);
    if (started == 0) {
        int64_t deadline = plat_monotonic_ms() + kServerReadyMs;
        fcntl(text_pipe[1], F_SETFL, O_NONBLOCK);
        bool sent = plat_write_pipe_until(text_pipe[1], text, deadline);
        close(text_pipe[1]);
        text_pipe[1] = -1;
        if (!sent) {
            kill(child, SIGKILL);  // it would serve a text cut short
        } else {
            // One byte once it owns the clipboard; the pipe's end when it gave up.
            pollfd entry{ready_pipe[0], POLLIN, 0};
            for (;;) {
                int64_t left = deadline - plat_monotonic_ms();
                if (left <= 0) break;
                if (poll(&entry, 1, static_cast<int>(left)) >= 0 || errno != EINTR) break;
            }
        }
    }
    if (text_pipe[1] >= 0) close(text_pipe[1]);
    close(ready_pipe[0]);
}

}  // namespace

void plat_clipboard_serve_when_asked(int argc, char** argv) {
    if (argc != 2 || strcmp(argv[1], kServeArgument) != 0) return;
    const char* owner_text = getenv(kServeVariable);
    if (!owner_text) return;
    Window program_window = static_cast<Window>(strtoul(owner_text, nullptr, 10));
    prctl(PR_SET_NAME, "clipboard");
    // Whatever the program had open without close-on-exec stays with the program.
    close_range(3, ~0u, 0);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    XSetErrorHandler(ignore_x_error);
    XSetIOErrorHandler(end_server_quietly);
    clip_display = XOpenDisplay(nullptr);
    if (!clip_display) _exit(0);
    clip_atoms = intern_atoms(clip_display);
    clip_window =
        XCreateSimpleWindow(clip_display, DefaultRootWindow(clip_display), 0, 0, 1, 1, 0, 0, 0);
    // Tells whoever looks at the owner's window which process serves the text.
    long self = static_cast<long>(getpid());
    XChangeProperty(clip_display, clip_window, clip_atoms.pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&self), 1);
    // Taken over only from the program, or where nobody took the clipboard since the
    // program ended (it started slowly): a text another client put there stays.
    Window owner = XGetSelectionOwner(clip_display, clip_atoms.clipboard);
    if (owner != program_window && owner != None) _exit(0);
    XSetSelectionOwner(clip_display, clip_atoms.clipboard, clip_window, CurrentTime);
    if (XGetSelectionOwner(clip_display, clip_atoms.clipboard) != clip_window) _exit(0);
    // A program that gave up waiting (this copy started slowly) has closed the other
    // end: the word then goes nowhere, and must not end the copy by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ssize_t told = write(1, "R", 1);
    (void)told;
    close(1);
    for (;;) {
        XEvent event;
        XNextEvent(clip_display, &event);
        if (event.type == SelectionRequest) {
            serve_request(event.xselectionrequest, text, true);
        } else if (event.type == SelectionClear &&
                   event.xselectionclear.selection == clip_atoms.clipboard) {
            _exit(0);
        }
    }
}

void plat_clipboard_keep_after_exit() {
    static std::atomic<int> done{0};
    if (done.exchange(1)) return;
    clip_leaving.store(1);
    for (int waited = 0; clip_thread_running.load() && waited < kThreadStopMs; ++waited)
        plat_sleep_ms(1);
    if (clip_thread_running.load()) return;  // its connection is not ours to use
    std::string text;
    {
        // Tried for a bounded time: the end must not wait on a thread that was
        // stopped while it held the lock; the text then ends with the program.
        std::unique_lock<std::mutex> hold(clip_mutex, std::defer_lock);
        for (int waited = 0; !hold.try_lock(); ++waited) {
            if (waited >= kThreadStopMs) return;
            plat_sleep_ms(1);
        }
        // An empty text has nothing to keep: the clipboard reads as empty once nobody
        // owns it, and no process is left behind for it.
        if (!clip_display || !clip_owned || clip_copy.empty()) return;
        text = clip_copy;
    }
    // Another client may have taken it a moment ago.
    if (XGetSelectionOwner(clip_display, clip_atoms.clipboard) != clip_window) return;
    if (hand_to_manager(text)) return;
    leave_server(text);
}

void plat_clipboard_set(const uint8_t* text, size_t length, bool (*stopping)()) {
    std::string copy =
        text ? cut_at_zero(std::string(reinterpret_cast<const char*>(text), length)) : "";
    std::lock_guard<std::mutex> hold(clip_mutex);
    clip_copy = copy;
    if (!open_serving_connection()) {
        clip_owned = true;  // no display: the clipboard stays inside this process
        return;
    }
    XSetSelectionOwner(clip_display, clip_atoms.clipboard, clip_window, CurrentTime);
    clip_owned = XGetSelectionOwner(clip_display, clip_atoms.clipboard) == clip_window;
    XFlush(clip_display);
    if (clip_owned && !clip_thread_started.exchange(1)) {
        clip_stopping = stopping;
        clip_thread_running.store(1);
        std::thread(run_clipboard_thread).detach();
    }
}

std::string plat_clipboard_get() {
    {
        std::lock_guard<std::mutex> hold(clip_mutex);
        // The server has the last word: another client may have taken the selection
        // a moment ago, before the clipboard thread saw its notice.
        if (clip_owned && clip_display &&
            XGetSelectionOwner(clip_display, clip_atoms.clipboard) != clip_window)
            clip_owned = false;
        if (clip_owned) return clip_copy;
    }
    return read_from_owner();
}
