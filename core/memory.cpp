// ConventionalMemory: the emulated real-mode memory image, its block heap, DEF SEG,
// PEEK and POKE. The heap is a short list of blocks ordered from the highest address
// down, with no coalescing: freeing a block only unlinks it. Relies on core/errors
// for the fatal heap errors and error 6, and tells the key model (display/keyboard)
// of writes that reach the BIOS keyboard buffer's cells.
#include "core/memory.h"

#include <cstring>

#include "core/errors.h"
#include "display/keyboard.h"

uint8_t mem_conventional[MEM_CONVENTIONAL_SIZE];
uint8_t* mem_def_seg_base = mem_conventional + MEM_DEFAULT_SEGMENT * 16;

namespace {

// One heap block, by offsets into the image; `next` is the record of the block
// below it, -1 at the end of the list.
struct ConventionalBlock {
    uint32_t start;
    uint32_t end;
    uint32_t size;
    int32_t index;
    int32_t next;
};

struct ConventionalHeap {
    ConventionalBlock records[MEM_HEAP_MAX_BLOCKS];
    int32_t free_stack[MEM_HEAP_MAX_BLOCKS];
    int32_t free_count;
    int32_t issued;  // record numbers ever handed out
    int32_t head;    // highest block, -1 when the heap is empty
};

ConventionalHeap heap = {{}, {}, 0, 0, -1};

constexpr int32_t kBlockTooLarge = 505;
constexpr int32_t kNoRoom = 506;
constexpr int32_t kTooManyBlocks = 507;
constexpr uint32_t kLargestBlock = 65536;
constexpr uint32_t kGranule = 16;

bool segment_argument_valid(int32_t value) {
    return value >= -65536 && value <= 65535;
}

}  // namespace

void mem_clear_conventional() {
    memset(mem_conventional, 0, sizeof mem_conventional);
    mem_note_write(mem_conventional, sizeof mem_conventional);
    heap.free_count = 0;
    heap.issued = 0;
    heap.head = -1;
    mem_def_seg_base = mem_conventional + MEM_DEFAULT_SEGMENT * 16;
}

uint8_t* mem_alloc_conventional(uint32_t n) {
    if (n > kLargestBlock) rt_raise_error(kBlockTooLarge);
    if (n == 0) return mem_conventional + MEM_HEAP_TOP;
    n = (n + kGranule - 1) / kGranule * kGranule;

    // First fit from the top: the gap above each block in turn, then the gap
    // between the lowest block and the heap's bottom.
    uint32_t top = MEM_HEAP_TOP;
    int32_t above = -1;  // the block that bounds the gap from above
    int32_t block = heap.head;
    while (block >= 0 && top - heap.records[block].end < n) {
        top = heap.records[block].start;
        above = block;
        block = heap.records[block].next;
    }
    if (block < 0 && top - MEM_HEAP_BOTTOM < n) rt_raise_error(kNoRoom);

    int32_t index;
    if (heap.free_count > 0) {
        index = heap.free_stack[--heap.free_count];
    } else {
        if (heap.issued >= MEM_HEAP_MAX_BLOCKS) rt_raise_error(kTooManyBlocks);
        index = heap.issued++;
    }
    ConventionalBlock& record = heap.records[index];
    record = ConventionalBlock{top - n, top, n, index, block};
    if (above < 0)
        heap.head = index;
    else
        heap.records[above].next = index;
    return mem_conventional + record.start;
}

void mem_free_conventional(uint8_t* p) {
    if (heap.head < 0 || p == nullptr || p == mem_conventional + MEM_HEAP_TOP) return;
    int32_t above = -1;
    for (int32_t block = heap.head; block >= 0; block = heap.records[block].next) {
        if (mem_conventional + heap.records[block].start == p) {
            if (above < 0)
                heap.head = heap.records[block].next;
            else
                heap.records[above].next = heap.records[block].next;
            heap.free_stack[heap.free_count++] = block;
            return;
        }
        above = block;
    }
}

void mem_note_write(const void* at, uint64_t length) {
    auto address = reinterpret_cast<uintptr_t>(at);
    auto cells = reinterpret_cast<uintptr_t>(mem_conventional + KBD_BUFFER_CELLS);
    // [address, address + length) against [cells, cells + 32), without wrap-around.
    uint64_t from, to;  // the bytes written, as offsets from the first cell
    if (address >= cells) {
        from = address - cells;
        if (from >= KBD_BUFFER_CELL_BYTES || length == 0) return;
        uint64_t room = KBD_BUFFER_CELL_BYTES - from;
        to = from + (length < room ? length : room) - 1;
    } else {
        uint64_t before = cells - address;
        if (length <= before) return;
        from = 0;
        uint64_t inside = length - before;
        to = (inside < KBD_BUFFER_CELL_BYTES ? inside : KBD_BUFFER_CELL_BYTES) - 1;
    }
    kbd_note_cells_written(static_cast<uint32_t>(KBD_BUFFER_CELLS + from),
                           static_cast<uint32_t>(KBD_BUFFER_CELLS + to));
}

void basic_def_seg(int32_t segment, int32_t given) {
    if (rt_error_pending()) return;
    if (!given) {
        mem_def_seg_base = mem_conventional + MEM_DEFAULT_SEGMENT * 16;
        return;
    }
    if (!segment_argument_valid(segment)) {
        rt_raise_error(6);
        return;
    }
    mem_def_seg_base = mem_conventional + (static_cast<uint32_t>(segment) & 0xFFFF) * 16;
}

int32_t basic_peek(int32_t offset) {
    if (!segment_argument_valid(offset)) {
        rt_raise_error(6);
        return 0;
    }
    return mem_shared_byte(mem_def_seg_base + (static_cast<uint32_t>(offset) & 0xFFFF)).load();
}

void basic_poke(int32_t offset, int32_t value) {
    if (rt_error_pending()) return;
    if (!segment_argument_valid(offset)) {
        rt_raise_error(6);
        return;
    }
    uint8_t* byte = mem_def_seg_base + (static_cast<uint32_t>(offset) & 0xFFFF);
    mem_shared_byte(byte).store(static_cast<uint8_t>(value));
    // A key a program puts into the BIOS keyboard buffer is its own, whatever key
    // the cell held before.
    mem_note_write(byte, 1);
}
