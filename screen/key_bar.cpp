// The function-key bar and the KEY statements. Relies on the PRINT core (the bar's
// labels are printed into page 0), the pixel layer's rectangle fill (blanking the
// row of a graphics page), the font table, the key-trap slots (user trap keys) and
// kbd_lock, under which a soft-key text is replaced.
#include "screen/key_bar.h"

#include <cstring>
#include <mutex>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/text_output.h"

// Set by basic_key_define so that the next scr_draw_key_bar draws even though on and drawn already
// agree.
int32_t scr_key_bar_redraw = 0;
int32_t scr_key_bar_on = 0;
// The on state that was last drawn; scr_draw_key_bar does nothing while this matches
// scr_key_bar_on and no redraw is asked for.
int32_t scr_key_bar_drawn = 0;
int32_t scr_key_bar_drawing = 0;
// Indexed by key-trap slot: only slots 1 to 10, 30 and 31 hold soft-key texts.
SoftKeyText scr_soft_key_texts[32];

namespace {

constexpr int32_t kKeys = 12;
// kMaxText is the longest soft-key text in bytes that basic_key_define accepts.
constexpr int32_t kMaxText = 15;

// What the bar shows for a control character of a soft-key text.
struct Shown {
    uint8_t character, glyph;
};
// Only these control bytes, 7 to 13 and 28 to 31, are replaced on the bar; every other byte is
// shown as it is.
constexpr Shown kBarGlyphs[] = {{7, 14},  {8, 254}, {9, 26},  {10, 60}, {11, 127}, {12, 22},
                                {13, 27}, {28, 16}, {29, 17}, {30, 24}, {31, 25}};

uint8_t bar_glyph(uint8_t c) {
    for (const Shown& shown : kBarGlyphs)
        if (shown.character == c) return shown.glyph;
    return c;
}

// KEY LIST shows these as blanks.
bool listed_as_blank(uint8_t c) {
    return (c >= 7 && c <= 13) || (c >= 28 && c <= 31);
}

// Soft key 1 to 12 to its key-trap slot: F11 and F12 live in slots 30 and 31.
int32_t soft_key_slot(int32_t key) {
    // Example: key 11 maps to slot 30 and key 12 to slot 31.
    return key <= 10 ? key : key + 19;
}

// A copy of a soft-key text taken on the program thread, the only writer.
SoftKeyText text_of_key(int32_t key) {
    return scr_soft_key_texts[soft_key_slot(key)];
}

void print_one(uint8_t c) {
    scr_print_bytes(&c, 1, false);
}

struct BarLayout {
    int32_t slot;  // columns (or pixels) per key
    int32_t total;
    int32_t gap;
};

BarLayout layout_of(int32_t columns, bool fixed, int32_t font_height) {
    // For fixed cells with 80 columns, the slot is 80 / 12 = 6, which is widened to 8 with a total
    // of 80, so keys 1 to 10 start before 80 and draw_labels stops at key 11. Proportional
    // example: width 640 and font height 16 give slot 53, below 8 * 8 + 16 = 80, so the slot
    // becomes 80 and the total 8 * 80 - 16 = 624.
    BarLayout layout{columns / kKeys, 0, 0};
    if (fixed) {
        layout.total = kKeys * layout.slot;
        if (layout.slot <= 7) {
            layout.slot = 8;
            layout.total = (columns / 8) * 8;
            if (layout.slot > columns) layout.slot = layout.total = columns;
        }
        return layout;
    }
    layout.gap = font_height;
    layout.total = kKeys * layout.slot - layout.gap;
    int32_t half = font_height / 2;
    if (layout.slot < 8 * half + layout.gap) {
        layout.slot = 8 * half + layout.gap;
        layout.total = (columns / layout.slot) * layout.slot - layout.gap;
        if (layout.slot > columns) {
            layout.slot = columns;
            layout.total = columns - layout.gap;
        }
    }
    return layout;
}

// Prints the labels of the keys on page 0 (the destination) at row `row`.
void draw_labels(ImageRecord& page, int32_t columns, bool fixed) {
    // Each key starts at (key - 1) * slot + 1 and ends at key * slot - gap. Colours are restored
    // after every key, and drawing stops at the first key starting at or past the total, after a
    // key that reached the total, or once an error is pending.
    BarLayout layout = layout_of(columns, fixed, font_height_of(page.font));
    uint32_t fg = page.fg_color, bg = page.bg_color;
    for (int32_t key = 1; key <= kKeys; ++key) {
        int32_t start = (key - 1) * layout.slot + 1;
        int32_t end = key * layout.slot - layout.gap;
        if (start >= layout.total) return;
        page.cursor_x = static_cast<int16_t>(start);
        char label[4];
        int32_t label_length = 0;
        if (key >= 10) label[label_length++] = static_cast<char>('0' + key / 10);
        label[label_length++] = static_cast<char>('0' + key % 10);
        if (!fixed) label[label_length++] = ')';
        bool last_key = false, key_done = false;
        // The checks before each character of a key: at the bar's end this is the
        // last key; past the key's end the key stops; at its end this character is
        // the key's last.
        auto print_checked = [&](uint8_t c) {
            if (page.cursor_x >= layout.total) last_key = true;
            // A cursor past the key's end prints nothing; a cursor exactly at the end prints this
            // character and stops the key.
            if (page.cursor_x > end) {
                key_done = true;
                return;
            }
            if (page.cursor_x >= end) key_done = true;
            print_one(c);
        };
        for (int32_t i = 0; i < label_length && !key_done; ++i)
            print_checked(static_cast<uint8_t>(label[i]));
        SoftKeyText text = text_of_key(key);
        if (text.length > 0 && !key_done) {
            if (page.is_text) {
                // On text pages the text is drawn with swapped colours: with background 0,
                // foreground 0 on background 7, and otherwise 7 on 0.
                bool dark = page.bg_color == 0;
                page.fg_color = dark ? 0 : 7;
                page.bg_color = dark ? 7 : 0;
            }
            scr_key_bar_drawing = 1;
            // Past the text's length the key is filled with blanks up to its end; i <= columns
            // bounds the loop.
            for (int32_t i = 0; page.cursor_x < end && !key_done && i <= columns; ++i) {
                uint8_t c = i < text.length ? bar_glyph(text.bytes[i]) : ' ';
                print_checked(c);
                if (rt_error_pending()) break;
            }
            scr_key_bar_drawing = 0;
        }
        page.fg_color = fg;
        page.bg_color = bg;
        if (last_key || rt_error_pending()) return;
    }
}

}  // namespace

