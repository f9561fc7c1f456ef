// PRINT USING: each case names the front end it goes through, since the digits a
// front end produces decide the rounding (99.95 is 99.9499969... as a single and
// 99.9500000000000028... as a double).
#include "core/print_using.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/print_using_exact.h"
#include "tests/support/test_startup.h"

namespace {

BasicString* variable(const std::string& value) {
    return heap_string(value, 0);
}

enum class Front { Single, Double, Extended, Int64, Uint64 };

const char* front_name(Front f) {
    switch (f) {
        case Front::Single:
            return "single";
        case Front::Double:
            return "double";
        case Front::Extended:
            return "extended";
        case Front::Int64:
            return "int64";
        case Front::Uint64:
            return "uint64";
    }
    return "?";
}

int32_t print_item(Front front, BasicString* mask, long double value, int32_t start,
                   BasicString* output) {
    switch (front) {
        case Front::Single:
            return basic_print_using_single(mask, static_cast<float>(value), start, output);
        case Front::Double:
            return basic_print_using_double(mask, static_cast<double>(value), start, output);
        case Front::Extended:
            return basic_print_using_extended(mask, value, start, output);
        case Front::Int64:
            return basic_print_using_int64(mask, static_cast<int64_t>(value), start, output);
        case Front::Uint64:
            return basic_print_using_uint64(mask, static_cast<uint64_t>(value), start, output);
    }
    return 0;
}

// A numeric field and the text it shows.
struct FieldCase {
    Front front;
    const char* mask;
    long double value;
    const char* expected;
};

}  // namespace

class PrintUsingTest : public RuntimeTest {};

