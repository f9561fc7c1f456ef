// The function-key bar on the last text row of screen page 0.
#pragma once

#include <cstdint>

// 1 when a redraw of the bar was asked for (SCREEN, CLS, KEY n).
extern int32_t scr_key_bar_redraw;
// 1 after KEY ON, 0 after KEY OFF.
extern int32_t scr_key_bar_on;

// Draws or erases the bar when asked or when its state changed.
void scr_draw_key_bar();
