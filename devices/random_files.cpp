// RANDOM and BINARY records: GET # and PUT # of blocks, strings (with the RANDOM
// length prefix) and the record buffer; FIELD with its refresh, write-back and unbind;
// LOCK and UNLOCK.
//
// Relies on the slot layer (devices/file_slots.cpp) for every transfer and lock, on
// the string storage for the FIELD strings, and on rt_raise_error. Positions are
// 64-bit and checked: a record, offset or prefix that cannot be represented is an
// error of the statement, never a wrapped number. TCP/IP streams (negative numbers)
// are left to devices/net.cpp. Program thread only.
#include "devices/random_files.h"

#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/net.h"
#include "platform/platform.h"

int32_t file_field_number;
int64_t file_field_offset;
int64_t file_field_record_length;
int32_t file_field_failed;

namespace {

constexpr int32_t kOutOfMemory = 7;
constexpr int32_t kFieldOverflow = 50;
constexpr int32_t kNotOpen = 52;
constexpr int32_t kBadMode = 54;
constexpr int32_t kBadRecordLength = 59;
constexpr int32_t kBadRecordNumber = 63;
constexpr int32_t kBadAccess = 75;
constexpr int32_t kBadCall = 5;

// A string's bytes live in an int32-sized descriptor.
constexpr int64_t kLongestString = INT32_MAX;
constexpr int64_t kShortPrefixLongest = 32767;

enum class Transfer { kGet, kPut };

// The checks every record statement starts with: bound (52), RANDOM or BINARY (54),
// the access the transfer needs (75). The slot, or -1 after raising.
int32_t record_slot(int32_t number, Transfer transfer) {
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) {
        rt_raise_error(kNotOpen);
        return -1;
    }
    const FileSlot& s = file_slot_table[slot];
    if (s.mode != FILE_MODE_RANDOM && s.mode != FILE_MODE_BINARY) {
        rt_raise_error(kBadMode);
        return -1;
    }
    if (transfer == Transfer::kGet ? !s.can_read : !s.can_write) {
        rt_raise_error(kBadAccess);
        return -1;
    }
    return slot;
}

// The byte where record `record` starts: (record - 1) x record length, 63 when the
// record is below 1 or the product cannot be represented.
bool record_start(int64_t record, int64_t record_length, int64_t* byte) {
    if (record < 1 || !rt_checked_mul(record - 1, record_length, byte)) {
        rt_raise_error(kBadRecordNumber);
        return false;
    }
    return true;
}

// The byte a transfer starts at: FILE_CURRENT_POSITION without a position.
bool transfer_start(const FileSlot& s, int64_t position, int32_t position_given, int64_t* byte) {
    if (!position_given) {
        *byte = FILE_CURRENT_POSITION;
        return true;
    }
    if (s.mode == FILE_MODE_RANDOM) return record_start(position, s.record_length, byte);
    if (position < 1) {
        rt_raise_error(kBadRecordNumber);
        return false;
    }
    *byte = position - 1;
    return true;
}

// Moves a RANDOM file to the record after the one starting at `start`; 54 when the
// position cannot be represented or the seek fails.
void move_past_record(int32_t slot, int64_t start) {
    int64_t next;
    if (!rt_checked_add(start, file_slot_table[slot].record_length, &next) ||
        file_seek_slot(slot, next) != 0)
        rt_raise_error(kBadMode);
}

// A record transfer that failed, or came back short with some bytes of the record: a
// RANDOM file goes on at the start of the next record, so that the records written
// after it keep their numbers (a write that the system cut short, or a short last
// record, would else leave the position inside a record). A statement run again goes
// back to the record's start itself. A port's position only counts the bytes moved: it
// stays.
void pass_record(int32_t slot, int64_t start) {
    const FileSlot& s = file_slot_table[slot];
    if (s.mode != FILE_MODE_RANDOM || s.com.port != 0) return;
    int64_t next;
    if (rt_checked_add(start, s.record_length, &next)) file_seek_slot(slot, next);
}

