// STR$, HEX$ and OCT$. Relies on glibc's exact conversions (snprintf) for the digits
// of floating values, on core/rounding.h for the floating HEX$ and OCT$, on
// core/strings.h for the temporaries it returns and on core/errors.h for error 6.
//
// STR$ of a single or double reads the significant digits and the decimal exponent
// from a scientific conversion of the value (7 or 16 digits), drops trailing zeros,
// and then prints either a fixed text (converted again with exactly the decimals the
// digits need) or its own scientific text with the dialect's exponent letter.
#include "core/number_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/rounding.h"

namespace {

// Large enough for every text built here: a fixed text has at most 16 integer and
// 16 fraction digits, a scientific one 17 digits and a 3-digit exponent.
constexpr size_t kScratch = 64;

BasicString* new_text(const char* text, size_t length) {
    BasicString* s = bstr_new(static_cast<int32_t>(length), 1);
    if (length != 0) memcpy(s->text, text, length);
    return s;
}

BasicString* new_text(const char* text) {
    return new_text(text, strlen(text));
}

// The digits and decimal exponent of "% .<p>E" text: sign place, one digit, point,
// p digits, "E", the exponent's sign and two or three digits.
void read_scientific(const char* text, int32_t precision, char* digits, int32_t* exponent) {
    digits[0] = text[1];
    memcpy(digits + 1, text + 3, static_cast<size_t>(precision));
    *exponent = static_cast<int32_t>(strtol(text + 4 + precision, nullptr, 10));
}

// STR$ of a finite or non-finite value with `significant` digits (7 or 16).
BasicString* float_text(double x, int32_t significant, char letter) {
    char text[kScratch];
    if (!std::isfinite(x)) {
        // The dialect gives no text of its own: the conversion's " INF", "-INF", " NAN".
        snprintf(text, sizeof text, "% .*E", significant - 1, x);
        return new_text(text);
    }
    char digits[20];
    int32_t exponent;
    snprintf(text, sizeof text, "% .*E", significant - 1, x);
    read_scientific(text, significant - 1, digits, &exponent);
    if (significant == 16 && digits[15] == '9') {
        // A 16th digit of 9 is the binary value's noise (0.7 is 0.69999999999999995559):
        // fifteen digits, rounded by the conversion, and a zero.
        snprintf(text, sizeof text, "% .14E", x);
        read_scientific(text, 14, digits, &exponent);
        digits[15] = '0';
    }
    int32_t count = significant;
    while (count > 0 && digits[count - 1] == '0') --count;
    if (count == 0) return new_text(" 0", 2);

    char sign = text[0];
    if (exponent <= significant - 1 && exponent - count >= -(significant + 1)) {
        int32_t decimals = count - exponent - 1;
        if (decimals < 0) decimals = 0;
        snprintf(text, sizeof text, "% .*f", decimals, x);
        size_t length = strlen(text);
        if (text[1] == '0') {
            // A value below 1 prints without its leading zero: " .5", "-.25".
            memmove(text + 1, text + 2, length - 1);
            --length;
        }
        return new_text(text, length);
    }
    char* out = text;
    *out++ = sign;
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        memcpy(out, digits + 1, static_cast<size_t>(count - 1));
        out += count - 1;
    }
    *out++ = letter;
    *out++ = exponent < 0 ? '-' : '+';
    out += snprintf(out, static_cast<size_t>(text + kScratch - out), "%02d", std::abs(exponent));
    return new_text(text, static_cast<size_t>(out - text));
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool outside_quad(long double value) {
    constexpr long double kTwo63 = 9223372036854775808.0L;
    return std::isnan(value) || value >= kTwo63 || value <= -kTwo63;
}

}  // namespace

BasicString* basic_str_str_int64(int64_t value) {
    char text[kScratch];
    return new_text(text, static_cast<size_t>(snprintf(text, sizeof text, "% " PRId64, value)));
}

