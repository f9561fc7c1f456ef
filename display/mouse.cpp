// The mouse queue (65536 entries, written by the window thread's callbacks and the
// window hook's raw movement, read by the program thread), the program's mouse
// functions and the mapping of a window position to the display page through the
// mapping words that the display callback sets (display/frame_draw.cpp). The
// callbacks also feed the mouse device of the input-device table once it exists
// (display/input_devices.cpp).
#include "display/mouse.h"

#include <atomic>
#include <cmath>

#include "core/errors.h"
#include "core/rounding.h"
#include "display/composer.h"
#include "display/input_devices.h"
#include "display/window.h"
#include "display/window_hooks.h"
#include "screen/fonts.h"
#include "screen/images.h"

namespace {

MouseEvent mouse_queue[MOUSE_QUEUE_ENTRIES];
// The newest entry, and the current entry the functions read. The window thread
// moves the read index only when the queue is full.
std::atomic<uint16_t> queue_write{0};
std::atomic<uint16_t> queue_read{0};

void append_entry(const MouseEvent& entry) {
    uint16_t next = static_cast<uint16_t>(queue_write.load(std::memory_order_relaxed) + 1);
    uint16_t read = next;
    // Full: the oldest entry is lost.
    queue_read.compare_exchange_strong(read, static_cast<uint16_t>(read + 1));
    mouse_queue[next] = entry;
    queue_write.store(next, std::memory_order_release);
}

MouseEvent newest() {
    return mouse_queue[queue_write.load(std::memory_order_acquire)];
}

MouseEvent current() {
    return mouse_queue[queue_read.load(std::memory_order_acquire)];
}

int16_t to_16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The frame pixel under a window position, clamped to the frame.
int32_t frame_pixel(int32_t position, int32_t offset, double scale, int32_t limit) {
    float scaled = static_cast<float>(position + offset) * static_cast<float>(scale);
    int32_t p = num_round_single_to_long(std::trunc(scaled));
    if (p > limit) p = limit;
    if (p < 0) p = 0;
    return p;
}

// One coordinate on the display page: pixels on a graphics page; on a text page a
// cell value whose rounding to the nearest integer is the 1-based cell.
float map_coordinate(int32_t position, bool horizontal) {
    int32_t p = horizontal ? frame_pixel(position, mouse_map_offset_x.load(),
                                         mouse_map_scale_x.load(), mouse_map_limit_x.load())
                           : frame_pixel(position, mouse_map_offset_y.load(),
                                         mouse_map_scale_y.load(), mouse_map_limit_y.load());
    ImageRecord* page = img_display.load();
    if (!page) return static_cast<float>(p);
    int32_t cell =
        page->is_text ? (horizontal ? font_width_of(page->font) : font_height_of(page->font)) : 1;
    if (cell < 1) cell = 1;
    int32_t extent = (horizontal ? page->width : page->height) * cell;
    if (p >= extent) p = extent - 1;
    if (p < 0) p = 0;
    if (!page->is_text) return static_cast<float>(p);
    int32_t column = p / cell + 1;
    float value = static_cast<float>(p) / static_cast<float>(cell) + 0.5f;
    int32_t rounded = num_round_single_to_long(value);
    if (rounded < column) value += 0.001f;
    if (rounded > column) value -= 0.001f;
    return value;
}

// A window position as a device axis: -1 to 1 over the frame.
float device_axis(int32_t position, bool horizontal) {
    int32_t p = horizontal ? frame_pixel(position, mouse_map_offset_x.load(),
                                         mouse_map_scale_x.load(), mouse_map_limit_x.load())
                           : frame_pixel(position, mouse_map_offset_y.load(),
                                         mouse_map_scale_y.load(), mouse_map_limit_y.load());
    int32_t size = horizontal ? disp_frame_width.load() : disp_frame_height.load();
    if (size <= 1) return 0.0f;
    if (p > size - 1) p = size - 1;
    return static_cast<float>(p) / static_cast<float>(size - 1) * 2.0f - 1.0f;
}

void button_change(int32_t index, int32_t x, int32_t y, bool down) {
    if (index < 1 || index > 5) return;
    MouseEvent entry = newest();
    uint32_t bit = 1u << (index - 1);
    entry.x = to_16(x);
    entry.y = to_16(y);
    entry.buttons = down ? (entry.buttons | bit) : (entry.buttons & ~bit);
    entry.movement_x = entry.movement_y = 0;
    append_entry(entry);
    if (index <= 3)
        joy_mouse_button_state(index - 1, down);
    else if (down)
        joy_mouse_wheel_state(index == 4 ? -1.0f : 1.0f);
}

void motion(int x, int y) {
    disp_note_pointer_motion();  // raw movement is registered on the first motion
    MouseEvent entry = newest();
    entry.x = to_16(x);
    entry.y = to_16(y);
    entry.movement_x = entry.movement_y = 0;
    append_entry(entry);
    append_entry(entry);
    joy_mouse_axes_state(device_axis(x, true), device_axis(y, false));
}

}  // namespace

