// RANDOM and BINARY records over real files in a temporary folder: GET # and PUT # of
// blocks and strings with their positions and errors, the string prefixes, the record
// buffer and FIELD with its refresh, write-back and unbind, and LOCK and UNLOCK
// against other openers in the runtime and outside it.
#include "devices/random_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/program.h"
#include "core/static_pool.h"
#include "core/string_functions.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_test.h"
#include "tests/support/resume_handler.h"
#include "tests/support/test_startup.h"

namespace {

// A block over a variable of the test, as compiled code hands one to GET and PUT.
template <typename T>
ByteBlock block_of(T* variable, int32_t length = sizeof(T)) {
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(variable), length, &block);
    return block;
}

// The characters of a string as a block, as PUT # of a string receives them.
ByteBlock block_of_text(const std::string& text) {
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(text.data()), static_cast<int32_t>(text.size()),
                       &block);
    return block;
}

std::string pattern_text(size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class RandomFilesTest : public TempFolderTest {
protected:
    RandomFilesTest() : TempFolderTest("rt-random") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        a = bstr_new(0, 0);
        b = bstr_new(0, 0);
    }
    void TearDown() override {
        file_close_all();  // before the strings bound to its record buffers go
        bstr_free(a);
        bstr_free(b);
        TempFolderTest::TearDown();
    }
    int32_t open(const std::string& name, int32_t mode, int32_t number, int64_t length = 0,
                 int32_t access = 0) {
        basic_open(temp_string(path(name)), mode, access, 0, number, length, length != 0);
        return rt_test_take_error();
    }
    // GET and PUT of a 1-byte, 2-byte or any block; the error raised.
    template <typename T>
    int32_t get(int32_t number, int64_t position, T* variable, int32_t given = 1) {
        ByteBlock block = block_of(variable);
        basic_get_file(number, position, &block, given);
        return rt_test_take_error();
    }
    template <typename T>
    int32_t put(int32_t number, int64_t position, T* variable, int32_t given = 1) {
        ByteBlock block = block_of(variable);
        basic_put_file(number, position, &block, given);
        return rt_test_take_error();
    }
    int32_t put_text(int32_t number, int64_t position, const std::string& text) {
        ByteBlock block = block_of_text(text);
        basic_put_file_str(number, position, &block, 1);
        return rt_test_take_error();
    }
    int32_t get_text(int32_t number, int64_t position, BasicString* variable, int32_t given = 1) {
        basic_get_file_str(number, position, variable, given);
        return rt_test_take_error();
    }
    int32_t lock(int32_t number, int64_t first, int64_t last, int32_t flags) {
        basic_lock(number, first, last, flags);
        return rt_test_take_error();
    }
    int32_t unlock(int32_t number, int64_t first, int64_t last, int32_t flags) {
        basic_unlock(number, first, last, flags);
        return rt_test_take_error();
    }
    const FileSlot& slot_of(int32_t number) { return file_slot_table[file_slot_of_number(number)]; }

    BasicString* a = nullptr;
    BasicString* b = nullptr;
};

constexpr int32_t kBoth = FILE_LOCK_FIRST_GIVEN | FILE_LOCK_LAST_GIVEN;

// ---- Blocks ----

