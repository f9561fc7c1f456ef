// PRINT USING of a floating item through the front end (converted as far as its field
// needs) and through the exact path (every digit of the exact conversion): the two
// texts, returned positions and errors are the same byte for byte, for the item from
// the mask's start and for a second item where the mask continues.
//
// Input: a selector byte (type: single, double, extended; the value's source: raw
// bits, or a short decimal nudged a few steps, which puts it at or next to the
// midpoints where fields round), 10 value bytes, then the mask.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/print_using.h"
#include "core/print_using_exact.h"
#include "core/strings.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

long double in_type(PrintUsingType type, long double value) {
    if (type == PRINT_USING_SINGLE) return static_cast<float>(value);
    if (type == PRINT_USING_DOUBLE) return static_cast<double>(value);
    return value;
}

long double raw_value(PrintUsingType type, const uint8_t* raw) {
    if (type == PRINT_USING_SINGLE) {
        float v;
        memcpy(&v, raw, sizeof v);
        return v;
    }
    if (type == PRINT_USING_DOUBLE) {
        double v;
        memcpy(&v, raw, sizeof v);
        return v;
    }
    return extended_from(raw);
}

// Eight digits and a power of ten from the bytes, then up to three steps of the
// type's precision either way.
long double decimal_value(PrintUsingType type, const uint8_t* raw) {
    char text[32];
    int length = 0;
    for (int i = 0; i < 8; ++i) text[length++] = static_cast<char>('0' + raw[i] % 10);
    snprintf(text + length, sizeof text - length, "e%d", static_cast<int8_t>(raw[8]) % 40);
    long double value = in_type(type, strtold(text, nullptr));
    int steps = raw[9] % 7 - 3;
    long double toward = steps < 0 ? -INFINITY : INFINITY;
    for (int i = 0; i < abs(steps); ++i) {
        if (type == PRINT_USING_SINGLE)
            value = std::nextafter(static_cast<float>(value), static_cast<float>(toward));
        else if (type == PRINT_USING_DOUBLE)
            value = std::nextafter(static_cast<double>(value), static_cast<double>(toward));
        else
            value = std::nextafter(value, toward);
    }
    return value;
}

int32_t print_front(PrintUsingType type, BasicString* mask, long double value, int32_t start,
                    BasicString* output) {
    if (type == PRINT_USING_SINGLE)
        return basic_print_using_single(mask, static_cast<float>(value), start, output);
    if (type == PRINT_USING_DOUBLE)
        return basic_print_using_double(mask, static_cast<double>(value), start, output);
    return basic_print_using_extended(mask, value, start, output);
}

// One item both ways from `start`; the position after it.
int32_t compare_item(PrintUsingType type, BasicString* mask, long double value, int32_t start) {
    BasicString* fast = bstr_new(0, 0);
    BasicString* exact = bstr_new(0, 0);
    int32_t fast_next = print_front(type, mask, value, start, fast);
    int32_t fast_error = rt_test_take_error();
    int32_t exact_next = print_using_exact(mask, value, type, start, exact);
    int32_t exact_error = rt_test_take_error();
    if (fast->length != exact->length ||
        memcmp(fast->text, exact->text, static_cast<size_t>(fast->length)) != 0) {
        fprintf(stderr, "value %.30Lg: '%.*s' against the exact '%.*s'\n", value, fast->length,
                reinterpret_cast<const char*>(fast->text), exact->length,
                reinterpret_cast<const char*>(exact->text));
        fuzz_check(false, "the front end's text differs from the exact path's");
    }
    fuzz_check(fast_next == exact_next, "the returned positions differ");
    fuzz_check(fast_error == exact_error, "the errors differ");
    bstr_free(fast);
    bstr_free(exact);
    return exact_error != 0 ? 0 : exact_next;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11 || size > 4096) return 0;
    uint8_t selector = data[0];
    const uint8_t* raw = data + 1;
    auto type = static_cast<PrintUsingType>(selector % 3);
    long double value = (selector / 3) % 2 == 0 ? raw_value(type, raw) : decimal_value(type, raw);
    if (selector & 0x80) value = -value;
    uint32_t mark = bstr_temp_mark();
    BasicString* mask = bstr_new_from_chars(reinterpret_cast<const char*>(data + 11),
                                            static_cast<int32_t>(size - 11));
    int32_t next = compare_item(type, mask, value, 0);
    if (next != 0) compare_item(type, mask, value, next);
    bstr_free_temporaries(mark, 0);
    return 0;
}
