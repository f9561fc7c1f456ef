// Clipping, pixels, boxes and lines. Relies on the image records (pixel layout,
// blending pixel write, the point mapping of img_map_point) and the rounding
// helpers. The clipper runs once per line; the stepping then writes each pixel of
// the clipped line without a bounds test of its own.
#include "screen/lines.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/images.h"

namespace {

bool inside(int64_t x, int64_t y, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

// A clipper coordinate: the double rounded to single precision and then to the
// nearest integer, ties to even.
int32_t clip_round(double value) {
    return num_round_single_to_long(static_cast<float>(value));
}

// Moves point p of the line p-q onto the rectangle's edge, trying the four edges in
// their fixed order. The slopes are formed in double; a zero divisor gives an
// infinity (or NaN), which simply makes a case not apply. False when no edge takes
// the point: the line misses the rectangle.
bool move_onto_edge(int64_t px, int64_t py, int64_t qx, int64_t qy, int32_t left, int32_t top,
                    int32_t right, int32_t bottom, int32_t* nx, int32_t* ny) {
    double dx = static_cast<double>(qx - px), dy = static_cast<double>(qy - py);
    double sx = dx / std::fabs(dy);
    double sy = dy / std::fabs(dx);
    if (px > right && sx < 0) {
        double y = static_cast<double>(py) + static_cast<double>(px - right) * sy;
        if (y >= top && y <= bottom) {
            *nx = right;
            *ny = clip_round(y);
            return true;
        }
    }
    if (px < left && sx > 0) {
        double y = static_cast<double>(py) + static_cast<double>(left - px) * sy;
        if (y >= top && y <= bottom) {
            *nx = left;
            *ny = clip_round(y);
            return true;
        }
    }
    if (py < top && sy > 0) {
        double x = static_cast<double>(px) + static_cast<double>(top - py) * sx;
        if (x >= left && x <= right) {
            *nx = clip_round(x);
            *ny = top;
            return true;
        }
    }
    if (py > bottom && sy < 0) {
        double x = static_cast<double>(px) + static_cast<double>(py - bottom) * sx;
        if (x >= left && x <= right) {
            *nx = clip_round(x);
            *ny = bottom;
            return true;
        }
    }
    return false;
}

// The stepped minor coordinate rounded half away from zero. The sum v + 0.5 is exact
// in double for a single-precision v, so the truncation sees the true value; the
// value is bounded by the clip rectangle's sides plus one line length, so the
// conversion is always in range.
int32_t round_half_away(float v) {
    double shifted = v < 0 ? static_cast<double>(v) - 0.5 : static_cast<double>(v) + 0.5;
    return static_cast<int32_t>(std::trunc(shifted));
}

// Steps the clipped line, calling plot(x, y) for every pixel whose pattern bit is 1
// (the pattern is rotated left before each pixel). The minor coordinate is kept
// inside [low, high] of the clip rectangle: the single-precision sum can drift on
// long lines, and no pixel may land outside the rectangle.
template <class Plot>
void step_line(const ClipResult& line, uint32_t pattern, int32_t left, int32_t top, int32_t right,
               int32_t bottom, Plot plot) {
    int32_t dx = std::abs(line.x1 - line.x2), dy = std::abs(line.y1 - line.y2);
    auto next_bit = [&pattern]() {
        pattern = (pattern << 1) | (pattern >> 31);
        return (pattern & 1) != 0;
    };
    if (dy < dx) {
        int32_t step = line.x2 < line.x1 ? -1 : 1;
        float minor = static_cast<float>(line.y1);
        float increment = static_cast<float>(line.y2 - line.y1) / static_cast<float>(dx);
        int32_t x = line.x1;
        for (int32_t i = 0; i <= dx; ++i) {
            if (next_bit()) {
                int32_t y = round_half_away(minor);
                y = y < top ? top : y > bottom ? bottom : y;
                plot(x, y);
            }
            x += step;
            minor += increment;
        }
        return;
    }
    int32_t step = line.y2 < line.y1 ? -1 : 1;
    float minor = static_cast<float>(line.x1);
    float increment =
        dy == 0 ? 0.0f : static_cast<float>(line.x2 - line.x1) / static_cast<float>(dy);
    int32_t y = line.y1;
    for (int32_t i = 0; i <= dy; ++i) {
        if (next_bit()) {
            int32_t x = round_half_away(minor);
            x = x < left ? left : x > right ? right : x;
            plot(x, y);
        }
        y += step;
        minor += increment;
    }
}

// Draws a clipped line on the destination with the plain store where the pixel write
// would store the colour unchanged, and the blending write otherwise.
void draw_clipped(ImageRecord& image, const ClipResult& line, uint32_t color, uint32_t pattern,
                  int32_t left, int32_t top, int32_t right, int32_t bottom) {
    size_t width = image.width;
    if (image.bytes_per_pixel == 1) {
        uint8_t* pixels = image.pixels;
        uint8_t value = static_cast<uint8_t>(color & image.color_mask);
        step_line(line, pattern, left, top, right, bottom, [&](int32_t x, int32_t y) {
            pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = value;
        });
        return;
    }
    uint32_t alpha = color >> 24;
    if (image.no_blend || alpha == 255) {
        auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
        step_line(line, pattern, left, top, right, bottom, [&](int32_t x, int32_t y) {
            pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = color;
        });
        return;
    }
    if (alpha == 0) return;
    step_line(line, pattern, left, top, right, bottom,
              [&](int32_t x, int32_t y) { img_plot_pixel(image, x, y, color); });
}

// The two halves of a 32-bit pattern hold the style's low 16 bits.
uint32_t style_pattern(int32_t style) {
    uint32_t bits = static_cast<uint32_t>(style) & 0xFFFF;
    return bits << 16 | bits;
}

}  // namespace

ClipResult gfx_clip_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t left, int32_t top,
                         int32_t right, int32_t bottom) {
    ClipResult result{false, x1, y1, x2, y2, 0};
    if (left > right || top > bottom) return result;
    bool same = x1 == x2 && y1 == y2;
    if (inside(x1, y1, left, top, right, bottom)) {
        if (same) {
            result.visible = true;
            return result;
        }
    } else {
        if (same || (x1 < left && x2 < left) || (x1 > right && x2 > right) ||
            (y1 < top && y2 < top) || (y1 > bottom && y2 > bottom))
            return result;
        int32_t nx, ny;
        if (!move_onto_edge(x1, y1, x2, y2, left, top, right, bottom, &nx, &ny)) return result;
        int64_t cut_x = std::llabs(static_cast<int64_t>(x1) - nx);
        int64_t cut_y = std::llabs(static_cast<int64_t>(y1) - ny);
        int64_t cut = cut_x > cut_y ? cut_x : cut_y;
        result.skipped = cut > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cut);
        result.x1 = nx;
        result.y1 = ny;
    }
    if (!inside(x2, y2, left, top, right, bottom)) {
        int32_t nx, ny;
        if (!move_onto_edge(x2, y2, result.x1, result.y1, left, top, right, bottom, &nx, &ny))
            return result;
        result.x2 = nx;
        result.y2 = ny;
    }
    result.visible = true;
    return result;
}