BasicString* basic_str_str_int32(int32_t value) {
    return basic_str_str_int64(value);
}

BasicString* basic_str_str_int16(int16_t value) {
    return basic_str_str_int64(value);
}

BasicString* basic_str_str_int8(int8_t value) {
    return basic_str_str_int64(value);
}

BasicString* basic_str_str_uint64(uint64_t value) {
    char text[kScratch];
    return new_text(text, static_cast<size_t>(snprintf(text, sizeof text, " %" PRIu64, value)));
}

BasicString* basic_str_str_uint32(uint32_t value) {
    return basic_str_str_uint64(value);
}

BasicString* basic_str_str_uint16(uint16_t value) {
    return basic_str_str_uint64(value);
}

BasicString* basic_str_str_uint8(uint8_t value) {
    return basic_str_str_uint64(value);
}

BasicString* basic_str_str_single(float value) {
    return float_text(static_cast<double>(value), 7, 'E');
}

BasicString* basic_str_str_double(double value) {
    return float_text(value, 16, 'D');
}

BasicString* basic_str_str_extended(long double value) {
    return float_text(static_cast<double>(value), 16, 'D');
}

BasicString* basic_hex_str(int64_t value, int32_t width_hint) {
    char digits[16];
    uint64_t bits = static_cast<uint64_t>(value);
    for (int32_t i = 0; i < 16; ++i) digits[15 - i] = kHexDigits[(bits >> (4 * i)) & 15];
    if (value == 0) return new_text("0", 1);
    int32_t count;
    if (value > 0) {
        count = 16;
        while (digits[16 - count] == '0') --count;
    } else {
        // k: the low digits that keep the sign, from the highest digit that is not F.
        int32_t keep = 0;
        for (int32_t position = 16; position >= 1; --position) {
            uint32_t digit = (bits >> (4 * (position - 1))) & 15;
            if (digit != 15) {
                keep = position + (digit < 8 ? 1 : 0);
                if (keep > 16) keep = 16;
                break;
            }
        }
        int32_t width = width_hint > 16 ? 16 : width_hint;
        // A hint below one digit gives no width: the type's width comes from k.
        if (width >= 1 && width >= keep)
            count = width;
        else
            count = keep <= 4 ? 4 : keep <= 8 ? 8 : 16;
    }
    return new_text(digits + 16 - count, static_cast<size_t>(count));
}

BasicString* basic_oct_str(int64_t value, int32_t width_hint) {
    uint64_t bits = static_cast<uint64_t>(value);
    int32_t bit_count;
    if (value >= 0) {
        bit_count = value == 0 ? 0 : 64 - __builtin_clzll(bits);
    } else {
        int32_t highest_zero = bits == ~uint64_t{0} ? 0 : 64 - __builtin_clzll(~bits);
        int32_t width = width_hint > 64 ? 64 : width_hint;
        if (highest_zero < width)
            bit_count = width;
        else
            bit_count = highest_zero <= 15 ? 16 : highest_zero <= 31 ? 32 : 64;
    }
    if (bit_count == 0) return new_text("0", 1);
    if (bit_count < 64) bits &= (uint64_t{1} << bit_count) - 1;
    int32_t count = (bit_count + 2) / 3;
    char digits[22];
    for (int32_t i = 0; i < count; ++i)
        digits[count - 1 - i] = static_cast<char>('0' + ((bits >> (3 * i)) & 7));
    return new_text(digits, static_cast<size_t>(count));
}

BasicString* basic_hex_str_real(long double value) {
    if (outside_quad(value)) {
        rt_raise_error(6);
        return bstr_new(0, 1);
    }
    return basic_hex_str(num_round_extended_to_quad(value), 8);
}

BasicString* basic_oct_str_real(long double value) {
    if (outside_quad(value)) {
        rt_raise_error(6);
        return bstr_new(0, 1);
    }
    return basic_oct_str(num_round_extended_to_quad(value), 32);
}