// One block transfer on a slot that passed record_slot; the standard mapping of its
// codes, a short read being no error. `data` is read from (PUT) or written to (GET).
void transfer_block(int32_t slot, int64_t position, int32_t position_given, uint8_t* data,
                    int64_t length, Transfer transfer) {
    const FileSlot& s = file_slot_table[slot];
    if (s.mode == FILE_MODE_RANDOM && length > s.record_length) {
        rt_raise_error(kBadRecordLength);
        return;
    }
    int64_t byte;
    if (!transfer_start(s, position, position_given, &byte)) return;
    int64_t start = byte == FILE_CURRENT_POSITION ? s.position : byte;
    int32_t result = transfer == Transfer::kGet ? file_read_slot(slot, byte, data, length)
                                                : file_write_slot(slot, byte, data, length);
    if (result == FILE_SHORT_READ) {
        // The rest is zero. Nothing read: the position stays at the record's start.
        if (file_last_read_count() > 0) pass_record(slot, start);
        return;
    }
    if (result < 0) {
        rt_raise_error(file_error_of_result(result));
        pass_record(slot, start);
        return;
    }
    const FileSlot& after = file_slot_table[slot];
    if (after.mode == FILE_MODE_RANDOM && length < after.record_length)
        move_past_record(slot, start);
}

uint8_t* block_bytes(const ByteBlock* block, int64_t* length) {
    *length = block && block->length > 0 ? block->length : 0;
    return block ? mem_byte_block_address(*block) : nullptr;
}

// The string length a RANDOM record's prefix claims and where its characters start;
// false when the prefix is malformed: an 8-byte prefix in a record shorter than 8
// bytes, or a length that does not fit in the record after its prefix.
bool decode_prefix(const uint8_t* record, int64_t record_length, int64_t* length,
                   int64_t* characters) {
    uint32_t low = record[0] | static_cast<uint32_t>(record[1]) << 8;
    uint64_t claimed;
    if ((low & 0x8000) == 0) {
        claimed = low;
        *characters = 2;
    } else {
        if (record_length < 8) return false;
        uint64_t high = 0;  // bits 16 to 63 of the prefix: the length shifted right by 15
        for (int i = 7; i >= 2; --i) high = high << 8 | record[i];
        claimed = high << 15 | (low & 0x7FFF);  // at most 2^63 - 1
        *characters = 8;
    }
    int64_t end;
    if (!rt_checked_add(*characters, static_cast<int64_t>(claimed), &end) || end > record_length)
        return false;
    *length = static_cast<int64_t>(claimed);
    return true;
}

// The bound slot of a binding that is still current, or -1 when it is stale.
int32_t current_slot(const FieldBinding* binding) {
    int32_t slot = file_slot_of_number(binding->file_number);
    if (slot < 0) return -1;
    const FileSlot& s = file_slot_table[slot];
    if (s.mode != FILE_MODE_RANDOM || s.serial != binding->file_serial) return -1;
    return slot;
}

void drop_binding(BasicString* s) {
    free(s->field_binding);
    s->field_binding = nullptr;
}

// The byte range of LOCK and UNLOCK; false after raising.
bool lock_bounds(const FileSlot& s, int64_t first, int64_t last, int32_t flags, int64_t* first_byte,
                 int64_t* last_byte) {
    *first_byte = 0;
    *last_byte = -1;  // through any end
    if (s.mode == FILE_MODE_INPUT || s.mode == FILE_MODE_OUTPUT) return true;
    bool random = s.mode == FILE_MODE_RANDOM;
    bool first_given = (flags & FILE_LOCK_FIRST_GIVEN) != 0;
    bool last_given = (flags & FILE_LOCK_LAST_GIVEN) != 0;
    if (first_given) {
        if (first < 1) {
            rt_raise_error(kBadCall);
            return false;
        }
        if (random) {
            if (!record_start(first, s.record_length, first_byte)) return false;
        } else {
            *first_byte = first - 1;
        }
    }
    if (last_given) {
        if (last < 1) {
            rt_raise_error(kBadCall);
            return false;
        }
        if (random) {
            // The last byte of record `last`: last x record length - 1.
            if (!rt_checked_mul(last, s.record_length, last_byte)) {
                rt_raise_error(kBadRecordNumber);
                return false;
            }
            --*last_byte;
        } else {
            *last_byte = last - 1;
        }
    } else if (first_given) {
        *last_byte = *first_byte;
        if (random && !rt_checked_add(*first_byte, s.record_length - 1, last_byte)) {
            rt_raise_error(kBadRecordNumber);
            return false;
        }
    }
    // A range that ends before it starts would reach the OS as a length of 0 or of
    // all ones.
    if (*last_byte != -1 && *last_byte < *first_byte) {
        rt_raise_error(kBadCall);
        return false;
    }
    return true;
}

