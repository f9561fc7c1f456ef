// Image records, the image table and screen pages.
//
// Every screen page and every image is one ImageRecord in the ImageTable. Records
// live in chunks of 4096 that are never moved or freed once made, so the frame
// composer (housekeeping thread) may keep reading the display record while the
// program thread grows the table. Statements name images by handle: a negative
// handle -n is record n, a handle of 0 or more a screen page (made on demand).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct MemLock;

// 256 colours of a palette image: 0x00RRGGBB (0xFFRRGGBB when copied from a default
// table); readers use the low 24 bits.
struct Palette {
    uint32_t entries[256];
};

// Record flags.
constexpr uint32_t IMG_OWNS_PALETTE = 1;
constexpr uint32_t IMG_SCREEN_PAGE = 2;
constexpr uint32_t IMG_OWNS_PIXELS = 4;

// Image modes beyond the legacy screen modes 0, 1, 2, 7 to 13.
constexpr uint16_t IMG_MODE_8BIT = 256;
constexpr uint16_t IMG_MODE_32BIT = 32;

// Bounds of sizes that the 16-bit record fields can hold, and of page numbers. A
// text page's cursor stands one past its last column or row before a line ends, in
// the signed 16-bit cursor fields, so its sides stay one below.
constexpr int64_t IMG_MAX_SIDE = 32767;
constexpr int64_t IMG_MAX_TEXT_SIDE = IMG_MAX_SIDE - 1;
constexpr int64_t IMG_MAX_PAGE = 1023;

// True when an image of this size fits the record's fields in this mode.
inline bool img_size_fits(int64_t width, int64_t height, int64_t mode) {
    int64_t most = mode == 0 ? IMG_MAX_TEXT_SIDE : IMG_MAX_SIDE;
    return width >= 1 && height >= 1 && width <= most && height <= most;
}

struct ImageRecord {
    MemLock* mem_lock;     // lock of the block made over the pixels; null before
    uint64_t mem_lock_id;  // that lock's serial number; 0 none
    uint8_t in_use;
    uint8_t is_text;          // mode 0: the pixels are TextCells
    uint8_t is_console;       // text output goes to standard output
    uint16_t width;           // pixels; columns on a text page
    uint16_t height;          // pixels; rows on a text page
    uint8_t bytes_per_pixel;  // 1 palette image, 2 text page, 4 32-bit image
    uint8_t bits_per_pixel;   // 1, 2, 4, 8, 16 (text) or 32
    uint32_t color_mask;      // highest colour number
    uint16_t mode;            // 0, 1, 2, 7..13, 256 or 32
    uint32_t fg_color;
    uint32_t bg_color;
    uint32_t draw_color;  // colour of the last LINE, PSET, CIRCLE, PAINT or DRAW
    int32_t font;
    int16_t print_top;  // VIEW PRINT rows, 1-based
    int16_t print_bottom;
    int16_t cursor_x;  // 1-based
    int16_t cursor_y;
    uint8_t cursor_shown;
    uint8_t cursor_start;
    uint8_t cursor_stop;
    uint8_t* pixels;          // width x height x bytes_per_pixel bytes
    uint32_t flags;           // IMG_OWNS_PALETTE, IMG_SCREEN_PAGE, IMG_OWNS_PIXELS
    Palette* palette;         // null for 32-bit images
    int32_t clear_color;      // transparent palette index, -1 none; 0 on 32-bit
    uint8_t no_blend;         // 32-bit only: 1 stores colours unchanged
    uint8_t pending_newline;  // 0 none, 1 held after the last column, 2 set by LOCATE
    uint8_t print_mode;       // 1 glyph pixels, 2 background pixels, 3 both
    // The graphics state, copied as one block by SCREEN's page change: from view_x1
    // through draw_scale.
    int32_t view_x1, view_y1, view_x2, view_y2;
    int32_t view_origin_x, view_origin_y;
    float last_x, last_y;
    uint8_t coord_mode;  // 0 pixels, 1 plus view origin, 2 world coordinates
    float window_scale_x, window_scale_y, window_offset_x, window_offset_y;
    float window_x1, window_y1, window_x2, window_y2;
    double draw_angle;
    double draw_scale;
};

// Byte range of the graphics state inside a record.
constexpr size_t IMG_GRAPHICS_STATE_OFFSET = offsetof(ImageRecord, view_x1);
constexpr size_t IMG_GRAPHICS_STATE_SIZE = sizeof(ImageRecord) - IMG_GRAPHICS_STATE_OFFSET;

