// PAINT: the flood fill (over edge neighbours) of the destination image from a seed up
// to pixels of a border colour, kept inside the view rectangle, in its colour form
// (palette images, 32-bit images storing or blending the colour) and its tile form.
#pragma once

#include <cstdint>

struct BasicString;

// Bits of PAINT's given mask.
constexpr uint32_t GFX_PAINT_STEP = 1;        // the point has STEP
constexpr uint32_t GFX_PAINT_COLOR = 2;       // colour given (the tile form: tile given)
constexpr uint32_t GFX_PAINT_BORDER = 4;      // border given
constexpr uint32_t GFX_PAINT_BACKGROUND = 8;  // background string given

// PAINT [STEP](x, y)[, colour][, border][, background]. The colour defaults to the
// foreground colour and the border to the colour; a background string is refused
// with a colour (error 5), only its presence counts. Leaves the last point at the
// point and the draw colour at the colour, also when nothing is painted. DRAW's P
// command calls this.
void basic_paint(float x, float y, uint32_t color, uint32_t border, const BasicString* background,
                 uint32_t given);
// The fills of 32-bit images, storing the colour (blending off) or blending it into
// each reached pixel exactly once; same arguments and bits as basic_paint.
void gfx_paint_fill_noblend(float x, float y, uint32_t color, uint32_t border, uint32_t given);
void gfx_paint_fill_blend(float x, float y, uint32_t color, uint32_t border, uint32_t given);

// PAINT [STEP](x, y), tile[, border][, background] on a palette image: the region is
// filled with the tile pattern (rows repeating down, anchored at pixel (0, 0)). Error
// 5 for a text page, a 32-bit image, a missing, empty or too long tile (64 rows;
// 256 bytes at 4 bits per pixel) and a background string of 0 or more than 255
// bytes. Given bits as basic_paint, bit 2 meaning the tile is given.
void basic_paint_tile(float x, float y, const BasicString* tile, uint32_t border,
                      const BasicString* background, uint32_t given);

// PAINT in two steps, so that the fill can be held against other fills in the
// tests: take the arguments (errors, defaults, masks, the draw colour and the last
// point, as above), then flood from the seed.
enum class PaintKind : uint8_t { palette, store, blend, tile };

// A decoded tile: up to 64 rows of up to 8 pixels, and the background value that
// the tile may paint over (-1 none).
struct PaintTile {
    uint8_t pixels[64][8];
    int32_t width;
    int32_t rows;
    int32_t background;
};

struct PaintJob {
    PaintKind kind;
    uint32_t color, border;            // masked on palette images; the tile form has no colour
    int32_t seed_x, seed_y;            // the seed pixel
    int32_t left, top, right, bottom;  // the view cut to the image: the flood stays inside
    PaintTile tile;
};

// The first step of basic_paint and basic_paint_tile on the destination image: true
// when there is a flood to run, false when the statement ends (an error, a seed
// outside the view or on a pixel that stops the fill).
bool gfx_paint_take(float x, float y, uint32_t color, uint32_t border,
                    const BasicString* background, uint32_t given, PaintJob* job);
bool gfx_paint_take_tile(float x, float y, const BasicString* tile, uint32_t border,
                         const BasicString* background, uint32_t given, PaintJob* job);
