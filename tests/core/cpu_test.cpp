// The x86 emulator: routines POKEd at &H2000:0 and run by CALL ABSOLUTE, the stop
// reasons of the interpreter, the mouse interrupt through CALL INTERRUPT(X) and
// through INT inside a routine.
#include "core/cpu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/window.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

constexpr size_t kCode = 0x20000;  // &H2000:0
constexpr size_t kData = 0x500;    // &H50:0, the program's data segment

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }

    static void load(const std::vector<uint8_t>& bytes, size_t at = kCode) {
        memcpy(mem_conventional + at, bytes.data(), bytes.size());
    }
    // CALL ABSOLUTE at DEF SEG &H2000, offset 0.
    static void call(const std::vector<uint8_t>& bytes, std::vector<uint16_t> args = {}) {
        load(bytes);
        for (size_t i = 0; i < args.size(); ++i) cpu_call_args[i] = args[i];
        basic_def_seg(0x2000, 1);
        basic_call_absolute(static_cast<int32_t>(args.size()), 0);
    }
    // cpu_run of code at CS:IP with the CALL ABSOLUTE register set-up.
    static CpuStop run_at(uint16_t cs, uint16_t ip) {
        cpu_registers = EmulatorRegisters{};
        cpu_registers.cs = cs;
        cpu_registers.ip = ip;
        cpu_registers.ss = 0xFFFF;
        cpu_registers.ds = 0x50;
        return cpu_run();
    }
    static uint16_t ax() { return static_cast<uint16_t>(cpu_registers.eax); }
    static std::vector<uint8_t> bytes_at(size_t address, size_t n) {
        return std::vector<uint8_t>(mem_conventional + address, mem_conventional + address + n);
    }
};

TEST_F(CpuTest, RoutinesLeaveTheirRegisters) {
    // The data segment gets known bytes first for the routines that read it.
    for (int i = 0; i < 64; ++i) mem_conventional[kData + i] = static_cast<uint8_t>(0x80 + i);
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<uint16_t> args;
        uint32_t eax;
        bool all32;
    };
    const Case cases[] = {
        {"MOV AX, imm", {0xB8, 0x34, 0x12, 0xCB}, {}, 0x1234, false},
        {"PUSH CS, POP DS, MOV AX, [0]", {0x0E, 0x1F, 0xA1, 0x00, 0x00, 0xCB}, {}, 0x1F0E, false},
        {"SS override reads the argument", {0x36, 0xA1, 0xFE, 0xFF, 0xCB}, {0x4321}, 0x4321, false},
        {"MOV EAX, imm32", {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0xCB}, {}, 0x12345678, true},
        {"SIB [EBX + ESI x 2]",
         {0x66, 0xBB, 0x10, 0, 0, 0, 0x66, 0xBE, 0x02, 0, 0, 0, 0x67, 0x8B, 0x04, 0x73, 0xCB},
         {},
         0x9594,  // the word at &H50:&H14
         false},
        {"MOV ES, AX then ES: MOV AX, [4]",
         {0xB8, 0x00, 0x20, 0x8E, 0xC0, 0x26, 0xA1, 0x04, 0x00, 0xCB},
         {},
         0x26C0,
         false},
        {"POP DS refreshes the cached base",
         {0x68, 0x00, 0x20, 0x1F, 0xA1, 0x00, 0x00, 0xCB},
         {},
         0x0068,
         false},
        {"MOV FS, PUSH FS, POP GS, GS: read",
         {0xB8, 0x00, 0x20, 0x8E, 0xE0, 0x0F, 0xA0, 0x0F, 0xA9, 0x65, 0xA1, 0x00, 0x00, 0xCB},
         {},
         0x00B8,
         false},
        {"PUSH imm8 is sign-extended", {0x6A, 0xFF, 0x58, 0xCB}, {}, 0xFFFF, false},
        // The stack after CALL ABSOLUTE without arguments holds the far return address
        // at SP &HFFFC; PUSH SP pushes the value before the push.
        {"PUSH SP", {0x54, 0x58, 0xCB}, {}, 0xFFFC, false},
        {"MOV AX, SP after two arguments", {0x8B, 0xC4, 0xCB}, {1, 2}, 0xFFF8, false},
        {"POP SP takes the popped value", {0x6A, 0x10, 0x5C, 0x8B, 0xC4, 0xCB}, {}, 0x0010, false},
        {"MOV AH, imm; MOV AL, AH (88 E0)", {0xB4, 0x7E, 0x88, 0xE0, 0xCB}, {}, 0x7E7E, false},
        {"32-bit push and pop keep all four bytes",
         {0x66, 0x68, 0x44, 0x33, 0x22, 0x11, 0x66, 0x58, 0xCB},
         {},
         0x11223344,
         true},
        {"RETF imm16 ends the run", {0xB0, 0x05, 0xCA, 0x02, 0x00, 0xB0, 0x06, 0xCB}, {}, 5, false},
    };
    for (const Case& c : cases) {
        call(c.code, c.args);
        if (c.all32)
            EXPECT_EQ(cpu_registers.eax, c.eax) << c.what;
        else
            EXPECT_EQ(ax(), c.eax) << c.what;
    }
}

