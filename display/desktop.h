// Reaching outside the program's window: a copy of the desktop (or a rectangle of
// it) as a new 32-bit image, a left click at a desktop position, and keys typed into
// whichever window has the keyboard focus.
#pragma once

#include <cstdint>

struct BasicString;

// A new 32-bit image of the desktop rectangle (x1, y1)-(x2, y2), clamped to the
// desktop, or of the whole desktop when `rectangle_given` is 0; every pixel has
// alpha 255. A rectangle empty after clamping is error 5 and gives 0; a failed grab
// leaves the image opaque black. Returns the image handle (-1 without memory).
int32_t sys_capture_desktop(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t rectangle_given);

// Clicks the left button at desktop pixel (x, y).
void sys_inject_mouse_click(int32_t x, int32_t y);

// Types the text: Tab, Backspace and Enter (9, 8, 13); Ctrl with a letter for 1 to
// 26; 0 followed by a scan code for Shift+Tab (15) and the navigation keys; the
// printable characters 32 to 126 with Shift where the keymap needs it. Anything else,
// and a character the keymap lacks, sends nothing.
void sys_inject_keystrokes(const BasicString* text);
