// The x86 real-mode emulator: the register record, the operand tables, the
// interpreter loop over ConventionalMemory (prefixes, the opcode table, 16- and 32-bit
// ModRM and SIB decoding, the SS:SP stack), CALL ABSOLUTE, the mouse interrupt 33h
// and CALL INTERRUPT / INTERRUPTX.
//
// Relies on the memory image and DEF SEG (core/memory.h), the mouse queue's newest
// entry and its mapping to the display page (display/mouse.h), the message box and the
// process exit (platform/). The subset has no jumps: a run is straight-line and ends
// at a far return, an unknown opcode or a 0 code byte. Every store of a routine is
// told to the memory image (mem_note_write), as the program's other writes are.
#include "core/cpu.h"

#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/ports.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/static_pool.h"
#include "core/unaligned.h"
#include "display/mouse.h"
#include "platform/platform.h"
#include "screen/images.h"

EmulatorRegisters cpu_registers;
uint16_t cpu_call_args[CPU_CALL_ARGS_MAX];

namespace {

// Operand tables in x86 numbering. Operands are byte pointers, into the register
// record or into the memory image, read and written with memcpy (the host is
// little-endian, as the emulated machine is).
uint8_t* reg8[8];       // AL CL DL BL AH CH DH BH
uint8_t* reg16[8];      // AX CX DX BX SP BP SI DI (low halves)
uint8_t* reg32[8];      // EAX ECX EDX EBX ESP EBP ESI EDI
uint16_t* seg_regs[6];  // ES CS SS DS FS GS
constexpr int SEG_ES = 0, SEG_CS = 1, SEG_SS = 2, SEG_DS = 3, SEG_FS = 4, SEG_GS = 5;

char opcode_message[] = "Unknown Opcode (  )";

// The state of one run.
struct RunState {
    size_t position;  // code position in the memory image
    bool past_end;    // a code byte was asked for beyond the image
    uint32_t seg_base[6];
    bool operand32;
    bool address32;
    uint32_t data_base;  // DS unless overridden
    uint32_t bp_base;    // SS unless overridden
};
RunState run;

uint8_t fetch8() {
    if (run.position >= MEM_CONVENTIONAL_SIZE) {
        run.past_end = true;
        return 0;
    }
    return mem_conventional[run.position++];
}
uint16_t fetch16() {
    uint16_t low = fetch8();
    return static_cast<uint16_t>(low | (fetch8() << 8));
}
uint32_t fetch32() {
    uint32_t low = fetch16();
    return low | (static_cast<uint32_t>(fetch16()) << 16);
}

uint32_t segment_base(int index) {
    return static_cast<uint32_t>(*seg_regs[index]) * 16;
}
void refresh_base(int index) {
    run.seg_base[index] = segment_base(index);
}

// An offset inside a segment: every form reduces the effective offset to 16 bits
// before the base is added, so no operand leaves the image (which has room up to
// &HFFFF:&HFFFF plus 4 bytes).
uint8_t* at(uint32_t base, uint32_t offset) {
    return mem_conventional + base + (offset & 0xFFFF);
}

uint16_t sp_value() {
    return unaligned_load16(reg16[4]);
}
void set_sp(uint16_t value) {
    unaligned_store16(reg16[4], value);
}

// The stack uses SP as a 16-bit register (the upper half of ESP stays) and the
// cached SS base.
void push16(uint16_t value) {
    uint16_t sp = static_cast<uint16_t>(sp_value() - 2);
    set_sp(sp);
    uint8_t* top = at(run.seg_base[SEG_SS], sp);
    unaligned_store16(top, value);
    mem_note_write(top, 2);
}
void push32(uint32_t value) {
    uint16_t sp = static_cast<uint16_t>(sp_value() - 4);
    set_sp(sp);
    uint8_t* top = at(run.seg_base[SEG_SS], sp);
    unaligned_store32(top, value);
    mem_note_write(top, 4);
}
uint16_t pop16() {
    uint16_t sp = sp_value();
    uint16_t value = unaligned_load16(at(run.seg_base[SEG_SS], sp));
    set_sp(static_cast<uint16_t>(sp + 2));
    return value;
}
uint32_t pop32() {
    uint16_t sp = sp_value();
    uint32_t value = unaligned_load32(at(run.seg_base[SEG_SS], sp));
    set_sp(static_cast<uint16_t>(sp + 4));
    return value;
}

// SIB byte: base + index x scale from the 32-bit table. An index of 4 means no index
// (its scale is ignored), as on the processor: [ESP+4] is 24 04, never ESP twice. A
// base of ESP or EBP addresses the stack segment, as on the processor.
uint32_t sib_scaled_index(uint8_t sib) {
    int index = (sib >> 3) & 7;
    if (index == 4) return 0;
    return unaligned_load32(reg32[index]) << (sib >> 6);
}
// With mod 0 a base value of 5 means a 32-bit displacement instead of a base.
uint8_t* cpu_decode_sib_mod_zero(uint8_t sib) {
    int base = sib & 7;
    if (base == 5) return at(run.data_base, sib_scaled_index(sib) + fetch32());
    return at(base == 4 ? run.bp_base : run.data_base,
              sib_scaled_index(sib) + unaligned_load32(reg32[base]));
}
// Mod 1 and 2: the base register, then the 8- or 32-bit displacement after the SIB.
uint8_t* cpu_decode_sib(uint8_t sib, int mod) {
    if (mod == 0) return cpu_decode_sib_mod_zero(sib);
    int base = sib & 7;
    uint32_t offset = sib_scaled_index(sib) + unaligned_load32(reg32[base]);
    offset += mod == 1 ? static_cast<uint32_t>(static_cast<int8_t>(fetch8())) : fetch32();
    return at(base == 4 || base == 5 ? run.bp_base : run.data_base, offset);
}

// The operand address of a ModRM byte; register operands come from `table`.
uint8_t* decode_modrm(uint8_t modrm, uint8_t* const* table) {
    int mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return table[rm];
    if (!run.address32) {
        static constexpr int kFirst[8] = {3, 3, 5, 5, 6, 7, 5, 3};       // BX BX BP BP SI DI BP BX
        static constexpr int kSecond[8] = {6, 7, 6, 7, -1, -1, -1, -1};  // SI DI SI DI
        uint32_t offset;
        bool stack = rm == 2 || rm == 3 || (rm == 6 && mod != 0);
        if (mod == 0 && rm == 6) {
            offset = fetch16();
        } else {
            offset = unaligned_load16(reg16[kFirst[rm]]);
            if (kSecond[rm] >= 0) offset += unaligned_load16(reg16[kSecond[rm]]);
            if (mod == 1) offset += static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
            if (mod == 2) offset += fetch16();
        }
        return at(stack ? run.bp_base : run.data_base, offset);
    }
    if (rm == 4) return cpu_decode_sib(fetch8(), mod);
    if (mod == 0 && rm == 5) return at(run.data_base, fetch32());
    uint32_t offset = unaligned_load32(reg32[rm]);
    if (mod == 1) offset += static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
    if (mod == 2) offset += fetch32();
    return at(rm == 5 ? run.bp_base : run.data_base, offset);
}

uint8_t* cpu_decode_modrm_byte(uint8_t modrm) {
    return decode_modrm(modrm, reg8);
}
uint8_t* cpu_decode_modrm_word(uint8_t modrm) {
    return decode_modrm(modrm, reg16);
}
uint8_t* cpu_decode_modrm_dword(uint8_t modrm) {
    return decode_modrm(modrm, reg32);
}
// The word or dword form by the operand size.
uint8_t* decode_sized(uint8_t modrm) {
    return run.operand32 ? cpu_decode_modrm_dword(modrm) : cpu_decode_modrm_word(modrm);
}

void copy_sized(uint8_t* to, const uint8_t* from) {
    memcpy(to, from, run.operand32 ? 4 : 2);
    mem_note_write(to, run.operand32 ? 4 : 2);
}
void push_sized(const uint8_t* from) {
    if (run.operand32)
        push32(unaligned_load32(from));
    else
        push16(unaligned_load16(from));
}

// Prefixes, each at most once and only in this order; one out of order is the opcode.
uint8_t read_prefixes() {
    run.operand32 = run.address32 = false;
    run.data_base = run.seg_base[SEG_DS];
    run.bp_base = run.seg_base[SEG_SS];
    uint8_t byte = fetch8();
    if (byte == 0x66) {
        run.operand32 = true;
        byte = fetch8();
    }
    // ES, CS, FS and GS replace both bases; SS only the data base; DS only the BP base.
    struct Override {
        uint8_t prefix;
        int segment;
        bool data, bp;
    };
    static constexpr Override kOverrides[6] = {
        {0x26, SEG_ES, true, true},  {0x2E, SEG_CS, true, true}, {0x36, SEG_SS, true, false},
        {0x3E, SEG_DS, false, true}, {0x64, SEG_FS, true, true}, {0x65, SEG_GS, true, true}};
    for (const Override& o : kOverrides) {
        if (byte != o.prefix) continue;
        if (o.data) run.data_base = run.seg_base[o.segment];
        if (o.bp) run.bp_base = run.seg_base[o.segment];
        byte = fetch8();
    }
    if (byte == 0x67) {
        run.address32 = true;
        byte = fetch8();
    }
    return byte;
}

constexpr int STEP_GO_ON = -1;

// The instruction forms. Each decodes its operands in full before it writes anything,
// so an instruction cut off by the end of the image changes nothing: it stops as an
// unknown opcode. They return STEP_GO_ON or a CpuStopKind with *stop_byte set.
int unknown_opcode(uint8_t byte, uint8_t* stop_byte) {
    *stop_byte = byte;
    return CPU_STOP_UNKNOWN_OPCODE;
}

int push_segment(int index) {
    push16(*seg_regs[index]);
    return STEP_GO_ON;
}

int pop_segment(int index) {
    *seg_regs[index] = pop16();
    refresh_base(index);
    return STEP_GO_ON;
}

int two_byte_opcode(uint8_t* stop_byte) {
    uint8_t second = fetch8();
    if (run.past_end) return unknown_opcode(0x0F, stop_byte);
    switch (second) {
        case 0xA0:
            return push_segment(SEG_FS);
        case 0xA8:
            return push_segment(SEG_GS);
        case 0xA1:
            return pop_segment(SEG_FS);
        case 0xA9:
            return pop_segment(SEG_GS);
        default:
            return unknown_opcode(second, stop_byte);
    }
}

// PUSH r16/r32: PUSH SP pushes the value it had before the push.
int push_register(uint8_t op) {
    push_sized(reg32[op & 7]);
    return STEP_GO_ON;
}

int pop_register(uint8_t op) {
    if (run.operand32)
        unaligned_store32(reg32[op & 7], pop32());
    else
        unaligned_store16(reg16[op & 7], pop16());
    return STEP_GO_ON;
}

int push_immediate(uint8_t op, uint8_t* stop_byte) {
    uint32_t value = run.operand32 ? fetch32() : fetch16();
    if (run.past_end) return unknown_opcode(op, stop_byte);
    if (run.operand32)
        push32(value);
    else
        push16(static_cast<uint16_t>(value));
    return STEP_GO_ON;
}

// PUSH imm8: sign-extended, always a 16-bit push.
int push_immediate_byte(uint8_t op, uint8_t* stop_byte) {
    auto value = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(fetch8())));
    if (run.past_end) return unknown_opcode(op, stop_byte);
    push16(value);
    return STEP_GO_ON;
}

