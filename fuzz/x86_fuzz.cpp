// The x86 interpreter under random code at a random CS:IP: no crash, no memory
// fault, a known stop reason, and every run ends within as many instructions as
// bytes remain from the start to the end of the memory image (the subset has no
// jumps, and every instruction takes at least one byte).
//
// Input: CS and IP (2 bytes each), then up to 32 bytes of the eight 32-bit registers
// and 10 bytes of SS, DS, ES, FS, GS; the rest is the code, copied to CS:IP (cut at
// the end of the image). The image is restored after each run, so a routine's stores
// do not leak into the next input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

std::vector<uint8_t> pristine;

// Takes `n` bytes from the input as a little-endian number; missing bytes are 0.
uint32_t take(const uint8_t*& data, size_t& size, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (size == 0) break;
        value |= static_cast<uint32_t>(*data) << (8 * i);
        ++data;
        --size;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    pristine.assign(mem_conventional, mem_conventional + MEM_CONVENTIONAL_SIZE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EmulatorRegisters& r = cpu_registers;
    r = EmulatorRegisters{};
    r.cs = static_cast<uint16_t>(take(data, size, 2));
    r.ip = static_cast<uint16_t>(take(data, size, 2));
    for (uint32_t* reg : {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp, &r.esp})
        *reg = take(data, size, 4);
    for (uint16_t* seg : {&r.ss, &r.ds, &r.es, &r.fs, &r.gs})
        *seg = static_cast<uint16_t>(take(data, size, 2));

    size_t start = static_cast<size_t>(r.cs) * 16 + r.ip;
    size_t room = MEM_CONVENTIONAL_SIZE - start;
    memcpy(mem_conventional + start, data, size < room ? size : room);

    CpuStop stop = cpu_run();
    fuzz_check(stop.kind == CPU_STOP_FAR_RETURN || stop.kind == CPU_STOP_UNKNOWN_OPCODE ||
                   stop.kind == CPU_STOP_ZERO_BYTE,
               "unknown stop reason");
    fuzz_check(stop.instructions >= 0 && static_cast<size_t>(stop.instructions) <= room,
               "more instructions than code bytes to the end of memory");
    if (stop.kind == CPU_STOP_ZERO_BYTE)
        fuzz_check(stop.byte == mem_conventional[0], "zero-byte stop without the exit byte");

    memcpy(mem_conventional, pristine.data(), MEM_CONVENTIONAL_SIZE);
    return 0;
}
