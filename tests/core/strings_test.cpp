// String storage: the permanent strings and COMMAND$ after start-up, take-over,
// in-place growth, freeing and the fill offset, collection and growth of the heap,
// DS collection and DsDescriptors, the temporary protocol, appends in place (A$ =
// A$ + B$) and the concatenation they leave alive, and the fatal errors.
#include "core/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/startup.h"
#include "core/string_functions.h"
#include "tests/support/test_startup.h"

namespace {

// PEEK with the default segment &H50.
uint8_t peek(uint32_t offset) {
    return mem_conventional[BSTR_DS_SEGMENT * 16 + offset];
}

BasicString* literal(const char* text) {
    return bstr_new_from_cstr(text);
}

uint64_t heap_offset(const BasicString* s) {
    return static_cast<uint64_t>(s->text - string_heap.base);
}

// The DsDescriptor of s as (length, offset), read from the emulated memory.
std::pair<int, int> descriptor_of(const BasicString* s) {
    uint32_t at = s->ds_descriptor_offset;
    return {peek(at) | peek(at + 1) << 8, peek(at + 2) | peek(at + 3) << 8};
}

}  // namespace

class StringsTest : public RuntimeTest {};

TEST_F(StringsTest, StartUpMakesThePermanentStringsInTheDsArea) {
    // PEEK(65524..65527): bstr_empty (length 0, text at 256); PEEK(65520..65523):
    // bstr_space (length 1, text at 256); PEEK(256): its blank.
    const uint8_t empty_bytes[] = {0, 0, 0, 1};
    const uint8_t space_bytes[] = {1, 0, 0, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(peek(65524 + i), empty_bytes[i]) << i;
        EXPECT_EQ(peek(65520 + i), space_bytes[i]) << i;
    }
    EXPECT_EQ(peek(256), 32);
    // The zeroed cell of empty arrays lies above them.
    for (uint32_t i = 65528; i < 65536; ++i) EXPECT_EQ(peek(i), 0) << i;
    EXPECT_EQ(ds_string_area.descriptor_top, 65520u);
    EXPECT_EQ(bstr_empty->length, 0);
    EXPECT_EQ(text_of(bstr_space), " ");
    EXPECT_EQ(bstr_temp_mark(), 1u);
}

TEST_F(StringsTest, CommandLineIsAHeapString) {
    ASSERT_NE(sys_command_line, nullptr);
    EXPECT_EQ(sys_command_line->length, 0);  // the unit tests start without arguments
    EXPECT_FALSE(sys_command_line->is_temp);
    char program[] = "p", first[] = "x", second[] = "b c";
    char* argv[] = {program, first, second, nullptr};
    EXPECT_EQ(rt_join_command_line(3, argv), "x b c");
}

TEST_F(StringsTest, ConcatWithAnEmptySideReturnsTheOtherItself) {
    BasicString* t = heap_string("abc", 1);
    uint32_t count = bstr_temp_mark();
    EXPECT_EQ(bstr_concat(literal(""), t), t);
    EXPECT_EQ(bstr_concat(t, literal("")), t);
    EXPECT_TRUE(t->is_temp);  // still registered; the statement end frees it once
    EXPECT_EQ(bstr_temp_mark(), count + 2);
    bstr_free_temporaries(mark, 0);
    EXPECT_EQ(bstr_temp_mark(), mark);
}

TEST_F(StringsTest, ConcatFreesItsTemporaryArgumentsAndKeepsVariables) {
    BasicString* v = heap_string("left", 0);
    BasicString* joined = bstr_concat(v, literal("+right"));
    EXPECT_EQ(text_of(joined), "left+right");
    EXPECT_EQ(text_of(v), "left");
    // The literal's slot is free; only the result is registered.
    EXPECT_EQ(temp_string_list.slots[mark], BSTR_FREE_SLOT);
    EXPECT_EQ(temp_string_list.slots[mark + 1], joined);
    // A string joined with itself is freed once (a second free would touch a released
    // descriptor, which the sanitizer build reports).
    BasicString* twice = bstr_concat(joined, joined);
    EXPECT_EQ(text_of(twice), "left+rightleft+right");
    EXPECT_EQ(temp_string_list.slots[mark + 1], BSTR_FREE_SLOT);
    EXPECT_EQ(temp_string_list.slots[mark + 2], twice);
    EXPECT_EQ(bstr_temp_mark(), mark + 3);
    bstr_free_temporaries(mark, 0);
    bstr_free(v);
}

