// PAINT flood fill. Relies on the image records (pixel layout, the blending pixel
// write, the point mapping), the drawable rectangle of the pixel layer and the
// checked size helpers. The fill reaches every pixel inside the view that is joined
// to the seed through edge neighbours that can be filled, and writes each of them
// once, so a blended colour reaches each pixel exactly once. It works on runs of a
// row: a run is filled whole, then the rows above and below it are looked at over
// its extent (and the row it came from over what sticks out past its parent), so
// every pixel is looked at a bounded number of times. A map of visited pixels keeps
// a filled pixel from being filled again, since the value written may be one the
// fill still passes (a border other than the colour, a tile, a blend). The list of
// runs still to look at grows as a fill needs it; a fill that cannot get the memory
// stops with error 7 and leaves the map clean. DRAW's P command reaches the fill
// through basic_paint.
#include "screen/paint.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"
#include "core/strings.h"
#include "core/unaligned.h"
#include "screen/images.h"
#include "screen/lines.h"

namespace {

// A filled run of row y - dy from x1 to x2; row y is looked at next over that extent.
struct FloodSpan {
    int32_t y, x1, x2, dy;
};

struct SpanStack {
    FloodSpan* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

constexpr size_t kFirstSpans = 4096;
constexpr int64_t kFirstMapCells = 640 * 480;

// The work storage: made on the first fill and kept; the map is all zeros between
// fills. Program thread only.
SpanStack flood_spans;
uint8_t* visited_map = nullptr;
int64_t visited_cells = 0;

// Doubles the stack; false when the memory cannot be had (the stack is unchanged).
bool grow_spans(SpanStack& stack) {
    int64_t entries = stack.capacity ? static_cast<int64_t>(stack.capacity) * 2 : kFirstSpans;
    int64_t bytes;
    if (!rt_checked_mul(entries, static_cast<int64_t>(sizeof(FloodSpan)), &bytes)) return false;
    auto* items = static_cast<FloodSpan*>(realloc(stack.items, static_cast<size_t>(bytes)));
    if (!items) return false;
    stack.items = items;
    stack.capacity = static_cast<size_t>(entries);
    return true;
}

// A zeroed map of at least width x height cells; false when it cannot be had.
bool ensure_visited_map(const ImageRecord& image) {
    int64_t cells;
    if (!rt_checked_mul(image.width, image.height, &cells)) return false;
    if (cells <= visited_cells) return true;
    if (cells < kFirstMapCells) cells = kFirstMapCells;
    free(visited_map);
    visited_cells = 0;
    visited_map = static_cast<uint8_t*>(calloc(static_cast<size_t>(cells), 1));
    if (!visited_map) return false;
    visited_cells = cells;
    return true;
}

// Eight bytes that are each 0 or 1 packed into eight bits, the first byte in bit 0.
inline uint32_t pack_byte_flags(uint64_t flags) {
    return static_cast<uint32_t>((flags * 0x0102040810204080ull) >> 56);
}

// Bit i set when byte i of the eight at `bytes` equals `value`.
inline uint32_t bytes_equal8(const uint8_t* bytes, uint8_t value) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t differ = unaligned_load64(bytes) ^ (0x0101010101010101ull * value);
    // Exact per byte (no borrow between bytes): the top bit of a byte is set only
    // where the byte is zero.
    uint64_t zero = ~(((differ & kLow7) + kLow7) | differ | kLow7);
    return pack_byte_flags(zero >> 7);
}

// Bit i set when the pixel test holds for pixel at + i (x + i); for kinds without a
// faster way.
template <class Kind>
uint32_t blocked8_by_pixel(const Kind& kind, size_t at, int32_t x, int32_t y) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < 8; ++i)
        bits |= static_cast<uint32_t>(kind.blocked(at + i, x + i, y)) << i;
    return bits;
}

// The row scans of a flood: a pixel stops a run when it is marked in the visited
// map or the kind blocks it (blocked: a pixel the fill neither writes nor spreads
// from). Eight pixels at a time where the row allows.
template <class Kind>
struct RowScan {
    const Kind& kind;
    const uint8_t* map;

