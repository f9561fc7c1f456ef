// The program's window: creation on the main thread, its callbacks, the display
// callback that draws the newest frame of the ring, and the words through which the
// other threads ask things of the window. freeglut is called on the main thread
// only; other threads post requests here and the 8 ms timer applies them.
#pragma once

#include <atomic>
#include <cstdint>

// ---- Creation hand-shake and visibility ----
extern std::atomic<int32_t> disp_window_exists;   // set once the window is created
extern std::atomic<int32_t> disp_window_release;  // the window may be created
extern std::atomic<int32_t> disp_screen_hidden;   // hidden: the composer builds nothing

// ---- Window size (client sizes in pixels) ----
extern std::atomic<int32_t> disp_client_width, disp_client_height;  // last reshape [640, 400]
extern std::atomic<int32_t> disp_previous_client_width, disp_previous_client_height;
extern std::atomic<int32_t> disp_window_width, disp_window_height;  // for the size queries
extern std::atomic<int32_t> disp_resize_event;       // -1 after each reshape, taken by the program
extern std::atomic<int32_t> disp_reshape_pending;    // next display callback draws
extern std::atomic<int32_t> disp_reshape_requested;  // a size was asked for, not yet reported
extern std::atomic<int32_t> disp_last_frame_width, disp_last_frame_height;  // [640, 400]
extern std::atomic<int32_t> disp_follow_frame_size;  // 1 the window follows the frame's size
extern std::atomic<int32_t> disp_resize_scale_mode;  // 0 none, 1 stretch, 2 smooth
// Width / height of the current frame and of the last aspect-corrected window, held
// in single precision (main thread only).
extern float disp_frame_aspect;
extern float disp_applied_aspect;

// ---- Full screen ----
extern std::atomic<int32_t> disp_full_screen_request;  // -1 none, 0 leave, 1 stretched, 2 square
extern std::atomic<int32_t> disp_full_screen_mode;     // 0 windowed, 1 stretched, 2 square pixels
extern std::atomic<int32_t> disp_full_screen_kind;     // 2: letterboxed square pixels
extern std::atomic<int32_t> disp_full_screen_smooth;   // smooth magnification in full screen
extern std::atomic<int32_t> disp_target_width, disp_target_height;  // the area drawn into
extern std::atomic<int32_t> disp_saved_window;  // toolkit window id while in game mode

// ---- Drawing ----
extern std::atomic<int32_t> disp_draw_order;  // 2 frame drawn first, 1 third with blending

// Window-to-frame mapping for the mouse: frame position = (window position + offset)
// x scale, clamped to 0..limit.
extern std::atomic<int32_t> mouse_map_offset_x, mouse_map_offset_y;
extern std::atomic<double> mouse_map_scale_x, mouse_map_scale_y;
extern std::atomic<int32_t> mouse_map_limit_x, mouse_map_limit_y;

// ---- Requests posted by other threads, applied by the window's timer ----
// The title text (code-page bytes, copied); shown at creation or by the next timer.
void disp_post_window_title(const char* text, int32_t length);
// 1 show, 2 hide: applied by the next timer.
extern std::atomic<int32_t> disp_visibility_request;

// ---- Main thread ----
// Start-up steps 29 and 30: creates the window (1024 x 552, RGBA, double-buffered,
// depth buffer, titled "Untitled" unless a title was set), installs the window
// hooks, registers the callbacks and the 8 ms timer, and enters the event loop,
// which never returns.
[[noreturn]] void disp_create_window_and_run(int argc, char** argv);
// Registers the window callbacks on the current window (again after every change
// of game mode, since a game-mode window is a new window). The timer is registered
// once at creation, never here.
void disp_register_callbacks();
void disp_on_display();
void disp_on_timer(int value);
// A key or a pointer motion (main thread): the timer runs at once and then every
// 8 ms, so the frame that answers the input is drawn without delay.
void disp_hurry_timer();
// Starts the stopped timer again (main thread) without counting as activity: after a
// wake-up the timer stops again as soon as there is nothing more to do.
void disp_resume_timer();
// Housekeeping thread, after each pass: when the window's timer is stopped and there
// is something to draw or apply (or, when asked, raw mouse movement waiting), wakes
// the main thread.
void disp_wake_window_if_stopped(bool look_at_raw_motion);
void disp_on_reshape(int width, int height);

// True while the toolkit calls the display callback (or will once the window is
// made) and it has a frame to draw: the window was not destroyed, the program has
// not hidden it, the toolkit does not hold it unmapped (minimised) or wholly covered,
// where it stops drawing, and the frame ring is not empty. Whoever waits for the display callback waits only while this holds (any
// thread).
bool disp_window_draws();

// True when the display callback has something to draw: a new frame, a reshape, an
// exposed window, a full-screen request, or a frame drawn while paused once the
// pause is over.
bool disp_display_has_work();
// Set by the window hook when the window was exposed: its contents must be redrawn.
extern std::atomic<int32_t> disp_expose_pending;

// ---- Frame geometry (pure arithmetic, shared by drawing and the tests) ----

// Where a frame goes in a full-screen target with square pixels, and the mouse
// mapping that belongs to it. Aspects are held in single precision as the window
// keeps them; the sizes are computed from them in double and truncated.
struct LetterboxLayout {
    int32_t x1, y1, x2, y2;  // frame rectangle in target pixels
    bool bars;               // black bars outside the rectangle
    int32_t offset_x, offset_y;
    double scale_x, scale_y;
    int32_t limit_x, limit_y;
};
LetterboxLayout disp_compute_letterbox(int32_t target_width, int32_t target_height,
                                       int32_t frame_width, int32_t frame_height);

// The window size that brings a user-resized client area back to the frame's
// aspect, keeping the dimension the user changed (the one that changed more when
// both did). Results are truncated towards zero and at least 1.
void disp_correct_aspect(int32_t client_width, int32_t client_height, int32_t previous_width,
                         int32_t previous_height, float aspect, int32_t* new_width,
                         int32_t* new_height);
// True when width x height is a size the correction gives (either dimension kept):
// the window is at the frame's aspect and needs no new size. Answers to earlier
// corrections that arrive late are thus taken as they are.
bool disp_size_keeps_aspect(int32_t width, int32_t height, float aspect);
