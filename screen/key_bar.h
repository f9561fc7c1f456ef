// The function-key bar on the last text row of screen page 0, the soft-key texts
// of F1 to F12 and the KEY statements.
#pragma once

#include <cstdint>

struct BasicString;

// 1 when a redraw of the bar was asked for (SCREEN, CLS, KEY n).
extern int32_t scr_key_bar_redraw;
// 1 after KEY ON, 0 after KEY OFF.
extern int32_t scr_key_bar_on;
// The value of scr_key_bar_on when the bar was last drawn or erased.
extern int32_t scr_key_bar_drawn;
// 1 while the bar prints its labels: PRINT then shows control characters as glyphs.
extern int32_t scr_key_bar_drawing;

// The soft-key text of key-trap slot n (1 to 10, 30 and 31 are F1 to F12): a private
// copy of at most 15 bytes, so that the key-press routine on the window thread never
// reads a string of the program thread's storage. KEY n, text replaces a text while
// holding kbd_lock; readers on other threads hold kbd_lock too.
struct SoftKeyText {
    uint8_t length;
    uint8_t bytes[15];
};
extern SoftKeyText scr_soft_key_texts[32];

// Start-up: the bar off and every soft-key text empty.
void scr_key_bar_reset();

// Draws or erases the bar when asked or when its state changed.
void scr_draw_key_bar();

// KEY ON, KEY OFF and KEY LIST (no pending-error test), KEY n, text.
void basic_key_on();
void basic_key_off();
void basic_key_list();
void basic_key_define(int32_t n, const BasicString* text);