void lock_or_unlock(int32_t number, int64_t first, int64_t last, int32_t flags, bool lock) {
    if (rt_error_pending()) return;
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) {
        rt_raise_error(kNotOpen);
        return;
    }
    int64_t first_byte, last_byte;
    if (!lock_bounds(file_slot_table[slot], first, last, flags, &first_byte, &last_byte)) return;
    int32_t result = lock ? file_lock_slot_range(slot, first_byte, last_byte)
                          : file_unlock_slot_range(slot, first_byte, last_byte);
    if (result < 0) rt_raise_error(file_error_of_result(result));
}

}  // namespace

// ---- GET # and PUT # ----

namespace {

// GET # or PUT # of a block: a negative number is a TCP/IP stream.
void move_block(int32_t number, int64_t position, const ByteBlock* block, int32_t position_given,
                Transfer direction) {
    if (rt_error_pending()) return;
    int64_t length;
    uint8_t* bytes = block_bytes(block, &length);
    if (number < 0) {
        if (direction == Transfer::kGet)
            net_get_bytes(number, bytes, length);
        else
            net_put_bytes(number, bytes, length);
        return;
    }
    int32_t slot = record_slot(number, direction);
    if (slot < 0) return;
    transfer_block(slot, position, position_given, bytes, length, direction);
}

}  // namespace

void basic_get_file(int32_t number, int64_t position, const ByteBlock* block,
                    int32_t position_given) {
    move_block(number, position, block, position_given, Transfer::kGet);
}

void basic_put_file(int32_t number, int64_t position, const ByteBlock* block,
                    int32_t position_given) {
    move_block(number, position, block, position_given, Transfer::kPut);
}

void basic_put_file_str(int32_t number, int64_t position, const ByteBlock* characters,
                        int32_t position_given) {
    if (rt_error_pending()) return;
    int64_t length;
    uint8_t* bytes = block_bytes(characters, &length);
    if (number < 0) {
        net_put_bytes(number, bytes, length);
        return;
    }
    int32_t slot = record_slot(number, Transfer::kPut);
    if (slot < 0) return;
    if (file_slot_table[slot].mode == FILE_MODE_BINARY) {
        transfer_block(slot, position, position_given, bytes, length, Transfer::kPut);
        return;
    }
    int64_t prefix = length > kShortPrefixLongest ? 8 : 2;
    if (prefix + length > file_slot_table[slot].record_length) {
        rt_raise_error(kBadRecordLength);
        return;
    }
    auto* record = static_cast<uint8_t*>(malloc(static_cast<size_t>(prefix + length)));
    if (!record) {
        rt_raise_error(kOutOfMemory);
        return;
    }
    if (prefix == 2) {
        record[0] = static_cast<uint8_t>(length);
        record[1] = static_cast<uint8_t>(length >> 8);
    } else {
        uint64_t low = (static_cast<uint64_t>(length) & 0x7FFF) | 0x8000;
        uint64_t high = static_cast<uint64_t>(length) >> 15;
        record[0] = static_cast<uint8_t>(low);
        record[1] = static_cast<uint8_t>(low >> 8);
        for (int i = 2; i < 8; ++i) record[i] = static_cast<uint8_t>(high >> (8 * (i - 2)));
    }
    if (length > 0) memcpy(record + prefix, bytes, static_cast<size_t>(length));
    transfer_block(slot, position, position_given, record, prefix + length, Transfer::kPut);
    free(record);
}