TEST_F(PrintUsingTest, NumericFields) {
    const FieldCase cases[] = {
        {Front::Single, "##.#", 0.5L, " 0.5"},
        {Front::Single, "##.#", 0, " 0.0"},
        {Front::Single, "##.#", 99.95L, "99.9"},    // the single is 99.9499969...
        {Front::Double, "##.#", 99.95L, "%100.0"},  // the double carries into a new digit
        {Front::Single, "###", -12, "-12"},
        {Front::Single, "###", -123, "%-123"},
        {Front::Single, "###", 0.5L, "  1"},
        {Front::Single, "##", 2.5L, " 3"},  // half away from zero, not to even
        {Front::Single, "#,###", 1234, "1,234"},
        {Front::Single, "#,###", 12, "   12"},
        {Front::Double, "#,###.##", 1234567.891L, "%1,234,567.89"},
        {Front::Single, "#,###.##", 1234567.891L, "%1,234,567.88"},  // 1234567.875
        {Front::Single, "+####", 12, "+  12"},
        {Front::Single, "+####", -12, "-  12"},
        {Front::Single, "####+", -12, "  12-"},
        {Front::Single, "####+", 12, "  12+"},
        {Front::Single, "####-", 12, "  12 "},
        {Front::Single, "####-", -12, "  12-"},
        {Front::Single, "$$###.##", 12.5L, "  $12.50"},
        {Front::Single, "**###", 12, "***12"},
        {Front::Single, "**$##.##", 3.5L, "***$3.50"},
        {Front::Single, "**###", -12, "**-12"},
        {Front::Single, ".##", 0, ".00"},
        {Front::Single, ".##", 0.5L, ".50"},
        {Front::Single, "##.#", -0.5L, "-0.5"},
        {Front::Single, "#####.#", 2.25L, "    2.3"},  // 2.25 is exact: rounds up
        {Front::Single, "#####.#", 1.05L, "    1.0"},  // the single is 1.04999995
        {Front::Single, "##.##", 0.98974L, " 0.99"},
        {Front::Single, "##.##", 9.999L, "10.00"},
        {Front::Single, "#.#", 0.04L, "0.0"},
        {Front::Single, "#.###", 0.0123L, "0.012"},
        // Exponent fields.
        {Front::Single, "##.##^^^^", 1234.5L, " 1.23E+03"},
        {Front::Single, "#.##^^^^", 1234.5L, "0.12E+04"},
        {Front::Single, "#.##^^^^", -1234.5L, "-.12E+04"},
        {Front::Single, ".##^^^^", 0.5L, "0.5E+00"},
        {Front::Single, "##.##^^^^", 0, " 0.00E+00"},
        {Front::Single, "##.##^^^^", 9.996L, " 1.00E+01"},  // the carry makes a new exponent
        {Front::Single, "+#.##^^^^", 1234.5L, "+1.23E+03"},
        {Front::Single, "#.##^^^^-", -1234.5L, "1.23E+03-"},
        {Front::Single, "###.##^^^^", 5, " 50.00E-01"},
        {Front::Single, "#^^^^", 5, "5E+00"},
        {Front::Single, "#^^^^", -5, "%-5E+00"},
        {Front::Single, ".#^^^^", 5, " 5E+00"},
        {Front::Single, "##.##^^^^^", 1234.5L, " 1.23E+003"},
        {Front::Double, "##.##^^^^", 1234.5L, " 1.23D+03"},
        {Front::Double, "#.##^^^^", 1e100L, "%0.10D+101"},
        {Front::Double, "#.##^^^^^", 1e100L, "0.10D+101"},
        {Front::Extended, "##.##^^^^", 1234.5L, " 1.23F+03"},
        {Front::Extended, "##.#", 99.9500000000000028421709430404007434844970703125L, "%100.0"},
        {Front::Extended, "##.##^^^^^", 1e-300L, " 1.00F-300"},  // below the fixed text's digits
        {Front::Extended, "##.##^^^^", 1e-300L, "% 1.00F-300"},
        {Front::Extended, "##.##^^^^^", 1e3000L, "% 1.00F+3000"},
        // Integers.
        {Front::Int64, "###", 42, " 42"},
        {Front::Int64, "##", -9, "-9"},
        {Front::Int64, "#", 0, "0"},
        {Front::Int64, "##.##", -3, "-3.00"},
        {Front::Int64, "#.##", -3, "%-3.00"},
        {Front::Uint64, "####################", 18446744073709551615.0L, "18446744073709551615"},
        // Escapes and literals around a field.
        {Front::Single, "_###", 5, "# 5"},
        {Front::Single, "x=##!", 7, "x= 7"},   // "!" after the number's field is not reached
        {Front::Single, "a$b##", 3, "a$b 3"},  // a lone "$" is a literal
    };
    for (const FieldCase& c : cases) {
        BasicString* out = variable("");
        BasicString* mask = bstr_new_from_cstr(c.mask);
        print_item(c.front, mask, c.value, 0, out);
        EXPECT_EQ(rt_get_pending_error(), 0) << front_name(c.front) << " " << c.mask;
        EXPECT_EQ(text_of(out), c.expected)
            << front_name(c.front) << " " << c.mask << " " << static_cast<double>(c.value);
        rt_test_clear_errors();
        bstr_free(out);
    }
}

TEST_F(PrintUsingTest, ItemsContinueThroughTheMask) {
    struct Case {
        Front front;
        const char* mask;
        long double values[3];
        int count;
        const char* expected;
    };
    const Case cases[] = {
        {Front::Int64, "## ", {1, 2, 3}, 3, " 1  2  3 "},
        {Front::Single, "## ", {1, 2, 3}, 3, " 1  2  3 "},
        {Front::Single, "a## b", {1, 2, 0}, 2, "a 1 ba 2 b"},
        {Front::Single, "## and ##;", {1, 2, 0}, 2, " 1 and  2;"},
        // A string field after the placed number is where the next item goes.
        {Front::Single, "## and ##!", {1, 2, 0}, 2, " 1 and  2"},
    };
    for (const Case& c : cases) {
        BasicString* out = variable("");
        BasicString* mask = bstr_new_from_cstr(c.mask);
        int32_t position = 0;
        for (int i = 0; i < c.count; ++i)
            position = print_item(c.front, mask, c.values[i], position, out);
        EXPECT_EQ(text_of(out), c.expected) << front_name(c.front) << " " << c.mask;
        EXPECT_EQ(rt_get_pending_error(), 0);
        bstr_free(out);
    }
    // The position returned points at the next field.
    BasicString* out = variable("");
    BasicString* mask = bstr_new_from_cstr("## ##");
    EXPECT_EQ(basic_print_using_single(mask, 1, 0, out), 3);
    EXPECT_EQ(basic_print_using_single(mask, 2, 3, out), 0);
    EXPECT_EQ(text_of(out), " 1  2");
    bstr_free(out);
}