    bool stops(size_t at, int32_t x, int32_t y) const { return map[at] || kind.blocked(at, x, y); }
    uint32_t stops8(size_t at, int32_t x, int32_t y) const {
        return pack_byte_flags(unaligned_load64(map + at)) | kind.blocked8(at, x, y);
    }

    // The first x from x to last that stops (or, not `wanted`, that is open), else
    // last + 1. `row` is the index of the row's pixel 0.
    int32_t find(size_t row, int32_t x, int32_t last, int32_t y, bool wanted) const {
        for (; x + 7 <= last; x += 8) {
            uint32_t bits = stops8(row + x, x, y);
            if (!wanted) bits = ~bits & 0xFF;
            if (bits) return x + std::countr_zero(bits);
        }
        while (x <= last && stops(row + x, x, y) != wanted) ++x;
        return x;
    }

    // The first pixel of the open run that ends at x (x is open), not before first.
    int32_t run_start(size_t row, int32_t x, int32_t first, int32_t y) const {
        for (; x - 8 >= first; x -= 8) {
            uint32_t bits = stops8(row + x - 8, x - 8, y);
            if (bits) return x - 8 + std::bit_width(bits);
        }
        while (x - 1 >= first && !stops(row + x - 1, x - 1, y)) --x;
        return x;
    }
};

// Floods from the seed (inside the job's rectangle and not blocked). Only the rows
// the flood reached are cleared afterwards, so a small fill in a large image does not
// clear the whole map.
template <class Kind>
void flood(const ImageRecord& image, const PaintJob& job, const Kind& kind) {
    if (!ensure_visited_map(image) || (flood_spans.capacity == 0 && !grow_spans(flood_spans))) {
        rt_raise_error(7);
        return;
    }
    const size_t width = image.width;
    uint8_t* map = visited_map;
    const RowScan<Kind> scan{kind, map};
    const int32_t seed_x = job.seed_x, seed_y = job.seed_y;
    int32_t top_row = seed_y, bottom_row = seed_y;
    bool out_of_memory = false;
    SpanStack& spans = flood_spans;

    auto fill_run = [&](size_t row, int32_t x1, int32_t x2, int32_t y) {
        memset(map + row + x1, 1, static_cast<size_t>(x2 - x1) + 1);
        kind.fill(row + x1, x1, x2, y);
        top_row = std::min(top_row, y);
        bottom_row = std::max(bottom_row, y);
    };
    auto push = [&](int32_t y, int32_t x1, int32_t x2, int32_t dy) {
        if (y < job.top || y > job.bottom) return;
        if (spans.count == spans.capacity && !grow_spans(spans)) {
            out_of_memory = true;
            return;
        }
        spans.items[spans.count++] = {y, x1, x2, dy};
    };

    size_t seed_row = static_cast<size_t>(seed_y) * width;
    int32_t first = scan.run_start(seed_row, seed_x, job.left, seed_y);
    int32_t last = scan.find(seed_row, seed_x + 1, job.right, seed_y, true) - 1;
    fill_run(seed_row, first, last, seed_y);
    push(seed_y - 1, first, last, -1);
    push(seed_y + 1, first, last, 1);

    while (spans.count && !out_of_memory) {
        const FloodSpan span = spans.items[--spans.count];
        const int32_t y = span.y;
        const size_t row = static_cast<size_t>(y) * width;
        int32_t x = scan.find(row, span.x1, span.x2, y, false);
        while (x <= span.x2) {
            // Only a run through the span's first pixel can reach further left: any
            // later run starts just after a pixel that stops.
            int32_t run_first = x == span.x1 ? scan.run_start(row, x, job.left, y) : x;
            int32_t run_last = scan.find(row, x + 1, job.right, y, true) - 1;
            fill_run(row, run_first, run_last, y);
            push(y + span.dy, run_first, run_last, span.dy);
            // The row the span came from was filled over the span's extent; what the
            // run has beyond it is still to be looked at there.
            if (run_first < span.x1) push(y - span.dy, run_first, span.x1 - 1, -span.dy);
            if (run_last > span.x2) push(y - span.dy, span.x2 + 1, run_last, -span.dy);
            x = scan.find(row, run_last + 2, span.x2, y, false);
        }
    }
    spans.count = 0;
    memset(map + static_cast<size_t>(top_row) * width, 0,
           static_cast<size_t>(bottom_row - top_row + 1) * width);
    if (out_of_memory) rt_raise_error(7);
}

