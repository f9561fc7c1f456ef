// String storage: the descriptor pool, the StringHeap, the DS string area inside the
// emulated memory with its DsDescriptors, the owner lists, the TempStringList, and
// allocation, assignment (with take-over of temporaries), concatenation (appending
// in place after the newest variable), freeing, collection and growth. Relies on
// core/memory.h for the DS segment and on core/errors.h for the fatal out-of-memory
// numbers 508 to 515; the FIELD unbind comes from the random-file area.
//
// Every size and position is computed in 64 bits: a string whose length cannot be
// represented, or a storage that cannot grow, is that storage's fatal error.
#include "core/strings.h"

#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"
#include "core/memory.h"
#include "devices/random_files.h"

#if defined(__SANITIZE_ADDRESS__)
#define BSTR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BSTR_ASAN 1
#endif
#endif
#ifdef BSTR_ASAN
#include <sanitizer/asan_interface.h>
#define BSTR_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define BSTR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define BSTR_POISON(p, n) ((void)(p), (void)(n))
#define BSTR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

StringHeap string_heap;
DsStringArea ds_string_area;
TempStringList temp_string_list;
// Slot 0 is the list's floor: a mark below 1 would let a temporary overwrite it.
uint32_t bstr_temp_floor = 1;
BasicString* bstr_empty;
BasicString* bstr_space;

namespace {

constexpr uint32_t DESCRIPTOR_BLOCK = 65536;
constexpr uint32_t INITIAL_LIST_CAPACITY = 65535;
constexpr uint32_t MAX_LIST_CAPACITY = 0x7FFFFFFE;  // list_index is a signed 32-bit slot

// Descriptors come in blocks that are never given back; released ones are recycled
// through the free stack. Under AddressSanitizer a released descriptor is poisoned,
// so a use after bstr_free is reported where it happens.
struct DescriptorPool {
    BasicString* block;
    uint32_t next_unused;
    BasicString** free_stack;
    uint64_t free_count;
    uint64_t free_capacity;
};
DescriptorPool descriptor_pool;
bool tables_ready = false;

// The append view: a concatenation whose left side is the newest heap variable
// writes the right side's bytes just after the variable and returns a read-only
// temporary over the variable's bytes and that tail, so A$ = A$ + B$ copies only
// B$. The view is in no owner list; until it is freed or assigned back to its
// owner, the owner's block reaches to the view's end (collection moves both and the
// fill never drops below it), and a write to the owner first gives the view bytes
// of its own. At most one view exists at a time.
struct AppendView {
    BasicString* owner;
    BasicString* view;
};
AppendView append_view;

[[noreturn]] void storage_fatal(int32_t number) {
    rt_raise_error(number);
    abort();  // not reached: the numbers used here are fatal
}

// memmove that accepts a null pointer with a count of 0 (an empty literal wrap).
inline void move_bytes(uint8_t* to, const uint8_t* from, uint64_t count) {
    if (count != 0 && to != from) memmove(to, from, count);
}

inline uint64_t heap_offset(const uint8_t* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p) -
                                 reinterpret_cast<uintptr_t>(string_heap.base));
}

inline uint64_t ds_offset(const uint8_t* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p) -
                                 reinterpret_cast<uintptr_t>(ds_string_area.base));
}

BasicString** alloc_slots(uint32_t capacity, int32_t fatal) {
    auto* slots = static_cast<BasicString**>(calloc(uint64_t{capacity} + 1, sizeof(BasicString*)));
    if (!slots) storage_fatal(fatal);
    return slots;
}

void compact_list(StringOwnerList& list, int32_t fatal) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        BasicString* s = list.slots[i];
        if (s == BSTR_FREE_SLOT) continue;
        list.slots[kept] = s;
        s->list_index = static_cast<int32_t>(kept);
        ++kept;
    }
    list.count = kept;
    if (uint64_t{kept} * 2 >= list.capacity) {
        uint64_t capacity = uint64_t{list.capacity} * 2;
        if (capacity > MAX_LIST_CAPACITY) storage_fatal(fatal);
        void* grown = realloc(list.slots, (capacity + 1) * sizeof(BasicString*));
        if (!grown) storage_fatal(fatal);
        list.slots = static_cast<BasicString**>(grown);
        list.capacity = static_cast<uint32_t>(capacity);
    }
}

