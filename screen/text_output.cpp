// Text output to pages: the PRINT core. Relies on the image records (text cells,
// pixels, the blending pixel write), the font table and glyphs, the pixel layer's
// rectangle fill, CLS (a form feed), the key bar's drawing flag and the LPRINT page
// (printer column and full-page printing). The printer rules apply only while an
// LPRINT draws into the printer page itself, so text printed elsewhere meanwhile
// (the key bar) never counts printer columns or prints the page.
#include "screen/text_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/lines.h"
#include "screen/lprint.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"

int32_t scr_control_chars_off = 0;

namespace {

// The attribute PRINT gives a text cell: foreground bits 0 to 3, background from bit
// 4, and the blink bit (foreground bit 4) as bit 7.
uint8_t print_attribute(const ImageRecord& image) {
    return static_cast<uint8_t>((image.fg_color & 15) + image.bg_color * 16 +
                                (image.fg_color & 16) * 8);
}

// The control characters that act instead of being drawn.
constexpr bool kActs[32] = {
    false, false, false, false, false, false, false, true,   // 7 bell
    false, true,  true,  true,  true,  true,  false, false,  // 9 tab, 10 to 13
    false, false, false, false, false, false, false, false,
    false, false, false, false, true,  true,  true,  true,  // 28 to 31 cursor keys
};

constexpr int32_t kZoneColumns = 14;
constexpr int32_t kZonePixels = 112;
constexpr int32_t kTabPixels = 64;
constexpr int32_t kBellMs = 250;
constexpr int32_t kBellStepMs = 10;

// Where text goes on an image: a text page (cells), a graphics image with a
// fixed-width font (cells of font width x height pixels), or a font without fixed
// width (cursor_x - 1 is a pixel position).
struct Geometry {
    bool text;
    bool fixed;
    int32_t cell_width;  // pixels; 1 on text pages and without fixed width
    int32_t cell_height;
    int32_t columns;  // cells; pixels without fixed width
    int32_t rows;
};

Geometry geometry_of(const ImageRecord& image) {
    Geometry g;
    g.text = image.is_text;
    int32_t font_w = font_width_of(image.font);
    g.fixed = g.text || font_w > 0;
    g.cell_width = g.text || font_w < 1 ? 1 : font_w;
    int32_t font_h = font_height_of(image.font);
    g.cell_height = g.text ? 1 : font_h < 1 ? 1 : font_h;
    g.columns = font_text_columns(image);
    g.rows = font_text_rows(image);
    return g;
}

inline bool acts(uint32_t c, bool glyphs_only) {
    return !glyphs_only && c < 32 && kActs[c];
}

uint8_t* cell_at(ImageRecord& image, int32_t row, int32_t column) {
    return image.pixels + (static_cast<size_t>(row - 1) * image.width + (column - 1)) * 2;
}

void fill_cells(uint8_t* cell, size_t count, uint8_t character, uint8_t attribute) {
    for (size_t i = 0; i < count; ++i) {
        cell[2 * i] = character;
        cell[2 * i + 1] = attribute;
    }
}

// Moves print rows top + 1 to bottom up one text row and blanks row bottom. The rows
// after bottom never move.
void scroll_print_rows(ImageRecord& image, const Geometry& g) {
    int32_t top = image.print_top < 1 ? 1 : image.print_top;
    int32_t bottom = image.print_bottom > g.rows ? g.rows : image.print_bottom;
    if (bottom < top) return;
    if (g.text) {
        size_t row_bytes = static_cast<size_t>(image.width) * 2;
        uint8_t* first = cell_at(image, top, 1);
        memmove(first, first + row_bytes, row_bytes * static_cast<size_t>(bottom - top));
        fill_cells(cell_at(image, bottom, 1), image.width, 32,
                   scr_blank_attribute(image.fg_color, image.bg_color));
        return;
    }
    size_t row_bytes = static_cast<size_t>(image.width) * image.bytes_per_pixel * g.cell_height;
    uint8_t* first = image.pixels + row_bytes * static_cast<size_t>(top - 1);
    memmove(first, first + row_bytes, row_bytes * static_cast<size_t>(bottom - top));
    gfx_fill_rect_on(image, 0, (bottom - 1) * g.cell_height, image.width - 1,
                     bottom * g.cell_height - 1, image.bg_color, false);
}

void new_line(ImageRecord& image, const Geometry& g, bool printer) {
    image.cursor_y = static_cast<int16_t>(image.cursor_y + 1);
    image.cursor_x = 1;
    if (image.cursor_y <= image.print_bottom) return;
    if (printer) {
        // A full printer page goes to the printer and starts clean.
        scr_lprint_print_page();
        basic_cls(0, 15, 2);
        return;
    }
    scroll_print_rows(image, g);
    image.cursor_y = image.print_bottom;
}

// Writes a glyph pixel inside the image only: a cell may reach past the image's
// edge (an image narrower or lower than one cell, a cursor put beyond the text
// area), and nothing may be written outside it.
inline void glyph_pixel(ImageRecord& image, int64_t x, int64_t y, bool set) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t mode = image.print_mode;
    if (set) {
        if (mode & 1)
            img_plot_pixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y), image.fg_color);
    } else if (mode & 2) {
        img_plot_pixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y), image.bg_color);
    }
}

