// Memory blocks and memory locks: the dialect's extended memory type. A MemBlock
// describes a run of memory (address and size) with a reference to a MemLock that
// says whether that memory still exists; fills, copies and every checked access test
// the block's bounds and its lock. Errors 300 to 313 are critical (the report ends the
// process). All offsets, sizes and lengths are 64-bit, and every range test is made
// without wrap-around.
#pragma once

#include <cstdint>

enum MemLockKind : int32_t {
    MEM_LOCK_PLAIN = 0,  // the runtime owns nothing
    MEM_LOCK_OWNED = 1,  // owns `pointer`, freed with the lock
    MEM_LOCK_IMAGE = 2,  // an image's pixels
    MEM_LOCK_SCOPE = 3,  // a compiled routine's scope
    MEM_LOCK_ARRAY = 4,  // an array
};

struct MemLock {
    uint64_t id;  // current serial number; 0 once released
    int32_t kind;
    void* pointer;  // the owned memory (kind 1)
};

// The lock id that marks a freed block; never equal to a live id, which are all
// above it.
constexpr uint64_t MEM_FREED_BLOCK_ID = 0x3FFFFFFD;
constexpr int32_t MEM_TYPE_PLAIN = 0x4000;
constexpr int32_t MEM_TYPE_IMAGE_BASE = 3200;  // + bytes per pixel

struct MemBlock {
    uint64_t offset;   // address of the first byte
    int64_t size;      // bytes
    uint64_t lock_id;  // the lock's id when the block was made
    MemLock* lock;
    int32_t type;
    int32_t element_size;
    int32_t image;  // image handle (negative) of an image block, else -1
};

// The record that the last mem_new_lock took; its caller sets the kind there.
extern MemLock* mem_current_lock;

// Static initialiser: the first block of lock records and the free stack.
void mem_init_lock_tables();

// Takes a lock record (released ones first), stamps it with the next serial number
// and leaves it in mem_current_lock with kind 0. Returns the id.
uint64_t mem_new_lock();
// Releases a lock: id 0, kind-1 memory freed, the record reused later. A lock that
// is already released is left alone.
void mem_free_lock(MemLock* lock);

// The extended memory functions and statements.
MemBlock mem_new_block(int64_t size);
MemBlock mem_make_raw_block(uint64_t offset, int64_t size);
MemBlock mem_make_block(uint64_t offset, int64_t size, int32_t type, int32_t element_size,
                        MemLock* lock);
// -1 valid, 0 not.
int32_t mem_is_block_valid(const MemBlock& block);
// Frees the memory of a kind-0 or kind-1 lock; on success marks this copy freed.
void mem_free_block(MemBlock* block);

// The building blocks of the image-memory function, for the image table: a block
// over an image's pixels through the lock stored in the image's record (made, of
// kind 2, on first use), and the empty block that a bad handle gets (never valid).
MemBlock mem_make_pixel_block(MemLock** record_lock, uint64_t* record_lock_id, void* pixels,
                              int64_t size, int32_t bytes_per_pixel, int32_t image_handle);
MemBlock mem_empty_image_block();

// The check before compiled code reads or writes `size` bytes at `address` through
// a block: returns `address`, or after raising 309, 308 or 300 a fresh zeroed scratch
// area of `size` bytes (failure: fatal error 518), so the access touches nothing of
// the program's.
uint64_t mem_check_range(const MemBlock& block, uint64_t address, int64_t size);

// Fill `length` bytes at `address` with a repeated pattern: checked through a block,
// and unchecked. Byte i gets pattern byte i modulo the pattern length.
void mem_fill_block(const MemBlock& block, uint64_t address, int64_t length, const void* pattern,
                    int64_t pattern_length);
void mem_fill_pattern(uint64_t address, int64_t length, const void* pattern,
                      int64_t pattern_length);

// Typed fills: the value's bytes (little-endian) are the pattern.
void mem_fill_block_byte(const MemBlock& block, uint64_t address, int64_t length, int32_t value);
void mem_fill_block_integer(const MemBlock& block, uint64_t address, int64_t length, int32_t value);
void mem_fill_block_long(const MemBlock& block, uint64_t address, int64_t length, int32_t value);
void mem_fill_block_quad(const MemBlock& block, uint64_t address, int64_t length, int64_t value);
void mem_fill_block_single(const MemBlock& block, uint64_t address, int64_t length, float value);
void mem_fill_block_double(const MemBlock& block, uint64_t address, int64_t length, double value);
void mem_fill_block_extended(const MemBlock& block, uint64_t address, int64_t length,
                             long double value);
void mem_fill_block_address(const MemBlock& block, uint64_t address, int64_t length,
                            uint64_t value);
void mem_fill_byte(uint64_t address, int64_t length, int32_t value);
void mem_fill_integer(uint64_t address, int64_t length, int32_t value);
void mem_fill_long(uint64_t address, int64_t length, int32_t value);
void mem_fill_quad(uint64_t address, int64_t length, int64_t value);
void mem_fill_single(uint64_t address, int64_t length, float value);
void mem_fill_double(uint64_t address, int64_t length, double value);
void mem_fill_extended(uint64_t address, int64_t length, long double value);
void mem_fill_address(uint64_t address, int64_t length, uint64_t value);

// Moves `length` bytes between two blocks (overlap allowed) after the full check.
void mem_copy_block(const MemBlock& source, uint64_t source_address, int64_t length,
                    const MemBlock& destination, uint64_t destination_address);
