// Image records, the image table, screen pages, the handle rule, the constructors
// with their per-mode defaults, the blending pixel write and the two blend tables.
// Relies on the palettes (default palettes), the font table (text rows) and the
// memory locks (released with a record); SCREEN and WIDTH build on this file.
#include "screen/images.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/errors.h"
#include "core/mem_blocks.h"
#include "core/rounding.h"
#include "screen/blend_rule.h"
#include "screen/fonts.h"
#include "screen/palette.h"

// Entry k holds records k*4096 through k*4096+4095; img_record divides an index by
// IMG_CHUNK_RECORDS to pick the entry, so an entry exists for every index below img_capacity.
ImageRecord* img_table_chunks[IMG_MAX_CHUNKS];
int32_t img_capacity = 0;
int32_t img_count = 0;
// Grown with realloc by img_ensure_screen_page, so the table may move whenever a higher page
// number is first asked for; img_page_count is its length in entries.
int32_t* img_page_table = nullptr;
int32_t img_page_count = 0;

int32_t img_dest_index = 0;
ImageRecord* img_dest = nullptr;
int32_t img_source_index = 0;
ImageRecord* img_source = nullptr;
std::atomic<int32_t> img_display_index{0};
std::atomic<ImageRecord*> img_display{nullptr};

// Both tables, made at build time (tools/make_blend_tables): the blend table, then the
// alpha table, in the runtime's read-only data.
extern "C" const uint8_t img_blend_table_bytes[];
// img_blend builds its index as (alpha << 16) | (source << 8) | dest, so with all three at 255 it
// reads entry 0xFFFFFF of this table.
const uint8_t* const img_blend_table = img_blend_table_bytes;
const uint8_t* const img_alpha_table = img_blend_table_bytes + IMG_BLEND_TABLE_BYTES;