void basic_get_file_str(int32_t number, int64_t position, BasicString* variable,
                        int32_t position_given) {
    if (rt_error_pending() || !variable) return;
    if (number < 0) {
        if (variable->is_fixed)
            net_get_bytes(number, variable->text, variable->length);
        else
            net_get_all(number, variable);
        return;
    }
    int32_t slot = record_slot(number, Transfer::kGet);
    if (slot < 0) return;
    if (file_slot_table[slot].mode == FILE_MODE_BINARY) {
        // The string's own characters are read in place; it keeps its length.
        if (variable->read_only) return;
        bstr_before_write(variable);
        transfer_block(slot, position, position_given, variable->text, variable->length,
                       Transfer::kGet);
        return;
    }

    const FileSlot& s = file_slot_table[slot];
    int64_t record_length = s.record_length;
    if (record_length <= 1) {
        rt_raise_error(kBadRecordLength);
        return;
    }
    int64_t byte = FILE_CURRENT_POSITION;
    if (position_given && !record_start(position, record_length, &byte)) return;
    int64_t start = byte == FILE_CURRENT_POSITION ? s.position : byte;
    // The whole record comes into a temporary, which is refused beyond the longest
    // string before anything moves.
    auto* record = record_length > kLongestString
                       ? nullptr
                       : static_cast<uint8_t*>(malloc(static_cast<size_t>(record_length)));
    if (!record) {
        rt_raise_error(kOutOfMemory);
        return;
    }
    int32_t result = file_read_slot(slot, byte, record, record_length);
    if (result < 0 && result != FILE_SHORT_READ) {
        free(record);
        rt_raise_error(file_error_of_result(result));
        pass_record(slot, start);
        return;
    }
    int64_t moved = file_last_read_count();
    if (moved == 0) {
        free(record);
        bstr_assign(variable, bstr_empty);
        return;
    }
    if (moved < record_length) {
        move_past_record(slot, start);
        if (rt_error_pending()) {
            free(record);
            return;
        }
    }
    int64_t length, characters;
    if (!decode_prefix(record, record_length, &length, &characters) || length > kLongestString) {
        free(record);
        file_seek_slot(slot, start);
        rt_raise_error(kBadRecordLength);
        return;
    }
    BasicString* text = bstr_new(static_cast<int32_t>(length), 1);
    if (length > 0) memcpy(text->text, record + characters, static_cast<size_t>(length));
    free(record);
    bstr_assign(variable, text);
}

namespace {

// The slot and byte position of GET # or PUT # of the record buffer; -1 after an
// error.
int32_t random_record_slot(int32_t number, int64_t record, int32_t record_given, Transfer transfer,
                           int64_t* byte) {
    if (rt_error_pending()) return -1;
    int32_t slot = number < 0 ? -1 : file_slot_of_number(number);
    if (number >= 0 && slot < 0) {
        rt_raise_error(kNotOpen);
        return -1;
    }
    if (slot < 0 || file_slot_table[slot].mode != FILE_MODE_RANDOM) {
        rt_raise_error(kBadMode);
        return -1;
    }
    const FileSlot& s = file_slot_table[slot];
    if (transfer == Transfer::kGet ? !s.can_read : !s.can_write) {
        rt_raise_error(kBadAccess);
        return -1;
    }
    *byte = FILE_CURRENT_POSITION;
    if (record_given && !record_start(record, s.record_length, byte)) return -1;
    return slot;
}

}  // namespace

void basic_get_random(int32_t number, int64_t record, int32_t record_given) {
    int64_t byte;
    int32_t slot = random_record_slot(number, record, record_given, Transfer::kGet, &byte);
    if (slot < 0) return;
    const FileSlot& s = file_slot_table[slot];
    int64_t start = byte == FILE_CURRENT_POSITION ? s.position : byte;
    int32_t result = file_read_slot(slot, byte, s.record_buffer, s.record_length);
    if (result < 0 && result != FILE_SHORT_READ) {
        rt_raise_error(file_error_of_result(result));
        pass_record(slot, start);
        return;
    }
    // A short last record: the rest of the buffer is zero.
    if (result == FILE_SHORT_READ && file_last_read_count() > 0) pass_record(slot, start);
    file_refresh_field_strings(number);
}

void basic_put_random(int32_t number, int64_t record, int32_t record_given) {
    int64_t byte;
    int32_t slot = random_record_slot(number, record, record_given, Transfer::kPut, &byte);
    if (slot < 0) return;
    const FileSlot& s = file_slot_table[slot];
    int64_t start = byte == FILE_CURRENT_POSITION ? s.position : byte;
    int32_t result = file_write_slot(slot, byte, s.record_buffer, s.record_length);
    if (result < 0) {
        rt_raise_error(file_error_of_result(result));
        pass_record(slot, start);
    }
}

// ---- FIELD ----

int64_t basic_field_begin(int32_t number) {
    file_field_failed = 1;
    if (rt_error_pending()) return 0;
    int32_t slot = number < 0 ? -1 : file_slot_of_number(number);
    if (number >= 0 && slot < 0) {
        rt_raise_error(kNotOpen);
        return 0;
    }
    if (slot < 0 || file_slot_table[slot].mode != FILE_MODE_RANDOM) {
        rt_raise_error(kBadMode);
        return 0;
    }
    file_field_number = number;
    file_field_record_length = file_slot_table[slot].record_length;
    file_field_offset = 0;
    file_field_failed = 0;
    return file_field_record_length;
}

