// The x86 real-mode emulator behind CALL ABSOLUTE, and the software-interrupt calls
// CALL INTERRUPT and CALL INTERRUPTX. Machine code is never run on the host: a small
// straight-line subset of real-mode instructions (moves, pushes and pops, far return,
// INT) is interpreted inside ConventionalMemory, and the one interrupt service that
// answers is the mouse interrupt 33h.
#pragma once

#include <cstdint>

struct ByteBlock;

// The emulated registers: one process-wide record. The 16-bit registers are the low
// halves of the 32-bit ones; AL/AH .. BL/BH are bytes 0 and 1 of the first four.
struct EmulatorRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
    uint16_t cs, ss, ds, es, fs, gs;
    uint16_t ip;  // start offset of the run (not advanced)
};
extern EmulatorRegisters cpu_registers;

// The argument words of CALL ABSOLUTE, filled by compiled code in the order of the
// call's arguments before it calls basic_call_absolute.
constexpr int32_t CPU_CALL_ARGS_MAX = 64;
extern uint16_t cpu_call_args[CPU_CALL_ARGS_MAX];

// Why a run stopped.
enum CpuStopKind {
    CPU_STOP_FAR_RETURN = 0,      // RETF or RETF imm16
    CPU_STOP_UNKNOWN_OPCODE = 1,  // `byte` is the opcode (the second byte of a 0F pair)
    CPU_STOP_ZERO_BYTE = 2,       // a 0 code byte after an instruction; `byte` is the
                                  // byte at emulated address 0 (the exit code)
};
struct CpuStop {
    int32_t kind;
    uint8_t byte;
    int64_t instructions;  // instructions executed, the stopping one included
};

// Start-up: clears the registers, builds the operand tables and the message text,
// and puts the DAC port positions at 0.
void cpu_init_emulator();

// Runs the code at CS:IP of cpu_registers until it stops; never ends the process.
// A code byte beyond the end of ConventionalMemory stops the run as an unknown
// opcode does.
CpuStop cpu_run();

// The text of the unknown-opcode box for `byte`: "Unknown Opcode (05)".
const char* cpu_unknown_opcode_text(uint8_t byte);

// The emulated interrupt service: only 33h (the mouse) acts, on cpu_registers.
void cpu_do_mouse_interrupt(int32_t number);

// CALL ABSOLUTE: runs the code at the DEF SEG segment and `offset` with the first
// `count` words of cpu_call_args pushed (a count beyond the table is bounded, a
// negative one pushes nothing). A far return comes back; an unknown opcode shows the
// "X86 Error" box and ends the process with 86; a 0 code byte ends it with the byte
// at emulated address 0. No pending-error test.
void basic_call_absolute(int32_t count, int32_t offset);

// CALL INTERRUPT and CALL INTERRUPTX: registers loaded from `in` (AX, BX, CX, DX, BP,
// SI, DI; then DS, ES for the X form), the interrupt served, stored into `out` (which
// may be `in`). Blocks shorter than 16 (20) bytes are error 5. The FLAGS word is
// neither read nor written.
void basic_interrupt(int32_t number, const ByteBlock* in, const ByteBlock* out);
void basic_interruptx(int32_t number, const ByteBlock* in, const ByteBlock* out);