TEST_F(StringsTest, FixedLengthAssignmentPadsOrCuts) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", "abc  "}, {"abcdefg", "abcde"}, {"", "     "}, {"vwxyz", "vwxyz"}};
    for (const Case& c : cases) {
        char memory[5];
        memset(memory, '#', sizeof memory);
        BasicString* fixed = bstr_new_fixed(memory, 5, 0);
        EXPECT_EQ(bstr_assign(fixed, literal(c.source)), fixed);
        EXPECT_EQ(std::string(memory, 5), c.expected) << c.source;
        EXPECT_EQ(fixed->length, 5);
        bstr_free(fixed);
    }
}

TEST_F(StringsTest, AssigningAHeapTemporaryTakesItsBytesWithoutCopying) {
    BasicString* v = heap_string("old", 0);
    BasicString* t = heap_string("a temporary text", 1);
    uint8_t* bytes = t->text;
    int32_t slot = t->list_index;
    EXPECT_EQ(bstr_assign(v, t), v);
    EXPECT_EQ(v->text, bytes);
    EXPECT_EQ(v->list_index, slot);
    EXPECT_EQ(string_heap.list.slots[slot], v);
    EXPECT_EQ(text_of(v), "a temporary text");
    EXPECT_EQ(bstr_temp_mark(), mark);
    // The temporary's descriptor went back to the free stack: it is the next one out.
    BasicString* next = bstr_alloc_descriptor();
    EXPECT_EQ(next, t);
    bstr_release_descriptor(next);
    bstr_free(v);
}

TEST_F(StringsTest, NewestVariableGrowsInPlaceToTheEndOfTheHeap) {
    BasicString* v = heap_string("short", 0);
    uint8_t* at = v->text;
    std::string longer(2000, 'g');
    bstr_assign(v, literal(longer.c_str()));
    EXPECT_EQ(v->text, at);
    EXPECT_EQ(text_of(v), longer);
    EXPECT_EQ(string_heap.fill, heap_offset(v) + 2000);  // no slack after in-place growth
    bstr_free(v);
}

TEST_F(StringsTest, VariableFollowedByAnotherGrowsOnlyIntoItsSlack) {
    BasicString* v = heap_string("12345", 0);
    BasicString* after = heap_string("after", 0);
    uint8_t* at = v->text;
    std::string fits(5 + BSTR_HEAP_SLACK, 'f');
    bstr_assign(v, literal(fits.c_str()));
    EXPECT_EQ(v->text, at);
    std::string too_long(fits.size() + 1, 'x');
    bstr_assign(v, literal(too_long.c_str()));
    EXPECT_NE(v->text, at);
    EXPECT_GT(v->list_index, after->list_index);  // moved behind the other string
    EXPECT_EQ(text_of(v), too_long);
    EXPECT_EQ(text_of(after), "after");
    bstr_free(after);
    bstr_free(v);
}

TEST_F(StringsTest, FreeingTheNewestStringLowersTheFill) {
    BasicString* a = heap_string("first", 0);
    BasicString* b = heap_string("second string", 0);
    BasicString* c = heap_string("third", 1);
    bstr_free(c);
    EXPECT_EQ(string_heap.fill, heap_offset(b) + 13 + BSTR_HEAP_SLACK);
    // A freed slot below the newest does not move the fill past the newest string.
    bstr_free(a);
    EXPECT_EQ(string_heap.fill, heap_offset(b) + 13 + BSTR_HEAP_SLACK);
    bstr_free(b);
}