bool mono_rendering(const ImageRecord& image) {
    return image.bytes_per_pixel != 4 || image.no_blend ||
           (font_style_bits(image.font) & FONT_DONTBLEND);
}

// One character rendered by a loaded font (as UTF-32 for a Unicode font, else as its
// code-page byte); the caller frees the bitmap. False when the render fails.
bool render_loaded_char(int32_t font, uint32_t c, bool mono, uint8_t** bitmap, int32_t* width,
                        int32_t* height) {
    int32_t extra1 = 0, extra2 = 0;
    if (font_flags[font] & FONT_UNICODE)
        return font_render_utf32_stub(font_object[font], &c, 1, mono, bitmap, width, height,
                                      &extra1, &extra2) != 0;
    uint8_t byte = static_cast<uint8_t>(c);
    return font_render_text_stub(font_object[font], &byte, 1, mono, bitmap, width, height, &extra1,
                                 &extra2) != 0;
}

// A loaded font's rendering of one character with the cell's top-left corner at
// (x0, y0); a failing render draws nothing.
void draw_loaded_char(ImageRecord& image, uint32_t c, int64_t x0, int64_t y0) {
    int32_t font = image.font;
    if (font < 0 || font > font_last || font_object[font] == 0) return;
    bool mono = mono_rendering(image);
    uint8_t* bitmap = nullptr;
    int32_t width = 0, height = 0;
    if (!render_loaded_char(font, c, mono, &bitmap, &width, &height)) return;
    int32_t rows = font_height[font] < height ? font_height[font] : height;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < width; ++column) {
            uint8_t v = bitmap[static_cast<size_t>(row) * width + column];
            int64_t x = x0 + column, y = y0 + row;
            if (mono) {
                glyph_pixel(image, x, y, v != 0);
            } else if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
                font_draw_coverage_pixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y), v,
                                         image.fg_color, image.bg_color, image.print_mode);
            }
        }
    free(bitmap);
}

void draw_char(ImageRecord& image, const Geometry& g, uint32_t c) {
    if (g.text) {
        if (image.cursor_x < 1 || image.cursor_x > image.width || image.cursor_y < 1 ||
            image.cursor_y > image.height)
            return;
        uint8_t* cell = cell_at(image, image.cursor_y, image.cursor_x);
        cell[0] = static_cast<uint8_t>(c);
        cell[1] = print_attribute(image);
        return;
    }
    int64_t x0 = g.fixed ? static_cast<int64_t>(image.cursor_x - 1) * g.cell_width
                         : static_cast<int64_t>(image.cursor_x) - 1;
    int64_t y0 = static_cast<int64_t>(image.cursor_y - 1) * g.cell_height;
    if (!(font_style_bits(image.font) & FONT_UNICODE)) c &= 255;
    if (image.font >= 32) {
        draw_loaded_char(image, c, x0, y0);
        return;
    }
    if (image.print_mode < 1 || image.print_mode > 3) return;
    // A cell wholly outside the image draws nothing.
    if (x0 >= image.width || y0 >= image.height || x0 + 16 < 0 || y0 + 16 < 0) return;
    // The double-width numbers 9, 15 and 17 fill their 16-pixel cell by drawing every
    // glyph column twice.
    int32_t rows;
    int32_t scale = image.font == 9 || image.font == 15 || image.font == 17 ? 2 : 1;
    const uint8_t* glyph = font_builtin_glyph(image.font, static_cast<uint8_t>(c), &rows);
    if (!glyph) return;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < 8 * scale; ++column)
            glyph_pixel(image, x0 + column, y0 + row, glyph[row * 8 + column / scale] != 0);
}

