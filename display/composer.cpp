// Frame composer: one pass looks at the display page and, when it changed, builds a
// 32-bit frame of it into the frame ring (display/frame_ring.cpp). It keeps copies of
// what the newest frame shows (text cells, palette, blink phase and cursor cell of a
// text page; pixels and palette of a palette page) and builds nothing while they
// still match; 32-bit pages yield a frame on every pass, compared with the newest
// frame block by block and written only where the frame's buffer differs, except
// while the program thread has slept since the last pass read them: nothing can
// have changed them then, and nothing is built. A text
// frame starts as a copy of the newest frame and repaints only the cells whose look
// changed.
//
// Relies on the image records (the display page), the palettes (mode 10's blink
// table), the font table with the built-in glyphs, the code-page table (loaded
// fonts), the millisecond clock (mode 10's blink) and the hidden-screen word of the
// window. Every return path of a pass runs its tail, so refresh and frame waits end
// even while nothing can be built. One pass at a time: a lock covers the pass, since
// the housekeeping thread may have begun one just before the program thread turned
// automatic display off and composed a frame of its own.
#include "display/composer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/checked.h"
#include "core/clock.h"
#include "core/codepage.h"
#include "display/window.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/palette.h"

std::atomic<int32_t> disp_auto_refresh{1};
std::atomic<int64_t> disp_frame_counter{0};
std::atomic<int32_t> disp_compose_pause{0};

