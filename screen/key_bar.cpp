// Function-key bar. Placeholder until the key bar and the KEY statements are built:
// KEY ON does not exist yet, so the bar is always off, and a redraw request is taken
// and dropped exactly as the bar does when it is off.
#include "screen/key_bar.h"

int32_t scr_key_bar_redraw = 0;
int32_t scr_key_bar_on = 0;

void scr_draw_key_bar() {
    if (scr_key_bar_redraw) {
        scr_key_bar_redraw = 0;
        if (!scr_key_bar_on) return;
    }
}
