// Handle lists: records live in blocks of 1, 3, 7, 15, ... records that are never
// moved or freed before the list itself, so record addresses stay valid; a table maps
// handles to records and a stack holds released handles for reuse. Every allocation
// failure is the fatal "Out of memory" (error 257): a list that silently lost a block
// would hand out records in memory it does not have. Relies on core/errors and
// core/checked for the size arithmetic.
#include "core/handle_list.h"

#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"

namespace {

constexpr int32_t kOutOfMemory = 257;
constexpr size_t kRecordAlign = alignof(std::max_align_t);

size_t round_up(size_t n, size_t align) {
    return (n + align - 1) / align * align;
}

[[noreturn]] void out_of_memory() {
    rt_raise_error(kOutOfMemory);
    abort();  // not reached: the error is fatal
}

int64_t checked_bytes(int64_t count, int64_t each) {
    int64_t bytes;
    if (count < 0 || !rt_checked_mul(count, each, &bytes)) out_of_memory();
    return bytes;
}

void* zeroed_or_die(int64_t count, int64_t each) {
    void* p = calloc(static_cast<size_t>(count), static_cast<size_t>(each));
    if (!p) out_of_memory();
    return p;
}

// Grows a table of `capacity` entries to 2 x capacity + 2 (its usable capacity then
// is 2 x capacity + 1, as entries count from index 1).
template <typename T>
void grow_table(T** table, int64_t* capacity) {
    int64_t entries;
    if (!rt_checked_mul(*capacity, 2, &entries) || !rt_checked_add(entries, 2, &entries))
        out_of_memory();
    void* grown = realloc(*table, static_cast<size_t>(checked_bytes(entries, sizeof(T))));
    if (!grown) out_of_memory();
    *table = static_cast<T*>(grown);
    *capacity = entries - 1;
}

int32_t* handle_word(const HandleList* list, const void* record) {
    return reinterpret_cast<int32_t*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(record)) +
                                      list->handle_offset);
}

}  // namespace

HandleList* rt_new_handle_list(size_t record_size) {
    auto* list = static_cast<HandleList*>(zeroed_or_die(1, sizeof(HandleList)));
    list->record_size = record_size;
    // Records hold pointers and 64-bit values: keep each one aligned for any type.
    list->handle_offset = round_up(record_size, alignof(int32_t));
    list->stride = round_up(list->handle_offset + sizeof(int32_t), kRecordAlign);
    // Entry 0 of the block list is a placeholder, as is the empty free stack, so that
    // destroy frees the same things in every state.
    list->current_block = static_cast<uint8_t*>(zeroed_or_die(1, 1));
    list->blocks[0] = list->current_block;
    list->block_count = 1;
    list->free_stack = static_cast<int32_t*>(zeroed_or_die(1, 1));
    return list;
}

int32_t rt_alloc_handle(HandleList* list) {
    if (list->free_count != 0) {
        int32_t handle = list->free_stack[list->free_count--];
        uint8_t* record = list->records[handle];
        memset(record, 0, list->record_size);
        *handle_word(list, record) = handle;
        return handle;
    }
    if (list->handles_issued == INT32_MAX) out_of_memory();
    if (list->block_capacity < list->used_in_block + 1) {
        if (list->block_count == HANDLE_LIST_MAX_BLOCKS) out_of_memory();
        int64_t capacity;
        if (!rt_checked_mul(list->block_capacity, 2, &capacity) ||
            !rt_checked_add(capacity, 1, &capacity))
            out_of_memory();
        checked_bytes(capacity, static_cast<int64_t>(list->stride));
        list->current_block =
            static_cast<uint8_t*>(zeroed_or_die(capacity, static_cast<int64_t>(list->stride)));
        list->block_capacity = capacity;
        list->used_in_block = 0;
        list->blocks[list->block_count++] = list->current_block;
    }
    int32_t handle = ++list->handles_issued;
    uint8_t* record = list->current_block + list->stride * static_cast<size_t>(list->used_in_block);
    ++list->used_in_block;
    *handle_word(list, record) = handle;
    if (list->records_capacity < handle) grow_table(&list->records, &list->records_capacity);
    list->records[handle] = record;
    return handle;
}

int32_t rt_release_handle(HandleList* list, int32_t handle) {
    if (handle <= 0 || handle > list->handles_issued) return 0;
    int32_t* word = handle_word(list, list->records[handle]);
    if (*word == 0) return 0;
    *word = 0;
    if (list->free_capacity < list->free_count + 1)
        grow_table(&list->free_stack, &list->free_capacity);
    list->free_stack[++list->free_count] = handle;
    return -1;
}

void* rt_get_handle_record(const HandleList* list, int32_t handle) {
    if (handle <= 0 || handle > list->handles_issued) return nullptr;
    uint8_t* record = list->records[handle];
    return *handle_word(list, record) == handle ? record : nullptr;
}

int32_t rt_get_record_handle(const HandleList* list, const void* record) {
    return *handle_word(list, record);
}

void rt_destroy_handle_list(HandleList* list) {
    for (int32_t i = 0; i < list->block_count; ++i) free(list->blocks[i]);
    free(list->records);
    free(list->free_stack);
    free(list);
}
