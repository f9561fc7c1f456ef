// Screen modes: the ScreenModeTable, SCREEN, PCOPY and WIDTH, and the hand-shake
// that holds the frame composer while pages are freed or rebuilt.
#pragma once

#include <cstdint>

struct ScreenMode {
    uint16_t mode;
    int32_t width;   // pixels (mode 0: columns, chosen by WIDTH)
    int32_t height;  // pixels (mode 0: rows)
    int32_t font;    // default font
    int32_t pages;   // pages made by SCREEN
};

// The legacy modes 0, 1, 2, 7 to 13; null for any other.
const ScreenMode* scr_find_mode(int64_t mode);

// A text size that WIDTH leaves for the next SCREEN 0: columns, rows, font; -1 each
// when not requested.
extern int32_t scr_width_request[3];
// The page number last made active (0 after a rebuild).
extern int32_t img_active_page;
// 1 while page 0 is an image adopted by SCREEN with a negative mode.
extern int32_t scr_screen_is_image;
// 1 while LOCATE may grow an untouched 80 x 25 screen to 80 x 50 once.
extern int32_t scr_locate_grow_once;
// The printer line width (WIDTH LPRINT), 80 at load.
extern int32_t dev_lprint_width;

// SCREEN [mode][, colour switch][, active page][, visual page][, fifth]; mask bits 1
// mode, 2 colour switch, 4 active page, 8 visual page. A negative mode names an
// image that becomes the screen.
void basic_screen(int32_t mode, int32_t colour_switch, int32_t active_page, int32_t visual_page,
                  int32_t fifth, uint32_t mask);
// PCOPY source, destination (page numbers or negative image handles).
void basic_pcopy(int32_t source, int32_t dest);
// WIDTH for the screen (device 0) or the printer (device 2); mask bits 1 columns,
// 2 rows.
void basic_width(int32_t device, int32_t columns, int32_t rows, uint32_t mask);

// Holds the frame composer while pages change, when it runs on its own (automatic
// display on and the threads started): asks with the compose-pause word and waits
// for the composer's answer. The wait also ends when the threads are being stopped
// or automatic display has gone off. Returns whether the word was taken; pass that
// to scr_release_composer.
bool scr_hold_composer();
void scr_release_composer(bool held);

// Start-up: executes SCREEN 0 and arms the one-time growth of LOCATE.
void scr_startup_text_screen();
