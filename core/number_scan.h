// Number scanning: VAL of a string, READ of the program's DATA items, and the shared
// item grammar, the NumberScan record and its conversions that READ and INPUT # use
// (the INPUT # field readers live with the sequential files and feed the grammar one
// byte at a time). Also the TypeWord that compiled code builds for every READ, INPUT #
// and INPUT target, and the InputTargetList through which the keyboard INPUT
// statement receives its targets.
//
// READ operations return at once with 0 (or without assigning) while an error is
// pending; VAL does not test it. None of them frees a temporary argument.
#pragma once

#include <cstdint>

#include "core/strings.h"

// ---- TypeWord: the type of a receiving variable, built into compiled code ----
using TypeWord = uint32_t;
constexpr TypeWord TYPE_SIZE_MASK = 0x1FF;         // size in bits (256 for the extended float)
constexpr TypeWord TYPE_LINE_INPUT = 0x200;        // with TYPE_STRING on the first INPUT target
constexpr TypeWord TYPE_ARRAY_ELEMENT = 0x800000;  // informational only
constexpr TypeWord TYPE_KEEP = 0x1000000;          // INPUT keeps the old value while editing
constexpr TypeWord TYPE_UNSIGNED = 0x10000000;
constexpr TypeWord TYPE_FLOAT = 0x20000000;
constexpr TypeWord TYPE_STRING = 0x40000000;
// The words compiled code of this system uses.
constexpr TypeWord TYPE_SINGLE = 0x20000020;
constexpr TypeWord TYPE_SINGLE_ELEMENT = 0x20800020;
constexpr TypeWord TYPE_LINE_INPUT_STRING = 0x40000200;
constexpr TypeWord TYPE_SIGNED_16 = 16;

inline int32_t type_size_bits(TypeWord type) {
    return static_cast<int32_t>(type & TYPE_SIZE_MASK);
}

// ---- InputTargetList: the targets of one keyboard INPUT, from entry 1 ----
constexpr int32_t INPUT_TARGET_SLOTS = 264;
constexpr int32_t INPUT_TARGET_MAX = INPUT_TARGET_SLOTS - 1;  // entry 0 is never used
struct InputTargetList {
    void* address[INPUT_TARGET_SLOTS];  // a BasicString* for a string target
    TypeWord type[INPUT_TARGET_SLOTS];
};
extern InputTargetList input_targets;

// ---- NumberScan: one item of READ or INPUT #, reset at the start of each scan ----
constexpr int32_t NUM_SCAN_MAX_DIGITS = 256;
constexpr uint8_t NUM_RADIX_DECIMAL = 0;
constexpr uint8_t NUM_RADIX_HEX = 1;
constexpr uint8_t NUM_RADIX_OCTAL = 2;
struct NumberScan {
    uint16_t digit_count;
    // Significant digits as ASCII: a decimal item drops its leading zeros, a
    // hexadecimal or octal one keeps them.
    char digits[NUM_SCAN_MAX_DIGITS];
    int64_t exponent;  // a decimal item's value is d1.d2d3... x 10^exponent
    uint8_t negative;
    uint8_t radix;
    long double float_value;  // written by num_scan_to_float
    int64_t int_value;        // written by num_scan_to_int64
    uint64_t uint_value;      // written by num_scan_to_uint64
};
extern NumberScan num_scan;

// Results of a field scan.
constexpr int32_t NUM_SCAN_OK = 0;
constexpr int32_t NUM_SCAN_TOO_MANY = 1;  // too many digits
constexpr int32_t NUM_SCAN_NO_ITEM = 2;   // no item left (end of the DATA or the file)
constexpr int32_t NUM_SCAN_SYNTAX = 3;    // malformed item (or an error raised)

// The item grammar, fed one byte at a time. A strict feed (DATA) calls a byte outside
// the grammar a syntax error; a lenient one (INPUT # fields) ends the item before it
// (and after "&" a byte other than H or O ends it with the value 0).
constexpr int32_t NUM_FEED_TAKEN = 0;     // the byte is part of the item
constexpr int32_t NUM_FEED_END = 1;       // the item ends before this byte (a comma, or
                                          // leniently any byte outside the grammar)
constexpr int32_t NUM_FEED_SYNTAX = 2;    // strict only: the byte is no part of any item
constexpr int32_t NUM_FEED_TOO_MANY = 3;  // a 257th digit or a 19th exponent digit
void num_scan_start();
int32_t num_scan_feed(uint8_t byte, int32_t lenient);
// The item has ended: adds the explicit exponent, and a zero item loses its sign.
void num_scan_finish();

// Scans the DATA item at *position (advanced past the item and its comma; left
// where it stopped on a syntax error or too many digits).
int32_t num_scan_buffer_field(const uint8_t* data, int32_t* position, int32_t length);

// Conversions of the scanned item: 1 with the value in num_scan, 0 out of range.
int32_t num_scan_to_float();
int32_t num_scan_to_int64();  // rounds half away from zero
int32_t num_scan_to_uint64();
// 1 when the item's first fractional digit is 5 or more.
int32_t num_scan_round_up();

// A 64-bit value from its two 32-bit halves.
inline int64_t num_make_int64(uint32_t high, uint32_t low) {
    return static_cast<int64_t>((uint64_t{high} << 32) | low);
}
inline uint64_t num_make_uint64(uint32_t high, uint32_t low) {
    return (uint64_t{high} << 32) | low;
}

// Fits a scanned value to a numeric TypeWord: a single must stay within its range;
// an integer of n bits (below 64) is rounded (ties to even) and must lie in its
// type's range, where a hexadecimal or octal item counts as unsigned and reads as its
// two's complement in a signed target. False when it does not fit. Shared by READ and
// INPUT #.
bool num_fit_to_type(TypeWord type, int32_t radix_item, long double* value);

// READ into a numeric variable of the TypeWord: errors 4 (no DATA left), 2 (malformed
// item) and 6 (out of range), the last two with the position restored; 0 after one.
long double basic_read_num(const uint8_t* data, int32_t* position, int32_t length, TypeWord type);
int64_t basic_read_int64(const uint8_t* data, int32_t* position, int32_t length);
uint64_t basic_read_uint64(const uint8_t* data, int32_t* position, int32_t length);
// READ into a string variable: error 4 with the variable emptied when no item is
// left or bytes follow a closing quote.
void basic_read_str(const uint8_t* data, int32_t* position, int32_t length, BasicString* variable);

// VAL: the number at the start of the text (blanks and tabs skipped anywhere);
// a hexadecimal or octal number longer than 64 bits raises 6 and gives 0.
long double basic_val(BasicString* s);
