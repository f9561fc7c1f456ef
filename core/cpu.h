// The x86 real-mode emulator.
#pragma once

// Start-up: clears the registers, builds the operand tables and the message string.
void cpu_init_emulator();
