// The static pool and ByteBlock descriptors. A pool allocation is a cursor bump with
// one compare; the pool is never searched, compacted or freed. Relies on core/errors
// for the fatal "Out of memory" (504) and core/checked for the new block's size.
#include "core/static_pool.h"

#include <cstddef>
#include <cstdlib>

#include "core/checked.h"
#include "core/errors.h"

StaticPool mem_static_pool;

namespace {

constexpr int32_t kPoolOutOfMemory = 504;
// Cells hold doubles, pointers and extended values: every allocation starts on a
// boundary that suits any of them.
constexpr uintptr_t kPoolAlign = alignof(std::max_align_t);

void start_pool_block(int64_t size) {
    auto* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (!block) rt_raise_error(kPoolOutOfMemory);
    mem_static_pool.base = block;
    mem_static_pool.next = block;
    mem_static_pool.limit = block + size;
    mem_static_pool.size = size;
}

}  // namespace

void mem_init_static_pool() {
    start_pool_block(MEM_STATIC_POOL_START_SIZE);
}

void* mem_alloc_static(int64_t n) {
    if (n < 0) {
        // A negative size would move the cursor backwards over live cells.
        rt_raise_error(5);
        return mem_static_pool.next;
    }
    StaticPool& pool = mem_static_pool;
    uintptr_t cursor = reinterpret_cast<uintptr_t>(pool.next);
    uintptr_t padding = (kPoolAlign - cursor % kPoolAlign) % kPoolAlign;
    // Compared as sizes, so a huge n cannot wrap the cursor past the limit. A request
    // that ends exactly at the limit also starts a new block.
    int64_t room = pool.limit - pool.next;
    int64_t needed;
    if (rt_checked_add(n, static_cast<int64_t>(padding), &needed) && needed < room) {
        uint8_t* p = pool.next + padding;
        pool.next = p + n;
        return p;
    }
    int64_t size;
    if (!rt_checked_mul(pool.size, 2, &size) || !rt_checked_add(size, n, &size))
        rt_raise_error(kPoolOutOfMemory);
    start_pool_block(size);
    pool.next = pool.base + n;
    return pool.base;
}

void* mem_restore_static_mark(void* mark) {
    StaticPool& pool = mem_static_pool;
    // Compared as plain numbers: the mark may point into an abandoned block.
    uintptr_t p = reinterpret_cast<uintptr_t>(mark);
    bool inside =
        p >= reinterpret_cast<uintptr_t>(pool.base) && p <= reinterpret_cast<uintptr_t>(pool.limit);
    pool.next = inside ? static_cast<uint8_t*>(mark) : pool.base;
    return pool.next;
}

ByteBlock* mem_set_byte_block(uint64_t address, int32_t length, ByteBlock* out) {
    out->address = static_cast<uint32_t>(address);
    out->address_high = static_cast<uint32_t>(address >> 32);
    out->length = length < 0 ? 0 : length;
    return out;
}

ByteBlock* mem_new_byte_block(uint64_t address, int32_t length) {
    return mem_set_byte_block(address, length,
                              static_cast<ByteBlock*>(mem_alloc_static(sizeof(ByteBlock))));
}
