// Textured triangles. Relies on the image records (pixels, sizes, blending switch,
// clear colour), the handle rule and the blending pixel write. The fill runs in 16.16
// fixed point, scan line by scan line, clipped to the destination; the source
// repeats when a source point lies near or beyond its edges ("wrap mode"), and
// shifting the triangle by whole source sizes first lets most such triangles use the
// plain sampling again.
//
// Every fixed-point value is held in 64 bits: after the shift by whole source sizes
// the three values of an axis can span more than 32 bits allow, and the per-row
// products are formed in 128 bits. An edge that is clipped at the top, or whose
// section lay wholly above the image, is placed at its first visible row straight
// from its top vertex; two triangles that share an edge then hold the same values on
// every row, which keeps the seamless option's promise of drawing each pixel of a
// shared edge once.
#include "screen/triangles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "screen/images.h"

namespace {

constexpr int64_t kOne = 65536;
constexpr int64_t kHalf = 0x8000;
// Source fixed values and destination coordinates accepted.
constexpr int64_t kSourceLimit = 16383 * kOne + 0x7FA6;
constexpr int64_t kDestLimit = 16383;
// Within this many units of the source's edges a point needs the repeating sampler.
constexpr int64_t kWrapMargin = 16;

struct Vertex {
    int64_t x;  // fixed
    int64_t y;  // row
    int64_t sx, sy;
};

struct Edge {
    int64_t x, sx, sy;
    int64_t step_x, step_sx, step_sy;
    int64_t top_row, bottom_row;
    Vertex top, bottom;
};

Edge make_edge(const Vertex& a, const Vertex& b) {
    Edge e{};
    e.top = a.y <= b.y ? a : b;
    e.bottom = a.y <= b.y ? b : a;
    e.top_row = e.top.y;
    e.bottom_row = e.bottom.y;
    e.x = e.top.x;
    e.sx = e.top.sx;
    e.sy = e.top.sy;
    const int64_t rows = e.bottom_row - e.top_row;
    if (rows != 0) {
        e.step_x = (e.bottom.x - e.top.x) / rows;
        e.step_sx = (e.bottom.sx - e.top.sx) / rows;
        e.step_sy = (e.bottom.sy - e.top.sy) / rows;
    }
    return e;
}

void step(Edge& e) {
    e.x += e.step_x;
    e.sx += e.step_sx;
    e.sy += e.step_sy;
}

// The edge's values at `row`, from its top vertex; a flat edge keeps its values.
void place(Edge& e, int64_t row) {
    const int64_t rows = e.bottom_row - e.top_row;
    if (rows == 0) return;
    const int64_t k = row - e.top_row;
    e.x = e.top.x + (e.bottom.x - e.top.x) * k / rows;
    e.sx = e.top.sx + (e.bottom.sx - e.top.sx) * k / rows;
    e.sy = e.top.sy + (e.bottom.sy - e.top.sy) * k / rows;
}

int64_t mul_div(int64_t a, int64_t b, int64_t divisor) {
    return static_cast<int64_t>(static_cast<__int128>(a) * b / divisor);
}

// The variants of the pixel write.
enum Kind { kBlend32, kCopy32, kClear8, kCopy8 };

struct Fill {
    ImageRecord* dest;
    const uint8_t* source;
    int64_t source_width, source_height;
    int32_t clear;
    bool seamless;
};

template <bool Wrap>
inline int64_t source_at(const Fill& f, int64_t sx, int64_t sy) {
    int64_t px = sx >> 16, py = sy >> 16;
    if constexpr (Wrap) {
        px %= f.source_width;
        if (px < 0) px += f.source_width;
        py %= f.source_height;
        if (py < 0) py += f.source_height;
    }
    return py * f.source_width + px;
}

template <Kind K>
inline void write(const Fill& f, int64_t x, int64_t row, int64_t from) {
    const int64_t at = row * f.dest->width + x;
    if constexpr (K == kBlend32) {
        uint32_t colour;
        memcpy(&colour, f.source + from * 4, 4);
        img_plot_pixel(*f.dest, static_cast<int32_t>(x), static_cast<int32_t>(row), colour);
    } else if constexpr (K == kCopy32) {
        memcpy(f.dest->pixels + at * 4, f.source + from * 4, 4);
    } else if constexpr (K == kClear8) {
        const uint8_t index = f.source[from];
        if (index != f.clear) f.dest->pixels[at] = index;
    } else {
        f.dest->pixels[at] = f.source[from];
    }
}

// One run of pixels; the loop tests nothing but its end.
template <Kind K, bool Wrap>
void run(const Fill& f, int64_t row, int64_t xs, int64_t xe, int64_t csx, int64_t csy, int64_t dsx,
         int64_t dsy) {
    for (int64_t x = xs; x <= xe; ++x) {
        write<K>(f, x, row, source_at<Wrap>(f, csx, csy));
        csx += dsx;
        csy += dsy;
    }
}

bool inside_source(const Fill& f, int64_t sx, int64_t sy) {
    return sx >= 0 && sy >= 0 && (sx >> 16) < f.source_width && (sy >> 16) < f.source_height;
}

template <Kind K, bool Wrap>
void span(const Fill& f, int64_t row, const Edge& left, const Edge& right) {
    const int64_t width = f.dest->width;
    const int64_t lx = left.x, rx = right.x;
    int64_t xs = lx >> 16, xe = rx >> 16;
    if (!(xs < width && xe >= 0)) return;
    int64_t dsx = 0, dsy = 0;
    if (xs != xe) {
        dsx = mul_div(right.sx - left.sx, kOne, rx - lx);
        dsy = mul_div(right.sy - left.sy, kOne, rx - lx);
    }
    int64_t csx = left.sx, csy = left.sy;
    int64_t frac_left = (lx & 0xFFFF) - kHalf, frac_right = (rx & 0xFFFF) - kHalf;
    // End pixels take their edge's own source point; the repeating sampler is exact
    // for any point, so they use it.
    if (frac_right < 0) {
        if (!f.seamless && xe < width) write<K>(f, xe, row, source_at<true>(f, right.sx, right.sy));
        --xe;
    } else if (f.seamless) {
        --xe;
    }
    if (xe < 0 || xe < xs) return;
    if (frac_left > 0) {
        if (xs >= 0) write<K>(f, xs, row, source_at<true>(f, left.sx, left.sy));
        ++xs;
        if (xs > xe) return;
        frac_left -= kOne;
    }
    csx += mul_div(dsx, -frac_left, kOne);
    csy += mul_div(dsy, -frac_left, kOne);
    if (xs < 0) {
        csx += static_cast<int64_t>(static_cast<__int128>(right.sx - left.sx) * kOne * -xs /
                                    (rx - lx));
        csy += static_cast<int64_t>(static_cast<__int128>(right.sy - left.sy) * kOne * -xs /
                                    (rx - lx));
        xs = 0;
    }
    if (xe >= width) xe = width - 1;
    if (xe < xs) return;
    if constexpr (!Wrap) {
        // The plain sampler reads no further than the row's two ends; should rounding
        // ever carry one outside the source, the row samples with the repeating one.
        const __int128 n = xe - xs;
        const __int128 end_x = csx + n * dsx, end_y = csy + n * dsy;
        if (!inside_source(f, csx, csy) || end_x < 0 || end_y < 0 ||
            (end_x >> 16) >= f.source_width || (end_y >> 16) >= f.source_height) {
            run<K, true>(f, row, xs, xe, csx, csy, dsx, dsy);
            return;
        }
    }
    run<K, Wrap>(f, row, xs, xe, csx, csy, dsx, dsy);
}

template <Kind K, bool Wrap>
void fill_triangle(const Fill& f, const Vertex (&v)[3]) {
    const int64_t height = f.dest->height;
    Edge edges[3] = {make_edge(v[0], v[1]), make_edge(v[1], v[2]), make_edge(v[2], v[0])};
    int flat = 0, last_flat = -1;
    for (int i = 0; i < 3; ++i)
        if (edges[i].top_row == edges[i].bottom_row) {
            ++flat;
            last_flat = i;
        }
    Edge left = edges[0], right = edges[1], third = edges[2];
    bool last_section = true;
    if (flat == 0) {
        if (third.top_row < left.top_row) std::swap(third, left);
        if (third.top_row < right.top_row) std::swap(third, right);
        last_section = false;
    } else if (flat == 1) {
        if (last_flat == 0) std::swap(third, left);
        if (last_flat == 1) std::swap(third, right);
    } else {
        // All three on one row: one span between the outermost vertices (of equal
        // ones, the last).
        int lo = 0, hi = 0;
        for (int i = 0; i < 3; ++i) {
            if (v[i].x <= v[lo].x) lo = i;
            if (v[i].x >= v[hi].x) hi = i;
        }
        left.x = v[lo].x;
        left.sx = v[lo].sx;
        left.sy = v[lo].sy;
        right.x = v[hi].x;
        right.sx = v[hi].sx;
        right.sy = v[hi].sy;
    }
    int64_t first_row = left.top_row;
    int64_t last_row = std::min(left.bottom_row, right.bottom_row);
    {
        const int64_t h = last_row - first_row;
        const int64_t left_mid = left.x + left.step_x * h / 2;
        const int64_t right_mid = right.x + right.step_x * h / 2;
        if (left_mid > right_mid) std::swap(left, right);
    }
    bool skipped = false;
    for (;;) {
        if (last_section && f.seamless) --last_row;
        if (first_row >= height) return;
        if (last_row < 0) {
            if (last_section) return;
            // The whole section lies above the image: the edges are placed where the
            // next one becomes visible.
            skipped = true;
        } else {
            if (first_row < 0 || skipped) {
                if (first_row < 0) first_row = 0;
                place(left, first_row);
                place(right, first_row);
            }
            if (last_row >= height) last_row = height - 1;
            for (int64_t row = first_row; row <= last_row; ++row) {
                span<K, Wrap>(f, row, left, right);
                if (row != last_row) {
                    step(left);
                    step(right);
                }
            }
        }
        if (last_section || last_row >= height - 1) return;
        if (left.bottom_row < right.bottom_row)
            left = third;
        else
            right = third;
        first_row = third.top_row + 1;
        last_row = third.bottom_row;
        if (!skipped) {
            step(left);
            step(right);
        }
        last_section = true;
    }
}

template <Kind K>
void fill_kind(const Fill& f, const Vertex (&v)[3], bool wrap) {
    if (wrap)
        fill_triangle<K, true>(f, v);
    else
        fill_triangle<K, false>(f, v);
}

// A source coordinate to fixed point: the product truncated toward zero, plus half
// a pixel. False when it lies outside the accepted range (NaN included).
bool source_fixed(float s, int64_t* out) {
    const double product = std::trunc(static_cast<double>(s) * kOne);
    if (!(std::fabs(product) < 0x1p40)) return false;
    *out = static_cast<int64_t>(product) + kHalf;
    return *out >= -kSourceLimit && *out <= kSourceLimit;
}

// Shifts the three values of an axis by whole source sizes towards the first copy
// of the source.
void normalise(int64_t (&values)[3], int64_t size16, bool* moved) {
    const int64_t least = std::min({values[0], values[1], values[2]});
    int64_t shift = 0;
    if (least < 0)
        shift = size16 * ((least + 1) / -size16 + 1);
    else if (least >= size16)
        shift = -size16 * (least / size16);
    if (shift == 0) return;
    for (int64_t& value : values) value += shift;
    *moved = true;
}

bool strictly_inside(const int64_t (&values)[3], int64_t size16) {
    for (int64_t value : values)
        if (!(value > kWrapMargin - 1 && value < size16 - kWrapMargin)) return false;
    return true;
}

}  // namespace

