// Message boxes: a small Xlib dialog of our own, on a private display connection so
// that any thread can show one while the window thread runs freeglut. The caption is
// the window name; the text is drawn and also stored in the RT_MESSAGE_TEXT property
// so that tools can read it. Without a display the box is written to standard error
// and its default answer is taken.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::atomic<int> last_x_error{0};

int record_x_error(Display*, XErrorEvent* event) {
    last_x_error.store(event->error_code);
    return 0;
}

// A connection to the X server broke (the server ended or the link went). Xlib's own
// handler would call exit() in whichever thread noticed, and two threads noticing
// at once (the window thread and the keyboard-state reader) ran the exit handlers
// twice under the GL library's teardown. Here the first thread to notice ends the
// process with one line on standard error; any other waits for that end.
int end_on_lost_connection(Display*) {
    static std::atomic<int> ending{0};
    if (ending.exchange(1) == 0) {
        static const char kLine[] = "The connection to the X display was lost: the program ends.\n";
        ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
        (void)written;
        plat_exit_process(1);
    }
    for (;;) pause();
}

struct BoxButton {
    const char* label;
    PlatBoxAnswer answer;
    int x, y, width, height;
};

std::vector<std::string> split_lines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (*c != '\r') {
            line += *c;
        }
    }
    lines.push_back(line);
    return lines;
}

PlatBoxAnswer answer_without_display(const char* caption, const char* text,
                                     PlatBoxButtons buttons) {
    PlatBoxAnswer answer = buttons == PLAT_BOX_YES_NO ? PLAT_ANSWER_YES : PLAT_ANSWER_OK;
    fprintf(stderr, "[%s]\n%s\n(no display: answered %s)\n", caption, text,
            answer == PLAT_ANSWER_YES ? "Yes" : "OK");
    fflush(stderr);
    return answer;
}

void set_text_property(Display* display, Window window, const char* name, const char* text) {
    Atom property = XInternAtom(display, name, False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
}

void draw_box(Display* display, Window window, GC gc, XFontStruct* font,
              const std::vector<std::string>& lines, const std::vector<BoxButton>& buttons,
              int line_height) {
    XClearWindow(display, window);
    int y = 20 + font->ascent;
    for (const std::string& line : lines) {
        XDrawString(display, window, gc, 20, y, line.c_str(), static_cast<int>(line.size()));
        y += line_height;
    }
    for (const BoxButton& b : buttons) {
        XDrawRectangle(display, window, gc, b.x, b.y, b.width, b.height);
        int text_width = XTextWidth(font, b.label, static_cast<int>(strlen(b.label)));
        XDrawString(display, window, gc, b.x + (b.width - text_width) / 2,
                    b.y + (b.height + font->ascent - font->descent) / 2, b.label,
                    static_cast<int>(strlen(b.label)));
    }
    XFlush(display);
}

}  // namespace

void plat_x11_init() {
    static std::atomic<int> done{0};
    if (done.exchange(1)) return;
    XInitThreads();
    XSetErrorHandler(record_x_error);
    // One handler for every connection: freeglut's, the keyboard-state reader's, the
    // raw-motion reader's and the message boxes'.
    XSetIOErrorHandler(end_on_lost_connection);
}

int plat_x11_take_error() {
    return last_x_error.exchange(0);
}

PlatBoxAnswer plat_message_box(const char* caption, const char* text, PlatBoxButtons kind,
                               bool system_modal, bool (*give_up)()) {
    plat_x11_init();
    const char* display_name = getenv("DISPLAY");
    Display* display = display_name && *display_name ? XOpenDisplay(display_name) : nullptr;
    if (!display) return answer_without_display(caption, text, kind);

    int screen = DefaultScreen(display);
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    if (!font) {
        XCloseDisplay(display);
        return answer_without_display(caption, text, kind);
    }

    std::vector<std::string> lines = split_lines(text);
    int line_height = font->ascent + font->descent + 2;
    int text_width = 0;
    for (const std::string& line : lines)
        text_width =
            std::max(text_width, XTextWidth(font, line.c_str(), static_cast<int>(line.size())));

    std::vector<BoxButton> buttons;
    if (kind == PLAT_BOX_YES_NO) {
        buttons.push_back({"Yes", PLAT_ANSWER_YES, 0, 0, 80, 26});
        buttons.push_back({"No", PLAT_ANSWER_NO, 0, 0, 80, 26});
    } else {
        buttons.push_back({"OK", PLAT_ANSWER_OK, 0, 0, 80, 26});
    }
    int buttons_width = static_cast<int>(buttons.size()) * 90 - 10;
    int width = std::max({text_width + 40, buttons_width + 40, 280});
    int buttons_y = 20 + static_cast<int>(lines.size()) * line_height + 16;
    int height = buttons_y + 26 + 16;
    int x = (width - buttons_width) / 2;
    for (BoxButton& b : buttons) {
        b.x = x;
        b.y = buttons_y;
        x += 90;
    }

    int left = std::max(0, (DisplayWidth(display, screen) - width) / 2);
    int top = std::max(0, (DisplayHeight(display, screen) - height) / 2);
    Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), left, top, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 1, BlackPixel(display, screen), WhitePixel(display, screen));
    // The text first: a box that can be found by its name already holds its text.
    set_text_property(display, window, "RT_MESSAGE_TEXT", text);
    set_text_property(display, window, "_NET_WM_NAME", caption);
    XStoreName(display, window, caption);

    // A fixed-size dialog that window managers keep above normal windows.
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PMinSize | PMaxSize;
    hints->x = left;
    hints->y = top;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dialog), 1);
    if (system_modal) {
        Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&above), 1);
    }
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);

    XSelectInput(display, window,
                 ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XMapRaised(display, window);
    XFlush(display);

    const PlatBoxAnswer default_answer = buttons.front().answer;
    const PlatBoxAnswer escape_answer = buttons.back().answer;
    PlatBoxAnswer answer = PLAT_ANSWER_OK;
    bool answered = false;
    while (!answered) {
        if (XPending(display) == 0) {
            if (give_up && give_up()) {
                answer = escape_answer;
                break;
            }
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 50);
            if (XPending(display) == 0) continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MapNotify:
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                break;
            case Expose:
                if (event.xexpose.count == 0)
                    draw_box(display, window, gc, font, lines, buttons, line_height);
                break;
            case KeyPress: {
                KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_y && kind == PLAT_BOX_YES_NO) {
                    answer = PLAT_ANSWER_YES, answered = true;
                } else if (key == XK_n && kind == PLAT_BOX_YES_NO) {
                    answer = PLAT_ANSWER_NO, answered = true;
                } else if (key == XK_Return || key == XK_KP_Enter || key == XK_space) {
                    answer = default_answer, answered = true;
                } else if (key == XK_Escape) {
                    answer = escape_answer, answered = true;
                }
                break;
            }
            case ButtonPress:
                for (const BoxButton& b : buttons) {
                    if (event.xbutton.x >= b.x && event.xbutton.x < b.x + b.width &&
                        event.xbutton.y >= b.y && event.xbutton.y < b.y + b.height) {
                        answer = b.answer, answered = true;
                    }
                }
                break;
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == delete_window)
                    answer = escape_answer, answered = true;
                break;
            default:
                break;
        }
    }

    XFreeGC(display, gc);
    XFreeFont(display, font);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return answer;
}