void append_to_list(StringOwnerList& list, BasicString* s, bool heap) {
    if (list.count > list.capacity) {
        if (heap)
            bstr_compact_heap_list();
        else
            bstr_compact_ds_list();
    }
    list.slots[list.count] = s;
    s->list_index = static_cast<int32_t>(list.count);
    ++list.count;
}

void register_temp(BasicString* s) {
    if (temp_string_list.count > temp_string_list.capacity) bstr_grow_temp_list();
    temp_string_list.slots[temp_string_list.count] = s;
    s->temp_index = static_cast<int32_t>(temp_string_list.count);
    ++temp_string_list.count;
    s->is_temp = 1;
}

// The bytes a live heap string's block holds: its own, or its append view's when
// that is longer.
uint64_t heap_extent(const BasicString* s) {
    uint64_t n = static_cast<uint32_t>(s->length);
    if (s == append_view.owner) {
        uint64_t viewed = static_cast<uint32_t>(append_view.view->length);
        if (viewed > n) n = viewed;
    }
    return n;
}

uint32_t clamp_length(int32_t length) {
    return length < 0 ? 0 : static_cast<uint32_t>(length);
}

// Squeezes the freed slots out of an owner list, keeping the order; collection does
// it on its way, so that its walk never grows with strings long gone (an append loop
// leaves one freed slot per assignment).
void keep_in_slot(StringOwnerList& list, uint32_t& kept, BasicString* s) {
    list.slots[kept] = s;
    s->list_index = static_cast<int32_t>(kept);
    ++kept;
}

// Packs the live heap strings toward the base (a gap of at most the slack is left
// alone) and sets the fill offset to the end of the last one.
void pack_heap() {
    StringHeap& heap = string_heap;
    uint8_t* cursor = heap.base;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < heap.list.count; ++i) {
        BasicString* s = heap.list.slots[i];
        if (s == BSTR_FREE_SLOT) continue;
        uint64_t extent = heap_extent(s);
        if (heap_offset(s->text) - heap_offset(cursor) > BSTR_HEAP_SLACK) {
            move_bytes(cursor, s->text, extent);
            s->text = cursor;
        }
        if (s == append_view.owner) append_view.view->text = s->text;
        cursor = s->text + extent;
        keep_in_slot(heap.list, kept, s);
    }
    heap.list.count = kept;
    heap.fill = heap_offset(cursor);
}

// Gives the heap block a new size; the block may move, and every live text follows.
void resize_heap(uint64_t size) {
    StringHeap& heap = string_heap;
    uintptr_t old_base = reinterpret_cast<uintptr_t>(heap.base);
    void* block = realloc(heap.base, size == 0 ? 1 : size);
    if (!block) storage_fatal(512);
    heap.base = static_cast<uint8_t*>(block);
    heap.size = size;
    for (uint32_t i = 0; i < heap.list.count; ++i) {
        BasicString* s = heap.list.slots[i];
        if (s == BSTR_FREE_SLOT) continue;
        s->text = heap.base + (reinterpret_cast<uintptr_t>(s->text) - old_base);
    }
    if (append_view.owner) append_view.view->text = append_view.owner->text;
}

// Moves the live DS strings down to offset 256 in text order, rewriting their
// DsDescriptors. Offsets 0 to 255 are never touched.
void pack_ds() {
    DsStringArea& ds = ds_string_area;
    uint64_t cursor = BSTR_DS_FIRST_TEXT;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < ds.list.count; ++i) {
        BasicString* s = ds.list.slots[i];
        if (s == BSTR_FREE_SLOT) continue;
        if (s->text != ds.base + cursor) {
            move_bytes(ds.base + cursor, s->text, static_cast<uint32_t>(s->length));
            s->text = ds.base + cursor;
            bstr_write_ds_descriptor(s);
        }
        cursor += static_cast<uint32_t>(s->length);
        keep_in_slot(ds.list, kept, s);
    }
    ds.list.count = kept;
    ds.fill = cursor;
}

