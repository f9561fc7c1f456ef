// The CodePageTable: the Unicode code point that each of the 256 text bytes shows.
#pragma once

#include <cstdint>

// Process-wide; changed only by font_set_codepage_entry.
extern uint16_t cp_code_page_table[256];
