// The input-device table: the keyboard, the mouse and controller-type devices as
// sets of buttons, axes and wheels with a history of states, read by the device
// functions, STICK and STRIG. Optional arguments come with a flag that says whether
// they were given.
#pragma once

#include <cstdint>
#include <mutex>

struct BasicString;

// Held around every access to a device's state history: the mouse callbacks append
// states on the main thread while the program thread reads and steps them.
extern std::mutex joy_device_lock;

// Devices in the table (0 until it is built).
int32_t joy_device_count();
// Builds the table on its first call (the housekeeping thread holds still through
// the device_poll_lock hand-shake meanwhile); returns the device count.
int32_t joy_enumerate_devices();
// Controller-type devices in the table, in table order: the devices whose buttons
// the trigger traps watch.
int32_t joy_controller_count();

// Selects the device with the oldest queued state (without n) or device n and steps
// it to its next state: the device number (without n) or -1 (with n), 0 when there
// was no queued state; n outside the table is error 5.
int32_t joy_next_device_input(int32_t n, int32_t n_given);
// The name of device n (default: the selected one) as a temporary string.
BasicString* joy_get_device_name(int32_t n, int32_t n_given);
// Inputs of the selected device's current state (index n, default 1).
int32_t joy_get_button(int32_t n, int32_t n_given);
int32_t joy_get_button_change(int32_t n, int32_t n_given);  // -1 pressed, 1 released
float joy_get_axis(int32_t n, int32_t n_given);
float joy_get_wheel(int32_t n, int32_t n_given);
// The numbers of inputs of device n (default: the selected one).
int32_t joy_count_buttons(int32_t n, int32_t n_given);
int32_t joy_count_axes(int32_t n, int32_t n_given);
int32_t joy_count_wheels(int32_t n, int32_t n_given);

// STICK(n[, axis]) and STRIG(n[, controller]).
int32_t basic_stick(int32_t n, int32_t axis, int32_t axis_given);
int32_t basic_strig(int32_t n, int32_t controller, int32_t controller_given);

// ---- Mouse callbacks (main thread): states of the mouse device, once the table
// exists ----
// Button 0 left, 1 middle, 2 right.
void joy_mouse_button_state(int32_t button, bool down);
// A wheel turn (-1 up, 1 down) and then the wheel at rest.
void joy_mouse_wheel_state(float turn);
// The pointer as axes 1 and 2, each -1 to 1 over the frame.
void joy_mouse_axes_state(float x, float y);
