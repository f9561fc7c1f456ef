// Screen modes, SCREEN, PCOPY and WIDTH. A screen is a set of pages in the image
// table; text pages lie in the emulated video memory at &HB8000 (so PEEK and POKE
// reach them) and SCREEN 13's page at &HA0000. Relies on the image records, fonts,
// palettes, WINDOW, the key bar and the frame composer's compose-pause word.
#include "screen/screen_modes.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/palette.h"
#include "screen/viewports.h"

int32_t scr_width_request[3] = {-1, -1, -1};
int32_t img_active_page = 0;
int32_t scr_screen_is_image = 0;
int32_t scr_locate_grow_once = 1;
int32_t dev_lprint_width = 80;

namespace {

constexpr ScreenMode kScreenModes[] = {
    {0, 80, 25, 16, 8},    {1, 320, 200, 8, 1},  {2, 640, 200, 8, 1},   {7, 320, 200, 8, 1},
    {8, 640, 200, 8, 1},   {9, 640, 350, 14, 1}, {10, 640, 350, 14, 1}, {11, 640, 480, 16, 1},
    {12, 640, 480, 16, 1}, {13, 320, 200, 8, 1},
};

constexpr size_t kMode13Bytes = 64000;
constexpr int32_t kTextPages = 8;

enum { kColumns = 0, kRows = 1, kFont = 2 };

struct TextSize {
    int32_t columns;
    int32_t rows;
};

// The text sizes a plain SCREEN 0 keeps from the old screen, with their fonts; any
// other old size gives 80 x 25. 43 rows take the 8-pixel font here.
struct TextScreenSize {
    int32_t columns;
    int32_t rows;
    int32_t font;
};
constexpr TextScreenSize kKeptTextSizes[] = {
    {80, 50, 8}, {40, 50, 9}, {80, 43, 8}, {40, 43, 9}, {40, 25, 17},
};

// The font of a text size: by rows, plus 1 (the double-width form) for 40 columns or
// fewer.
int32_t font_for_text_size(int64_t columns, int64_t rows) {
    int32_t font = rows >= 50 ? 8 : rows >= 43 ? 14 : 16;
    return columns <= 40 ? font + 1 : font;
}

// The text size of the current screen's page 0: cells on a text page, the pixel
// size over the font's cell on a graphics page; 0 x 0 without a screen.
TextSize old_text_size() {
    if (img_page_count < 1 || img_page_table[0] == 0) return {0, 0};
    const ImageRecord& page = *img_record(img_page_table[0]);
    if (page.is_text) return {page.width, page.height};
    return {font_text_columns(page), font_text_rows(page)};
}

void share_first_palette(ImageRecord& page, const ImageRecord& first) {
    if (page.mode == IMG_MODE_32BIT || page.palette == first.palette) return;
    if (page.flags & IMG_OWNS_PALETTE) free(page.palette);
    page.flags &= ~IMG_OWNS_PALETTE;
    page.palette = first.palette;
}

// SCREEN step 9.2 and 9.3: the old screen's pages go; an adopted page 0 lives on
// as an image.
void free_old_screen() {
    for (int32_t page = 1; page < img_page_count; ++page)
        if (img_page_table[page] != 0) img_release(img_page_table[page]);
    if (img_page_count >= 1 && img_page_table[0] != 0) {
        if (scr_screen_is_image)
            img_record(img_page_table[0])->flags &= ~IMG_SCREEN_PAGE;
        else
            img_release(img_page_table[0]);
    }
    scr_screen_is_image = 0;
    img_page_count = 1;
    img_page_table[0] = 0;
}

// The text size and font of a new SCREEN 0 from WIDTH's request, else from the old
// screen; the parts of the request used are cleared.
void choose_text_size(TextSize old, int32_t* columns, int32_t* rows, int32_t* font) {
    int32_t want_columns = scr_width_request[kColumns];
    int32_t want_rows = scr_width_request[kRows];
    int32_t want_font = scr_width_request[kFont];
    if (want_columns > 0 && want_rows > 0) {
        *columns = want_columns;
        *rows = want_rows;
        *font = want_font > 0 ? want_font : font_for_text_size(want_columns, want_rows);
    } else if (want_columns > 0) {
        *columns = want_columns;
        *rows = 25;
        *font = 16;
        if (old.rows == 43) *rows = 43, *font = 14;
        if (old.rows == 50) *rows = 50, *font = 8;
        if (*columns <= 40) *font += 1;
    } else if (want_rows > 0) {
        *rows = want_rows;
        *font = want_rows == 43 ? 14 : want_rows == 50 ? 8 : 16;
        *columns = 80;
        if (old.columns == 40) *columns = 40, *font += 1;
    } else {
        *columns = 80;
        *rows = 25;
        *font = 16;
        for (const TextScreenSize& size : kKeptTextSizes)
            if (size.columns == old.columns && size.rows == old.rows) {
                *columns = size.columns;
                *rows = size.rows;
                *font = size.font;
            }
    }
    scr_width_request[kColumns] = scr_width_request[kRows] = scr_width_request[kFont] = -1;
    if (*columns == 40 && *rows == 25) *font = 17;
    if (*columns == 80 && *rows == 25) *font = 16;
}

// Builds the eight text pages; false when page 0 cannot be made. Pages that do not
// fit into the 64 KB of video memory get memory of their own.
bool build_text_screen(int32_t columns, int32_t rows, int32_t font) {
    size_t page_bytes = static_cast<size_t>(columns) * rows * 2;
    if (columns == 40 && rows == 25) page_bytes = 2048;
    if (columns == 80 && rows == 25) page_bytes = 4096;
    size_t in_memory = MEM_TEXT_PAGES_BYTES / page_bytes;
    if (in_memory > kTextPages) in_memory = kTextPages;
    int32_t* table = static_cast<int32_t*>(realloc(img_page_table, kTextPages * sizeof(int32_t)));
    if (!table) return false;
    img_page_table = table;
    for (int32_t page = 0; page < kTextPages; ++page) table[page] = 0;
    img_page_count = kTextPages;
    bool complete = true;
    for (int32_t page = 0; page < kTextPages; ++page) {
        int32_t index =
            static_cast<size_t>(page) < in_memory
                ? img_new_over_buffer(mem_conventional + MEM_TEXT_PAGES + page * page_bytes,
                                      columns, rows, 0)
                : img_new(columns, rows, 0);
        if (!index) {
            if (page == 0) {
                img_page_count = 1;
                return false;
            }
            complete = false;
            continue;
        }
        ImageRecord& record = *img_record(index);
        font_apply_to_image(font, record);
        record.flags |= IMG_SCREEN_PAGE;
        if (page > 0) share_first_palette(record, *img_record(table[0]));
        table[page] = index;
    }
    for (size_t i = 0; i < MEM_TEXT_PAGES_BYTES; i += 2) {
        mem_conventional[MEM_TEXT_PAGES + i] = 32;
        mem_conventional[MEM_TEXT_PAGES + i + 1] = 7;
    }
    if (!complete) rt_raise_error(7);
    return true;
}

// Page 0 of a graphics mode; 0 when it cannot be made.
int32_t build_graphics_page(const ScreenMode& mode, TextSize old) {
    int32_t index;
    if (mode.mode == 13) {
        index =
            img_new_over_buffer(mem_conventional + MEM_MODE13_PIXELS, mode.width, mode.height, 13);
        if (index) memset(mem_conventional + MEM_MODE13_PIXELS, 0, kMode13Bytes);
    } else {
        index = img_new(mode.width, mode.height, mode.mode);
    }
    if (!index) return 0;
    ImageRecord& page = *img_record(index);
    bool tall_text =
        ((mode.mode == 11 || mode.mode == 12) && old.columns == 80 && old.rows == 60) ||
        ((mode.mode == 9 || mode.mode == 10) && old.columns == 80 && old.rows == 43);
    if (tall_text) font_apply_to_image(8, page);
    page.flags |= IMG_SCREEN_PAGE;
    return index;
}

// SCREEN step 9: the new screen's pages, page 0 current. A screen whose memory
// cannot be had becomes the 80 x 25 text screen, which lives in video memory and
// always fits, and the statement reports error 7.
void rebuild_screen(int64_t mode, int32_t adopt) {
    TextSize old = old_text_size();
    free_old_screen();
    bool built = true;
    if (adopt) {
        img_page_table[0] = adopt;
        img_record(adopt)->flags |= IMG_SCREEN_PAGE;
        scr_screen_is_image = 1;
    } else if (mode == 0) {
        int32_t columns, rows, font;
        choose_text_size(old, &columns, &rows, &font);
        built = build_text_screen(columns, rows, font);
    } else {
        img_page_table[0] = build_graphics_page(*scr_find_mode(mode), old);
        built = img_page_table[0] != 0;
    }
    if (!built) {
        img_page_count = 1;
        img_page_table[0] = 0;
        build_text_screen(80, 25, 16);
        rt_raise_error(7);
    }
    int32_t first = img_page_table[0];
    img_set_dest(first);
    img_set_source(first);
    img_set_display(first);
    img_dest->draw_angle = 0.0;
    img_dest->draw_scale = 1.0;
    img_active_page = 0;
    scr_key_bar_redraw = 1;
    scr_draw_key_bar();
}

// After the active or visual page changed: the destination's default colours and
// print rows for its size.
void page_switch_reset() {
    gfx_reset_page_colors();
    ImageRecord& page = *img_dest;
    page.print_top = 1;
    int32_t rows = font_text_rows(page);
    if (page.cursor_y > rows) page.cursor_y = 1;
    page.print_bottom = static_cast<int16_t>(rows - 1 < 1 ? 1 : rows - 1);
}

// WIDTH's freeing of every page but page 0. The current images fall back to the
// display image, and a freed active page number falls back to page 0, so that a
// later SCREEN never copies the graphics state of a freed record.
void free_other_pages() {
    for (int32_t page = 1; page < img_page_count; ++page) {
        int32_t index = img_page_table[page];
        if (index == 0) continue;
        if (index == img_display_index.load()) img_set_display(img_page_table[0]);
        if (index == img_source_index) img_set_source(img_display_index.load());
        if (index == img_dest_index) img_set_dest(img_display_index.load());
        img_release(index);
        img_page_table[page] = 0;
        if (page == img_active_page) img_active_page = 0;
    }
}

void screen_zero_only() {
    basic_screen(0, 0, 0, 0, 0, 1);
}

// WIDTH on an 8-bit or 32-bit image or screen: a new size in cells of its font.
void width_resize(bool has_columns, int64_t columns, bool has_rows, int64_t rows) {
    const ImageRecord& dest = *img_dest;
    int64_t cell_width = font_width_of(dest.font), cell_height = font_height_of(dest.font);
    if (cell_width == 0) cell_width = 1;
    if (cell_height == 0) cell_height = 1;
    int64_t width = has_columns ? columns * cell_width : dest.width;
    int64_t height = has_rows ? rows * cell_height : dest.height;
    if (width > IMG_MAX_SIDE || height > IMG_MAX_SIDE) {
        rt_raise_error(5);
        return;
    }
    if (width == dest.width && height == dest.height) return;
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * dest.bytes_per_pixel;
    auto* pixels = static_cast<uint8_t*>(calloc(bytes, 1));
    if (!pixels) {
        rt_raise_error(7);
        return;
    }
    bool screen = dest.flags & IMG_SCREEN_PAGE;
    bool held = screen && scr_hold_composer();
    if (screen) free_other_pages();
    // Freeing the other pages may have freed the destination itself: work on the
    // destination as it now stands.
    ImageRecord& image = *img_dest;
    uint32_t fg = image.fg_color, bg = image.bg_color;
    int32_t font = image.font;
    // Blocks made over the old pixels die with them.
    img_drop_mem_lock(image);
    if (image.flags & IMG_OWNS_PIXELS) free(image.pixels);
    image.pixels = pixels;
    image.flags |= IMG_OWNS_PIXELS;
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    img_reset_for_mode(img_dest_index);
    image.fg_color = fg;
    image.bg_color = bg;
    font_apply_to_image(font, image);
    disp_previous_frame_valid.store(0);
    scr_release_composer(held);
}

// WIDTH on a text page: a new text screen through SCREEN 0.
void width_text(bool has_columns, int64_t columns, bool has_rows, int64_t rows) {
    const ImageRecord& dest = *img_dest;
    int64_t new_columns = has_columns ? columns : dest.width;
    int64_t new_rows = has_rows ? rows : dest.height;
    if (!img_size_fits(new_columns, new_rows, 0)) {
        rt_raise_error(5);
        return;
    }
    int32_t font = font_for_text_size(new_columns, new_rows);
    if (font == dest.font && new_columns == dest.width && new_rows == dest.height) return;
    scr_width_request[kColumns] = static_cast<int32_t>(new_columns);
    scr_width_request[kRows] = static_cast<int32_t>(new_rows);
    scr_width_request[kFont] = font;
    screen_zero_only();
}

// The font that gives the asked text size at a graphics page's pixel size; 0 none.
// Where a later rule matches it wins.
int32_t graphics_font_for(const ImageRecord& page, bool has_columns, int64_t columns, bool has_rows,
                          int64_t rows) {
    int64_t width = page.width, height = page.height;
    bool ega = page.mode == 9 || page.mode == 10;
    bool vga = page.mode == 11 || page.mode == 12;
    auto by_rows = [&]() {
        int32_t found = 0;
        if (height == rows * 8) found = 8;
        if (ega && height == rows * 14) found = 14;
        if (ega && rows == 43 && height == 350) found = 8;
        if (vga && height == rows * 16) found = 16;
        return found;
    };
    if (has_rows && !has_columns) return by_rows();
    if (has_columns && !has_rows) {
        if (width != columns * 8) return 0;
        if (font_height_of(page.font) > 8) return ega ? 14 : vga ? 16 : 8;
        return 8;
    }
    if (width != columns * 8) return 0;
    if (!ega && !vga) return height == rows * 8 ? 8 : 0;
    return by_rows();
}

// WIDTH on a graphics page: a font change at the same pixel size, else a text
// screen of a classic size, else error 5.
void width_graphics(bool has_columns, int64_t columns, bool has_rows, int64_t rows) {
    const ImageRecord& dest = *img_dest;
    int32_t font = graphics_font_for(dest, has_columns, columns, has_rows, rows);
    if (font != 0) {
        if (font == dest.font) return;
        bool screen = dest.flags & IMG_SCREEN_PAGE;
        bool held = screen && scr_hold_composer();
        if (screen) free_other_pages();
        ImageRecord& image = *img_dest;
        uint32_t fg = image.fg_color, bg = image.bg_color;
        bool keeps_window = image.mode >= 9 && image.mode <= 12;
        float x1 = image.window_x1, y1 = image.window_y1;
        float x2 = image.window_x2, y2 = image.window_y2;
        img_reset_for_mode(img_dest_index);
        if (keeps_window) {
            basic_window(x1, y1, x2, y2, 3);
            image.coord_mode = 0;
        }
        image.fg_color = fg;
        image.bg_color = bg;
        font_apply_to_image(font, image);
        disp_previous_frame_valid.store(0);
        scr_release_composer(held);
        return;
    }
    bool classic_rows = rows == 25 || rows == 43 || rows == 50;
    bool classic_columns = columns == 40 || columns == 80;
    if (has_rows && !has_columns && classic_rows) {
        scr_width_request[kRows] = static_cast<int32_t>(rows);
    } else if (has_columns && !has_rows && classic_columns) {
        scr_width_request[kColumns] = static_cast<int32_t>(columns);
    } else if (has_columns && has_rows && classic_columns && classic_rows) {
        scr_width_request[kColumns] = static_cast<int32_t>(columns);
        scr_width_request[kRows] = static_cast<int32_t>(rows);
        scr_width_request[kFont] = font_for_text_size(columns, rows);
    } else {
        rt_raise_error(5);
        return;
    }
    screen_zero_only();
}

// PCOPY's reading of a handle: a page number is made if need be; a negative handle
// must name an image in use. 0 after an error.
int32_t pcopy_record(int64_t handle) {
    if (handle < 0) {
        if (img_index_valid(-handle)) return static_cast<int32_t>(-handle);
        rt_raise_error(5);
        return 0;
    }
    return img_resolve_handle(handle, true, 0);
}

}  // namespace

