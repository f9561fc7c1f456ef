// The program's window: creation on the main thread, its callbacks and the words
// other threads use to ask things of it.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> disp_window_exists;    // set once the window is created
extern std::atomic<int32_t> disp_window_release;   // the window may be created
extern std::atomic<int32_t> disp_screen_hidden;    // the window starts (or is) hidden
extern std::atomic<int32_t> disp_follow_frame_size;  // window follows the frame size
extern std::atomic<int32_t> disp_resize_scale_mode;

// Start-up steps 29 and 30 on the main thread: creates the window (1024 x 552,
// RGBA, double-buffered, depth buffer, titled "Untitled" unless a title was set),
// registers the callbacks and enters the event loop, which never returns.
[[noreturn]] void disp_create_window_and_run(int argc, char** argv);