// Takes a DsDescriptor below the descriptor top for a non-temporary string. The
// caller has made room first; `fatal` is the number of a collision all the same.
void take_ds_descriptor(BasicString* s, int32_t fatal) {
    DsStringArea& ds = ds_string_area;
    if (ds.descriptor_top < ds.fill + 4) storage_fatal(fatal);
    ds.descriptor_top -= 4;
    s->ds_descriptor = reinterpret_cast<DsDescriptor*>(ds.base + ds.descriptor_top);
    s->ds_descriptor_offset = static_cast<uint16_t>(ds.descriptor_top);
    bstr_write_ds_descriptor(s);
}

// After the newest heap string went: the fill drops to the slack after the newest
// live string, or to 0 when none is left.
void lower_heap_fill() {
    StringHeap& heap = string_heap;
    StringOwnerList& list = heap.list;
    while (list.count > 0 && list.slots[list.count - 1] == BSTR_FREE_SLOT) --list.count;
    if (list.count == 0) {
        heap.fill = 0;
        return;
    }
    BasicString* newest = list.slots[list.count - 1];
    uint64_t end = heap_offset(newest->text) + heap_extent(newest) + BSTR_HEAP_SLACK;
    heap.fill = end < heap.size ? end : heap.size;
}

void free_temp_slot(BasicString* s) {
    TempStringList& temps = temp_string_list;
    temps.slots[s->temp_index] = BSTR_FREE_SLOT;
    while (temps.count > 0 && temps.slots[temps.count - 1] == BSTR_FREE_SLOT) --temps.count;
}

}  // namespace

void bstr_init_tables() {
    if (tables_ready) return;
    DescriptorPool& pool = descriptor_pool;
    pool.block = static_cast<BasicString*>(calloc(DESCRIPTOR_BLOCK, sizeof(BasicString)));
    pool.free_capacity = DESCRIPTOR_BLOCK;
    pool.free_stack = static_cast<BasicString**>(calloc(pool.free_capacity, sizeof(BasicString*)));
    if (!pool.block || !pool.free_stack) storage_fatal(508);
    pool.next_unused = 0;
    pool.free_count = 0;

    string_heap.list = {alloc_slots(INITIAL_LIST_CAPACITY, 510), 0, INITIAL_LIST_CAPACITY};
    ds_string_area.list = {alloc_slots(INITIAL_LIST_CAPACITY, 509), 0, INITIAL_LIST_CAPACITY};
    temp_string_list = {alloc_slots(INITIAL_LIST_CAPACITY, 511), 1, INITIAL_LIST_CAPACITY};

    string_heap.base = static_cast<uint8_t*>(malloc(BSTR_INITIAL_HEAP));
    if (!string_heap.base) storage_fatal(512);
    string_heap.size = BSTR_INITIAL_HEAP;
    string_heap.fill = 0;
    tables_ready = true;
}

void bstr_init_ds_area() {
    DsStringArea& ds = ds_string_area;
    // Start-up runs once per process; the test start-up repeats it, and then the
    // permanent strings of the previous round are given back first.
    if (bstr_empty) bstr_release_descriptor(bstr_empty);
    if (bstr_space) bstr_release_descriptor(bstr_space);
    ds.base = mem_conventional + BSTR_DS_SEGMENT * 16;
    ds.fill = BSTR_DS_FIRST_TEXT;
    ds.descriptor_top = BSTR_DS_SIZE - 8;
    ds.list.count = 0;
    // The zeroed cell that compiled code points the data of an empty array at.
    memset(ds.base + ds.descriptor_top, 0, 8);
    bstr_empty = bstr_new_ds(0, 0);
    bstr_space = bstr_new_ds(1, 0);
    bstr_space->text[0] = ' ';
}