TEST_F(RandomFilesTest, PutOfAnIntegerInRecordTwoAndGetPastTheEnd) {
    ASSERT_EQ(open("r.dat", OPEN_RANDOM, 1), 0);
    int16_t x = 0x4142;
    ASSERT_EQ(put(1, 2, &x), 0);
    std::string bytes = read_file("r.dat");
    ASSERT_EQ(bytes.size(), 130u);
    EXPECT_EQ(bytes.substr(128), "\x42\x41");
    EXPECT_EQ(bytes.substr(0, 128), std::string(128, '\0'));
    EXPECT_EQ(basic_seek_fn(1), 3);
    EXPECT_EQ(basic_loc(1), 3);

    // Record 3 lies past the end: the variable is zeroed and EOF turns on, no error.
    int16_t y = 7;
    EXPECT_EQ(get(1, 0, &y, 0), 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(basic_eof(1), -1);

    // Back in record 2 the bytes read as written.
    EXPECT_EQ(get(1, 2, &y), 0);
    EXPECT_EQ(y, 0x4142);
    EXPECT_EQ(basic_seek_fn(1), 3);
}

TEST_F(RandomFilesTest, BinaryPositionsCountBytesFromOne) {
    ASSERT_EQ(open("b.dat", OPEN_BINARY, 1), 0);
    int32_t x = 0x44434241;
    ASSERT_EQ(put(1, 3, &x), 0);
    EXPECT_EQ(read_file("b.dat"), std::string("\0\0ABCD", 6));
    EXPECT_EQ(basic_loc(1), 6);  // no move to a record boundary
    uint8_t c = 0;
    ASSERT_EQ(put(1, 0, &c, 0), 0);  // at the current position
    EXPECT_EQ(read_file("b.dat").size(), 7u);
    uint16_t pair = 0;
    EXPECT_EQ(get(1, 4, &pair), 0);
    EXPECT_EQ(pair, 0x4342);
}

TEST_F(RandomFilesTest, BlockErrors) {
    write_file("in.txt", "text");
    struct Case {
        const char* what;
        int32_t mode;
        int32_t access;
        int64_t position;
        int32_t length;  // of the block
        bool get;
        int32_t number;
        int32_t error;
    } cases[] = {
        {"record 0", OPEN_RANDOM, 0, 0, 2, false, 1, 63},
        {"negative record", OPEN_RANDOM, 0, -5, 2, true, 1, 63},
        {"byte 0", OPEN_BINARY, 0, 0, 2, false, 1, 63},
        {"block longer than the record", OPEN_RANDOM, 0, 1, 200, false, 1, 59},
        {"longer block on GET", OPEN_RANDOM, 0, 1, 129, true, 1, 59},
        // (record - 1) x 128 does not fit in 64 bits.
        {"record past 64 bits", OPEN_RANDOM, 0, INT64_MAX / 64, 2, false, 1, 63},
        {"GET on an INPUT file", OPEN_INPUT, 0, 1, 2, true, 1, 54},
        {"PUT with ACCESS READ", OPEN_RANDOM, OPEN_ACCESS_READ, 1, 2, false, 1, 75},
        {"GET with ACCESS WRITE", OPEN_BINARY, OPEN_ACCESS_WRITE, 1, 2, true, 1, 75},
        {"number not open", OPEN_RANDOM, 0, 1, 2, true, 2, 52},
        {"number above the map", OPEN_RANDOM, 0, 1, 2, true, 40000, 52},
        {"a TCP/IP stream", OPEN_RANDOM, 0, 1, 2, false, -2, 52},
    };
    uint8_t data[200] = {};
    for (const Case& c : cases) {
        std::string name = c.mode == OPEN_INPUT ? "in.txt" : "e.dat";
        ASSERT_EQ(open(name, c.mode, 1, 0, c.access), 0) << c.what;
        ByteBlock block = block_of(data, c.length);
        if (c.get)
            basic_get_file(c.number, c.position, &block, 1);
        else
            basic_put_file(c.number, c.position, &block, 1);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.what;
        basic_close(1, 1);
        if (c.mode != OPEN_INPUT) {
            EXPECT_EQ(read_file(name), "") << c.what << ": nothing written";
        }
    }
    // Nothing happens while an error is pending.
    ASSERT_EQ(open("p.dat", OPEN_BINARY, 1), 0);
    rt_raise_error(5);
    ByteBlock block = block_of(data, 4);
    basic_put_file(1, 1, &block, 1);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(read_file("p.dat"), "");
}

// ---- Strings in records ----

TEST_F(RandomFilesTest, StringPrefixesKeepTheRestOfTheRecord) {
    struct Case {
        int32_t length;
        int64_t record_length;
        int32_t error;
        std::string prefix;
    } cases[] = {
        {10, 11, 59, ""},
        {10, 12, 0, std::string("\x0A\x00", 2)},
        {0, 2, 0, std::string("\x00\x00", 2)},
        {32767, 32769, 0, "\xFF\x7F"},
        {32768, 32776, 0, std::string("\x00\x80\x01\x00\x00\x00\x00\x00", 8)},
        {40000, 40008, 0, std::string("\x40\x9C\x01\x00\x00\x00\x00\x00", 8)},
        {40000, 40007, 59, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string name = "p" + std::to_string(index++) + ".dat";
        std::string filled(static_cast<size_t>(c.record_length) * 2, '\xAA');
        write_file(name, filled);
        ASSERT_EQ(open(name, OPEN_RANDOM, 1, c.record_length), 0);
        std::string text = pattern_text(static_cast<size_t>(c.length));
        EXPECT_EQ(put_text(1, 1, text + "\xAA"), 59) << c.length << ": one byte more never fits";
        EXPECT_EQ(put_text(1, 1, text), c.error) << c.length;
        if (c.error != 0) {
            EXPECT_EQ(read_file(name), filled) << c.length;
            basic_close(1, 1);
            continue;
        }
        EXPECT_EQ(basic_seek_fn(1), 2) << c.length;
        std::string bytes = read_file(name);
        size_t used = c.prefix.size() + text.size();
        EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(bytes.substr(c.prefix.size(), text.size()), text) << c.length;
        EXPECT_EQ(bytes.substr(used), filled.substr(used)) << c.length << ": AA bytes kept";
        EXPECT_EQ(get_text(1, 1, a), 0) << c.length;
        EXPECT_EQ(text_of(a), text) << c.length;
        basic_close(1, 1);
    }
}

TEST_F(RandomFilesTest, MalformedPrefixesRaise59AndStayOnTheRecord) {
    struct Case {
        const char* what;
        int64_t record_length;
        std::string record;  // record 2
    } cases[] = {
        {"claims one byte more than the record", 10, std::string("\x09\x00", 2) + "12345678"},
        {"eight FF bytes", 16, std::string(16, '\xFF')},
        {"long prefix in a record shorter than 8", 6, std::string("\x00\x80\x00\x00\x00\x00", 6)},
        {"long prefix whose length passes the record", 40,
         std::string("\x21\x80", 2) + std::string(38, '\0')},
        {"high bits of a long prefix", 40,
         std::string("\x01\x80\x00\x00\x00\x00\x00\x01", 8) + std::string(32, '\0')},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string name = "m" + std::to_string(index++) + ".dat";
        write_file(name, std::string(static_cast<size_t>(c.record_length), '\0') + c.record +
                             std::string(static_cast<size_t>(c.record_length), '\0'));
        ASSERT_EQ(open(name, OPEN_RANDOM, 1, c.record_length), 0);
        bstr_assign(a, temp_string("kept"));
        EXPECT_EQ(get_text(1, 2, a), 59) << c.what;
        EXPECT_EQ(text_of(a), "kept") << c.what;
        EXPECT_EQ(basic_seek_fn(1), 2) << c.what;
        // Without a position the read starts at that record again.
        EXPECT_EQ(get_text(1, 0, a, 0), 59) << c.what;
        EXPECT_EQ(basic_seek_fn(1), 2) << c.what;
        basic_close(1, 1);
    }
}

TEST_F(RandomFilesTest, StringGetAtTheEndAndInAShortLastRecord) {
    // Record 2 holds only its first 6 bytes: prefix 3, "abc", then the file ends.
    write_file("s.dat", std::string(10, '\0') + std::string("\x03\x00", 2) + "abc" + "x");
    ASSERT_EQ(open("s.dat", OPEN_RANDOM, 1, 10), 0);
    EXPECT_EQ(get_text(1, 2, a), 0);
    EXPECT_EQ(text_of(a), "abc");
    EXPECT_EQ(basic_seek_fn(1), 3);  // on to the next record all the same
    bstr_assign(a, temp_string("old"));
    EXPECT_EQ(get_text(1, 0, a, 0), 0);  // record 3: nothing there
    EXPECT_EQ(text_of(a), "");
    EXPECT_EQ(get_text(1, 0, a), 63);
    basic_close(1, 1);

    ASSERT_EQ(open("one.dat", OPEN_RANDOM, 1, 1), 0);
    EXPECT_EQ(get_text(1, 1, a), 59);  // a record of 1 byte holds no prefix
    basic_close(1, 1);
}

TEST_F(RandomFilesTest, BinaryStringsHaveNoPrefix) {
    ASSERT_EQ(open("t.dat", OPEN_BINARY, 1), 0);
    ASSERT_EQ(put_text(1, 1, "HELLO WORLD"), 0);
    EXPECT_EQ(read_file("t.dat"), "HELLO WORLD");
    bstr_assign(a, temp_string("....."));
    EXPECT_EQ(get_text(1, 7, a), 0);
    EXPECT_EQ(text_of(a), "WORLD");
    bstr_assign(a, temp_string("...."));
    EXPECT_EQ(get_text(1, 10, a), 0);  // two bytes left: the rest is zero
    EXPECT_EQ(text_of(a), std::string("LD\0\0", 4));
    EXPECT_EQ(basic_eof(1), -1);
}

// A sum A$ + "..." whose left side is the newest variable shares that variable's
// bytes while the statement runs; a BINARY GET into the variable, or a FIELD that
// binds it, rewrites those bytes in place and must leave the sum as it was.
TEST_F(RandomFilesTest, InPlaceReadsIntoAVariableLeaveItsLiveSumAlone) {
    write_file("g.dat", "0123456789ABCDEFGHIJ");
    ASSERT_EQ(open("g.dat", OPEN_BINARY, 1), 0);
    ASSERT_EQ(open("g.dat", OPEN_RANDOM, 2, 20), 0);
    for (bool field : {false, true}) {
        SCOPED_TRACE(field ? "FIELD" : "GET");
        uint32_t mark = bstr_temp_mark();
        BasicString* c = bstr_new(0, 0);
        bstr_assign(c, temp_string("c-value!"));
        BasicString* sum = bstr_concat(c, bstr_new_from_cstr("+tail"));
        if (field) {
            basic_field_begin(2);
            EXPECT_EQ(basic_field_bind(c, 4), 4);
            basic_get_random(2, 1, 1);
        } else {
            EXPECT_EQ(get_text(1, 3, c), 0);
        }
        EXPECT_EQ(rt_test_take_error(), 0);
        EXPECT_EQ(text_of(c), field ? "0123" : "23456789");
        EXPECT_EQ(text_of(sum), "c-value!+tail");
        bstr_free_temporaries(mark, 0);
        bstr_free(c);
    }
}

// Strings are at most 2,147,483,647 bytes: a FIELD width or a string GET's record
// beyond that raises 7 and changes nothing. The record buffer of 2 GB is allocated
// zeroed and untouched, so it costs no memory.
TEST_F(RandomFilesTest, RecordsBeyondTheLongestStringRaise7) {
    constexpr int64_t kLength = (int64_t{1} << 31) + 16;
    if (open("huge.dat", OPEN_RANDOM, 1, kLength) == 7) GTEST_SKIP() << "no 2 GB buffer here";
    bstr_assign(b, temp_string("kept"));
    EXPECT_EQ(get_text(1, 1, b), 7);
    EXPECT_EQ(text_of(b), "kept");
    EXPECT_EQ(basic_seek_fn(1), 1);

    basic_field_begin(1);
    EXPECT_EQ(basic_field_bind(a, 16), 16);
    EXPECT_EQ(basic_field_bind(b, kLength - 16), 16);
    EXPECT_EQ(rt_test_take_error(), 7);
    EXPECT_EQ(b->field_binding, nullptr);
    EXPECT_EQ(text_of(b), "kept");
    EXPECT_EQ(slot_of(1).field_count, 1);
}

// ---- Record buffer and FIELD ----

TEST_F(RandomFilesTest, FieldLsetRsetPutAndGet) {
    ASSERT_EQ(open("f.dat", OPEN_RANDOM, 1, 30), 0);
    EXPECT_EQ(basic_field_begin(1), 30);
    EXPECT_EQ(basic_field_bind(a, 20), 20);
    EXPECT_EQ(basic_field_bind(b, 20), 20);
    EXPECT_EQ(rt_test_take_error(), 50);
    EXPECT_EQ(a->length, 20);
    EXPECT_NE(a->field_binding, nullptr);
    EXPECT_EQ(b->field_binding, nullptr);
    EXPECT_EQ(slot_of(1).field_count, 1);
    EXPECT_EQ(text_of(a), std::string(20, '\0'));

    basic_lset(a, temp_string("abc"));
    basic_put_random(1, 1, 1);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(read_file("f.dat"), "abc" + std::string(17, ' ') + std::string(10, '\0'));

    basic_rset(a, temp_string("abc"));
    basic_put_random(1, 2, 1);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(read_file("f.dat").substr(30), std::string(17, ' ') + "abc" + std::string(10, '\0'));
    EXPECT_EQ(basic_seek_fn(1), 3);

    basic_get_random(1, 1, 1);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(a), "abc" + std::string(17, ' '));

    // A longer text is cut at the width.
    basic_lset(a, temp_string(pattern_text(25)));
    EXPECT_EQ(text_of(a), pattern_text(20));
    EXPECT_EQ(memcmp(slot_of(1).record_buffer, pattern_text(20).data(), 20), 0);

    // GET past the end zeroes the buffer and refreshes the string.
    basic_get_random(1, 9, 1);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(a), std::string(20, '\0'));
    EXPECT_EQ(basic_eof(1), -1);
}

