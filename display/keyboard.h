// The key model: key codes, held keys, the key-event ring, the emulated BIOS
// keyboard buffer and the scan-code queue, fed by the window thread's callbacks.
#pragma once

#include <cstdint>
#include <mutex>

// Start-up: first byte of the scan-code queue.
void kbd_init_scan_code_buffer();
// Start-up: copies the lock and modifier key states into the key model.
void kbd_copy_lock_states();
// Start-up: empties the key-event ring and the BIOS keyboard buffer.
void kbd_reset_queues();
// Housekeeping pass: resynchronises Scroll, Caps and Num Lock with the keyboard.
void kbd_resync_lock_keys();

// Serialises the key-press and key-release routines between the window thread and
// the housekeeping thread (taken only at the outer entry points), and guards the
// soft-key texts that KEY n, text replaces.
extern std::mutex kbd_lock;

// Press and release of any KeyCode (the window hook's Pause, Break, Scroll Lock and
// Shift+Tab arrive here). The caller holds kbd_lock.
void kbd_code_down(int32_t code);
void kbd_code_up(int32_t code);

// freeglut callbacks (main thread).
void kbd_on_glut_char_down(unsigned char key, int x, int y);
void kbd_on_glut_char_up(unsigned char key, int x, int y);
void kbd_on_glut_special_down(int key, int x, int y);
void kbd_on_glut_special_up(int key, int x, int y);