void gfx_map_triangle(float sx1, float sy1, float sx2, float sy2, float sx3, float sy3,
                      int32_t source_handle, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2,
                      int32_t dx3, int32_t dy3, int32_t dest_handle, uint32_t options) {
    const int32_t source_index =
        img_resolve_handle(source_handle, options & GFX_TRIANGLE_SOURCE, img_source_index);
    if (!source_index) return;
    const int32_t dest_index =
        img_resolve_handle(dest_handle, options & GFX_TRIANGLE_DESTINATION, img_dest_index);
    if (!dest_index) return;
    ImageRecord& source = *img_record(source_index);
    ImageRecord& dest = *img_record(dest_index);
    if (source.is_text || dest.is_text || source.bytes_per_pixel != dest.bytes_per_pixel) {
        rt_raise_error(5);
        return;
    }

    const int64_t width16 = static_cast<int64_t>(source.width) * kOne;
    const int64_t height16 = static_cast<int64_t>(source.height) * kOne;
    const float source_points[6] = {sx1, sx2, sx3, sy1, sy2, sy3};
    int64_t xs[3], ys[3];
    bool wrap = false;
    for (int i = 0; i < 6; ++i) {
        int64_t value;
        if (!source_fixed(source_points[i], &value)) {
            rt_raise_error(5);
            return;
        }
        const int64_t size16 = i < 3 ? width16 : height16;
        if (value <= kWrapMargin - 1 || value >= size16 - kWrapMargin) wrap = true;
        if (i < 3)
            xs[i] = value;
        else
            ys[i - 3] = value;
    }
    if (wrap) {
        bool moved = false;
        normalise(xs, width16, &moved);
        normalise(ys, height16, &moved);
        if (moved && strictly_inside(xs, width16) && strictly_inside(ys, height16)) wrap = false;
    }

    const int32_t dest_points[6] = {dx1, dx2, dx3, dy1, dy2, dy3};
    for (int32_t value : dest_points)
        if (value < -kDestLimit || value > kDestLimit) {
            rt_raise_error(5);
            return;
        }
    Vertex v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = {static_cast<int64_t>(dest_points[i]) * kOne + kHalf, dest_points[3 + i], xs[i],
                ys[i]};

    const int32_t min_x = std::min({dx1, dx2, dx3}), max_x = std::max({dx1, dx2, dx3});
    const int32_t min_y = std::min({dy1, dy2, dy3}), max_y = std::max({dy1, dy2, dy3});
    if (max_y < 0 || min_y >= dest.height || max_x < 0 || min_x >= dest.width) return;

    const Fill f{&dest,         source.pixels,      source.width,
                 source.height, source.clear_color, (options & GFX_TRIANGLE_SEAMLESS) != 0};
    if (dest.bytes_per_pixel == 4) {
        if (source.no_blend || dest.no_blend)
            fill_kind<kCopy32>(f, v, wrap);
        else
            fill_kind<kBlend32>(f, v, wrap);
    } else if (source.clear_color != -1) {
        fill_kind<kClear8>(f, v, wrap);
    } else {
        fill_kind<kCopy8>(f, v, wrap);
    }
}