TEST_F(CpuTest, OffsetsWrapInsideTheSegment) {
    mem_conventional[kData + 1] = 0x5A;
    call({0xBB, 0xFF, 0xFF, 0xBE, 0x02, 0x00, 0x8A, 0x00, 0xCB});  // MOV AL, [BX+SI]
    EXPECT_EQ(cpu_registers.eax & 0xFF, 0x5Au);
    // A 32-bit base whose sum passes 65536 wraps as well.
    mem_conventional[kData + 3] = 0xA5;
    call({0x66, 0xBB, 0x04, 0x00, 0x01, 0x00, 0x67, 0x8A, 0x43, 0xFF, 0xCB});  // [EBX-1]
    EXPECT_EQ(cpu_registers.eax & 0xFF, 0xA5u);
}

TEST_F(CpuTest, RoutinesStoreIntoTheDataSegment) {
    call({0x55, 0x8B, 0xEC, 0x8B, 0x46, 0x06, 0xA3, 0x20, 0x00, 0x5D, 0xCA, 0x02, 0x00}, {0x4321});
    EXPECT_EQ(bytes_at(kData + 0x20, 2), (std::vector<uint8_t>{0x21, 0x43}));

    call({0x6A, 0x07, 0x8F, 0x06, 0x30, 0x00, 0xFF, 0x36, 0x30, 0x00, 0x58, 0xCB});
    EXPECT_EQ(bytes_at(kData + 0x30, 2), (std::vector<uint8_t>{0x07, 0x00}));
    EXPECT_EQ(ax(), 7);

    call({0xC6, 0x06, 0x40, 0x00, 0x7F, 0xC7, 0x06, 0x42, 0x00, 0x34, 0x12,
          0x66, 0xC7, 0x06, 0x44, 0x00, 0x78, 0x56, 0x34, 0x12, 0xCB});
    EXPECT_EQ(bytes_at(kData + 0x40, 8),
              (std::vector<uint8_t>{0x7F, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}));
}