int32_t char_width(const ImageRecord& image, uint32_t c) {
    int32_t fixed = font_width_of(image.font);
    if (fixed > 0) return fixed;
    int32_t font = image.font;
    if (font < 32 || font > font_last || font_object[font] == 0) return 0;
    bool mono = mono_rendering(image);
    uint8_t* bitmap = nullptr;
    int32_t width = 0, height = 0;
    if (!render_loaded_char(font, c, mono, &bitmap, &width, &height)) return 0;
    free(bitmap);
    return width;
}

// Step 5 of a drawn character: the cursor has advanced past the last column. The
// last character of a text without a line end holds the cursor in the last column;
// any other makes a new line. True when a new line was made.
bool end_of_line(ImageRecord& image, const Geometry& g, bool last, bool newline, bool printer) {
    if (g.text) {
        if (image.cursor_x <= image.width) return false;
    } else {
        int64_t w = g.fixed ? g.cell_width : 1;
        if (image.width - w >= static_cast<int64_t>(image.cursor_x - 1) * w) return false;
    }
    if (last && !newline) {
        image.cursor_x = g.text ? static_cast<int16_t>(image.cursor_x - 1)
                                : static_cast<int16_t>(image.width / (g.fixed ? g.cell_width : 1));
        image.pending_newline = 1;
        return false;
    }
    new_line(image, g, printer);
    return true;
}

// A character that is drawn: draw, count the printer column, advance, end of line.
// True when a new line was made.
bool draw_and_advance(ImageRecord& image, const Geometry& g, uint32_t c, bool last, bool newline,
                      bool printer) {
    int32_t advance = 1;
    if (!g.fixed) {
        advance = char_width(image, c);
        if (static_cast<int64_t>(image.cursor_x) + advance > image.width)
            new_line(image, g, printer);
    }
    draw_char(image, g, c);
    if (printer) {
        ++dev_lprint_column;
        if (dev_lprint_column > dev_lprint_width) {
            new_line(image, g, printer);
            dev_lprint_column = 1;
            return true;
        }
    }
    image.cursor_x = static_cast<int16_t>(image.cursor_x + advance);
    return end_of_line(image, g, last, newline, printer);
}

void fill_text_row(ImageRecord& image, const Geometry& g, int64_t from, int64_t to) {
    int64_t y1 = static_cast<int64_t>(image.cursor_y - 1) * g.cell_height;
    int64_t y2 = y1 + g.cell_height - 1;
    if (from < 0) from = 0;
    if (to > image.width - 1) to = image.width - 1;
    if (y1 < 0) y1 = 0;
    if (y2 > image.height - 1) y2 = image.height - 1;
    if (from > to || y1 > y2) return;
    gfx_fill_rect_on(image, static_cast<int32_t>(from), static_cast<int32_t>(y1),
                     static_cast<int32_t>(to), static_cast<int32_t>(y2), image.bg_color, true);
}

// Without a fixed width, a tab or a print zone fills the row up to the next stop
// (every `stop_pixels`) with the background; past the image's edge the row is filled
// to the edge and a new line follows. True when a new line was made.
bool advance_to_stop(ImageRecord& image, const Geometry& g, int32_t stop_pixels, bool printer) {
    int64_t p = image.cursor_x - 1;
    int64_t stop = (p / stop_pixels + 1) * stop_pixels;
    if (stop < image.width) {
        fill_text_row(image, g, p, stop - 1);
        image.cursor_x = static_cast<int16_t>(stop);
        return false;
    }
    fill_text_row(image, g, p, image.width - 1);
    new_line(image, g, printer);
    return true;
}

