// PRINT USING: the mask engine (field scan, number layout with and without exponent,
// rounding, string fields, literals) and the front ends that turn each numeric type
// into a PrintUsingNumber. Relies on glibc's exact conversions (snprintf) for the
// digits, on core/strings.h for the output string and on core/errors.h for errors 5
// and 13.
//
// The engine does its own rounding, half away from zero on the decimal digits it is
// given. Integers give all their digits; a floating item is converted when the
// engine reaches its field, to that field's rounding place and a few guard digits,
// with the same result as from every digit the conversion can give (see "Digits of a
// floating item"). The text of one call
// is collected in a private buffer and appended to the output string once, so that
// no string is allocated (and nothing moves) while the mask and item are read; the
// buffer grows with the fields, whose text can be as long as the mask or the value's
// digits make it.
#include "core/print_using.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"
#include "core/print_using_exact.h"

PrintUsingNumber print_using_number;
PrintUsingPathCounts print_using_path_counts;

namespace {

// ---- The text of one engine call ----

struct TextBuffer {
    uint8_t* data;
    int64_t length;
    int64_t capacity;
};
TextBuffer call_text;

void reserve_text(int64_t extra) {
    int64_t needed;
    if (!rt_checked_add(call_text.length, extra, &needed)) rt_raise_error(512);
    if (needed <= call_text.capacity) return;
    int64_t capacity = call_text.capacity < 256 ? 256 : call_text.capacity;
    while (capacity < needed) {
        if (!rt_checked_mul(capacity, 2, &capacity)) rt_raise_error(512);
    }
    void* grown = realloc(call_text.data, static_cast<size_t>(capacity));
    if (!grown) rt_raise_error(512);  // fatal: the process ends here
    call_text.data = static_cast<uint8_t*>(grown);
    call_text.capacity = capacity;
}

// Callers reserve first; these only write.
inline void put(uint8_t c) {
    call_text.data[call_text.length++] = c;
}

inline void put_repeated(uint8_t c, int64_t count) {
    if (count <= 0) return;
    memset(call_text.data + call_text.length, c, static_cast<size_t>(count));
    call_text.length += count;
}

// Appends the call's text to the output string. The output is never freed, even
// when it is a temporary: the joined text is assigned to it.
void flush_text(BasicString* output) {
    if (call_text.length == 0) return;
    int64_t total;
    if (!rt_checked_add(output->length, call_text.length, &total) || total > INT32_MAX)
        rt_raise_error(512);
    BasicString* joined = bstr_new(static_cast<int32_t>(total), 1);
    // The allocation may have moved the output's text: it is read afterwards.
    if (output->length != 0)
        memcpy(joined->text, output->text, static_cast<size_t>(output->length));
    memcpy(joined->text + output->length, call_text.data, static_cast<size_t>(call_text.length));
    bstr_assign(output, joined);
    call_text.length = 0;
}

// ---- Field scan ----

struct NumericField {
    bool lead_sign;
    bool dollar;
    bool asterisk;
    bool comma;
    bool point;
    bool trail_plus;
    bool trail_minus;
    int64_t int_positions;
    int64_t frac_positions;
    int32_t exponent_digits;  // 0, 2 or 3
    int64_t end;              // mask position after the field
};

bool run_of(const uint8_t* mask, int64_t length, int64_t at, uint8_t c, int64_t count) {
    if (at + count > length) return false;
    for (int64_t i = 0; i < count; ++i)
        if (mask[at + i] != c) return false;
    return true;
}

// States: 0 start, 1 after a leading "+", 2 integer part, 3 after the point, 4 after
// the exponent marks.
bool scan_numeric_field(const uint8_t* mask, int64_t length, int64_t at, NumericField* f) {
    *f = NumericField{};
    int32_t state = 0;
    while (at < length) {
        uint8_t c = mask[at];
        if (state >= 2 && (c == '+' || c == '-')) {
            (c == '+' ? f->trail_plus : f->trail_minus) = true;
            ++at;
            break;
        }
        if ((state == 2 || state == 3) && c == '^') {
            if (run_of(mask, length, at, '^', 5)) {
                f->exponent_digits = 3;
                at += 5;
            } else if (run_of(mask, length, at, '^', 4)) {
                f->exponent_digits = 2;
                at += 4;
            } else {
                break;
            }
            state = 4;
            continue;
        }
        if (state == 3 && c == '#') {
            ++f->frac_positions;
        } else if (state == 2 && c == ',') {
            f->comma = true;
            ++f->int_positions;
        } else if (state <= 2 && c == '#') {
            ++f->int_positions;
            state = 2;
        } else if (state <= 2 && c == '.') {
            f->point = true;
            state = 3;
        } else if (state <= 1 && c == '*' && at + 2 < length && mask[at + 1] == '*' &&
                   mask[at + 2] == '$') {
            f->asterisk = f->dollar = true;
            f->int_positions += 2;
            state = 2;
            at += 2;
        } else if (state <= 1 && run_of(mask, length, at, '*', 2)) {
            f->asterisk = true;
            f->int_positions += 2;
            state = 2;
            ++at;
        } else if (state <= 1 && run_of(mask, length, at, '$', 2)) {
            f->dollar = true;
            f->int_positions += 1;
            state = 2;
            ++at;
        } else if (state == 0 && c == '+') {
            f->lead_sign = true;
            state = 1;
        } else {
            break;
        }
        ++at;
    }
    f->end = at;
    return state >= 2 && f->int_positions + f->frac_positions >= 1;
}

// String fields: "&" the whole string (width -1), "!" one character, a backslash,
// spaces and a backslash as many characters as the field is wide.
bool scan_string_field(const uint8_t* mask, int64_t length, int64_t at, int64_t* width,
                       int64_t* end) {
    uint8_t c = mask[at];
    if (c == '&' || c == '!') {
        *width = c == '&' ? -1 : 1;
        *end = at + 1;
        return true;
    }
    if (c != '\\') return false;
    int64_t close = at + 1;
    while (close < length && mask[close] == ' ') ++close;
    if (close >= length || mask[close] != '\\') return false;
    *width = close - at + 1;
    *end = close + 1;
    return true;
}

// ---- The number ----

// The engine's working copy of the item's size; print_using_number holds the digits.
struct Digits {
    int64_t count;
    int64_t exponent;  // value = digits x 10^exponent
};

char digit_at(const Digits& d, int64_t index) {
    return index >= 0 && index < d.count ? print_using_number.digits[index] : '0';
}

void trim_trailing_zeros(Digits& d) {
    while (d.count > 1 && print_using_number.digits[d.count - 1] == '0') {
        --d.count;
        ++d.exponent;
    }
    if (d.count == 1 && print_using_number.digits[0] == '0') d.exponent = 0;
}

// The item as the engine sees it: trailing zeros dropped, zero as the one digit "0".
Digits normalised_number() {
    PrintUsingNumber& n = print_using_number;
    Digits d{n.digit_count, n.exponent};
    if (d.count < 1 || d.count > PRINT_USING_DIGITS - 1) {
        n.digits[0] = '0';
        d = Digits{1, 0};
    }
    int64_t first = 0;
    while (first < d.count && n.digits[first] == '0') ++first;
    if (first == d.count) {
        n.digits[0] = '0';
        return Digits{1, 0};
    }
    if (first > 0) {
        memmove(n.digits, n.digits + first, static_cast<size_t>(d.count - first));
        d.count -= first;
    }
    trim_trailing_zeros(d);
    return d;
}

bool is_zero(const Digits& d) {
    return d.count == 1 && print_using_number.digits[0] == '0';
}

// Half away from zero: when the first digit after index `last` is 5 or more, one is
// added at `last` with carry (a carry out of the first digit adds a digit in front).
void round_after(Digits& d, int64_t last) {
    int64_t next = last + 1;
    if (is_zero(d) || next < 0 || next >= d.count) return;
    char* digits = print_using_number.digits;
    if (digits[next] < '5') return;
    d.exponent += d.count - next;
    d.count = next;
    int64_t i = d.count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
        ++digits[i];
    } else {
        memmove(digits + 1, digits, static_cast<size_t>(d.count));
        digits[0] = '1';
        ++d.count;
    }
    trim_trailing_zeros(d);
}

