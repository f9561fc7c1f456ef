// The input-device table. Built on first use by the program thread (the
// housekeeping thread parked by the device_poll_lock hand-shake): device 1 the
// keyboard, device 2 the mouse. A device keeps a history of states: state 0 the
// previous one, state 1 the current one, queued states after them. The mouse
// callbacks (display/mouse.cpp) append states to device 2 under joy_device_lock;
// no code enters controller-type devices, so STICK gives 128 and STRIG 0.
#include "display/input_devices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/strings.h"

std::mutex joy_device_lock;

namespace {

constexpr int32_t kDeviceRecords = 11;  // devices 1 to 10; record 0 is none
// History capacity doubles from 2 while below this (2, 4, … 1024); at 1024 states each append
// drops the oldest state instead of growing.
constexpr int32_t kMaxHistory = 1024;
// Only the first 256 buttons have a latch; basic_strig's latched query on a higher button returns
// 0.
constexpr int32_t kLatchedButtons = 256;

enum DeviceType : int32_t { kController = 1, kKeyboard = 2, kMouse = 3 };

// Callbacks call mouse_device() before taking this lock, so they can append only once the table
// has been published through device_count.
struct InputDevice {
    int32_t in_use;
    int32_t type;
    const char* name;  // constant text; copied into a string when asked for
    int32_t entered;
    int32_t buttons;
    int32_t axes;
    int32_t wheels;
    int32_t capacity;  // states the history can hold
    int32_t count;     // states in the history, at least 2
    uint8_t* history;
    int32_t state_size;  // buttons + 4 x axes + 4 x wheels + 8
    uint8_t latches[kLatchedButtons];
};

// Record 0 stays unused; device numbers run from 1 to device_count.
InputDevice devices[kDeviceRecords];
// Stored with release only after both records are filled, so an acquire load that sees 2 also sees
// complete records.
std::atomic<int32_t> device_count{0};
// -1 after joy_next_device_input finds no queued state; valid_device then rejects it, so the
// readers raise error 5.
int32_t selected_device = 0;  // program thread only
// One counter shared by every device, so comparing event numbers across devices finds the state
// appended first.
int64_t event_counter = 0;    // under joy_device_lock

uint8_t* state_at(InputDevice& device, int32_t index) {
    // The index is widened to 64 bits before multiplying by the state size.
    return device.history + static_cast<int64_t>(index) * device.state_size;
}

float read_float(const uint8_t* at) {
    float value;
    // Fields sit at unaligned offsets (mouse axis 1 at byte 3), so floats are copied rather than
    // dereferenced.
    memcpy(&value, at, sizeof value);
    return value;
}

void write_float(uint8_t* at, float value) {
    memcpy(at, &value, sizeof value);
}

int64_t event_number(InputDevice& device, int32_t index) {
    int64_t value;
    memcpy(&value, state_at(device, index) + device.state_size - 8, sizeof value);
    return value;
}

bool enter_device(int32_t number, DeviceType type, const char* name, int32_t buttons, int32_t axes,
                  int32_t wheels) {
    InputDevice& device = devices[number];
    // Resetting the whole record first also clears the latches and leaves in_use 0 if the
    // allocation fails.
    device = InputDevice{};
    device.state_size = buttons + 4 * axes + 4 * wheels + 8;
    // Both initial states, previous and current, start all zero with event number 0.
    device.history = static_cast<uint8_t*>(calloc(2, static_cast<size_t>(device.state_size)));
    if (!device.history) return false;
    device.type = type;
    device.name = name;
    device.entered = 1;
    device.buttons = buttons;
    device.axes = axes;
    device.wheels = wheels;
    device.capacity = 2;
    device.count = 2;
    device.in_use = 1;
    return true;
}

// Appends a copy of the newest state with the next event number and returns it for
// the caller to change. Caller holds joy_device_lock.
uint8_t* append_state(InputDevice& device) {
    if (device.count == device.capacity) {
        uint8_t* larger = nullptr;
        if (device.capacity < kMaxHistory)
            larger = static_cast<uint8_t*>(
                malloc(static_cast<size_t>(device.capacity) * 2 * device.state_size));
        if (larger) {
            memcpy(larger, device.history, static_cast<size_t>(device.count) * device.state_size);
            free(device.history);
            device.history = larger;
            device.capacity *= 2;
        } else {
            // At the limit (or out of memory): the oldest state is dropped.
            memmove(device.history, state_at(device, 1),
                    static_cast<size_t>(device.count - 1) * device.state_size);
            --device.count;
        }
    }
    uint8_t* state = state_at(device, device.count);
    // The new state starts as a copy of the newest one, so inputs the caller does not change keep
    // their last values.
    memcpy(state, state_at(device, device.count - 1), static_cast<size_t>(device.state_size));
    int64_t number = event_counter++;
    memcpy(state + device.state_size - 8, &number, sizeof number);
    ++device.count;
    return state;
}

// Steps a device to its next queued state; false when it has none.
bool step_device(InputDevice& device) {
    // Fewer than three states means only previous and current: nothing is queued. Otherwise the
    // shift makes current the previous and the first queued state current.
    if (device.count < 3) return false;
    memmove(device.history, state_at(device, 1),
            static_cast<size_t>(device.count - 1) * device.state_size);
    --device.count;
    return true;
}

// The mouse device, when the table exists.
InputDevice* mouse_device() {
    // Called without joy_device_lock; the acquire pairs with the release store in
    // joy_enumerate_devices.
    if (device_count.load(std::memory_order_acquire) < 2) return nullptr;
    return &devices[2];
}

bool valid_device(int32_t n) {
    return n >= 1 && n <= device_count.load();
}

// The selected device when an input index is valid for it; else error 5.
InputDevice* selected_with_input(int32_t index, int32_t InputDevice::*inputs) {
    if (!valid_device(selected_device)) {
        rt_raise_error(5);
        return nullptr;
    }
    InputDevice& device = devices[selected_device];
    // The member pointer chooses which count bounds the 1-based index: buttons, axes or wheels.
    if (index < 1 || index > device.*inputs) {
        rt_raise_error(5);
        return nullptr;
    }
    return &device;
}

// The c-th controller-type device (from 0), or null.
InputDevice* controller(int32_t c) {
    int32_t count = device_count.load();
    for (int32_t i = 1; i <= count; ++i)
        if (devices[i].in_use && devices[i].type == kController && c-- == 0) return &devices[i];
    return nullptr;
}

int32_t count_of(int32_t n, int32_t n_given, int32_t InputDevice::*inputs) {
    int32_t number = n_given ? n : selected_device;
    if (!valid_device(number)) {
        rt_raise_error(5);
        return 0;
    }
    return devices[number].*inputs;
}

}  // namespace

