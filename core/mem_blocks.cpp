// Memory locks, memory blocks, their checks, fills and copies. Lock records come from
// blocks of 10000 that are never freed (a block's lock pointer must stay readable
// after the lock is released) and are recycled through a free stack; ids come from
// one 64-bit serial counter, so a reused record never revives an old block. Every
// range test is done on 64-bit unsigned numbers without wrap-around: an address plus
// a size can never slip past the end of a block. Relies on core/errors, and tells
// core/memory of every fill and copy (one may reach the emulated memory).
#include "core/mem_blocks.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"

MemLock* mem_current_lock;

namespace {

constexpr int64_t kLocksPerBlock = 10000;
constexpr int64_t kFreeStackStart = 1000;
constexpr int32_t kOutOfMemory = 257;
constexpr int32_t kScratchOutOfMemory = 518;

struct LockTables {
    MemLock* block;         // the block new records are taken from
    int64_t used_in_block;  // records taken from it
    MemLock** free_stack;   // released records, reused first
    int64_t free_count;
    int64_t free_capacity;
    uint64_t serial;  // the last id handed out
};

LockTables locks = {nullptr, kLocksPerBlock, nullptr, 0, 0, 0x3FFFFFFF};

enum ErrorNumber : int32_t {
    kOutOfRange = 300,
    kInvalidSize = 301,
    kSourceOutOfRange = 302,
    kDestinationOutOfRange = 303,
    kBothOutOfRange = 304,
    kSourceFreed = 305,
    kDestinationFreed = 306,
    kAlreadyFreed = 307,
    kFreed = 308,
    kNotInitialized = 309,
    kSourceNotInitialized = 310,
    kDestinationNotInitialized = 311,
    kBothNotInitialized = 312,
    kBothFreed = 313,
};

bool lock_alive(const MemBlock& block) {
    return block.lock->id == block.lock_id;
}

// [address, address + length) inside [offset, offset + size), without wrap-around.
bool range_inside(const MemBlock& block, uint64_t address, int64_t length) {
    if (length < 0 || block.size < 0 || address < block.offset) return false;
    uint64_t from_start = address - block.offset;
    uint64_t size = static_cast<uint64_t>(block.size);
    return from_start <= size && static_cast<uint64_t>(length) <= size - from_start;
}

MemBlock plain_block(uint64_t offset, int64_t size) {
    mem_new_lock();
    MemLock* lock = mem_current_lock;
    return MemBlock{offset, size, lock->id, lock, MEM_TYPE_PLAIN, 1, -1};
}

uint8_t* at(uint64_t address) {
    return reinterpret_cast<uint8_t*>(address);
}

// The pattern is repeated by doubling inside the destination up to a chunk that
// stays in the cache; that chunk, a whole number of patterns long, is then copied
// out again and again. The pattern is taken first, so it may lie inside the range.
constexpr int64_t kFillChunk = 32768;

void fill_pattern_bytes(uint8_t* out, int64_t length, const uint8_t* pattern,
                        int64_t pattern_length) {
    if (length <= 0) return;
    if (pattern_length == 1) {
        memset(out, *pattern, static_cast<size_t>(length));
        return;
    }
    int64_t filled = pattern_length < length ? pattern_length : length;
    memmove(out, pattern, static_cast<size_t>(filled));
    while (filled < length && filled < kFillChunk) {
        int64_t step = filled < length - filled ? filled : length - filled;
        memcpy(out + filled, out, static_cast<size_t>(step));
        filled += step;
    }
    int64_t chunk = filled;
    while (filled < length) {
        int64_t step = chunk < length - filled ? chunk : length - filled;
        memcpy(out + filled, out, static_cast<size_t>(step));
        filled += step;
    }
}

template <typename T>
void fill_typed(const MemBlock* block, uint64_t address, int64_t length, T value) {
    uint8_t pattern[sizeof(T)];
    memcpy(pattern, &value, sizeof(T));
    if (block)
        mem_fill_block(*block, address, length, pattern, sizeof(T));
    else
        mem_fill_pattern(address, length, pattern, sizeof(T));
}

// The 32-byte pattern of an extended value: its 10 bytes, 22 zero bytes.
struct ExtendedPattern {
    uint8_t bytes[32];
};
ExtendedPattern extended_pattern(long double value) {
    ExtendedPattern pattern = {};
    memcpy(pattern.bytes, &value, 10);
    return pattern;
}

}  // namespace

void mem_init_lock_tables() {
    locks.free_stack = static_cast<MemLock**>(malloc(sizeof(MemLock*) * kFreeStackStart));
    if (!locks.free_stack) rt_raise_error(kOutOfMemory);
    locks.free_capacity = kFreeStackStart;
    locks.free_count = 0;
    locks.block = static_cast<MemLock*>(malloc(sizeof(MemLock) * kLocksPerBlock));
    if (!locks.block) rt_raise_error(kOutOfMemory);
    locks.used_in_block = 0;
}

