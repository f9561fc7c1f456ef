// PSET, PRESET and POINT. Relies on the image records (the pixel write and the point
// mapping), the pixel layer's source read and drawable rectangle, and the rounding
// helpers. PSET maps through extended precision to a 64-bit integer and keeps its low
// 32 bits, so coordinates beyond the 32-bit range wrap and NaN lands on 0.
#include "screen/points.h"

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/images.h"
#include "screen/lines.h"

namespace {

// One axis of PSET's mapping: rounded to 64 bits, ties to even, low 32 bits kept.
int32_t pset_axis(const ImageRecord& image, float value, float scale, float offset,
                  int32_t origin) {
    if (image.coord_mode == 2) {
        long double mapped = static_cast<long double>(value) * scale + offset;
        auto low = static_cast<uint32_t>(num_round_extended_to_quad(mapped));
        return static_cast<int32_t>(low + static_cast<uint32_t>(origin));
    }
    auto low = static_cast<uint32_t>(num_round_extended_to_quad(value));
    if (image.coord_mode == 1) low += static_cast<uint32_t>(origin);
    return static_cast<int32_t>(low);
}

// POINT(0) and POINT(1): the last point in pixels of the view, without its origin.
int32_t last_point_pixel(const ImageRecord& image, float value, float scale, float offset) {
    if (image.coord_mode == 2)
        return num_round_single_to_long(
            static_cast<float>(static_cast<long double>(value) * scale + offset));
    return num_round_single_to_long(value);
}

}  // namespace

void basic_pset(float x, float y, uint32_t color, uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text || image.mode == 0) {
        rt_raise_error(5);
        return;
    }
    if (given & GFX_PSET_STEP) {
        x += image.last_x;
        y += image.last_y;
    }
    image.last_x = x;
    image.last_y = y;
    if (!(given & GFX_PSET_COLOR)) color = image.fg_color;
    image.draw_color = color;
    int32_t px =
        pset_axis(image, x, image.window_scale_x, image.window_offset_x, image.view_origin_x);
    int32_t py =
        pset_axis(image, y, image.window_scale_y, image.window_offset_y, image.view_origin_y);
    // Pixel coordinates test against the image; mapped ones against the view, cut to
    // the image.
    int32_t left = 0, top = 0, right = image.width - 1, bottom = image.height - 1;
    if (image.coord_mode != 0 && !gfx_drawable_rect(image, &left, &top, &right, &bottom)) return;
    if (px < left || px > right || py < top || py > bottom) return;
    gfx_plot_pixel_unclipped(px, py, color);
}

void basic_preset(float x, float y, uint32_t color, uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    if (!(given & GFX_PSET_COLOR)) {
        color = img_dest->bg_color;
        given |= GFX_PSET_COLOR;
    }
    basic_pset(x, y, color, given);
}

double basic_point(float a, float b, int32_t form) {
    if (form != 0) {
        if (!img_source) return 0;
        const ImageRecord& image = *img_source;
        if (image.is_text) {
            rt_raise_error(5);
            return 0;
        }
        int32_t px, py;
        img_map_point(image, a, b, &px, &py);
        int32_t left, top, right, bottom;
        if (!gfx_drawable_rect(image, &left, &top, &right, &bottom)) return -1;
        if (px < left || px > right || py < top || py > bottom) return -1;
        return static_cast<double>(gfx_read_pixel_source(px, py));
    }
    if (!img_dest) return 0;
    const ImageRecord& image = *img_dest;
    if (image.is_text) {
        rt_raise_error(5);
        return 0;
    }
    switch (num_round_single_to_long(a)) {
        case 0:
            return last_point_pixel(image, image.last_x, image.window_scale_x,
                                    image.window_offset_x);
        case 1:
            return last_point_pixel(image, image.last_y, image.window_scale_y,
                                    image.window_offset_y);
        case 2:
            return image.last_x;
        case 3:
            return image.last_y;
        default:
            rt_raise_error(5);
            return 0;
    }
}
