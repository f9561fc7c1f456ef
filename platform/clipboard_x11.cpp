// The clipboard as the X11 CLIPBOARD selection.
//
// Setting it keeps a copy of the text and takes the selection with a hidden window
// on a private connection; a clipboard thread, started on first use, serves other
// clients' requests from that copy until the selection is taken away or the runtime
// stops. Reading while another client owns the selection asks it on a short-lived
// connection of its own, so the serving thread never sees those replies.
//
// Relies on Xlib made thread-safe by plat_x11_init. Texts are Latin-1 bytes inside
// the runtime and UTF-8 on the wire (STRING, Latin-1 by definition, is offered too).
// Large transfers in pieces (INCR) are not made: a text beyond one request is refused
// to the requestor, and a reply in pieces reads as "".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr int kReadTimeoutMs = 1000;
constexpr long kReadLimitBytes = 16L * 1024 * 1024;

std::mutex clip_mutex;
std::string clip_copy;  // Latin-1, no zero bytes
bool clip_owned;        // this program owns the selection (or keeps it locally)
bool clip_tried_display;
Display* clip_display;  // the serving connection; null without a display
Window clip_window;
std::atomic<int> clip_thread_started{0};
bool (*clip_stopping)();

struct ClipAtoms {
    Atom clipboard, targets, utf8, incr, property;
};

ClipAtoms intern_atoms(Display* display) {
    return ClipAtoms{
        XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
        XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "INCR", False),
        XInternAtom(display, "RT_CLIPBOARD", False)};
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

// Answers one request for the selection from the copy.
void serve_request(const XSelectionRequestEvent& request) {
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

    std::string text;
    bool owned;
    {
        std::lock_guard<std::mutex> hold(clip_mutex);
        text = clip_copy;
        owned = clip_owned;
    }
    // The largest property one request may carry, with room for the request's head.
    long most = XExtendedMaxRequestSize(clip_display);
    if (most == 0) most = XMaxRequestSize(clip_display);
    size_t limit = static_cast<size_t>(most) * 4 - 64;

    if (owned && request.selection == clip_atoms.clipboard) {
        if (request.target == clip_atoms.targets) {
            Atom offered[] = {clip_atoms.targets, clip_atoms.utf8, XA_STRING};
            XChangeProperty(clip_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 3);
            reply.property = property;
        } else if (request.target == clip_atoms.utf8 || request.target == XA_STRING) {
            std::string wire = request.target == XA_STRING ? text : latin1_to_utf8(text);
            if (wire.size() <= limit) {
                XChangeProperty(clip_display, request.requestor, property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<int>(wire.size()));
                reply.property = property;
            }
        }
    }
    XSendEvent(clip_display, request.requestor, False, NoEventMask,
               reinterpret_cast<XEvent*>(&reply));
    XFlush(clip_display);
}

void run_clipboard_thread() {
    plat_name_thread("clipboard");
    pollfd entry{ConnectionNumber(clip_display), POLLIN, 0};
    while (!(clip_stopping && clip_stopping())) {
        // Wakes at least every 10 ms to see a stop.
        poll(&entry, 1, 10);
        while (XPending(clip_display) > 0) {
            XEvent event;
            XNextEvent(clip_display, &event);
            if (event.type == SelectionRequest) {
                serve_request(event.xselectionrequest);
            } else if (event.type == SelectionClear &&
                       event.xselectionclear.selection == clip_atoms.clipboard) {
                std::lock_guard<std::mutex> hold(clip_mutex);
                clip_owned = false;
            }
        }
    }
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

}  // namespace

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
