// Display control and window statements: automatic or manual display, frame waits,
// render order, full screen, the window title, user resizing, the window size,
// showing and hiding the window, and the console statements. They run in the program
// thread and act only through words that the composer and the window read; the
// window's timer applies the title and visibility requests on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

// The console options: this program has no console of its own.
extern std::atomic<int32_t> scr_console_image;    // -1: no console image
extern std::atomic<int32_t> sys_console_visible;  // 1 at start-up

void disp_enable_auto_refresh();
// Manual display: composes one frame now in the calling thread. Automatic display:
// asks for one more frame and waits until the composer has taken the request. Either
// way the program is in manual display afterwards.
void disp_refresh_now();
// Automatic display: waits for the end of the composer's next pass. Manual display:
// composes one frame now.
void disp_wait_frame();
// 2 the frame is drawn first, 1 drawn third with alpha blending.
void disp_set_render_order(int32_t order);
// Option 0 stretched, 1 leave, 2 stretched, 3 square pixels; flags bit 0 smooth.
// Waits until the previous request was taken, and for a frame, then posts it.
void disp_request_full_screen(int32_t option, int32_t flags);
// 0 windowed, 1 stretched, 2 square pixels: the mode the window reached.
int32_t disp_get_full_screen_mode();
// The window title (code-page bytes); shown within a timer period, or at creation.
void disp_set_window_title(const char* text, int32_t length);
// Mode 1 the user may resize (the window no longer follows the frame's size), 2 it
// follows again, others leave it; scale 0 none, 1 stretch, 2 smooth.
void disp_set_resize_mode(int32_t mode, int32_t scale);
// -1 once after each reshape while the user may resize, else 0.
int32_t disp_take_resize_event();
int32_t disp_get_window_width();
int32_t disp_get_window_height();
void disp_show_window();
void disp_hide_window();

// The console text image, or -1 (also while an error is pending).
int32_t scr_get_console_image();
// Console visibility: nothing on Linux beyond the word (and nothing at all without a
// console).
void sys_set_console_visible(int32_t show);
// The console title; with a console that is shown, it goes to the terminal when
// standard output is one.
void sys_set_console_title(const char* text, int32_t length);
