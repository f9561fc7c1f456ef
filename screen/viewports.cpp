// Viewports, world coordinates and text position. Relies on the image records, the
// pixel layer (fills, pixel reads), the font table and glyphs (text rows and columns,
// SCREEN()), the PRINT core's blank attribute, WIDTH (LOCATE's one-time growth), the
// key bar (CLS redraws it on the screen) and the LPRINT page (TAB and SPC measure
// against it when the printer is the target).
#include "screen/viewports.h"

#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "devices/files.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/lines.h"
#include "screen/lprint.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"

int32_t scr_tab_newline_length = 1;
// Non-zero (greater than 0) makes TAB and SPC count against that file's print column instead of a
// page. TAB then starts a new line with CR LF, and SPC returns plain blanks.
int32_t scr_tab_file_number = 0;
// Non-zero makes TAB and SPC measure the printer page, through PrinterTarget.
int32_t scr_tab_lprint = 0;

namespace {

// Saved from the text pages across basic_width and copied back, so the grown screen keeps what
// page 0 showed: 80 x 25 cells of two bytes each.
constexpr size_t kGrowSavedBytes = 4000;  // the 80 x 25 cells of page 0
// The row count the one-time LOCATE growth asks basic_width for, and the highest row such a LOCATE
// accepts.
constexpr int32_t kGrowRows = 50;

bool is_screen_page(const ImageRecord& image) {
    return image.flags & IMG_SCREEN_PAGE;
}

// The window transform for the current view (VIEW step 4).
void recompute_window(ImageRecord& image) {
    // The view size is x2 - x1, not the pixel count. With the view 0..319 and the window 0..10,
    // the scale is 31.9.
    float view_width = static_cast<float>(image.view_x2 - image.view_x1);
    float view_height = static_cast<float>(image.view_y2 - image.view_y1);
    image.window_scale_x = view_width / (image.window_x2 - image.window_x1);
    image.window_scale_y = view_height / (image.window_y2 - image.window_y1);
    image.window_offset_x = -image.window_x1 * image.window_scale_x;
    // When window_y1 > window_y2 (world y upwards), window_y2 maps to view_height and window_y1 to
    // 0, so the larger y lands at the top.
    image.window_offset_y = image.window_y1 > image.window_y2
                                ? -image.window_y2 * image.window_scale_y + view_height
                                : -image.window_y1 * image.window_scale_y;
}

// The border one pixel outside the view, each pixel only where it lies inside the
// image.
void draw_view_border(ImageRecord& image, uint32_t colour) {
    // Clips each border pixel on its own, so a view touching the image edge loses only that side.
    auto plot = [&image, colour](int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < image.width && y < image.height)
            img_plot_pixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    };
    int64_t x1 = image.view_x1, y1 = image.view_y1, x2 = image.view_x2, y2 = image.view_y2;
    // The top and bottom lines run from x1 - 1 to x2. The right column (down to y2 + 1) supplies
    // both right corners.
    for (int64_t x = x1 - 1; x <= x2; ++x) {
        plot(x, y1 - 1);
        plot(x, y2 + 1);
    }
    for (int64_t y = y1 - 1; y <= y2; ++y) plot(x1 - 1, y);
    for (int64_t y = y1 - 1; y <= y2 + 1; ++y) plot(x2 + 1, y);
}

// Rows are 1-based and clamped to 1..height. A cell is two bytes, the character (32, a blank) then
// the attribute.
void fill_text_rows(ImageRecord& image, int32_t first, int32_t last, uint8_t attribute) {
    if (first < 1) first = 1;
    if (last > image.height) last = image.height;
    for (int32_t row = first; row <= last; ++row) {
        uint8_t* cell = image.pixels + static_cast<size_t>(row - 1) * image.width * 2;
        for (int32_t column = 0; column < image.width; ++column) {
            cell[2 * column] = 32;
            cell[2 * column + 1] = attribute;
        }
    }
}

void fill_whole_image(ImageRecord& image, uint32_t colour) {
    gfx_fill_rect_on(image, 0, 0, image.width - 1, image.height - 1, colour, false);
}

// A new temporary of `blanks` blanks after `prefix_length` bytes of prefix.
BasicString* blanks_string(const char* prefix, int32_t prefix_length, int64_t blanks) {
    // A negative count gives no blanks. The prefix is still copied.
    if (blanks < 0) blanks = 0;
    BasicString* s = bstr_new(static_cast<int32_t>(prefix_length + blanks), 1);
    memcpy(s->text, prefix, static_cast<size_t>(prefix_length));
    memset(s->text + prefix_length, ' ', static_cast<size_t>(blanks));
    return s;
}

