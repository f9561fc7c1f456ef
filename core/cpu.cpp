// x86 emulator. Placeholder until the emulator is built: no statement can call
// machine code yet.
#include "core/cpu.h"

void cpu_init_emulator() {}