bool gfx_drawable_rect(const ImageRecord& image, int32_t* left, int32_t* top, int32_t* right,
                       int32_t* bottom) {
    *left = image.view_x1 < 0 ? 0 : image.view_x1;
    *top = image.view_y1 < 0 ? 0 : image.view_y1;
    *right = image.view_x2 > image.width - 1 ? image.width - 1 : image.view_x2;
    *bottom = image.view_y2 > image.height - 1 ? image.height - 1 : image.view_y2;
    return !image.is_text && image.pixels && *left <= *right && *top <= *bottom;
}

void gfx_plot_pixel_clipped(int32_t x, int32_t y, uint32_t color) {
    if (!img_dest) return;
    int32_t left, top, right, bottom;
    if (!gfx_drawable_rect(*img_dest, &left, &top, &right, &bottom)) return;
    if (!inside(x, y, left, top, right, bottom)) return;
    img_plot_pixel(*img_dest, x, y, color);
}

uint32_t gfx_read_pixel_source(int32_t x, int32_t y) {
    const ImageRecord& image = *img_source;
    size_t at = static_cast<size_t>(y) * image.width + static_cast<size_t>(x);
    if (image.bytes_per_pixel == 4) {
        uint32_t value;
        memcpy(&value, image.pixels + at * 4, 4);
        return value;
    }
    return image.pixels[at] & image.color_mask;
}