TEST_F(RandomFilesTest, FieldSlicesFollowTheirOffsetsAndRebinding) {
    write_file("g.dat", "0123456789ABCDEFGHIJ");
    ASSERT_EQ(open("g.dat", OPEN_RANDOM, 1, 20), 0);
    basic_field_begin(1);
    EXPECT_EQ(basic_field_bind(a, 4), 4);
    EXPECT_EQ(basic_field_bind(b, 6), 10);
    basic_get_random(1, 1, 1);
    EXPECT_EQ(text_of(a), "0123");
    EXPECT_EQ(text_of(b), "456789");
    basic_lset(b, temp_string("xy"));
    EXPECT_EQ(memcmp(slot_of(1).record_buffer, "0123xy    ABCD", 14), 0);

    // Bound again in a new FIELD: the old entry goes, the new slice is copied in.
    basic_field_begin(1);
    basic_field_bind(b, 10);
    basic_field_bind(a, 2);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(slot_of(1).field_count, 2);
    EXPECT_EQ(text_of(b), "0123xy    ");
    EXPECT_EQ(text_of(a), "AB");

    // Freeing a bound string takes it out of the FIELD list.
    BasicString* c = bstr_new(0, 0);
    basic_field_begin(1);
    basic_field_bind(c, 3);
    EXPECT_EQ(slot_of(1).field_count, 3);
    bstr_free(c);
    EXPECT_EQ(slot_of(1).field_count, 2);
    basic_get_random(1, 1, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
}

TEST_F(RandomFilesTest, FieldErrorsStopTheRestOfTheStatement) {
    write_file("in.txt", "x");
    ASSERT_EQ(open("h.dat", OPEN_RANDOM, 1, 30), 0);
    ASSERT_EQ(open("bin.dat", OPEN_BINARY, 2), 0);
    ASSERT_EQ(open("in.txt", OPEN_INPUT, 3), 0);
    struct Case {
        const char* what;
        int32_t number;
        int64_t first_width;
        int64_t second_width;
        int32_t error;
    } cases[] = {
        {"a BINARY file", 2, 5, 5, 54},
        {"an INPUT file", 3, 5, 5, 54},
        {"a number not open", 4, 5, 5, 52},
        {"a negative number", -2, 5, 5, 54},
        {"a negative width", 1, -1, 5, 5},
        // 10 + INT64_MAX wraps to a negative end that would pass a plain comparison.
        {"an offset and width past 64 bits", 1, 10, INT64_MAX, 50},
        {"past the record", 1, 10, 21, 50},
    };
    for (const Case& c : cases) {
        BasicString* first = bstr_new(0, 0);
        BasicString* second = bstr_new(0, 0);
        BasicString* third = bstr_new(0, 0);
        basic_field_begin(c.number);
        basic_field_bind(first, c.first_width);
        basic_field_bind(second, c.second_width);
        rt_test_clear_errors();
        basic_field_bind(third, 1);  // after a failure the statement's items do nothing
        EXPECT_EQ(third->field_binding, nullptr) << c.what;
        bstr_free(first);
        bstr_free(second);
        bstr_free(third);
    }
    for (const Case& c : cases) {
        BasicString* first = bstr_new(0, 0);
        BasicString* second = bstr_new(0, 0);
        basic_field_begin(c.number);
        basic_field_bind(first, c.first_width);
        basic_field_bind(second, c.second_width);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.what;
        EXPECT_EQ(second->field_binding, nullptr) << c.what;
        bstr_free(first);
        bstr_free(second);
    }
    EXPECT_EQ(slot_of(1).field_count, 0);
}

TEST_F(RandomFilesTest, ClosingMakesBindingsStale) {
    ASSERT_EQ(open("c.dat", OPEN_RANDOM, 1, 30), 0);
    basic_field_begin(1);
    basic_field_bind(a, 10);
    basic_close(1, 1);
    ASSERT_EQ(open("d.dat", OPEN_RANDOM, 1, 30), 0);
    basic_lset(a, temp_string("x"));
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(a->field_binding, nullptr);
    EXPECT_EQ(text_of(a), "x" + std::string(9, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot_of(1).record_buffer), 30),
              std::string(30, '\0'));
    EXPECT_EQ(slot_of(1).field_count, 0);
    basic_put_random(1, 1, 1);
    EXPECT_EQ(read_file("d.dat"), std::string(30, '\0'));

    // A stale string freed later leaves the new file's list alone.
    basic_field_begin(1);
    basic_field_bind(b, 5);
    basic_close(1, 1);
    ASSERT_EQ(open("e.dat", OPEN_RANDOM, 1, 30), 0);
    BasicString* c = bstr_new(0, 0);
    basic_field_begin(1);
    basic_field_bind(c, 5);
    bstr_free(b);
    b = bstr_new(0, 0);
    EXPECT_EQ(slot_of(1).field_count, 1);
    bstr_free(c);
}

