// Fonts and text drawing on images. The glyph bitmaps are generated at build time
// (tools/make_font_glyphs) and expanded here at start-up. Relies on the image
// records and the handle rule, the composer hand-shake of the screen modes for a
// font change on the text screen, and the file-slot layer for reading font files.
#include "screen/fonts.h"

#include <cstdlib>
#include <cstring>

#include "core/codepage.h"
#include "core/errors.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/composer.h"
#include "screen/images.h"
#include "screen/screen_modes.h"

// Generated: packed glyph rows, bit 7 the leftmost pixel, code page 437 order.
extern const uint8_t font_packed_8x8[256 * 8];
extern const uint8_t font_packed_8x16[256 * 16];

// font_last starts at 0 and becomes 48 (kInitialLast) in font_alloc_tables and
// font_register_builtin. Every accessor below checks numbers against it before indexing the four
// arrays.
int32_t font_last = 0;
// The four table pointers stay null until font_alloc_tables runs, so font_register_builtin and any
// lookup must come after it.
uintptr_t* font_object = nullptr;
int32_t* font_height = nullptr;
int32_t* font_width = nullptr;
uint32_t* font_flags = nullptr;

// Expanded glyphs, one byte a pixel. Code c starts at c * 64 here and at c * 128 in
// font8x16_glyphs; font_load_builtin_glyphs fills both.
uint8_t font8x8_glyphs[256 * 64];
uint8_t font8x16_glyphs[256 * 128];

namespace {

// Numbers below 32 are drawn and measured as built-in glyph fonts. load_font hands out numbers
// from 32 upward, so slots 32 to 48 exist, zeroed, before font_last ever grows.
constexpr int32_t kFirstLoadedFont = 32;
constexpr int32_t kInitialLast = 48;

struct BuiltinFont {
    int32_t number;
    int32_t width;
    int32_t height;
};
// Each entry is number, width, height. The double-width numbers 9, 15 and 17 are registered with
// width 16 but share the glyphs of 8, 14 and 16.
constexpr BuiltinFont kBuiltinFonts[] = {{8, 8, 8},  {14, 8, 14},  {16, 8, 16},
                                         {9, 16, 8}, {15, 16, 14}, {17, 16, 16}};

struct StyleWord {
    const char* word;
    uint32_t bit;
};
// The words are upper case, and font_parse_style_words folds the input to upper case before
// comparing.
constexpr StyleWord kStyleWords[] = {{"BOLD", FONT_BOLD},           {"ITALIC", FONT_ITALIC},
                                     {"UNDERLINE", FONT_UNDERLINE}, {"DONTBLEND", FONT_DONTBLEND},
                                     {"MONOSPACE", FONT_MONOSPACE}, {"UNICODE", FONT_UNICODE}};

// Built-ins have font_object 0, so is_loaded is false for them and this separate list decides
// whether a number is built in.
bool is_builtin(int32_t font) {
    for (const BuiltinFont& builtin : kBuiltinFonts)
        if (builtin.number == font) return true;
    return false;
}

bool is_loaded(int32_t font) {
    // The range test must run first: font_object is only indexed once the number lies in
    // 32..font_last.
    return font >= kFirstLoadedFont && font <= font_last && font_object[font] != 0;
}

// A pixel of text at a 64-bit position, skipped outside the image's view.
inline void text_pixel(ImageRecord& image, int64_t x, int64_t y, uint32_t color) {
    // The view test is done in 64 bits before narrowing, so a position far outside the int32 range
    // cannot wrap into the view.
    if (x < image.view_x1 || x > image.view_x2 || y < image.view_y1 || y > image.view_y2) return;
    img_plot_pixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y), color);
}

// One glyph pixel by print mode: 1 set pixels in the foreground, 2 unset pixels in
// the background, 3 both.
inline void glyph_pixel(ImageRecord& image, int64_t x, int64_t y, bool set) {
    // Print mode 0 draws nothing; bit 1 selects set pixels and bit 2 selects unset pixels.
    uint8_t mode = image.print_mode;
    if (set && (mode & 1)) text_pixel(image, x, y, image.fg_color);
    if (!set && (mode & 2)) text_pixel(image, x, y, image.bg_color);
}

// The image a font statement works on; 0 after an error was raised.
int32_t font_image(int64_t handle, bool given) {
    // The current destination index is passed along. A 0 result tells every caller to stop without
    // further work.
    return img_resolve_handle(handle, given, img_dest_index);
}