// The kinds of fill: what blocks a pixel and how a run is written. `at` is the
// pixel index of x (of x1 for fill).
struct PaletteFill {
    uint8_t* pixels;
    uint8_t border, value;
    bool blocked(size_t at, int32_t, int32_t) const { return pixels[at] == border; }
    uint32_t blocked8(size_t at, int32_t, int32_t) const {
        return bytes_equal8(pixels + at, border);
    }
    void fill(size_t at, int32_t x1, int32_t x2, int32_t) const {
        memset(pixels + at, value, static_cast<size_t>(x2 - x1) + 1);
    }
};

struct StoreFill {
    uint32_t* pixels;
    uint32_t border, value;
    bool blocked(size_t at, int32_t, int32_t) const { return pixels[at] == border; }
    uint32_t blocked8(size_t at, int32_t x, int32_t y) const {
        return blocked8_by_pixel(*this, at, x, y);
    }
    void fill(size_t at, int32_t x1, int32_t x2, int32_t) const {
        std::fill_n(pixels + at, static_cast<size_t>(x2 - x1) + 1, value);
    }
};

struct BlendFill {
    ImageRecord& image;
    const uint32_t* pixels;
    uint32_t border, value;
    bool blocked(size_t at, int32_t, int32_t) const { return pixels[at] == border; }
    uint32_t blocked8(size_t at, int32_t x, int32_t y) const {
        return blocked8_by_pixel(*this, at, x, y);
    }
    void fill(size_t, int32_t x1, int32_t x2, int32_t y) const {
        for (int32_t x = x1; x <= x2; ++x) img_plot_pixel(image, x, y, value);
    }
};

// The tile form: each pixel takes its tile pixel (the tile anchored at pixel (0, 0)).
// A pixel already showing its tile pixel stops the spread, unless that tile pixel is
// the background value, which the tile may paint over.
struct TileFill {
    uint8_t* pixels;
    const PaintTile* tile;
    uint8_t border;
    uint8_t tile_pixel(int32_t x, int32_t y) const {
        return tile->pixels[y % tile->rows][x % tile->width];
    }
    bool blocked(size_t at, int32_t x, int32_t y) const {
        uint8_t value = pixels[at];
        if (value == border) return true;
        int32_t wanted = tile_pixel(x, y);
        return value == wanted && wanted != tile->background;
    }
    uint32_t blocked8(size_t at, int32_t x, int32_t y) const {
        return blocked8_by_pixel(*this, at, x, y);
    }
    void fill(size_t at, int32_t x1, int32_t x2, int32_t y) const {
        for (int32_t x = x1; x <= x2; ++x)
            pixels[at + static_cast<size_t>(x - x1)] = tile_pixel(x, y);
    }
};

// Moves the last point to the PAINT point (single-precision sums with STEP) and
// maps it to the seed pixel. False when the seed lies outside the view.
bool place_seed(ImageRecord& image, float x, float y, uint32_t given, PaintJob* job) {
    if (given & GFX_PAINT_STEP) {
        x += image.last_x;
        y += image.last_y;
    }
    image.last_x = x;
    image.last_y = y;
    img_map_point(image, x, y, &job->seed_x, &job->seed_y);
    if (!gfx_drawable_rect(image, &job->left, &job->top, &job->right, &job->bottom)) return false;
    return job->seed_x >= job->left && job->seed_x <= job->right && job->seed_y >= job->top &&
           job->seed_y <= job->bottom;
}

