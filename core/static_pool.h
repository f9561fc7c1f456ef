// The static pool: a bump allocator from which compiled code takes every variable
// cell, string descriptor slot and array descriptor at first use, and from which
// short-lived ByteBlock descriptors are taken. A SUB or FUNCTION gives back what it
// took by restoring the cursor when it leaves. When the pool is full a larger block
// replaces it; blocks left behind are never freed, so everything taken stays valid.
#pragma once

#include <cstdint>

struct StaticPool {
    uint8_t* base;   // start of the current pool block
    uint8_t* next;   // first free byte (the cursor)
    uint8_t* limit;  // end of the current pool block
    int64_t size;    // bytes of the current pool block
};
extern StaticPool mem_static_pool;

constexpr int64_t MEM_STATIC_POOL_START_SIZE = 1048576;

// Start-up: a fresh 1 MB pool block, the cursor at its start.
void mem_init_static_pool();

// n bytes (not zeroed), aligned for any type. A full pool is replaced by a new block
// of n + 2 x the old size (failure: fatal error 504). A negative n is error 5 and
// takes nothing.
void* mem_alloc_static(int64_t n);

// Resets the cursor to a saved one; a mark from an earlier pool block resets it to
// the start of the current block. Returns the new cursor.
void* mem_restore_static_mark(void* mark);

// A run of bytes handed to GET #, PUT #, graphics GET and PUT, CHAIN and the interrupt
// calls: the address in two 32-bit halves and a length that is never negative.
struct ByteBlock {
    uint32_t address;
    uint32_t address_high;
    int32_t length;
};

// A ByteBlock taken from the static pool (it lives until the caller restores its
// pool mark); a negative length is stored as 0.
ByteBlock* mem_new_byte_block(uint64_t address, int32_t length);
// The same in a descriptor that the caller owns; returns `out`.
ByteBlock* mem_set_byte_block(uint64_t address, int32_t length, ByteBlock* out);

// The address a ByteBlock describes.
inline uint8_t* mem_byte_block_address(const ByteBlock& block) {
    return reinterpret_cast<uint8_t*>((static_cast<uint64_t>(block.address_high) << 32) |
                                      block.address);
}