BasicString* empty_string() {
    return bstr_new(0, 1);
}

// While the printer is the print target, TAB and SPC measure the printer page: it
// is made if need be and is the destination for the call.
struct PrinterTarget {
    int32_t saved = 0;
    bool switched = false;
    // When the printer page cannot be made (index 0), the destination stays as it was and the
    // destructor restores nothing.
    PrinterTarget() {
        if (!scr_tab_lprint) return;
        int32_t index = scr_lprint_ensure_page();
        if (!index) return;
        saved = img_dest_index;
        img_set_dest(index);
        switched = true;
    }
    ~PrinterTarget() {
        if (switched) img_set_dest(saved);
    }
};

// The pixel width of a blank in the destination's font without fixed width.
int64_t blank_width() {
    static const uint8_t kBlank = ' ';
    return font_measure_text_bytes(&kBlank, 1, 0, 0);
}

}  // namespace

// Mask bit 1 means coordinates are given and bit 2 means SCREEN. The last point is first brought
// to view pixel units and, at the end, re-expressed in the new transform, so the pen stays on the
// same pixel.
void basic_window(float x1, float y1, float x2, float y2, uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    bool coordinates = mask & 1, screen = mask & 2;
    if (image.is_text || (screen && !coordinates)) {
        rt_raise_error(5);
        return;
    }
    // The last point in pixel units relative to the view origin.
    float point_x = image.last_x, point_y = image.last_y;
    if (image.coord_mode == 2) {
        point_x = image.last_x * image.window_scale_x + image.window_offset_x;
        point_y = image.last_y * image.window_scale_y + image.window_offset_y;
    }
    if (coordinates) {
        if (x1 == x2 || y1 == y2) {
            rt_raise_error(5);
            return;
        }
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        // World y grows upwards unless SCREEN: the larger y maps to the view's top.
        if (!screen) std::swap(y1, y2);
        float view_width = static_cast<float>(image.view_x2 - image.view_x1);
        float view_height = static_cast<float>(image.view_y2 - image.view_y1);
        image.coord_mode = 2;
        // Example: a 100-pixel view and WINDOW (0,0)-(10,10) without SCREEN give scale_x 10 and,
        // after the y swap, scale_y -10 and offset_y 100. World (0,0) lands at pixel (0,100) and
        // (10,10) at (100,0).
        image.window_scale_x = view_width / (x2 - x1);
        image.window_scale_y = view_height / (y2 - y1);
        image.window_offset_x = -x1 * image.window_scale_x;
        image.window_offset_y =
            screen ? -y1 * image.window_scale_y : -y2 * image.window_scale_y + view_height;
        image.window_x1 = x1;
        image.window_y1 = y1;
        image.window_x2 = x2;
        image.window_y2 = y2;
        // A window that equals the pixel coordinates with unit scale and zero offset falls through
        // to the reset below, as if no window were set.
        bool identity = x1 == 0 && y1 == 0 && x2 == image.width - 1 && y2 == image.height - 1 &&
                        image.window_scale_x == 1 && image.window_scale_y == 1 &&
                        image.window_offset_x == 0 && image.window_offset_y == 0;
        if (!identity) {
            image.last_x = (point_x - image.window_offset_x) / image.window_scale_x;
            image.last_y = (point_y - image.window_offset_y) / image.window_scale_y;
            return;
        }
    }
    // Without a window the mode is 1, or 0 when the view covers the whole image with a zero
    // origin. Mode 2 is set only by a window.
    image.coord_mode = 1;
    image.window_scale_x = image.window_scale_y = 1.0f;
    image.window_offset_x = image.window_offset_y = 0.0f;
    image.window_x1 = image.window_y1 = 0.0f;
    image.window_x2 = static_cast<float>(image.width - 1);
    image.window_y2 = static_cast<float>(image.height - 1);
    if (image.view_x1 == 0 && image.view_y1 == 0 && image.view_x2 == image.width - 1 &&
        image.view_y2 == image.height - 1 && image.view_origin_x == 0 && image.view_origin_y == 0)
        image.coord_mode = 0;
    // With no transform the pixel-unit point is the world point.
    image.last_x = point_x;
    image.last_y = point_y;
}