uint64_t mem_new_lock() {
    MemLock* lock;
    if (locks.free_count > 0) {
        lock = locks.free_stack[--locks.free_count];
    } else {
        if (locks.used_in_block == kLocksPerBlock) {
            locks.block = static_cast<MemLock*>(malloc(sizeof(MemLock) * kLocksPerBlock));
            if (!locks.block) rt_raise_error(kOutOfMemory);
            locks.used_in_block = 0;
        }
        lock = &locks.block[locks.used_in_block++];
    }
    lock->id = ++locks.serial;
    // A recycled record must not keep its old kind: a stale kind 1 would free the
    // previous owner's memory a second time.
    lock->kind = MEM_LOCK_PLAIN;
    lock->pointer = nullptr;
    mem_current_lock = lock;
    return lock->id;
}

void mem_free_lock(MemLock* lock) {
    // Pushing a released record twice would later hand it to two owners at once.
    if (lock == nullptr || lock->id == 0) return;
    lock->id = 0;
    if (lock->kind == MEM_LOCK_OWNED) {
        free(lock->pointer);
        lock->pointer = nullptr;
    }
    if (locks.free_count == locks.free_capacity) {
        int64_t capacity = locks.free_capacity * 2;
        void* grown = realloc(locks.free_stack, sizeof(MemLock*) * static_cast<size_t>(capacity));
        if (!grown) rt_raise_error(kOutOfMemory);
        locks.free_stack = static_cast<MemLock**>(grown);
        locks.free_capacity = capacity;
    }
    locks.free_stack[locks.free_count++] = lock;
}

MemBlock mem_new_block(int64_t size) {
    MemBlock block = plain_block(0, 0);
    if (rt_error_pending()) {
        block.type = 0;
        return block;
    }
    if (size < 0) {
        rt_raise_error(5);
        return block;
    }
    if (size == 0) {
        // Nothing is allocated and nothing will be freed; offset 1 is never null.
        block.offset = 1;
        return block;
    }
    void* memory = malloc(static_cast<size_t>(size));
    if (!memory) return block;
    block.offset = reinterpret_cast<uint64_t>(memory);
    block.size = size;
    block.lock->kind = MEM_LOCK_OWNED;
    block.lock->pointer = memory;
    return block;
}

MemBlock mem_make_raw_block(uint64_t offset, int64_t size) {
    MemBlock block = plain_block(offset, size);
    if (size < 0 || rt_error_pending()) {
        if (size < 0) rt_raise_error(kInvalidSize);
        block.offset = 0;
        block.size = 0;
        block.type = 0;
    }
    return block;
}

MemBlock mem_make_block(uint64_t offset, int64_t size, int32_t type, int32_t element_size,
                        MemLock* lock) {
    return MemBlock{offset, size, lock ? lock->id : 0, lock, type, element_size, -1};
}

int32_t mem_is_block_valid(const MemBlock& block) {
    return block.lock && lock_alive(block) ? -1 : 0;
}

void mem_free_block(MemBlock* block) {
    if (rt_error_pending()) return;
    if (!block->lock) {
        rt_raise_error(kNotInitialized);
        return;
    }
    if (!lock_alive(*block)) {
        rt_raise_error(kAlreadyFreed);
        return;
    }
    if (block->lock->kind == MEM_LOCK_PLAIN || block->lock->kind == MEM_LOCK_OWNED)
        mem_free_lock(block->lock);
    block->lock_id = MEM_FREED_BLOCK_ID;
}

MemBlock mem_make_pixel_block(MemLock** record_lock, uint64_t* record_lock_id, void* pixels,
                              int64_t size, int32_t bytes_per_pixel, int32_t image_handle) {
    if (*record_lock_id == 0) {
        *record_lock_id = mem_new_lock();
        *record_lock = mem_current_lock;
        (*record_lock)->kind = MEM_LOCK_IMAGE;
    }
    return MemBlock{reinterpret_cast<uint64_t>(pixels),
                    size,
                    *record_lock_id,
                    *record_lock,
                    MEM_TYPE_IMAGE_BASE + bytes_per_pixel,
                    bytes_per_pixel,
                    image_handle};
}

MemBlock mem_empty_image_block() {
    return MemBlock{0, 0, MEM_FREED_BLOCK_ID, nullptr, 0, 0, -1};
}

uint64_t mem_check_range(const MemBlock& block, uint64_t address, int64_t size) {
    if (block.lock && lock_alive(block) && range_inside(block, address, size)) return address;
    if (!block.lock)
        rt_raise_error(kNotInitialized);
    else if (!lock_alive(block))
        rt_raise_error(kFreed);
    else
        rt_raise_error(kOutOfRange);
    // The access that follows goes to harmless memory of its own. The error is
    // critical, so the program ends at the next statement boundary.
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    void* scratch = calloc(bytes, 1);
    if (!scratch) rt_raise_error(kScratchOutOfMemory);
    return reinterpret_cast<uint64_t>(scratch);
}