void scr_key_bar_reset() {
    scr_key_bar_redraw = 0;
    scr_key_bar_on = 0;
    scr_key_bar_drawn = 0;
    scr_key_bar_drawing = 0;
    // The four flags are cleared without the lock; only the text slots are written under kbd_lock.
    std::lock_guard<std::mutex> guard(kbd_lock);
    memset(scr_soft_key_texts, 0, sizeof scr_soft_key_texts);
}

void scr_draw_key_bar() {
    // A redraw request with the bar off returns without touching scr_key_bar_drawn.
    if (scr_key_bar_redraw) {
        // A redraw request draws the bar when it is on, whatever was drawn before.
        scr_key_bar_redraw = 0;
        if (!scr_key_bar_on) return;
    } else if (scr_key_bar_on == scr_key_bar_drawn) {
        return;
    }
    scr_key_bar_drawn = scr_key_bar_on;
    if (img_page_count < 1 || img_page_table[0] == 0) return;
    // The print core writes to the destination, so page 0 becomes the destination for the drawing.
    // Its cursor, pending newline and colours are saved here and restored at the end.
    int32_t saved_dest = img_dest_index;
    img_set_dest(img_page_table[0]);
    ImageRecord& page = *img_dest;
    int16_t cursor_x = page.cursor_x, cursor_y = page.cursor_y;
    uint8_t pending = page.pending_newline;
    uint32_t fg = page.fg_color, bg = page.bg_color;

    int32_t rows = font_text_rows(page), columns = font_text_columns(page);
    bool fixed = page.is_text || font_width_of(page.font) > 0;
    if (rows >= 1 && columns >= 1 && page.pixels) {
        page.cursor_x = 1;
        page.cursor_y = static_cast<int16_t>(rows);
        page.pending_newline = 0;
        if (page.is_text) {
            for (int32_t i = 0; i < columns; ++i) print_one(' ');
            page.cursor_x = 1;
            page.pending_newline = 0;
        } else {
            int32_t cell = font_height_of(page.font);
            // With 25 rows and 16-pixel cells, the fill covers y 384 to 399 in the background
            // colour with alpha 255.
            gfx_fill_rect_on(page, 0, (rows - 1) * cell, page.width - 1, rows * cell - 1,
                             page.bg_color | 0xFF000000u, true);
        }
        // With the bar off, the row is only blanked, which erases a bar drawn before.
        if (scr_key_bar_on) draw_labels(page, columns, fixed);
    }
    page.cursor_x = cursor_x;
    page.cursor_y = cursor_y;
    page.pending_newline = pending;
    page.fg_color = fg;
    page.bg_color = bg;
    img_set_dest(saved_dest);
}

