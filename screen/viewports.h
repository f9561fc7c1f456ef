// Viewports, world coordinates and text position: WINDOW, VIEW, VIEW PRINT, CLS,
// LOCATE, CSRLIN, POS, TAB, SPC, PMAP and SCREEN(row, column). All work on the
// destination image except SCREEN(), which reads the source image.
#pragma once

#include <cstdint>

struct BasicString;

// The print target that TAB and SPC measure against; set by compiled code around
// PRINT #, LPRINT and PRINT (in this program they keep their load values).
extern int32_t scr_tab_newline_length;  // 1 screen or printer, 2 a file
extern int32_t scr_tab_file_number;     // the file number when the target is a file
extern int32_t scr_tab_lprint;          // non-zero when the target is the printer page

// WINDOW [[SCREEN] (x1, y1)-(x2, y2)]; mask bit 1 coordinates given, bit 2 SCREEN.
void basic_window(float x1, float y1, float x2, float y2, uint32_t mask);
// VIEW [[SCREEN] (x1, y1)-(x2, y2) [, [fill] [, border]]]; mask bits 1 coordinates,
// 2 SCREEN, 4 fill, 8 border.
void basic_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t fill, uint32_t border,
                uint32_t mask);
// VIEW PRINT [top TO bottom]; mask 0 when no rows are given.
void basic_view_print(int32_t top, int32_t bottom, uint32_t mask);
// CLS [kind][, colour]; mask bits 1 kind, 2 colour.
void basic_cls(int32_t kind, uint32_t colour, uint32_t mask);
// LOCATE [row][, column][, cursor][, start][, stop]; mask bits 1, 2, 4, 8, 16.
void basic_locate(int32_t row, int32_t column, int32_t cursor, int32_t start, int32_t stop,
                  uint32_t mask);
// The cursor row and column (no pending-error test).
int32_t basic_csrlin();
int32_t basic_pos(int32_t unused);
// TAB(n) and SPC(n): new temporaries of blanks, possibly starting with a line end.
BasicString* basic_tab(int32_t n);
BasicString* basic_spc(int32_t n);
// PMAP(value, function): 0 and 1 world to pixel, 2 and 3 pixel to world.
float basic_pmap(float value, int32_t function);
// SCREEN(row, column[, flag]) on the source image; mask 0 when no flag is given.
int32_t basic_screen_fn(int32_t row, int32_t column, int32_t flag, uint32_t mask);