int32_t load_font(const uint8_t* name, size_t name_length, int32_t height, uint32_t style) {
    // An empty name fails with -1 before any file is read.
    if (name_length == 0) return -1;
    uint8_t* data = nullptr;
    size_t size = 0;
    // From here on every return path frees the file bytes.
    if (!file_read_whole(name, name_length, &data, &size)) return -1;
    // First fit: the lowest number from 32 with object 0 is reused. For example, with 32 and 33
    // taken and 34 free, the font gets 34. The table grows by one only when no slot is free.
    int32_t number = kFirstLoadedFont;
    while (number <= font_last && font_object[number] != 0) ++number;
    if (number > font_last) {
        // Growth stops before font_last reaches FONT_MAX_ENTRIES, so a new number always indexes
        // inside the 4096-entry arrays.
        if (font_last + 1 >= FONT_MAX_ENTRIES) {
            free(data);
            return -1;
        }
        number = ++font_last;
        font_object[number] = 0;
        font_height[number] = font_width[number] = 0;
        font_flags[number] = 0;
    }
    // An object of 0 means the engine refused the font. The slot keeps object 0 and stays free,
    // though font_last may already have grown. The shown stub always returns 0, so every load ends
    // with -1 once the file is read.
    uintptr_t object = font_load_memory_stub(data, size, height, -1, style);
    free(data);
    if (object == 0) return -1;
    font_object[number] = object;
    font_height[number] = height;
    font_width[number] = font_fixed_width_stub(object);
    font_flags[number] = style;
    return number;
}

// Draws a loaded font's rendering of the text at (px, py); false when it fails.
bool draw_loaded_text(ImageRecord& image, int32_t font, const uint8_t* text, size_t length,
                      int64_t px, int64_t py) {
    // Coverage blending is only used on 4-byte pixels when neither the image nor the font forbids
    // blending. Otherwise every coverage byte is treated as on or off.
    bool mono = image.bytes_per_pixel != 4 || image.no_blend || (font_flags[font] & FONT_DONTBLEND);
    uint8_t* bitmap = nullptr;
    int32_t width = 0, height = 0, extra1 = 0, extra2 = 0;
    // The engine takes an int32 count, so longer texts are cut to INT32_MAX bytes.
    int32_t count = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    if (!font_render_text_stub(font_object[font], text, count, mono, &bitmap, &width, &height,
                               &extra1, &extra2))
        return false;
    // Rows come from the table's font height and columns from the rendered width. The bitmap is
    // read as row * width + column.
    for (int32_t row = 0; row < font_height[font]; ++row)
        for (int32_t column = 0; column < width; ++column) {
            // The row is widened to size_t before multiplying, so row * width cannot overflow int.
            uint8_t v = bitmap[static_cast<size_t>(row) * width + column];
            if (mono) {
                // In mono rendering any non-zero coverage counts as a set pixel and goes through
                // the print-mode rule of glyph_pixel.
                glyph_pixel(image, px + column, py + row, v != 0);
            } else if (px + column >= image.view_x1 && px + column <= image.view_x2 &&
                       py + row >= image.view_y1 && py + row <= image.view_y2) {
                // This path tests the view itself because font_draw_coverage_pixel plots through
                // img_plot_pixel with no view test.
                font_draw_coverage_pixel(image, static_cast<int32_t>(px + column),
                                         static_cast<int32_t>(py + row), v, image.fg_color,
                                         image.bg_color, image.print_mode);
            }
        }
    // The rendered bitmap belongs to the caller once rendering succeeds and is released with free.
    free(bitmap);
    return true;
}

}  // namespace

// ---- The font engine: no engine in this system ----

uintptr_t font_load_memory_stub(const uint8_t*, size_t, int32_t, int32_t, uint32_t) {
    // With no engine, each entry answers 0: no handle, no width and no rendering.
    return 0;
}
int32_t font_fixed_width_stub(uintptr_t) {
    return 0;
}
int32_t font_render_text_stub(uintptr_t, const uint8_t*, int32_t, int32_t, uint8_t**, int32_t*,
                              int32_t*, int32_t*, int32_t*) {
    return 0;
}
int32_t font_render_utf32_stub(uintptr_t, const uint32_t*, int32_t, int32_t, uint8_t**, int32_t*,
                               int32_t*, int32_t*, int32_t*) {
    return 0;
}

// ---- Table and start-up ----

