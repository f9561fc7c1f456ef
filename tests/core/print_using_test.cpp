// PRINT USING: each case names the front end it goes through, since the digits a
// front end produces decide the rounding (99.95 is 99.9499969... as a single and
// 99.9500000000000028... as a double).
#include "core/print_using.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors.h"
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

}  // namespace

class PrintUsingTest : public RuntimeTest {};

TEST_F(PrintUsingTest, NumericFields) {
    struct Case {
        Front front;
        const char* mask;
        long double value;
        const char* expected;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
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