namespace {

// Released indices, last released on top; room grows by 4096.
int32_t* free_stack = nullptr;
// -1 means the stack is empty; img_alloc_record pops from it before handing out a fresh index, so
// the most recently released record is reused first.
int32_t free_stack_top = -1;
int32_t free_stack_capacity = 0;

// Held by img_alloc_record and img_free_record only; img_alloc_tables and img_init_startup_records
// change the same state without it.
std::mutex allocator_lock;

struct ModeDefaults {
    uint16_t mode;
    uint8_t bits_per_pixel;
    uint8_t bytes_per_pixel;
    int32_t font;
    uint32_t fg_color;
    uint32_t bg_color;
};

// Columns: mode, bits per pixel, bytes per pixel, font, foreground, background. A mode missing
// from this table is refused by img_mode_valid. The 32-bit row's colours carry an alpha byte of
// 255.
constexpr ModeDefaults kModeDefaults[] = {
    {0, 16, 2, 16, 7, 0}, {1, 2, 1, 8, 3, 0},     {2, 1, 1, 8, 1, 0},
    {7, 4, 1, 8, 15, 0},  {8, 4, 1, 8, 15, 0},    {9, 4, 1, 14, 15, 0},
    {10, 2, 1, 14, 3, 0}, {11, 1, 1, 16, 1, 0},   {12, 4, 1, 16, 15, 0},
    {13, 8, 1, 8, 15, 0}, {256, 8, 1, 16, 15, 0}, {32, 32, 4, 16, 0xFFFFFFFF, 0xFF000000},
};

// Linear search of the twelve rows; nullptr for an unknown mode.
const ModeDefaults* find_mode(int64_t mode) {
    for (const ModeDefaults& row : kModeDefaults)
        if (row.mode == mode) return &row;
    return nullptr;
}

void apply_mode_row(ImageRecord& image) {
    // The result of find_mode is used without a check, so image.mode must already have passed
    // img_mode_valid, as the constructor's callers ensure.
    const ModeDefaults& row = *find_mode(image.mode);
    image.bits_per_pixel = row.bits_per_pixel;
    image.bytes_per_pixel = row.bytes_per_pixel;
    image.font = row.font;
    image.fg_color = row.fg_color;
    image.bg_color = row.bg_color;
    if (image.mode == 0) {
        image.is_text = 1;
        image.cursor_shown = 0;
        image.cursor_start = 4;
        image.cursor_stop = 4;
    }
    // 32-bit images keep 0 here; the palette path of the constructor and of the reset sets -1
    // instead.
    if (image.mode == IMG_MODE_32BIT) image.clear_color = 0;
}

void set_color_mask(ImageRecord& image) {
    // The branch is needed because shifting by 32 is undefined. Examples: 4 bits gives 15, 16 bits
    // (text) gives 65535, and 32 bits gives 0xFFFFFFFF.
    image.color_mask = image.bits_per_pixel > 31 ? 0xFFFFFFFFu : (1u << image.bits_per_pixel) - 1;
}

void set_print_rows(ImageRecord& image) {
    image.cursor_x = image.cursor_y = image.print_top = 1;
    // The bottom print row is one above the last text row, which scr_draw_key_bar uses for the key
    // bar. For example, 25 rows give print_bottom 24, and a single row is floored to 1.
    int32_t rows = font_text_rows(image) - 1;
    image.print_bottom = static_cast<int16_t>(rows < 1 ? 1 : rows);
}

// Step 6 of the constructor, also used by the in-place reset.
void set_graphics_defaults(ImageRecord& image) {
    // For a 640 x 480 image the last point becomes (320, 240) and the view becomes (0, 0)-(639,
    // 479), with the zeroed view_x1 and view_y1 as its top-left corner. The window becomes the
    // identity over that view.
    image.last_x = static_cast<float>(image.width) / 2.0f;
    image.last_y = static_cast<float>(image.height) / 2.0f;
    image.view_x2 = image.width - 1;
    image.view_y2 = image.height - 1;
    image.window_scale_x = image.window_scale_y = 1.0f;
    image.window_x2 = static_cast<float>(image.view_x2);
    image.window_y2 = static_cast<float>(image.view_y2);
}

size_t pixel_bytes(const ImageRecord& image) {
    // The value is widened to size_t before multiplying: at 32767 x 32767 x 4 the product,
    // 4,294,705,156, is beyond the int range.
    return static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
}

void release_owned_memory(ImageRecord& image) {
    // Only memory flagged as owned is freed, so a caller's buffer and a palette shared from page 0
    // survive. Clearing the pointers and flags makes a second call do nothing.
    if (image.flags & IMG_OWNS_PIXELS) free(image.pixels);
    if (image.flags & IMG_OWNS_PALETTE) free(image.palette);
    image.pixels = nullptr;
    image.palette = nullptr;
    image.flags &= ~(IMG_OWNS_PIXELS | IMG_OWNS_PALETTE);
}

// A pixel position plus the view origin; a sum beyond 32 bits becomes the most
// negative position, far outside every view, instead of wrapping into it.
int32_t add_origin(int32_t position, int32_t origin) {
    // For example, 2147483647 plus an origin of 10 gives 2147483657, which is out of range and so
    // returns INT32_MIN.
    int64_t sum = static_cast<int64_t>(position) + origin;
    return sum < INT32_MIN || sum > INT32_MAX ? INT32_MIN : static_cast<int32_t>(sum);
}

}  // namespace

bool img_mode_valid(int64_t mode) {
    return find_mode(mode) != nullptr;
}

bool img_index_valid(int64_t index) {
    // The range check comes before img_record so that no chunk past the table is touched. Records
    // 0 and 1 fail the check because start-up clears their in_use.
    return index >= 0 && index < img_count && img_record(static_cast<int32_t>(index))->in_use;
}

void img_set_dest(int32_t index) {
    img_dest_index = index;
    // Index 0 leaves a null pointer, meaning there is no current destination.
    img_dest = index ? img_record(index) : nullptr;
}

void img_set_source(int32_t index) {
    img_source_index = index;
    img_source = index ? img_record(index) : nullptr;
}

void img_set_display(int32_t index) {
    // The pointer is stored before the index.
    img_display.store(index ? img_record(index) : nullptr);
    img_display_index.store(index);
}