const ScreenMode* scr_find_mode(int64_t mode) {
    for (const ScreenMode& row : kScreenModes)
        if (row.mode == mode) return &row;
    return nullptr;
}

bool scr_hold_composer() {
    if (disp_auto_refresh.load() == 0 || run_control.threads_started.load() == 0) return false;
    int32_t free_word = 0;
    disp_compose_pause.compare_exchange_strong(free_word, 1);
    // The composer answers 2 at the start and the end of its pass. It stops answering
    // when the threads are being stopped or automatic display goes off.
    while (disp_compose_pause.load() == 1 && !rt_stopping() && disp_auto_refresh.load() != 0)
        plat_sleep_ms(0);
    return true;
}

void scr_release_composer(bool held) {
    if (held) disp_compose_pause.store(0);
}

void basic_screen(int32_t mode, int32_t colour_switch, int32_t active_page, int32_t visual_page,
                  int32_t fifth, uint32_t mask) {
    if (rt_error_pending()) return;
    bool has_mode = mask & 1, has_active = mask & 4, has_visual = mask & 8;
    if (!(mask == 1 && mode == 0)) scr_locate_grow_once = 0;
    bool rebuild = false;
    int32_t adopt = 0;
    int32_t first = img_page_count >= 1 ? img_page_table[0] : 0;
    if (has_mode && mode < 0) {
        int64_t index = -static_cast<int64_t>(mode);
        if (!img_index_valid(index)) {
            rt_raise_error(258);
            return;
        }
        if (index != first) {
            // Adopting another page of this screen would free it before adopting it.
            if (img_record(static_cast<int32_t>(index))->flags & IMG_SCREEN_PAGE) {
                rt_raise_error(5);
                return;
            }
            rebuild = true;
            adopt = static_cast<int32_t>(index);
        }
    } else if (has_mode) {
        if (!scr_find_mode(mode)) {
            rt_raise_error(5);
            return;
        }
        rebuild = first == 0 || img_record(first)->mode != mode || scr_width_request[0] != -1 ||
                  scr_width_request[1] != -1 || scr_width_request[2] != -1;
    }
    if (has_active) {
        if (active_page < 0 || active_page > IMG_MAX_PAGE) {
            rt_raise_error(5);
            return;
        }
        if (!has_visual) visual_page = active_page;
        has_visual = true;
    }
    if (has_visual && (visual_page < 0 || visual_page > IMG_MAX_PAGE)) {
        rt_raise_error(5);
        return;
    }
    bool page_change = false, visual_change = false;
    if (!rebuild) {
        if (has_active) {
            int32_t index = img_resolve_handle(active_page, true, 0);
            if (!index) return;
            page_change = !(index == img_dest_index && index == img_source_index);
        }
        if (has_visual) {
            int32_t index = img_resolve_handle(visual_page, true, 0);
            if (!index) return;
            visual_change = index != img_display_index.load();
        }
        if (!page_change && !visual_change) return;
    }
    bool held = rebuild && scr_hold_composer();
    disp_previous_frame_valid.store(0);
    if (rebuild) rebuild_screen(mode, adopt);
    if (has_active) {
        int32_t index = img_ensure_screen_page(active_page);
        if (!index) rt_raise_error(7);
        if (index && !(index == img_dest_index && index == img_source_index)) {
            img_set_dest(index);
            img_set_source(index);
            page_switch_reset();
        }
        if (index && active_page != img_active_page) {
            int32_t from = img_active_page < img_page_count ? img_page_table[img_active_page] : 0;
            if (from && from != index && img_record(from)->in_use && !img_dest->is_text)
                memcpy(
                    reinterpret_cast<uint8_t*>(img_dest) + IMG_GRAPHICS_STATE_OFFSET,
                    reinterpret_cast<const uint8_t*>(img_record(from)) + IMG_GRAPHICS_STATE_OFFSET,
                    IMG_GRAPHICS_STATE_SIZE);
            img_active_page = active_page;
        }
    }
    if (has_visual) {
        int32_t index = img_ensure_screen_page(visual_page);
        if (!index) rt_raise_error(7);
        if (index && index != img_display_index.load()) {
            img_set_display(index);
            page_switch_reset();
        }
    }
    scr_release_composer(held);
}

