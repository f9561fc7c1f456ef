// The emulated I/O ports of OUT, INP and WAIT: the VGA palette registers (&H3C7,
// &H3C8, &H3C9) on the destination image's palette, the input status register &H3DA
// (the emulated vertical retrace) and the keyboard data port &H60. Every other port
// reads 0 and ignores writes.
#pragma once

#include <cstdint>

// The DAC's read and write positions: index 0 to 255, component 0 red, 1 green, 2 blue.
struct PortState {
    int32_t read_index;
    int32_t read_component;
    int32_t write_index;
    int32_t write_component;
    int32_t unsupported;  // the last OUT or INP named a port that is not emulated
};
extern PortState cpu_ports;

// Start-up: the DAC positions at 0.
void cpu_reset_ports();

// OUT port, value: port modulo 65536, value modulo 256. Returns at once while an
// error is pending.
void basic_out(int32_t port, int32_t value);
// INP(port) -> 0 to 255; a port outside -65536 to 65535 is error 6 and gives 0. No
// pending-error test.
int32_t basic_inp(int32_t port);
// WAIT port, and_mask [, xor_mask]: polls the port every millisecond until
// (value XOR xor_mask) AND and_mask is not 0, the port is not emulated, or the
// threads are being stopped. Error 6 for a port outside -65536 to 65535 or a mask
// outside -32768 to 65535.
void basic_wait(int32_t port, int32_t and_mask, int32_t xor_mask, int32_t xor_given);