void bstr_set_heap_size(uint64_t bytes) {
    pack_heap();
    resize_heap(bytes > string_heap.fill ? bytes : string_heap.fill);
}

BasicString* bstr_alloc_descriptor() {
    DescriptorPool& pool = descriptor_pool;
    BasicString* s;
    if (pool.free_count > 0) {
        s = pool.free_stack[--pool.free_count];
        BSTR_UNPOISON(s, sizeof *s);
    } else {
        if (pool.next_unused == DESCRIPTOR_BLOCK) {
            // A new block; the full one stays, since its descriptors are in use.
            pool.block = static_cast<BasicString*>(calloc(DESCRIPTOR_BLOCK, sizeof(BasicString)));
            if (!pool.block) storage_fatal(508);
            pool.next_unused = 0;
        }
        s = &pool.block[pool.next_unused++];
    }
    memset(s, 0, sizeof *s);
    return s;
}

void bstr_release_descriptor(BasicString* s) {
    DescriptorPool& pool = descriptor_pool;
    if (pool.free_count == pool.free_capacity) {
        uint64_t capacity = pool.free_capacity * 2;
        void* grown = realloc(pool.free_stack, capacity * sizeof(BasicString*));
        if (!grown) storage_fatal(508);
        pool.free_stack = static_cast<BasicString**>(grown);
        pool.free_capacity = capacity;
    }
    pool.free_stack[pool.free_count++] = s;
    BSTR_POISON(s, sizeof *s);
}

BasicString* bstr_new(int32_t length, uint8_t temporary) {
    StringHeap& heap = string_heap;
    uint64_t reserve = uint64_t{clamp_length(length)} + BSTR_HEAP_SLACK;
    if (heap.fill + reserve > heap.size) bstr_collect_heap(reserve);
    BasicString* s = bstr_alloc_descriptor();
    s->length = static_cast<int32_t>(clamp_length(length));
    s->text = heap.base + heap.fill;
    heap.fill += reserve;
    append_to_list(heap.list, s, true);
    if (temporary) register_temp(s);
    return s;
}

BasicString* bstr_new_ds(int32_t length, uint8_t temporary) {
    DsStringArea& ds = ds_string_area;
    uint64_t n = clamp_length(length);
    // A string that keeps a DsDescriptor needs its 4 bytes too: testing the text
    // alone could let the descriptor collide with the fill while collection would
    // have made room.
    uint64_t needed = n + (temporary ? 0 : 4);
    if (ds.fill + needed > ds.descriptor_top) bstr_collect_ds(needed);
    BasicString* s = bstr_alloc_descriptor();
    s->text = ds.base + ds.fill;
    s->length = static_cast<int32_t>(n);
    s->in_ds = 1;
    ds.fill += n;
    append_to_list(ds.list, s, false);
    if (temporary)
        register_temp(s);
    else
        take_ds_descriptor(s, 514);
    return s;
}

BasicString* bstr_new_fixed(void* address, int32_t length, uint8_t temporary) {
    BasicString* s = bstr_alloc_descriptor();
    s->text = static_cast<uint8_t*>(address);
    s->length = static_cast<int32_t>(clamp_length(length));
    s->is_fixed = 1;
    if (temporary) {
        register_temp(s);
        return s;
    }
    DsStringArea& ds = ds_string_area;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = reinterpret_cast<uintptr_t>(ds.base);
    if (at > base && at < base + BSTR_DS_SIZE) {
        if (ds.fill + 4 > ds.descriptor_top) pack_ds();
        take_ds_descriptor(s, 515);
    }
    return s;
}

BasicString* bstr_new_from_chars(const char* text, int32_t length) {
    BasicString* s = bstr_alloc_descriptor();
    s->text = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    s->length = static_cast<int32_t>(clamp_length(length));
    s->read_only = 1;
    register_temp(s);
    return s;
}

BasicString* bstr_new_from_cstr(const char* text) {
    uint64_t length = text ? strlen(text) : 0;
    if (length > INT32_MAX) storage_fatal(512);
    return bstr_new_from_chars(text, static_cast<int32_t>(length));
}

