// The keyboard INPUT and LINE INPUT statement: the user types one line on the write
// page, checked keystroke by keystroke against the targets of the InputTargetList
// (core/number_scan.h), which receive their values while the line is typed. A key
// that would make the line unreadable into its targets is taken back at once; there
// is no message and no request to type the line again.
#pragma once

#include <cstdint>

// Reads one line into targets 1 to `count` of the InputTargetList; `newline` non-zero
// ends the input with a new line on the page. Returns at once while an error is
// pending, and as soon as the threads are being stopped (the targets then hold what
// was typed so far). LINE INPUT is a first target with TYPE_STRING | TYPE_LINE_INPUT:
// the whole line is one string field.
void basic_input(int32_t count, int32_t newline);

// Radix kinds of num_scan_input_radix.
constexpr int32_t INPUT_RADIX_NONE = 0;  // not a radix number
constexpr int32_t INPUT_RADIX_HEX = 1;
constexpr int32_t INPUT_RADIX_OCTAL = 2;

// Reads a field typed as "&H..." or "&O..." (any case): the kind, with the 64-bit
// value in *value. An empty text and "&" alone count as hexadecimal 0, and "&H" or
// "&O" without digits as 0 of their kind. At most 16 hexadecimal digits, or 22 octal
// digits whose first is 0 or 1; anything else is INPUT_RADIX_NONE.
int32_t num_scan_input_radix(const char* text, int32_t length, uint64_t* value);
