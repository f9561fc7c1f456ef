// Graphics GET and PUT: a rectangle of the source image copied into an array in the
// classic packed layouts (1, 2, 4 and 8 bits a pixel) or as 32-bit values, and such
// an array put onto the destination image with one of five combining actions.
//
// The array: a 16-bit width field (pixels x bits per pixel at 1, 2 and 8 bits; pixels
// at 4 bits and on 32-bit images), a 16-bit height, then the rows, each starting on a
// byte boundary; at 4 bits a row is four plane rows (colour bits 1, 2, 4, 8).
#pragma once

#include <cstdint>

struct ByteBlock;

// Bits of GET's given mask.
constexpr uint32_t GFX_GET_STEP1 = 1;    // the first point has STEP
constexpr uint32_t GFX_GET_STEP2 = 2;    // the second point has STEP
constexpr uint32_t GFX_GET_OUTSIDE = 4;  // the rectangle may reach beyond the image

// Bits of PUT's given mask.
constexpr uint32_t GFX_PUT_STEP = 1;         // the point has STEP
constexpr uint32_t GFX_PUT_OUTSIDE = 2;      // the rectangle may reach beyond the image
constexpr uint32_t GFX_PUT_TRANSPARENT = 4;  // a transparent colour is given

// PUT's actions; any other value draws nothing.
constexpr uint32_t GFX_PUT_XOR = 0;
constexpr uint32_t GFX_PUT_PSET = 1;
constexpr uint32_t GFX_PUT_PRESET = 2;
constexpr uint32_t GFX_PUT_AND = 3;
constexpr uint32_t GFX_PUT_OR = 4;
constexpr uint32_t GFX_PUT_XOR2 = 5;

// Bytes of one array row of `width` pixels at `bits` per pixel; -1 for a depth that
// has no array layout.
int64_t gfx_get_put_row_bytes(int64_t width, int32_t bits);

// GET (x1, y1)-(x2, y2), array: the last point moves to the second point, then the
// rectangle (inside the image unless GFX_GET_OUTSIDE, pixels beyond it stored as the
// outside colour) is written to the array. Error 5 for a text page, a rectangle
// outside the image, a width or height the 16-bit header cannot hold, or an array
// too short; nothing is written then.
void basic_get_graphics(float x1, float y1, float x2, float y2, const ByteBlock* array,
                        uint32_t outside_color, uint32_t given);

// PUT (x, y), array, action: the array's rectangle combined into the destination at
// the point, pixels equal to the transparent colour (when given) left out. Error 5
// for a text page, a short array, a width field that does not fit the destination's
// layout, or a rectangle outside the image without GFX_PUT_OUTSIDE.
void basic_put_graphics(float x, float y, const ByteBlock* array, uint32_t action,
                        uint32_t transparent_color, uint32_t given);
