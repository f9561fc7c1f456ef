// The flood PAINT had before its fill worked on runs of a row, kept as the reference
// the run fill is compared with pixel for pixel: breadth first, one generation at a
// time, each entry carrying the directions it may still step in (every direction
// but the way back), with a map of visited pixels so that every pixel is looked at
// once. Taking the arguments is shared with the runtime (gfx_paint_take); only the
// flood is the reference's own. Its storage is made afresh for each fill.
#include "tests/screen/paint_reference.h"

#include <vector>

#include "screen/images.h"
#include "screen/paint.h"

namespace paint_reference {
namespace {

constexpr uint8_t kLeft = 1, kRight = 2, kUp = 4, kDown = 8;
constexpr uint8_t kSeedDirections = kLeft | kRight | kUp | kDown;
constexpr uint8_t kFromRight = kLeft | kUp | kDown;   // reached by a step left
constexpr uint8_t kFromLeft = kRight | kUp | kDown;   // reached by a step right
constexpr uint8_t kFromBelow = kLeft | kRight | kUp;  // reached by a step up
constexpr uint8_t kFromAbove = kLeft | kRight | kDown;

struct FloodEntry {
    uint16_t x, y;
    uint8_t directions;
};

// fillable(at, x, y) says whether a pixel is filled and spread from; fill(at, x, y)
// writes it. The seed is open (gfx_paint_take has tested it).
template <class Fillable, class Fill>
void flood(const ImageRecord& image, const PaintJob& area, Fillable fillable, Fill fill) {
    const size_t width = image.width;
    std::vector<uint8_t> map(width * image.height);
    std::vector<FloodEntry> current, next;
    const int32_t seed_x = area.seed_x, seed_y = area.seed_y;
    size_t seed_at = static_cast<size_t>(seed_y) * width + static_cast<size_t>(seed_x);
    fill(seed_at, seed_x, seed_y);
    map[seed_at] = 1;
    current.push_back(
        {static_cast<uint16_t>(seed_x), static_cast<uint16_t>(seed_y), kSeedDirections});

    // Marks a neighbour seen and, when it is fillable, fills it and queues it.
    auto visit = [&](size_t at, int32_t x, int32_t y, uint8_t directions) {
        if (map[at]) return;
        map[at] = 1;
        if (!fillable(at, x, y)) return;
        fill(at, x, y);
        next.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), directions});
    };

    while (!current.empty()) {
        next.clear();
        for (const FloodEntry& entry : current) {
            int32_t x = entry.x, y = entry.y;
            size_t at = static_cast<size_t>(y) * width + static_cast<size_t>(x);
            if ((entry.directions & kLeft) && x > area.left) visit(at - 1, x - 1, y, kFromRight);
            if ((entry.directions & kRight) && x < area.right) visit(at + 1, x + 1, y, kFromLeft);
            if ((entry.directions & kUp) && y > area.top) visit(at - width, x, y - 1, kFromBelow);
            if ((entry.directions & kDown) && y < area.bottom)
                visit(at + width, x, y + 1, kFromAbove);
        }
        current.swap(next);
    }
}

void flood_job(const PaintJob& job) {
    ImageRecord& image = *img_dest;
    uint8_t* bytes = image.pixels;
    auto* words = reinterpret_cast<uint32_t*>(image.pixels);
    const uint32_t color = job.color, border = job.border;
    switch (job.kind) {
        case PaintKind::palette:
            flood(
                image, job, [&](size_t at, int32_t, int32_t) { return bytes[at] != border; },
                [&](size_t at, int32_t, int32_t) { bytes[at] = static_cast<uint8_t>(color); });
            return;
        case PaintKind::store:
            flood(
                image, job, [&](size_t at, int32_t, int32_t) { return words[at] != border; },
                [&](size_t at, int32_t, int32_t) { words[at] = color; });
            return;
        case PaintKind::blend:
            flood(
                image, job, [&](size_t at, int32_t, int32_t) { return words[at] != border; },
                [&](size_t, int32_t x, int32_t y) { img_plot_pixel(image, x, y, color); });
            return;
        case PaintKind::tile: {
            const PaintTile& tile = job.tile;
            auto tile_pixel = [&tile](int32_t x, int32_t y) {
                return tile.pixels[y % tile.rows][x % tile.width];
            };
            flood(
                image, job,
                [&](size_t at, int32_t x, int32_t y) {
                    uint8_t value = bytes[at];
                    if (value == border) return false;
                    int32_t wanted = tile_pixel(x, y);
                    return value != wanted || wanted == tile.background;
                },
                [&](size_t at, int32_t x, int32_t y) { bytes[at] = tile_pixel(x, y); });
            return;
        }
    }
}

}  // namespace

void paint(float x, float y, uint32_t color, uint32_t border, const BasicString* background,
           uint32_t given) {
    PaintJob job;
    if (gfx_paint_take(x, y, color, border, background, given, &job)) flood_job(job);
}

void paint_tile(float x, float y, const BasicString* tile, uint32_t border,
                const BasicString* background, uint32_t given) {
    PaintJob job;
    if (gfx_paint_take_tile(x, y, tile, border, background, given, &job)) flood_job(job);
}

}  // namespace paint_reference
