// Memory locks. Placeholder until memory blocks and their locks are built: no lock
// is ever made, so releasing one only has to invalidate it.
#include "core/mem_locks.h"

#include <cstdlib>

void mem_free_lock(MemLock* lock) {
    if (!lock) return;
    lock->id = 0;
    if (lock->kind == 1) free(lock->pointer);
    lock->pointer = nullptr;
}