TEST_F(StringsTest, FreeTemporariesReturnsItsValueAndTrimsToTheMark) {
    for (int i = 0; i < 5; ++i) heap_string("x", 1);
    BasicString* kept = heap_string("kept", 1);
    bstr_free(kept);  // a freed slot at the end is trimmed at once
    EXPECT_EQ(bstr_temp_mark(), mark + 5);
    EXPECT_EQ(bstr_free_temporaries(mark, -1), -1);
    EXPECT_EQ(bstr_free_temporaries(mark, 12345), 12345);
    EXPECT_EQ(bstr_temp_mark(), mark);
    // A mark of 0 never frees the list's floor slot.
    heap_string("y", 1);
    bstr_free_temporaries(0, 0);
    EXPECT_EQ(bstr_temp_mark(), 1u);
    EXPECT_EQ(temp_string_list.slots[0], nullptr);
}

TEST_F(StringsTest, HeapGrowsToRequestPlusTwiceTheOldSize) {
    bstr_set_heap_size(1024);
    ASSERT_EQ(string_heap.size, 1024u);
    BasicString* v = heap_string(std::string(600, 'v'), 0);
    BasicString* t = bstr_new(600, 1);
    EXPECT_EQ(string_heap.size, 600 + BSTR_HEAP_SLACK + 2 * 1024);
    EXPECT_EQ(text_of(v), std::string(600, 'v'));  // readable at its new address
    memset(t->text, 't', 600);
    bstr_free(t);
    bstr_free(v);
    bstr_set_heap_size(BSTR_INITIAL_HEAP);
}

TEST_F(StringsTest, HeapCollectionPacksLiveStringsInOrder) {
    bstr_set_heap_size(4096);
    BasicString* keep[4];
    for (int i = 0; i < 4; ++i) {
        BasicString* garbage = heap_string(std::string(300, 'g'), 0);
        keep[i] = heap_string(std::string(100, static_cast<char>('a' + i)), 0);
        bstr_free(garbage);
    }
    bstr_collect_heap(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text_of(keep[i]), std::string(100, static_cast<char>('a' + i)));
        if (i > 0) {
            EXPECT_EQ(keep[i]->text, keep[i - 1]->text + 100);  // no slack kept
        }
    }
    for (BasicString* s : keep) bstr_free(s);
    bstr_set_heap_size(BSTR_INITIAL_HEAP);
}

TEST_F(StringsTest, DsCollectionLeavesTheFirst256BytesAndRewritesDescriptors) {
    for (uint32_t i = 0; i < 256; ++i) mem_conventional[0x500 + i] = static_cast<uint8_t>(i ^ 0x5A);
    uint64_t top = ds_string_area.descriptor_top;
    BasicString* garbage = bstr_new_ds(1000, 0);
    BasicString* v = bstr_new_ds(5, 0);
    memcpy(v->text, "hello", 5);
    bstr_free(garbage);
    bstr_collect_ds(0);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(peek(i), static_cast<uint8_t>(i ^ 0x5A)) << i;
    EXPECT_EQ(text_of(v), "hello");
    // Offset 256 holds the empty string (no bytes), then the blank, then v.
    EXPECT_EQ(descriptor_of(v), std::make_pair(5, 257));
    EXPECT_EQ(descriptor_of(bstr_space), std::make_pair(1, 256));
    // Assignment rewrites the descriptor.
    bstr_assign(v, literal("longer text"));
    EXPECT_EQ(descriptor_of(v).first, 11);
    EXPECT_EQ(text_of(v), "longer text");
    bstr_free(v);
    ds_string_area.descriptor_top = top;  // as a routine's exit does
}