// Every record returned is all zero bytes apart from in_use. Fresh chunks come from calloc, and
// img_free_record zeroes a record before pushing it. When img_count reaches img_capacity, one more
// chunk of 4096 records is made. Error 502 is raised when all 4096 chunks are in use or calloc
// fails.
int32_t img_alloc_record() {
    std::lock_guard<std::mutex> guard(allocator_lock);
    int32_t index;
    if (free_stack_top >= 0) {
        index = free_stack[free_stack_top--];
    } else {
        if (img_count >= img_capacity) {
            int32_t chunk = img_capacity / IMG_CHUNK_RECORDS;
            if (chunk >= IMG_MAX_CHUNKS) rt_raise_error(502);
            auto* records =
                static_cast<ImageRecord*>(calloc(IMG_CHUNK_RECORDS, sizeof(ImageRecord)));
            if (!records) rt_raise_error(502);
            img_table_chunks[chunk] = records;
            img_capacity += IMG_CHUNK_RECORDS;
        }
        index = img_count++;
    }
    img_record(index)->in_use = 1;
    return index;
}

int32_t img_free_record(int64_t index) {
    std::lock_guard<std::mutex> guard(allocator_lock);
    // A record that is out of range or already free returns 0, so freeing the same index twice
    // pushes it only once.
    if (index < 0 || index >= img_capacity) return 0;
    ImageRecord& image = *img_record(static_cast<int32_t>(index));
    if (!image.in_use) return 0;
    // The stack grows by 4096 entries before the record is zeroed, so a full stack never loses an
    // index.
    if (free_stack_top + 1 >= free_stack_capacity) {
        int64_t grown = static_cast<int64_t>(free_stack_capacity) + 4096;
        auto* stack = static_cast<int32_t*>(realloc(free_stack, grown * sizeof(int32_t)));
        if (!stack) rt_raise_error(503);
        free_stack = stack;
        free_stack_capacity = static_cast<int32_t>(grown);
    }
    // The memory lock is dropped before the memset wipes mem_lock, so that blocks over the pixels
    // stop being valid. Pixels and palette are not freed here; img_release does that first.
    img_drop_mem_lock(image);
    memset(&image, 0, sizeof image);
    free_stack[++free_stack_top] = static_cast<int32_t>(index);
    return 1;
}

void img_drop_mem_lock(ImageRecord& image) {
    if (image.mem_lock_id != 0) mem_free_lock(image.mem_lock);
    image.mem_lock = nullptr;
    image.mem_lock_id = 0;
}

int32_t img_new_over_buffer(uint8_t* buffer, int64_t width, int64_t height, int64_t mode) {
    // Size and mode are checked before the narrowing casts into the uint16_t fields. The buffer is
    // never flagged as owned, so releasing the image leaves it to the caller.
    if (!img_mode_valid(mode) || !img_size_fits(width, height, mode)) return 0;
    int32_t index = img_alloc_record();
    ImageRecord& image = *img_record(index);
    image.pixels = buffer;
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    image.mode = static_cast<uint16_t>(mode);
    image.bytes_per_pixel = 1;
    image.font = 16;
    image.fg_color = 15;
    image.print_mode = 3;
    image.draw_angle = 0.0;
    image.draw_scale = 1.0;
    // apply_mode_row runs after the mode is stored and before set_color_mask and set_print_rows,
    // which read the bits per pixel and the font it sets.
    apply_mode_row(image);
    image.draw_color = image.fg_color;
    if (mode != IMG_MODE_32BIT) {
        image.palette = static_cast<Palette*>(calloc(1, sizeof(Palette)));
        // If the palette cannot be had, the record is freed and 0 is returned, so a failed
        // constructor leaves no record in use.
        if (!image.palette) {
            img_free_record(index);
            return 0;
        }
        image.flags |= IMG_OWNS_PALETTE;
        pal_set_default_palette(image);
        image.clear_color = -1;
    }
    set_color_mask(image);
    set_print_rows(image);
    // Text pages skip this, so their view and window fields stay zero.
    if (!image.is_text) set_graphics_defaults(image);
    return index;
}

int32_t img_new(int64_t width, int64_t height, int64_t mode) {
    int32_t index = img_new_over_buffer(nullptr, width, height, mode);
    if (!index) return 0;
    ImageRecord& image = *img_record(index);
    size_t cells = static_cast<size_t>(image.width) * image.height;
    // The size of a cell follows the mode: 4 zeroed bytes for 32-bit, 2 bytes set to 0x0720 for
    // text, and 1 zeroed byte for the other modes.
    if (mode == IMG_MODE_32BIT) {
        image.pixels = static_cast<uint8_t*>(calloc(cells, 4));
    } else if (mode == 0) {
        auto* text = static_cast<uint16_t*>(malloc(cells * 2));
        if (text)
            for (size_t i = 0; i < cells; ++i) text[i] = 0x0720;
        image.pixels = reinterpret_cast<uint8_t*>(text);
    } else {
        image.pixels = static_cast<uint8_t*>(calloc(cells, 1));
    }
    if (!image.pixels) {
        // img_release frees the palette already owned and then the record.
        img_release(index);
        return 0;
    }
    image.flags |= IMG_OWNS_PIXELS;
    return index;
}

