// Desktop capture and input injection: the rectangle rules and the image made from a
// capture, and the table that turns a string into key presses.
//
// Relies on the platform's desktop functions (platform/platform.h: the root's size,
// the grab, the key lookup and XTest) and on img_create for the image. Runs on the
// program thread.
#include "display/desktop.h"

#include "core/errors.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "screen/image_handles.h"
#include "screen/images.h"

namespace {

void press(int32_t key) {
    plat_inject_key(key, true);
    plat_inject_key(key, false);
}

void press_named(PlatKey key) {
    press(plat_named_key(key));
}

// A key pressed while a modifier is held.
void press_with(PlatKey modifier, int32_t key) {
    int32_t held = plat_named_key(modifier);
    plat_inject_key(held, true);
    press(key);
    plat_inject_key(held, false);
}

// The key after a 0 byte: scan code to key.
struct ExtendedKey {
    uint8_t scan;
    PlatKey key;
};
constexpr ExtendedKey kExtendedKeys[] = {
    {75, PLAT_KEY_LEFT},      {77, PLAT_KEY_RIGHT},  {72, PLAT_KEY_UP},     {80, PLAT_KEY_DOWN},
    {82, PLAT_KEY_INSERT},    {71, PLAT_KEY_HOME},   {83, PLAT_KEY_DELETE}, {79, PLAT_KEY_END},
    {81, PLAT_KEY_PAGE_DOWN}, {73, PLAT_KEY_PAGE_UP}};

void type_extended(uint8_t scan) {
    if (scan == 15) {  // Shift+Tab
        press_with(PLAT_KEY_SHIFT, plat_named_key(PLAT_KEY_TAB));
        return;
    }
    for (const ExtendedKey& e : kExtendedKeys)
        if (e.scan == scan) press_named(e.key);
}

void type_character(uint8_t c) {
    bool shifted = false;
    if (c == 9) {
        press_named(PLAT_KEY_TAB);
    } else if (c == 8) {
        press_named(PLAT_KEY_BACKSPACE);
    } else if (c == 13) {
        press_named(PLAT_KEY_RETURN);
    } else if (c >= 1 && c <= 26) {
        // Ctrl with the letter's own key, unshifted.
        int32_t key = plat_character_key(static_cast<uint8_t>(c + 64), &shifted);
        if (key) press_with(PLAT_KEY_CONTROL, key);
    } else if (c >= 32 && c <= 126) {
        int32_t key = plat_character_key(c, &shifted);
        if (!key) return;
        if (shifted)
            press_with(PLAT_KEY_SHIFT, key);
        else
            press(key);
    }
}

}  // namespace

int32_t sys_capture_desktop(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t rectangle_given) {
    if (rt_error_pending()) return 0;
    // The size is read at every capture: the screen may have changed size.
    int32_t width = 0, height = 0;
    plat_desktop_size(&width, &height);
    if (!rectangle_given) {
        x1 = y1 = 0;
        x2 = width - 1;
        y2 = height - 1;
    } else {
        if (x1 < 0) x1 = 0;
        if (y1 < 0) y1 = 0;
        if (x2 > width - 1) x2 = width - 1;
        if (y2 > height - 1) y2 = height - 1;
    }
    // Empty after clamping (also without a display): nothing is asked of the server.
    if (x2 < x1 || y2 < y1) {
        rt_raise_error(5);
        return 0;
    }
    int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
    int32_t handle = img_create(w, h, IMG_MODE_32BIT, 1);
    if (handle >= -1) return handle;
    ImageRecord& image = *img_record(-handle);
    auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    if (!plat_capture_desktop(x1, y1, w, h, pixels)) {
        size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t i = 0; i < count; ++i) pixels[i] = 0xFF000000u;
    }
    return handle;
}

void sys_inject_mouse_click(int32_t x, int32_t y) {
    if (rt_error_pending()) return;
    plat_inject_click(x, y);
}

void sys_inject_keystrokes(const BasicString* text) {
    if (rt_error_pending() || !text || !plat_injection_available()) return;
    for (int32_t i = 0; i < text->length; ++i) {
        uint8_t c = text->text[i];
        if (c != 0) {
            type_character(c);
            continue;
        }
        // 0 takes the next byte as a scan code; a 0 at the end sends nothing.
        if (++i >= text->length) break;
        type_extended(text->text[i]);
    }
    plat_finish_injection();
}