TEST_F(PrintUsingTest, StringFields) {
    struct Case {
        const char* mask;
        const char* item;
        const char* expected;
    };
    const Case cases[] = {
        {"!", "hello", "h"},
        {"\\  \\", "hello", "hell"},
        {"&", "hello", "hello"},
        {"\\  \\|", "ab", "ab  |"},
        {"!", "", " "},
        {"[&]", "x", "[x]"},
        {"\\x\\&", "q", "\\x\\q"},  // a backslash pair around another character is no field
    };
    for (const Case& c : cases) {
        BasicString* out = variable("");
        BasicString* mask = bstr_new_from_cstr(c.mask);
        EXPECT_EQ(basic_print_using(mask, 0, out, bstr_new_from_cstr(c.item)), 0);
        EXPECT_EQ(text_of(out), c.expected) << c.mask;
        EXPECT_EQ(rt_get_pending_error(), 0);
        bstr_free(out);
    }
}

TEST_F(PrintUsingTest, TypeMismatchKeepsTextBefore) {
    BasicString* out = variable("");
    EXPECT_EQ(basic_print_using(bstr_new_from_cstr("ab##"), 0, out, bstr_new_from_cstr("s")), 0);
    EXPECT_EQ(rt_get_pending_error(), 13);
    EXPECT_EQ(text_of(out), "ab");
    rt_test_clear_errors();

    BasicString* out2 = variable("");
    EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr("x&"), 1, 0, out2), 0);
    EXPECT_EQ(rt_get_pending_error(), 13);
    EXPECT_EQ(text_of(out2), "x");
    bstr_free(out);
    bstr_free(out2);
}

TEST_F(PrintUsingTest, MaskWithoutField) {
    BasicString* out = variable("");
    EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr("abc"), 1, 0, out), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(text_of(out), "abc");
    rt_test_clear_errors();

    // Fault mended: a start position inside a mask without a field used to wrap to the
    // beginning again and again, appending the mask for ever. It wraps once, then 5.
    BasicString* out2 = variable("");
    EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr("abc"), 1, 1, out2), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(text_of(out2), "bcabc");
    rt_test_clear_errors();

    BasicString* out3 = variable("");
    EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr(""), 1, 0, out3), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    bstr_free(out);
    bstr_free(out2);
    bstr_free(out3);
}

