// Screen start-up steps. Placeholders until the image table, fonts, palettes and
// screen modes are built: there are no pages yet, so there is nothing to set up.
#include "screen/startup_screen.h"

void img_init_startup_records() {}
void font_register_builtin() {}
void pal_load_defaults() {}
void font_load_builtin_glyphs() {}
void scr_startup_text_screen() {}