void gfx_fill_rect_on(ImageRecord& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t color, bool blend) {
    size_t width = image.width;
    size_t count = static_cast<size_t>(x2 - x1) + 1;
    if (image.bytes_per_pixel == 1) {
        uint8_t value = static_cast<uint8_t>(color & image.color_mask);
        for (int32_t y = y1; y <= y2; ++y)
            memset(image.pixels + static_cast<size_t>(y) * width + x1, value, count);
        return;
    }
    uint32_t alpha = color >> 24;
    if (!blend || image.no_blend || alpha == 255) {
        auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
        uint32_t* first = pixels + static_cast<size_t>(y1) * width + x1;
        for (size_t i = 0; i < count; ++i) first[i] = color;
        for (int32_t y = y1 + 1; y <= y2; ++y)
            memcpy(pixels + static_cast<size_t>(y) * width + x1, first, count * 4);
        return;
    }
    if (alpha == 0) return;
    for (int32_t y = y1; y <= y2; ++y)
        for (int32_t x = x1; x <= x2; ++x) img_plot_pixel(image, x, y, color);
}

void gfx_fill_rect_device(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
    gfx_fill_rect_on(*img_dest, x1, y1, x2, y2, color, true);
}

namespace {
void fill_box(float x1, float y1, float x2, float y2, uint32_t color, bool blend) {
    if (!img_dest) return;
    ImageRecord& image = *img_dest;
    int32_t left, top, right, bottom;
    if (!gfx_drawable_rect(image, &left, &top, &right, &bottom)) return;
    int32_t ax, ay, bx, by;
    img_map_point(image, x1, y1, &ax, &ay);
    img_map_point(image, x2, y2, &bx, &by);
    if (ax > bx) std::swap(ax, bx);
    if (ay > by) std::swap(ay, by);
    if (bx < left || ax > right || by < top || ay > bottom) return;
    ax = ax < left ? left : ax;
    ay = ay < top ? top : ay;
    bx = bx > right ? right : bx;
    by = by > bottom ? bottom : by;
    gfx_fill_rect_on(image, ax, ay, bx, by, color, blend);
}
}  // namespace

void gfx_fill_box(float x1, float y1, float x2, float y2, uint32_t color) {
    fill_box(x1, y1, x2, y2, color, true);
}

void gfx_fill_box_unblended(float x1, float y1, float x2, float y2, uint32_t color) {
    fill_box(x1, y1, x2, y2, color, false);
}

void gfx_draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
    if (!img_dest) return;
    ImageRecord& image = *img_dest;
    int32_t left, top, right, bottom;
    if (!gfx_drawable_rect(image, &left, &top, &right, &bottom)) return;
    ClipResult line = gfx_clip_line(x1, y1, x2, y2, left, top, right, bottom);
    if (!line.visible) return;
    draw_clipped(image, line, color, 0xFFFFFFFFu, left, top, right, bottom);
}

void gfx_draw_line_styled(float x1, float y1, float x2, float y2, uint32_t color, int32_t style) {
    if (!img_dest) return;
    ImageRecord& image = *img_dest;
    int32_t left, top, right, bottom;
    if (!gfx_drawable_rect(image, &left, &top, &right, &bottom)) return;
    int32_t ax, ay, bx, by;
    img_map_point(image, x1, y1, &ax, &ay);
    img_map_point(image, x2, y2, &bx, &by);
    ClipResult line = gfx_clip_line(ax, ay, bx, by, left, top, right, bottom);
    if (!line.visible) return;
    uint32_t pattern = style_pattern(style);
    int shift = line.skipped & 15;
    if (shift) pattern = (pattern << shift) | (pattern >> (32 - shift));
    if (pattern == 0) return;
    draw_clipped(image, line, color, pattern, left, top, right, bottom);
}

void basic_line(float x1, float y1, float x2, float y2, uint32_t color, int32_t box, int32_t style,
                uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    if (given & 1) {
        if (given & 4) {
            x1 += image.last_x;
            y1 += image.last_y;
        }
        image.last_x = x1;
        image.last_y = y1;
    } else {
        x1 = image.last_x;
        y1 = image.last_y;
    }
    if (given & 2) {
        x2 += image.last_x;
        y2 += image.last_y;
    }
    image.last_x = x2;
    image.last_y = y2;
    if (!(given & 8)) color = image.fg_color;
    image.draw_color = color;
    if (!(given & 16)) style = 0xFFFF;
    if (box == 2) {
        gfx_fill_box(x1, y1, x2, y2, color);
    } else if (box == 1) {
        gfx_draw_line_styled(x1, y1, x2, y1, color, style);
        gfx_draw_line_styled(x2, y1, x2, y2, color, style);
        gfx_draw_line_styled(x2, y2, x1, y2, color, style);
        gfx_draw_line_styled(x1, y2, x1, y1, color, style);
    } else {
        gfx_draw_line_styled(x1, y1, x2, y2, color, style);
    }
}