char exponent_letter = 'E';

void put_trailing_sign(const NumericField& f, bool negative) {
    if (f.trail_plus) put(negative ? '-' : '+');
    if (f.trail_minus) put(negative ? '-' : ' ');
}

void layout_fixed(const NumericField& f, Digits d, bool negative) {
    bool sign_mark = f.lead_sign || f.trail_plus || f.trail_minus;
    round_after(d, d.count - 1 + d.exponent + f.frac_positions);
    bool zero = is_zero(d);

    int64_t positions = f.int_positions;
    if (negative && !sign_mark) --positions;  // given up to the minus sign
    int64_t width = positions;
    int64_t digit_positions = f.comma ? positions - positions / 4 : positions;
    int64_t int_digits = zero ? (digit_positions >= 1 ? 1 : 0)
                              : (d.count + d.exponent > 0 ? d.count + d.exponent : 0);
    bool overflow = int_digits > digit_positions;
    auto commas = [&](int64_t count) { return f.comma && count > 0 ? (count - 1) / 3 : 0; };
    if (overflow) width = int_digits + commas(int_digits);
    int64_t digits_width = int_digits + commas(int_digits);
    bool leading_zero = int_digits == 0 && width - digits_width >= 1;
    int64_t fill = width - digits_width - (leading_zero ? 1 : 0);

    reserve_text(16 + (fill > 0 ? fill : 0) + digits_width + f.frac_positions);
    if (overflow) put('%');
    if (f.lead_sign) put(negative ? '-' : '+');
    put_repeated(f.asterisk ? '*' : ' ', fill);
    if (negative && !sign_mark) put('-');
    if (f.dollar) put('$');
    if (leading_zero) put('0');
    for (int64_t i = 0; i < int_digits; ++i) {
        if (f.comma && i > 0 && (int_digits - i) % 3 == 0) put(',');
        put(static_cast<uint8_t>(zero ? '0' : digit_at(d, i)));
    }
    if (f.point) put('.');
    int64_t units = d.count + d.exponent - 1;  // index of the units digit
    for (int64_t j = 1; j <= f.frac_positions; ++j)
        put(static_cast<uint8_t>(zero ? '0' : digit_at(d, units + j)));
    put_trailing_sign(f, negative);
}

