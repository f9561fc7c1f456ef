// The INPUT line editor. The user types one line on the write page; every keystroke
// is tried on a candidate line (the accepted text plus the new key), the candidate is
// split into fields, and the last field is checked against its target's TypeWord and,
// when it can be read, stored in the target at once. A key that makes the candidate
// unreadable is taken back: removed from the line and, through a redraw from a
// snapshot of the page, from the screen.
//
// Relies on INKEY$ (display/keyboard.h) for keys, on PRINT (screen/text_output.h) to
// echo them, on private image copies and PCOPY (screen/) to redraw, on the frame
// composer (housekeeping thread) to show the page while the user types, and on
// PRINT's bell. The prompt is the compiled code's business.
#include "display/input_editor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/number_scan.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/keyboard.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"

namespace {

constexpr int32_t kLineMax = 255;
// LINE INPUT's mark on its one target for the duration of the call. It has every
// type bit set, so the string bit must be tested before any other.
constexpr TypeWord kLineInputMark = 0xFFFFFE00u;
// Standard input wakes nobody: it is polled every 10 ms. A key press wakes the
// editor at once, so the keyboard is looked at again only once a second besides,
// which keeps an idle INPUT cheap, or when the blinking graphics cursor changes
// (every 512 ms).
constexpr int32_t kConsolePollMs = 10;
constexpr int64_t kCursorBlinkMs = 512;
constexpr int32_t kTabStop = 8;
// A character typed beyond ASCII comes from the key wait as this plus its code-page
// byte: above every byte that edits the line, so it can only be a character of it.
constexpr int32_t kTypedSymbol = 0x100;
constexpr int32_t kFirstLoadedFont = 32;

// ---- Targets ----

enum class TargetKind { String, Integer, Integer64, Single, Double, Extended };

TargetKind kind_of(TypeWord type) {
    if (type & TYPE_STRING) return TargetKind::String;
    int32_t size = type_size_bits(type);
    if (type & TYPE_FLOAT) {
        if (size == 32) return TargetKind::Single;
        if (size == 256) return TargetKind::Extended;
        return TargetKind::Double;
    }
    return size >= 64 ? TargetKind::Integer64 : TargetKind::Integer;
}

// The state a target has before anything is typed into it: a string emptied (a
// fixed-length one filled with spaces), size / 8 bytes of any other target zeroed
// unless the keep bit is set.
void clear_target(int32_t k) {
    void* address = input_targets.address[k];
    TypeWord type = input_targets.type[k];
    if (!address) return;
    if (type & TYPE_STRING) {
        bstr_assign(static_cast<BasicString*>(address), bstr_new_from_chars("", 0));
    } else if (!(type & TYPE_KEEP)) {
        memset(address, 0, static_cast<size_t>(type_size_bits(type)) / 8);
    }
}

// ---- Fields ----

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The candidate split into fields: how many there are, and the text of the last one
// (quotes of a quoted field removed). False when the candidate cannot be split: a
// field beyond the targets, or anything but a comma after a closing quote.
struct Split {
    int32_t fields;
    char last[kLineMax + 1];
    int32_t last_length;
};

bool split_fields(const char* line, int32_t length, int32_t targets, bool line_input,
                  Split* split) {
    split->fields = 1;
    split->last_length = 0;
    if (line_input) {
        memcpy(split->last, line, static_cast<size_t>(length));
        split->last_length = length;
        return true;
    }
    bool at_field_start = true, quoted = false, closed = false;
    for (int32_t i = 0; i < length; ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                split->last[split->last_length++] = c;
            }
            continue;
        }
        if (c == ',') {
            if (split->fields == targets) return false;
            ++split->fields;
            split->last_length = 0;
            at_field_start = true;
            closed = false;
            continue;
        }
        if (closed) return false;
        if (c == '"' && at_field_start) {
            quoted = true;
        } else {
            split->last[split->last_length++] = c;
        }
        at_field_start = false;
    }
    return true;
}

// ---- Radix numbers ----

// Digits of `limit` in base 16 or 8.
int32_t digits_in_base(uint64_t limit, int32_t base) {
    int32_t count = 1;
    while (limit >= static_cast<uint64_t>(base)) {
        limit /= static_cast<uint64_t>(base);
        ++count;
    }
    return count;
}

// ---- Integers ----

void store_bytes(void* address, uint64_t bits, int32_t bytes) {
    memcpy(address, &bits, static_cast<size_t>(bytes));  // little-endian, as x86 stores
}