void font_alloc_tables() {
    // A second call returns at once, so the arrays are allocated only once and pointers to them
    // stay valid.
    if (font_object) return;
    font_object = static_cast<uintptr_t*>(calloc(FONT_MAX_ENTRIES, sizeof(uintptr_t)));
    font_height = static_cast<int32_t*>(calloc(FONT_MAX_ENTRIES, sizeof(int32_t)));
    font_width = static_cast<int32_t*>(calloc(FONT_MAX_ENTRIES, sizeof(int32_t)));
    font_flags = static_cast<uint32_t*>(calloc(FONT_MAX_ENTRIES, sizeof(uint32_t)));
    if (!font_object || !font_height || !font_width || !font_flags) rt_raise_error(257);
    font_last = kInitialLast;
}

void font_register_builtin() {
    // Every entry is cleared, loaded fonts included, and font_last goes back to 48. This makes it
    // a start-up step after font_alloc_tables.
    memset(font_object, 0, FONT_MAX_ENTRIES * sizeof(uintptr_t));
    memset(font_height, 0, FONT_MAX_ENTRIES * sizeof(int32_t));
    memset(font_width, 0, FONT_MAX_ENTRIES * sizeof(int32_t));
    memset(font_flags, 0, FONT_MAX_ENTRIES * sizeof(uint32_t));
    font_last = kInitialLast;
    for (const BuiltinFont& builtin : kBuiltinFonts) {
        font_width[builtin.number] = builtin.width;
        font_height[builtin.number] = builtin.height;
        // Built-ins get only the monospace flag. This lets font_select put them on text pages,
        // while their object stays 0.
        font_flags[builtin.number] = FONT_MONOSPACE;
    }
}

void font_load_builtin_glyphs() {
    // Each packed byte becomes 8 output bytes, bit 7 first; for example 0x81 becomes
    // 255,0,0,0,0,0,0,255. Packed row i lands at i * 8, so code c's first row lands at c * 64.
    for (int i = 0; i < 256 * 8; ++i)
        for (int bit = 0; bit < 8; ++bit)
            font8x8_glyphs[i * 8 + bit] = (font_packed_8x8[i] & (0x80 >> bit)) ? 255 : 0;
    for (int i = 0; i < 256 * 16; ++i)
        for (int bit = 0; bit < 8; ++bit)
            font8x16_glyphs[i * 8 + bit] = (font_packed_8x16[i] & (0x80 >> bit)) ? 255 : 0;
}

const uint8_t* font_builtin_glyph(int32_t font, uint8_t code, int32_t* rows) {
    switch (font) {
        case 8:
        case 9:
            *rows = 8;
            // 8 rows of 8 bytes give 64 bytes per code.
            return font8x8_glyphs + code * 64;
        case 14:
        case 15:
            *rows = 14;
            // The +8 skips the first row of the 8 x 16 glyph, so rows 1 to 14 are used. For
            // example code 65 starts at 65 * 128 + 8 = 8328.
            return font8x16_glyphs + code * 128 + 8;
        case 16:
        case 17:
            *rows = 16;
            return font8x16_glyphs + code * 128;
        default:
            *rows = 0;
            return nullptr;
    }
}

uint32_t font_style_bits(int32_t font) {
    // Negative numbers and numbers above font_last give 0. Free slots inside the range give 0 too,
    // because they were cleared.
    return font >= 0 && font <= font_last ? font_flags[font] : 0;
}

int32_t font_height_of(int32_t font) {
    return font >= 0 && font <= font_last ? font_height[font] : 0;
}

int32_t font_width_of(int32_t font) {
    return font >= 0 && font <= font_last ? font_width[font] : 0;
}

int32_t font_text_rows(const ImageRecord& image) {
    // Text images already measure their size in characters.
    if (image.is_text) return image.height;
    int32_t cell = font_height_of(image.font);
    // The cell is floored to 1 so a proportional width of 0 or an empty slot cannot divide by
    // zero. For example, a height of 480 with font 16 gives 30 rows.
    return image.height / (cell < 1 ? 1 : cell);
}

int32_t font_text_columns(const ImageRecord& image) {
    if (image.is_text) return image.width;
    int32_t cell = font_width_of(image.font);
    return image.width / (cell < 1 ? 1 : cell);
}

int32_t font_apply_to_image(int32_t font, ImageRecord& image) {
    image.font = font;
    // The cursor and print_top are 1-based.
    image.cursor_x = image.cursor_y = image.print_top = 1;
    int32_t bottom = font_text_rows(image) - 1;
    // For example, 30 rows give print_bottom 29, and a single row gives 0, which is raised to 1.
    // The value is stored as int16.
    image.print_bottom = static_cast<int16_t>(bottom < 1 ? 1 : bottom);
    return 1;
}