TEST_F(StringsTest, DsTemporaryTakeOverAndHeapSourceCopy) {
    uint64_t top = ds_string_area.descriptor_top;
    BasicString* v = bstr_new_ds(0, 0);
    BasicString* t = bstr_new_ds(4, 1);
    memcpy(t->text, "dsds", 4);
    uint8_t* bytes = t->text;
    bstr_assign(v, t);  // same storage: taken over
    EXPECT_EQ(v->text, bytes);
    EXPECT_EQ(descriptor_of(v), std::make_pair(4, static_cast<int>(bytes - ds_string_area.base)));
    bstr_assign(v, heap_string("from the heap", 1));  // other storage: copied
    EXPECT_TRUE(v->in_ds);
    EXPECT_EQ(text_of(v), "from the heap");
    EXPECT_EQ(bstr_temp_mark(), mark);
    bstr_free(v);
    ds_string_area.descriptor_top = top;
}

TEST_F(StringsTest, NewDsStringCountsItsDescriptorBytesBeforeCollecting) {
    // A text that fits below the descriptor top while its 4 descriptor bytes do not:
    // collection must run (and here makes room) instead of a descriptor collision.
    uint64_t top = ds_string_area.descriptor_top;
    BasicString* garbage = bstr_new_ds(65000, 1);
    bstr_free(garbage);
    uint64_t fill = ds_string_area.fill;
    int32_t n = static_cast<int32_t>(top - fill - 2);
    BasicString* s = bstr_new_ds(n, 0);
    EXPECT_EQ(s->text - ds_string_area.base, 257);
    EXPECT_EQ(descriptor_of(s), std::make_pair(n, 257));
    EXPECT_EQ(s->ds_descriptor_offset, top - 4);
    bstr_free(s);
    ds_string_area.descriptor_top = top;
}

TEST_F(StringsTest, FixedStringInsideTheDsWindowGetsADescriptor) {
    uint64_t top = ds_string_area.descriptor_top;
    uint8_t* inside = ds_string_area.base + 16;
    memcpy(inside, "fixed", 5);
    BasicString* s = bstr_new_fixed(inside, 5, 0);
    EXPECT_EQ(descriptor_of(s), std::make_pair(5, 16));
    char outside[5];
    BasicString* o = bstr_new_fixed(outside, 5, 0);
    EXPECT_EQ(o->ds_descriptor, nullptr);
    bstr_free(o);
    bstr_free(s);
    ds_string_area.descriptor_top = top;
}

TEST_F(StringsTest, SwapExchangesTwoVariables) {
    BasicString* a = heap_string("first value", 0);
    BasicString* b = heap_string("2nd", 0);
    bstr_swap(a, b);
    EXPECT_EQ(text_of(a), "2nd");
    EXPECT_EQ(text_of(b), "first value");
    EXPECT_EQ(bstr_temp_mark(), mark);
    bstr_free(a);
    bstr_free(b);
}

TEST_F(StringsTest, LiteralWrapsPointAtTheTextAndAreReadOnlyTemporaries) {
    static const char text[] = "literal";
    BasicString* s = bstr_new_from_chars(text, 7);
    EXPECT_EQ(reinterpret_cast<const char*>(s->text), text);
    EXPECT_TRUE(s->read_only && s->is_temp);
    BasicString* none = bstr_new_from_cstr(nullptr);
    EXPECT_EQ(none->length, 0);
    EXPECT_EQ(none->text, nullptr);
    // An empty wrap with no text is usable everywhere a string is.
    BasicString* v = heap_string("x", 0);
    bstr_assign(v, none);
    EXPECT_EQ(v->length, 0);
    bstr_free(v);
}

// One compiled statement A$ = A$ + B$: the concatenation, the assignment, then the
// statement's temporaries.
void append_statement(BasicString* a, BasicString* b) {
    uint32_t mark = bstr_temp_mark();
    bstr_assign(a, bstr_concat(a, b));
    bstr_free_temporaries(mark, 0);
}