// 88 and 8A: MOV r/m8, r8 and MOV r8, r/m8.
int move_byte(uint8_t op, uint8_t* stop_byte) {
    uint8_t modrm = fetch8();
    uint8_t* operand = cpu_decode_modrm_byte(modrm);
    if (run.past_end) return unknown_opcode(op, stop_byte);
    uint8_t* reg = reg8[(modrm >> 3) & 7];
    if (op == 0x88) {
        *operand = *reg;
        mem_note_write(operand, 1);
    } else {
        *reg = *operand;
    }
    return STEP_GO_ON;
}

// 89 and 8B: MOV r/m16, r16 and MOV r16, r/m16 (32-bit with 66).
int move_sized(uint8_t op, uint8_t* stop_byte) {
    uint8_t modrm = fetch8();
    uint8_t* operand = decode_sized(modrm);
    if (run.past_end) return unknown_opcode(op, stop_byte);
    // The table is picked first: GCC's UBSan loses the index of an array conditional
    // `(c ? a : b)[i]` in its second arm.
    uint8_t* const* table = run.operand32 ? reg32 : reg16;
    uint8_t* reg = table[(modrm >> 3) & 7];
    if (op == 0x89)
        copy_sized(operand, reg);
    else
        copy_sized(reg, operand);
    return STEP_GO_ON;
}