BasicString* bstr_make_temp(BasicString* s) {
    if (!s->is_temp) {
        // A temporary may be edited in place: a live sum must not share its bytes.
        bstr_before_write(s);
        register_temp(s);
    }
    return s;
}

void bstr_write_ds_descriptor(BasicString* s) {
    DsDescriptor* d = s->ds_descriptor;
    if (!d) return;
    uint16_t length = static_cast<uint16_t>(s->length);
    uint16_t offset = static_cast<uint16_t>(ds_offset(s->text));
    d->length[0] = static_cast<uint8_t>(length);
    d->length[1] = static_cast<uint8_t>(length >> 8);
    d->offset[0] = static_cast<uint8_t>(offset);
    d->offset[1] = static_cast<uint8_t>(offset >> 8);
}

namespace {

// The view gets bytes of its own, placed like a new heap temporary, and turns into
// an ordinary one; its owner may then change.
void detach_append_view() {
    BasicString* v = append_view.view;
    // Collection during the allocation moves the view with its owner.
    BasicString* block = bstr_new(v->length, 0);
    move_bytes(block->text, v->text, static_cast<uint32_t>(v->length));
    append_view = {};
    string_heap.list.slots[block->list_index] = v;
    v->list_index = block->list_index;
    v->text = block->text;
    v->read_only = 0;
    bstr_release_descriptor(block);
}

// a + b as an append view (see AppendView) when a is the newest heap variable
// (or only b follows it, a temporary that this concatenation consumes, as in
// A$ = A$ + CHR$(n)) and b's bytes fit after a with the slack a new temporary
// would reserve; null when the ordinary concatenation has to run.
BasicString* append_in_place(BasicString* a, BasicString* b, uint64_t total) {
    StringHeap& heap = string_heap;
    if (append_view.owner || a->is_temp || a->is_fixed || a->read_only || a->in_ds ||
        a->field_binding)
        return nullptr;
    uint32_t next = static_cast<uint32_t>(a->list_index) + 1;
    bool b_follows = bstr_is_writable_temp(b) && static_cast<uint32_t>(b->list_index) == next;
    if (next + (b_follows ? 1 : 0) != heap.list.count) return nullptr;
    uint64_t end = heap_offset(a->text) + total;
    if (end + BSTR_HEAP_SLACK > heap.size) return nullptr;
    uint8_t* tail = a->text + a->length;
    uint64_t n = static_cast<uint32_t>(b->length);
    uintptr_t from = reinterpret_cast<uintptr_t>(b->text), to = reinterpret_cast<uintptr_t>(tail);
    // A following temporary may lie where its copy goes (the move is overlap-safe and
    // it is freed right after); any other string's bytes must stay as they are.
    if (!b_follows && from < to + n && to < from + n) return nullptr;
    move_bytes(tail, b->text, n);
    BasicString* view = bstr_alloc_descriptor();
    view->text = a->text;
    view->length = static_cast<int32_t>(total);
    view->read_only = 1;
    register_temp(view);
    append_view = {a, view};
    if (heap.fill < end + BSTR_HEAP_SLACK) heap.fill = end + BSTR_HEAP_SLACK;
    if (b->is_temp) bstr_free(b);
    return view;
}

// d takes s's bytes and owner-list slot; s's descriptor goes back to the pool.
BasicString* take_over(BasicString* d, BasicString* s) {
    StringOwnerList& list = d->in_ds ? ds_string_area.list : string_heap.list;
    list.slots[d->list_index] = BSTR_FREE_SLOT;
    list.slots[s->list_index] = d;
    d->list_index = s->list_index;
    TempStringList& temps = temp_string_list;
    uint32_t slot = static_cast<uint32_t>(s->temp_index);
    temps.slots[slot] = BSTR_FREE_SLOT;
    if (slot + 1 == temps.count) --temps.count;
    d->text = s->text;
    d->length = s->length;
    bstr_release_descriptor(s);
    bstr_write_ds_descriptor(d);
    return d;
}

// d moves to the end of its storage, collecting first when the bytes do not fit.
void relocate(BasicString* d, BasicString* s, uint64_t n) {
    bool in_ds = d->in_ds;
    StringOwnerList& list = in_ds ? ds_string_area.list : string_heap.list;
    list.slots[d->list_index] = BSTR_FREE_SLOT;
    if (in_ds) {
        if (ds_string_area.fill + n > ds_string_area.descriptor_top) bstr_collect_ds(n);
    } else {
        if (string_heap.fill + n > string_heap.size) bstr_collect_heap(n);
    }
    append_to_list(list, d, !in_ds);
    uint8_t* base = in_ds ? ds_string_area.base : string_heap.base;
    uint64_t& fill = in_ds ? ds_string_area.fill : string_heap.fill;
    d->text = base + fill;
    d->length = static_cast<int32_t>(n);
    fill += n;
    // Collection may have moved s: its text is read only now.
    move_bytes(d->text, s->text, n);
}

// s is longer than d: grow d in place where its storage allows, else relocate it.
void assign_longer(BasicString* d, BasicString* s) {
    bool in_ds = d->in_ds;
    StringOwnerList& list = in_ds ? ds_string_area.list : string_heap.list;
    uint64_t limit = in_ds ? ds_string_area.descriptor_top : string_heap.size;
    uint64_t& fill = in_ds ? ds_string_area.fill : string_heap.fill;
    uint64_t start = in_ds ? ds_offset(d->text) : heap_offset(d->text);
    uint64_t n = static_cast<uint32_t>(s->length);
    uint32_t slot = static_cast<uint32_t>(d->list_index);

    bool last = slot + 1 >= list.count;
    if (!last) {
        BasicString* next = nullptr;
        for (uint32_t i = slot + 1; i < list.count; ++i) {
            BasicString* other = list.slots[i];
            if (other == BSTR_FREE_SLOT) continue;
            if (s->is_temp && other == s) continue;  // its bytes are about to be given up
            next = other;
            break;
        }
        if (next) {
            uint64_t next_start = in_ds ? ds_offset(next->text) : heap_offset(next->text);
            if (start + n <= next_start) {
                move_bytes(d->text, s->text, n);
                d->length = static_cast<int32_t>(n);
            } else {
                relocate(d, s, n);
            }
            return;
        }
        list.count = slot + 1;  // only free slots follow: d is now the last string
    }
    if (start + n <= limit) {
        move_bytes(d->text, s->text, n);
        d->length = static_cast<int32_t>(n);
        fill = start + n;
    } else {
        relocate(d, s, n);
    }
}

}  // namespace