TEST_F(StringsTest, AppendToTheNewestVariableStaysInPlace) {
    BasicString* v = heap_string("abc", 0);
    uint8_t* at = v->text;
    append_statement(v, literal("de"));
    EXPECT_EQ(text_of(v), "abcde");
    EXPECT_EQ(v->text, at);
    // The fill keeps the slack a new temporary would have reserved.
    EXPECT_EQ(string_heap.fill, heap_offset(v) + 5 + BSTR_HEAP_SLACK);
    EXPECT_EQ(bstr_temp_mark(), mark);
    // A$ = A$ + A$, a right side read from A$'s own bytes, and a DS temporary.
    append_statement(v, v);
    EXPECT_EQ(text_of(v), "abcdeabcde");
    append_statement(v, bstr_new_fixed(v->text + 1, 3, 1));
    EXPECT_EQ(text_of(v), "abcdeabcdebcd");
    BasicString* ds = bstr_new_ds(2, 1);
    memcpy(ds->text, "DS", 2);
    append_statement(v, ds);
    EXPECT_EQ(text_of(v), "abcdeabcdebcdDS");
    EXPECT_EQ(v->text, at);
    EXPECT_EQ(bstr_temp_mark(), mark);
    // A$ = A$ + (A$ + "x") and A$ = (A$ + "x") + A$: the inner sum is alive while
    // A$ is read again.
    BasicString* w = heap_string("w", 0);
    append_statement(w, bstr_concat(w, literal("x")));
    EXPECT_EQ(text_of(w), "wwx");
    uint32_t statement = bstr_temp_mark();
    bstr_assign(w, bstr_concat(bstr_concat(w, literal("y")), w));
    bstr_free_temporaries(statement, 0);
    EXPECT_EQ(text_of(w), "wwxywwx");
    bstr_free(w);
    EXPECT_EQ(text_of(v), "abcdeabcdebcdDS");  // w's statements left v alone
    bstr_free(v);
}

TEST_F(StringsTest, AppendOfAHeapTemporaryMadeAfterTheVariableStaysInPlace) {
    BasicString* v = heap_string("v", 0);
    // In-place growth leaves no slack: the next temporary starts right at v's end.
    bstr_assign(v, literal("0123456789"));
    uint8_t* at = v->text;
    ASSERT_EQ(string_heap.fill, heap_offset(v) + 10);
    append_statement(v, temp_string("abc"));  // A$ = A$ + CHR$(n) and the like
    EXPECT_EQ(text_of(v), "0123456789abc");
    // A right side that starts one byte past v's end: its copy overlaps it.
    uint32_t statement = bstr_temp_mark();
    bstr_assign(v, literal("0123456789ABCDEF"));
    BasicString* right = basic_right_str(temp_string("-xyz"), 3);
    ASSERT_EQ(right->text, v->text + 17);
    bstr_assign(v, bstr_concat(v, right));
    bstr_free_temporaries(statement, 0);
    EXPECT_EQ(text_of(v), "0123456789ABCDEFxyz");
    EXPECT_EQ(v->text, at);
    EXPECT_EQ(string_heap.fill, heap_offset(v) + 19 + BSTR_HEAP_SLACK);
    EXPECT_EQ(bstr_temp_mark(), mark);
    bstr_free(v);
}

TEST_F(StringsTest, AppendToAnOlderVariableMovesItBehindTheNewest) {
    BasicString* v = heap_string("older", 0);
    BasicString* after = heap_string("after", 0);
    uint8_t* at = v->text;
    append_statement(v, literal("+1"));
    EXPECT_NE(v->text, at);
    EXPECT_GT(v->list_index, after->list_index);
    EXPECT_EQ(text_of(v), "older+1");
    EXPECT_EQ(text_of(after), "after");
    // Now the newest: the next append stays where it is.
    at = v->text;
    append_statement(v, literal("+2"));
    EXPECT_EQ(v->text, at);
    EXPECT_EQ(text_of(v), "older+1+2");
    EXPECT_EQ(text_of(after), "after");
    bstr_free(after);
    bstr_free(v);
}

