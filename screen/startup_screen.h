// The start-up steps of the screen subsystem: image records, fonts, palettes and the
// first screen mode.
#pragma once

// Clears the image table and reserves records 0 and 1, which never become images.
void img_init_startup_records();
// Registers the built-in fonts 8, 14, 16 and their double-width forms 9, 15, 17.
void font_register_builtin();
// Loads the default and EGA palettes and the mode-10 blink colours.
void pal_load_defaults();
// Copies the built-in 8 x 8 and 8 x 16 glyph bitmaps into place.
void font_load_builtin_glyphs();
// Executes SCREEN 0 and arms the one-time growth of LOCATE.
void scr_startup_text_screen();