TEST_F(RandomFilesTest, RecordBufferErrors) {
    write_file("in.txt", "x");
    ASSERT_EQ(open("r.dat", OPEN_RANDOM, 1, 16), 0);
    ASSERT_EQ(open("b.dat", OPEN_BINARY, 2), 0);
    ASSERT_EQ(open("ro.dat", OPEN_RANDOM, 3, 16, OPEN_ACCESS_READ), 0);
    ASSERT_EQ(open("wo.dat", OPEN_RANDOM, 4, 16, OPEN_ACCESS_WRITE), 0);
    struct Case {
        const char* what;
        bool get;
        int32_t number;
        int64_t record;
        int32_t error;
    } cases[] = {
        {"negative number", true, -2, 1, 54},
        {"not open", true, 9, 1, 52},
        {"BINARY", false, 2, 1, 54},
        {"record 0", true, 1, 0, 63},
        {"record past 64 bits", false, 1, INT64_MAX / 8, 63},
        {"PUT without write access", false, 3, 1, 75},
        {"GET without read access", true, 4, 1, 75},
    };
    for (const Case& c : cases) {
        if (c.get)
            basic_get_random(c.number, c.record, 1);
        else
            basic_put_random(c.number, c.record, 1);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.what;
    }
    EXPECT_EQ(read_file("r.dat"), "");
}

