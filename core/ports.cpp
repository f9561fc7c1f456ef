// OUT, INP and WAIT over the handful of PC ports that old programs touch.
//
// Relies on the destination image's palette (screen/images.h), the retrace words that
// the housekeeping thread writes (core/run_control.h) and the scan-code queue of the
// key routines (display/keyboard.h, which takes kbd_lock for the read). Palette
// entries are 0x00RRGGBB with whatever top byte they had; only the component
// written changes.
#include "core/ports.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "display/keyboard.h"
#include "screen/images.h"

PortState cpu_ports;

namespace {

constexpr int32_t PORT_DAC_READ_INDEX = 0x3C7;
constexpr int32_t PORT_DAC_WRITE_INDEX = 0x3C8;
constexpr int32_t PORT_DAC_DATA = 0x3C9;
constexpr int32_t PORT_INPUT_STATUS = 0x3DA;
constexpr int32_t PORT_KEYBOARD_DATA = 0x60;

// Bit shift of component 0 (red), 1 (green), 2 (blue) in a palette entry.
constexpr int kComponentShift[3] = {16, 8, 0};

void advance(int32_t& index, int32_t& component) {
    if (++component < 3) return;
    component = 0;
    index = (index + 1) & 255;
}

Palette* dest_palette() {
    return img_dest ? img_dest->palette : nullptr;
}

bool in_port_range(int32_t value) {
    return value >= -65536 && value <= 65535;
}

// A 6-bit DAC value as an 8-bit component: floor(v x 4.0634918212890625), which maps
// 63 to 255.
uint32_t six_to_eight(int32_t v) {
    return static_cast<uint32_t>(
        num_round_double_to_long(v * 4.0634918212890625 - 0.49999991059303284));
}
int32_t eight_to_six(uint32_t c) {
    return num_round_double_to_long(c / 3.984376 - 0.49999991059303284);
}

}  // namespace

void cpu_reset_ports() {
    cpu_ports = PortState{};
}

void basic_out(int32_t port, int32_t value) {
    if (rt_error_pending()) return;
    cpu_ports.unsupported = 0;
    port &= 0xFFFF;
    value &= 0xFF;
    switch (port) {
        case PORT_DAC_READ_INDEX:
            cpu_ports.read_index = value;
            cpu_ports.read_component = 0;
            break;
        case PORT_DAC_WRITE_INDEX:
            cpu_ports.write_index = value;
            cpu_ports.write_component = 0;
            break;
        case PORT_DAC_DATA:
            if (Palette* palette = dest_palette()) {
                uint32_t& entry = palette->entries[cpu_ports.write_index];
                int shift = kComponentShift[cpu_ports.write_component];
                entry = (entry & ~(0xFFu << shift)) | (six_to_eight(value & 63) << shift);
            }
            advance(cpu_ports.write_index, cpu_ports.write_component);
            break;
        default:
            cpu_ports.unsupported = 1;
            break;
    }
}

int32_t basic_inp(int32_t port) {
    cpu_ports.unsupported = 0;
    if (!in_port_range(port)) {
        rt_raise_error(6);
        return 0;
    }
    port &= 0xFFFF;
    switch (port) {
        case PORT_DAC_DATA: {
            Palette* palette = dest_palette();
            if (!palette) return 0;
            uint32_t entry = palette->entries[cpu_ports.read_index];
            uint32_t component = (entry >> kComponentShift[cpu_ports.read_component]) & 0xFF;
            advance(cpu_ports.read_index, cpu_ports.read_component);
            return eight_to_six(component);
        }
        case PORT_INPUT_STATUS: {
            bool latched = cpu_retrace_latch.exchange(0) != 0;
            return (latched || cpu_in_retrace.load() != 0) ? 8 : 0;
        }
        case PORT_KEYBOARD_DATA:
            return kbd_read_scan_port();
        default:
            cpu_ports.unsupported = 1;
            return 0;
    }
}

void basic_wait(int32_t port, int32_t and_mask, int32_t xor_mask, int32_t xor_given) {
    if (rt_error_pending()) return;
    auto in_mask_range = [](int32_t mask) { return mask >= -32768 && mask <= 65535; };
    if (!in_port_range(port) || !in_mask_range(and_mask) ||
        (xor_given && !in_mask_range(xor_mask))) {
        rt_raise_error(6);
        return;
    }
    uint32_t flip = xor_given ? static_cast<uint32_t>(xor_mask) & 255 : 0;
    uint32_t keep = static_cast<uint32_t>(and_mask) & 255;
    for (;;) {
        uint32_t value = static_cast<uint32_t>(basic_inp(port)) ^ flip;
        if ((value & keep) != 0 || cpu_ports.unsupported || rt_stopping()) return;
        sys_sleep_ms(1);
    }
}
