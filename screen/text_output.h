// Text output to pages: the PRINT core with its control characters, line wrap and
// held cursor, new lines with scrolling of the print rows, print zones, the check
// that starts a new line before an item that would not fit, and the drawing of one
// character (a TextCell on a text page, a glyph on a graphics image).
#pragma once

#include <cstddef>
#include <cstdint>

struct BasicString;

// 1: PRINT shows control characters as glyphs instead of acting on them.
extern int32_t scr_control_chars_off;
// Mode 2 shows control characters as glyphs; any other mode lets them act.
void scr_set_control_char_mode(int32_t mode);

// PRINT of a string at the destination's cursor; a non-zero newline ends the line.
// Only reads the string: temporaries are left to the end of the statement.
void scr_print_string(const BasicString* text, int32_t newline);
// The same over bytes.
void scr_print_bytes(const uint8_t* text, size_t length, bool newline);
// Before each PRINT item: a new line when the item would not fit on this line.
void scr_wrap_if_needed(const BasicString* text);
// The bell, CHR$(7) printed: a pause of 250 ms and nothing else. It runs no trap
// (a statement in the middle of its work, INPUT editing a line, rings it too) and is
// cut short once the threads are being stopped.
void scr_bell();
// PRINT with a comma: on to the next 14-column zone.
void scr_print_next_zone();
// The cursor to the start of the next line, scrolling the print rows (or, for the
// printer page during LPRINT, printing the full page).
void scr_new_line();
// Draws one character at the destination's cursor without moving the cursor.
void scr_draw_char(uint32_t character);
// Pixel width of one character in the destination's font; 0 when it cannot be
// measured.
int32_t font_char_width(uint32_t character);

// The attribute of a text page's blank cells: foreground, background AND 7 and the
// blink bit (foreground bit 4).
uint8_t scr_blank_attribute(uint32_t fg_color, uint32_t bg_color);