void bstr_before_write(BasicString* s) {
    if (append_view.owner && s == append_view.owner) detach_append_view();
}

BasicString* bstr_assign(BasicString* d, BasicString* s) {
    if (d == s) return d;
    if (d->read_only) {
        // Constant text is never written; a stray assignment only consumes s.
        if (s->is_temp) bstr_free(s);
        return d;
    }
    if (append_view.owner && d == append_view.owner) {
        if (s == append_view.view) {
            // A$ = A$ + B$: the joined bytes already follow A$'s, and the fill
            // already lies past them.
            append_view = {};
            d->length = s->length;
            bstr_free(s);
            return d;
        }
        detach_append_view();
    }
    if (d->is_fixed) {
        uint32_t d_length = static_cast<uint32_t>(d->length);
        uint32_t count = static_cast<uint32_t>(s->length) < d_length
                             ? static_cast<uint32_t>(s->length)
                             : d_length;
        move_bytes(d->text, s->text, count);
        if (count < d_length) memset(d->text + count, ' ', d_length - count);
    } else if (s->is_temp && !s->is_fixed && !s->read_only && s->in_ds == d->in_ds) {
        return take_over(d, s);
    } else if (s->length <= d->length) {
        move_bytes(d->text, s->text, static_cast<uint32_t>(s->length));
        d->length = s->length;
    } else {
        assign_longer(d, s);
    }
    if (s->is_temp) bstr_free(s);
    bstr_write_ds_descriptor(d);
    return d;
}