// An integer of `size` bits below 64: the limit M = 2^size - 1 bounds a radix value
// and its digit count, and the magnitude of a decimal one.
bool accept_integer(const char* text, int32_t length, TypeWord type, void* address) {
    int32_t size = type_size_bits(type);
    uint64_t limit = size >= 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
    bool is_unsigned = type & TYPE_UNSIGNED;
    uint64_t bits = 0;
    if (length > 0 && text[0] == '&') {
        int32_t kind = num_scan_input_radix(text, length, &bits);
        if (kind == INPUT_RADIX_NONE || bits > limit) return false;
        int32_t typed = length > 2 ? length - 2 : 0;
        if (typed > digits_in_base(limit, kind == INPUT_RADIX_HEX ? 16 : 8)) return false;
    } else if (length > 0) {
        int32_t at = 0;
        bool negative = !is_unsigned && text[0] == '-';
        if (negative) at = 1;
        if (at < length && text[at] == '0' && length - at > 1) return false;
        uint64_t most = is_unsigned ? limit : negative ? (limit + 1) / 2 : (limit - 1) / 2;
        uint64_t magnitude = 0;
        for (int32_t i = at; i < length; ++i) {
            if (!is_digit(text[i])) return false;
            magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
            if (magnitude > most) return false;  // also keeps the product from wrapping
        }
        bits = negative ? 0 - magnitude : magnitude;
    }
    if (address && !((type & TYPE_KEEP) && size <= 32)) store_bytes(address, bits, size / 8);
    return true;
}

constexpr char kUnsigned64Limit[] = "18446744073709551615";
constexpr char kSigned64Limit[] = "9223372036854775807";
constexpr char kSigned64NegativeLimit[] = "9223372036854775808";

bool accept_integer64(const char* text, int32_t length, TypeWord type, void* address) {
    bool is_unsigned = type & TYPE_UNSIGNED;
    uint64_t bits = 0;
    if (length > 0 && text[0] == '&') {
        if (num_scan_input_radix(text, length, &bits) == INPUT_RADIX_NONE) return false;
    } else if (length > 0) {
        int32_t at = 0;
        bool negative = !is_unsigned && text[0] == '-';
        if (negative) at = 1;
        int32_t digits = length - at;
        if (digits > 1 && text[at] == '0') return false;
        for (int32_t i = at; i < length; ++i)
            if (!is_digit(text[i])) return false;
        const char* most = is_unsigned ? kUnsigned64Limit
                           : negative  ? kSigned64NegativeLimit
                                       : kSigned64Limit;
        int32_t most_digits = static_cast<int32_t>(strlen(most));
        if (digits > most_digits) return false;
        // Same length: the digit texts compare as the numbers do.
        if (digits == most_digits && memcmp(text + at, most, static_cast<size_t>(digits)) > 0)
            return false;
        char number[24];
        memcpy(number, text, static_cast<size_t>(length));
        number[length] = 0;
        if (digits == 0) {
            bits = 0;
        } else if (is_unsigned) {
            bits = strtoull(number, nullptr, 10);
        } else {
            bits = static_cast<uint64_t>(strtoll(number, nullptr, 10));
        }
    }
    if (address) store_bytes(address, bits, 8);
    return true;
}

// ---- Floating point ----

struct FloatLimits {
    int32_t zero_run;  // leading fraction zeros must stay below this
    int32_t highest;   // W, the decimal place of the first digit, at most this
    const char* highest_digits;
    int32_t highest_compared;
    int32_t lowest;  // and at least this
    const char* lowest_digits;
    int32_t significant;  // digits of a number with a fraction
};
constexpr FloatLimits kSingleLimits{44, 39, "3402823", 7, -44, "1401298", 8};
constexpr FloatLimits kDoubleLimits{323, 309, "17976931", 8, -323, "4940656", 16};

// Compares the first digits of `digits` with `limit` up to the first difference:
// >0 greater, <0 smaller, 0 no difference within `count` digits.
int32_t compare_leading(const char* digits, int32_t length, const char* limit, int32_t count) {
    int32_t limit_length = static_cast<int32_t>(strlen(limit));
    if (count > limit_length) count = limit_length;
    if (count > length) count = length;
    for (int32_t i = 0; i < count; ++i)
        if (digits[i] != limit[i]) return digits[i] > limit[i] ? 1 : -1;
    return 0;
}