// ---- Loading ----

bool font_parse_style_words(const uint8_t* words, size_t length, uint32_t* bits) {
    *bits = 0;
    size_t start = 0;
    // The loop runs while start <= length, so a trailing comma or an empty input leaves an empty
    // last word. An empty word matches nothing and makes the parse fail. For example, "bold,
    // Italic" gives "bold" at 0..4, then " Italic", trimmed to "Italic".
    while (start <= length) {
        size_t end = start;
        while (end < length && words[end] != ',') ++end;
        size_t first = start, last = end;
        while (first < last && words[first] == ' ') ++first;
        while (last > first && words[last - 1] == ' ') --last;
        uint32_t bit = 0;
        for (const StyleWord& style : kStyleWords) {
            size_t n = strlen(style.word);
            // Lengths must match exactly, so a prefix such as "BOL" is not taken for BOLD.
            if (last - first != n) continue;
            bool same = true;
            for (size_t i = 0; i < n && same; ++i) {
                uint8_t c = words[first + i];
                // Only ASCII lower-case letters are folded; other bytes must match the table as
                // they are.
                if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
                same = c == static_cast<uint8_t>(style.word[i]);
            }
            if (same) bit = style.bit;
        }
        // An unknown word (bit 0) or a repeated one returns false. The bits already gathered are
        // left in *bits.
        if (bit == 0 || (*bits & bit)) return false;
        *bits |= bit;
        start = end + 1;
    }
    return true;
}

int32_t font_load_file_bytes(const uint8_t* name, size_t name_length, int32_t height,
                             const uint8_t* style, size_t style_length, uint32_t mask) {
    // A pending error makes the statement return 0 without doing any work, as in every statement
    // below.
    if (rt_error_pending()) return 0;
    if (height < 1) {
        rt_raise_error(5);
        return 0;
    }
    // A height above 2048 returns -1 without raising an error, like a failed load; a height below
    // 1 raises error 5 instead.
    if (height > 2048) return -1;
    uint32_t bits = 0;
    // Style words are parsed only when mask bit 1 is set and the text is non-empty; otherwise the
    // bits stay 0.
    if ((mask & 1) && style_length > 0 && !font_parse_style_words(style, style_length, &bits)) {
        rt_raise_error(5);
        return 0;
    }
    return load_font(name, name_length, height, bits);
}

int32_t font_load_with_style_bytes(const uint8_t* name, size_t name_length, int32_t height,
                                   uint32_t style) {
    // Neither the height nor the style bits are checked here.
    return load_font(name, name_length, height, style);
}

// ---- Selection and queries ----

void font_select(int32_t font, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    // The font is checked before the image, so an unknown number raises 258 whatever the handle.
    if (!is_builtin(font) && !is_loaded(font)) {
        rt_raise_error(258);
        return;
    }
    int32_t index = font_image(handle, mask & 1);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    // Text images take only fonts flagged monospace: all built-ins do, and a loaded font only if
    // its style included MONOSPACE.
    if (image.is_text && !(font_flags[font] & FONT_MONOSPACE)) {
        rt_raise_error(5);
        return;
    }
    // On screen text pages the font is set on each page while the composer is held, and
    // disp_previous_frame_valid is cleared first. This path skips font_apply_to_image, so the
    // cursor and print rows keep their values.
    if (image.is_text && (image.flags & IMG_SCREEN_PAGE)) {
        // The composer reads each page's font: hold it while every page changes.
        bool held = scr_hold_composer();
        disp_previous_frame_valid.store(0);
        // Page-table entries of 0 are skipped.
        for (int32_t page = 0; page < img_page_count; ++page)
            if (img_page_table[page] != 0) img_record(img_page_table[page])->font = font;
        scr_release_composer(held);
        return;
    }
    font_apply_to_image(font, image);
}

int32_t font_get_width(int32_t font, uint32_t mask) {
    if (rt_error_pending()) return 0;
    // Without mask bit 1 the answer is the destination's font size, or 0 when there is no
    // destination.
    if (!(mask & 1)) return img_dest ? font_width_of(img_dest->font) : 0;
    // Among built-ins only 8, 14 and 16 are accepted here; 9, 15 and 17 raise 258, though
    // font_select accepts them.
    if (font == 8 || font == 14 || font == 16 || is_loaded(font)) return font_width[font];
    rt_raise_error(258);
    return 0;
}

