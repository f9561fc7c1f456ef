// Input-device table. Placeholder until the input devices are built: the table stays
// empty, so it holds no controller-type device and no trigger is ever counted.
#include "display/input_devices.h"

int32_t joy_device_count() { return 0; }
int32_t joy_enumerate_devices() { return 0; }
int32_t joy_controller_count() { return 0; }
