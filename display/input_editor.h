// The keyboard INPUT and LINE INPUT statement: the user types one line on the write
// page, checked keystroke by keystroke against the targets of the InputTargetList
// (core/number_scan.h), which receive their values while the line is typed.
#pragma once

#include <cstdint>

// Reads one line into targets 1 to `count` of the InputTargetList; `newline` non-zero
// ends the input with a new line on the page. Returns at once while an error is
// pending.
void basic_input(int32_t count, int32_t newline);