namespace {

constexpr int32_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * sizeof(uint32_t);
constexpr uint32_t kNoPalette[kPaletteEntries] = {};

// Mode 10 keeps the codes of attributes 0 to 3 in palette entries 4 to 7; the blink
// table has codes 0 to 8.
constexpr int32_t kMode10FirstCode = 4;
constexpr uint32_t kMode10HighestCode = 8;

// A frame handed in whole, standing in for the display page.
struct OfferedFrame {
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
};

enum class FrameKind : uint8_t { None, Text, Palette, Rgb };

// The display page as this pass sees it. Its fields are read once, so a program
// thread changing the record during the pass cannot make the pass disagree with
// itself about sizes.
struct PageView {
    const ImageRecord* record;
    FrameKind kind;
    int32_t width;   // pixels; columns on a text page
    int32_t height;  // pixels; rows on a text page
    uint16_t mode;
    int32_t font;
    int32_t cell_width;  // text pages: the font's cell
    int32_t cell_height;
    const uint8_t* pixels;
    uint32_t* palette;  // 256 entries; null on a 32-bit page
    int32_t frame_width;
    int32_t frame_height;
    int64_t frame_bytes;
};

// The frame this composer published last. Its comparison copies describe that frame
// only while it is still the newest frame, of the same page and kind, and nothing
// (SCREEN, a font change) has cleared disp_previous_frame_valid since.
struct LastFrame {
    int32_t slot;
    const ImageRecord* page;
    FrameKind kind;
};
LastFrame last_frame{0, nullptr, FrameKind::None};

// Comparison copies of a text page.
struct TextCopy {
    uint8_t* cells;
    int64_t cell_bytes;  // 1 at start: the first text page always rebuilds
    uint32_t palette[kPaletteEntries];
    int32_t phase;
    int32_t cursor_column;  // from 0; -1 at start
    int32_t cursor_row;
    bool cursor_drawn;  // the newest frame shows the cursor in the cursor cell
};
TextCopy text_copy{nullptr, 1, {}, 0, -1, -1, false};

// Comparison copies of a palette page: its pixel bytes, and all 256 palette entries
// (a pixel byte can name any of them, whatever the page's bits per pixel).
struct PixelCopy {
    uint8_t* pixels;
    int64_t bytes;  // 1 at start
    uint32_t palette[kPaletteEntries];
};
PixelCopy pixel_copy{nullptr, 1, {}};

// The number of the last new picture (FrameSlot::picture). Composer only.
int64_t picture_counter = 0;

// Set by a pass that left the newest frame up to date with a page that changes
// only with the blink phase (disp_compose_settled).
std::atomic<bool> pass_settled{false};

// Held for a whole pass. Passes of the two composing threads overlap only in the
// moment automatic display is turned off, so the lock is all but never contended.
std::mutex compose_lock;

// Answers a waiting SCREEN, WIDTH or font change: from the 2 on, the composer
// touches no page until the requester writes 0.
void answer_compose_pause() {
    int32_t expected = 1;
    if (disp_compose_pause.compare_exchange_strong(expected, 2)) sys_sleep_ms(0);
}

// The tail of a pass, run on every return path: a refresh that asked for one more
// frame (-1) must see manual display (0) even when the pass built nothing, or it
// would wait for ever while the window is hidden or the ring full.
void finish_pass() {
    answer_compose_pause();
    int32_t expected = -1;
    disp_auto_refresh.compare_exchange_strong(expected, 0);
    disp_frame_ready.store(1);
}

void store_frame_size(int32_t width, int32_t height) {
    disp_frame_width.store(width);
    disp_frame_height.store(height);
}

// Reads the display page; false when there is none that can be shown.
bool read_display_page(PageView* view) {
    const ImageRecord* page = img_display.load();
    if (!page || !page->in_use || !page->pixels) return false;
    PageView v{};
    v.record = page;
    v.width = page->width;
    v.height = page->height;
    v.mode = page->mode;
    v.font = page->font;
    v.pixels = page->pixels;
    v.palette = page->palette ? page->palette->entries : nullptr;
    if (v.width <= 0 || v.height <= 0) return false;
    int64_t frame_width = v.width, frame_height = v.height;
    if (page->is_text) {
        v.kind = FrameKind::Text;
        v.cell_width = font_width_of(v.font);
        v.cell_height = font_height_of(v.font);
        if (v.cell_width <= 0 || v.cell_height <= 0) return false;
        frame_width *= v.cell_width;
        frame_height *= v.cell_height;
    } else if (page->bytes_per_pixel == 4) {
        v.kind = FrameKind::Rgb;
    } else if (page->bytes_per_pixel == 1 && v.palette) {
        v.kind = FrameKind::Palette;
    } else {
        return false;
    }
    int64_t pixel_count;
    if (frame_width > INT32_MAX || frame_height > INT32_MAX ||
        !rt_checked_mul(frame_width, frame_height, &pixel_count) ||
        !rt_checked_mul(pixel_count, 4, &v.frame_bytes))
        return false;
    v.frame_width = static_cast<int32_t>(frame_width);
    v.frame_height = static_cast<int32_t>(frame_height);
    *view = v;
    return true;
}

// True when the newest frame is this composer's last frame of this page and kind,
// at this size, and its comparison copies still stand.
bool previous_frame_valid(const PageView& page) {
    int32_t newest = disp_frame_newest.load();
    if (disp_previous_frame_valid.load() != 1 || newest == 0 || newest != last_frame.slot ||
        last_frame.page != page.record || last_frame.kind != page.kind)
        return false;
    const FrameSlot& slot = disp_frame_ring[newest];
    return slot.pixels && slot.width == page.frame_width && slot.height == page.frame_height;
}

// Publishes slot `index`; `same_picture` when its pixels repeat the newest frame's,
// else its pixels differ from the newest frame's only in rows first_row to end_row
// (all rows when that frame was not the base it was built on).
void publish(int32_t index, const PageView& page, bool same_picture, int32_t first_row,
             int32_t end_row) {
    int32_t newest = disp_frame_newest.load();
    FrameSlot& slot = disp_frame_ring[index];
    if (same_picture && newest != 0) {
        slot.picture = disp_frame_ring[newest].picture;
    } else {
        slot.picture = ++picture_counter;
        disp_record_picture_rows(slot.picture, slot.width, slot.height, first_row, end_row);
    }
    last_frame = LastFrame{index, page.record, page.kind};
    disp_publish_frame_slot(index);
}

void publish_whole(int32_t index, const PageView& page, bool same_picture) {
    publish(index, page, same_picture, 0, disp_frame_ring[index].height);
}

// Brings a slot's buffer from the picture it holds to the newest frame's, copying
// only the rows that differ when the pictures between are known.
void copy_newest_frame(FrameSlot& slot) {
    const FrameSlot& newest = disp_frame_ring[disp_frame_newest.load()];
    int64_t row_words = slot.width;
    int32_t first = 0, end = slot.height;
    if (slot.picture != 0 && slot.picture <= newest.picture &&
        !disp_picture_rows_since(slot.picture, newest.picture, slot.width, slot.height, &first,
                                 &end)) {
        first = 0;
        end = slot.height;
    }
    if (first < end)
        memcpy(slot.pixels + first * row_words, newest.pixels + first * row_words,
               static_cast<size_t>((end - first) * row_words) * sizeof(uint32_t));
}

// A slot for the page's frame; 0 when memory ran out. A frame decided on but not
// built leaves the copies ahead of the newest frame: the next one is built whole.
int32_t take_slot(const PageView& page) {
    int32_t index = disp_take_frame_slot(page.frame_width, page.frame_height);
    if (index == 0) disp_previous_frame_valid.store(0);
    return index;
}

// ---- Text pages ----

// A glyph as rows of one byte a pixel (non-zero: foreground).
struct Glyph {
    const uint8_t* rows;
    int32_t pitch;   // bytes from one row to the next
    int32_t width;   // glyph pixels a row
    int32_t height;  // rows
    int32_t scale;   // 2 for the double-width fonts
};

// The built-in fonts' glyphs: 8 and 9 from the 8 x 8 table, 14 and 15 from rows 1
// to 14 of the 8 x 16 table, 16 and 17 from the 8 x 16 table; 9, 15 and 17 write
// each glyph pixel twice across.
struct BuiltinGlyphs {
    int32_t font;
    bool tall_table;  // the 8 x 16 table (128 bytes a character), else 8 x 8 (64)
    int32_t first_row;
    int32_t rows;
    int32_t scale;
};
constexpr BuiltinGlyphs kBuiltinGlyphs[] = {
    {8, false, 0, 8, 1},  {9, false, 0, 8, 2},  {14, true, 1, 14, 1},
    {15, true, 1, 14, 2}, {16, true, 0, 16, 1}, {17, true, 0, 16, 2},
};

// The built-in glyph of a character by font number; a height of 0 for fonts that
// have none (loaded fonts are rendered by the font engine).
Glyph builtin_glyph(int32_t font, uint8_t character) {
    for (const BuiltinGlyphs& entry : kBuiltinGlyphs) {
        if (entry.font != font) continue;
        const uint8_t* glyph =
            entry.tall_table ? font8x16_glyphs + character * 128 : font8x8_glyphs + character * 64;
        return Glyph{glyph + entry.first_row * 8, 8, 8, entry.rows, entry.scale};
    }
    return Glyph{nullptr, 0, 0, 0, 1};
}

// What the cells of one text frame share.
struct TextPainter {
    uint32_t* frame;
    int32_t frame_width;
    int32_t font;
    int32_t cell_width;
    int32_t cell_height;
    const uint32_t* palette;
    int32_t phase;
    bool loaded_font;
    CursorLines cursor;  // lines filled in the cursor cell (phase 1, cursor shown)
};

// One row of cell pixels from a glyph row (null: background only).
void paint_cell_row(uint32_t* out, int32_t cell_width, const Glyph& glyph, const uint8_t* row,
                    uint32_t fg, uint32_t bg) {
    int32_t x = 0;
    if (row) {
        int32_t drawn = glyph.width * glyph.scale;
        if (drawn > cell_width) drawn = cell_width;
        if (glyph.scale == 2) {
            for (; x + 1 < drawn; x += 2) out[x] = out[x + 1] = row[x / 2] ? fg : bg;
        } else {
            for (; x < drawn; ++x) out[x] = row[x] ? fg : bg;
        }
    }
    for (; x < cell_width; ++x) out[x] = bg;
}

void paint_cell(const TextPainter& p, int32_t column, int32_t row, uint8_t character,
                uint8_t attribute, bool cursor_cell) {
    uint32_t fg_index = attribute & 15;
    uint32_t bg_index = (attribute >> 4) & 7;
    // A blinking character shows as its background in phase 1.
    uint32_t fg = p.palette[(attribute & 0x80) && p.phase ? bg_index : fg_index];
    uint32_t bg = p.palette[bg_index];

    Glyph glyph = builtin_glyph(p.font, character);
    uint8_t* rendered = nullptr;
    if (p.loaded_font) {
        // The font engine renders the character's code point in monochrome, one byte
        // a pixel, font width x font height.
        uint32_t code_point = font_codepage_table.entries[character];
        int32_t width = 0, height = 0, extra1 = 0, extra2 = 0;
        if (font_render_utf32_stub(font_object[p.font], &code_point, 1, 1, &rendered, &width,
                                   &height, &extra1, &extra2) &&
            rendered && width > 0 && height > 0)
            glyph = Glyph{rendered, width, width, height, 1};
    }

    uint32_t* origin = p.frame + static_cast<int64_t>(row) * p.cell_height * p.frame_width +
                       static_cast<int64_t>(column) * p.cell_width;
    for (int32_t y = 0; y < p.cell_height; ++y) {
        const uint8_t* glyph_row = y < glyph.height ? glyph.rows + y * glyph.pitch : nullptr;
        paint_cell_row(origin + static_cast<int64_t>(y) * p.frame_width, p.cell_width, glyph,
                       glyph_row, fg, bg);
    }
    free(rendered);

    if (cursor_cell && p.cursor.count > 0) {
        // The cursor takes the cell's own foreground, whatever its blink bit.
        uint32_t colour = p.palette[fg_index];
        for (int32_t y = p.cursor.first; y < p.cursor.first + p.cursor.count; ++y) {
            uint32_t* out = origin + static_cast<int64_t>(y) * p.frame_width;
            for (int32_t x = 0; x < p.cell_width; ++x) out[x] = colour;
        }
    }
}

bool compose_text_page(const PageView& page) {
    const ImageRecord& record = *page.record;
    int32_t phase = static_cast<int32_t>((disp_frame_counter.load() >> 3) & 1);
    int32_t cursor_column = record.cursor_x - 1;
    int32_t cursor_row = record.cursor_y - 1;
    // A cursor held by LOCATE after the last column shows at the next row's start.
    if (record.pending_newline == 2 && cursor_row < page.height - 1) {
        cursor_column = 0;
        ++cursor_row;
    }
    bool cursor_shown = record.cursor_shown != 0;
    int32_t cursor_start = record.cursor_start, cursor_stop = record.cursor_stop;

    bool previous_valid = previous_frame_valid(page);
    int64_t cells = static_cast<int64_t>(page.width) * page.height;
    int64_t cell_bytes = cells * 2;
    if (cell_bytes != text_copy.cell_bytes) {
        auto* copy =
            static_cast<uint8_t*>(realloc(text_copy.cells, static_cast<size_t>(cell_bytes)));
        if (!copy) return false;
        text_copy.cells = copy;
        text_copy.cell_bytes = cell_bytes;
        previous_valid = false;
    }
    const uint32_t* palette = page.palette ? page.palette : kNoPalette;
    if (!previous_valid || memcmp(palette, text_copy.palette, kPaletteBytes) != 0) {
        memcpy(text_copy.palette, palette, kPaletteBytes);
        previous_valid = false;
    }
    bool phase_changed = phase != text_copy.phase;
    bool cursor_moved =
        cursor_column != text_copy.cursor_column || cursor_row != text_copy.cursor_row;
    if (previous_valid && !phase_changed && !cursor_moved &&
        memcmp(page.pixels, text_copy.cells, static_cast<size_t>(cell_bytes)) == 0) {
        pass_settled.store(true);
        return false;
    }

    int32_t index = take_slot(page);
    if (index == 0) return false;
    FrameSlot& slot = disp_frame_ring[index];
    // A buffer moved on from an earlier frame holds that frame's picture: only the
    // rows changed since are copied, so a blink-phase frame costs the rows of the
    // cells that blink.
    if (previous_valid) copy_newest_frame(slot);

    TextPainter painter{slot.pixels,
                        page.frame_width,
                        page.font,
                        page.cell_width,
                        page.cell_height,
                        text_copy.palette,
                        phase,
                        page.font >= 32 && page.font <= font_last && font_object[page.font] != 0,
                        CursorLines{0, 0}};
    if (cursor_shown && phase == 1)
        painter.cursor = disp_cursor_lines(cursor_start, cursor_stop, page.cell_height);
    int32_t old_column = text_copy.cursor_column, old_row = text_copy.cursor_row;
    uint8_t* copy = text_copy.cells;
    // Whether the frame shows other pixels than the newest one: a cell whose look
    // changed, or a cursor cell repainted while a cursor shows in either frame.
    bool new_pixels = !previous_valid;
    bool cursor_cell_painted = false, old_cursor_cell_painted = false;
    int32_t first_painted_row = page.height, last_painted_row = -1;
    for (int32_t row = 0; row < page.height; ++row) {
        for (int32_t column = 0; column < page.width; ++column) {
            int64_t at = (static_cast<int64_t>(row) * page.width + column) * 2;
            // Each cell is read once: the copy and the painting agree even while the
            // program writes the page.
            uint8_t character = page.pixels[at];
            uint8_t attribute = page.pixels[at + 1];
            bool changed = character != copy[at] || attribute != copy[at + 1];
            copy[at] = character;
            copy[at + 1] = attribute;
            bool cursor_cell = column == cursor_column && row == cursor_row;
            if (previous_valid && !changed && !((attribute & 0x80) && phase_changed) &&
                !(cursor_cell && (phase_changed || cursor_moved)) &&
                !(cursor_moved && column == old_column && row == old_row))
                continue;
            paint_cell(painter, column, row, character, attribute, cursor_cell);
            first_painted_row = std::min(first_painted_row, row);
            last_painted_row = row;
            if (changed || ((attribute & 0x80) && phase_changed)) new_pixels = true;
            if (cursor_cell) cursor_cell_painted = true;
            if (!cursor_cell && column == old_column && row == old_row)
                old_cursor_cell_painted = true;
        }
    }
    text_copy.phase = phase;
    text_copy.cursor_column = cursor_column;
    text_copy.cursor_row = cursor_row;
    bool cursor_was_drawn = previous_valid && text_copy.cursor_drawn;
    bool cursor_drawn = cursor_was_drawn && !old_cursor_cell_painted;
    if (cursor_cell_painted) cursor_drawn = painter.cursor.count > 0;
    text_copy.cursor_drawn = cursor_drawn;
    // A blink-phase frame where nothing blinks and no cursor shows repeats the picture.
    pass_settled.store(true);
    bool same_picture = !new_pixels && !cursor_was_drawn && !cursor_drawn;
    if (!previous_valid) {
        publish_whole(index, page, same_picture);
    } else if (last_painted_row < 0) {
        publish(index, page, same_picture, 0, 0);
    } else {
        publish(index, page, same_picture, first_painted_row * page.cell_height,
                (last_painted_row + 1) * page.cell_height);
    }
    return true;
}

// ---- Palette and 32-bit pages ----

// Mode 10: entries 0 to 3 show the codes of entries 4 to 7 through the blink table,
// whose phase changes every 512 ms. The codes come from the palette, which a
// program can fill with any value: codes beyond the table show as its last code.
void apply_mode10_blink(uint32_t* palette) {
    int32_t phase = static_cast<int32_t>((sys_get_ticks_ms() >> 9) & 1);
    for (int32_t i = 0; i < 4; ++i) {
        uint32_t code = palette[kMode10FirstCode + i] & 0xFFFFFF;
        if (code > kMode10HighestCode) code = kMode10HighestCode;
        palette[i] = pal_mono_blink[phase][code];
    }
}

bool compose_palette_page(const PageView& page) {
    if (page.mode == 10) apply_mode10_blink(page.palette);
    int64_t bytes = static_cast<int64_t>(page.width) * page.height;
    bool needed = !previous_frame_valid(page);
    if (bytes != pixel_copy.bytes) {
        auto* copy = static_cast<uint8_t*>(realloc(pixel_copy.pixels, static_cast<size_t>(bytes)));
        if (!copy) return false;
        pixel_copy.pixels = copy;
        pixel_copy.bytes = bytes;
        needed = true;
    }
    // Mode 10's colours change with the clock.
    bool steady = page.mode != 10;
    if (!needed && memcmp(page.palette, pixel_copy.palette, kPaletteBytes) == 0 &&
        memcmp(page.pixels, pixel_copy.pixels, static_cast<size_t>(bytes)) == 0) {
        pass_settled.store(steady);
        return false;
    }

    int32_t index = take_slot(page);
    if (index == 0) return false;
    memcpy(pixel_copy.pixels, page.pixels, static_cast<size_t>(bytes));
    memcpy(pixel_copy.palette, page.palette, kPaletteBytes);
    uint32_t* out = disp_frame_ring[index].pixels;
    const uint8_t* in = pixel_copy.pixels;
    const uint32_t* colours = pixel_copy.palette;
    for (int64_t i = 0; i < bytes; ++i) out[i] = colours[in[i]];
    pass_settled.store(steady);
    publish_whole(index, page, false);
    return true;
}

// Bytes of a 32-bit page looked at a time: the page's block, the newest frame's and
// the new frame's stay in the first-level cache between the comparisons and the
// copy, so each buffer is read from memory once in a pass.
constexpr size_t kRgbBlockBytes = 8192;

// Blocks first to end (not included), of kRgbBlockBytes each; empty when first is
// not below end.
struct BlockRange {
    size_t first;
    size_t end;
};

// What a 32-bit frame changed: its picture differs from the picture before it only
// in `blocks`. Kept by slot and believed only while both picture numbers still match
// the ring (frames with the same number show the same pixels), so a slot that a
// text, palette or pushed frame took since is never misread.
struct RgbChange {
    int64_t picture;
    int64_t previous_picture;
    BlockRange blocks;
};
RgbChange rgb_changes[kFrameRingSlots + 1];

// The blocks in which a buffer that shows `picture` may differ from the newest frame:
// the changes of the frames published after that picture, walked back from the
// newest. All blocks when the walk meets a frame whose change is not known.
BlockRange blocks_behind_newest(int64_t picture, size_t block_count) {
    BlockRange behind{block_count, 0};
    int32_t index = disp_frame_newest.load();
    for (int32_t steps = 0; picture != 0 && steps < kFrameRingSlots; ++steps) {
        if (disp_frame_ring[index].picture == picture) return behind;
        int32_t previous = disp_ring_previous(index);
        const RgbChange& change = rgb_changes[index];
        if (change.picture != disp_frame_ring[index].picture ||
            change.previous_picture != disp_frame_ring[previous].picture)
            break;
        if (change.blocks.first < change.blocks.end) {
            behind.first = std::min(behind.first, change.blocks.first);
            behind.end = std::max(behind.end, change.blocks.end);
        }
        index = previous;
    }
    return BlockRange{0, block_count};
}

// Brings `out` to `from`, writing only when they differ: most blocks of a frame
// buffer that showed an earlier picture are right already.
void update_block(uint8_t* out, const uint8_t* from, size_t bytes) {
    if (memcmp(out, from, bytes) != 0) memcpy(out, from, bytes);
}

// The pixels of the 32-bit page the newest frame was composed from, and what
// sys_program_quiet said just before they were read. Composer passes run one at a
// time (under compose_lock), on the housekeeping thread or, with automatic display
// off, on the program thread.
struct RgbSource {
    const uint8_t* pixels;
    SysProgramQuiet quiet;
};
RgbSource rgb_source{nullptr, {false, 0}};

// True when the page cannot have changed since the newest frame was composed from
// it: the program thread (the only one that writes pages, but for writes it counts
// in sys_program_quiet) was asleep in a wait then and has not woken since. A still
// page then costs no look at its pixels and no frame, whatever its size.
bool rgb_page_untouched(const PageView& page, SysProgramQuiet now) {
    return rgb_source.quiet.asleep && now.wakes == rgb_source.quiet.wakes &&
           rgb_source.pixels == page.pixels && previous_frame_valid(page);
}

// The page is read on every pass unless the program thread has slept since it was
// last read (rgb_page_untouched): nothing else tells that it is unchanged, since
// memory blocks over an image's pixels let compiled code store into them with plain
// writes that no runtime routine sees. One pass, block by block: while the page still
// matches the newest frame, the new frame takes the newest frame's block, so a frame
// published as the same picture shows exactly the newest frame's pixels; from the
// first block that differs, the page's blocks are taken. The new frame's buffer
// shows an earlier picture (that of the frame it was moved on from): a block of it is
// looked at only where that picture may differ from the one the block must show.
bool compose_rgb_page(const PageView& page) {
    // Read before any pixel is: a sleep that ends after this shows at the next pass.
    SysProgramQuiet quiet = sys_program_quiet();
    // The newest frame shows the page as it is: nothing to build, as for an
    // unchanged text page.
    if (rgb_page_untouched(page, quiet)) return false;
    int32_t newest_index = disp_frame_newest.load();
    int32_t index = take_slot(page);
    if (index == 0) return false;
    const FrameSlot& slot = disp_frame_ring[index];
    // The composer alone frees frames, so the newest one stays readable here.
    const FrameSlot& newest = disp_frame_ring[newest_index];
    const uint8_t* before = nullptr;
    if (newest.pixels && newest.width == page.frame_width && newest.height == page.frame_height)
        before = reinterpret_cast<const uint8_t*>(newest.pixels);
    size_t bytes = static_cast<size_t>(page.frame_bytes);
    size_t block_count = (bytes + kRgbBlockBytes - 1) / kRgbBlockBytes;
    BlockRange stale =
        before ? blocks_behind_newest(slot.picture, block_count) : BlockRange{0, block_count};
    auto* out = reinterpret_cast<uint8_t*>(slot.pixels);
    const uint8_t* in = page.pixels;
    bool same_picture = before != nullptr;
    BlockRange changed{block_count, block_count};
    for (size_t block = 0; block < block_count; ++block) {
        size_t at = block * kRgbBlockBytes;
        size_t n = std::min(kRgbBlockBytes, bytes - at);
        const uint8_t* from = in + at;
        if (same_picture) {
            if (memcmp(from, before + at, n) == 0) {
                if (block < stale.first || block >= stale.end) continue;
                from = before + at;
            } else {
                same_picture = false;
                changed.first = block;
            }
        }
        update_block(out + at, from, n);
    }
    int64_t previous_picture = newest.picture;
    publish_whole(index, page, same_picture);
    if (!before) changed.first = 0;
    rgb_changes[index] =
        RgbChange{disp_frame_ring[index].picture, newest_index ? previous_picture : -1, changed};
    rgb_source = RgbSource{page.pixels, quiet};
    return true;
}

// Steps 5 to 8 of a pass for the display page.
bool compose_page(const PageView& page) {
    disp_free_superseded_frames();
    if (disp_frame_ring_full(page.frame_bytes)) return false;
    switch (page.kind) {
        case FrameKind::Text:
            return compose_text_page(page);
        case FrameKind::Palette:
            return compose_palette_page(page);
        case FrameKind::Rgb:
            return compose_rgb_page(page);
        case FrameKind::None:
            break;
    }
    return false;
}

// Steps 5 to 8 for a ready-made frame.
bool store_offered_frame(const OfferedFrame& frame) {
    disp_free_superseded_frames();
    int64_t pixels, byte_size;
    if (!rt_checked_mul(frame.width, frame.height, &pixels) ||
        !rt_checked_mul(pixels, 4, &byte_size) || disp_frame_ring_full(byte_size))
        return false;
    int32_t index = disp_take_frame_slot(frame.width, frame.height);
    if (index == 0) return false;
    memcpy(disp_frame_ring[index].pixels, frame.pixels,
           static_cast<size_t>(disp_frame_ring[index].byte_size));
    // The composer's copies do not describe this frame.
    last_frame = LastFrame{0, nullptr, FrameKind::None};
    disp_frame_ring[index].picture = ++picture_counter;
    disp_record_picture_rows(picture_counter, frame.width, frame.height, 0, frame.height);
    disp_publish_frame_slot(index);
    return true;
}

bool compose_pass(const OfferedFrame* offered) {
    std::lock_guard<std::mutex> hold(compose_lock);
    pass_settled.store(false);
    answer_compose_pause();
    bool published = false;
    if (!disp_screen_hidden.load() && disp_compose_pause.load() == 0) {
        PageView page;
        if (offered) {
            if (offered->width > 0 && offered->height > 0)
                store_frame_size(offered->width, offered->height);
            published = store_offered_frame(*offered);
        } else if (read_display_page(&page)) {
            store_frame_size(page.frame_width, page.frame_height);
            published = compose_page(page);
        }
    }
    finish_pass();
    return published;
}

}  // namespace