// Mask bits: 1 coordinates, 2 SCREEN, 4 fill, 8 border. SCREEN, fill or border without coordinates
// is error 5, as is any corner outside the image.
void basic_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t fill, uint32_t border,
                uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    bool coordinates = mask & 1, screen = mask & 2, has_fill = mask & 4, has_border = mask & 8;
    if (coordinates) {
        auto bad_x = [&image](int32_t x) { return x < 0 || x > image.width - 1; };
        auto bad_y = [&image](int32_t y) { return y < 0 || y > image.height - 1; };
        if (bad_x(x1) || bad_x(x2) || bad_y(y1) || bad_y(y2)) {
            rt_raise_error(5);
            return;
        }
    } else if (screen || has_fill || has_border) {
        rt_raise_error(5);
        return;
    }
    // Any VIEW resets the angle and scale that DRAW keeps on the image.
    image.draw_angle = 0.0;
    image.draw_scale = 1.0;
    if (coordinates) {
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        image.view_x1 = x1;
        image.view_y1 = y1;
        image.view_x2 = x2;
        image.view_y2 = y2;
        // With SCREEN, coordinates stay absolute (origin 0). Otherwise they are measured from the
        // view's top-left corner.
        image.view_origin_x = screen ? 0 : x1;
        image.view_origin_y = screen ? 0 : y1;
        if (image.coord_mode == 0) image.coord_mode = 1;
    } else {
        image.view_x1 = image.view_y1 = 0;
        image.view_x2 = image.width - 1;
        image.view_y2 = image.height - 1;
        image.view_origin_x = image.view_origin_y = 0;
        if (image.coord_mode == 1) image.coord_mode = 0;
    }
    // A window stays in force and is refitted to the new view size. Modes 0 and 1 follow whether a
    // view exists.
    if (image.coord_mode == 2) recompute_window(image);
    // On a text page only the record changes; nothing is filled or bordered.
    if (image.is_text) return;
    if (has_fill)
        gfx_fill_box(image.window_x1, image.window_y1, image.window_x2, image.window_y2, fill);
    if (has_border) draw_view_border(image, border);
}

// Mask 0 restores all text rows. Bounds are checked against the rows the font gives the image. The
// cursor always goes to column 1 of the first print row.
void basic_view_print(int32_t top, int32_t bottom, uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    int32_t rows = font_text_rows(image);
    if (mask == 0) {
        top = 1;
        bottom = rows;
    } else if (top < 1 || top > rows || bottom < top || bottom > rows) {
        rt_raise_error(5);
        return;
    }
    image.print_top = static_cast<int16_t>(top);
    image.print_bottom = static_cast<int16_t>(bottom);
    image.cursor_x = 1;
    image.cursor_y = image.print_top;
    image.pending_newline = 0;
}