// A routine that writes an Enter (13, scan &H1C) into cell 32 of the BIOS key buffer,
// where a typed note (whose byte is Enter's) waits unread, through each form of
// store: the editor's reader then takes the cell as the routine's Enter. Cell 30,
// which the routine leaves alone, still holds the note.
TEST_F(CpuTest, AStoreIntoTheKeyBufferIsNoSymbolTypedEarlier) {
    // MOV AX, 0: MOV DS, AX: MOV AX, &H1C0D
    const std::vector<uint8_t> set_up = {0xB8, 0x00, 0x00, 0x8E, 0xD8, 0xB8, 0x0D, 0x1C};
    struct Case {
        const char* what;
        bool after_set_up;
        std::vector<uint8_t> code;  // RETF is added
    };
    const Case cases[] = {
        {"MOV [0420], AX", true, {0xA3, 0x20, 0x04}},
        {"MOV WORD [0420], imm", true, {0xC7, 0x06, 0x20, 0x04, 0x0D, 0x1C}},
        {"MOV [BX], AX", true, {0xBB, 0x20, 0x04, 0x89, 0x07}},
        {"MOV BYTE [0420], imm twice",
         true,
         {0xC6, 0x06, 0x20, 0x04, 0x0D, 0xC6, 0x06, 0x21, 0x04, 0x1C}},
        {"MOV [0420], AL and MOV [0421], AH",
         true,
         {0x88, 0x06, 0x20, 0x04, 0x88, 0x26, 0x21, 0x04}},
        {"POP WORD [0420]", true, {0x50, 0x8F, 0x06, 0x20, 0x04}},
        {"MOV ES, AX and MOV [0420], ES", true, {0x8E, 0xC0, 0x8C, 0x06, 0x20, 0x04}},
        // MOV AX, 0: MOV SS, AX: MOV SP, &H422: MOV AX, &H1C0D: PUSH AX
        {"PUSH AX with SS:SP at the cell's end",
         false,
         {0xB8, 0x00, 0x00, 0x8E, 0xD0, 0xBC, 0x22, 0x04, 0xB8, 0x0D, 0x1C, 0x50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kbd_reset_queues();
        for (int i = 0; i < 2; ++i) {  // cells 30 and 32
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_unicode_char_down(0x266A);
            kbd_unicode_char_up(0x266A);
        }
        std::vector<uint8_t> code = c.after_set_up ? set_up : std::vector<uint8_t>{};
        code.insert(code.end(), c.code.begin(), c.code.end());
        code.push_back(0xCB);
        call(code);
        ASSERT_EQ(bytes_at(0x420, 2), (std::vector<uint8_t>{0x0D, 0x1C}));
        for (uint8_t expected : {13, 0}) {  // the note in cell 30, the routine's Enter
            uint32_t mark = bstr_temp_mark();
            uint8_t symbol = 0xFF;
            BasicString* key = kbd_inkey_symbol_str(&symbol);
            ASSERT_EQ(key->length, 1);
            EXPECT_EQ(key->text[0], 13);
            EXPECT_EQ(symbol, expected);
            bstr_free_temporaries(mark, 0);
        }
    }
    kbd_reset_queues();
}

TEST_F(CpuTest, ArgumentCountIsBounded) {
    // MOV AX, SP: 4 bytes of return address plus 2 per argument pushed.
    load({0x8B, 0xC4, 0xCB});
    basic_def_seg(0x2000, 1);
    struct Case {
        int32_t count;
        uint16_t sp;
    };
    const Case cases[] = {{-5, 0xFFFC},
                          {0, 0xFFFC},
                          {3, 0xFFF6},
                          {1000, static_cast<uint16_t>(0xFFFC - 2 * CPU_CALL_ARGS_MAX)}};
    for (const Case& c : cases) {
        basic_call_absolute(c.count, 0);
        EXPECT_EQ(ax(), c.sp) << c.count;
    }
}

TEST_F(CpuTest, RunStopsAtUnknownOpcodesAndZeroBytes) {
    mem_conventional[0] = 42;
    struct Case {
        std::vector<uint8_t> code;
        int32_t kind;
        uint8_t byte;
    };
    const Case cases[] = {
        {{0x0F, 0x05}, CPU_STOP_UNKNOWN_OPCODE, 0x05},
        // Segment registers 6 and 7 do not exist.
        {{0x8C, 0xF0}, CPU_STOP_UNKNOWN_OPCODE, 0x8C},
        {{0x8E, 0xF8}, CPU_STOP_UNKNOWN_OPCODE, 0x8E},
        // 66 after 67 is out of order: it is the opcode.
        {{0x67, 0x66, 0xB8, 0x00, 0x00, 0xCB}, CPU_STOP_UNKNOWN_OPCODE, 0x66},
        {{0x2E, 0x26, 0xB8, 0x00, 0x00, 0xCB}, CPU_STOP_UNKNOWN_OPCODE, 0x26},
        {{0xFF, 0x06, 0x00, 0x00}, CPU_STOP_UNKNOWN_OPCODE, 0xFF},  // FF /0 is not PUSH
        {{0x90, 0xCB}, CPU_STOP_UNKNOWN_OPCODE, 0x90},
        // A routine that starts with 0 meets the unknown-opcode stop.
        {{0x00, 0xCB}, CPU_STOP_UNKNOWN_OPCODE, 0x00},
        {{0xB8, 0x34, 0x12, 0x00}, CPU_STOP_ZERO_BYTE, 42},
        {{0x66, 0x2E, 0x36, 0x67, 0x8B, 0x00, 0xCB}, CPU_STOP_FAR_RETURN, 0xCB},
    };
    for (const Case& c : cases) {
        load(c.code);
        CpuStop stop = run_at(0x2000, 0);
        EXPECT_EQ(stop.kind, c.kind) << int(c.code[0]);
        EXPECT_EQ(stop.byte, c.byte) << int(c.code[0]);
    }
    EXPECT_STREQ(cpu_unknown_opcode_text(0x05), "Unknown Opcode (05)");
    EXPECT_STREQ(cpu_unknown_opcode_text(0xAB), "Unknown Opcode (AB)");
}

TEST_F(CpuTest, CodeRunningOffTheEndOfMemoryStops) {
    // &HFFFF:&HFFFF is the highest address; four more bytes follow it.
    const size_t last = 0xFFFF0 + 0xFFFF;
    ASSERT_EQ(last + 4, MEM_CONVENTIONAL_SIZE);
    // Two whole instructions, then the code position leaves the image.
    load({0xB0, 0x01, 0xB0, 0x02}, last);
    CpuStop stop = run_at(0xFFFF, 0xFFFF);
    EXPECT_EQ(stop.kind, CPU_STOP_UNKNOWN_OPCODE);
    EXPECT_EQ(stop.instructions, 2);
    EXPECT_EQ(cpu_registers.eax & 0xFF, 2u);
    // An instruction whose immediate lies beyond the end changes nothing.
    load({0x66, 0xB8, 0x11, 0x22}, last);
    stop = run_at(0xFFFF, 0xFFFF);
    EXPECT_EQ(stop.kind, CPU_STOP_UNKNOWN_OPCODE);
    EXPECT_EQ(stop.byte, 0xB8);
    EXPECT_EQ(cpu_registers.eax, 0u);
    memset(mem_conventional + last, 0, 4);
}

// POP r/m addresses its operand after the pop has moved SP, as the processor does:
// an operand through ESP names the new top of the stack. After CALL ABSOLUTE without
// arguments the far return address lies at SS:&HFFFC and the pushed word at &HFFFA.
// (EAX, which CALL ABSOLUTE clears, adds 0; a SIB index of 4 adds nothing.)
TEST_F(CpuTest, PopIntoAnOperandThroughEspAddressesItAfterThePop) {
    constexpr size_t kStack = 0xFFFF0;  // SS &HFFFF
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint16_t offset;  // where the popped value must land
        std::vector<uint8_t> value;
    };
    const Case cases[] = {
        {"POP WORD [ESP+EAX]: the new top of the stack",
         {0x68, 0x34, 0x12, 0x67, 0x8F, 0x04, 0x04, 0xCB},
         0xFFFC,
         {0x34, 0x12}},
        {"POP WORD [ESP+EAX-2]: the slot just popped",
         {0x68, 0x34, 0x12, 0x67, 0x8F, 0x44, 0x04, 0xFE, 0xCB},
         0xFFFA,
         {0x34, 0x12}},
        {"POP DWORD [ESP+EAX]",
         {0x66, 0x68, 0x78, 0x56, 0x34, 0x12, 0x66, 0x67, 0x8F, 0x04, 0x04, 0xCB},
         0xFFFC,
         {0x78, 0x56, 0x34, 0x12}},
        // 67 8F 04 24: base ESP and index 4, which is no index.
        {"POP WORD [ESP]: the new top of the stack",
         {0x68, 0x34, 0x12, 0x67, 0x8F, 0x04, 0x24, 0xCB},
         0xFFFC,
         {0x34, 0x12}},
    };
    for (const Case& c : cases) {
        memset(mem_conventional + kStack + 0xFFF0, 0xEE, 16);
        call(c.code);
        EXPECT_EQ(bytes_at(kStack + c.offset, c.value.size()), c.value) << c.what;
        // Nothing else of the stack's top was written but what the routine pushed.
        for (uint32_t offset = 0xFFF0; offset < 0xFFFC; ++offset) {
            bool pushed = offset >= 0xFFFC - c.value.size();
            bool target = offset >= c.offset && offset < c.offset + c.value.size();
            if (!pushed && !target) {
                EXPECT_EQ(mem_conventional[kStack + offset], 0xEE) << c.what << " at " << offset;
            }
        }
        EXPECT_EQ(cpu_registers.esp & 0xFFFF, 0xFFFCu) << c.what;
    }
    // Cut off by the end of memory, POP changes nothing, SP included.
    const size_t last = 0xFFFF0 + 0xFFFF;
    load({0x67, 0x8F, 0x05, 0x00}, last);  // a 32-bit displacement that is not there
    CpuStop stop = run_at(0xFFFF, 0xFFFF);
    EXPECT_EQ(stop.kind, CPU_STOP_UNKNOWN_OPCODE);
    EXPECT_EQ(stop.byte, 0x8F);
    EXPECT_EQ(cpu_registers.esp, 0u);
    memset(mem_conventional + last, 0, 4);
}

// SIB forms with 32-bit addressing: an index of 4 means no index, whatever its scale;
// the other indexes are scaled; a base of ESP or EBP reads the stack segment.
TEST_F(CpuTest, SibIndexFourIsNoIndex) {
    constexpr size_t kStack = 0xFFFF0;  // SS &HFFFF
    for (int i = 0; i < 64; ++i) mem_conventional[kData + i] = static_cast<uint8_t>(0x40 + i);
    // Two arguments (&H1111 then &H2222) lie at SS:&HFFFE and SS:&HFFFC above the far
    // return address at &HFFF8, where SP points when the routine starts.
    const std::vector<uint16_t> args = {0x1111, 0x2222};
    for (uint32_t offset = 0xFFE0; offset < 0xFFF8; ++offset) {
        mem_conventional[kStack + offset] = static_cast<uint8_t>(offset);
    }
    // EBX = 8, ECX = 2 before each form; every form reads a word or dword into EAX.
    const std::vector<uint8_t> setup = {0x66, 0xBB, 0x08, 0, 0, 0, 0x66, 0xB9, 0x02, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> load;  // the MOV after the set-up, then RETF
        uint32_t eax;
        bool all32;
    };
    const Case cases[] = {
        {"MOV EAX, [ESP+4] (24, disp8)", {0x66, 0x67, 0x8B, 0x44, 0x24, 0x04}, 0x11112222, true},
        {"MOV AX, [ESP] (24)", {0x67, 0x8B, 0x04, 0x24}, 0xFFFF, false},
        {"MOV AX, [ESP-8] (24, disp8)", {0x67, 0x8B, 0x44, 0x24, 0xF8}, 0xF1F0, false},
        {"MOV AX, [ESP+ECX*8-20] (CC, disp8)", {0x67, 0x8B, 0x44, 0xCC, 0xEC}, 0xF5F4, false},
        {"index 4 with scale 2: [ESP] (64)", {0x67, 0x8B, 0x04, 0x64}, 0xFFFF, false},
        {"index 4 with scale 8: [EBX] (E3)", {0x67, 0x8B, 0x04, 0xE3}, 0x4948, false},
        {"index 4 with scale 4, disp32 (A5)",
         {0x67, 0x8B, 0x04, 0xA5, 0x10, 0, 0, 0},
         0x5150,
         false},
        {"index 4, base EBX, disp32 (23)", {0x67, 0x8B, 0x84, 0x23, 0x04, 0, 0, 0}, 0x4D4C, false},
        {"[EBX+ECX*4] (8B)", {0x67, 0x8B, 0x04, 0x8B}, 0x5150, false},
        {"[ECX*8+disp32] (CD)", {0x67, 0x8B, 0x04, 0xCD, 0x01, 0, 0, 0}, 0x5251, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code = setup;
        code.insert(code.end(), c.load.begin(), c.load.end());
        code.push_back(0xCB);
        call(code, args);
        if (c.all32)
            EXPECT_EQ(cpu_registers.eax, c.eax) << c.what;
        else
            EXPECT_EQ(ax(), c.eax) << c.what;
    }
}

TEST_F(CpuTest, UnknownOpcodeShowsTheBoxAndEndsWith86) {
    EXPECT_EXIT(
        {
            rt_test_allow_exit();
            call({0x0F, 0x05});
        },
        ::testing::ExitedWithCode(86), "\\[X86 Error\\]\nUnknown Opcode \\(05\\)");
}

TEST_F(CpuTest, ZeroByteEndsWithTheByteAtAddressZero) {
    EXPECT_EXIT(
        {
            rt_test_allow_exit();
            basic_def_seg(0, 1);
            basic_poke(0, 42);
            call({0xB8, 0x34, 0x12, 0x00});
        },
        ::testing::ExitedWithCode(42), "");
}

// The mouse interrupt, with mouse events through the callbacks and the window
// mapped 1:1 onto the display page.
class MouseInterruptTest : public CpuTest {
protected:
    void SetUp() override {
        CpuTest::SetUp();
        mouse_reset_queue();
    }
    static void screen(int32_t mode, int32_t width, int32_t height) {
        basic_screen(mode, 0, 0, 0, 0, 1);
        ASSERT_EQ(rt_get_pending_error(), 0);
        mouse_map_offset_x.store(0);
        mouse_map_offset_y.store(0);
        mouse_map_scale_x.store(1.0);
        mouse_map_scale_y.store(1.0);
        mouse_map_limit_x.store(width - 1);
        mouse_map_limit_y.store(height - 1);
    }
    // Entries the program has not read yet.
    static int unread() {
        int n = 0;
        while (mouse_next_event()) ++n;
        return n;
    }
    struct Words {
        uint16_t w[10];
    };
    static Words interrupt(int32_t number, Words in, bool extended = false) {
        Words out{};
        out.w[7] = 0x1234;  // FLAGS: never written
        ByteBlock in_block, out_block;
        mem_set_byte_block(reinterpret_cast<uint64_t>(&in), extended ? 20 : 16, &in_block);
        mem_set_byte_block(reinterpret_cast<uint64_t>(&out), extended ? 20 : 16, &out_block);
        if (extended)
            basic_interruptx(number, &in_block, &out_block);
        else
            basic_interrupt(number, &in_block, &out_block);
        return out;
    }
};

TEST_F(MouseInterruptTest, ResetAndTheFunctionsThatDoNothing) {
    Words in{{0, 7, 8, 9, 10, 11, 12, 0xABCD, 0, 0}};
    Words out = interrupt(0x33, in);
    EXPECT_EQ(out.w[0], 0xFFFF);
    EXPECT_EQ(out.w[1], 2);
    EXPECT_EQ(out.w[7], 0x1234);
    for (uint16_t function : {1, 2, 7, 8}) {
        in.w[0] = function;
        out = interrupt(0x33, in);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(out.w[i], in.w[i]) << function;
        EXPECT_EQ(out.w[7], 0x1234);
    }
    in.w[0] = 0;  // the reset function, but not on interrupt 33h
    out = interrupt(0x10, in);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out.w[i], in.w[i]);
    // The X form carries DS and ES through.
    Words inx{{0, 0, 0, 0, 0, 0, 0, 0, 0x1111, 0x2222}};
    Words outx = interrupt(0x33, inx, true);
    EXPECT_EQ(outx.w[0], 0xFFFF);
    EXPECT_EQ(outx.w[8], 0x1111);
    EXPECT_EQ(outx.w[9], 0x2222);
    EXPECT_EQ(outx.w[7], 0x1234);
}

TEST_F(MouseInterruptTest, ShortBlocksRaiseFiveAndLoadNothing) {
    uint8_t block[20];
    memset(block, 0x77, sizeof block);
    struct Case {
        int32_t length;
        bool extended;
    };
    for (Case c : {Case{15, false}, Case{19, true}, Case{0, false}}) {
        ByteBlock in;
        ByteBlock out;
        mem_set_byte_block(reinterpret_cast<uint64_t>(block), c.length, &in);
        mem_set_byte_block(reinterpret_cast<uint64_t>(block), 20, &out);
        if (c.extended)
            basic_interruptx(0x33, &in, &out);
        else
            basic_interrupt(0x33, &in, &out);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.length;
        EXPECT_EQ(block[0], 0x77);
        rt_test_clear_errors();
    }
}

TEST_F(MouseInterruptTest, PositionQueryOnEachKindOfPage) {
    struct Case {
        const char* what;
        int32_t mode, width, height;
        std::vector<int> buttons;  // 1 left, 2 middle, 3 right, pressed in turn
        int x, y;
        uint16_t bx, cx, dx;
    };
    const Case cases[] = {
        {"text page, no button", 0, 640, 400, {}, 76, 72, 0, 76, 36},
        {"text page, bottom right, right button", 0, 640, 400, {3}, 639, 399, 2, 639, 199},
        {"SCREEN 13 doubles x", 13, 320, 200, {1, 3}, 100, 50, 3, 200, 50},
        {"SCREEN 12, middle button only", 12, 640, 480, {2}, 100, 50, 0, 100, 50},
    };
    for (const Case& c : cases) {
        mouse_reset_queue();
        screen(c.mode, c.width, c.height);
        mouse_on_motion(c.x, c.y);
        for (int b : c.buttons) mouse_on_button_down(b, c.x, c.y);
        Words out = interrupt(0x33, Words{{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
        EXPECT_EQ(out.w[1], c.bx) << c.what;
        EXPECT_EQ(out.w[2], c.cx) << c.what;
        EXPECT_EQ(out.w[3], c.dx) << c.what;
        // The query leaves the read index where it was: every entry is still unread.
        EXPECT_EQ(unread(), 2 + static_cast<int>(c.buttons.size())) << c.what;
    }
    // INT 33h from a routine stores the same words at &H2000:&H40.
    mouse_reset_queue();
    screen(0, 640, 400);
    mouse_on_motion(76, 72);
    call({0xB8, 0x03, 0x00, 0xCD, 0x33, 0x0E, 0x1F, 0x89, 0x1E, 0x40,
          0x00, 0x89, 0x0E, 0x42, 0x00, 0x89, 0x16, 0x44, 0x00, 0xCB});
    EXPECT_EQ(bytes_at(kCode + 0x40, 6), (std::vector<uint8_t>{0, 0, 76, 0, 36, 0}));
    EXPECT_EQ(unread(), 2);
}

}  // namespace
