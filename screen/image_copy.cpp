// Image copy with scaling and mirroring. Relies on the image records and the handle
// rule (screen/images.h), the rounding helpers (corners and samples) and the blend
// tables (32-bit pixels onto a blending image); printing calls the record core with
// private records of its own.
//
// Corners and clipping are worked in 64 bits: a corner may lie anywhere in the 32-bit
// range (or be the far-away value of a NaN), and the spans and clipping steps of such
// corners pass it. Every sample is clamped to the source as well: a single
// destination column or row is not clipped against the source, and a running sum of
// steps may stray a hair past the source's last pixel.
#include "screen/image_copy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/images.h"

namespace {

// The scaled path's source edges lie just inside the outer edges of the first and
// last source pixels, so that every source pixel gets its share of the destination.
constexpr double kEdgeInset = 0.499999;
constexpr double kLeftClipTest = -0.4999999;
constexpr double kRightClipTest = 0.5000001;
constexpr double kRightClipCount = 0.500001;

enum class PixelRule { PaletteToPalette, PaletteToRgb, RgbRaw, RgbBlend };

struct Rect {
    int64_t x1, y1, x2, y2;
};

struct CopyJob {
    const ImageRecord* source;
    ImageRecord* dest;
    int32_t clear;  // the palette source's transparent index; -1 none
    const uint32_t* palette;
};

constexpr uint32_t kNoPalette[256] = {};

// One corner coordinate through its image's coordinate state.
int64_t corner_axis(double v, uint8_t mode, float scale, float offset, int32_t origin) {
    if (mode == 2) {
        float world = static_cast<float>(static_cast<long double>(v) * scale + offset);
        return static_cast<int64_t>(num_round_single_to_long(world)) + origin;
    }
    int64_t pixel = num_round_single_to_long(static_cast<float>(v));
    return mode == 0 ? pixel : pixel + origin;
}

void map_corner(const ImageRecord& image, double x, double y, int64_t* px, int64_t* py) {
    *px = corner_axis(x, image.coord_mode, image.window_scale_x, image.window_offset_x,
                      image.view_origin_x);
    *py = corner_axis(y, image.coord_mode, image.window_scale_y, image.window_offset_y,
                      image.view_origin_y);
}

int64_t clamp_sample(int64_t value, int64_t last) {
    return value < 0 ? 0 : value > last ? last : value;
}

void put_in_order(Rect& r) {
    if (r.x2 < r.x1) std::swap(r.x1, r.x2);
    if (r.y2 < r.y1) std::swap(r.y1, r.y2);
}

bool runs_backwards(int64_t d1, int64_t d2, int64_t s1, int64_t s2) {
    return (d2 < d1 && s1 < s2) || (s2 < s1 && d1 < d2);
}

template <PixelRule R>
inline void copy_pixel(const CopyJob& job, uint8_t* dest_row, int32_t dx, const uint8_t* source_row,
                       int32_t sx, int32_t dy) {
    if constexpr (R == PixelRule::PaletteToPalette) {
        uint8_t index = source_row[sx];
        if (index != job.clear) dest_row[dx] = index;
    } else if constexpr (R == PixelRule::PaletteToRgb) {
        uint8_t index = source_row[sx];
        if (index != job.clear) reinterpret_cast<uint32_t*>(dest_row)[dx] = job.palette[index];
    } else if constexpr (R == PixelRule::RgbRaw) {
        reinterpret_cast<uint32_t*>(dest_row)[dx] =
            reinterpret_cast<const uint32_t*>(source_row)[sx];
    } else {
        img_plot_pixel(*job.dest, dx, dy, reinterpret_cast<const uint32_t*>(source_row)[sx]);
    }
}

// True when a copied pixel is always stored as it comes: rows may then be moved whole.
template <PixelRule R>
bool stores_unchanged(const CopyJob& job) {
    if constexpr (R == PixelRule::RgbRaw) return true;
    if constexpr (R == PixelRule::PaletteToPalette) return job.clear < 0 || job.clear > 255;
    return false;
}

uint8_t* row_at(const ImageRecord& image, int64_t y) {
    return image.pixels + static_cast<size_t>(y) * image.width * image.bytes_per_pixel;
}

// Plain path over clipped rectangles of equal size.
template <PixelRule R>
void copy_plain(const CopyJob& job, const Rect& d, const Rect& s, bool mirror_x, bool mirror_y) {
    const ImageRecord& source = *job.source;
    ImageRecord& dest = *job.dest;
    int32_t count = static_cast<int32_t>(d.x2 - d.x1 + 1);
    size_t pixel = dest.bytes_per_pixel;
    bool block = !mirror_x && stores_unchanged<R>(job);
    for (int64_t j = 0; j <= d.y2 - d.y1; ++j) {
        int64_t sy = mirror_y ? s.y2 - j : s.y1 + j;
        int32_t dy = static_cast<int32_t>(d.y1 + j);
        uint8_t* dest_row = row_at(dest, dy);
        const uint8_t* source_row = row_at(source, sy);
        if (block) {
            memmove(dest_row + d.x1 * pixel, source_row + s.x1 * pixel, count * pixel);
            continue;
        }
        int32_t dx = static_cast<int32_t>(d.x1);
        if (mirror_x) {
            int32_t sx = static_cast<int32_t>(s.x2);
            for (int32_t i = 0; i < count; ++i)
                copy_pixel<R>(job, dest_row, dx + i, source_row, sx - i, dy);
        } else {
            int32_t sx = static_cast<int32_t>(s.x1);
            for (int32_t i = 0; i < count; ++i)
                copy_pixel<R>(job, dest_row, dx + i, source_row, sx + i, dy);
        }
    }
}

// Scaled path: `columns` holds the source column of each destination column from
// dx1 on, the same for every row.
template <PixelRule R>
void copy_scaled_rows(const CopyJob& job, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2,
                      const uint16_t* columns, double y_first, double step_y, bool mirror_y) {
    const ImageRecord& source = *job.source;
    ImageRecord& dest = *job.dest;
    int32_t count = dx2 - dx1 + 1;
    size_t pixel = dest.bytes_per_pixel;
    // A destination row that samples the same source row as the row before it
    // repeats that row, when pixels are stored as they come.
    bool repeat = stores_unchanged<R>(job) || (R == PixelRule::PaletteToRgb && job.clear < 0);
    double y = y_first;
    int64_t last_row = source.height - 1;
    int64_t previous_sy = -1;
    const uint8_t* previous_row = nullptr;
    for (int32_t j = 0; j <= dy2 - dy1; ++j) {
        int32_t dy = mirror_y ? dy2 - j : dy1 + j;
        int64_t sy = clamp_sample(num_round_double_to_long(y), last_row);
        y += step_y;
        uint8_t* dest_row = row_at(dest, dy);
        if (repeat && sy == previous_sy) {
            memcpy(dest_row + dx1 * pixel, previous_row + dx1 * pixel, count * pixel);
            continue;
        }
        const uint8_t* source_row = row_at(source, sy);
        for (int32_t i = 0; i < count; ++i)
            copy_pixel<R>(job, dest_row, dx1 + i, source_row, columns[i], dy);
        previous_sy = sy;
        previous_row = dest_row;
    }
}

// One axis of the plain path: each step trims the other span by the same amount,
// from the end that meets the trimmed side (the far end when mirrored). The
// destination is cut to its image first, then the source to its own.
void clip_plain_axis(int64_t* d1, int64_t* d2, int64_t* s1, int64_t* s2, int64_t dest_size,
                     int64_t source_size, bool mirror) {
    if (*d1 < 0) {
        if (mirror)
            *s2 += *d1;
        else
            *s1 -= *d1;
        *d1 = 0;
    }
    if (*d2 >= dest_size) {
        int64_t n = *d2 - dest_size + 1;
        if (mirror)
            *s1 += n;
        else
            *s2 -= n;
        *d2 = dest_size - 1;
    }
    if (*s1 < 0) {
        if (mirror)
            *d2 += *s1;
        else
            *d1 -= *s1;
        *s1 = 0;
    }
    if (*s2 >= source_size) {
        int64_t n = *s2 - source_size + 1;
        if (mirror)
            *d1 += n;
        else
            *d2 -= n;
        *s2 = source_size - 1;
    }
}

template <PixelRule R>
void run_plain(const CopyJob& job, Rect d, Rect s, bool mirror_x, bool mirror_y) {
    // The two axes do not meet: each is clipped on its own.
    clip_plain_axis(&d.x1, &d.x2, &s.x1, &s.x2, job.dest->width, job.source->width, mirror_x);
    clip_plain_axis(&d.y1, &d.y2, &s.y1, &s.y2, job.dest->height, job.source->height, mirror_y);
    if (d.x2 < d.x1 || d.y2 < d.y1) return;
    copy_plain<R>(job, d, s, mirror_x, mirror_y);
}

// One axis of the scaled path: clips the destination span [*d1, *d2] and the source
// edges against both images. False when nothing of the span is left.
bool clip_scaled_axis(int64_t* d1, int64_t* d2, double* e1, double* e2, double step, bool mirror,
                      int64_t dest_size, int64_t source_size, bool span) {
    if (*d1 < 0) {
        if (mirror)
            *e2 += step * static_cast<double>(*d1);
        else
            *e1 -= step * static_cast<double>(*d1);
        *d1 = 0;
    }
    if (*d2 >= dest_size) {
        int64_t n = *d2 - dest_size + 1;
        if (mirror)
            *e1 += step * static_cast<double>(n);
        else
            *e2 -= step * static_cast<double>(n);
        *d2 = dest_size - 1;
    }
    if (*d2 < *d1) return false;
    if (!span) return true;
    // Counts beyond what is left of the span empty it; compared in floating point
    // first, since a tiny step over a far-away edge gives counts past 64 bits.
    double left = static_cast<double>(*d2 - *d1 + 1);
    if (*e1 < kLeftClipTest) {
        double n = std::trunc((-*e1 - kEdgeInset) / step + 1.0);
        if (!(n < left)) return false;
        int64_t whole = static_cast<int64_t>(n);
        if (mirror)
            *d2 -= whole;
        else
            *d1 += whole;
        *e1 += step * n;
        left -= n;
    }
    double right_edge = static_cast<double>(source_size) - kRightClipTest;
    if (*e2 > right_edge) {
        double n =
            std::trunc((*e2 - (static_cast<double>(source_size) - kRightClipCount)) / step + 1.0);
        if (!(n < left)) return false;
        int64_t whole = static_cast<int64_t>(n);
        if (mirror)
            *d1 += whole;
        else
            *d2 -= whole;
        *e2 -= step * n;
    }
    return *d1 <= *d2;
}

template <PixelRule R>
void run_scaled(const CopyJob& job, Rect d, const Rect& s, bool mirror_x, bool mirror_y) {
    int64_t span_x = d.x2 - d.x1, span_y = d.y2 - d.y1;
    double ex1 = static_cast<double>(s.x1) - kEdgeInset,
           ex2 = static_cast<double>(s.x2) + kEdgeInset;
    double ey1 = static_cast<double>(s.y1) - kEdgeInset,
           ey2 = static_cast<double>(s.y2) + kEdgeInset;
    double step_x = span_x ? (ex2 - ex1) / static_cast<double>(span_x) : 0.0;
    double step_y = span_y ? (ey2 - ey1) / static_cast<double>(span_y) : 0.0;
    // Destination clipping of both axes comes before the source clipping of either.
    int64_t dx1 = d.x1, dx2 = d.x2, dy1 = d.y1, dy2 = d.y2;
    if (!clip_scaled_axis(&dx1, &dx2, &ex1, &ex2, step_x, mirror_x, job.dest->width,
                          job.source->width, false) ||
        !clip_scaled_axis(&dy1, &dy2, &ey1, &ey2, step_y, mirror_y, job.dest->height,
                          job.source->height, false) ||
        !clip_scaled_axis(&dx1, &dx2, &ex1, &ex2, step_x, mirror_x, job.dest->width,
                          job.source->width, span_x != 0) ||
        !clip_scaled_axis(&dy1, &dy2, &ey1, &ey2, step_y, mirror_y, job.dest->height,
                          job.source->height, span_y != 0))
        return;

    // Destination sides are at most 32767, so the columns fit 16 bits.
    uint16_t columns[IMG_MAX_SIDE + 1];
    int32_t count = static_cast<int32_t>(dx2 - dx1 + 1);
    int64_t last_column = job.source->width - 1;
    double x = ex1 - step_x;
    for (int32_t i = 0; i < count; ++i) {
        x += step_x;
        int64_t column = clamp_sample(num_round_double_to_long(x), last_column);
        columns[mirror_x ? count - 1 - i : i] = static_cast<uint16_t>(column);
    }
    copy_scaled_rows<R>(job, static_cast<int32_t>(dx1), static_cast<int32_t>(dy1),
                        static_cast<int32_t>(dx2), static_cast<int32_t>(dy2), columns, ey1, step_y,
                        mirror_y);
}

template <PixelRule R>
void run(const CopyJob& job, const Rect& d, const Rect& s, bool plain, bool mirror_x,
         bool mirror_y) {
    if (plain)
        run_plain<R>(job, d, s, mirror_x, mirror_y);
    else
        run_scaled<R>(job, d, s, mirror_x, mirror_y);
}

}  // namespace

