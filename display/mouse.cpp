// Mouse. Placeholder until the mouse is built: mouse events of the window and raw
// movement from the window hook are not taken.
#include "display/mouse.h"

void mouse_reset_queue() {}
void mouse_on_glut_button(int, int, int, int) {}
void mouse_on_motion(int, int) {}
void mouse_on_passive_motion(int, int) {}
void mouse_on_glut_wheel(int, int, int, int) {}
void mouse_on_raw_motion(int32_t, int32_t) {}
