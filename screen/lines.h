// The pixel layer under the graphics statements: clipping a line to a rectangle,
// writing one pixel inside the view, reading one pixel of the source image,
// rectangle fills, solid and styled lines, and the LINE statement with its box and
// filled-box forms. Everything draws into the destination image and reads the
// source image (screen/images.h).
#pragma once

#include <cstdint>

struct ImageRecord;

// The result of the line clipper: whether anything is left, the clipped end points
// and how many pixels were cut off at the start of the line.
struct ClipResult {
    bool visible;
    int32_t x1, y1, x2, y2;
    int32_t skipped;
};

// Cuts the line (x1, y1)-(x2, y2) to the inclusive rectangle. A rectangle whose far
// corner lies before its first corner is empty: nothing is visible.
ClipResult gfx_clip_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t left, int32_t top,
                         int32_t right, int32_t bottom);

// The rectangle drawing may touch: the image's view intersected with the image
// itself (a WIDTH can leave a view larger than the image, or inverted). False when
// nothing of the view lies inside the image.
bool gfx_drawable_rect(const ImageRecord& image, int32_t* left, int32_t* top, int32_t* right,
                       int32_t* bottom);

// One pixel of the destination when it lies inside the view (and the image).
void gfx_plot_pixel_clipped(int32_t x, int32_t y, uint32_t color);
// The stored value of a pixel of the source image: palette images the byte ANDed
// with the colour mask, 32-bit images the whole word. No bounds test: callers test.
uint32_t gfx_read_pixel_source(int32_t x, int32_t y);

// Fills the inclusive rectangle of the destination (x1 <= x2, y1 <= y2, inside the
// image); no mapping and no clipping. 32-bit images blend as the pixel write does.
void gfx_fill_rect_device(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// The same fill on any image, blended or stored unchanged (CLS, scrolling).
void gfx_fill_rect_on(ImageRecord& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t color, bool blend);
// A filled box between two points in program coordinates, clipped to the view.
void gfx_fill_box(float x1, float y1, float x2, float y2, uint32_t color);
// The same box with colours stored unchanged on 32-bit images (CLS).
void gfx_fill_box_unblended(float x1, float y1, float x2, float y2, uint32_t color);

// A solid line between two pixels, clipped to the view.
void gfx_draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// A line between two points in program coordinates drawn with a 16-bit style: the
// first pixel uses bit 15; a clipped start keeps the pattern's phase.
void gfx_draw_line_styled(float x1, float y1, float x2, float y2, uint32_t color, int32_t style);

// LINE [[STEP](x1, y1)]-[STEP](x2, y2)[, colour][, B|BF][, style]. box: 0 line,
// 1 box, 2 filled box; given: 1 first point, 4 first point STEP, 2 second point
// STEP, 8 colour, 16 style.
void basic_line(float x1, float y1, float x2, float y2, uint32_t color, int32_t box, int32_t style,
                uint32_t given);
