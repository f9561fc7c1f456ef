// String descriptors and string storage: every string value is a BasicString whose
// bytes live in the StringHeap, in the DS string area of the emulated memory (with a
// DsDescriptor there), in someone else's memory (fixed-length strings) or in constant
// text (literal wraps). Strings an expression makes are temporaries, released at each
// statement boundary through the TempStringList.
//
// The storage is used by the program thread only and takes no lock: collection and
// heap growth move string texts, so no other thread may hold a BasicString. A thread
// that needs text (window title, soft keys, full-screen mode text) keeps bytes of its
// own. For the same reason no code keeps a pointer into a string's text across a call
// that can allocate (bstr_new, bstr_new_ds, bstr_assign, bstr_concat, any function
// that returns a new string): read `text` afresh from the descriptor afterwards.
// While an append view of a string is alive (core/strings.cpp), the calls that write
// to that string or let it go allocate too, since the view first gets bytes of its
// own: bstr_free, bstr_make_temp, bstr_before_write and so the MID$ statement, LSET,
// RSET, a BINARY GET into the string and the FIELD refresh. They can collect or grow
// the heap and move other strings' texts, so the same holds across them.
// Code that rewrites a string's bytes in place, other than through bstr_assign,
// calls bstr_before_write first.
#pragma once

#include <cstdint>

struct FieldBinding;  // a FIELD string's place in a random file's record buffer

// The 4-byte record of a string kept in the DS string area: 16-bit length, then the
// 16-bit offset of the text from the DS base, little-endian, unaligned.
struct DsDescriptor {
    uint8_t length[2];
    uint8_t offset[2];
};

struct BasicString {
    uint8_t* text;  // first byte; not NUL-terminated
    int32_t length;
    uint8_t in_ds;                  // text lies in the DS string area
    DsDescriptor* ds_descriptor;    // inside the emulated memory, or null
    uint16_t ds_descriptor_offset;  // of that descriptor from the DS base
    int32_t list_index;             // slot in the owner list of its storage
    uint8_t is_temp;
    int32_t temp_index;  // slot in the TempStringList, 0 = none
    uint8_t is_fixed;    // fixed-length string over foreign memory
    uint8_t read_only;   // wrap of constant text, or an append view (core/strings.cpp)
    FieldBinding* field_binding;
};

// The slot marker of a freed owner-list or temporary-list slot.
inline BasicString* const BSTR_FREE_SLOT = reinterpret_cast<BasicString*>(~uintptr_t{0});

// Strings of one storage in text order; freed slots hold BSTR_FREE_SLOT. The list has
// capacity + 1 slots.
struct StringOwnerList {
    BasicString** slots;
    uint32_t count;
    uint32_t capacity;
};

struct StringHeap {
    uint8_t* base;
    uint64_t fill;  // offset of the first free byte
    uint64_t size;
    StringOwnerList list;
};

// The 64 KB data segment &H50 of the emulated memory: texts grow upward from offset
// 256, DsDescriptors are taken downward from the descriptor top.
struct DsStringArea {
    uint8_t* base;
    uint64_t fill;
    uint64_t descriptor_top;
    StringOwnerList list;
};

// Slot 0 is never used and holds null, so trimming freed slots stops there.
struct TempStringList {
    BasicString** slots;
    uint32_t count;
    uint32_t capacity;
};

constexpr uint32_t BSTR_HEAP_SLACK = 32;      // reserved after each new heap string
constexpr uint64_t BSTR_DS_SEGMENT = 0x50;    // DS segment of the string area
constexpr uint64_t BSTR_DS_FIRST_TEXT = 256;  // offsets below hold no string text
constexpr uint64_t BSTR_DS_SIZE = 65536;
constexpr uint64_t BSTR_INITIAL_HEAP = 1048576;

extern StringHeap string_heap;
extern DsStringArea ds_string_area;
extern TempStringList temp_string_list;

// The permanent strings of the DS area made at start-up: "" and " ".
extern BasicString* bstr_empty;
extern BasicString* bstr_space;

// Static initialiser part: the descriptor pool, the owner lists, the temporary list
// and the 1 MB heap.
void bstr_init_tables();
// Start-up step 17 (after the emulated memory is zeroed): the DS area's base, the
// 8 zeroed bytes below its top for empty arrays, and bstr_empty and bstr_space.
void bstr_init_ds_area();
// Collects the heap and gives it `bytes` bytes, or what its live strings need when
// that is more. Live strings stay valid. Tests start a small heap this way.
void bstr_set_heap_size(uint64_t bytes);

BasicString* bstr_alloc_descriptor();
void bstr_release_descriptor(BasicString* s);

BasicString* bstr_new(int32_t length, uint8_t temporary);
BasicString* bstr_new_ds(int32_t length, uint8_t temporary);
BasicString* bstr_new_fixed(void* address, int32_t length, uint8_t temporary);
BasicString* bstr_new_from_chars(const char* text, int32_t length);
BasicString* bstr_new_from_cstr(const char* text);
BasicString* bstr_make_temp(BasicString* s);

BasicString* bstr_assign(BasicString* destination, BasicString* source);
BasicString* bstr_concat(BasicString* left, BasicString* right);
void bstr_free(BasicString* s);
// Frees the temporaries registered at or above the mark, but none below
// bstr_temp_floor; returns the value unchanged.
int32_t bstr_free_temporaries(uint32_t mark, int32_t value);
// The lowest temporary slot that bstr_free_temporaries frees: 1 (slot 0 is the list's
// floor), raised while an event check runs an error handler or traps, to the count the
// check found. A check inside a statement (a wait in one of its functions) finds the
// statement's temporaries still in use; the handler's statements free down to their
// routine's mark, below them, and the floor keeps what they did not make.
extern uint32_t bstr_temp_floor;
// The current temporary count: a routine's mark.
inline uint32_t bstr_temp_mark() {
    return temp_string_list.count;
}

// SWAP of two string variables.
void bstr_swap(BasicString* a, BasicString* b);

void bstr_collect_heap(uint64_t requested);
void bstr_collect_ds(uint64_t requested);
void bstr_compact_heap_list();
void bstr_compact_ds_list();
void bstr_grow_temp_list();

// A writable temporary: string functions may edit it in place and return it.
inline bool bstr_is_writable_temp(const BasicString* s) {
    return s->is_temp && !s->is_fixed && !s->read_only && !s->in_ds;
}

// Called before a string's bytes are rewritten in place without bstr_assign (MID$,
// LSET, RSET, GET into a string, a FIELD refresh): a concatenation still alive may
// share the bytes of its left side (the append view in strings.cpp), and gets bytes
// of its own first.
void bstr_before_write(BasicString* s);

// Rewrites the string's DsDescriptor (length, text offset) when it has one.
void bstr_write_ds_descriptor(BasicString* s);
