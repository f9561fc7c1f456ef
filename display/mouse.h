// The mouse queue, the mouse callbacks of the window and the program's mouse
// functions, which map a window position to the displayed page (pixels, or text
// cells on a text page).
#pragma once

#include <cstdint>

// One entry of the mouse queue.
struct MouseEvent {
    int16_t x;  // window client pixels
    int16_t y;
    uint32_t buttons;    // bit 0 left, 1 middle, 2 right, 3 wheel up, 4 wheel down
    int16_t movement_x;  // raw relative movement (device units), else 0
    int16_t movement_y;
};
static_assert(sizeof(MouseEvent) == 12);

constexpr int32_t MOUSE_QUEUE_ENTRIES = 65536;

// Start-up: the first entry of the mouse queue has no buttons and no movement; both
// indices at 0.
void mouse_reset_queue();

// freeglut callbacks (main thread).
void mouse_on_glut_button(int button, int state, int x, int y);
void mouse_on_motion(int x, int y);
void mouse_on_passive_motion(int x, int y);
void mouse_on_glut_wheel(int wheel, int direction, int x, int y);

// Button presses and releases by index: 1 left, 2 middle, 3 right, 4 wheel up,
// 5 wheel down.
void mouse_on_button_down(int32_t index, int32_t x, int32_t y);
void mouse_on_button_up(int32_t index, int32_t x, int32_t y);

// Raw relative movement from the window hook (main thread): appends a movement
// entry and a zero-movement entry to the mouse queue.
void mouse_on_raw_motion(int32_t dx, int32_t dy);

// ---- Program thread: the current entry and the functions that read it ----
// -1 after moving to the next entry, 0 when the current entry is the newest.
int32_t mouse_next_event();
float mouse_get_x();
float mouse_get_y();
// -1 when button n (1 left, 2 right, 3 middle) is down; n below 1 is error 5.
int32_t mouse_is_button_down(int32_t n);
// -1 wheel turned up, 1 down, 0 neither (or both).
int32_t mouse_get_wheel();
float mouse_get_movement_x();
float mouse_get_movement_y();
// Error 5 unless (x, y) lies on the display page (cells on a text page, pixels on a
// graphics page). The pointer is not moved.
void mouse_check_pointer_target(float x, float y);
// The window's pointer is never hidden: these do nothing.
void mouse_show_cursor_stub();
void mouse_hide_cursor_stub();

// For the mouse query of the emulated mouse interrupt: the newest entry and its
// position on the display page, read without moving the queue's read index.
MouseEvent mouse_newest_event();
float mouse_map_x(const MouseEvent& event);
float mouse_map_y(const MouseEvent& event);