void img_release(int32_t index) {
    if (!img_index_valid(index)) return;
    release_owned_memory(*img_record(index));
    img_free_record(index);
}

// The defaults match the constructor's, but the palette pointer is kept and reloaded with the
// default colours. Every pixel byte is then zeroed, pixel_bytes using the bytes per pixel that
// apply_mode_row has just set.
void img_reset_for_mode(int32_t index) {
    ImageRecord& image = *img_record(index);
    image.bytes_per_pixel = 1;
    image.font = 16;
    image.fg_color = 15;
    image.bg_color = 0;
    image.print_mode = 3;
    image.draw_angle = 0.0;
    image.draw_scale = 1.0;
    apply_mode_row(image);
    image.draw_color = image.fg_color;
    if (image.mode != IMG_MODE_32BIT) {
        pal_set_default_palette(image);
        image.clear_color = -1;
    }
    set_color_mask(image);
    set_print_rows(image);
    if (!image.is_text) set_graphics_defaults(image);
    if (image.pixels) memset(image.pixels, 0, pixel_bytes(image));
}

int32_t img_ensure_screen_page(int64_t n) {
    // For example, with one entry in the table, n = 3 grows it to four entries and zeroes entries
    // 1 through 3. Page 0 can't be made here: with its entry still 0, every n returns 0.
    if (n < 0 || n > IMG_MAX_PAGE) return 0;
    if (n >= img_page_count) {
        auto* table = static_cast<int32_t*>(realloc(img_page_table, (n + 1) * sizeof(int32_t)));
        if (!table) return 0;
        for (int64_t i = img_page_count; i <= n; ++i) table[i] = 0;
        img_page_table = table;
        img_page_count = static_cast<int32_t>(n + 1);
    }
    if (img_page_table[n] != 0) return img_page_table[n];
    if (img_page_table[0] == 0) return 0;
    const ImageRecord& first = *img_record(img_page_table[0]);
    int32_t index = img_new(first.width, first.height, first.mode);
    if (!index) return 0;
    ImageRecord& page = *img_record(index);
    // Other pages of a palette mode give up their own palette and point at page 0's without owning
    // it, so releasing a page never frees the shared palette.
    if (page.mode != IMG_MODE_32BIT) {
        free(page.palette);
        page.flags &= ~IMG_OWNS_PALETTE;
        page.palette = first.palette;
    }
    page.flags |= IMG_SCREEN_PAGE;
    font_apply_to_image(first.font, page);
    img_page_table[n] = index;
    return index;
}

int32_t img_resolve_handle(int64_t handle, bool given, int32_t default_index) {
    // Examples: handle -5 gives record 5 if it is in use; -1 always raises 258, because record 1
    // is never in use; a given 0 or 2 gives page 0 or 2, made if needed.
    if (!given) return default_index;
    if (handle < 0) {
        if (img_index_valid(-handle)) return static_cast<int32_t>(-handle);
        rt_raise_error(258);
        return 0;
    }
    if (handle > IMG_MAX_PAGE) {
        rt_raise_error(5);
        return 0;
    }
    int32_t index = img_ensure_screen_page(handle);
    if (!index) rt_raise_error(7);
    return index;
}

