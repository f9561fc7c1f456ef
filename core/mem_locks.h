// Memory locks: the records that say whether the memory under a memory block still
// exists.
#pragma once

#include <cstdint>

struct MemLock {
    uint64_t id;    // current serial number; 0 once released
    int32_t kind;   // 0 plain, 1 owns `pointer`, 2 image pixels, 3 scope, 4 array
    void* pointer;  // the owned block (kind 1)
};

// Releases a lock: its id becomes 0 (every block made over it is invalid from then
// on); a kind-1 lock frees its memory.
void mem_free_lock(MemLock* lock);