// Records of 10 bytes written without record numbers; the third is cut after 5 bytes
// by a file-size limit (75), which the handler lifts. RESUME NEXT: the next record
// goes to record 4 (byte 31), so records keep their numbers and the cut record's 5
// bytes stay with zeros after them. RESUME: the third runs again from its record's
// start. The same for PUT of the record buffer and PUT of a 10-byte variable.
TEST_F(RandomFilesTest, ARecordWriteCutShortLeavesTheNextRecordsInPlace) {
    for (bool buffer : {true, false}) {
        for (ResumeHandler::Resume resume : {ResumeHandler::kResumeNext, ResumeHandler::kResume}) {
            SCOPED_TRACE(std::string(buffer ? "PUT #1" : "PUT #1, , R") +
                         (resume == ResumeHandler::kResume ? ", RESUME" : ", RESUME NEXT"));
            file_close_all();
            write_file("cut.dat", "");
            ASSERT_EQ(open("cut.dat", OPEN_RANDOM, 1, 10), 0);
            if (buffer) {
                ASSERT_EQ(basic_field_begin(1), 10);
                basic_field_bind(a, 10);
            }
            char record[10];
            auto put_record = [&](char letter) {
                memset(record, letter, sizeof record);
                if (buffer) {
                    basic_lset(a, temp_string(std::string(10, letter)));
                    basic_put_random(1, 0, 0);
                } else {
                    ByteBlock block = block_of(&record);
                    basic_put_file(1, 0, &block, 0);
                }
            };
            std::optional<FileSizeLimit> limit;
            int64_t seek_in_handler = 0;
            {
                ResumeHandler handler(resume, [&] {
                    seek_in_handler = basic_seek_fn(1);
                    limit.reset();
                });
                RT_STATEMENT(1, put_record('A'));
                RT_STATEMENT(2, put_record('B'));
                limit.emplace(25);
                ASSERT_TRUE(limit->set);
                RT_STATEMENT(3, put_record('C'));
                RT_STATEMENT(4, put_record('D'));
                EXPECT_EQ(handler.errors, std::vector<int32_t>{75});
            }
            limit.reset();
            EXPECT_EQ(seek_in_handler, 4);
            std::string expected = std::string(10, 'A') + std::string(10, 'B');
            expected += resume == ResumeHandler::kResume
                            ? std::string(10, 'C')
                            : std::string(5, 'C') + std::string(5, '\0');
            expected += std::string(10, 'D');
            EXPECT_EQ(basic_seek_fn(1), 5);
            file_close_all();
            EXPECT_EQ(read_file("cut.dat"), expected);
        }
    }
}