// 8C and 8E: MOV r/m16, Sreg and MOV Sreg, r/m16. Only six segment registers exist:
// ModRM register fields 6 and 7 name none.
int move_segment(uint8_t op, uint8_t* stop_byte) {
    uint8_t modrm = fetch8();
    int index = (modrm >> 3) & 7;
    uint8_t* operand = cpu_decode_modrm_word(modrm);
    if (run.past_end || index > 5) return unknown_opcode(op, stop_byte);
    if (op == 0x8C) {
        unaligned_store16(operand, *seg_regs[index]);
        mem_note_write(operand, 2);
    } else {
        *seg_regs[index] = unaligned_load16(operand);
        if (index != SEG_CS) refresh_base(index);
    }
    return STEP_GO_ON;
}

// 8F: POP r/m16 (r/m32 with 66). As on the processor, the operand is addressed after
// the pop has moved the stack pointer, so an operand addressed through ESP names the
// new top of the stack. A cut-off instruction puts SP back: it changes nothing.
int pop_operand(uint8_t op, uint8_t* stop_byte) {
    uint16_t sp_before = sp_value();
    uint32_t value = run.operand32 ? pop32() : pop16();
    uint8_t* operand = decode_sized(fetch8());
    if (run.past_end) {
        set_sp(sp_before);
        return unknown_opcode(op, stop_byte);
    }
    if (run.operand32)
        unaligned_store32(operand, value);
    else
        unaligned_store16(operand, static_cast<uint16_t>(value));
    mem_note_write(operand, run.operand32 ? 4 : 2);
    return STEP_GO_ON;
}

