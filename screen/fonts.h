// Fonts: the FontTable of built-in and loaded fonts.
#pragma once

#include <cstdint>

// The style bits of a font number (1 BOLD, 2 ITALIC, 4 UNDERLINE, 8 DONTBLEND,
// 16 MONOSPACE, 32 UNICODE); 0 for a number without a font.
uint32_t font_style_bits(int32_t font);