// A record GET that comes back short (the file's last record holds 5 of its 10 bytes)
// is no error and goes on at the next record's start, as one that fails on another
// opener's lock does under RESUME NEXT: the next PUT writes record 3 at byte 21.
TEST_F(RandomFilesTest, AShortOrFailedRecordReadGoesOnAtTheNextRecord) {
    struct Case {
        const char* what;
        bool buffer;  // GET #1 of the record buffer, else GET #1, , R of a 10-byte variable
        bool locked;  // another opener locks record 2
        int32_t error;
    } cases[] = {
        {"short, record buffer", true, false, 0},
        {"short, variable", false, false, 0},
        {"locked, record buffer", true, true, 70},
        {"locked, variable", false, true, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file_close_all();
        write_file("short.dat", std::string(10, 'a') + std::string(5, 'b'));
        ASSERT_EQ(open("short.dat", OPEN_RANDOM, 1, 10), 0);
        ASSERT_EQ(open("short.dat", OPEN_RANDOM, 2, 10), 0);
        if (c.locked) {
            ASSERT_EQ(lock(2, 2, 0, FILE_LOCK_FIRST_GIVEN), 0);
        }
        if (c.buffer) {
            ASSERT_EQ(basic_field_begin(1), 10);
            basic_field_bind(a, 10);
        }
        char record[10];
        ByteBlock block = block_of(&record);
        {
            ResumeHandler handler(ResumeHandler::kResumeNext, nullptr);
            RT_STATEMENT(1, basic_seek(1, 2));
            if (c.buffer)
                RT_STATEMENT(2, basic_get_random(1, 0, 0));
            else
                RT_STATEMENT(2, basic_get_file(1, 0, &block, 0));
            EXPECT_EQ(handler.errors,
                      c.error ? std::vector<int32_t>{c.error} : std::vector<int32_t>{});
        }
        if (!c.locked) {
            std::string got = c.buffer ? text_of(a) : std::string(record, sizeof record);
            EXPECT_EQ(got, std::string(5, 'b') + std::string(5, '\0'));
            EXPECT_EQ(basic_eof(1), -1);
        }
        EXPECT_EQ(basic_seek_fn(1), 3);
        if (c.locked) {
            ASSERT_EQ(unlock(2, 2, 0, FILE_LOCK_FIRST_GIVEN), 0);
        }
        memset(record, 'c', sizeof record);
        if (c.buffer) basic_lset(a, temp_string(std::string(10, 'c')));
        if (c.buffer)
            basic_put_random(1, 0, 0);
        else
            basic_put_file(1, 0, &block, 0);
        ASSERT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("short.dat"), std::string(10, 'a') + std::string(5, 'b') +
                                              std::string(5, '\0') + std::string(10, 'c'));
    }
}

