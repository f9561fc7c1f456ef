// PSET, PRESET and POINT: one pixel of the destination image written, one pixel of
// the source image (or the last point) read. Each maps its coordinates with its own
// rounding.
#pragma once

#include <cstdint>

// Bits of PSET's and PRESET's given mask.
constexpr uint32_t GFX_PSET_STEP = 1;
constexpr uint32_t GFX_PSET_COLOR = 2;

// PSET [STEP](x, y)[, colour]: the colour defaults to the foreground colour.
void basic_pset(float x, float y, uint32_t color, uint32_t given);
// PRESET [STEP](x, y)[, colour]: the colour defaults to the background colour.
void basic_preset(float x, float y, uint32_t color, uint32_t given);

// POINT(x, y) (form not 0) reads the source image: the pixel's stored value (a
// palette index, or the whole 0xAARRGGBB word of a 32-bit image, hence a double),
// -1 outside the view. POINT(n) (form 0) reports the destination's last point: 0
// and 1 in pixels of the view, 2 and 3 as stored; other n raise 5.
double basic_point(float a, float b, int32_t form);
