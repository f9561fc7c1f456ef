// The mouse queue and the mouse callbacks of the window.
#pragma once

#include <cstdint>

// Start-up: the first entry of the mouse queue has no buttons and no movement.
void mouse_reset_queue();

// freeglut callbacks (main thread).
void mouse_on_glut_button(int button, int state, int x, int y);
void mouse_on_motion(int x, int y);
void mouse_on_passive_motion(int x, int y);
void mouse_on_glut_wheel(int wheel, int direction, int x, int y);

// Raw relative movement from the window hook (main thread): appends a movement
// entry and a zero-movement entry to the mouse queue.
void mouse_on_raw_motion(int32_t dx, int32_t dy);