void mem_fill_pattern(uint64_t address, int64_t length, const void* pattern,
                      int64_t pattern_length) {
    if (rt_error_pending() || length <= 0 || pattern_length <= 0) return;
    fill_pattern_bytes(at(address), length, static_cast<const uint8_t*>(pattern), pattern_length);
    mem_note_write(at(address), static_cast<uint64_t>(length));
}

void mem_fill_block(const MemBlock& block, uint64_t address, int64_t length, const void* pattern,
                    int64_t pattern_length) {
    if (rt_error_pending()) return;
    if (!block.lock) {
        rt_raise_error(kNotInitialized);
    } else if (!lock_alive(block)) {
        rt_raise_error(kFreed);
    } else if (length < 0 || pattern_length <= 0) {
        rt_raise_error(kInvalidSize);
    } else if (!range_inside(block, address, length)) {
        rt_raise_error(kOutOfRange);
    } else {
        mem_fill_pattern(address, length, pattern, pattern_length);
    }
}

void mem_fill_block_byte(const MemBlock& block, uint64_t address, int64_t length, int32_t value) {
    fill_typed(&block, address, length, static_cast<uint8_t>(value));
}
void mem_fill_block_integer(const MemBlock& block, uint64_t address, int64_t length,
                            int32_t value) {
    fill_typed(&block, address, length, static_cast<uint16_t>(value));
}
void mem_fill_block_long(const MemBlock& block, uint64_t address, int64_t length, int32_t value) {
    fill_typed(&block, address, length, value);
}
void mem_fill_block_quad(const MemBlock& block, uint64_t address, int64_t length, int64_t value) {
    fill_typed(&block, address, length, value);
}
void mem_fill_block_single(const MemBlock& block, uint64_t address, int64_t length, float value) {
    fill_typed(&block, address, length, value);
}
void mem_fill_block_double(const MemBlock& block, uint64_t address, int64_t length, double value) {
    fill_typed(&block, address, length, value);
}
void mem_fill_block_extended(const MemBlock& block, uint64_t address, int64_t length,
                             long double value) {
    fill_typed(&block, address, length, extended_pattern(value));
}
void mem_fill_block_address(const MemBlock& block, uint64_t address, int64_t length,
                            uint64_t value) {
    fill_typed(&block, address, length, value);
}

void mem_fill_byte(uint64_t address, int64_t length, int32_t value) {
    fill_typed(nullptr, address, length, static_cast<uint8_t>(value));
}
void mem_fill_integer(uint64_t address, int64_t length, int32_t value) {
    fill_typed(nullptr, address, length, static_cast<uint16_t>(value));
}
void mem_fill_long(uint64_t address, int64_t length, int32_t value) {
    fill_typed(nullptr, address, length, value);
}
void mem_fill_quad(uint64_t address, int64_t length, int64_t value) {
    fill_typed(nullptr, address, length, value);
}
void mem_fill_single(uint64_t address, int64_t length, float value) {
    fill_typed(nullptr, address, length, value);
}
void mem_fill_double(uint64_t address, int64_t length, double value) {
    fill_typed(nullptr, address, length, value);
}
void mem_fill_extended(uint64_t address, int64_t length, long double value) {
    fill_typed(nullptr, address, length, extended_pattern(value));
}
void mem_fill_address(uint64_t address, int64_t length, uint64_t value) {
    fill_typed(nullptr, address, length, value);
}

void mem_copy_block(const MemBlock& source, uint64_t source_address, int64_t length,
                    const MemBlock& destination, uint64_t destination_address) {
    if (rt_error_pending()) return;
    int32_t error = 0;
    if (!source.lock && !destination.lock) {
        error = kBothNotInitialized;
    } else if (!source.lock) {
        error = kSourceNotInitialized;
    } else if (!destination.lock) {
        error = kDestinationNotInitialized;
    } else if (!lock_alive(source) && !lock_alive(destination)) {
        error = kBothFreed;
    } else if (!lock_alive(source)) {
        error = kSourceFreed;
    } else if (!lock_alive(destination)) {
        error = kDestinationFreed;
    } else if (length < 0) {
        error = kInvalidSize;
    } else {
        bool source_inside = range_inside(source, source_address, length);
        bool destination_inside = range_inside(destination, destination_address, length);
        if (!source_inside && !destination_inside)
            error = kBothOutOfRange;
        else if (!source_inside)
            error = kSourceOutOfRange;
        else if (!destination_inside)
            error = kDestinationOutOfRange;
    }
    if (error != 0) {
        rt_raise_error(error);
        return;
    }
    if (length > 0) {
        memmove(at(destination_address), at(source_address), static_cast<size_t>(length));
        mem_note_write(at(destination_address), static_cast<uint64_t>(length));
    }
}