// Where an exponent field's digits go once the sign has its place.
struct ExponentShape {
    int64_t positions;  // integer digits
    int64_t fraction;   // fraction digits
    bool point;
    bool sign_position;
    uint8_t sign_char;
    bool overflow;
    bool zero_without_digit;  // a zero shows no digit: it has no integer position
};

ExponentShape exponent_shape(const NumericField& f, bool negative) {
    bool sign_mark = f.lead_sign || f.trail_plus || f.trail_minus;
    ExponentShape s{};
    s.positions = f.int_positions;
    s.fraction = f.frac_positions;
    s.point = f.point;
    s.sign_position = !sign_mark;
    if (!sign_mark) {
        // One integer position is reserved for the sign; without one a fraction
        // position is given up, and without a fraction left the point goes and one
        // integer position remains.
        if (s.positions >= 1) {
            --s.positions;
        } else if (--s.fraction == 0) {
            s.point = false;
            s.positions = 1;
        }
    }
    // A zero whose digit would need an integer position it does not have has none.
    s.zero_without_digit = s.positions == 0;
    s.sign_char = negative ? '-' : ' ';
    if (!sign_mark && !negative && s.positions == 0) {
        if (s.fraction > 0)
            s.sign_char = '0';
        else {
            s.sign_position = false;
            s.positions = 1;
        }
    }
    if (s.positions == 0 && s.fraction == 0) {
        s.overflow = true;
        s.positions = 1;
    }
    return s;
}

void layout_exponent(const NumericField& f, Digits d, bool negative) {
    ExponentShape s = exponent_shape(f, negative);
    if (is_zero(d) && s.zero_without_digit) d.count = 0;
    int64_t positions = s.positions;
    int64_t fraction = s.fraction;
    bool overflow = s.overflow;
    round_after(d, positions + fraction - 1);
    int64_t shown = d.count + d.exponent - positions;
    uint64_t magnitude =
        shown < 0 ? 0 - static_cast<uint64_t>(shown) : static_cast<uint64_t>(shown);
    char exponent_text[24];
    int32_t needed = snprintf(exponent_text, sizeof exponent_text, "%" PRIu64, magnitude);
    int32_t exponent_width = f.exponent_digits;
    if (needed > exponent_width) {
        overflow = true;
        exponent_width = needed;
    }

    reserve_text(16 + positions + fraction + exponent_width);
    if (overflow) put('%');
    if (f.lead_sign) put(negative ? '-' : '+');
    if (f.dollar) put('$');
    if (s.sign_position) put(s.sign_char);
    for (int64_t i = 0; i < positions; ++i) put(static_cast<uint8_t>(digit_at(d, i)));
    if (s.point) put('.');
    for (int64_t j = 0; j < fraction; ++j) put(static_cast<uint8_t>(digit_at(d, positions + j)));
    put(static_cast<uint8_t>(exponent_letter));
    put(shown < 0 ? '-' : '+');
    put_repeated('0', exponent_width - needed);
    for (int32_t i = 0; i < needed; ++i) put(static_cast<uint8_t>(exponent_text[i]));
    put_trailing_sign(f, negative);
}

