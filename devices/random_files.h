// RANDOM and BINARY records, FIELD and LOCK: GET # and PUT # of variables (as blocks
// of bytes), of strings and of a RANDOM file's record buffer; FIELD, which ties
// strings to slices of the record buffer; LOCK and UNLOCK of record or byte ranges.
//
// Every statement does nothing while an error is pending. A negative file number is a
// TCP/IP stream (devices/net.h).
#pragma once

#include <cstdint>

struct BasicString;
struct ByteBlock;

// A FIELD string's place in a RANDOM file's record buffer, hung on the string. A
// binding whose serial no longer matches the slot under its number is stale: the file
// was closed (and perhaps the number opened again).
struct FieldBinding {
    int32_t file_number;
    uint8_t spare[4];
    uint64_t file_serial;
    int64_t width;
    int64_t offset;  // from the start of the record buffer
};
static_assert(sizeof(FieldBinding) == 32);

// The FIELD statement being executed.
extern int32_t file_field_number;
extern int64_t file_field_offset;
extern int64_t file_field_record_length;
extern int32_t file_field_failed;  // the statement failed: its remaining items do nothing

// Exit codes of a broken FIELD list (negative number, unbound, not RANDOM, empty
// entry): conditions that every caller guarantees, so a breach ends the process.
constexpr int32_t FILE_FIELD_EXIT_NEGATIVE = 7701;
constexpr int32_t FILE_FIELD_EXIT_UNBOUND = 7702;
constexpr int32_t FILE_FIELD_EXIT_NOT_RANDOM = 7703;
constexpr int32_t FILE_FIELD_EXIT_EMPTY_ENTRY = 7704;

// GET # and PUT # of a variable given as a block of bytes. `position` is a record
// (RANDOM) or a 1-based byte (BINARY), used when `position_given` is non-zero.
void basic_get_file(int32_t number, int64_t position, const ByteBlock* block,
                    int32_t position_given);
void basic_put_file(int32_t number, int64_t position, const ByteBlock* block,
                    int32_t position_given);
// GET # into a string variable and PUT # of a string's characters. In RANDOM records a
// string has a length prefix: 2 bytes up to 32767 characters, else 8 bytes with bit 15
// set (bits 0 to 14 of the length, then the length shifted right by 15), little-endian.
void basic_get_file_str(int32_t number, int64_t position, BasicString* variable,
                        int32_t position_given);
void basic_put_file_str(int32_t number, int64_t position, const ByteBlock* characters,
                        int32_t position_given);
// GET # and PUT # of a RANDOM file's record buffer.
void basic_get_random(int32_t number, int64_t record, int32_t record_given);
void basic_put_random(int32_t number, int64_t record, int32_t record_given);

// FIELD #n: answers the record length; then one call per `width AS string$` item,
// which answers the new running offset.
int64_t basic_field_begin(int32_t number);
int64_t basic_field_bind(BasicString* variable, int64_t width);

// Copies every bound string's slice out of file n's record buffer.
void file_refresh_field_strings(int32_t number);
// Copies a FIELD string into its slice of the record buffer (after LSET and RSET),
// blank-padded or cut to the width, and refreshes the file's FIELD strings; a stale
// binding is dropped and nothing is written.
void file_write_back_field_string(BasicString* s);
// Takes a FIELD string out of its file's FIELD list and drops its binding (called by
// bstr_free before the string goes, and by FIELD before binding it again).
void file_unbind_field_string(BasicString* s);

// LOCK #n [, first [TO last]] and UNLOCK; flags bit 0: first given, bit 1: last given.
constexpr int32_t FILE_LOCK_FIRST_GIVEN = 1;
constexpr int32_t FILE_LOCK_LAST_GIVEN = 2;
void basic_lock(int32_t number, int64_t first, int64_t last, int32_t flags);
void basic_unlock(int32_t number, int64_t first, int64_t last, int32_t flags);