// A broken FIELD list ends the process: every path that refreshes guarantees these.
// The exit status keeps only the low 8 bits of the code, so the hook reports it whole.
void report_exit_code(int code) {
    fprintf(stderr, "exit code %d\n", code);
}

TEST_F(RandomFilesTest, BrokenFieldListsEndTheProcess) {
    ASSERT_EQ(open("x.dat", OPEN_RANDOM, 1, 8), 0);
    ASSERT_EQ(open("y.dat", OPEN_BINARY, 2), 0);
    struct Case {
        int32_t number;
        bool empty_entry;
        int32_t code;
    } cases[] = {{-1, false, 7701}, {5, false, 7702}, {2, false, 7703}, {1, true, 7704}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                plat_exit_hook = report_exit_code;
                if (c.empty_entry) {
                    basic_field_begin(1);
                    basic_field_bind(a, 4);
                    file_slot_table[file_slot_of_number(1)].field_strings[0] = nullptr;
                }
                file_refresh_field_strings(c.number);
            },
            ::testing::ExitedWithCode(c.code & 0xFF), "exit code " + std::to_string(c.code));
    }
}

// ---- LOCK and UNLOCK ----

TEST_F(RandomFilesTest, LockedBytesAreClosedToOtherOpeners) {
    write_file("l.dat", std::string(400, 'z'));
    ASSERT_EQ(open("l.dat", OPEN_BINARY, 1), 0);
    ASSERT_EQ(open("l.dat", OPEN_BINARY, 2), 0);
    ASSERT_EQ(lock(1, 1, 10, kBoth), 0);
    bstr_assign(b, temp_string(" "));
    EXPECT_EQ(get_text(2, 5, b), 70);
    EXPECT_EQ(text_of(b), " ");
    EXPECT_EQ(lock(2, 10, 0, FILE_LOCK_FIRST_GIVEN), 70);
    EXPECT_EQ(unlock(1, 1, 5, kBoth), 70);  // only the exact range unlocks
    EXPECT_EQ(get_text(1, 5, b), 0);        // the owner reads its own lock
    EXPECT_EQ(get_text(2, 11, b), 0);
    ASSERT_EQ(unlock(1, 1, 10, kBoth), 0);
    EXPECT_EQ(get_text(2, 5, b), 0);

    // One position locks one byte; no position locks the whole file, past its end too.
    ASSERT_EQ(lock(1, 5, 0, FILE_LOCK_FIRST_GIVEN), 0);
    uint8_t byte = 0;
    EXPECT_EQ(get(2, 4, &byte), 0);
    EXPECT_EQ(get(2, 5, &byte), 70);
    EXPECT_EQ(get(2, 6, &byte), 0);
    ASSERT_EQ(unlock(1, 5, 0, FILE_LOCK_FIRST_GIVEN), 0);
    ASSERT_EQ(lock(1, 0, 0, 0), 0);
    EXPECT_EQ(get(2, 1, &byte), 70);
    EXPECT_EQ(put(2, 1000, &byte), 70);
    ASSERT_EQ(unlock(1, 0, 0, 0), 0);
    EXPECT_EQ(put(2, 1000, &byte), 0);
}