BasicString* bstr_concat(BasicString* a, BasicString* b) {
    if (b->length == 0) return a;
    if (a->length == 0) return b;
    int64_t total = int64_t{a->length} + b->length;
    if (total > INT32_MAX) storage_fatal(512);
    if (BasicString* view = append_in_place(a, b, static_cast<uint64_t>(total))) return view;
    BasicString* joined = bstr_new(static_cast<int32_t>(total), 1);
    // The allocation may have collected the heap: the texts are read afterwards.
    move_bytes(joined->text, a->text, static_cast<uint32_t>(a->length));
    move_bytes(joined->text + a->length, b->text, static_cast<uint32_t>(b->length));
    if (a->is_temp) bstr_free(a);
    if (b != a && b->is_temp) bstr_free(b);
    return joined;
}

void bstr_free(BasicString* s) {
    if (!s) return;
    if (append_view.owner) {
        if (s == append_view.view) {
            // Its tail goes back as a freed newest temporary's bytes would.
            BasicString* owner = append_view.owner;
            append_view = {};
            const StringOwnerList& list = string_heap.list;
            if (list.slots[list.count - 1] == owner) lower_heap_fill();
        } else if (s == append_view.owner) {
            detach_append_view();
        }
    }
    if (s->field_binding) file_unbind_field_string(s);
    if (s->temp_index != 0) free_temp_slot(s);
    if (s->is_fixed || s->read_only) {
        bstr_release_descriptor(s);
        return;
    }
    if (s->in_ds) {
        // DS space comes back only through DS collection.
        StringOwnerList& list = ds_string_area.list;
        list.slots[s->list_index] = BSTR_FREE_SLOT;
        if (static_cast<uint32_t>(s->list_index) + 1 == list.count) --list.count;
    } else {
        string_heap.list.slots[s->list_index] = BSTR_FREE_SLOT;
        lower_heap_fill();
    }
    bstr_release_descriptor(s);
}

int32_t bstr_free_temporaries(uint32_t mark, int32_t value) {
    if (mark < bstr_temp_floor) mark = bstr_temp_floor;
    TempStringList& temps = temp_string_list;
    while (temps.count > mark) {
        --temps.count;
        BasicString* s = temps.slots[temps.count];
        if (s != BSTR_FREE_SLOT && s != nullptr) bstr_free(s);
    }
    return value;
}

void bstr_swap(BasicString* a, BasicString* b) {
    BasicString* scratch = bstr_new(0, 0);
    bstr_assign(scratch, a);
    bstr_assign(a, b);
    bstr_assign(b, scratch);
    bstr_free(scratch);
}

void bstr_collect_heap(uint64_t requested) {
    StringHeap& heap = string_heap;
    pack_heap();
    if (requested + 2 * heap.fill + BSTR_HEAP_SLACK < heap.size) return;
    int64_t doubled, size;
    if (!rt_checked_mul(static_cast<int64_t>(heap.size), 2, &doubled) ||
        !rt_checked_add(doubled, static_cast<int64_t>(requested), &size))
        storage_fatal(512);
    resize_heap(static_cast<uint64_t>(size));
}

void bstr_collect_ds(uint64_t requested) {
    pack_ds();
    if (ds_string_area.fill + requested > ds_string_area.descriptor_top) storage_fatal(513);
}

void bstr_compact_heap_list() {
    compact_list(string_heap.list, 510);
}

void bstr_compact_ds_list() {
    compact_list(ds_string_area.list, 509);
}

void bstr_grow_temp_list() {
    TempStringList& temps = temp_string_list;
    uint64_t capacity = uint64_t{temps.capacity} * 2;
    if (capacity > MAX_LIST_CAPACITY) storage_fatal(511);
    void* grown = realloc(temps.slots, (capacity + 1) * sizeof(BasicString*));
    if (!grown) storage_fatal(511);
    temps.slots = static_cast<BasicString**>(grown);
    temps.capacity = static_cast<uint32_t>(capacity);
}