// A0 to A3: AL, AX or EAX from or to a 16-bit offset in the data segment.
int move_accumulator(uint8_t op, uint8_t* stop_byte) {
    uint8_t* memory = at(run.data_base, fetch16());
    if (run.past_end) return unknown_opcode(op, stop_byte);
    size_t bytes = (op & 1) ? (run.operand32 ? 4 : 2) : 1;
    if (op < 0xA2) {
        memcpy(reg32[0], memory, bytes);
    } else {
        memcpy(memory, reg32[0], bytes);
        mem_note_write(memory, bytes);
    }
    return STEP_GO_ON;
}

int move_immediate_byte(uint8_t op, uint8_t* stop_byte) {
    uint8_t value = fetch8();
    if (run.past_end) return unknown_opcode(op, stop_byte);
    *reg8[op & 7] = value;
    return STEP_GO_ON;
}

int move_immediate(uint8_t op, uint8_t* stop_byte) {
    uint32_t value = run.operand32 ? fetch32() : fetch16();
    if (run.past_end) return unknown_opcode(op, stop_byte);
    if (run.operand32)
        unaligned_store32(reg32[op & 7], value);
    else
        unaligned_store16(reg16[op & 7], static_cast<uint16_t>(value));
    return STEP_GO_ON;
}

// C6 and C7: the immediate follows the ModRM operand's displacement.
int move_operand_immediate(uint8_t op, uint8_t* stop_byte) {
    uint8_t modrm = fetch8();
    if (op == 0xC6) {
        uint8_t* operand = cpu_decode_modrm_byte(modrm);
        uint8_t value = fetch8();
        if (run.past_end) return unknown_opcode(op, stop_byte);
        *operand = value;
        mem_note_write(operand, 1);
        return STEP_GO_ON;
    }
    uint8_t* operand = decode_sized(modrm);
    uint32_t value = run.operand32 ? fetch32() : fetch16();
    if (run.past_end) return unknown_opcode(op, stop_byte);
    if (run.operand32)
        unaligned_store32(operand, value);
    else
        unaligned_store16(operand, static_cast<uint16_t>(value));
    mem_note_write(operand, run.operand32 ? 4 : 2);
    return STEP_GO_ON;
}