int64_t basic_field_bind(BasicString* variable, int64_t width) {
    if (file_field_failed || rt_error_pending() || !variable) return file_field_offset;
    auto fail = [](int32_t error) {
        file_field_failed = 1;
        rt_raise_error(error);
        return file_field_offset;
    };
    if (width < 0) return fail(kBadCall);
    int64_t end;
    if (!rt_checked_add(file_field_offset, width, &end) || end > file_field_record_length)
        return fail(kFieldOverflow);
    int32_t slot = file_slot_of_number(file_field_number);
    if (slot < 0) return fail(kNotOpen);
    if (file_slot_table[slot].mode != FILE_MODE_RANDOM) return fail(kBadMode);
    if (width > kLongestString) return fail(kOutOfMemory);

    // Everything that can fail is taken before the string is touched.
    auto* binding = static_cast<FieldBinding*>(calloc(1, sizeof(FieldBinding)));
    FileSlot& s = file_slot_table[slot];
    auto* list =
        binding
            ? static_cast<BasicString**>(realloc(
                  s.field_strings, sizeof(BasicString*) * (static_cast<size_t>(s.field_count) + 1)))
            : nullptr;
    if (!list) {
        free(binding);
        return fail(kOutOfMemory);
    }
    s.field_strings = list;
    if (variable->field_binding) file_unbind_field_string(variable);
    binding->file_number = file_field_number;
    binding->file_serial = s.serial;
    binding->width = width;
    binding->offset = file_field_offset;
    variable->field_binding = binding;
    s.field_strings[s.field_count++] = variable;
    file_refresh_field_strings(file_field_number);
    file_field_offset = end;
    return file_field_offset;
}

void file_refresh_field_strings(int32_t number) {
    if (number < 0) plat_exit_process(FILE_FIELD_EXIT_NEGATIVE);
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) plat_exit_process(FILE_FIELD_EXIT_UNBOUND);
    if (file_slot_table[slot].mode != FILE_MODE_RANDOM)
        plat_exit_process(FILE_FIELD_EXIT_NOT_RANDOM);
    for (int32_t i = 0; i < file_slot_table[slot].field_count; ++i) {
        BasicString* s = file_slot_table[slot].field_strings[i];
        if (!s || !s->field_binding) plat_exit_process(FILE_FIELD_EXIT_EMPTY_ENTRY);
        const FieldBinding& binding = *s->field_binding;
        auto width = static_cast<int32_t>(binding.width);
        if (s->length < width) {
            bstr_assign(s, bstr_new(width, 1));
        } else if (s->length > width && !s->is_fixed) {
            s->length = width;
            bstr_write_ds_descriptor(s);
        }
        // A fixed-length string keeps its own length; it takes what fits of the slice.
        int32_t count = s->length < width ? s->length : width;
        bstr_before_write(s);
        if (count > 0)
            memcpy(s->text, file_slot_table[slot].record_buffer + binding.offset,
                   static_cast<size_t>(count));
    }
}

void file_write_back_field_string(BasicString* s) {
    if (!s || !s->field_binding) return;
    int32_t slot = current_slot(s->field_binding);
    if (slot < 0) {
        drop_binding(s);
        return;
    }
    const FieldBinding& binding = *s->field_binding;
    uint8_t* slice = file_slot_table[slot].record_buffer + binding.offset;
    int64_t count = s->length < binding.width ? s->length : binding.width;
    if (count > 0) memcpy(slice, s->text, static_cast<size_t>(count));
    if (count < binding.width)
        memset(slice + count, ' ', static_cast<size_t>(binding.width - count));
    file_refresh_field_strings(binding.file_number);
}

void file_unbind_field_string(BasicString* s) {
    if (!s || !s->field_binding) return;
    int32_t slot = current_slot(s->field_binding);
    if (slot >= 0) {
        FileSlot& file = file_slot_table[slot];
        int32_t kept = 0;
        for (int32_t i = 0; i < file.field_count; ++i)
            if (file.field_strings[i] != s) file.field_strings[kept++] = file.field_strings[i];
        file.field_count = kept;
    }
    drop_binding(s);
}

// ---- LOCK and UNLOCK ----

void basic_lock(int32_t number, int64_t first, int64_t last, int32_t flags) {
    lock_or_unlock(number, first, last, flags, true);
}

void basic_unlock(int32_t number, int64_t first, int64_t last, int32_t flags) {
    lock_or_unlock(number, first, last, flags, false);
}