// The decimal grammar of a floating field and, for single and double precision, the
// range and significant-digit rules that keep it inside the type. `text` is the
// field, whose exponent letter D becomes E. False when the field cannot be a prefix
// of a number of the type.
bool float_field_fits(char* text, int32_t length, TargetKind kind) {
    int32_t at = 0;
    if (at < length && text[at] == '-') ++at;
    int32_t integer_start = at;
    while (at < length && is_digit(text[at])) ++at;
    int32_t integer_length = at - integer_start;
    bool integer_zero = integer_length > 0 && text[integer_start] == '0';
    if (integer_zero && (integer_length > 1 || (at < length && text[at] != '.'))) return false;
    int32_t i = integer_zero ? 0 : integer_length;  // integer digits
    bool point = at < length && text[at] == '.';
    int32_t fraction_start = 0, f = 0;
    if (point) {
        fraction_start = ++at;
        while (at < length && is_digit(text[at])) ++at;
        f = at - fraction_start;
    }
    bool nonzero_before = false;  // a non-zero digit before the exponent
    for (int32_t k = integer_start; k < integer_start + integer_length; ++k)
        nonzero_before |= text[k] != '0';
    for (int32_t k = fraction_start; k < fraction_start + f; ++k) nonzero_before |= text[k] != '0';
    int64_t exponent = 0;
    if (at < length) {
        char letter = text[at];
        bool d_allowed = kind != TargetKind::Single;
        if (!(letter == 'E' || letter == 'e' || (d_allowed && (letter == 'D' || letter == 'd'))))
            return false;
        // After integer digits, or after fraction digits once a non-zero digit came;
        // never as the number's first character or right after the point.
        bool allowed = f > 0 ? nonzero_before : (!point && i > 0);
        if (!allowed) return false;
        if (letter == 'D' || letter == 'd') text[at] = 'E';
        ++at;
        bool exponent_negative = false;
        if (at < length && (text[at] == '+' || text[at] == '-')) {
            exponent_negative = text[at] == '-';
            ++at;
        }
        int32_t exponent_start = at;
        while (at < length && is_digit(text[at])) {
            // Far beyond every range: only the rule below needs to see it is too big.
            if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
            ++at;
        }
        if (at < length) return false;
        if (at - exponent_start > 1 && text[exponent_start] == '0') return false;
        if (exponent_negative) exponent = -exponent;
    }
    if (kind == TargetKind::Extended) return true;
    const FloatLimits& limits = kind == TargetKind::Single ? kSingleLimits : kDoubleLimits;
    int32_t z = 0;  // leading zeros of the fraction; a fraction of one "0" has none
    while (z < f && text[fraction_start + z] == '0') ++z;
    if (f == 1 && z == 1) z = 0;
    if (z >= limits.zero_run) return false;
    // The digits compared with the limits: integer digits then the whole fraction, or
    // without integer digits the fraction from its first non-zero digit.
    char digits[2 * (kLineMax + 1)];
    int32_t digit_count = 0;
    if (i > 0) {
        memcpy(digits, text + integer_start, static_cast<size_t>(i));
        digit_count = i;
        memcpy(digits + digit_count, text + fraction_start, static_cast<size_t>(f));
        digit_count += f;
    } else {
        int32_t first = 0;
        while (first < f && text[fraction_start + first] == '0') ++first;
        memcpy(digits, text + fraction_start + first, static_cast<size_t>(f - first));
        digit_count = f - first;
    }
    if (nonzero_before) {
        int64_t place = exponent + (i > 0 ? i : -z);
        if (place > limits.highest || place < limits.lowest) return false;
        if (place == limits.highest && compare_leading(digits, digit_count, limits.highest_digits,
                                                       limits.highest_compared) > 0)
            return false;
        if (place == limits.lowest &&
            compare_leading(digits, digit_count, limits.lowest_digits, limits.highest_compared) < 0)
            return false;
    }
    if (f > 0 && (i > 0 ? i + f : f - z) > limits.significant) return false;
    return true;
}