int32_t font_get_height(int32_t font, uint32_t mask) {
    if (rt_error_pending()) return 0;
    if (!(mask & 1)) return img_dest ? font_height_of(img_dest->font) : 0;
    if (font == 8 || font == 14 || font == 16 || is_loaded(font)) return font_height[font];
    rt_raise_error(258);
    return 0;
}

int32_t font_get_current(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = font_image(handle, mask & 1);
    return index ? img_record(index)->font : 0;
}

void font_free(int32_t font) {
    if (rt_error_pending()) return;
    // Only loaded numbers pass this check. Image records 1 to img_count - 1 are then scanned, and
    // an in-use image with this font raises 5. Otherwise nothing in the table changes.
    if (!is_loaded(font)) {
        rt_raise_error(258);
        return;
    }
    for (int32_t index = 1; index < img_count; ++index) {
        const ImageRecord& image = *img_record(index);
        if (image.in_use && image.font == font) {
            rt_raise_error(5);
            return;
        }
    }
}

void font_set_print_mode(int32_t kind, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    int32_t index = font_image(handle, mask & 1);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    if (image.is_text && kind != 1) {
        rt_raise_error(5);
        return;
    }
    // Kind 1 maps to mode 3 (both), 2 to mode 1 (glyph) and 3 to mode 2 (background); entry 0 is
    // never used. Other kinds leave the mode unchanged and raise no error.
    constexpr uint8_t kModeOfKind[4] = {0, 3, 1, 2};
    if (kind >= 1 && kind <= 3) image.print_mode = kModeOfKind[kind];
}

int32_t font_get_print_mode(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = font_image(handle, mask & 1);
    return index ? img_record(index)->print_mode : 0;
}

// ---- Drawing and measuring ----

void font_draw_text_bytes(float x, float y, const uint8_t* text, size_t length, int64_t handle,
                          uint32_t mask) {
    if (rt_error_pending()) return;
    // Here bit 2 of the mask means a handle was given and bit 1 means STEP, the reverse of the
    // other statements.
    int32_t index = font_image(handle, mask & 2);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    // Empty text returns before the last point moves.
    if (length == 0) return;
    if (mask & 1) {
        // With STEP the point is an offset from the last point. Either way the new point becomes
        // the last point for the next statement.
        image.last_x += x;
        image.last_y += y;
    } else {
        image.last_x = x;
        image.last_y = y;
    }
    int32_t mapped_x, mapped_y;
    img_map_point(image, image.last_x, image.last_y, &mapped_x, &mapped_y);
    int64_t px = mapped_x, py = mapped_y;
    // A number of 32 or more draws only if loaded; otherwise nothing is drawn and no error is
    // raised.
    if (image.font >= kFirstLoadedFont) {
        if (is_loaded(image.font)) draw_loaded_text(image, image.font, text, length, px, py);
        return;
    }
    // Built-ins advance 8 pixels per character, the double-width numbers included. The loop ends
    // once px passes the right edge of the view. A character wholly left of the view is skipped:
    // with view_x1 0 and px -10 it covers -10..-3, and the next one, at -2, is drawn in part.
    for (size_t i = 0; i < length && px <= image.view_x2; ++i, px += 8) {
        if (px + 7 < image.view_x1) continue;
        int32_t rows;
        const uint8_t* glyph = font_builtin_glyph(image.font, text[i], &rows);
        // A number below 32 without glyphs ends drawing silently.
        if (!glyph) return;
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t column = 0; column < 8; ++column)
                glyph_pixel(image, px + column, py + row, glyph[row * 8 + column] != 0);
    }
}

int64_t font_measure_text_bytes(const uint8_t* text, size_t length, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = font_image(handle, mask & 1);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    if (image.is_text) {
        rt_raise_error(5);
        return 0;
    }
    if (length == 0) return 0;
    // Built-ins measure 8 pixels per byte; loaded fonts give the rendered width, and free numbers
    // of 32 or more give 0.
    if (image.font < kFirstLoadedFont) return static_cast<int64_t>(length) * 8;
    if (!is_loaded(image.font)) return 0;
    // The same mono rule as drawing, so the measured width matches what would be drawn.
    bool mono =
        image.bytes_per_pixel != 4 || image.no_blend || (font_flags[image.font] & FONT_DONTBLEND);
    uint8_t* bitmap = nullptr;
    int32_t width = 0, height = 0, extra1 = 0, extra2 = 0;
    int32_t count = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    if (!font_render_text_stub(font_object[image.font], text, count, mono, &bitmap, &width, &height,
                               &extra1, &extra2))
        return 0;
    free(bitmap);
    return width;
}