// Kind -1 stands for no kind given. The colour is checked against color_mask only below 32 bits
// per pixel.
void basic_cls(int32_t kind, uint32_t colour, uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    bool has_kind = mask & 1, has_colour = mask & 2;
    if ((has_colour && image.bytes_per_pixel != 4 && colour > image.color_mask) ||
        (has_kind && (kind < 0 || kind > 2))) {
        rt_raise_error(5);
        return;
    }
    if (!has_colour) colour = image.bg_color;
    if (!has_kind) kind = -1;
    image.cursor_x = 1;
    image.cursor_y = image.print_top;
    image.pending_newline = 0;
    image.draw_angle = 0.0;
    image.draw_scale = 1.0;
    // An image without pixels only gets its cursor and DRAW state reset.
    if (!image.pixels) return;
    bool redraw_bar;
    if (image.is_text) {
        // Background bits 0-2 go to bits 4-6, foreground bit 4 to bit 7 (blink) and foreground
        // bits 0-3 stay. Example: fg 20, colour 1 gives 16 + 128 + 4 = 148.
        uint8_t attribute = static_cast<uint8_t>((colour & 7) * 16 + (image.fg_color & 16) * 8 +
                                                 (image.fg_color & 15));
        // With no kind, the print rows and the last row are blanked. Kind 1 touches no cells on a
        // text page and does not redraw the bar.
        if (kind == -1) {
            fill_text_rows(image, image.print_top, image.print_bottom, attribute);
            fill_text_rows(image, image.height, image.height, attribute);
        } else if (kind == 0) {
            fill_text_rows(image, 1, image.height, attribute);
        } else if (kind == 2) {
            fill_text_rows(image, image.print_top, image.print_bottom, attribute);
        }
        // The bar is redrawn after a full clear and after a clear of the print rows plus the last
        // row; kind 2 leaves it alone.
        redraw_bar = kind == -1 || kind == 0;
    } else {
        if (kind == 2) {
            // Kind 2 clears the pixel rows of the print rows. Example: print rows 3..10 with a
            // 16-row font give rows 32..159. It leaves the last point and the bar untouched.
            int64_t cell = font_height_of(image.font);
            if (cell < 1) cell = 1;
            int64_t first = (image.print_top - 1) * cell, last = image.print_bottom * cell - 1;
            if (first < 0) first = 0;
            if (last > image.height - 1) last = image.height - 1;
            if (first <= last)
                gfx_fill_rect_on(image, 0, static_cast<int32_t>(first), image.width - 1,
                                 static_cast<int32_t>(last), colour, false);
            return;
        }
        // Kind 1, or no kind while a view or window is set, clears only the window's box.
        // Otherwise, including kind 0, the whole image is cleared.
        if (kind != 0 && image.coord_mode != 0)
            gfx_fill_box_unblended(image.window_x1, image.window_y1, image.window_x2,
                                   image.window_y2, colour);
        else
            fill_whole_image(image, colour);
        // The last point goes to the centre of the view.
        float centre_x = static_cast<float>(image.view_x2 - image.view_x1 + 1) / 2.0f;
        float centre_y = static_cast<float>(image.view_y2 - image.view_y1 + 1) / 2.0f;
        // The centre is in view pixels (view 0..319 gives 160). A window turns it into world
        // units.
        if (image.coord_mode == 2) {
            centre_x = (centre_x - image.window_offset_x) / image.window_scale_x;
            centre_y = (centre_y - image.window_offset_y) / image.window_scale_y;
        }
        image.last_x = centre_x;
        image.last_y = centre_y;
        redraw_bar = true;
    }
    // The bar lives on the screen: a CLS of an image (the printer page among them)
    // never draws it.
    if (redraw_bar && is_screen_page(image)) {
        scr_key_bar_redraw = 1;
        scr_draw_key_bar();
    }
}

void basic_locate(int32_t row, int32_t column, int32_t cursor, int32_t start, int32_t stop,
                  uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    bool has_row = mask & 1, has_column = mask & 2, has_cursor = mask & 4, has_start = mask & 8,
         has_stop = mask & 16;
    auto bad_shape = [&]() {
        return (has_cursor && cursor != 0 && cursor != 1) ||
               (has_start && (start < 0 || start > 31)) || (has_stop && (stop < 0 || stop > 31));
    };
    {
        ImageRecord& image = *img_dest;
        int32_t rows = font_text_rows(image), columns = font_text_columns(image);
        if (has_row && row < image.print_top) {
            rt_raise_error(5);
            return;
        }
        // The last text row is always allowed, even below the print rows.
        if (has_row && row != rows && row > image.print_bottom) {
            // Rows below the print rows other than the last one: only the untouched
            // start-up text screen may grow to 80 x 50 for them, once.
            bool may_grow = scr_locate_grow_once && image.is_text && is_screen_page(image);
            if (!may_grow) {
                rt_raise_error(5);
                return;
            }
            // Cleared before the remaining checks, so a LOCATE that then fails with error 5 still
            // uses up the growth.
            scr_locate_grow_once = 0;
            if (row > kGrowRows || (has_column && (column < 1 || column > columns)) ||
                bad_shape()) {
                rt_raise_error(5);
                return;
            }
            uint8_t saved[kGrowSavedBytes];
            memcpy(saved, mem_conventional + MEM_TEXT_PAGES, kGrowSavedBytes);
            uint32_t fg = image.fg_color, bg = image.bg_color;
            // basic_width may replace the destination record. The scope ends here and the image is
            // looked up again below rather than kept.
            basic_width(0, 80, kGrowRows, 3);
            if (rt_error_pending() || !img_dest) return;
            memcpy(mem_conventional + MEM_TEXT_PAGES, saved, kGrowSavedBytes);
            img_dest->fg_color = fg;
            img_dest->bg_color = bg;
        }
    }
    ImageRecord& image = *img_dest;
    int32_t columns = font_text_columns(image);
    if ((has_column && (column < 1 || column > columns)) || bad_shape()) {
        rt_raise_error(5);
        return;
    }
    if (has_row) {
        image.cursor_y = static_cast<int16_t>(row);
        image.pending_newline = 0;
    }
    if (has_column) {
        image.cursor_x = static_cast<int16_t>(column);
        image.pending_newline = 0;
    }
    // A LOCATE that moves nothing leaves the cursor where it is and keeps a pending new line
    // marked with 2.
    if (!has_row && !has_column && image.pending_newline) image.pending_newline = 2;
    bool screen = is_screen_page(image);
    // On a screen page, cursor visibility and shape are copied to every page in the page table.
    if (has_cursor) {
        image.cursor_shown = cursor ? 1 : 0;
        if (screen)
            for (int32_t page = 0; page < img_page_count; ++page)
                if (img_page_table[page] != 0)
                    img_record(img_page_table[page])->cursor_shown = image.cursor_shown;
    }
    if (has_start) image.cursor_start = static_cast<uint8_t>(start);
    if (has_stop) image.cursor_stop = static_cast<uint8_t>(stop);
    if ((has_start || has_stop) && screen)
        for (int32_t page = 0; page < img_page_count; ++page) {
            if (img_page_table[page] == 0) continue;
            ImageRecord& other = *img_record(img_page_table[page]);
            other.cursor_start = image.cursor_start;
            other.cursor_stop = image.cursor_stop;
        }
}

