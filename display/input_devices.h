// The input-device table: the keyboard, the mouse and controller-type devices as
// sets of buttons, axes and wheels, read by STICK, STRIG and the device functions.
#pragma once

#include <cstdint>

// Devices in the table (0 until it is built).
int32_t joy_device_count();
// Builds the table on its first call; returns the device count.
int32_t joy_enumerate_devices();
// Controller-type devices in the table, in table order: the devices whose buttons
// the trigger traps watch.
int32_t joy_controller_count();