TEST_F(RandomFilesTest, RandomLocksCoverWholeRecords) {
    write_file("l.dat", std::string(400, 'z'));
    ASSERT_EQ(open("l.dat", OPEN_RANDOM, 1, 100), 0);
    ASSERT_EQ(open("l.dat", OPEN_BINARY, 2), 0);
    ASSERT_EQ(lock(1, 2, 3, kBoth), 0);
    struct Case {
        int64_t byte;  // 0-based
        int32_t error;
    } cases[] = {{99, 0}, {100, 70}, {299, 70}, {300, 0}};
    for (const Case& c : cases) {
        uint8_t value = 0;
        EXPECT_EQ(get(2, c.byte + 1, &value), c.error) << c.byte;
    }
    ASSERT_EQ(unlock(1, 2, 3, kBoth), 0);
    // One record alone: bytes 300 to 399.
    ASSERT_EQ(lock(1, 4, 0, FILE_LOCK_FIRST_GIVEN), 0);
    uint8_t value = 0;
    EXPECT_EQ(get(2, 300, &value), 0);
    EXPECT_EQ(get(2, 301, &value), 70);
    EXPECT_EQ(get(2, 400, &value), 70);
    EXPECT_EQ(unlock(1, 4, 4, kBoth), 0);  // the same range, named the other way
}

TEST_F(RandomFilesTest, LockBoundErrors) {
    write_file("in.txt", "abc");
    ASSERT_EQ(open("k.dat", OPEN_BINARY, 1), 0);
    ASSERT_EQ(open("k.dat", OPEN_RANDOM, 2, 100), 0);
    struct Case {
        const char* what;
        int32_t number;
        int64_t first, last;
        int32_t flags;
        int32_t error;
    } cases[] = {
        {"first 0", 1, 0, 0, FILE_LOCK_FIRST_GIVEN, 5},
        {"last before first", 1, 5, 3, kBoth, 5},
        {"last one before first", 1, 5, 4, kBoth, 5},
        {"last 0", 1, 1, 0, kBoth, 5},
        {"last 0 alone", 1, 0, 0, FILE_LOCK_LAST_GIVEN, 5},
        {"RANDOM records before their first", 2, 3, 2, kBoth, 5},
        {"first record past 64 bits", 2, INT64_MAX / 50, 0, FILE_LOCK_FIRST_GIVEN, 63},
        {"last record past 64 bits", 2, 1, INT64_MAX / 50, kBoth, 63},
        {"number not open", 7, 1, 1, kBoth, 52},
        {"negative number", -2, 1, 1, kBoth, 52},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lock(c.number, c.first, c.last, c.flags), c.error) << c.what;
        EXPECT_EQ(unlock(c.number, c.first, c.last, c.flags), c.error) << c.what;
    }
    // A bad bound took no lock: the whole file is still free.
    EXPECT_EQ(lock(1, 0, 0, 0), 0);
    EXPECT_EQ(unlock(1, 0, 0, 0), 0);

    // Files opened for INPUT or OUTPUT lock the whole file whatever range is given.
    ASSERT_EQ(open("in.txt", OPEN_INPUT, 3), 0);
    ASSERT_EQ(open("in.txt", OPEN_BINARY, 4), 0);
    ASSERT_EQ(lock(3, 2, 2, kBoth), 0);
    uint8_t byte = 0;
    EXPECT_EQ(get(4, 3, &byte), 70);
    EXPECT_EQ(unlock(3, 0, 0, 0), 0);
    EXPECT_EQ(get(4, 3, &byte), 0);
    EXPECT_EQ(byte, 'c');
}

TEST_F(RandomFilesTest, ALockOutsideTheRuntimeRaises70) {
    write_file("o.dat", std::string(100, 'q'));
    int fd = ::open(path("o.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = 10;
    region.l_len = 10;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &region), 0);
    ASSERT_EQ(open("o.dat", OPEN_BINARY, 1), 0);
    EXPECT_EQ(lock(1, 15, 0, FILE_LOCK_FIRST_GIVEN), 70);
    EXPECT_EQ(lock(1, 0, 0, 0), 70);
    EXPECT_EQ(lock(1, 21, 30, kBoth), 0);  // beside it
    close(fd);
    EXPECT_EQ(lock(1, 11, 20, kBoth), 0);
}

}  // namespace