bool accept_float(char* text, int32_t length, TargetKind kind, void* address) {
    long double value = 0;
    bool fits;
    if (length > 0 && text[0] == '&') {
        uint64_t bits = 0;
        fits = num_scan_input_radix(text, length, &bits) != INPUT_RADIX_NONE;
        value = static_cast<long double>(bits);
    } else {
        fits = float_field_fits(text, length, kind);
        if (fits) {
            char number[kLineMax + 1];
            memcpy(number, text, static_cast<size_t>(length));
            number[length] = 0;
            // strtod reads the longest number at the start, so a field that stops
            // after its point, exponent letter or exponent sign reads as typed so far.
            if (kind == TargetKind::Single)
                value = strtof(number, nullptr);
            else
                value = strtod(number, nullptr);
            // The leading-digit limits let a few numbers just above the largest value
            // through (3.4028236E38 for a single): they would read as infinity.
            fits = std::isfinite(value);
        }
    }
    if (!address) return fits;
    // The target reads 0 while its field cannot be read.
    if (!fits) value = 0;
    if (kind == TargetKind::Single) {
        float stored = static_cast<float>(value);
        memcpy(address, &stored, sizeof stored);
    } else if (kind == TargetKind::Double) {
        double stored = static_cast<double>(value);
        memcpy(address, &stored, sizeof stored);
    } else {
        memcpy(address, &value, 10);  // the 80-bit value at the start of its 32 bytes
    }
    return fits;
}

// ---- Strings ----

bool accept_string(const char* text, int32_t length, void* address) {
    auto* target = static_cast<BasicString*>(address);
    if (!target) return true;
    if (target->is_fixed && target->length < length) return false;
    bstr_assign(target, bstr_new_from_chars(text, length));
    return true;
}

// Checks the last field against target k and stores its value when it can be read.
bool accept_field(int32_t k, char* text, int32_t length) {
    TypeWord type = input_targets.type[k];
    void* address = input_targets.address[k];
    TargetKind kind = kind_of(type);
    switch (kind) {
        case TargetKind::String:
            return accept_string(text, length, address);
        case TargetKind::Integer:
            return accept_integer(text, length, type, address);
        case TargetKind::Integer64:
            return accept_integer64(text, length, type, address);
        default:
            return accept_float(text, length, kind, address);
    }
}

// ---- The page ----

struct Editor {
    ImageRecord* page;
    int32_t page_handle;
    bool console;
    int32_t snapshot;  // the page before anything was typed
    int32_t scratch;   // where the line is redrawn
    int16_t start_x, start_y;
    uint8_t start_pending_newline;
    uint32_t mark;  // temporary strings
    bool cursor_drawn;
    int32_t spaces_left;  // of a Tab
};

// Echoes characters of the line. Every byte of the line is a character: one below 32
// that PRINT would act on (13, say) got there typed as a symbol and shows its glyph.
void print_line_bytes(const char* bytes, int32_t length) {
    int32_t control_chars_off = scr_control_chars_off;
    scr_control_chars_off = 1;
    scr_print_bytes(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length), false);
    scr_control_chars_off = control_chars_off;
}

// Shows the page as it was plus the candidate: the snapshot and the candidate are
// printed into the scratch image from the start cursor, and the result replaces the
// page in one piece, so the composer never shows a half-drawn line.
void redraw(Editor& e, const char* line, int32_t length) {
    if (e.console) return;
    basic_pcopy(e.snapshot, e.scratch);
    img_select_dest(e.scratch);
    ImageRecord* scratch = img_dest;
    scratch->cursor_x = e.start_x;
    scratch->cursor_y = e.start_y;
    scratch->pending_newline = e.start_pending_newline;
    for (int32_t i = 0; i < length; ++i) print_line_bytes(line + i, 1);
    img_select_dest(e.page_handle);
    basic_pcopy(e.scratch, e.page_handle);
    e.page->cursor_x = scratch->cursor_x;
    e.page->cursor_y = scratch->cursor_y;
    // A line that now ends short of the last column must not keep the held line end
    // of a longer one, or the next key would land on the next row.
    e.page->pending_newline = scratch->pending_newline;
}

// The cursor of a graphics page, drawn by XOR with the foreground colour over the
// cursor's cell (a 1-pixel bar with a loaded font and on 256-colour and 32-bit
// pages). Drawing it twice removes it.
void toggle_graphics_cursor(Editor& e) {
    ImageRecord& page = *e.page;
    int32_t cell_width = font_width_of(page.font);
    if (cell_width < 1) cell_width = 1;
    int32_t height = font_height_of(page.font);
    bool deep = page.mode == IMG_MODE_8BIT || page.mode == IMG_MODE_32BIT;
    int32_t width = page.font >= kFirstLoadedFont || deep ? 1 : cell_width;
    int32_t left = (page.cursor_x - 1) * cell_width;
    int32_t top = (page.cursor_y - 1) * height;
    // The alpha of a 32-bit pixel stays as it is: only the colour is inverted.
    uint32_t mask = page.mode == IMG_MODE_32BIT ? page.fg_color & 0xFFFFFFu : page.fg_color;
    uint8_t no_blend = page.no_blend;
    page.no_blend = 1;
    for (int32_t y = top; y < top + height; ++y) {
        if (y < 0 || y >= page.height) continue;
        for (int32_t x = left; x < left + width; ++x) {
            if (x < 0 || x >= page.width) continue;
            gfx_plot_pixel_unclipped(x, y, gfx_read_pixel_source(x, y) ^ mask);
        }
    }
    page.no_blend = no_blend;
    e.cursor_drawn = !e.cursor_drawn;
}

