// The emulated PC memory image (ConventionalMemory): the 1 MB real-mode address
// space plus the segment wrap-around. Segment:offset lies at segment x 16 + offset, so
// the highest address, &HFFFF:&HFFFF, is byte 1,114,095. It holds the BIOS data area,
// the DS string area (segment &H50), a heap of blocks for arrays placed there
// (&H10500 to &H9FFFF) and the legacy screen memory; DEF SEG, PEEK and POKE address it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t MEM_CONVENTIONAL_SIZE = 1114099;

// Where the legacy screens live in the image: the text pages (64 KB from &HB8000)
// and the SCREEN 13 pixels (&HA0000).
constexpr size_t MEM_TEXT_PAGES = 0xB8000;
constexpr size_t MEM_TEXT_PAGES_BYTES = 65536;
constexpr size_t MEM_MODE13_PIXELS = 0xA0000;
extern uint8_t mem_conventional[MEM_CONVENTIONAL_SIZE];

// One byte of the image as an atomic access. The BIOS data area is written by other
// threads (the tick count by the housekeeping thread, the keyboard bytes by the key
// routines) while the program reads and writes it: PEEK, POKE and those writers go
// through this.
inline std::atomic_ref<uint8_t> mem_shared_byte(uint8_t* p) {
    return std::atomic_ref<uint8_t>(*p);
}

// The program's side wrote (or is about to write) the `length` bytes at `at`: every
// writer of the image other than the key routines calls this once per write or copy
// (POKE, BLOAD, the x86 emulator's stores, memory-block copies and fills). One look
// at the range: a write that reaches a cell of the BIOS keyboard buffer makes that
// cell the program's own key, no character typed beyond ASCII. Any address may be
// given; a range outside the buffer's cells changes nothing.
void mem_note_write(const void* at, uint64_t length);

// Start of the current DEF SEG segment inside the image (segment &H50 at load).
extern uint8_t* mem_def_seg_base;

constexpr uint32_t MEM_DEFAULT_SEGMENT = 0x50;
constexpr uint32_t MEM_HEAP_BOTTOM = 0x10500;  // lowest byte of the block heap
constexpr uint32_t MEM_HEAP_TOP = 0xA0000;     // one past the highest byte
constexpr int32_t MEM_HEAP_MAX_BLOCKS = 147136;

// Start-up: zeroes the whole image, empties the block heap and points DEF SEG at
// segment &H50.
void mem_clear_conventional();

// A block of n bytes (not cleared) from the heap, placed first-fit from the top down
// in 16-byte granules. n > 65536 is the fatal error 505, no room 506, too many
// blocks 507. n = 0 allocates nothing and returns the heap's top (&HA0000).
uint8_t* mem_alloc_conventional(uint32_t n);

// Releases the block that starts at p; any other p changes nothing.
void mem_free_conventional(uint8_t* p);

// DEF SEG [segment]: segments outside -65536 to 65535 are error 6 (Overflow).
void basic_def_seg(int32_t segment, int32_t given);

// PEEK(offset) and POKE offset, value, inside the DEF SEG segment: offsets outside
// -65536 to 65535 are error 6; inside, negative offsets wrap (AND &HFFFF).
int32_t basic_peek(int32_t offset);
void basic_poke(int32_t offset, int32_t value);
