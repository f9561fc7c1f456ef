// Handle lists: small positive integers (handles, from 1) for records of one fixed
// size, found in constant time. Released handles are reused, the most recently
// released first, and a record never moves once it exists, so its address stays valid
// while other handles come and go. Used for TCP/IP handles, streams, connections,
// sound data and sound handles; each owner decides how it shows a handle to programs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t HANDLE_LIST_MAX_BLOCKS = 63;

struct HandleList {
    size_t record_size;      // bytes of one record, from sizeof
    size_t handle_offset;    // the handle word's place after the record's start
    size_t stride;           // record, handle word and alignment padding
    uint8_t* current_block;  // block that new records are taken from
    int64_t used_in_block;   // records taken from the current block
    int64_t block_capacity;  // records the current block holds
    int32_t* free_stack;     // released handles, counted from index 1
    int64_t free_count;
    int64_t free_capacity;
    uint8_t* blocks[HANDLE_LIST_MAX_BLOCKS];  // every block allocated
    int32_t block_count;
    uint8_t** records;       // handle -> record address, indexed from 1
    int32_t handles_issued;  // handles run 1 to handles_issued
    int64_t records_capacity;
};

// An empty list. Every allocation failure of a list is the fatal "Out of memory".
HandleList* rt_new_handle_list(size_t record_size);

// A handle (>= 1) with a zeroed record.
int32_t rt_alloc_handle(HandleList* list);

// -1 when released; 0 when the handle is out of range or already free (nothing
// changes then). The record keeps its contents until the handle is reused.
int32_t rt_release_handle(HandleList* list, int32_t handle);

// The record of a handle in use, or null.
void* rt_get_handle_record(const HandleList* list, int32_t handle);

// The handle word stored after a record: its handle, or 0 once released.
int32_t rt_get_record_handle(const HandleList* list, const void* record);

// Frees the list and everything it owns.
void rt_destroy_handle_list(HandleList* list);
