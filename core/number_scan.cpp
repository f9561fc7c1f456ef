// VAL, READ of DATA items, the shared item grammar with its NumberScan record and its
// three conversions (floating, signed and unsigned 64-bit), and the InputTargetList.
// Relies on glibc's exact text-to-number conversions (strtod, strtold), on
// core/rounding.h for the integer targets, on core/strings.h for READ of strings and
// on core/errors.h for errors 2, 4 and 6.
//
// A decimal item is kept as its significant digits and a decimal exponent, so the
// range checks compare digits with the limit texts instead of trusting a conversion
// that would saturate or round.
#include "core/number_scan.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/rounding.h"

InputTargetList input_targets;
// The one scan record that num_scan_start resets, num_scan_feed and num_scan_finish fill, and
// every conversion reads and writes (float_value, int_value, uint_value), so a result must be
// taken before the next item is scanned.
NumberScan num_scan;

namespace {

// The grammar's position inside an item.
enum ScanState : uint8_t {
    // The declaration order matters: the point and exponent-letter checks compare states with >=,
    // and VAL's digit branch compares with <= kMantissa.
    kStart,          // nothing yet
    kMantissa,       // after a sign or digits
    kFraction,       // after the point
    kExponentMark,   // after the exponent letter
    kExponentDigits  // after the exponent's sign or digits
};
// kNoRadix until an '&' at the very start of an item; kAfterAmpersand then expects H or O;
// kRadixDigits hands every later byte to feed_radix.
enum RadixPhase : uint8_t { kNoRadix, kAfterAmpersand, kRadixDigits };

// Per-item grammar state kept outside NumberScan; num_scan_start zeroes it with Grammar{}, which
// gives kStart, kNoRadix and an explicit exponent of 0.
struct Grammar {
    ScanState state;
    RadixPhase radix_phase;
    bool significant_seen;
    bool exponent_negative;
    int32_t exponent_digits;  // significant digits of the explicit exponent
    int64_t explicit_exponent;
};
Grammar grammar;

// 18 nines is below 2^63 - 1, so explicit_exponent cannot overflow; a 19th significant exponent
// digit is NUM_FEED_TOO_MANY in the grammar and simply ends the number in VAL.
constexpr int32_t kMaxExponentDigits = 18;

// Limit texts: the largest double (17 digits at exponent 308) and the 64-bit
// magnitudes.
constexpr char kDoubleLimit[] = "17976931348623157";
// The negative limit is one larger because -9223372036854775808 still fits an int64; the limits
// are compared only when the item has as many integer digits as the limit text.
constexpr char kInt64PositiveLimit[] = "9223372036854775807";
constexpr char kInt64NegativeLimit[] = "9223372036854775808";
constexpr char kUint64Limit[] = "18446744073709551615";

// 2^63, the bound on either side that num_fit_to_type accepts for integer targets.
constexpr long double kTwo63 = 9223372036854775808.0L;
constexpr long double kSingleMax = 3.402823466e38L;

int32_t hex_value(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

// Any other radix is treated as octal, so '8' and '9' give -1 there, like every non-digit.
int32_t radix_digit_value(uint8_t byte, uint8_t radix) {
    if (radix == NUM_RADIX_HEX) return hex_value(byte);
    return byte >= '0' && byte <= '7' ? byte - '0' : -1;
}

bool is_digit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// The digits are stored as characters without a terminator; false means the item has more than
// NUM_SCAN_MAX_DIGITS significant digits.
bool append_digit(uint8_t byte) {
    if (num_scan.digit_count >= NUM_SCAN_MAX_DIGITS) return false;
    num_scan.digits[num_scan.digit_count++] = static_cast<char>(byte);
    return true;
}

// Compares the item's first digits with a limit text from the left: true when the
// item is greater at the first digit that differs.
bool digits_exceed(const char* limit) {
    // Equal digits give false: digits "9223372036854775807" at exponent 18 fit the positive limit,
    // while "93" at exponent 18 (9.3E18) exceeds it at the second digit, and "922" stops equal and
    // fits.
    size_t limit_length = strlen(limit);
    for (size_t i = 0; i < limit_length && i < num_scan.digit_count; ++i) {
        if (num_scan.digits[i] > limit[i]) return true;
        if (num_scan.digits[i] < limit[i]) return false;
    }
    return false;
}

// A hexadecimal or octal item as its 64-bit pattern; false when it is longer.
bool radix_bits(uint64_t* bits) {
    // Hex allows 16 digits (64 bits); 22 octal digits are 66 bits, so a 22-digit item fits only
    // when its first digit is 0 or 1. The digits include any leading zeros, which feed_radix
    // stores.
    uint32_t count = num_scan.digit_count;
    if (num_scan.radix == NUM_RADIX_HEX) {
        if (count > 16) return false;
    } else if (count > 22 || (count == 22 && num_scan.digits[0] > '1')) {
        return false;
    }
    uint32_t shift = num_scan.radix == NUM_RADIX_HEX ? 4 : 3;
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value = (value << shift) | static_cast<uint64_t>(radix_digit_value(
                                       static_cast<uint8_t>(num_scan.digits[i]), num_scan.radix));
    *bits = value;
    return true;
}

// The integer part of a decimal item whose exponent is at most 19 (digits past the
// string count as 0).
uint64_t integer_part() {
    // Takes exponent + 1 digits: digits "12345" at exponent 2 (123.45) give 123, digits "12" at
    // exponent 3 give 1200, and a negative exponent gives 0.
    uint64_t value = 0;
    for (int64_t i = 0; i <= num_scan.exponent; ++i) {
        uint32_t digit = i < num_scan.digit_count ? num_scan.digits[i] - '0' : 0;
        value = value * 10 + digit;
    }
    return value;
}

// The radix digits of the grammar: after "&", then H/O and digits.
int32_t feed_radix(uint8_t byte, int32_t lenient) {
    // With lenient set, a byte that is not H, O or a radix digit ends the item instead of being a
    // syntax error; a comma always ends it without being consumed.
    if (grammar.radix_phase == kAfterAmpersand) {
        if (byte == ',') return NUM_FEED_END;  // "&," is an empty item
        if (byte == 'H' || byte == 'h') {
            num_scan.radix = NUM_RADIX_HEX;
        } else if (byte == 'O' || byte == 'o') {
            num_scan.radix = NUM_RADIX_OCTAL;
        } else {
            return lenient ? NUM_FEED_END : NUM_FEED_SYNTAX;
        }
        grammar.radix_phase = kRadixDigits;
        return NUM_FEED_TAKEN;
    }
    if (byte == ',') return NUM_FEED_END;
    if (radix_digit_value(byte, num_scan.radix) < 0)
        return lenient ? NUM_FEED_END : NUM_FEED_SYNTAX;
    return append_digit(byte) ? NUM_FEED_TAKEN : NUM_FEED_TOO_MANY;
}

}  // namespace

// Must run before each item is fed, since both NumberScan and the hidden grammar carry over from
// the previous item.
void num_scan_start() {
    num_scan.digit_count = 0;
    num_scan.exponent = 0;
    num_scan.negative = 0;
    num_scan.radix = NUM_RADIX_DECIMAL;
    grammar = Grammar{};
}

// num_scan.exponent is the power of ten of the first significant digit: "0.05" stores digits "5"
// at exponent -2 and "120" stores "120" at exponent 2. The ending byte is never consumed here.
int32_t num_scan_feed(uint8_t byte, int32_t lenient) {
    Grammar& g = grammar;
    // What a misplaced byte yields: the end of the item when lenient, a syntax error otherwise.
    const int32_t outside = lenient ? NUM_FEED_END : NUM_FEED_SYNTAX;
    if (g.radix_phase != kNoRadix) return feed_radix(byte, lenient);
    if (byte == ',') return NUM_FEED_END;
    // Only accepted before a sign or digit, so "-&H1" is outside the grammar.
    if (byte == '&' && g.state == kStart) {
        g.radix_phase = kAfterAmpersand;
        return NUM_FEED_TAKEN;
    }
    if (byte == '-' || byte == '+') {
        if (g.state == kStart) {
            num_scan.negative = byte == '-';
            g.state = kMantissa;
            return NUM_FEED_TAKEN;
        }
        if (g.state == kExponentMark) {
            g.exponent_negative = byte == '-';
            g.state = kExponentDigits;
            return NUM_FEED_TAKEN;
        }
        return outside;
    }
    if (byte == '.') {
        if (g.state >= kFraction) return outside;
        // A point before any significant digit starts the exponent at -1, so ".5" becomes digits
        // "5" at exponent -1.
        if (!g.significant_seen) num_scan.exponent = -1;
        g.state = kFraction;
        return NUM_FEED_TAKEN;
    }
    if (byte == 'D' || byte == 'E' || byte == 'd' || byte == 'e') {
        // An exponent letter is also taken in kStart, so "E5" is an item with no digits and
        // converts to 0.
        if (g.state >= kExponentMark) return outside;
        g.state = kExponentMark;
        return NUM_FEED_TAKEN;
    }
    if (!is_digit(byte)) return outside;
    switch (g.state) {
        case kStart:
        case kMantissa:
            g.state = kMantissa;
            // Leading integer zeros are neither stored nor counted in the exponent.
            if (!g.significant_seen && byte == '0') return NUM_FEED_TAKEN;
            if (g.significant_seen) ++num_scan.exponent;
            g.significant_seen = true;
            return append_digit(byte) ? NUM_FEED_TAKEN : NUM_FEED_TOO_MANY;
        case kFraction:
            // Zeros between the point and the first significant digit each lower the exponent by
            // one.
            if (!g.significant_seen && byte == '0') {
                --num_scan.exponent;
                return NUM_FEED_TAKEN;
            }
            g.significant_seen = true;
            return append_digit(byte) ? NUM_FEED_TAKEN : NUM_FEED_TOO_MANY;
        case kExponentMark:
        case kExponentDigits:
            g.state = kExponentDigits;
            // Leading exponent zeros do not count toward the 18-digit cap.
            if (g.exponent_digits == 0 && byte == '0') return NUM_FEED_TAKEN;
            if (g.exponent_digits == kMaxExponentDigits) return NUM_FEED_TOO_MANY;
            ++g.exponent_digits;
            g.explicit_exponent = g.explicit_exponent * 10 + (byte - '0');
            return NUM_FEED_TAKEN;
    }
    return outside;
}

// Folds the explicit exponent in: "12.5E3" becomes digits "125" at exponent 1 + 3 = 4. Radix items
// skip this, and an item without digits is reset to +0 at exponent 0.
void num_scan_finish() {
    if (num_scan.radix != NUM_RADIX_DECIMAL) return;
    num_scan.exponent +=
        grammar.exponent_negative ? -grammar.explicit_exponent : grammar.explicit_exponent;
    if (num_scan.digit_count == 0) {
        num_scan.exponent = 0;
        num_scan.negative = 0;
    }
}

// Scans strictly from *position. On success *position moves past the ending comma or to length; on
// an error it is left on the offending byte. An empty field between commas is NUM_SCAN_OK with no
// digits.
int32_t num_scan_buffer_field(const uint8_t* data, int32_t* position, int32_t length) {
    int32_t at = *position;
    if (at < 0 || at >= length) return NUM_SCAN_NO_ITEM;
    num_scan_start();
    for (; at < length; ++at) {
        int32_t fed = num_scan_feed(data[at], 0);
        if (fed == NUM_FEED_TAKEN) continue;
        if (fed == NUM_FEED_END) {  // the comma: consumed with the item
            ++at;
            break;
        }
        *position = at;
        return fed == NUM_FEED_SYNTAX ? NUM_SCAN_SYNTAX : NUM_SCAN_TOO_MANY;
    }
    *position = at;
    num_scan_finish();
    return NUM_SCAN_OK;
}

// The digit at index exponent + 1 is the first fractional digit: "125" at exponent 1 (12.5) looks
// at '5' and rounds up; 0.05 (exponent -2) gives index -1 and no round-up. Applied to the
// magnitude, ties go away from zero.
int32_t num_scan_round_up() {
    if (num_scan.digit_count == 0) return 0;
    int64_t index = num_scan.exponent + 1;
    if (index < 0 || index >= num_scan.digit_count) return 0;
    return num_scan.digits[index] >= '5' ? 1 : 0;
}

// Returns 0 only for a radix item that is too long or a decimal beyond the double range; exponents
// below -324 read as 0.
int32_t num_scan_to_float() {
    if (num_scan.digit_count == 0) {
        num_scan.float_value = 0;
        return 1;
    }
    if (num_scan.radix != NUM_RADIX_DECIMAL) {
        uint64_t bits;
        if (!radix_bits(&bits)) return 0;
        // The bit pattern is read as a signed 64-bit value, so &HFFFFFFFFFFFFFFFF gives -1.
        num_scan.float_value = static_cast<long double>(static_cast<int64_t>(bits));
        return 1;
    }
    if (num_scan.exponent > 308) return 0;
    if (num_scan.exponent == 308 && digits_exceed(kDoubleLimit)) return 0;
    if (num_scan.exponent < -324) {
        num_scan.float_value = 0;
        return 1;
    }
    // "-d.ddddE<exponent>" with at most 17 digits, converted as a double.
    char text[48];
    char* out = text;
    if (num_scan.negative) *out++ = '-';
    *out++ = num_scan.digits[0];
    *out++ = '.';
    // Only the first 17 significant digits reach strtod; later digits are cut off, not rounded.
    // Digits "125" at exponent 4 become the text "1.25E4".
    uint32_t kept = num_scan.digit_count < 17 ? num_scan.digit_count : 17;
    // A single digit is written as "d.0" so the text keeps its point.
    if (kept == 1) {
        *out++ = '0';
    } else {
        memcpy(out, num_scan.digits + 1, kept - 1);
        out += kept - 1;
    }
    snprintf(out, static_cast<size_t>(text + sizeof text - out), "E%d",
             static_cast<int32_t>(num_scan.exponent));
    num_scan.float_value = strtod(text, nullptr);
    return 1;
}

int32_t num_scan_to_int64() {
    if (num_scan.digit_count == 0) {
        num_scan.int_value = 0;
        return 1;
    }
    if (num_scan.radix != NUM_RADIX_DECIMAL) {
        uint64_t bits;
        if (!radix_bits(&bits)) return 0;
        num_scan.int_value = static_cast<int64_t>(bits);
        return 1;
    }
    // Exponent 18 means 19 integer digits, the length of both limit texts.
    if (num_scan.exponent > 18) return 0;
    if (num_scan.exponent == 18 &&
        digits_exceed(num_scan.negative ? kInt64NegativeLimit : kInt64PositiveLimit))
        return 0;
    uint64_t magnitude = integer_part();
    uint64_t limit = num_scan.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (num_scan_round_up()) {
        // A magnitude equal to the limit cannot round up: "9223372036854775807.5" fails, while
        // "-9223372036854775808" becomes 0 - 2^63, the int64 minimum.
        if (magnitude == limit) return 0;
        ++magnitude;
    }
    num_scan.int_value =
        num_scan.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return 1;
}

int32_t num_scan_to_uint64() {
    if (num_scan.digit_count == 0) {
        num_scan.uint_value = 0;
        return 1;
    }
    if (num_scan.radix != NUM_RADIX_DECIMAL) {
        uint64_t bits;
        if (!radix_bits(&bits)) return 0;
        num_scan.uint_value = bits;
        return 1;
    }
    // "-0.4" (exponent -1, first fraction digit '4') reads as 0; "-0.5" and "-1" do not fit.
    if (num_scan.negative) {
        // Only a negative item below 1 that rounds to 0 fits.
        if (num_scan.exponent >= 0 || num_scan_round_up()) return 0;
        num_scan.uint_value = 0;
        return 1;
    }
    // Exponent 19 means 20 integer digits, the length of kUint64Limit.
    if (num_scan.exponent > 19) return 0;
    if (num_scan.exponent == 19 && digits_exceed(kUint64Limit)) return 0;
    uint64_t magnitude = integer_part();
    if (num_scan_round_up()) {
        if (magnitude == ~uint64_t{0}) return 0;
        ++magnitude;
    }
    num_scan.uint_value = magnitude;
    return 1;
}

// Checks that value fits the target type, rounding integer targets and writing the rounded value
// back. Float types under 64 bits are checked against the single range; larger ones accept any
// value already converted.
bool num_fit_to_type(TypeWord type, int32_t radix_item, long double* value) {
    int32_t size = type_size_bits(type);
    long double v = *value;
    if (type & TYPE_FLOAT) {
        // Sizes below 64 are singles.
        return size >= 64 || fabsl(v) <= kSingleMax;
    }
    if (v < -kTwo63 || v > kTwo63) return false;
    // Integer targets of 64 bits are read with basic_read_int64 and basic_read_uint64;
    // a larger size here is taken as a signed 64-bit integer.
    int32_t bits = size < 1 ? 1 : size > 64 ? 64 : size;
    // A radix item is range-checked as an unsigned bit pattern even for a signed target.
    bool as_unsigned = (type & TYPE_UNSIGNED) || radix_item;
    if (bits == 64) {
        // 2^63 itself would not convert to an int64.
        if (v == kTwo63) return false;  // one past the largest signed 64-bit value
        int64_t rounded = num_round_extended_to_quad(v);
        if ((type & TYPE_UNSIGNED) && !radix_item && rounded < 0) return false;
        *value = static_cast<long double>(rounded);
        return true;
    }
    int64_t rounded = num_round_extended_to_quad(v);
    uint64_t span = uint64_t{1} << bits;  // bits is at most 63 here
    if (as_unsigned) {
        if (rounded < 0 || static_cast<uint64_t>(rounded) > span - 1) return false;
        // A radix pattern with its top bit set is reinterpreted as two's complement: for 16 bits,
        // &HFFFF = 65535 becomes 65535 - 65536 = -1.
        if (radix_item && !(type & TYPE_UNSIGNED) && ((rounded >> (bits - 1)) & 1))
            rounded = static_cast<int64_t>(static_cast<uint64_t>(rounded) - span);
    } else {
        // For 16 bits, high is 32767, so -32768 to 32767 fit.
        int64_t high = static_cast<int64_t>(span / 2 - 1);
        if (rounded < -high - 1 || rounded > high) return false;
    }
    *value = static_cast<long double>(rounded);
    return true;
}

// Does nothing while an error is pending. No item is error 4; a syntax error is error 2 and an
// item out of range or too long is error 6, both with *position put back at the item's start.
long double basic_read_num(const uint8_t* data, int32_t* position, int32_t length, TypeWord type) {
    if (rt_error_pending()) return 0;
    int32_t start = *position;
    int32_t scanned = num_scan_buffer_field(data, position, length);
    if (scanned == NUM_SCAN_NO_ITEM) {
        rt_raise_error(4);
        return 0;
    }
    if (scanned == NUM_SCAN_SYNTAX) {
        *position = start;
        rt_raise_error(2);
        return 0;
    }
    long double value = 0;
    // A NUM_SCAN_TOO_MANY scan skips the conversion and falls to error 6.
    bool fits = scanned == NUM_SCAN_OK && num_scan_to_float();
    if (fits) {
        value = num_scan.float_value;
        fits = num_fit_to_type(type, num_scan.radix != NUM_RADIX_DECIMAL, &value);
    }
    if (!fits) {
        *position = start;
        rt_raise_error(6);
        return 0;
    }
    return value;
}

namespace {

// READ through one of the 64-bit conversions, with READ's error mapping.
bool read_64(const uint8_t* data, int32_t* position, int32_t length, int32_t (*convert)()) {
    if (rt_error_pending()) return false;
    int32_t start = *position;
    int32_t scanned = num_scan_buffer_field(data, position, length);
    if (scanned == NUM_SCAN_NO_ITEM) {
        rt_raise_error(4);
        return false;
    }
    if (scanned == NUM_SCAN_SYNTAX) {
        *position = start;
        rt_raise_error(2);
        return false;
    }
    if (scanned == NUM_SCAN_TOO_MANY || !convert()) {
        *position = start;
        rt_raise_error(6);
        return false;
    }
    return true;
}

}  // namespace

// 0 on any error, so callers tell failure apart only through the pending error.
int64_t basic_read_int64(const uint8_t* data, int32_t* position, int32_t length) {
    return read_64(data, position, length, num_scan_to_int64) ? num_scan.int_value : 0;
}

uint64_t basic_read_uint64(const uint8_t* data, int32_t* position, int32_t length) {
    return read_64(data, position, length, num_scan_to_uint64) ? num_scan.uint_value : 0;
}

// A quoted item runs to the closing quote (or the end of the data) and must be followed by a comma
// or the end; an unquoted item keeps every byte up to the comma, blanks included. On error 4 the
// variable gets an empty string and *position stays put.
void basic_read_str(const uint8_t* data, int32_t* position, int32_t length, BasicString* variable) {
    if (rt_error_pending()) return;
    int32_t start = *position;
    if (start < 0 || start >= length) {
        rt_raise_error(4);
        bstr_assign(variable, bstr_new(0, 1));
        return;
    }
    // First pass: the item's bounds; the bytes are copied once their count is known.
    int32_t at = start;
    int32_t text_start = start;
    int32_t text_end;
    bool quoted = data[at] == '"';
    if (quoted) {
        text_start = ++at;
        while (at < length && data[at] != '"') ++at;
        text_end = at;
        if (at < length) ++at;  // the closing quote
        if (at < length && data[at] != ',') {
            rt_raise_error(4);
            bstr_assign(variable, bstr_new(0, 1));
            return;
        }
    } else {
        while (at < length && data[at] != ',') ++at;
        text_end = at;
    }
    if (at < length) ++at;  // the comma
    *position = at;
    BasicString* item = bstr_new(text_end - text_start, 1);
    if (text_end > text_start) memcpy(item->text, data + text_start, text_end - text_start);
    bstr_assign(variable, item);
}

// Blanks and tabs are skipped anywhere, so "1 2" reads as 12; the first byte outside the grammar
// ends the number. Only a radix value too long for 64 bits raises an error (6).
long double basic_val(BasicString* s) {
    const uint8_t* text = s->text;
    int64_t length = s->length;
    int64_t at = 0;
    auto skip_blanks = [&] {
        while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    skip_blanks();
    if (at >= length) return 0;

    if (text[at] == '&') {
        // The '&' needs at least two more bytes, so "&H" alone is 0.
        if (length - at - 1 < 2) return 0;
        ++at;
        skip_blanks();
        if (at >= length) return 0;
        uint8_t radix;
        if (text[at] == 'H' || text[at] == 'h')
            radix = NUM_RADIX_HEX;
        else if (text[at] == 'O' || text[at] == 'o')
            radix = NUM_RADIX_OCTAL;
        else
            return 0;
        ++at;
        uint32_t shift = radix == NUM_RADIX_HEX ? 4 : 3;
        uint32_t max_digits = radix == NUM_RADIX_HEX ? 16 : 22;
        uint64_t value = 0;
        uint32_t count = 0;
        int32_t first = 0;
        for (;; ++at) {
            skip_blanks();
            if (at >= length) break;
            int32_t digit = radix_digit_value(text[at], radix);
            if (digit < 0) break;
            // Unlike READ, leading zeros are skipped here, so they do not count toward the 16 or
            // 22 digit limit.
            if (count == 0 && digit == 0) continue;  // leading zeros do not count
            if (count == 0) first = digit;
            ++count;
            if (count > max_digits || (radix == NUM_RADIX_OCTAL && count == 22 && first > 1)) {
                rt_raise_error(6);
                return 0;
            }
            value = (value << shift) | static_cast<uint64_t>(digit);
        }
        // Read as a signed 64-bit value: "&HFFFF" gives 65535, sixteen F digits give -1.
        return static_cast<long double>(static_cast<int64_t>(value));
    }

    // Decimal: the item grammar's states, where a byte that does not fit ends the
    // number. Only the first kKeptDigits significant digits are kept (the exponent
    // still counts every integer digit); a non-zero digit dropped beyond them adds a
    // final 1, so that the conversion still rounds the right way.
    constexpr int32_t kKeptDigits = 256;
    char digits[kKeptDigits + 1];
    int32_t kept = 0;
    bool dropped_nonzero = false;
    bool negative = false, exponent_negative = false, letter_seen = false;
    bool significant_seen = false, fraction_significant = false;
    bool integer_overflow = false;
    uint64_t integer = 0;
    int64_t exponent = 0, explicit_exponent = 0;
    int32_t exponent_digits = 0;
    ScanState state = kStart;
    auto keep_digit = [&](uint8_t byte) {
        if (kept < kKeptDigits)
            digits[kept++] = static_cast<char>(byte);
        else if (byte != '0')
            dropped_nonzero = true;
    };
    for (; at < length; ++at) {
        uint8_t byte = text[at];
        if (byte == ' ' || byte == '\t') continue;
        if (byte == '-' || byte == '+') {
            if (state == kStart) {
                negative = byte == '-';
                state = kMantissa;
            } else if (state == kExponentMark) {
                exponent_negative = byte == '-';
                state = kExponentDigits;
            } else {
                break;
            }
        } else if (byte == '.') {
            if (state >= kFraction) break;
            if (!significant_seen) exponent = -1;
            state = kFraction;
        } else if (byte == 'D' || byte == 'E' || byte == 'd' || byte == 'e') {
            if (state >= kExponentMark) break;
            state = kExponentMark;
            letter_seen = true;
        } else if (is_digit(byte)) {
            uint32_t digit = byte - '0';
            if (state <= kMantissa) {
                state = kMantissa;
                if (!significant_seen && digit == 0) continue;
                if (significant_seen) ++exponent;
                significant_seen = true;
                keep_digit(byte);
                // The check runs before the multiply; on overflow the value is taken from the text
                // path instead.
                if (integer > (~uint64_t{0} - digit) / 10) integer_overflow = true;
                integer = integer * 10 + digit;
            } else if (state == kFraction) {
                if (!significant_seen && digit == 0) {
                    --exponent;
                    continue;
                }
                significant_seen = true;
                // Set for any kept fraction digit, zeros included, so "12." takes the exact
                // integer path while "12.0" goes through strtold.
                fraction_significant = true;
                keep_digit(byte);
            } else {
                state = kExponentDigits;
                if (exponent_digits == 0 && digit == 0) continue;
                if (exponent_digits == kMaxExponentDigits) break;
                ++exponent_digits;
                explicit_exponent = explicit_exponent * 10 + digit;
            }
        } else {
            break;
        }
    }
    if (!significant_seen) return 0;
    // A plain integer within the int64 range is returned exactly: "-42" gives -42 without building
    // text.
    if (!letter_seen && !fraction_significant && !integer_overflow) {
        uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        if (integer <= limit)
            return negative ? -static_cast<long double>(integer)
                            : static_cast<long double>(integer);
    }
    exponent += exponent_negative ? -explicit_exponent : explicit_exponent;
    char number[kKeptDigits + 48];
    char* out = number;
    if (negative) *out++ = '-';
    *out++ = digits[0];
    if (kept > 1 || dropped_nonzero) {
        *out++ = '.';
        memcpy(out, digits + 1, static_cast<size_t>(kept - 1));
        out += kept - 1;
        // The sticky '1' marks that the kept digits are below the true value, so a kept ...5 is
        // not taken for an exact half.
        if (dropped_nonzero) *out++ = '1';
    }
    snprintf(out, static_cast<size_t>(number + sizeof number - out), "E%lld",
             static_cast<long long>(exponent));
    // strtold reads the text as a long double, for example "1.25E4" from "12.5E3".
    return strtold(number, nullptr);
}