// A control character that acts. True when it made a new line.
bool control(ImageRecord& image, const Geometry& g, uint32_t c, bool last, bool newline,
             bool printer) {
    switch (c) {
        case 28:  // cursor right
            if (printer && dev_lprint_column < dev_lprint_width) ++dev_lprint_column;
            if (image.cursor_y >= image.print_bottom && image.cursor_x >= g.columns) return false;
            image.cursor_x = static_cast<int16_t>(image.cursor_x + 1);
            if (image.cursor_x > g.columns) {
                image.cursor_x = 1;
                image.cursor_y = static_cast<int16_t>(image.cursor_y + 1);
            }
            return false;
        case 29:  // cursor left
            if (printer && dev_lprint_column > 1) --dev_lprint_column;
            if (image.cursor_x == 1 &&
                (image.cursor_y <= image.print_top || image.cursor_y > image.print_bottom))
                return false;
            image.cursor_x = static_cast<int16_t>(image.cursor_x - 1);
            if (image.cursor_x <= 0) {
                image.cursor_y = static_cast<int16_t>(image.cursor_y - 1);
                image.cursor_x = static_cast<int16_t>(g.columns);
            }
            return false;
        case 30:  // cursor up
            if (image.cursor_y > image.print_top && image.cursor_y <= image.print_bottom)
                image.cursor_y = static_cast<int16_t>(image.cursor_y - 1);
            return false;
        case 31:  // cursor down
            if (image.cursor_y >= image.print_top && image.cursor_y < image.print_bottom)
                image.cursor_y = static_cast<int16_t>(image.cursor_y + 1);
            return false;
        case 12:  // form feed
            if (printer) scr_lprint_print_page();
            basic_cls(0, 0, 0);
            if (printer) dev_lprint_column = 1;
            return false;
        case 11:  // home
            image.cursor_x = 1;
            image.cursor_y = image.print_top;
            if (printer) dev_lprint_column = 1;
            return false;
        case 9: {  // tab
            if (!g.fixed) return advance_to_stop(image, g, kTabPixels, printer);
            // Blanks up to the next multiple of 8 plus one, across the line end when
            // the stop lies beyond it. A page narrower than 8 columns has no such
            // stop: there a tab is 8 blanks. On a wider page a stop is always met
            // within columns + 8 blanks; the bound only keeps any other cursor (a
            // printer line shorter than 8) from going on for ever.
            int32_t limit = g.columns < 8 ? 8 : g.columns + 8;
            bool made = false;
            for (int32_t count = 1;; ++count) {
                bool final = image.cursor_x % 8 == 0 || count >= limit;
                made = draw_and_advance(image, g, 32, last && final, newline, printer);
                if (final) return made;
            }
        }
        case 7:
            scr_bell();
            return false;
        default:  // 10 and 13
            new_line(image, g, printer);
            if (printer) dev_lprint_column = 1;
            return true;
    }
}

// The run of plain characters that fits on the current row of a text page, written
// straight into the cells. Returns how many bytes were taken (at least 1).
size_t print_text_run(ImageRecord& image, const uint8_t* text, size_t length, bool glyphs_only) {
    size_t room = static_cast<size_t>(image.width - image.cursor_x + 1);
    uint8_t attribute = print_attribute(image);
    uint8_t* cell = cell_at(image, image.cursor_y, image.cursor_x);
    size_t n = 0;
    if (glyphs_only) {
        n = length < room ? length : room;
        for (size_t i = 0; i < n; ++i) {
            cell[2 * i] = text[i];
            cell[2 * i + 1] = attribute;
        }
    } else {
        while (n < room && n < length && !acts(text[n], false)) {
            cell[2 * n] = text[n];
            cell[2 * n + 1] = attribute;
            ++n;
        }
    }
    image.cursor_x = static_cast<int16_t>(image.cursor_x + n);
    return n;
}

void print_to_console(const uint8_t* text, size_t length, bool newline) {
    const void* zero = memchr(text, 0, length);
    if (zero) length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - text);
    if (length) fwrite(text, 1, length, stdout);
    if (newline) fputc('\n', stdout);
    fflush(stdout);
}

}  // namespace

uint8_t scr_blank_attribute(uint32_t fg_color, uint32_t bg_color) {
    return static_cast<uint8_t>((fg_color & 15) + (bg_color & 7) * 16 + (fg_color & 16) * 8);
}

void scr_bell() {
    // In short steps that end once the threads are being stopped: a run of bells must
    // not hold off the close box or Ctrl+Break.
    for (int32_t slept = 0; slept < kBellMs && !rt_stopping(); slept += kBellStepMs)
        sys_sleep_ms(kBellStepMs);
}

void scr_set_control_char_mode(int32_t mode) {
    scr_control_chars_off = mode == 2 ? 1 : 0;
}