void put_string_item(const BasicString* item, int64_t width) {
    int64_t length = item->length;
    int64_t count = width < 0 || length < width ? length : width;
    int64_t pad = width < 0 ? 0 : width - count;
    reserve_text(count + pad);
    if (count > 0)
        memcpy(call_text.data + call_text.length, item->text, static_cast<size_t>(count));
    call_text.length += count;
    put_repeated(' ', pad);
}

// ---- Digits of a floating item ----
//
// The engine rounds half away from zero on the decimal digits it is given. The exact
// digits of a single or a double (and of an extended below 1) are the 256 significant
// digits of "% .255E"; those of an extended from 1 up every digit of its fixed text,
// which is its exact value. Making them takes most of the time of an item, though a
// field shows only a few, so a floating item is converted once its field is known: to
// the field's rounding place and a few guard digits. That short text is correctly
// rounded, as the exact one is: it lies within half a guard place of the value, the
// exact digits far nearer still. The field's result changes only where the value
// crosses a midpoint between two shown values (less the exact digits' own half
// place), so the two agree unless such a midpoint lies within half a guard place of
// the value; the short text then reads 5 and zeros after the rounding place (for
// ...49999997 as for ...50000002) and is in doubt, unless the value's own decimal
// expansion is no longer than the short text (both texts are then the value itself).
// In doubt, more guard digits are tried, then the exact digits. A field with an
// exponent rounds at a count of significant digits, whose place follows the first
// digit: when the short text carried into a new power of ten (9.9999... to 10.000),
// the value's digits past the field's are nines, and the exact digits round up into
// the same power of ten.

// Large enough for the fixed text of the largest extended value and its sign.
constexpr int32_t kConversionSize = PRINT_USING_DIGITS + 8;
char conversion_text[kConversionSize];