bool disp_text_page_pixel_size(const ImageRecord& page, int32_t* width, int32_t* height) {
    if (!page.is_text) return false;
    int64_t cell_width = font_width_of(page.font), cell_height = font_height_of(page.font);
    if (cell_width <= 0 || cell_height <= 0) return false;
    int64_t across = cell_width * page.width, down = cell_height * page.height;
    if (across < 1 || down < 1 || across > INT32_MAX || down > INT32_MAX) return false;
    *width = static_cast<int32_t>(across);
    *height = static_cast<int32_t>(down);
    return true;
}

bool disp_render_text_page(const ImageRecord& page, uint32_t* out) {
    int32_t width = 0, height = 0;
    if (!disp_text_page_pixel_size(page, &width, &height) || !page.pixels) return false;
    const uint32_t* palette = page.palette ? page.palette->entries : kNoPalette;
    int32_t font = page.font;
    TextPainter painter{out,
                        width,
                        font,
                        width / page.width,
                        height / page.height,
                        palette,
                        0,
                        font >= 32 && font <= font_last && font_object[font] != 0,
                        CursorLines{0, 0}};
    for (int32_t row = 0; row < page.height; ++row)
        for (int32_t column = 0; column < page.width; ++column) {
            int64_t at = (static_cast<int64_t>(row) * page.width + column) * 2;
            paint_cell(painter, column, row, page.pixels[at], page.pixels[at + 1], false);
        }
    return true;
}

