// PAINT flood fill. Relies on the image records (pixel layout, the blending pixel
// write, the point mapping), the drawable rectangle of the pixel layer and the
// checked size helpers. The flood is breadth first, one generation at a time, over
// the four edge neighbours of each pixel; a map of visited pixels makes every pixel
// be looked at once, so a blended colour reaches each pixel exactly once. The
// generation lists grow as a fill needs them (a large image can have a generation
// of far more than 65536 pixels); a fill that cannot get the memory stops with
// error 7 and leaves the map clean. DRAW's P command reaches the fill through
// basic_paint.
#include "screen/paint.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/checked.h"
#include "core/errors.h"
#include "core/strings.h"
#include "screen/images.h"
#include "screen/lines.h"

namespace {

// Direction bits of a generation entry, and the set a pixel reached by a step in
// each direction carries: every direction but the way back.
constexpr uint8_t kLeft = 1, kRight = 2, kUp = 4, kDown = 8;
constexpr uint8_t kSeedDirections = kLeft | kRight | kUp | kDown;
constexpr uint8_t kFromRight = kLeft | kUp | kDown;   // reached by a step left
constexpr uint8_t kFromLeft = kRight | kUp | kDown;   // reached by a step right
constexpr uint8_t kFromBelow = kLeft | kRight | kUp;  // reached by a step up
constexpr uint8_t kFromAbove = kLeft | kRight | kDown;

// Image sides stay below 32768, so a coordinate fits 16 bits.
struct FloodEntry {
    uint16_t x, y;
    uint8_t directions;
};

struct FloodList {
    FloodEntry* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

constexpr size_t kFirstListEntries = 65536;
constexpr int64_t kFirstMapCells = 640 * 480;

// The work storage: made on the first fill and kept; the map is all zeros between
// fills. Program thread only.
FloodList flood_current, flood_next;
uint8_t* visited_map = nullptr;
int64_t visited_cells = 0;

// Doubles a list; false when the memory cannot be had (the list is unchanged).
bool grow_list(FloodList& list) {
    int64_t entries = list.capacity ? static_cast<int64_t>(list.capacity) * 2 : kFirstListEntries;
    int64_t bytes;
    if (!rt_checked_mul(entries, static_cast<int64_t>(sizeof(FloodEntry)), &bytes)) return false;
    auto* items = static_cast<FloodEntry*>(realloc(list.items, static_cast<size_t>(bytes)));
    if (!items) return false;
    list.items = items;
    list.capacity = static_cast<size_t>(entries);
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

// The rectangle the flood stays in: the view, cut to the image.
struct FloodArea {
    int32_t left, top, right, bottom;
};

// Floods from the seed (inside the area). fillable(at, x, y) says whether a pixel
// is filled and spread from; fill(at, x, y) writes it. The caller has tested the
// seed. Only the rows the flood reached are cleared afterwards, so a small fill in a
// large image does not clear the whole map.
template <class Fillable, class Fill>
void flood(const ImageRecord& image, const FloodArea& area, int32_t seed_x, int32_t seed_y,
           Fillable fillable, Fill fill) {
    if (!ensure_visited_map(image) || (flood_current.capacity == 0 && !grow_list(flood_current))) {
        rt_raise_error(7);
        return;
    }
    const size_t width = image.width;
    uint8_t* map = visited_map;
    size_t seed_at = static_cast<size_t>(seed_y) * width + static_cast<size_t>(seed_x);
    fill(seed_at, seed_x, seed_y);
    map[seed_at] = 1;
    int32_t top_row = seed_y, bottom_row = seed_y;
    flood_current.count = 1;
    flood_current.items[0] = {static_cast<uint16_t>(seed_x), static_cast<uint16_t>(seed_y),
                              kSeedDirections};
    bool out_of_memory = false;

    // Marks a neighbour seen and, when it is fillable, fills it and queues it.
    auto visit = [&](size_t at, int32_t x, int32_t y, uint8_t directions) {
        if (map[at]) return;
        map[at] = 1;
        if (!fillable(at, x, y)) return;
        fill(at, x, y);
        if (flood_next.count == flood_next.capacity && !grow_list(flood_next)) {
            out_of_memory = true;
            return;
        }
        flood_next.items[flood_next.count++] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                                directions};
    };

    while (flood_current.count && !out_of_memory) {
        flood_next.count = 0;
        for (size_t i = 0; i < flood_current.count && !out_of_memory; ++i) {
            const FloodEntry entry = flood_current.items[i];
            int32_t x = entry.x, y = entry.y;
            size_t at = static_cast<size_t>(y) * width + static_cast<size_t>(x);
            if ((entry.directions & kLeft) && x > area.left) visit(at - 1, x - 1, y, kFromRight);
            if ((entry.directions & kRight) && x < area.right) visit(at + 1, x + 1, y, kFromLeft);
            if ((entry.directions & kUp) && y > area.top) {
                visit(at - width, x, y - 1, kFromBelow);
                if (y - 1 < top_row) top_row = y - 1;
            }
            if ((entry.directions & kDown) && y < area.bottom) {
                visit(at + width, x, y + 1, kFromAbove);
                if (y + 1 > bottom_row) bottom_row = y + 1;
            }
        }
        std::swap(flood_current, flood_next);
    }
    flood_current.count = flood_next.count = 0;
    memset(map + static_cast<size_t>(top_row) * width, 0,
           static_cast<size_t>(bottom_row - top_row + 1) * width);
    if (out_of_memory) rt_raise_error(7);
}

// Moves the last point to the PAINT point (single-precision sums with STEP) and
// maps it to the seed pixel. False when the seed lies outside the view.
bool place_seed(ImageRecord& image, float x, float y, uint32_t given, FloodArea* area,
                int32_t* seed_x, int32_t* seed_y) {
    if (given & GFX_PAINT_STEP) {
        x += image.last_x;
        y += image.last_y;
    }
    image.last_x = x;
    image.last_y = y;
    img_map_point(image, x, y, seed_x, seed_y);
    if (!gfx_drawable_rect(image, &area->left, &area->top, &area->right, &area->bottom))
        return false;
    return *seed_x >= area->left && *seed_x <= area->right && *seed_y >= area->top &&
           *seed_y <= area->bottom;
}

enum class ColourFill { palette, store, blend };

// The colour form on the destination: defaults, masking, draw colour, last point,
// then the flood with the writing of its kind.
void paint_colour(float x, float y, uint32_t color, uint32_t border, uint32_t given,
                  ColourFill kind) {
    ImageRecord& image = *img_dest;
    if (!(given & GFX_PAINT_COLOR)) color = image.fg_color;
    if (!(given & GFX_PAINT_BORDER)) border = color;
    if (kind == ColourFill::palette) {
        color &= image.color_mask;
        border &= image.color_mask;
    }
    image.draw_color = color;
    FloodArea area;
    int32_t seed_x, seed_y;
    if (!place_seed(image, x, y, given, &area, &seed_x, &seed_y)) return;

    if (kind == ColourFill::palette) {
        uint8_t* pixels = image.pixels;
        const uint8_t value = static_cast<uint8_t>(color), edge = static_cast<uint8_t>(border);
        auto fillable = [pixels, edge](size_t at, int32_t, int32_t) { return pixels[at] != edge; };
        if (!fillable(static_cast<size_t>(seed_y) * image.width + seed_x, seed_x, seed_y)) return;
        flood(image, area, seed_x, seed_y, fillable,
              [pixels, value](size_t at, int32_t, int32_t) { pixels[at] = value; });
        return;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    auto fillable = [pixels, border](size_t at, int32_t, int32_t) { return pixels[at] != border; };
    if (!fillable(static_cast<size_t>(seed_y) * image.width + seed_x, seed_x, seed_y)) return;
    if (kind == ColourFill::store) {
        flood(image, area, seed_x, seed_y, fillable,
              [pixels, color](size_t at, int32_t, int32_t) { pixels[at] = color; });
        return;
    }
    flood(image, area, seed_x, seed_y, fillable, [&image, color](size_t, int32_t px, int32_t py) {
        img_plot_pixel(image, px, py, color);
    });
}

// The 32-bit fills are reached through basic_paint, which has made the tests; these
// guards only keep a stray call from writing a palette image as 32-bit pixels.
bool dest_is_32bit() {
    return !rt_error_pending() && img_dest && !img_dest->is_text && img_dest->bytes_per_pixel == 4;
}

// A decoded tile: up to 64 rows of up to 8 pixels.
struct Tile {
    uint8_t pixels[64][8];
    int32_t width;
    int32_t rows;
};

constexpr int32_t kMaxTileRows = 64;

// Decodes the tile string by the image's bits per pixel; false for a tile that is
// empty or too long.
bool decode_tile(const BasicString& text, int32_t bits_per_pixel, uint32_t color_mask, Tile* tile) {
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

void basic_paint(float x, float y, uint32_t color, uint32_t border, const BasicString* background,
                 uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text || (given & GFX_PAINT_BACKGROUND)) {
        rt_raise_error(5);
        return;
    }
    if (image.bytes_per_pixel == 4) {
        if (image.no_blend)
            gfx_paint_fill_noblend(x, y, color, border, given);
        else
            gfx_paint_fill_blend(x, y, color, border, given);
        return;
    }
    paint_colour(x, y, color, border, given, ColourFill::palette);
}

void gfx_paint_fill_noblend(float x, float y, uint32_t color, uint32_t border, uint32_t given) {
    if (dest_is_32bit()) paint_colour(x, y, color, border, given, ColourFill::store);
}

void gfx_paint_fill_blend(float x, float y, uint32_t color, uint32_t border, uint32_t given) {
    if (dest_is_32bit()) paint_colour(x, y, color, border, given, ColourFill::blend);
}

void basic_paint_tile(float x, float y, const BasicString* tile_text, uint32_t border,
                      const BasicString* background, uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    // How a tile would map onto 32-bit pixels is not defined: refused like a text page.
    if (image.is_text || image.bytes_per_pixel != 1 || !(given & GFX_PAINT_COLOR) || !tile_text) {
        rt_raise_error(5);
        return;
    }
    Tile tile;
    if (!decode_tile(*tile_text, image.bits_per_pixel, image.color_mask, &tile)) {
        rt_raise_error(5);
        return;
    }
    const BasicString* background_text = (given & GFX_PAINT_BACKGROUND) ? background : nullptr;
    if ((given & GFX_PAINT_BACKGROUND) &&
        (!background || background->length <= 0 || background->length > 255)) {
        rt_raise_error(5);
        return;
    }
    int32_t background_pixel = background_value(background_text, image.bits_per_pixel);
    if (!(given & GFX_PAINT_BORDER)) border = image.fg_color;
    const uint8_t edge = static_cast<uint8_t>(border & image.color_mask);

    FloodArea area;
    int32_t seed_x, seed_y;
    if (!place_seed(image, x, y, given, &area, &seed_x, &seed_y)) return;
    uint8_t* pixels = image.pixels;
    auto tile_pixel = [&tile](int32_t px, int32_t py) {
        return tile.pixels[py % tile.rows][px % tile.width];
    };
    // A pixel already showing its tile pixel stops the spread, unless that tile pixel
    // is the background value, which the tile may paint over.
    auto fillable = [&](size_t at, int32_t px, int32_t py) {
        uint8_t value = pixels[at];
        if (value == edge) return false;
        int32_t wanted = tile_pixel(px, py);
        return value != wanted || wanted == background_pixel;
    };
    if (!fillable(static_cast<size_t>(seed_y) * image.width + seed_x, seed_x, seed_y)) return;
    flood(image, area, seed_x, seed_y, fillable,
          [&](size_t at, int32_t px, int32_t py) { pixels[at] = tile_pixel(px, py); });
}