TEST_F(StringsTest, AppendThatReachesTheHeapEndCollectsAndGrowsAsANewTemporary) {
    bstr_set_heap_size(512);
    BasicString* garbage = heap_string(std::string(100, 'g'), 0);
    BasicString* v = heap_string(std::string(150, 'v'), 0);
    bstr_free(garbage);
    // 150 + 40 bytes and the slack still fit after v: in place, nothing moves.
    uint8_t* at = v->text;
    append_statement(v, literal(std::string(40, 'a').c_str()));
    EXPECT_EQ(v->text, at);
    EXPECT_EQ(string_heap.size, 512u);
    // 190 + 200 bytes do not: a new temporary of 390 bytes is asked for, the heap is
    // packed (v moves down to the base) and grows to the request plus twice its size.
    append_statement(v, literal(std::string(200, 'b').c_str()));
    EXPECT_EQ(string_heap.size, 390 + BSTR_HEAP_SLACK + 2 * 512);
    EXPECT_EQ(text_of(v), std::string(150, 'v') + std::string(40, 'a') + std::string(200, 'b'));
    bstr_free(v);
    bstr_set_heap_size(BSTR_INITIAL_HEAP);
}

TEST_F(StringsTest, FixedAndDsVariablesAppendByAssignment) {
    char memory[5];
    memcpy(memory, "ab   ", 5);
    BasicString* fixed = bstr_new_fixed(memory, 5, 0);
    append_statement(fixed, literal("xyz"));  // "ab   xyz" cut to its 5 bytes
    EXPECT_EQ(std::string(memory, 5), "ab   ");
    EXPECT_EQ(fixed->length, 5);
    bstr_free(fixed);

    uint64_t top = ds_string_area.descriptor_top;
    BasicString* ds = bstr_new_ds(0, 0);
    for (const char* part : {"one", "+two", "+three"}) append_statement(ds, literal(part));
    append_statement(ds, ds);
    EXPECT_TRUE(ds->in_ds);
    EXPECT_EQ(text_of(ds), "one+two+threeone+two+three");
    EXPECT_EQ(descriptor_of(ds),
              std::make_pair(26, static_cast<int>(ds->text - ds_string_area.base)));
    EXPECT_EQ(bstr_temp_mark(), mark);
    bstr_free(ds);
    ds_string_area.descriptor_top = top;
}