int32_t basic_csrlin() {
    if (!img_dest) return 0;
    const ImageRecord& image = *img_dest;
    if (!image.pending_newline) return image.cursor_y;
    // With a new line pending, CSRLIN reports the row the cursor will reach, capped at
    // print_bottom. Example: cursor 24 with print_bottom 24 gives 24; cursor 10 gives 11.
    return image.cursor_y < image.print_bottom ? image.cursor_y + 1 : image.print_bottom;
}

int32_t basic_pos(int32_t) {
    if (!img_dest) return 0;
    // The argument is ignored. A pending new line reports column 1.
    return img_dest->pending_newline ? 1 : img_dest->cursor_x;
}

// Arguments outside the 16-bit range give error 7. Every path returns a fresh temporary, the empty
// string on errors.
BasicString* basic_tab(int32_t n) {
    if (rt_error_pending()) return empty_string();
    if (n < -32768 || n > 32767) {
        rt_raise_error(7);
        return empty_string();
    }
    bool file = scr_tab_file_number > 0;
    // Constructed before the destination test, so while printing to the printer, img_dest below is
    // the printer page.
    PrinterTarget printer;
    if (!file && !img_dest) return empty_string();
    int64_t line_width, cell, column;
    if (file) {
        // A file line never wraps, so the target is never reduced.
        line_width = INT64_MAX;
        cell = 1;
        column = file_print_column(scr_tab_file_number);
    } else {
        const ImageRecord& image = *img_dest;
        bool fixed = image.is_text || font_width_of(image.font) > 0;
        // With a proportional font, columns are pixels and blanks are counted in blank widths.
        line_width = fixed ? font_text_columns(image) : image.width;
        cell = fixed ? 1 : blank_width();
        column = image.cursor_x;
    }
    // No columns, or blanks of no width: there is no place to tab to.
    if (line_width < 1 || cell < 1) return empty_string();
    int64_t target = n;
    // Example: TAB(100) on 80 columns gives 20. TAB(0) or a negative n gives 1.
    if (target > line_width) target %= line_width;
    if (target <= 0) target = 1;
    if (target < column) {
        static const char kLineEnd[2] = {13, 10};
        // A target behind the cursor starts a new line (CR on a page, CR LF in a file). Example:
        // TAB(5) at column 10 gives CR and 4 blanks.
        return blanks_string(kLineEnd, file ? 2 : 1, (target + cell - 1) / cell - 1);
    }
    // Rounded up to whole blanks. Example: TAB(100) at pixel column 1 with an 8-pixel blank gives
    // (99 + 7) / 8 = 13 blanks.
    return blanks_string("", 0, (target - column + cell - 1) / cell);
}