void scr_print_bytes(const uint8_t* text, size_t length, bool newline) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_console) {
        print_to_console(text, length, newline);
        return;
    }
    bool printer = scr_lprint_drawing_to(&image);
    Geometry g = geometry_of(image);
    // An image smaller than one character cell has no place for text.
    if (g.columns < 1 || g.rows < 1 || !image.pixels) return;
    if (image.pending_newline) {
        if (length > 0) {
            image.pending_newline = 0;
            new_line(image, g, printer);
        } else if (newline) {
            image.pending_newline = 0;
        }
    }
    bool unicode = font_style_bits(image.font) & FONT_UNICODE;
    bool glyphs_only = scr_key_bar_drawing || scr_control_chars_off;
    size_t step = unicode ? 4 : 1;
    bool fast_text = g.text && !printer && !unicode;
    bool just_made = false;
    size_t i = 0;
    while (i + step <= length) {
        just_made = false;
        if (fast_text && !acts(text[i], glyphs_only) && image.cursor_x >= 1 &&
            image.cursor_x <= image.width && image.cursor_y >= 1 &&
            image.cursor_y <= image.height) {
            i += print_text_run(image, text + i, length - i, glyphs_only);
            just_made = end_of_line(image, g, i == length, newline, false);
            continue;
        }
        uint32_t c = text[i];
        if (unicode)
            c = static_cast<uint32_t>(text[i]) | static_cast<uint32_t>(text[i + 1]) << 8 |
                static_cast<uint32_t>(text[i + 2]) << 16 | static_cast<uint32_t>(text[i + 3]) << 24;
        i += step;
        bool last = i + step > length;
        if (printer) dev_lprint_page.has_content.store(1);
        if (acts(c, glyphs_only))
            just_made = control(image, g, c, last, newline, printer);
        else
            just_made = draw_and_advance(image, g, c, last, newline, printer);
    }
    if (newline && !just_made) new_line(image, g, printer);
    if (printer && newline) dev_lprint_column = 1;
}

void scr_print_string(const BasicString* text, int32_t newline) {
    if (!text) {
        scr_print_bytes(nullptr, 0, newline != 0);
        return;
    }
    scr_print_bytes(text->text, static_cast<size_t>(text->length), newline != 0);
}

void scr_wrap_if_needed(const BasicString* text) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_console || image.pending_newline || image.cursor_x == 1) return;
    Geometry g = geometry_of(image);
    if (g.columns < 1 || g.rows < 1) return;
    int64_t length = text ? text->length : 0;
    bool wrap;
    if (g.text) {
        wrap = image.cursor_x + length - 1 > image.width;
    } else {
        // Fixed-width fonts measure by their cell, as PRINT draws them.
        int64_t measured = g.fixed ? length * g.cell_width : font_measure_text(text, 0, 0);
        wrap = static_cast<int64_t>(image.cursor_x - 1) * g.cell_width + measured > image.width;
    }
    if (wrap) new_line(image, g, scr_lprint_drawing_to(&image));
}

void scr_print_next_zone() {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_console) return;
    Geometry g = geometry_of(image);
    if (g.columns < 1 || g.rows < 1) return;
    bool printer = scr_lprint_drawing_to(&image);
    if (image.pending_newline) {
        new_line(image, g, printer);
        image.pending_newline = 0;
        return;
    }
    if (!g.fixed) {
        advance_to_stop(image, g, kZonePixels, printer);
        return;
    }
    static const uint8_t kBlank = ' ';
    // Each blank moves the cursor on or wraps it to column 1, so a zone is reached
    // within one line; the bound only guards the loop.
    for (int64_t guard = 0; guard <= g.columns + kZoneColumns; ++guard) {
        scr_print_bytes(&kBlank, 1, false);
        if (rt_error_pending()) return;
        int32_t x = image.cursor_x;
        if (x == 1 || ((x - 1) % kZoneColumns == 0 && x <= g.columns - 13) || x >= g.columns)
            return;
    }
}

void scr_new_line() {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    Geometry g = geometry_of(image);
    if (image.is_console || g.columns < 1 || g.rows < 1) return;
    new_line(image, g, scr_lprint_drawing_to(&image));
}

void scr_draw_char(uint32_t character) {
    if (rt_error_pending() || !img_dest || img_dest->is_console || !img_dest->pixels) return;
    draw_char(*img_dest, geometry_of(*img_dest), character);
}

int32_t font_char_width(uint32_t character) {
    return img_dest ? char_width(*img_dest, character) : 0;
}