TEST_F(PrintUsingTest, NonFiniteItemsRaiseFiveAndAppendNothing) {
    const float single_values[] = {std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
    for (float v : single_values) {
        BasicString* out = variable("kept");
        EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr("ab##"), v, 0, out), 0);
        EXPECT_EQ(rt_get_pending_error(), 5);
        EXPECT_EQ(text_of(out), "kept");
        rt_test_clear_errors();
        bstr_free(out);
    }
    BasicString* out = variable("");
    EXPECT_EQ(basic_print_using_double(bstr_new_from_cstr("##"), NAN, 0, out), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(basic_print_using_extended(bstr_new_from_cstr("##"), -INFINITY, 0, out), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(text_of(out), "");
    bstr_free(out);
}

TEST_F(PrintUsingTest, PendingErrorReturnsAtOnce) {
    rt_raise_error(9);
    BasicString* out = variable("");
    EXPECT_EQ(basic_print_using_single(bstr_new_from_cstr("a##"), 1, 0, out), 0);
    EXPECT_EQ(basic_print_using(bstr_new_from_cstr("a&"), 0, out, bstr_new_from_cstr("s")), 0);
    EXPECT_EQ(text_of(out), "");
    EXPECT_EQ(rt_get_pending_error(), 9);
    bstr_free(out);
}

TEST_F(PrintUsingTest, HugeExtendedValuesKeepEveryDigit) {
    // Fault mended: the fixed text of an extended value of 10^766 or more did not fit
    // the fixed buffers. The largest value prints all of its 4933 integer digits.
    BasicString* out = variable("");
    long double largest = std::numeric_limits<long double>::max();
    basic_print_using_extended(bstr_new_from_cstr("#"), largest, 0, out);
    EXPECT_EQ(rt_get_pending_error(), 0);
    std::string text = text_of(out);
    ASSERT_EQ(text.size(), 1u + 4933u);
    EXPECT_EQ(text.substr(0, 6), "%11897");
    char reference[8000];
    snprintf(reference, sizeof reference, "%.0Lf", largest);
    EXPECT_EQ(text.substr(1), reference);
    bstr_free(out);

    BasicString* out2 = variable("");
    basic_print_using_extended(bstr_new_from_cstr("-#.##^^^^^"), -largest, 0, out2);
    // A leading "-" is a literal before the field; four exponent digits overflow.
    EXPECT_EQ(text_of(out2), "-%-.12F+4933");
    bstr_free(out2);
}

TEST_F(PrintUsingTest, ExtendedFieldsFollowTheValue) {
    // Fault mended: from about 5e-256 to 1e-255 the digits came from the fixed text,
    // rounded at its 255th decimal place, and just below from the scientific one:
    // 4e-256 showed as 4.00F-256 but 6e-256 as 1.00F-255. Sweeps across that place,
    // across 1 (where the digits' source changes) and through a field without
    // exponent: a larger value never shows a smaller number, and each shows its value
    // to within the field's last digit.
    auto shown = [](const char* mask, long double value) {
        BasicString* out = variable("");
        basic_print_using_extended(bstr_new_from_cstr(mask), value, 0, out);
        std::string text = text_of(out);
        bstr_free(out);
        return text;
    };
    EXPECT_EQ(shown("##.##^^^^^", 4e-256L), " 4.00F-256");
    EXPECT_EQ(shown("##.##^^^^^", 6e-256L), " 6.00F-256");
    EXPECT_EQ(shown("##.##^^^^^", 9.996e-256L), " 1.00F-255");
    EXPECT_EQ(shown("##.##^^^^^", 0.99999L), " 1.00F+000");
    EXPECT_EQ(shown("##.##^^^^^", 1.00001L), " 1.00F+000");
    struct Sweep {
        const char* mask;
        long double from, to, factor;
        long double relative, absolute;  // the largest error the field may show
    };
    const Sweep sweeps[] = {
        {"##.##^^^^^", 1e-262L, 1e-248L, 1.01L, 0.005L, 0},
        {"#.####^^^^^", 0.9L, 1.1L, 1.0001L, 0.0005L, 0},
        {"#.###", 1e-5L, 2.0L, 1.003L, 0, 0.0005L},
    };
    for (const Sweep& s : sweeps) {
        long double previous = 0;
        std::string previous_text;
        for (long double v = s.from; v <= s.to; v *= s.factor) {
            std::string text = shown(s.mask, v);
            std::string number = text;
            for (char& c : number)
                if (c == 'F') c = 'E';
            long double value = strtold(number.c_str(), nullptr);
            ASSERT_GE(value, previous) << s.mask << ": " << text << " after " << previous_text;
            ASSERT_LE(fabsl(value - v), s.relative * v + s.absolute * 1.0000001L)
                << s.mask << ": " << text << " for " << static_cast<double>(v);
            previous = value;
            previous_text = text;
        }
    }
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(PrintUsingTest, LongMasksAndOutputOfATemporary) {
    // A field as wide as a long mask, and an output string that is itself a temporary
    // (the engine never frees it).
    std::string mask_text(5000, '#');
    BasicString* mask =
        bstr_new_from_chars(mask_text.data(), static_cast<int32_t>(mask_text.size()));
    BasicString* out = bstr_new(0, 1);
    basic_print_using_single(mask, 12, 0, out);
    std::string text = text_of(out);
    ASSERT_EQ(text.size(), 5000u);
    EXPECT_EQ(text.substr(4996), "  12");
    EXPECT_EQ(out->is_temp, 1);
}

// ---- The short conversions against the exact digits ----
//
// A floating item is converted only as far as its field needs, with the exact digits
// taken when that leaves the rounding in doubt. These tests hold the front ends to
// the exact path, text for text, over random values of every type and the values
// where the rounding is closest: decimal midpoints that a binary value misses by a
// hair (12.345, 9.995), exact ties (2.5, 0.125), powers of ten and their neighbours,
// the extremes, denormals and zeros. The integer front ends, which have one path,
// are held to the extended exact path, which holds every 64-bit integer.
//
// RT_PRINT_USING_VALUES (random values per type, default 300) and RT_PRINT_USING_SEED
// widen the random part for a long local run.

namespace {

// Masks of every field shape: fixed with and without signs, commas, "$$" and "**",
// fields with 2- and 3-digit exponents, fields wider than any short conversion, and
// two fields in one mask (the second item continues from the first's position).
std::vector<std::string> masks() {
    std::vector<std::string> list = {
        "#####.##",
        "##.##^^^^",
        "#",
        "##",
        "###",
        "#.#",
        ".#",
        ".##",
        "#.##",
        "##.###",
        "+#.#",
        "#.#-",
        "#.#+",
        "#,###.##",
        "$$###.##",
        "**###.#",
        "**$##.##",
        "##.##^^^^^",
        "#.##^^^^",
        ".##^^^^",
        "#^^^^",
        ".#^^^^",
        "+.##^^^^",
        "##.##^^^^-",
        "###.####^^^^",
        "#.#######",
        "#.###############",
        "##################.##",
        "#.###############################^^^^^",
        "x ##.# y #.###^^^^ z",
    };
    list.push_back("#." + std::string(70, '#'));  // past the longest short text
    list.push_back("##." + std::string(62, '#') + "^^^^");
    return list;
}

struct Result {
    std::string text;
    int32_t next;
    int32_t error;
};

// The exact path of a floating front end (as print_item for the others).
int32_t print_item_exact(Front front, BasicString* mask, long double value, int32_t start,
                         BasicString* output) {
    if (front == Front::Single)
        return print_using_exact(mask, value, PRINT_USING_SINGLE, start, output);
    if (front == Front::Double)
        return print_using_exact(mask, value, PRINT_USING_DOUBLE, start, output);
    if (front == Front::Extended)
        return print_using_exact(mask, value, PRINT_USING_EXTENDED, start, output);
    return print_item(front, mask, value, start, output);
}

// One item from `start`, fast or exact, into a fresh output string.
Result print(Front front, bool exact, BasicString* mask, long double value, int32_t start) {
    BasicString* out = bstr_new(0, 0);
    int32_t next = exact ? print_item_exact(front, mask, value, start, out)
                         : print_item(front, mask, value, start, out);
    Result r{text_of(out), next, rt_test_take_error()};
    bstr_free(out);
    return r;
}

// Prints `value` through every mask both ways (and a second item where the mask
// continues) and reports the first difference.
class PathCompare {
public:
    PathCompare() {
        for (const std::string& m : masks()) mask_strings.push_back(heap_string(m, 0));
    }
    ~PathCompare() {
        for (BasicString* m : mask_strings) bstr_free(m);
    }

    // False (with a failure) at the first mask where the texts differ.
    bool same(Front front, long double value) {
        for (BasicString* mask : mask_strings) {
            int32_t start = 0;
            for (int item = 0; item < 2; ++item) {
                Result fast = print(front, false, mask, value, start);
                Result exact = print(front, true, mask, value, start);
                if (fast.text != exact.text || fast.next != exact.next ||
                    fast.error != exact.error) {
                    char shown[64];
                    snprintf(shown, sizeof shown, "%.25Lg", value);
                    ADD_FAILURE() << front_name(front) << " " << shown << " mask '" << text_of(mask)
                                  << "' from " << start << ": fast '" << fast.text << "' ("
                                  << fast.error << "), exact '" << exact.text << "' ("
                                  << exact.error << ")";
                    return false;
                }
                ++compared;
                if (exact.next == 0) break;
                start = exact.next;
            }
        }
        return true;
    }

    uint64_t compared = 0;

private:
    std::vector<BasicString*> mask_strings;
};

long double in_precision(Front front, long double v) {
    if (front == Front::Single) return static_cast<float>(v);
    if (front == Front::Double) return static_cast<double>(v);
    return v;
}

long double next_toward(Front front, long double v, long double to) {
    if (front == Front::Single)
        return std::nextafter(static_cast<float>(v), static_cast<float>(to));
    if (front == Front::Double)
        return std::nextafter(static_cast<double>(v), static_cast<double>(to));
    return std::nextafter(v, to);
}

// Finite values from raw bits: every exponent, denormals included, equally likely.
long double random_bits(Front front, std::mt19937_64& random) {
    for (;;) {
        uint64_t bits = random();
        long double v;
        if (front == Front::Single) {
            float f;
            uint32_t low = static_cast<uint32_t>(bits);
            memcpy(&f, &low, sizeof f);
            v = f;
        } else if (front == Front::Double) {
            double d;
            memcpy(&d, &bits, sizeof d);
            v = d;
        } else {
            // A valid x87 encoding: the explicit integer bit agrees with the exponent.
            // Mostly within 2^+-2000 (1e+-600), where the exact digits are quick;
            // the whole range one time in eight.
            uint16_t exponent = static_cast<uint16_t>(random() & 0xFFFF);
            if (random() % 8 != 0)
                exponent =
                    static_cast<uint16_t>((exponent & 0x8000) | (16383 - 2000 + exponent % 4001));
            if ((exponent & 0x7FFF) == 0)
                bits &= ~(uint64_t{1} << 63);
            else
                bits |= uint64_t{1} << 63;
            uint8_t raw[sizeof(long double)] = {};
            memcpy(raw, &bits, 8);
            memcpy(raw + 8, &exponent, 2);
            memcpy(&v, raw, sizeof v);
        }
        if (std::isfinite(v)) return v;
    }
}

// Values a field shows in full: a random mantissa times a power of ten from 1e-12 to
// 1e12, at the type's precision.
long double random_moderate(Front front, std::mt19937_64& random) {
    long double mantissa = static_cast<long double>(random() >> 1) / 9223372036854775808.0L;
    int exponent = static_cast<int>(random() % 25) - 12;
    return in_precision(front, mantissa * powl(10.0L, exponent));
}

// Short decimals: k / 10^j, often a midpoint for some field ("12.345", "9.995",
// "0.125"), exact or missed by the binary value by a hair either way.
long double random_decimal(Front front, std::mt19937_64& random) {
    static const uint64_t kRanges[] = {10, 100, 1000, 10000, 1000000, 100000000};
    uint64_t k = random() % kRanges[random() % 6];
    if (random() % 2) k = k * 10 + 5;  // ends in 5: a midpoint of one digit less
    int j = static_cast<int>(random() % 10);
    char text[64];
    snprintf(text, sizeof text, "%llue-%d", static_cast<unsigned long long>(k), j);
    return in_precision(front, strtold(text, nullptr));
}

// The fixed values every floating type is tried with, each with its neighbours in
// the type's precision.
std::vector<long double> fixed_values(Front front) {
    std::vector<long double> base = {0.0L,  0.5L,  2.5L,   0.125L,  9.995L,  99.95L,    12.345L,
                                     0.05L, 0.15L, 1.005L, 1234.5L, 0.9999L, 99999.995L};
    for (int j = -40; j <= 40; ++j) {
        char text[16];
        snprintf(text, sizeof text, "1e%d", j);
        base.push_back(strtold(text, nullptr));
    }
    // Powers of ten across the type's whole range, where its digits are longest.
    int top = front == Front::Single ? 38 : front == Front::Double ? 308 : 4932;
    int bottom = front == Front::Single ? -45 : front == Front::Double ? -323 : -4950;
    for (int j = bottom; j <= top; j += front == Front::Extended ? 2477 : 13) {
        char text[16];
        snprintf(text, sizeof text, "1e%d", j);
        base.push_back(strtold(text, nullptr));
    }
    if (front == Front::Single) {
        base.insert(base.end(), {FLT_MAX, FLT_MIN, FLT_TRUE_MIN});
    } else if (front == Front::Double) {
        base.insert(base.end(), {DBL_MAX, DBL_MIN, DBL_TRUE_MIN});
    } else {
        base.insert(base.end(), {LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, 18446744073709551615.0L});
    }
    std::vector<long double> values;
    for (long double b : base) {
        long double v = in_precision(front, b);
        if (!std::isfinite(v)) continue;  // beyond the single's range
        for (long double sign : {1.0L, -1.0L}) {
            values.push_back(sign * v);
            long double up = next_toward(front, v, INFINITY);
            long double down = next_toward(front, v, -INFINITY);
            long double near[] = {up, down, next_toward(front, up, INFINITY),
                                  next_toward(front, down, -INFINITY)};
            // Two steps for single and double, one for the extended, none for an
            // extended whose fixed text (every digit of the exact path) is that long.
            int steps = front != Front::Extended ? 4 : fabsl(v) < 1e1000L ? 2 : 0;
            for (int i = 0; i < steps; ++i)
                if (std::isfinite(near[i])) values.push_back(sign * near[i]);
        }
    }
    return values;
}

uint64_t environment_number(const char* name, uint64_t fallback) {
    const char* text = getenv(name);
    return text && *text ? strtoull(text, nullptr, 10) : fallback;
}

}  // namespace

TEST_F(PrintUsingTest, ShortConversionsGiveTheExactText) {
    uint64_t per_kind = environment_number("RT_PRINT_USING_VALUES", 300);
    std::mt19937_64 random(environment_number("RT_PRINT_USING_SEED", 20261213));
    PathCompare compare;
    PrintUsingPathCounts before = print_using_path_counts;
    for (Front front : {Front::Single, Front::Double, Front::Extended}) {
        for (long double v : fixed_values(front)) ASSERT_TRUE(compare.same(front, v));
        for (uint64_t i = 0; i < per_kind; ++i) {
            long double v;
            switch (i % 3) {
                case 0:
                    v = random_bits(front, random);
                    break;
                case 1:
                    v = random_moderate(front, random);
                    break;
                default:
                    v = random_decimal(front, random);
                    break;
            }
            if (random() % 2) v = -v;
            ASSERT_TRUE(compare.same(front, v));
        }
    }
    // Both paths were taken: the exact one for the fields too long for a short text
    // (and the exact calls themselves), the short one for the rest.
    uint64_t short_fields = print_using_path_counts.short_digits - before.short_digits;
    uint64_t exact_fields = print_using_path_counts.exact_digits - before.exact_digits;
    EXPECT_EQ(short_fields + exact_fields, 2 * compare.compared);
    EXPECT_GT(short_fields, compare.compared * 8 / 10);
    EXPECT_GT(exact_fields, compare.compared);
}

TEST_F(PrintUsingTest, ClosestRoundingsMatchTheExactDigits) {
    // Values at or next to a midpoint of their field, carried into a new power of ten,
    // the smallest denormal, the largest value and negative zero: the short path shows
    // what the exact digits show.
    const FieldCase cases[] = {
        {Front::Double, "##.##", 12.345L, "12.35"},  // 12.3450000000000006394884621841
        {Front::Single, "##.##", 12.345L, "12.35"},  // 12.3450002670288085937500000000
        {Front::Double, "#.##", 9.995L, "9.99"},     // 9.99499999999999921840299066388
        {Front::Double, "#.##", 1.005L, "1.00"},     // 1.00499999999999989341858963598
        {Front::Double, "#.#", 0.15L, "0.1"},        // 0.149999999999999994448884876874
        {Front::Double, "#.#", 0.25L, "0.3"},        // exact: half away from zero
        {Front::Double, "#.##", -0.125L, "-.13"},
        {Front::Double, "##", 2.5L, " 3"},
        {Front::Extended, "#.##", 1.005L, "1.00"},         // 1.00499999999999999999566319131
        {Front::Double, "##.##^^^^", 1e23L, " 1.00D+23"},  // 99999999999999991611392
        {Front::Double, "#.##################^^^^", 1e23L, "0.999999999999999916D+23"},
        {Front::Double, "##.##^^^^", 9.9999999999999995e22L, " 1.00D+23"},
        {Front::Double, "##.##^^^^^", DBL_TRUE_MIN, " 4.94D-324"},
        {Front::Double, "##.##^^^^", DBL_TRUE_MIN, "% 4.94D-324"},
        {Front::Double, "#####.##", DBL_MAX, nullptr},  // 309 digits: compared below
        {Front::Single, "#.##", -0.0L, "-.00"},
        {Front::Single, ".##", -0.0L, "%-.00"},
        {Front::Single, "##.##^^^^", -0.0L, "-0.00E+00"},
    };
    PathCompare compare;
    for (const FieldCase& c : cases) {
        BasicString* mask = heap_string(c.mask, 0);
        Result fast = print(c.front, false, mask, c.value, 0);
        Result exact = print(c.front, true, mask, c.value, 0);
        EXPECT_EQ(fast.text, exact.text) << front_name(c.front) << " " << c.mask;
        if (c.expected) {
            EXPECT_EQ(fast.text, c.expected) << front_name(c.front) << " " << c.mask;
        }
        EXPECT_EQ(fast.error, 0);
        bstr_free(mask);
        EXPECT_TRUE(compare.same(c.front, c.value));
    }
}

TEST_F(PrintUsingTest, NonFiniteItemsRaiseFiveOnBothPaths) {
    PathCompare compare;
    for (Front front : {Front::Single, Front::Double, Front::Extended})
        for (long double v : {static_cast<long double>(INFINITY),
                              -static_cast<long double>(INFINITY), static_cast<long double>(NAN)}) {
            EXPECT_TRUE(compare.same(front, v));
            BasicString* mask = heap_string("ab##", 0);
            EXPECT_EQ(print(front, false, mask, v, 0).error, 5);
            bstr_free(mask);
        }
}

TEST_F(PrintUsingTest, IntegersMatchTheExactExtendedText) {
    // The integer front ends take the integer's own digits; an extended holds every
    // 64-bit integer exactly, so its exact path shows the same fields with "F" for
    // the exponent letter.
    std::mt19937_64 random(environment_number("RT_PRINT_USING_SEED", 20261213));
    std::vector<int64_t> values = {0,         1,         -1,        5,         -5,
                                   25,        95,        995,       99999,     100000,
                                   INT64_MAX, INT64_MIN, INT32_MAX, INT32_MIN, INT16_MIN};
    for (int i = 0; i < 400; ++i) {
        int shift = static_cast<int>(random() % 64);
        values.push_back(static_cast<int64_t>(random()) >> shift);
    }
    auto as_integer_text = [](std::string text) {
        for (char& c : text)
            if (c == 'F') c = 'E';
        return text;
    };
    for (const std::string& m : masks()) {
        BasicString* mask = heap_string(m, 0);
        for (int64_t v : values) {
            struct {
                Front integer;
                long double value;
            } const items[] = {{Front::Int64, static_cast<long double>(v)},
                               {Front::Uint64, static_cast<long double>(static_cast<uint64_t>(v))}};
            for (const auto& [integer, value] : items) {
                Result shown = print(integer, false, mask, value, 0);
                Result exact = print(Front::Extended, true, mask, value, 0);
                ASSERT_EQ(shown.text, as_integer_text(exact.text))
                    << front_name(integer) << " " << m << " " << v;
            }
        }
        bstr_free(mask);
    }
}
