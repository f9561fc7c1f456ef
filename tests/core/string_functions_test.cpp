// String keywords and comparisons: results, errors, and who owns what (a function
// returns its argument itself when nothing changes, edits a writable temporary in
// place, and otherwise returns a new temporary and frees a temporary argument).
#include "core/string_functions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "core/errors.h"
#include "tests/support/test_startup.h"

namespace {

// Wraps a copy of the text as a literal-style string: the tests expect the wrap to be read-only
// and to hold a slot in the temporary list. The text lives in a ring of 64 static strings, so a
// wrap's bytes stay put only until 64 further calls reuse its slot.
BasicString* lit(const std::string& value) {
    // The wrap points at the caller's text: keep it alive in a static pool.
    static std::string pool[64];
    static int next = 0;
    // Round-robin over the ring: the 65th call overwrites the text that the 1st wrap points at.
    std::string& kept = pool[next++ % 64];
    kept = value;
    return bstr_new_from_chars(kept.data(), static_cast<int32_t>(kept.size()));
}

}  // namespace

class StringFunctionsTest : public RuntimeTest {};

// BASIC truth values: each comparison yields -1 for true and 0 for false, so every expected column
// holds -1 or 0.
TEST_F(StringFunctionsTest, Comparisons) {
    struct Case {
        const char* a;
        const char* b;
        int32_t less, less_equal, greater, greater_equal, equal;
    };
    // A proper prefix sorts first ("ab" < "abc"), the empty string sorts before any other, and
    // equal strings make <= and >= true but < and > false.
    const Case cases[] = {
        {"ab", "abc", -1, -1, 0, 0, 0},  {"abc", "ab", 0, 0, -1, -1, 0},
        {"", "x", -1, -1, 0, 0, 0},      {"", "", 0, -1, 0, -1, -1},
        {"abc", "abd", -1, -1, 0, 0, 0}, {"same", "same", 0, -1, 0, -1, -1},
        {"\xC8", "z", 0, 0, -1, -1, 0},  // bytes above 127 sort after ASCII
    };
    for (const Case& c : cases) {
        BasicString* a = lit(c.a);
        BasicString* b = lit(c.b);
        EXPECT_EQ(bstr_less(a, b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(bstr_less_equal(a, b), c.less_equal) << c.a << " <= " << c.b;
        EXPECT_EQ(bstr_greater(a, b), c.greater) << c.a << " > " << c.b;
        EXPECT_EQ(bstr_greater_equal(a, b), c.greater_equal) << c.a << " >= " << c.b;
        EXPECT_EQ(bstr_equal(a, b), c.equal) << c.a << " = " << c.b;
        EXPECT_EQ(bstr_not_equal(a, b), c.equal ? 0 : -1) << c.a << " <> " << c.b;
    }
    // CHR$(200) is a byte above 127, so it compares greater than "z" as an unsigned byte.
    EXPECT_EQ(bstr_greater(basic_chr_str(200), lit("z")), -1);
}

TEST_F(StringFunctionsTest, CaseChangeOwnership) {
    BasicString* v = heap_string("ABC1", 0);
    // heap_string's second argument marks a temporary; 0 here gives a variable, which must come
    // back unchanged when it has no lower-case letters.
    EXPECT_EQ(basic_ucase_str(v), v);  // nothing to change: the variable itself
    BasicString* w = heap_string("abc", 0);
    BasicString* upper = basic_ucase_str(w);
    EXPECT_NE(upper, w);
    EXPECT_TRUE(upper->is_temp);
    EXPECT_EQ(text_of(upper), "ABC");
    EXPECT_EQ(text_of(w), "abc");
    // A writable temporary is converted in place; bytes above 127 never change.
    BasicString* t = heap_string("mIxEd \xE4\xC4", 1);
    EXPECT_EQ(basic_lcase_str(t), t);
    EXPECT_EQ(text_of(t), "mixed \xE4\xC4");
    // A literal is read-only: copied, and the wrap is freed.
    BasicString* copy = basic_ucase_str(lit("q"));
    EXPECT_EQ(text_of(copy), "Q");
    // The copy's slot index less one is the slot the wrap held, which the test expects freed once
    // the copy is made.
    EXPECT_EQ(temp_string_list.slots[copy->temp_index - 1], BSTR_FREE_SLOT);
    bstr_free(v);
    bstr_free(w);
}

// Each case runs on three kinds of argument; returns_argument says whether an unchanged variable
// comes back as itself, which happens only when the cut keeps the whole text.
TEST_F(StringFunctionsTest, CutsOfVariablesTemporariesAndLiterals) {
    using Fn = std::function<BasicString*(BasicString*)>;
    struct Case {
        const char* name;
        Fn fn;
        const char* source;
        const char* expected;
        bool returns_argument;  // for a non-temporary argument
    };
    // MID$ takes the window [start, start + length) and clips it to the text: start 0 with length
    // 3 covers positions 0 to 2, so only bytes 1 and 2 ("he") remain. INT32_MIN + INT32_MAX ends
    // at -1, before the first byte, and a start of INT32_MAX lies past the end, so both yield "".
    // A last argument of 0 means no length was given. LTRIM$ removes blanks only, not tabs.
    const Case cases[] = {
        {"LEFT$(s, -3)", [](BasicString* s) { return basic_left_str(s, -3); }, "hello", "", false},
        {"LEFT$(s, 99)", [](BasicString* s) { return basic_left_str(s, 99); }, "hello", "hello",
         true},
        {"LEFT$(s, 2)", [](BasicString* s) { return basic_left_str(s, 2); }, "hello", "he", false},
        {"RIGHT$(s, 3)", [](BasicString* s) { return basic_right_str(s, 3); }, "hello", "llo",
         false},
        {"RIGHT$(s, 9)", [](BasicString* s) { return basic_right_str(s, 9); }, "hello", "hello",
         true},
        {"MID$(s, 0, 3)", [](BasicString* s) { return basic_mid_str_fn(s, 0, 3, 1); }, "hello",
         "he", false},
        {"MID$(s, 6)", [](BasicString* s) { return basic_mid_str_fn(s, 6, 0, 0); }, "hello", "",
         false},
        {"MID$(s, 2)", [](BasicString* s) { return basic_mid_str_fn(s, 2, 0, 0); }, "hello", "ello",
         false},
        {"MID$(s, 1, 5)", [](BasicString* s) { return basic_mid_str_fn(s, 1, 5, 1); }, "hello",
         "hello", true},
        {"MID$(s, 2, big)", [](BasicString* s) { return basic_mid_str_fn(s, 2, INT32_MAX, 1); },
         "hello", "ello", false},
        {"MID$(s, big, big)",
         [](BasicString* s) { return basic_mid_str_fn(s, INT32_MAX, INT32_MAX, 1); }, "hello", "",
         false},
        {"MID$(s, min, big)",
         [](BasicString* s) { return basic_mid_str_fn(s, INT32_MIN, INT32_MAX, 1); }, "hello", "",
         false},
        {"LTRIM$(6 blanks)", basic_ltrim_str, "      ", "", false},
        {"LTRIM$(tab)", basic_ltrim_str, "\tx", "\tx", true},
        {"LTRIM$", basic_ltrim_str, "  a b ", "a b ", false},
        {"RTRIM$", basic_rtrim_str, "  a b  ", "  a b", false},
    };
    for (const Case& c : cases) {
        // A variable: itself when unchanged, else a new temporary; never changed.
        BasicString* v = heap_string(c.source, 0);
        BasicString* r = c.fn(v);
        EXPECT_EQ(text_of(r), c.expected) << c.name;
        EXPECT_EQ(r == v, c.returns_argument) << c.name;
        EXPECT_EQ(text_of(v), c.source) << c.name;
        bstr_free(v);
        // A writable temporary: always the argument itself, edited in place.
        BasicString* t = heap_string(c.source, 1);
        // Even when nothing is cut, a temporary comes back as itself.
        EXPECT_EQ(c.fn(t), t) << c.name;
        EXPECT_EQ(text_of(t), c.expected) << c.name;
        // A literal: copied (or itself), and freed when a copy is made.
        BasicString* l = lit(c.source);
        // Read before the call: once a literal is copied its wrap is freed and must not be read.
        int32_t literal_slot = l->temp_index;
        BasicString* lr = c.fn(l);
        EXPECT_EQ(text_of(lr), c.expected) << c.name;
        if (lr != l) {
            EXPECT_EQ(temp_string_list.slots[literal_slot], BSTR_FREE_SLOT) << c.name;
        }
        // Frees this iteration's temporaries (the edited t, the literal or its copy) back to the
        // fixture's mark, so the list does not grow across cases.
        bstr_free_temporaries(mark, 0);
    }
}

// The MID$ statement overwrites bytes of the destination in place and never changes its length;
// given 0 means the length is the source's length.
TEST_F(StringFunctionsTest, MidStatement) {
    struct Case {
        const char* dest;
        int32_t start, length, given;
        const char* source;
        const char* expected;
    };
    // With start -1 and length 4 the window covers positions -1 to 2: 'X' and 'Y' map to positions
    // -1 and 0 and are dropped, while 'Z' and 'W' land on positions 1 and 2, giving "ZWllo".
    const Case cases[] = {
        {"hello", -1, 4, 1, "XYZW", "ZWllo"},  // 'XY' fall before the first byte
        {"hello", 2, 0, 0, "XY", "hXYlo"},
        {"hello", 4, 0, 0, "XYZ", "helXY"},     // cut at the end of the destination
        {"hello", 6, 1, 1, "X", "hello"},       // beyond the end
        {"hello", 1, 0, 1, "X", "hello"},       // length 0
        {"hello", -5, 9, 1, "ABCDE", "hello"},  // every source byte skipped
        {"hello", 1, INT32_MAX, 1, "abcdefg", "abcde"},
        {"hello", INT32_MIN, INT32_MAX, 1, "abc", "hello"},
    };
    for (const Case& c : cases) {
        BasicString* d = heap_string(c.dest, 0);
        basic_mid_str(d, c.start, c.length, lit(c.source), c.given);
        EXPECT_EQ(text_of(d), c.expected) << c.start << "," << c.length << "," << c.source;
        bstr_free(d);
    }
    // Onto itself, overlapping.
    BasicString* d = heap_string("abcdef", 0);
    // The source is the destination itself: "abcdef" copied from position 2 on reads the original
    // bytes, so the result is "aabcde" rather than a run of 'a'.
    basic_mid_str(d, 2, 0, d, 0);
    EXPECT_EQ(text_of(d), "aabcde");
    // Nothing while an error is pending; never into the permanent empty string.
    rt_raise_error(5);
    basic_mid_str(d, 1, 1, lit("Z"), 1);
    EXPECT_EQ(text_of(d), "aabcde");
    rt_test_clear_errors();
    // The shared empty string must keep length 0 even when a statement targets it.
    basic_mid_str(bstr_empty, 1, 1, lit("Z"), 1);
    EXPECT_EQ(bstr_empty->length, 0);
    bstr_free(d);
}

TEST_F(StringFunctionsTest, Instr) {
    struct Case {
        int32_t start, given;
        const char* text;
        const char* pattern;
        int32_t expected;
    };
    // The result is a 1-based position in the whole text, not relative to start. An empty pattern
    // finds the start position itself (1 when start is omitted, 3 for start 3) unless start passes
    // the end; a given start of 0, or an empty text, gives 0; a negative start searches from the
    // first byte; "aaab" finds "aab" at 2, so the failed match at 1 does not skip past it.
    const Case cases[] = {
        {0, 0, "abc", "", 1},       {0, 1, "abc", "", 0},      {4, 1, "abc", "", 0},
        {0, 0, "", "", 0},          {2, 1, "abcabc", "bc", 2}, {3, 1, "abcabc", "bc", 5},
        {-7, 1, "abcabc", "ca", 3}, {1, 1, "abc", "abcd", 0},  {5, 1, "abcabc", "bc", 5},
        {6, 1, "abcabc", "bc", 0},  {1, 1, "aaab", "aab", 2},  {INT32_MAX, 1, "abc", "c", 0},
        {3, 1, "abc", "", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(basic_instr(c.start, lit(c.text), lit(c.pattern), c.given), c.expected)
            << c.start << " " << c.text << " " << c.pattern;
}

TEST_F(StringFunctionsTest, LsetAndRset) {
    struct Case {
        bool right;
        const char* source;
        const char* expected;
    };
    // RSET right-aligns and LSET left-aligns with blank padding; a source longer than the field
    // keeps its first four bytes either way.
    const Case cases[] = {{true, "abcdef", "abcd"},
                          {true, "ab", "  ab"},
                          {false, "ab", "ab  "},
                          {false, "abcdef", "abcd"},
                          {true, "", "    "}};
    for (const Case& c : cases) {
        // A four-byte field wrapped as a fixed-length string; filling it with '#' first shows any
        // byte the statement fails to write.
        char field[4];
        memset(field, '#', 4);
        BasicString* d = bstr_new_fixed(field, 4, 0);
        (c.right ? basic_rset : basic_lset)(d, lit(c.source));
        EXPECT_EQ(std::string(field, 4), c.expected) << c.right << c.source;
        bstr_free(d);
    }
    BasicString* v = heap_string("xyz", 0);
    // With error 5 pending, LSET must leave the destination as it was.
    rt_raise_error(5);
    basic_lset(v, lit("a"));
    EXPECT_EQ(text_of(v), "xyz");
    bstr_free(v);
}

TEST_F(StringFunctionsTest, MadeStringsAndErrors) {
    EXPECT_EQ(text_of(basic_string_str(3, 321)), "AAA");
    // The code is cut to its low 8 bits: 321 - 256 = 65 and -191 + 256 = 65, both 'A'.
    EXPECT_EQ(text_of(basic_string_str(2, -191)), "AA");  // low 8 bits of the code
    // A negative count gives the empty string without raising an error, as the pending-error check
    // below confirms.
    EXPECT_EQ(basic_space_str(-1)->length, 0);
    EXPECT_EQ(text_of(basic_space_str(3)), "   ");
    EXPECT_EQ(text_of(basic_chr_str(65)), "A");
    EXPECT_EQ(rt_get_pending_error(), 0);
    // The bytes are the first argument, then the second as two bytes, low byte first: 0x1234 gives
    // 0x34 then 0x12.
    EXPECT_EQ(text_of(basic_varptr_str(3, 0x1234)), "\x03\x34\x12");

    struct ErrorCase {
        const char* name;
        std::function<int32_t()> call;
    };
    // Each bad argument must give 0 (an empty string or a zero code) and leave error 5 pending;
    // ASC's position counts from 1, so 0 and 3 lie outside "ab".
    const ErrorCase errors[] = {
        {"CHR$(256)", [] { return basic_chr_str(256)->length; }},
        {"CHR$(-1)", [] { return basic_chr_str(-1)->length; }},
        {"ASC('')", [] { return basic_asc(lit("")); }},
        {"ASC('ab', 0)", [] { return basic_asc_at(lit("ab"), 0); }},
        {"ASC('ab', 3)", [] { return basic_asc_at(lit("ab"), 3); }},
    };
    for (const ErrorCase& e : errors) {
        rt_test_clear_errors();
        EXPECT_EQ(e.call(), 0) << e.name;
        EXPECT_EQ(rt_get_pending_error(), 5) << e.name;
    }
    rt_test_clear_errors();
    EXPECT_EQ(basic_asc(lit("\xFF")), 255);
    EXPECT_EQ(basic_asc_at(lit("ab"), 2), 'b');
    EXPECT_EQ(basic_len(lit("four")), 4);
}

TEST_F(StringFunctionsTest, ChainOfEditsCopiesOnce) {
    // The trimmed upper-case left part of a computed string: one temporary all along.
    BasicString* computed = bstr_concat(lit("  abc"), lit("def  "));
    // "  abc" + "def  " is a new temporary; LTRIM$ gives "abcdef  ", LEFT$ 4 gives "abcd", UCASE$
    // gives "ABCD", each editing that one temporary in place and returning it.
    BasicString* r = basic_ucase_str(basic_left_str(basic_ltrim_str(computed), 4));
    EXPECT_EQ(r, computed);
    EXPECT_EQ(text_of(r), "ABCD");
    // Assigning the edited temporary to a variable takes its (advanced) bytes over.
    BasicString* v = heap_string("", 0);
    // Read before the assignment, which frees the temporary's slot.
    int32_t slot = r->temp_index;
    // LTRIM$ moved the temporary's text start forward; the variable must take the bytes over from
    // that advanced start.
    bstr_assign(v, r);
    EXPECT_EQ(text_of(v), "ABCD");
    EXPECT_EQ(temp_string_list.slots[slot], BSTR_FREE_SLOT);
    bstr_free(v);
}
