// Key model. Placeholder until the keyboard is built: keys typed into the window are
// not taken, and there are no held keys or lock states to copy.
#include "display/keyboard.h"

std::mutex kbd_lock;

void kbd_init_scan_code_buffer() {}
void kbd_copy_lock_states() {}
void kbd_reset_queues() {}
void kbd_resync_lock_keys() {}

void kbd_on_glut_char_down(unsigned char, int, int) {}
void kbd_on_glut_char_up(unsigned char, int, int) {}
void kbd_on_glut_special_down(int, int, int) {}
void kbd_on_glut_special_up(int, int, int) {}
