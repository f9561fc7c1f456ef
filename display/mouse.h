// The mouse queue and the mouse callbacks of the window.
#pragma once

// Start-up: the first entry of the mouse queue has no buttons and no movement.
void mouse_reset_queue();

// freeglut callbacks (main thread).
void mouse_on_glut_button(int button, int state, int x, int y);
void mouse_on_motion(int x, int y);
void mouse_on_passive_motion(int x, int y);
void mouse_on_glut_wheel(int wheel, int direction, int x, int y);