CursorLines disp_cursor_lines(int32_t start, int32_t stop, int32_t height) {
    if (height <= 0) return CursorLines{0, 0};
    // Lines first to last, cut to the cell.
    auto lines = [height](int32_t first, int32_t last) {
        if (first < 0) first = 0;
        if (last > height - 1) last = height - 1;
        return last < first ? CursorLines{0, 0} : CursorLines{first, last - first + 1};
    };
    // The bottom line of a 16-line cell is line 14, the last one above the cell's
    // gap; any other cell's is its last line.
    int32_t bottom = height == 16 ? 14 : height - 1;
    auto bottom_lines = [&](int32_t n) { return lines(bottom - n + 1, bottom); };
    int32_t s = start, e = stop;
    if (e == 0) return s == 0 ? lines(0, 0) : CursorLines{0, 0};
    if (e < s) return lines(e, height - 1);
    if (s == e) return s <= 3 ? lines(s, s) : bottom_lines(1);
    if (s >= 3) {
        if (e == s + 1) return bottom_lines(2);
        if (e == s + 2) return bottom_lines(3);
        return lines(height - height / 2, height - 1);
    }
    if (s <= 1) return e <= 3 ? lines(s, e) : lines(s, height - 1);
    if (e == 3) return lines(2, 3);
    if (e == 4) return bottom_lines(3);
    return lines(2, height - 1);
}

bool disp_compose_settled() {
    return pass_settled.load();
}

bool disp_push_frame(int32_t width, int32_t height, const uint32_t* pixels) {
    if (!pixels) return false;
    OfferedFrame frame{width, height, pixels};
    return compose_pass(&frame);
}

void disp_compose_frame() {
    compose_pass(nullptr);
}