// CA and CB end the run; the return address is not examined.
int far_return(uint8_t op, uint8_t* stop_byte) {
    if (op == 0xCA) fetch16();  // the bytes to release
    if (run.past_end) return unknown_opcode(op, stop_byte);
    return CPU_STOP_FAR_RETURN;
}

int software_interrupt(uint8_t op, uint8_t* stop_byte) {
    uint8_t number = fetch8();
    if (run.past_end) return unknown_opcode(op, stop_byte);
    cpu_do_mouse_interrupt(number);
    return STEP_GO_ON;
}

// FF /6 is PUSH r/m16 (r/m32 with 66); the other FF forms are not in the subset.
int push_operand(uint8_t op, uint8_t* stop_byte) {
    uint8_t modrm = fetch8();
    uint8_t* operand = decode_sized(modrm);
    if (run.past_end || ((modrm >> 3) & 7) != 6) return unknown_opcode(op, stop_byte);
    push_sized(operand);
    return STEP_GO_ON;
}

// One instruction.
int step(uint8_t* stop_byte) {
    uint8_t op = read_prefixes();
    *stop_byte = op;
    if (run.past_end) return unknown_opcode(op, stop_byte);
    switch (op) {
        case 0x06:
        case 0x0E:
        case 0x16:
        case 0x1E:
            return push_segment(op >> 3);  // ES, CS, SS, DS
        case 0x07:
        case 0x17:
        case 0x1F:
            return pop_segment(op >> 3);
        case 0x0F:
            return two_byte_opcode(stop_byte);
        case 0x68:
            return push_immediate(op, stop_byte);
        case 0x6A:
            return push_immediate_byte(op, stop_byte);
        case 0x88:
        case 0x8A:
            return move_byte(op, stop_byte);
        case 0x89:
        case 0x8B:
            return move_sized(op, stop_byte);
        case 0x8C:
        case 0x8E:
            return move_segment(op, stop_byte);
        case 0x8F:
            return pop_operand(op, stop_byte);
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
            return move_accumulator(op, stop_byte);
        case 0xC6:
        case 0xC7:
            return move_operand_immediate(op, stop_byte);
        case 0xCA:
        case 0xCB:
            return far_return(op, stop_byte);
        case 0xCD:
            return software_interrupt(op, stop_byte);
        case 0xFF:
            return push_operand(op, stop_byte);
        default:
            break;
    }
    if (op >= 0x50 && op <= 0x57) return push_register(op);
    if (op >= 0x58 && op <= 0x5F) return pop_register(op);
    if (op >= 0xB0 && op <= 0xB7) return move_immediate_byte(op, stop_byte);
    if (op >= 0xB8 && op <= 0xBF) return move_immediate(op, stop_byte);
    return unknown_opcode(op, stop_byte);
}