void basic_pcopy(int32_t source, int32_t dest) {
    if (rt_error_pending()) return;
    if ((source < 0 && !img_index_valid(-static_cast<int64_t>(source))) ||
        (dest < 0 && !img_index_valid(-static_cast<int64_t>(dest)))) {
        rt_raise_error(5);
        return;
    }
    int32_t from = pcopy_record(source);
    if (!from) return;
    int32_t to = pcopy_record(dest);
    if (!to || from == to) return;
    const ImageRecord& a = *img_record(from);
    ImageRecord& b = *img_record(to);
    bool palette_image = a.bytes_per_pixel == 1;
    if (a.bytes_per_pixel != b.bytes_per_pixel || a.width != b.width || a.height != b.height ||
        (palette_image && b.color_mask < a.color_mask) || !a.pixels || !b.pixels) {
        rt_raise_error(5);
        return;
    }
    memmove(b.pixels, a.pixels, static_cast<size_t>(a.width) * a.height * a.bytes_per_pixel);
}

void basic_width(int32_t device, int32_t columns, int32_t rows, uint32_t mask) {
    if (rt_error_pending()) return;
    bool has_columns = mask & 1, has_rows = mask & 2;
    if (device == 2) {
        if (!has_columns || has_rows || columns < 1 || columns > 255) {
            rt_raise_error(5);
            return;
        }
        dev_lprint_width = columns;
        return;
    }
    if (device != 0) {
        rt_raise_error(5);
        return;
    }
    scr_locate_grow_once = 0;
    if ((!has_columns && !has_rows) || (has_columns && (columns < 1 || columns > IMG_MAX_SIDE)) ||
        (has_rows && (rows < 1 || rows > IMG_MAX_SIDE)) || !img_dest) {
        rt_raise_error(5);
        return;
    }
    uint16_t mode = img_dest->mode;
    if (mode == IMG_MODE_8BIT || mode == IMG_MODE_32BIT)
        width_resize(has_columns, columns, has_rows, rows);
    else if (mode == 0)
        width_text(has_columns, columns, has_rows, rows);
    else
        width_graphics(has_columns, columns, has_rows, rows);
}

void scr_startup_text_screen() {
    scr_width_request[kColumns] = scr_width_request[kRows] = scr_width_request[kFont] = -1;
    img_active_page = 0;
    scr_screen_is_image = 0;
    dev_lprint_width = 80;
    basic_screen(0, 0, 0, 0, 0, 1);
    scr_locate_grow_once = 1;
}