// Calls work with the fill of the job's kind on the destination.
template <class Work>
void with_fill(const PaintJob& job, Work work) {
    ImageRecord& image = *img_dest;
    auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    const auto border = static_cast<uint8_t>(job.border);
    switch (job.kind) {
        case PaintKind::palette:
            work(PaletteFill{image.pixels, border, static_cast<uint8_t>(job.color)});
            return;
        case PaintKind::store:
            work(StoreFill{pixels, job.border, job.color});
            return;
        case PaintKind::blend:
            work(BlendFill{image, pixels, job.border, job.color});
            return;
        case PaintKind::tile:
            work(TileFill{image.pixels, &job.tile, border});
            return;
    }
}

// True when the seed (in the view) is not blocked: a seed on the border, or one
// already showing its tile pixel, paints nothing.
bool seed_open(const PaintJob& job) {
    const size_t at = static_cast<size_t>(job.seed_y) * img_dest->width + job.seed_x;
    bool open = false;
    with_fill(job, [&](const auto& fill) { open = !fill.blocked(at, job.seed_x, job.seed_y); });
    return open;
}

// The colour form once its kind is known: defaults, masking, draw colour, last point.
bool take_colour(float x, float y, uint32_t color, uint32_t border, uint32_t given, PaintKind kind,
                 PaintJob* job) {
    ImageRecord& image = *img_dest;
    if (!(given & GFX_PAINT_COLOR)) color = image.fg_color;
    if (!(given & GFX_PAINT_BORDER)) border = color;
    if (kind == PaintKind::palette) {
        color &= image.color_mask;
        border &= image.color_mask;
    }
    image.draw_color = color;
    job->kind = kind;
    job->color = color;
    job->border = border;
    return place_seed(image, x, y, given, job) && seed_open(*job);
}

void run(const PaintJob& job) {
    with_fill(job, [&job](const auto& fill) { flood(*img_dest, job, fill); });
}

// The 32-bit fills are reached through basic_paint, which has made the tests; these
// guards only keep a stray call from writing a palette image as 32-bit pixels.
bool dest_is_32bit() {
    return !rt_error_pending() && img_dest && !img_dest->is_text && img_dest->bytes_per_pixel == 4;
}

constexpr int32_t kMaxTileRows = 64;

// Decodes the tile string by the image's bits per pixel; false for a tile that is
// empty or too long.
bool decode_tile(const BasicString& text, int32_t bits_per_pixel, uint32_t color_mask,
                 PaintTile* tile) {
    int32_t length = text.length;
    int32_t bytes_per_row = bits_per_pixel == 4 ? 4 : 1;
    if (length <= 0 || length > kMaxTileRows * bytes_per_row) return false;
    memset(tile->pixels, 0, sizeof tile->pixels);
    tile->rows = (length + bytes_per_row - 1) / bytes_per_row;
    tile->width = bits_per_pixel == 8 ? 1 : bits_per_pixel == 2 ? 4 : 8;
    for (int32_t row = 0; row < tile->rows; ++row) {
        for (int32_t plane = 0; plane < bytes_per_row; ++plane) {
            int32_t at = row * bytes_per_row + plane;
            uint8_t byte = at < length ? text.text[at] : 0;
            for (int32_t column = 0; column < tile->width; ++column) {
                uint8_t value;
                switch (bits_per_pixel) {
                    case 1:
                        value = (byte >> (7 - column)) & 1;
                        break;
                    case 2:
                        value = (byte >> (6 - 2 * column)) & 3;
                        break;
                    case 4:
                        value = ((byte >> (7 - column)) & 1) << plane;
                        break;
                    default:
                        value = byte;
                        break;
                }
                tile->pixels[row][column] |= value;
            }
        }
        for (int32_t column = 0; column < tile->width; ++column)
            tile->pixels[row][column] &= static_cast<uint8_t>(color_mask);
    }
    return true;
}