// The table: chunks of IMG_CHUNK_RECORDS records, allocated once each and never moved.
constexpr int32_t IMG_CHUNK_RECORDS = 4096;
constexpr int32_t IMG_MAX_CHUNKS = 4096;
extern ImageRecord* img_table_chunks[IMG_MAX_CHUNKS];
extern int32_t img_capacity;  // records allocated
extern int32_t img_count;     // next index never handed out

// Record `index` (below img_capacity).
inline ImageRecord* img_record(int32_t index) {
    return &img_table_chunks[index / IMG_CHUNK_RECORDS][index % IMG_CHUNK_RECORDS];
}

// True when `index` names a record in use (records 0 and 1 never are).
bool img_index_valid(int64_t index);

// PageTable: screen page number to record index; 0 = not made yet.
extern int32_t* img_page_table;
extern int32_t img_page_count;

// The current images. The display image is read by the frame composer from the
// housekeeping thread, hence atomic; destination and source belong to the program
// thread.
extern int32_t img_dest_index;
extern ImageRecord* img_dest;
extern int32_t img_source_index;
extern ImageRecord* img_source;
extern std::atomic<int32_t> img_display_index;
extern std::atomic<ImageRecord*> img_display;

void img_set_dest(int32_t index);
void img_set_source(int32_t index);
void img_set_display(int32_t index);

// Blend tables: [alpha][source][destination] and [a][b] (the alpha of a pixel of
// alpha b covered by one of alpha a). Made at build time by the rule in
// screen/blend_rule.h and compiled into the runtime, so they always exist.
extern const uint8_t* const img_blend_table;
extern const uint8_t* const img_alpha_table;
inline uint8_t img_blend(uint32_t alpha, uint32_t source, uint32_t dest) {
    return img_blend_table[(alpha << 16) | (source << 8) | dest];
}
inline uint8_t img_alpha(uint32_t a, uint32_t b) {
    return img_alpha_table[(a << 8) | b];
}

// Allocation. Records are made and freed by the program thread; a lock guards the
// allocator all the same, so a stray call from another thread cannot corrupt it.
int32_t img_alloc_record();
int32_t img_free_record(int64_t index);

// Releases the memory lock made over the image's pixels, so that every block over
// them dies; the next block gets a new lock. Called when the pixels go away.
void img_drop_mem_lock(ImageRecord& image);

// Constructors: return the new index, or 0 (no record left in use) when the size or
// mode is refused or memory cannot be had.
int32_t img_new_over_buffer(uint8_t* buffer, int64_t width, int64_t height, int64_t mode);
int32_t img_new(int64_t width, int64_t height, int64_t mode);
// Frees an image's owned pixels and palette and then its record.
void img_release(int32_t index);

// Re-initialises an 8-bit or 32-bit image (or a graphics page) in place after its size
// changed, keeping its mode, pixel memory, palette pointer and flags.
void img_reset_for_mode(int32_t index);

// True for the modes a record may have.
bool img_mode_valid(int64_t mode);

// Makes screen page n exist (n from 0 to IMG_MAX_PAGE) and returns its index; 0 when
// it cannot be made (no page 0, or no memory).
int32_t img_ensure_screen_page(int64_t n);

// The handle rule: `given` false means `default_index`. Returns the record index, or
// 0 after raising 258 for a negative handle naming no image, 5 for a page number
// out of range, or 7 when a page cannot be made.
int32_t img_resolve_handle(int64_t handle, bool given, int32_t default_index);

// One pixel of an image with blending (32-bit) or the colour mask (palette images);
// the caller has clipped x and y.
void img_plot_pixel(ImageRecord& image, int32_t x, int32_t y, uint32_t color);
// The same, skipped outside the image's view rectangle.
inline void img_plot_pixel_in_view(ImageRecord& image, int32_t x, int32_t y, uint32_t color) {
    if (x < image.view_x1 || x > image.view_x2 || y < image.view_y1 || y > image.view_y2) return;
    img_plot_pixel(image, x, y, color);
}
// The destination's unclipped pixel write.
inline void gfx_plot_pixel_unclipped(int32_t x, int32_t y, uint32_t color) {
    img_plot_pixel(*img_dest, x, y, color);
}

// A point in the image's coordinate units to a pixel: mode 0 the rounded point, mode
// 1 plus the view origin, mode 2 through the window transform plus the view origin.
// Values outside the 32-bit range (or NaN) land far outside every view.
void img_map_point(const ImageRecord& image, float x, float y, int32_t* px, int32_t* py);

// Static initialiser: the first 4096 records, the free stack and the page table.
void img_alloc_tables();

// Start-up: clears the table and reserves records 0 and 1. Owned memory of records
// still in use from an earlier start-up in the same process is released first.
void img_init_startup_records();