void show_graphics_cursor(Editor& e, bool shown) {
    if (e.console || e.page->is_text || !e.page->pixels) return;
    if (shown != e.cursor_drawn) toggle_graphics_cursor(e);
}

// Steady on palette pages; on 256-colour and 32-bit pages it blinks with bit 9 of
// the millisecond clock.
bool graphics_cursor_blinks(const Editor& e) {
    return !e.console && !e.page->is_text &&
           (e.page->mode == IMG_MODE_8BIT || e.page->mode == IMG_MODE_32BIT);
}
bool graphics_cursor_phase(const Editor& e) {
    return !graphics_cursor_blinks(e) || ((sys_get_ticks_ms() >> 9) & 1) == 0;
}

// How long the key wait may sleep: until the blinking cursor's next change at most.
int32_t key_wait_ms(const Editor& e) {
    if (!graphics_cursor_blinks(e)) return kSysWaitStepMs;
    int64_t into_phase = (sys_get_ticks_ms() % kCursorBlinkMs + kCursorBlinkMs) % kCursorBlinkMs;
    return static_cast<int32_t>(kCursorBlinkMs - into_phase);
}

// The next key: one byte, kTypedSymbol + the byte of a character typed beyond ASCII,
// or -1 when the threads are being stopped. Extended keys (two bytes) are skipped. A
// console page reads standard input, a line feed being Enter.
int32_t next_key(Editor& e) {
    if (e.spaces_left > 0) {
        --e.spaces_left;
        return ' ';
    }
    for (;;) {
        if (rt_stopping()) return -1;
        if (e.console) {
            int byte = plat_read_stdin_byte();
            if (byte == '\n') return 13;
            if (byte >= 0) return byte;
            sys_sleep_ms(kConsolePollMs);
        } else {
            int32_t wake_count = sys_wake_count();
            uint8_t symbol = 0;
            BasicString* key = kbd_inkey_symbol_str(&symbol);
            int32_t length = key->length;
            int32_t byte = length > 0 ? key->text[0] : 0;
            bstr_free_temporaries(e.mark, 0);
            if (length == 1) {
                show_graphics_cursor(e, false);
                return symbol != 0 ? kTypedSymbol + symbol : byte;
            }
            if (length == 2) continue;
            show_graphics_cursor(e, graphics_cursor_phase(e));
            sys_sleep_unless_woken(wake_count, key_wait_ms(e));
        }
    }
}

// Automatic display goes back off once the composer has shown the finished line:
// -1 asks it for one last frame and it answers 0, also while the window is hidden.
// Without the housekeeping thread this thread makes that pass itself.
void hand_back_display() {
    disp_auto_refresh.store(-1);
    if (!run_control.threads_started.load()) {
        disp_compose_frame();
        return;
    }
    while (disp_auto_refresh.load() != 0 && !rt_stopping()) sys_sleep_ms(1);
}

}  // namespace

int32_t num_scan_input_radix(const char* text, int32_t length, uint64_t* value) {
    *value = 0;
    if (length == 0) return INPUT_RADIX_HEX;
    if (text[0] != '&') return INPUT_RADIX_NONE;
    if (length == 1) return INPUT_RADIX_HEX;
    uint64_t result = 0;
    char kind = text[1];
    if (kind == 'H' || kind == 'h') {
        if (length > 18) return INPUT_RADIX_NONE;
        for (int32_t i = 2; i < length; ++i) {
            char c = text[i];
            uint64_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint64_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint64_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint64_t>(c - 'a' + 10);
            else
                return INPUT_RADIX_NONE;
            result = result * 16 + digit;
        }
        *value = result;
        return INPUT_RADIX_HEX;
    }
    if (kind == 'O' || kind == 'o') {
        if (length > 24) return INPUT_RADIX_NONE;
        // 22 octal digits hold 66 bits: the first may carry only one.
        if (length == 24 && text[2] != '0' && text[2] != '1') return INPUT_RADIX_NONE;
        for (int32_t i = 2; i < length; ++i) {
            char c = text[i];
            if (c < '0' || c > '7') return INPUT_RADIX_NONE;
            result = result * 8 + static_cast<uint64_t>(c - '0');
        }
        *value = result;
        return INPUT_RADIX_OCTAL;
    }
    return INPUT_RADIX_NONE;
}