void set_low16(uint32_t& reg, uint16_t value) {
    reg = (reg & 0xFFFF0000u) | value;
}

int32_t truncate_to_int(double value) {
    return num_round_double_to_long(std::trunc(value));
}

// INT 33h function 3: buttons and position from the newest mouse entry, read without
// moving the queue's read index (the window thread may be appending meanwhile).
void mouse_query() {
    MouseEvent event = mouse_newest_event();
    uint16_t buttons = static_cast<uint16_t>((event.buttons & 1) | ((event.buttons & 4) ? 2 : 0));
    double x = mouse_map_x(event), y = mouse_map_y(event);
    int32_t cx, dx;
    ImageRecord* page = img_display.load();
    if (page && page->is_text) {
        cx = truncate_to_int((x - 0.5) * 8.0);
        dx = truncate_to_int((y - 0.5) * 8.0);
        if (cx > page->width * 8 - 1) cx = page->width * 8 - 1;
        if (dx > page->height * 8 - 1) dx = page->height * 8 - 1;
    } else {
        cx = truncate_to_int(x);
        dx = truncate_to_int(y);
        if (page && (page->mode == 1 || page->mode == 7 || page->mode == 13)) cx *= 2;
    }
    set_low16(cpu_registers.ebx, buttons);
    set_low16(cpu_registers.ecx, static_cast<uint16_t>(cx));
    set_low16(cpu_registers.edx, static_cast<uint16_t>(dx));
}

// Block words, little-endian at fixed offsets.
uint16_t block_word(const uint8_t* block, int index) {
    return unaligned_load16(block + index * 2);
}
void set_block_word(uint8_t* block, int index, uint16_t value) {
    unaligned_store16(block + index * 2, value);
}

void interrupt_call(int32_t number, const ByteBlock* in, const ByteBlock* out, bool extended) {
    if (rt_error_pending()) return;
    int32_t need = extended ? 20 : 16;
    if (!in || !out || in->length < need || out->length < need) {
        rt_raise_error(5);
        return;
    }
    const uint8_t* source = mem_byte_block_address(*in);
    uint32_t* const words[7] = {&cpu_registers.eax, &cpu_registers.ebx, &cpu_registers.ecx,
                                &cpu_registers.edx, &cpu_registers.ebp, &cpu_registers.esi,
                                &cpu_registers.edi};
    for (int i = 0; i < 7; ++i) set_low16(*words[i], block_word(source, i));
    if (extended) {
        cpu_registers.ds = block_word(source, 8);
        cpu_registers.es = block_word(source, 9);
    }
    cpu_do_mouse_interrupt(number);
    // Word 7 (FLAGS) is left as it is.
    uint8_t* target = mem_byte_block_address(*out);
    for (int i = 0; i < 7; ++i) set_block_word(target, i, static_cast<uint16_t>(*words[i]));
    if (extended) {
        set_block_word(target, 8, cpu_registers.ds);
        set_block_word(target, 9, cpu_registers.es);
    }
}

}  // namespace

void cpu_init_emulator() {
    cpu_registers = EmulatorRegisters{};
    auto* eax = reinterpret_cast<uint8_t*>(&cpu_registers.eax);
    auto* ecx = reinterpret_cast<uint8_t*>(&cpu_registers.ecx);
    auto* edx = reinterpret_cast<uint8_t*>(&cpu_registers.edx);
    auto* ebx = reinterpret_cast<uint8_t*>(&cpu_registers.ebx);
    uint8_t* const bytes[8] = {eax, ecx, edx, ebx, eax + 1, ecx + 1, edx + 1, ebx + 1};
    uint32_t* const wide[8] = {&cpu_registers.eax, &cpu_registers.ecx, &cpu_registers.edx,
                               &cpu_registers.ebx, &cpu_registers.esp, &cpu_registers.ebp,
                               &cpu_registers.esi, &cpu_registers.edi};
    for (int i = 0; i < 8; ++i) {
        reg8[i] = bytes[i];
        reg16[i] = reg32[i] = reinterpret_cast<uint8_t*>(wide[i]);
    }
    uint16_t* const segments[6] = {&cpu_registers.es, &cpu_registers.cs, &cpu_registers.ss,
                                   &cpu_registers.ds, &cpu_registers.fs, &cpu_registers.gs};
    for (int i = 0; i < 6; ++i) seg_regs[i] = segments[i];
    memcpy(opcode_message, "Unknown Opcode (  )", sizeof opcode_message);
    cpu_reset_ports();
}