// Reads "% .<p>E" text (sign place, digit, point, p digits, "E", exponent) into the
// number: the exponent is the printed one minus p.
void read_scientific_text() {
    PrintUsingNumber& n = print_using_number;
    const char* p = conversion_text;
    n.negative = *p == '-';
    ++p;
    int32_t count = 0;
    for (; *p && *p != 'E' && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') n.digits[count++] = *p;
    n.digit_count = count;
    n.exponent = static_cast<int32_t>(strtol(p + 1, nullptr, 10)) - (count - 1);
}

// The floating item of the running front end.
struct FloatingItem {
    long double value;
    bool extended;    // converted as a long double, else as a double
    bool waiting;     // its digits are made when the engine reaches its field
    bool exact_only;  // the exact digits whatever the field
};
FloatingItem floating_item;

// The exact digits of the floating item; false (error 5 raised) when its text does
// not fit the buffers, which they are sized to prevent.
bool exact_digits() {
    long double value = floating_item.value;
    if (!floating_item.extended) {
        snprintf(conversion_text, sizeof conversion_text, "% .255E", static_cast<double>(value));
        read_scientific_text();
        return true;
    }
    // Below 1 the fixed text keeps fewer than 256 significant digits (none at all
    // below about 5e-256), and its rounding at the 255th decimal place made tiny
    // values jump: 6e-256 showed as 1E-255 while 4e-256 showed its own digits. Those
    // values take 256 significant digits from the scientific text, as single and
    // double do. From 1 up the fixed text has at least 256 significant digits and is
    // kept for every digit it gives. Both texts are correctly rounded and 1 is exact
    // in both, so the digits, and the fields made from them, grow with the value.
    if (value != 0 && std::fabs(value) < 1.0L) {
        snprintf(conversion_text, sizeof conversion_text, "% .255LE", value);
        read_scientific_text();
        return true;
    }
    // Every digit of the fixed text: the buffers hold the largest extended value.
    int32_t written = snprintf(conversion_text, sizeof conversion_text, "% .255Lf", value);
    if (written < 0 || written >= kConversionSize) {
        rt_raise_error(5);
        return false;
    }
    PrintUsingNumber& n = print_using_number;
    n.negative = conversion_text[0] == '-';
    int32_t count = 0;
    for (const char* p = conversion_text + 1; *p; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (count == 0 && *p == '0') continue;  // leading zeros
        n.digits[count++] = *p;
    }
    if (count == 0) n.digits[count++] = '0';
    n.digit_count = count;
    n.exponent = -255;
    return true;
}

// Guard digits of the short conversions, in the order they are tried, and the
// longest short text: far below the exact digits' 256, so that their rounding lies
// well inside the short text's last place.
constexpr int32_t kGuardDigits[] = {3, 24};
constexpr int64_t kShortDigitsLongest = 64;

// The floating item's `count` significant digits, correctly rounded.
void short_conversion(int64_t count) {
    int32_t precision = static_cast<int32_t>(count - 1);
    if (floating_item.extended)
        snprintf(conversion_text, sizeof conversion_text, "% .*LE", precision, floating_item.value);
    else
        snprintf(conversion_text, sizeof conversion_text, "% .*E", precision,
                 static_cast<double>(floating_item.value));
    read_scientific_text();
}

bool all_zeros(const char* digits, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        if (digits[i] != '0') return false;
    return true;
}

// Whether the short text now in print_using_number (`count` digits, the field
// rounding after the first `cut` of them) decides the field as the exact digits do.
// The value's lowest set bit is 2^lowest_bit.
bool short_text_decides(int64_t cut, int64_t count, int64_t lowest_bit) {
    const PrintUsingNumber& n = print_using_number;
    // The length of the value's decimal expansion: m x 2^-k with m odd is
    // m x 5^k / 10^k, exactly k decimals, the last not zero. With the short text's
    // first place (the value's, or one above after a carry) it is at most that.
    int64_t leading = int64_t{n.exponent} + n.digit_count - 1;
    int64_t length = leading + 1 + (lowest_bit < 0 ? -lowest_bit : 0);
    if (length <= count) return true;
    if (cut < 0) return true;  // below a tenth of the field's last place: never rounded up
    return n.digits[cut] != '5' || !all_zeros(n.digits + cut + 1, count - cut - 1);
}

// Fills print_using_number from a short conversion for field f, or refuses (false)
// when the field is too long for one or its rounding stays in doubt.
bool short_digits(const NumericField& f) {
    long double value = floating_item.value;
    if (value == 0) {
        short_conversion(1);  // keeps the sign of a negative zero, as the exact text does
        return true;
    }
    // For a field with an exponent the rounding place is a count of significant
    // digits; without one it is a decimal place, whose count of digits follows from
    // the value's first digit.
    bool exponent_field = f.exponent_digits != 0;
    int64_t places = f.frac_positions;
    if (exponent_field) {
        ExponentShape shape = exponent_shape(f, std::signbit(value));
        places = shape.positions + shape.fraction;
    }
    int binary_exponent;
    long double fraction = frexpl(std::fabs(value), &binary_exponent);
    auto mantissa = static_cast<uint64_t>(ldexpl(fraction, 64));
    int64_t lowest_bit = binary_exponent - 64 + __builtin_ctzll(mantissa);
    // The magnitude is below 2^b, so floor(b log10 2) is its first digit's place or
    // one above.
    auto leading = static_cast<int64_t>(std::floor(binary_exponent * 0.30102999566398120));
    for (int32_t guard : kGuardDigits) {
        int64_t cut = exponent_field ? places : leading + 1 + places;
        int64_t count = (cut > 0 ? cut : 0) + guard;
        if (count > kShortDigitsLongest) return false;
        short_conversion(count);
        leading = int64_t{print_using_number.exponent} + print_using_number.digit_count - 1;
        cut = exponent_field ? places : leading + 1 + places;
        if (cut >= count) return false;
        if (short_text_decides(cut, count, lowest_bit)) return true;
    }
    return false;
}

// Makes the waiting floating item's digits for field f; false after an error.
bool floating_digits(const NumericField& f) {
    floating_item.waiting = false;
    if (!floating_item.exact_only && short_digits(f)) {
        ++print_using_path_counts.short_digits;
        return true;
    }
    ++print_using_path_counts.exact_digits;
    return exact_digits();
}

// ---- Fields ----

// False after an error.
bool format_number(const NumericField& f) {
    if (floating_item.waiting && !floating_digits(f)) return false;
    Digits d = normalised_number();
    bool negative = print_using_number.negative != 0;
    if (f.exponent_digits != 0)
        layout_exponent(f, d, negative);
    else
        layout_fixed(f, d, negative);
    return true;
}

// ---- Front ends ----

int32_t run_number(BasicString* mask, int32_t start, BasicString* output, char letter) {
    exponent_letter = letter;
    int32_t next = basic_print_using(mask, start, output, nullptr);
    exponent_letter = 'E';
    return next;
}

int32_t print_floating(BasicString* mask, long double value, bool extended, bool exact_only,
                       int32_t start, BasicString* output, char letter) {
    if (rt_error_pending()) return 0;
    if (!std::isfinite(value)) {
        rt_raise_error(5);
        return 0;
    }
    floating_item = FloatingItem{value, extended, true, exact_only};
    int32_t next = run_number(mask, start, output, letter);
    floating_item.waiting = false;  // a mask that failed before the field
    return next;
}

int32_t print_integer_text(BasicString* mask, int32_t start, BasicString* output) {
    PrintUsingNumber& n = print_using_number;
    const char* p = conversion_text;
    n.negative = *p == '-';
    if (*p == '-' || *p == ' ') ++p;
    int32_t count = static_cast<int32_t>(strlen(p));
    memcpy(n.digits, p, static_cast<size_t>(count));
    n.digit_count = count;
    n.exponent = 0;
    return run_number(mask, start, output, 'E');
}

}  // namespace