void font_draw_coverage_pixel(ImageRecord& image, int32_t x, int32_t y, uint8_t coverage,
                              uint32_t foreground, uint32_t background, uint8_t print_mode) {
    uint32_t v = coverage;
    uint32_t fg_alpha = foreground >> 24, bg_alpha = background >> 24;
    switch (print_mode) {
        case 1:
            // Mode 1 scales coverage by foreground alpha as v * (alpha + 1) >> 8. For example v
            // 128 with alpha 255 gives 128, and v 255 gives 255.
            if (v > 0)
                img_plot_pixel(image, x, y,
                               ((v * (fg_alpha + 1)) >> 8) << 24 | (foreground & 0xFFFFFF));
            break;
        case 2:
            // Mode 2 plots the uncovered share, 255 - v, in the background colour.
            if (v < 255)
                img_plot_pixel(image, x, y,
                               (((255 - v) * (bg_alpha + 1)) >> 8) << 24 | (background & 0xFFFFFF));
            break;
        case 3: {
            // In mode 3, t is the background share. Colours mix by u = t * bg_alpha / fg_alpha,
            // capped at 1, while alpha mixes by t. A foreground alpha of 0 pushes u to 1 unless t
            // is 0. For example v 0, fg alpha 255, bg alpha 128 gives alpha 128 and u about 0.5.
            float t = static_cast<float>(255 - v) / 255.0f;
            float ratio = fg_alpha == 0
                              ? 100000.0f
                              : static_cast<float>(bg_alpha) / static_cast<float>(fg_alpha);
            float u = t * ratio;
            if (u > 1.0f) u = 1.0f;
            auto mix = [](uint32_t from, uint32_t to, float weight) {
                float value = (static_cast<float>(to) - static_cast<float>(from)) * weight +
                              static_cast<float>(from);
                // Each mixed channel is rounded and then masked to 8 bits.
                return static_cast<uint32_t>(num_round_single_to_long(value)) & 255;
            };
            uint32_t alpha = mix(fg_alpha, bg_alpha, t);
            uint32_t red = mix((foreground >> 16) & 255, (background >> 16) & 255, u);
            uint32_t green = mix((foreground >> 8) & 255, (background >> 8) & 255, u);
            uint32_t blue = mix(foreground & 255, background & 255, u);
            img_plot_pixel(image, x, y, alpha << 24 | red << 16 | green << 8 | blue);
            break;
        }
        default:
            break;
    }
}

// ---- Code page ----

void font_set_codepage_entry(int32_t value, int32_t character) {
    if (rt_error_pending()) return;
    // The value must fit the 16-bit entry, and the character must index one of the 256 entries.
    if (value < 0 || value > 65535 || character < 0 || character > 255) {
        rt_raise_error(5);
        return;
    }
    font_codepage_table.entries[character] = static_cast<uint16_t>(value);
}

int32_t font_get_codepage_entry(int32_t character) {
    if (rt_error_pending()) return 0;
    if (character < 0 || character > 255) {
        rt_raise_error(5);
        return 0;
    }
    return font_codepage_table.entries[character];
}

// ---- The statements over BasicStrings ----

namespace {
size_t length_of(const BasicString* s) {
    // A null string counts as empty text: length 0 with a null pointer, so each byte form takes
    // its empty-input path.
    return s ? static_cast<size_t>(s->length) : 0;
}
const uint8_t* text_of(const BasicString* s) {
    return s ? s->text : nullptr;
}
}  // namespace

int32_t font_load_file(const BasicString* name, int32_t height, const BasicString* style,
                       uint32_t mask) {
    return font_load_file_bytes(text_of(name), length_of(name), height, text_of(style),
                                length_of(style), mask);
}

int32_t font_load_with_style(const BasicString* name, int32_t height, uint32_t style) {
    return font_load_with_style_bytes(text_of(name), length_of(name), height, style);
}

void font_draw_text(float x, float y, const BasicString* text, int64_t handle, uint32_t mask) {
    font_draw_text_bytes(x, y, text_of(text), length_of(text), handle, mask);
}

int64_t font_measure_text(const BasicString* text, int64_t handle, uint32_t mask) {
    return font_measure_text_bytes(text_of(text), length_of(text), handle, mask);
}