BasicString* basic_spc(int32_t n) {
    if (rt_error_pending()) return empty_string();
    if (n < -32768 || n > 32767) {
        rt_raise_error(7);
        return empty_string();
    }
    // Negative counts give no blanks. In a file the count is used as is, with no line limit.
    int64_t count = n < 0 ? 0 : n;
    if (scr_tab_file_number > 0) return blanks_string("", 0, count);
    PrinterTarget printer;
    if (!img_dest) return empty_string();
    const ImageRecord& image = *img_dest;
    bool fixed = image.is_text || font_width_of(image.font) > 0;
    int64_t room, line;
    if (fixed) {
        line = font_text_columns(image);
        // Room counts the current column. Example: 80 columns with the cursor at 75 gives room 6.
        room = line - image.cursor_x + 1;
    } else {
        int64_t blank = blank_width();
        if (blank < 1) return empty_string();
        room = (static_cast<int64_t>(image.width) - image.cursor_x + 1) / blank;
        line = image.width / blank;
    }
    if (line < 1) return empty_string();
    // A count beyond the room gives CR then the rest. Example: SPC(10) with room 6 gives CR and 4
    // blanks. SPC(85) on 80 columns acts as SPC(5).
    count %= line;
    if (count > room) {
        static const char kReturn[1] = {13};
        return blanks_string(kReturn, 1, count - room);
    }
    return blanks_string("", 0, count);
}

// Functions 0 and 2 use the x transform, 1 and 3 the y one. Functions 0 and 1 map world to pixel;
// 2 and 3 map pixel back to world. Anything else, or a text page, is error 5.
float basic_pmap(float value, int32_t function) {
    if (rt_error_pending() || !img_dest) return 0.0f;
    const ImageRecord& image = *img_dest;
    if (image.is_text || function < 0 || function > 3) {
        rt_raise_error(5);
        return 0.0f;
    }
    bool x = function == 0 || function == 2;
    float scale = x ? image.window_scale_x : image.window_scale_y;
    float offset = x ? image.window_offset_x : image.window_offset_y;
    if (function < 2) {
        // As the point mapping of the drawing statements: the product and sum in
        // extended precision, rounded to single, then to an integer.
        float mapped = static_cast<float>(static_cast<long double>(value) * scale + offset);
        return static_cast<float>(num_round_single_to_long(mapped));
    }
    // The pixel is first rounded to an integer, so fractional pixel inputs map back as whole
    // pixels.
    long double pixel = num_round_single_to_long(value);
    return static_cast<float>((pixel - offset) / scale);
}

// Mask 0 ignores the flag. Without a source image or pixels the result is 0, with no error.
int32_t basic_screen_fn(int32_t row, int32_t column, int32_t flag, uint32_t mask) {
    if (!img_source || !img_source->pixels) return 0;
    const ImageRecord& image = *img_source;
    if (mask == 0) flag = 0;
    if (image.is_text) {
        if (row < 1 || row > image.height || column < 1 || column > image.width) {
            rt_raise_error(5);
            return 0;
        }
        const uint8_t* cell =
            image.pixels + (static_cast<size_t>(row - 1) * image.width + (column - 1)) * 2;
        // A text page returns the cell's character byte, or its attribute when flag is non-zero.
        return flag ? cell[1] : cell[0];
    }
    int32_t font = image.font;
    // Only fonts 8, 14 and 16 can be matched. Columns are 8 pixels wide.
    if ((font != 8 && font != 14 && font != 16) || row < 1 || row > font_text_rows(image) ||
        column < 1 || column > font_text_columns(image)) {
        rt_raise_error(5);
        return 0;
    }
    int32_t rows = font_height_of(font);
    int32_t x0 = (column - 1) * 8, y0 = (row - 1) * rows;
    uint8_t pattern[16 * 8];
    uint32_t colour = 0;
    bool any = false;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint32_t value = gfx_read_pixel_source(x0 + x, y0 + y);
            // The cell becomes one byte per pixel, 255 set and 0 clear. The colour is the first
            // non-zero pixel, reading row by row.
            pattern[y * 8 + x] = value ? 255 : 0;
            if (value && !any) {
                any = true;
                colour = value;
            }
        }
    // An empty cell reads as a blank, or colour 1 when flag is non-zero.
    if (!any) return flag ? 1 : 32;
    for (int32_t code = 0; code < 256; ++code) {
        int32_t glyph_rows;
        const uint8_t* glyph = font_builtin_glyph(font, static_cast<uint8_t>(code), &glyph_rows);
        // The first of the 256 built-in glyphs that matches pixel for pixel wins.
        if (memcmp(glyph, pattern, static_cast<size_t>(rows) * 8) == 0)
            return flag ? static_cast<int32_t>(colour) : code;
    }
    // No matching glyph reads as a blank, or colour 0.
    return flag ? 0 : 32;
}