void img_plot_pixel(ImageRecord& image, int32_t x, int32_t y, uint32_t color) {
    // The offset is computed in size_t, y * width + x, counted in pixels rather than bytes.
    size_t at = static_cast<size_t>(y) * image.width + static_cast<size_t>(x);
    if (image.bytes_per_pixel != 4) {
        image.pixels[at] = static_cast<uint8_t>(color & image.color_mask);
        return;
    }
    uint32_t* pixel = reinterpret_cast<uint32_t*>(image.pixels) + at;
    if (image.no_blend) {
        *pixel = color;
        return;
    }
    // The top byte of the colour is its alpha: 0 leaves the pixel unchanged and 255 replaces it.
    uint32_t alpha = color >> 24;
    if (alpha == 0) return;
    if (alpha == 255) {
        *pixel = color;
        return;
    }
    uint32_t below = *pixel;
    if (alpha == 127 || alpha == 128) {
        // Clearing each byte's low bit stops the sum carrying into the next channel. For example,
        // a red of 0x81 over 0x40 gives (0x80 + 0x40) >> 1 = 0x60.
        uint32_t average = ((below & 0xFEFEFE) + (color & 0xFEFEFE)) >> 1;
        *pixel = average | (static_cast<uint32_t>(img_alpha(alpha, below >> 24)) << 24);
        return;
    }
    // Otherwise each channel is looked up in the blend table at this alpha, and the covered alpha
    // comes from the alpha table.
    uint32_t red = img_blend(alpha, (color >> 16) & 255, (below >> 16) & 255);
    uint32_t green = img_blend(alpha, (color >> 8) & 255, (below >> 8) & 255);
    uint32_t blue = img_blend(alpha, color & 255, below & 255);
    uint32_t covered = img_alpha(below >> 24, alpha);
    *pixel = (covered << 24) | (red << 16) | (green << 8) | blue;
}

void img_init_startup_records() {
    // The walk covers every chunk made so far, freeing the owned memory of records still in use
    // and zeroing the rest.
    for (int32_t chunk = 0; chunk * IMG_CHUNK_RECORDS < img_capacity; ++chunk) {
        ImageRecord* records = img_table_chunks[chunk];
        for (int32_t i = 0; i < IMG_CHUNK_RECORDS; ++i) {
            if (records[i].in_use) release_owned_memory(records[i]);
        }
        memset(records, 0, IMG_CHUNK_RECORDS * sizeof(ImageRecord));
    }
    img_count = 0;
    free_stack_top = -1;
    // The page table keeps its allocation. Only page 0 is marked as not made, and the length is
    // treated as one entry.
    if (img_page_table) img_page_table[0] = 0;
    img_page_count = 1;
    img_set_dest(0);
    img_set_source(0);
    img_set_display(0);
    // With the stack empty and img_count at 0, these two allocations are records 0 and 1. Clearing
    // in_use keeps them out of img_index_valid, so no handle names them.
    for (int i = 0; i < 2; ++i) img_record(img_alloc_record())->in_use = 0;
}

void img_alloc_tables() {
    // Each part is made only if it is missing, so a second call changes nothing.
    if (img_capacity == 0) {
        img_table_chunks[0] =
            static_cast<ImageRecord*>(calloc(IMG_CHUNK_RECORDS, sizeof(ImageRecord)));
        if (!img_table_chunks[0]) rt_raise_error(502);
        img_capacity = IMG_CHUNK_RECORDS;
    }
    if (!free_stack) {
        free_stack = static_cast<int32_t*>(malloc(4096 * sizeof(int32_t)));
        if (!free_stack) rt_raise_error(503);
        free_stack_capacity = 4096;
    }
    if (!img_page_table) {
        img_page_table = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
        if (!img_page_table) rt_raise_error(502);
        img_page_count = 1;
    }
}

void img_map_point(const ImageRecord& image, float x, float y, int32_t* px, int32_t* py) {
    // For example, in mode 2 with scale 2, offset 10, x = 3 and view origin 5: 3 * 2 + 10 = 16,
    // and the result is 21. The product is formed in long double and then narrowed to float before
    // rounding.
    if (image.coord_mode == 2) {
        float wx = static_cast<float>(static_cast<long double>(x) * image.window_scale_x +
                                      image.window_offset_x);
        float wy = static_cast<float>(static_cast<long double>(y) * image.window_scale_y +
                                      image.window_offset_y);
        *px = add_origin(num_round_single_to_long(wx), image.view_origin_x);
        *py = add_origin(num_round_single_to_long(wy), image.view_origin_y);
        return;
    }
    *px = num_round_single_to_long(x);
    *py = num_round_single_to_long(y);
    if (image.coord_mode != 0) {
        *px = add_origin(*px, image.view_origin_x);
        *py = add_origin(*py, image.view_origin_y);
    }
}
