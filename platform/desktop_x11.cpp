// Desktop capture and input injection on X11: pixels of the root window through a
// MIT-SHM segment where the server has the extension (the segment is the cached
// capture surface, replaced when the capture size changes) or a plain XGetImage,
// turned into 0xAARRGGBB words through the visual's colour masks; pointer clicks and
// keys through XTest.
//
// Everything runs on a private connection of the program thread, opened at the first
// call after plat_x11_init (whose process-wide handlers cover it) and kept. The
// rectangle, the image made from it and the key table are the caller's business
// (display/desktop.cpp).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

Display* desk = nullptr;
bool open_tried = false;
bool shm_offered = false;
bool xtest_offered = false;

// The cached shared-memory capture surface.
XImage* shm_image = nullptr;
XShmSegmentInfo shm_info{};
int32_t shm_width = 0, shm_height = 0;

bool open_connection() {
    if (desk) return true;
    if (open_tried) return false;
    open_tried = true;
    plat_x11_init();
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return false;
    desk = XOpenDisplay(name);
    if (!desk) return false;
    shm_offered = XShmQueryExtension(desk);
    int event_base, error_base, major, minor;
    xtest_offered = XTestQueryExtension(desk, &event_base, &error_base, &major, &minor);
    return true;
}

void drop_shm_surface() {
    if (!shm_image) return;
    XShmDetach(desk, &shm_info);
    XSync(desk, False);
    XDestroyImage(shm_image);  // frees the XImage record; data is the segment
    shmdt(shm_info.shmaddr);
    shm_image = nullptr;
    shm_width = shm_height = 0;
}

// A shared-memory surface of the capture size; false when the server cannot attach
// one (a remote display), after which plain requests are used for good.
bool ensure_shm_surface(int32_t width, int32_t height) {
    if (shm_image && shm_width == width && shm_height == height) return true;
    drop_shm_surface();
    int screen = DefaultScreen(desk);
    shm_info = XShmSegmentInfo{};
    XImage* image = XShmCreateImage(desk, DefaultVisual(desk, screen), DefaultDepth(desk, screen),
                                    ZPixmap, nullptr, &shm_info, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (!image) return false;
    size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    shm_info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_info.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    void* address = shmat(shm_info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shm_info.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return false;
    }
    shm_info.shmaddr = image->data = static_cast<char*>(address);
    shm_info.readOnly = False;
    plat_x11_take_error();
    XShmAttach(desk, &shm_info);
    XSync(desk, False);
    // Marked for removal at once: the segment goes when both sides have detached,
    // also when the process ends without detaching.
    shmctl(shm_info.shmid, IPC_RMID, nullptr);
    if (plat_x11_take_error() != 0) {
        XDestroyImage(image);
        shmdt(address);
        shm_offered = false;
        return false;
    }
    shm_image = image;
    shm_width = width;
    shm_height = height;
    return true;
}

// One colour channel of a pixel to 8 bits.
uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint32_t>(value >> (bits - 8));
    return static_cast<uint32_t>(value * 255 / ((1ul << bits) - 1));
}

void convert(XImage* image, int32_t width, int32_t height, uint32_t* pixels) {
    Visual* visual = DefaultVisual(desk, DefaultScreen(desk));
    unsigned long red = visual->red_mask, green = visual->green_mask, blue = visual->blue_mask;
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && red == 0xFF0000 &&
                  green == 0xFF00 && blue == 0xFF;
    for (int32_t row = 0; row < height; ++row) {
        uint32_t* out = pixels + static_cast<size_t>(row) * width;
        if (direct) {
            const char* in = image->data + static_cast<size_t>(row) * image->bytes_per_line;
            memcpy(out, in, static_cast<size_t>(width) * 4);
            for (int32_t col = 0; col < width; ++col) out[col] |= 0xFF000000u;
            continue;
        }
        for (int32_t col = 0; col < width; ++col) {
            unsigned long p = XGetPixel(image, col, row);
            out[col] =
                0xFF000000u | (channel(p, red) << 16) | (channel(p, green) << 8) | channel(p, blue);
        }
    }
}

KeySym named_keysym(PlatKey key) {
    static constexpr KeySym kKeysyms[] = {
        XK_Tab,  XK_BackSpace, XK_Return, XK_Control_L, XK_Shift_L, XK_Left, XK_Right, XK_Up,
        XK_Down, XK_Insert,    XK_Home,   XK_Delete,    XK_End,     XK_Next, XK_Prior};
    return kKeysyms[key];
}

}  // namespace

bool plat_desktop_size(int32_t* width, int32_t* height) {
    if (!open_connection()) return false;
    // Asked afresh each time: the screen may have changed size since the last call.
    Window root_return;
    int x, y;
    unsigned int w, h, border, depth;
    if (!XGetGeometry(desk, DefaultRootWindow(desk), &root_return, &x, &y, &w, &h, &border, &depth))
        return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

bool plat_capture_desktop(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels) {
    if (!open_connection() || width < 1 || height < 1) return false;
    Window root = DefaultRootWindow(desk);
    if (shm_offered && ensure_shm_surface(width, height)) {
        if (XShmGetImage(desk, root, shm_image, x, y, AllPlanes)) {
            convert(shm_image, width, height, pixels);
            return true;
        }
        return false;
    }
    XImage* image = XGetImage(desk, root, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    convert(image, width, height, pixels);
    XDestroyImage(image);
    return true;
}

bool plat_injection_available() {
    return open_connection() && xtest_offered;
}

void plat_inject_click(int32_t x, int32_t y) {
    if (!plat_injection_available()) return;
    // The position stops at the screen's edge, as an absolute move does on the
    // desktop the dialect came from. The protocol carries 16-bit coordinates: a
    // position left unclamped would wrap and land on the far side of the screen.
    int32_t width = 0, height = 0;
    if (!plat_desktop_size(&width, &height) || width < 1 || height < 1) return;
    x = x < 0 ? 0 : x > width - 1 ? width - 1 : x;
    y = y < 0 ? 0 : y > height - 1 ? height - 1 : y;
    XTestFakeMotionEvent(desk, DefaultScreen(desk), x, y, CurrentTime);
    XTestFakeButtonEvent(desk, 1, True, CurrentTime);
    XTestFakeButtonEvent(desk, 1, False, CurrentTime);
    XSync(desk, False);
}

int32_t plat_named_key(PlatKey key) {
    if (!open_connection()) return 0;
    return XKeysymToKeycode(desk, named_keysym(key));
}

int32_t plat_character_key(uint8_t character, bool* shifted) {
    *shifted = false;
    if (!open_connection()) return 0;
    // Latin-1 characters are their own keysyms.
    KeySym keysym = character;
    KeyCode code = XKeysymToKeycode(desk, keysym);
    if (code == 0) return 0;
    if (XkbKeycodeToKeysym(desk, code, 0, 0) != keysym) {
        // Not on the plain level: typed with Shift when it sits on the Shift level.
        if (XkbKeycodeToKeysym(desk, code, 0, 1) != keysym) return 0;
        *shifted = true;
    }
    return code;
}

void plat_inject_key(int32_t key, bool down) {
    if (key <= 0 || !plat_injection_available()) return;
    XTestFakeKeyEvent(desk, static_cast<unsigned>(key), down ? True : False, CurrentTime);
}

void plat_finish_injection() {
    if (desk) XSync(desk, False);
}