void mouse_reset_queue() {
    queue_write.store(0);
    queue_read.store(0);
    mouse_queue[0].buttons = 0;
    mouse_queue[0].movement_x = mouse_queue[0].movement_y = 0;
}

void mouse_on_button_down(int32_t index, int32_t x, int32_t y) {
    button_change(index, x, y, true);
}
void mouse_on_button_up(int32_t index, int32_t x, int32_t y) {
    button_change(index, x, y, false);
}

void mouse_on_glut_button(int button, int state, int x, int y) {
    // Only the left, middle and right buttons: freeglut hands horizontal scrolling
    // to this callback as buttons 5 and 6, and the wheel comes through its own.
    if (button < 0 || button > 2) return;
    if (state == 0)
        mouse_on_button_down(button + 1, x, y);
    else if (state == 1)
        mouse_on_button_up(button + 1, x, y);
}

void mouse_on_glut_wheel(int wheel, int direction, int x, int y) {
    if (wheel != 0 || direction == 0) return;  // the vertical wheel only
    int32_t index = direction > 0 ? 4 : 5;
    mouse_on_button_down(index, x, y);
    mouse_on_button_up(index, x, y);
}

void mouse_on_motion(int x, int y) {
    motion(x, y);
}
void mouse_on_passive_motion(int x, int y) {
    motion(x, y);
}

void mouse_on_raw_motion(int32_t dx, int32_t dy) {
    MouseEvent entry = newest();
    entry.movement_x = to_16(dx);
    entry.movement_y = to_16(dy);
    append_entry(entry);
    entry.movement_x = entry.movement_y = 0;
    append_entry(entry);
}

int32_t mouse_next_event() {
    if (rt_error_pending()) return 0;
    uint16_t read = queue_read.load();
    if (read == queue_write.load(std::memory_order_acquire)) return 0;
    // A full queue may have moved the index on the window thread meanwhile.
    queue_read.compare_exchange_strong(read, static_cast<uint16_t>(read + 1));
    return -1;
}

float mouse_get_x() {
    return mouse_map_x(current());
}
float mouse_get_y() {
    return mouse_map_y(current());
}

int32_t mouse_is_button_down(int32_t n) {
    if (n < 1) {
        rt_raise_error(5);
        return 0;
    }
    if (n > 3) return 0;
    constexpr uint32_t kBit[4] = {0, 1, 4, 2};  // left, right, middle
    return (current().buttons & kBit[n]) ? -1 : 0;
}

int32_t mouse_get_wheel() {
    uint32_t buttons = current().buttons;
    bool up = buttons & 8, down = buttons & 16;
    if (up == down) return 0;
    return up ? -1 : 1;
}

float mouse_get_movement_x() {
    return current().movement_x;
}
float mouse_get_movement_y() {
    return current().movement_y;
}

void mouse_check_pointer_target(float x, float y) {
    if (rt_error_pending()) return;
    ImageRecord* page = img_display.load();
    if (!page) {
        rt_raise_error(5);
        return;
    }
    bool inside;
    if (page->is_text) {
        inside = x >= 0.5f && x <= page->width + 0.5f && y >= 0.5f && y <= page->height + 0.5f;
    } else {
        int32_t px = num_round_single_to_long(x), py = num_round_single_to_long(y);
        inside = px >= 0 && px <= page->width - 1 && py >= 0 && py <= page->height - 1;
    }
    if (!inside) rt_raise_error(5);
}

void mouse_show_cursor_stub() {}
void mouse_hide_cursor_stub() {}

MouseEvent mouse_newest_event() {
    return newest();
}
float mouse_map_x(const MouseEvent& event) {
    return map_coordinate(event.x, true);
}
float mouse_map_y(const MouseEvent& event) {
    return map_coordinate(event.y, false);
}