int32_t joy_device_count() {
    return device_count.load();
}

int32_t joy_enumerate_devices() {
    // Without the housekeeping thread (before the threads start) there is nobody to
    // hold still.
    bool parked = false;
    if (run_control.threads_started.load()) {
        // If the hand-shake fails, the table is left as it is and the current count is returned.
        if (!rt_handshake_request(run_control.device_poll_lock, 1)) return device_count.load();
        parked = true;
    }
    // Only the first call builds the table; later calls just return the count.
    if (device_count.load() == 0) {
        bool built = enter_device(1, kKeyboard, "[KEYBOARD][BUTTON]", 512, 0, 0) &&
                     enter_device(2, kMouse, "[MOUSE][BUTTON][AXIS][WHEEL]", 3, 2, 3);
        // The keyboard and the mouse both have to be entered before the count is published; if the
        // keyboard fails, the mouse is not tried.
        if (built)
            device_count.store(2, std::memory_order_release);
        else
            rt_raise_error(257);
    }
    if (parked) rt_handshake_release(run_control.device_poll_lock);
    return device_count.load();
}

int32_t joy_controller_count() {
    int32_t count = device_count.load(), controllers = 0;
    for (int32_t i = 1; i <= count; ++i)
        if (devices[i].in_use && devices[i].type == kController) ++controllers;
    return controllers;
}

int32_t joy_next_device_input(int32_t n, int32_t n_given) {
    if (rt_error_pending()) return 0;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    if (n_given) {
        if (!valid_device(n)) {
            rt_raise_error(5);
            return 0;
        }
        selected_device = n;
        // Device n is selected even when it has no queued state.
        return step_device(devices[n]) ? -1 : 0;
    }
    int32_t best = -1;
    int64_t best_number = 0;
    int32_t count = device_count.load();
    for (int32_t i = 1; i <= count; ++i) {
        // Slot 2 is the first queued state; its event number is compared across devices to find
        // the oldest input.
        if (devices[i].count <= 2) continue;
        int64_t number = event_number(devices[i], 2);
        if (best < 0 || number < best_number) {
            best = i;
            best_number = number;
        }
    }
    if (best < 0) {
        selected_device = -1;
        return 0;
    }
    selected_device = best;
    step_device(devices[best]);
    return best;
}

BasicString* joy_get_device_name(int32_t n, int32_t n_given) {
    if (rt_error_pending()) return bstr_new(0, 1);
    int32_t number = n_given ? n : selected_device;
    if (!valid_device(number)) {
        rt_raise_error(5);
        return bstr_new(0, 1);
    }
    const char* name = devices[number].name;
    int32_t length = static_cast<int32_t>(strlen(name));
    BasicString* result = bstr_new(length, 1);
    memcpy(result->text, name, static_cast<size_t>(length));
    return result;
}

int32_t joy_get_button(int32_t n, int32_t n_given) {
    int32_t index = n_given ? n : 1;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = selected_with_input(index, &InputDevice::buttons);
    if (!device) return 0;
    // Reads the current state (slot 1), not the newest queued one.
    return state_at(*device, 1)[index - 1] ? -1 : 0;
}