int32_t basic_print_using(BasicString* mask, int32_t start, BasicString* output,
                          BasicString* item) {
    if (rt_error_pending()) return 0;
    const uint8_t* text = mask->text;
    int64_t length = mask->length;
    call_text.length = 0;
    int64_t at = start < 0 || start > length ? 0 : start;
    bool placed = false;
    bool wrapped = false;
    int32_t next = 0;
    for (;;) {
        if (at >= length) {
            if (placed) break;
            // A mask without any field: reused from its beginning once when the walk
            // began inside it, then refused (it would be appended for ever).
            if (start != 0 && !wrapped) {
                wrapped = true;
                at = 0;
                continue;
            }
            rt_raise_error(5);
            break;
        }
        NumericField field;
        int64_t width, end;
        if (scan_numeric_field(text, length, at, &field)) {
            if (placed) {
                next = static_cast<int32_t>(at);
                break;
            }
            if (item) {
                rt_raise_error(13);
                break;
            }
            if (!format_number(field)) break;
            at = field.end;
            placed = true;
            continue;
        }
        if (scan_string_field(text, length, at, &width, &end)) {
            if (placed) {
                next = static_cast<int32_t>(at);
                break;
            }
            if (!item) {
                rt_raise_error(13);
                break;
            }
            put_string_item(item, width);
            at = end;
            placed = true;
            continue;
        }
        // A literal; "_" takes the next character literally.
        if (text[at] == '_' && at + 1 < length) ++at;
        reserve_text(1);
        put(text[at]);
        ++at;
    }
    flush_text(output);
    return next;
}

int32_t basic_print_using_int64(BasicString* mask, int64_t value, int32_t start,
                                BasicString* output) {
    if (rt_error_pending()) return 0;
    snprintf(conversion_text, sizeof conversion_text, "% " PRId64, value);
    return print_integer_text(mask, start, output);
}

int32_t basic_print_using_uint64(BasicString* mask, uint64_t value, int32_t start,
                                 BasicString* output) {
    if (rt_error_pending()) return 0;
    snprintf(conversion_text, sizeof conversion_text, "%" PRIu64, value);
    return print_integer_text(mask, start, output);
}

int32_t basic_print_using_single(BasicString* mask, float value, int32_t start,
                                 BasicString* output) {
    return print_floating(mask, static_cast<double>(value), false, false, start, output, 'E');
}

int32_t basic_print_using_double(BasicString* mask, double value, int32_t start,
                                 BasicString* output) {
    return print_floating(mask, value, false, false, start, output, 'D');
}

int32_t basic_print_using_extended(BasicString* mask, long double value, int32_t start,
                                   BasicString* output) {
    return print_floating(mask, value, true, false, start, output, 'F');
}

int32_t print_using_exact(BasicString* mask, long double value, PrintUsingType type, int32_t start,
                          BasicString* output) {
    if (type == PRINT_USING_SINGLE)
        return print_floating(mask, static_cast<float>(value), false, true, start, output, 'E');
    if (type == PRINT_USING_DOUBLE)
        return print_floating(mask, static_cast<double>(value), false, true, start, output, 'D');
    return print_floating(mask, value, true, true, start, output, 'F');
}