// The background value that a background string names, by bits per pixel; -1 when
// it names none. Without a string the background is 0.
int32_t background_value(const BasicString* text, int32_t bits_per_pixel) {
    if (!text) return 0;
    const uint8_t* bytes = text->text;
    switch (bits_per_pixel) {
        case 8:
            return bytes[0];
        case 4: {
            int32_t value = 0;
            for (int32_t plane = 0; plane < 4 && plane < text->length; ++plane) {
                if (bytes[plane] == 255)
                    value |= 1 << plane;
                else if (bytes[plane] != 0)
                    return -1;
            }
            return value;
        }
        case 2: {
            int32_t field = bytes[0] & 3;
            for (int32_t shift = 2; shift < 8; shift += 2)
                if (((bytes[0] >> shift) & 3) != field) return -1;
            return field;
        }
        default:
            // One bit a pixel: all zeros or all ones name colour 0 or 1.
            return bytes[0] == 0 ? 0 : bytes[0] == 255 ? 1 : -1;
    }
}

}  // namespace

bool gfx_paint_take(float x, float y, uint32_t color, uint32_t border,
                    const BasicString* background, uint32_t given, PaintJob* job) {
    if (rt_error_pending() || !img_dest) return false;
    const ImageRecord& image = *img_dest;
    if (image.is_text || (given & GFX_PAINT_BACKGROUND)) {
        rt_raise_error(5);
        return false;
    }
    PaintKind kind = image.bytes_per_pixel != 4 ? PaintKind::palette
                     : image.no_blend           ? PaintKind::store
                                                : PaintKind::blend;
    return take_colour(x, y, color, border, given, kind, job);
}

bool gfx_paint_take_tile(float x, float y, const BasicString* tile_text, uint32_t border,
                         const BasicString* background, uint32_t given, PaintJob* job) {
    if (rt_error_pending() || !img_dest) return false;
    ImageRecord& image = *img_dest;
    // How a tile would map onto 32-bit pixels is not defined: refused like a text page.
    if (image.is_text || image.bytes_per_pixel != 1 || !(given & GFX_PAINT_COLOR) || !tile_text) {
        rt_raise_error(5);
        return false;
    }
    if (!decode_tile(*tile_text, image.bits_per_pixel, image.color_mask, &job->tile)) {
        rt_raise_error(5);
        return false;
    }
    const BasicString* background_text = (given & GFX_PAINT_BACKGROUND) ? background : nullptr;
    if ((given & GFX_PAINT_BACKGROUND) &&
        (!background || background->length <= 0 || background->length > 255)) {
        rt_raise_error(5);
        return false;
    }
    job->tile.background = background_value(background_text, image.bits_per_pixel);
    if (!(given & GFX_PAINT_BORDER)) border = image.fg_color;
    job->kind = PaintKind::tile;
    job->color = 0;
    job->border = border & image.color_mask;
    return place_seed(image, x, y, given, job) && seed_open(*job);
}

void basic_paint(float x, float y, uint32_t color, uint32_t border, const BasicString* background,
                 uint32_t given) {
    PaintJob job;
    if (gfx_paint_take(x, y, color, border, background, given, &job)) run(job);
}

void gfx_paint_fill_noblend(float x, float y, uint32_t color, uint32_t border, uint32_t given) {
    PaintJob job;
    if (dest_is_32bit() && take_colour(x, y, color, border, given, PaintKind::store, &job))
        run(job);
}

void gfx_paint_fill_blend(float x, float y, uint32_t color, uint32_t border, uint32_t given) {
    PaintJob job;
    if (dest_is_32bit() && take_colour(x, y, color, border, given, PaintKind::blend, &job))
        run(job);
}

void basic_paint_tile(float x, float y, const BasicString* tile_text, uint32_t border,
                      const BasicString* background, uint32_t given) {
    PaintJob job;
    if (gfx_paint_take_tile(x, y, tile_text, border, background, given, &job)) run(job);
}