int32_t joy_get_button_change(int32_t n, int32_t n_given) {
    int32_t index = n_given ? n : 1;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = selected_with_input(index, &InputDevice::buttons);
    if (!device) return 0;
    // Slot 0 against slot 1: the change made by the last step.
    bool before = state_at(*device, 0)[index - 1] != 0;
    bool now = state_at(*device, 1)[index - 1] != 0;
    if (before == now) return 0;
    return now ? -1 : 1;
}

float joy_get_axis(int32_t n, int32_t n_given) {
    int32_t index = n_given ? n : 1;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = selected_with_input(index, &InputDevice::axes);
    if (!device) return 0.0f;
    // Example: mouse axis 2 is at offset 3 + 4 = 7.
    return read_float(state_at(*device, 1) + device->buttons + 4 * (index - 1));
}

float joy_get_wheel(int32_t n, int32_t n_given) {
    int32_t index = n_given ? n : 1;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = selected_with_input(index, &InputDevice::wheels);
    if (!device) return 0.0f;
    return read_float(state_at(*device, 1) + device->buttons + 4 * device->axes + 4 * (index - 1));
}

int32_t joy_count_buttons(int32_t n, int32_t n_given) {
    return count_of(n, n_given, &InputDevice::buttons);
}
int32_t joy_count_axes(int32_t n, int32_t n_given) {
    return count_of(n, n_given, &InputDevice::axes);
}
int32_t joy_count_wheels(int32_t n, int32_t n_given) {
    return count_of(n, n_given, &InputDevice::wheels);
}

int32_t basic_stick(int32_t n, int32_t axis, int32_t axis_given) {
    if (rt_error_pending()) return 0;
    if (device_count.load() == 0) joy_enumerate_devices();
    int32_t a = axis_given ? axis : 1;
    if (a < 1 || a > 65535 || n < 0 || n > 65535) {
        rt_raise_error(5);
        return 0;
    }
    // Each controller supplies two values of n per axis pair: n & 1 picks the first or second axis
    // of pair a, and n >> 1 picks the controller. For STICK(3, 2), k = 3 on the second controller.
    int32_t k = 2 * (a - 1) + (n & 1);
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = controller(n >> 1);
    if (!device || device->axes <= k) return 128;
    // Unlike the device functions, this reads the newest state, queued states included.
    float v = read_float(state_at(*device, device->count - 1) + device->buttons + 4 * k);
    if (v > -0.01f && v <= 0.01f) v = 0.0f;
    // A value of 1 gives 254 and -1 gives 0, which is clamped to 1; a centred stick gives 127.
    int32_t result = num_round_single_to_long(v * 127.0f) + 127;
    return result < 1 ? 1 : result > 254 ? 254 : result;
}

int32_t basic_strig(int32_t n, int32_t controller_number, int32_t controller_given) {
    if (rt_error_pending()) return 0;
    if (device_count.load() == 0) joy_enumerate_devices();
    if (n < 0 || n > 65535) {
        rt_raise_error(5);
        return 0;
    }
    int32_t d = 1;
    if (controller_given) {
        if (controller_number < 1 || controller_number > 65535) {
            rt_raise_error(5);
            return 0;
        }
        d = controller_number;
    } else if (n & 2) {
        n -= 2;
        d = 2;
    }
    // Buttons come four values of n apart: n = 0 to 3 refer to button 1, n = 4 to 7 to button 2.
    int32_t b = (n >> 2) + 1;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    InputDevice* device = controller(d - 1);
    if (!device || device->buttons < b) return 0;
    // An odd n reports the button's newest state. An even n reports and clears the button's latch.
    if (n & 1) return state_at(*device, device->count - 1)[b - 1] ? -1 : 0;
    if (b > kLatchedButtons || !device->latches[b - 1]) return 0;
    device->latches[b - 1] = 0;
    return -1;
}

void joy_mouse_button_state(int32_t button, bool down) {
    InputDevice* device = mouse_device();
    if (!device || button < 0 || button > 2) return;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    // The button number is the byte offset within the state.
    append_state(*device)[button] = down ? 1 : 0;
}

void joy_mouse_wheel_state(float turn) {
    InputDevice* device = mouse_device();
    if (!device) return;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    // Offset of the third wheel: 3 + 8 + 8 = 19 on the mouse.
    int32_t wheel3 = device->buttons + 4 * device->axes + 4 * 2;
    // Two states are appended: the turn, then the wheel at rest. A reader stepping through them
    // sees the turn once.
    write_float(append_state(*device) + wheel3, turn);
    write_float(append_state(*device) + wheel3, 0.0f);
}

void joy_mouse_axes_state(float x, float y) {
    InputDevice* device = mouse_device();
    if (!device) return;
    std::lock_guard<std::mutex> hold(joy_device_lock);
    // Both axes change in one state, so a single step moves the pointer as a whole.
    uint8_t* state = append_state(*device);
    write_float(state + device->buttons, x);
    write_float(state + device->buttons + 4, y);
}