void basic_input(int32_t count, int32_t newline) {
    if (rt_error_pending() || !img_dest) return;
    if (count < 1) return;
    if (count > INPUT_TARGET_MAX) count = INPUT_TARGET_MAX;

    Editor e{};
    int32_t saved_auto_refresh = disp_auto_refresh.load();
    disp_auto_refresh.store(1);
    int32_t saved_source = img_get_source_handle();
    e.page_handle = img_get_dest_handle();
    e.page = img_dest;
    img_select_source(e.page_handle);
    e.snapshot = img_duplicate(e.page_handle, 1);
    if (e.snapshot >= -1) rt_raise_error(516);
    e.scratch = img_duplicate(e.page_handle, 1);
    if (e.scratch >= -1) rt_raise_error(517);
    e.console = e.page->is_console;
    // Keys typed while the line is edited wait in the window's queue rather than be
    // lost to a full BIOS buffer.
    if (!e.console) kbd_begin_key_wait();
    e.start_x = e.page->cursor_x;
    e.start_y = e.page->cursor_y;
    e.start_pending_newline = e.page->pending_newline;
    e.mark = bstr_temp_mark();
    bool line_input =
        (input_targets.type[1] & TYPE_STRING) && (input_targets.type[1] & TYPE_LINE_INPUT);
    TypeWord line_input_type = input_targets.type[1];
    if (line_input) {
        count = 1;
        input_targets.type[1] = kLineInputMark;
    }
    uint8_t saved_cursor_shown = e.page->cursor_shown;
    e.page->cursor_shown = 1;
    for (int32_t k = 1; k <= count; ++k) clear_target(k);

    // The line as typed; after each pass of the check it is also the accepted text.
    char candidate[kLineMax + 1];
    int32_t candidate_length = 0;
    int32_t fields_before = 1;
    Split split;
    for (;;) {
        // The candidate is taken back a character at a time until it can be read; an
        // empty line always can.
        while (!(split_fields(candidate, candidate_length, count, line_input, &split) &&
                 accept_field(split.fields, split.last, split.last_length))) {
            if (candidate_length == 0) break;
            --candidate_length;
            redraw(e, candidate, candidate_length);
        }
        // A field whose comma was deleted is gone from the line: its target goes back
        // to the state it had before anything was typed, so that the targets always
        // hold what the line shows.
        for (int32_t k = split.fields + 1; k <= fields_before; ++k) clear_target(k);
        fields_before = split.fields;
        int32_t accepted_length = candidate_length;
        bstr_free_temporaries(e.mark, 0);

        int32_t key = next_key(e);
        if (key < 0) {
            // The threads are stopping: the program thread parks next.
            if (!e.console) kbd_end_key_wait();
            return;
        }
        if (key == 13) break;
        switch (key) {
            case 7:
                // PRINT's bell, a pause and nothing else. BEEP's wait would run trap
                // handlers in the middle of the line: one that moves the cursor or
                // changes the screen would break the line being typed.
                scr_bell();
                continue;
            case 9:
                e.spaces_left = kTabStop - accepted_length % kTabStop;
                continue;
            case 10:
            case 11:
            case 12:
            case 28:
            case 29:
            case 30:
            case 31:
                continue;
            case 8:
                if (candidate_length > 0) {
                    --candidate_length;
                    redraw(e, candidate, candidate_length);
                }
                continue;
            default:
                if (accepted_length >= kLineMax) continue;
                candidate[candidate_length++] = static_cast<char>(key & 0xFF);
                if (!e.console) print_line_bytes(&candidate[candidate_length - 1], 1);
                continue;
        }
    }

    if (!e.console) kbd_end_key_wait();
    if (newline && !e.console) scr_print_bytes(nullptr, 0, true);
    e.page->cursor_shown = saved_cursor_shown;
    img_free_handle(e.snapshot, 1);
    img_free_handle(e.scratch, 1);
    if (line_input) input_targets.type[1] = line_input_type;
    if (saved_auto_refresh == 0) hand_back_display();
    img_select_source(saved_source);
    bstr_free_temporaries(e.mark, 0);
}