void basic_key_on() {
    scr_key_bar_on = 1;
    scr_draw_key_bar();
}

void basic_key_off() {
    scr_key_bar_on = 0;
    scr_draw_key_bar();
}

void basic_key_list() {
    if (!img_dest) return;
    const ImageRecord& image = *img_dest;
    bool fixed = image.is_text || font_width_of(image.font) > 0;
    bool pad = true;
    // With a proportional font, the extra space is added only when a blank is as wide as ')'.
    if (!fixed) {
        static const uint8_t kBlank = ' ', kParen = ')';
        pad =
            font_measure_text_bytes(&kBlank, 1, 0, 0) == font_measure_text_bytes(&kParen, 1, 0, 0);
    }
    for (int32_t key = 1; key <= kKeys; ++key) {
        char line[8];
        int32_t length = 0;
        line[length++] = 'F';
        if (key >= 10) line[length++] = static_cast<char>('0' + key / 10);
        line[length++] = static_cast<char>('0' + key % 10);
        if (!fixed) line[length++] = ')';
        line[length++] = ' ';
        // For example, "F1  " and "F10 " have the same length, so the texts line up in fixed
        // cells.
        if (key <= 9 && (fixed || pad)) line[length++] = ' ';
        SoftKeyText text = text_of_key(key);
        const auto* bytes = reinterpret_cast<const uint8_t*>(line);
        // A key with no text prints its prefix followed by a newline.
        if (text.length == 0) {
            scr_print_bytes(bytes, static_cast<size_t>(length), true);
            continue;
        }
        scr_print_bytes(bytes, static_cast<size_t>(length), false);
        for (int32_t i = 0; i < text.length; ++i)
            print_one(listed_as_blank(text.bytes[i]) ? ' ' : text.bytes[i]);
        scr_print_bytes(nullptr, 0, true);
    }
}

void basic_key_define(int32_t n, const BasicString* text) {
    if (rt_error_pending()) return;
    int32_t length = text ? text->length : 0;
    // Keys 1 to 10 and slots 30 and 31 store the text at index n directly, matching soft_key_slot,
    // and then ask for a redraw so the bar shows it.
    if ((n >= 1 && n <= 10) || n == 30 || n == 31) {
        if (length > kMaxText) {
            rt_raise_error(5);
            return;
        }
        SoftKeyText copy{};
        copy.length = static_cast<uint8_t>(length);
        if (length) memcpy(copy.bytes, text->text, static_cast<size_t>(length));
        {
            std::lock_guard<std::mutex> guard(kbd_lock);
            scr_soft_key_texts[n] = copy;
        }
        scr_key_bar_redraw = 1;
        scr_draw_key_bar();
        return;
    }
    // Slots 15 to 29 are user trap keys. The last byte is the scan code and the OR of the bytes
    // before it gives the shift flags; for example, bytes 1, 2, 30 give flags 3 and scan code 30.
    // An empty text clears the scan code.
    if (n >= 15 && n <= 29) {
        KeySlot& slot = rt_key_slots[n];
        std::lock_guard<std::mutex> guard(kbd_lock);
        if (length == 0) {
            slot.scan_code = 0;
            return;
        }
        uint8_t flags = 0;
        for (int32_t i = 0; i + 1 < length; ++i) flags |= text->text[i];
        slot.shift_flags = flags;
        slot.scan_code = text->text[length - 1];
        return;
    }
    // Every other n, such as 0, 11 to 14 or 32 and up, raises error 5.
    rt_raise_error(5);
}
