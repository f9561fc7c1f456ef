// What the screen tests read back: the character cells of the text page in the
// emulated video memory, the pixels of the destination image, and text printed
// through the screen's own output path.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory.h"
#include "core/unaligned.h"
#include "screen/images.h"
#include "screen/text_output.h"

// The cell (character in the low byte, attribute in the high byte) at (row, column),
// from 1, of a text page `columns` wide at segment &HB800.
inline uint16_t cell(int row, int column, int columns = 80) {
    const uint8_t* p = mem_conventional + 0xB8000 + ((row - 1) * columns + (column - 1)) * 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A pixel of the destination image: one byte a pixel, or four.
inline uint8_t pixel(int x, int y) {
    return img_dest->pixels[y * img_dest->width + x];
}
inline uint32_t pixel32(int x, int y) {
    return unaligned_load32(img_dest->pixels + (static_cast<size_t>(y) * img_dest->width + x) * 4);
}

// Prints the text at the cursor, as PRINT does, with or without the line end.
inline void print(const std::string& text, bool newline) {
    scr_print_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), newline);
}