const char* cpu_unknown_opcode_text(uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    opcode_message[16] = kHex[byte >> 4];
    opcode_message[17] = kHex[byte & 15];
    return opcode_message;
}

CpuStop cpu_run() {
    if (!reg8[0]) cpu_init_emulator();
    run = RunState{};
    run.position = static_cast<size_t>(cpu_registers.cs) * 16 + cpu_registers.ip;
    for (int i = 0; i < 6; ++i) refresh_base(i);
    CpuStop stop{CPU_STOP_FAR_RETURN, 0, 0};
    for (;;) {
        // Every instruction whose first byte lies inside the image counts; each takes at
        // least one byte, so a run ends within the bytes left to the image's end.
        if (run.position < MEM_CONVENTIONAL_SIZE) ++stop.instructions;
        int result = step(&stop.byte);
        if (result != STEP_GO_ON) {
            stop.kind = result;
            return stop;
        }
        if (run.position < MEM_CONVENTIONAL_SIZE && mem_conventional[run.position] == 0) {
            stop.kind = CPU_STOP_ZERO_BYTE;
            stop.byte = mem_conventional[0];
            return stop;
        }
    }
}

void cpu_do_mouse_interrupt(int32_t number) {
    if (number != 0x33) return;
    switch (static_cast<uint16_t>(cpu_registers.eax)) {
        case 0:  // reset: a mouse with two buttons is present
            set_low16(cpu_registers.eax, 0xFFFF);
            set_low16(cpu_registers.ebx, 2);
            break;
        case 3:
            mouse_query();
            break;
        default:  // 1 and 2 show and hide a pointer that is never hidden; 7, 8 and the rest
            break;
    }
}

void basic_call_absolute(int32_t count, int32_t offset) {
    cpu_registers = EmulatorRegisters{};
    cpu_registers.cs = static_cast<uint16_t>((mem_def_seg_base - mem_conventional) / 16);
    cpu_registers.ip = static_cast<uint16_t>(offset);
    cpu_registers.ss = 0xFFFF;
    cpu_registers.ds = MEM_DEFAULT_SEGMENT;
    // The table has CPU_CALL_ARGS_MAX words: a larger count would read past it.
    if (count > CPU_CALL_ARGS_MAX) count = CPU_CALL_ARGS_MAX;
    run.seg_base[SEG_SS] = segment_base(SEG_SS);
    for (int32_t i = 0; i < count; ++i) push16(cpu_call_args[i]);
    push32(0xFFFFFFFFu);  // the far return address &HFFFF:&HFFFF
    CpuStop stop = cpu_run();
    if (stop.kind == CPU_STOP_UNKNOWN_OPCODE) {
        plat_message_box("X86 Error", cpu_unknown_opcode_text(stop.byte), PLAT_BOX_OK, true,
                         rt_stopping);
        plat_exit_process(86);
    }
    if (stop.kind == CPU_STOP_ZERO_BYTE) plat_exit_process(stop.byte);
}

void basic_interrupt(int32_t number, const ByteBlock* in, const ByteBlock* out) {
    interrupt_call(number, in, out, false);
}

void basic_interruptx(int32_t number, const ByteBlock* in, const ByteBlock* out) {
    interrupt_call(number, in, out, true);
}