int32_t img_copy_records(const ImageRecord& source, ImageRecord& dest,
                         const ImageCopyCorners& corners, uint32_t options) {
    if (source.is_text || dest.is_text) return 5;
    if (source.bytes_per_pixel == 4 && dest.bytes_per_pixel == 1) return 5;
    if (&source == &dest) return 5;
    bool dest_first = options & IMG_COPY_DEST_FIRST;
    bool dest_second = dest_first && (options & IMG_COPY_DEST_SECOND);
    bool source_first = options & IMG_COPY_SOURCE_FIRST;
    bool source_second = source_first && (options & IMG_COPY_SOURCE_SECOND);
    if (source_first && !source_second && !dest_second) return 5;
    if (!source.pixels || !dest.pixels || source.width == 0 || source.height == 0 ||
        dest.width == 0 || dest.height == 0)
        return 0;

    Rect d{0, 0, 0, 0}, s{0, 0, 0, 0};
    if (dest_first) map_corner(dest, corners.dest_x1, corners.dest_y1, &d.x1, &d.y1);
    if (dest_second) map_corner(dest, corners.dest_x2, corners.dest_y2, &d.x2, &d.y2);
    if (source_first) map_corner(source, corners.source_x1, corners.source_y1, &s.x1, &s.y1);
    if (source_second) map_corner(source, corners.source_x2, corners.source_y2, &s.x2, &s.y2);

    int64_t sw = source.width, sh = source.height, dw = dest.width, dh = dest.height;
    const Rect whole_source{0, 0, sw - 1, sh - 1}, whole_dest{0, 0, dw - 1, dh - 1};
    int64_t dest_across = std::abs(d.x2 - d.x1), dest_down = std::abs(d.y2 - d.y1);
    int64_t source_across = std::abs(s.x2 - s.x1), source_down = std::abs(s.y2 - s.y1);
    bool plain = true, may_mirror = true;
    if (dest_second && source_second) {
        plain = dest_across == source_across && dest_down == source_down;
    } else if (dest_second && !source_first) {
        s = whole_source;
        plain = dest_across + 1 == sw && dest_down + 1 == sh;
    } else if (dest_second) {
        s.x2 = s.x1 + dest_across;
        s.y2 = s.y1 + dest_down;
    } else if (source_second && !dest_first) {
        d = whole_dest;
        plain = source_across + 1 == dw && source_down + 1 == dh;
    } else if (source_second) {
        d.x2 = d.x1 + source_across;
        d.y2 = d.y1 + source_down;
    } else if (dest_first) {
        s = whole_source;
        d.x2 = d.x1 + sw - 1;
        d.y2 = d.y1 + sh - 1;
        may_mirror = false;
    } else {
        s = whole_source;
        d = whole_dest;
        plain = sw == dw && sh == dh;
        may_mirror = false;
    }
    bool mirror_x = false, mirror_y = false;
    if (may_mirror) {
        mirror_x = runs_backwards(d.x1, d.x2, s.x1, s.x2);
        mirror_y = runs_backwards(d.y1, d.y2, s.y1, s.y2);
        put_in_order(d);
        put_in_order(s);
    }

    CopyJob job{&source, &dest, -1, kNoPalette};
    if (source.bytes_per_pixel == 1) {
        job.clear = source.clear_color;
        if (source.palette) job.palette = source.palette->entries;
        if (dest.bytes_per_pixel == 1)
            run<PixelRule::PaletteToPalette>(job, d, s, plain, mirror_x, mirror_y);
        else
            run<PixelRule::PaletteToRgb>(job, d, s, plain, mirror_x, mirror_y);
    } else if (source.no_blend || dest.no_blend) {
        run<PixelRule::RgbRaw>(job, d, s, plain, mirror_x, mirror_y);
    } else {
        run<PixelRule::RgbBlend>(job, d, s, plain, mirror_x, mirror_y);
    }
    return 0;
}

void img_copy_scaled(double dest_x1, double dest_y1, double dest_x2, double dest_y2,
                     int32_t source_handle, int32_t dest_handle, double source_x1, double source_y1,
                     double source_x2, double source_y2, uint32_t options) {
    int32_t source_index =
        img_resolve_handle(source_handle, options & IMG_COPY_SOURCE_HANDLE, img_source_index);
    if (!source_index) return;
    if (img_record(source_index)->is_text) {
        rt_raise_error(5);
        return;
    }
    int32_t dest_index =
        img_resolve_handle(dest_handle, options & IMG_COPY_DEST_HANDLE, img_dest_index);
    if (!dest_index) return;
    ImageCopyCorners corners{dest_x1,   dest_y1,   dest_x2,   dest_y2,
                             source_x1, source_y1, source_x2, source_y2};
    int32_t error =
        img_copy_records(*img_record(source_index), *img_record(dest_index), corners, options);
    if (error) rt_raise_error(error);
}