// A concatenation whose left side is the newest variable, kept alive while the
// statement writes that variable some other way: the sum keeps its value.
TEST_F(StringsTest, SumOfTheNewestVariableSurvivesWritesToIt) {
    struct Case {
        const char* name;
        void (*write)(BasicString* v, BasicString* other);
        const char* value;  // of the variable afterwards
    };
    const Case cases[] = {
        {"shorter assignment",
         [](BasicString* v, BasicString*) { bstr_assign(v, bstr_new_from_cstr("zz")); }, "zz"},
        {"longer assignment",
         [](BasicString* v, BasicString*) {
             bstr_assign(v, bstr_new_from_cstr("a much longer value"));
         },
         "a much longer value"},
        {"heap temporary taken over",
         [](BasicString* v, BasicString*) { bstr_assign(v, temp_string("taken")); }, "taken"},
        {"LSET", [](BasicString* v, BasicString*) { basic_lset(v, bstr_new_from_cstr("LS")); },
         "LS      "},
        {"RSET", [](BasicString* v, BasicString*) { basic_rset(v, bstr_new_from_cstr("RS")); },
         "      RS"},
        {"MID$ statement",
         [](BasicString* v, BasicString*) { basic_mid_str(v, 2, 3, bstr_new_from_cstr("XYZ"), 1); },
         "vXYZe1  "},
        {"SWAP", [](BasicString* v, BasicString* other) { bstr_swap(v, other); }, "other"},
        {"collection",
         [](BasicString*, BasicString*) {
             bstr_free(bstr_new(300, 0));
             bstr_collect_heap(0);
         },
         "value1  "},
        {"heap growth", [](BasicString*, BasicString*) { bstr_new(4000, 1); }, "value1  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bstr_set_heap_size(2048);
        BasicString* other = heap_string("other", 0);
        BasicString* gap = heap_string(std::string(64, 'g'), 0);
        BasicString* v = heap_string("value1  ", 0);
        bstr_free(gap);  // v sits behind a gap that collection closes
        uint32_t statement = bstr_temp_mark();
        BasicString* sum = bstr_concat(v, bstr_new_from_cstr("+tail"));
        c.write(v, other);
        // The sum's bytes stay inside the heap, wherever collection or growth put
        // them, and strings made afterwards do not land on them.
        EXPECT_GE(sum->text, string_heap.base);
        EXPECT_LE(sum->text + sum->length, string_heap.base + string_heap.fill);
        BasicString* later = temp_string(std::string(200, 'L'));
        EXPECT_EQ(text_of(sum), "value1  +tail");
        EXPECT_EQ(text_of(v), c.value);
        EXPECT_EQ(text_of(later), std::string(200, 'L'));
        // The sum still goes to its variable.
        bstr_assign(v, sum);
        bstr_free_temporaries(statement, 0);
        EXPECT_EQ(text_of(v), "value1  +tail");
        bstr_free(v);
        bstr_free(other);
    }
    bstr_set_heap_size(BSTR_INITIAL_HEAP);
}

TEST_F(StringsTest, SumOfTheNewestVariableOutlivesItAndGoesElsewhere) {
    BasicString* w = heap_string("w", 0);
    BasicString* v = heap_string("abc", 0);
    uint32_t statement = bstr_temp_mark();
    // Freed while the sum lives (a routine's exit inside the statement).
    BasicString* sum = bstr_concat(v, bstr_new_from_cstr("def"));
    bstr_free(v);
    BasicString* later = temp_string("123456");
    EXPECT_EQ(text_of(sum), "abcdef");
    EXPECT_EQ(text_of(later), "123456");
    bstr_assign(w, sum);
    EXPECT_EQ(text_of(w), "abcdef");
    bstr_free_temporaries(statement, 0);
    // B$ = A$ + "x" copies into B$; A$ keeps its value; the string functions copy
    // the sum instead of editing it.
    v = heap_string("mixed Case", 0);
    bstr_assign(w, bstr_concat(v, bstr_new_from_cstr("!")));
    EXPECT_EQ(text_of(w), "mixed Case!");
    EXPECT_EQ(text_of(v), "mixed Case");
    BasicString* upper = basic_ucase_str(bstr_concat(v, bstr_new_from_cstr(" x")));
    EXPECT_EQ(text_of(upper), "MIXED CASE X");
    BasicString* right = basic_right_str(bstr_concat(v, bstr_new_from_cstr("yz")), 4);
    EXPECT_EQ(text_of(right), "seyz");
    EXPECT_EQ(text_of(v), "mixed Case");
    bstr_free_temporaries(statement, 0);
    // A sum of the newest variable freed without being assigned gives its bytes
    // back like a freed newest temporary: the fill drops to the slack after the
    // variable.
    bstr_free(v);
    v = heap_string("mixed Case", 0);
    bstr_concat(v, bstr_new_from_cstr("tail"));
    bstr_free_temporaries(statement, 0);
    EXPECT_EQ(string_heap.fill, heap_offset(v) + 10 + BSTR_HEAP_SLACK);
    EXPECT_EQ(temp_string("next")->text, v->text + 10 + BSTR_HEAP_SLACK);
    bstr_free_temporaries(statement, 0);
    EXPECT_EQ(bstr_temp_mark(), mark);
    bstr_free(v);
    bstr_free(w);
}

using StringsDeathTest = StringsTest;

TEST_F(StringsDeathTest, FatalErrorsOfTheStorage) {
    // A DS request larger than the whole area after collection.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            bstr_new_ds(70000, 1);
        },
        ::testing::ExitedWithCode(0), "Critical Error #13");
    // A concatenation past 2^31 - 1 bytes is the heap's out-of-memory, never a wrapped
    // length. The fixed string only claims its length; concat stops before reading.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            char byte = 'x';
            BasicString* huge = bstr_new_fixed(&byte, INT32_MAX, 1);
            bstr_concat(huge, bstr_new_from_cstr("y"));
        },
        ::testing::ExitedWithCode(0), "Critical Error #12");
}
