// Files over real files in a temporary folder: the slot layer's codes, OPEN's errors
// and modes, CLOSE and FREEFILE, PRINT # zones, the line-end and mark-26 rules of the
// sequential readers, INPUT # fields, INPUT$, and the position queries.
#include "devices/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/program.h"
#include "core/system_services.h"
#include "devices/random_files.h"
#include "devices/whole_files.h"
#include "display/keyboard.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_test.h"
#include "tests/support/resume_handler.h"
#include "tests/support/test_startup.h"

namespace {

class FilesTest : public TempFolderTest {
protected:
    FilesTest() : TempFolderTest("rt-files") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        variable = bstr_new(0, 0);
    }
    void TearDown() override {
        file_close_all();  // before the strings bound to its record buffers go
        bstr_free(variable);
        TempFolderTest::TearDown();
    }
    // OPEN path(name) FOR mode AS #number; the error it raised (0 none), cleared.
    int32_t open(const std::string& name, int32_t mode, int32_t number, int32_t access = 0,
                 int32_t lock = 0, int64_t length = 0, int32_t length_given = 0) {
        basic_open(temp_string(path(name)), mode, access, lock, number, length, length_given);
        return rt_test_take_error();
    }
    void print(int32_t number, const std::string& text, int32_t blank, int32_t zone,
               int32_t line_end) {
        basic_print_file(number, temp_string(text), blank, zone, line_end);
    }
    std::string line_input(int32_t number) {
        basic_line_input_file(number, variable);
        return text_of(variable);
    }
    std::string input_string(int32_t number) {
        basic_input_file_str(number, variable);
        return text_of(variable);
    }
    // PRINT #1, A$; "G" as statement `index`, failing once after A$; the handler sets
    // A$ to `shorter` (and does `more`, when given) and RESUMEs, so that the rerun
    // writes fewer bytes than the failed run.
    void print_shorter_on_rerun(int32_t index, std::string& a, const std::string& shorter,
                                const std::function<void()>& more = nullptr) {
        int32_t runs = 0;
        ResumeHandler handler(ResumeHandler::kResume, [&] {
            a = shorter;
            if (more) more();
        });
        RT_STATEMENT(index, {
            print(1, a, 0, 0, 0);
            if (++runs == 1) rt_raise_error(5);
            print(1, "G", 0, 0, 1);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
        EXPECT_EQ(runs, 2);
    }

    BasicString* variable = nullptr;
};

// ---- PRINT # ----

TEST_F(FilesTest, PrintCommaPadsToTheNextZoneAndEndsTheLineWithCrLf) {
    ASSERT_EQ(open("zones.txt", OPEN_OUTPUT, 1), 0);
    print(1, "AB", 0, 1, 0);  // PRINT #1, "AB", "CD"
    print(1, "CD", 0, 0, 1);
    basic_close(1, 1);
    std::string bytes = read_file("zones.txt");
    EXPECT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes, "AB" + std::string(12, ' ') + "CD\r\n");
}

TEST_F(FilesTest, PrintColumnFollowsTheTextAndTheFlags) {
    struct Case {
        const char* text;
        int32_t blank, zone;
        int32_t pad;     // blanks written after the text
        int32_t column;  // the column afterwards
    } cases[] = {
        {"AB", 0, 1, 12, 15},
        {"ABCDEFGHIJKLMN", 0, 1, 14, 29},  // ends in column 14: a whole zone of padding
        {"ABCDEFGHIJKLM", 0, 1, 1, 15},    // ends in column 13: one blank reaches 15
        {"AB\rC", 0, 1, 13, 15},           // a CR resets the column
        {"AB\nC", 0, 1, 11, 15},           // an LF does not
        {"AB", 1, 0, 1, 4},
        {"", 0, 1, 14, 15},
        {"A", 1, 1, 13, 15},
    };
    int32_t number = 1;
    for (const Case& c : cases) {
        std::string name = "column" + std::to_string(number) + ".txt";
        ASSERT_EQ(open(name, OPEN_OUTPUT, number), 0);
        print(number, c.text, c.blank, c.zone, 0);
        EXPECT_EQ(file_print_column(number), c.column) << c.text;
        basic_close(number, 1);
        EXPECT_EQ(read_file(name), std::string(c.text) + std::string(c.pad, ' ')) << c.text;
        ++number;
    }
}

TEST_F(FilesTest, PrintToAFileNotOpenForOutputOrNotOpenRaises) {
    write_file("in.txt", "x");
    ASSERT_EQ(open("in.txt", OPEN_INPUT, 1), 0);
    print(1, "A", 0, 0, 1);
    EXPECT_EQ(rt_test_take_error(), 54);
    print(2, "A", 0, 0, 1);
    EXPECT_EQ(rt_test_take_error(), 52);
    print(-5, "A", 0, 0, 1);  // a negative number is ignored
    EXPECT_EQ(rt_test_take_error(), 0);
    ASSERT_EQ(open("w.txt", OPEN_OUTPUT, 2, OPEN_ACCESS_READ),
              0);  // created empty, read access only
    print(2, "A", 0, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 75);
}

// A PRINT # that the system stops partway raises 75 and leaves the position past the
// bytes it wrote, which stay: the statement after it (RESUME NEXT) follows them, and
// the statement run again (RESUME, once the limit is gone) starts where it began.
TEST_F(FilesTest, APrintStoppedPartwayPassesWhatItWroteAndRunsAgainFromItsStart) {
    for (ResumeHandler::Resume resume : {ResumeHandler::kResumeNext, ResumeHandler::kResume}) {
        SCOPED_TRACE(resume == ResumeHandler::kResume ? "RESUME" : "RESUME NEXT");
        file_close_all();
        ASSERT_EQ(open("part.txt", OPEN_OUTPUT, 1), 0);
        std::optional<FileSizeLimit> limit;
        int64_t seek_after = 0;
        {
            ResumeHandler handler(resume, [&] {
                seek_after = basic_seek_fn(1);
                limit.reset();
            });
            RT_STATEMENT(1, print(1, "0", 0, 0, 1));
            limit.emplace(11);  // 8 bytes after the first line
            ASSERT_TRUE(limit->set);
            RT_STATEMENT(2, print(1, "ABCDEFGHIJ", 0, 0, 1));
            if (resume == ResumeHandler::kResumeNext) RT_STATEMENT(3, print(1, "x", 0, 0, 1));
            EXPECT_EQ(handler.errors, std::vector<int32_t>{75});
        }
        limit.reset();
        EXPECT_EQ(seek_after, 12);
        file_close_all();
        EXPECT_EQ(read_file("part.txt"),
                  resume == ResumeHandler::kResume ? "0\r\nABCDEFGHIJ\r\n" : "0\r\nABCDEFGHx\r\n");
    }
}

TEST_F(FilesTest, APrintToAFullDiskRaises75AndMovesNothing) {
    basic_open(temp_string("/dev/full"), OPEN_OUTPUT, 0, 0, 1, 0, 0);
    ASSERT_EQ(rt_test_take_error(), 0);
    print(1, "abc", 0, 0, 1);
    EXPECT_EQ(rt_test_take_error(), 75);
    EXPECT_EQ(basic_seek_fn(1), 1);
}

// ---- Sequential reading ----

TEST_F(FilesTest, LineEndsOfEveryKindAndTheMarkEndTheLines) {
    write_file("lines.txt", "L1\r\nL2\n\rL3\r\n\x1A");
    ASSERT_EQ(open("lines.txt", OPEN_INPUT, 1), 0);
    EXPECT_EQ(basic_eof(1), 0);
    EXPECT_EQ(line_input(1), "L1");
    EXPECT_EQ(line_input(1), "L2");
    EXPECT_EQ(basic_eof(1), 0);
    EXPECT_EQ(line_input(1), "L3");
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(basic_eof(1), -1);
    EXPECT_EQ(basic_lof(1), 13);
    EXPECT_EQ(basic_seek_fn(1), 13);  // on the mark: position 12, one below the size
    EXPECT_EQ(line_input(1), "");
    EXPECT_EQ(rt_test_take_error(), 62);
}

TEST_F(FilesTest, AFileThatStartsWithTheMarkIsAtItsEndAtOnce) {
    write_file("mark.txt",
               "\x1A"
               "after");
    ASSERT_EQ(open("mark.txt", OPEN_INPUT, 1), 0);
    EXPECT_EQ(basic_eof(1), -1);
    EXPECT_EQ(basic_lof(1), 6);
    write_file("empty.txt", "");
    ASSERT_EQ(open("empty.txt", OPEN_INPUT, 2), 0);
    EXPECT_EQ(basic_eof(2), -1);
    write_file("plain.txt", "x");
    ASSERT_EQ(open("plain.txt", OPEN_INPUT, 3), 0);
    EXPECT_EQ(basic_eof(3), 0);
}

TEST_F(FilesTest, InputStrPastTheEndOfAnInputFileRaisesButNotOfABinaryFile) {
    write_file("two.bin", "ab");
    ASSERT_EQ(open("two.bin", OPEN_INPUT, 1), 0);
    BasicString* text = basic_input_str(3, 1, 1);
    EXPECT_EQ(rt_test_take_error(), 62);
    ASSERT_GE(text->length, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->text), 2), "ab");
    basic_close(1, 1);

    ASSERT_EQ(open("two.bin", OPEN_BINARY, 1), 0);
    EXPECT_EQ(basic_eof(1), 0);
    text = basic_input_str(3, 1, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(text), "ab");
    EXPECT_EQ(basic_eof(1), -1);  // fewer bytes than asked
    // A count far beyond the file allocates nothing near it.
    EXPECT_EQ(basic_input_str(2000000000, 1, 1)->length, 0);
    EXPECT_EQ(rt_test_take_error(), 0);
}

TEST_F(FilesTest, InputStrErrors) {
    write_file("f.txt", "abc");
    ASSERT_EQ(open("f.txt", OPEN_RANDOM, 1), 0);
    ASSERT_EQ(open("o.txt", OPEN_OUTPUT, 2), 0);
    ASSERT_EQ(open("f.txt", OPEN_INPUT, 3), 0);
    struct Case {
        int32_t count, number;
        int32_t error;
    } cases[] = {{1, 1, 62}, {1, 2, 62}, {-1, 3, 52}, {1, 9, 52}, {0, 3, 0}};
    for (const Case& c : cases) {
        BasicString* text = basic_input_str(c.count, c.number, 1);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.count << " #" << c.number;
        EXPECT_EQ(text->length, 0);
    }
    EXPECT_EQ(text_of(basic_input_str(2, 3, 1)), "ab");
}

TEST_F(FilesTest, InputStrFromTheKeyboardTakesTheZeroByteOfAnExtendedKey) {
    {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_code_down('a');
        kbd_code_up('a');
        kbd_code_down(0x48 * 256);  // Up
        kbd_code_up(0x48 * 256);
        kbd_code_down('z');
        kbd_code_up('z');
    }
    BasicString* text = basic_input_str(2, 0, 0);
    EXPECT_EQ(text_of(text), std::string("a\0", 2));
    EXPECT_EQ(text_of(basic_input_str(1, 0, 0)), "z");
    EXPECT_EQ(basic_input_str(0, 0, 0)->length, 0);
    basic_input_str(-1, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 52);
}

TEST_F(FilesTest, ReadingAheadNeverHidesWritesOrLocksOfOtherOpeners) {
    write_file("shared.txt", std::string(100, 'a'));
    ASSERT_EQ(open("shared.txt", OPEN_INPUT, 1), 0);
    ASSERT_EQ(open("shared.txt", OPEN_BINARY, 2), 0);
    EXPECT_EQ(text_of(basic_input_str(1, 1, 1)), "a");
    file_put_bytes(2, 1, "Z", 1);
    EXPECT_EQ(text_of(basic_input_str(1, 1, 1)), "Z");
    ASSERT_EQ(file_lock_slot_range(file_slot_of_number(2), 2, 2), 0);
    basic_input_str(1, 1, 1);
    EXPECT_EQ(rt_test_take_error(), 70);
    ASSERT_EQ(file_unlock_slot_range(file_slot_of_number(2), 2, 2), 0);
    EXPECT_EQ(text_of(basic_input_str(3, 1, 1)), "aaa");
    file_put_bytes(2, 100, "\x1A", 1);  // a mark appended behind the reader
    EXPECT_EQ(text_of(basic_input_str(95, 1, 1)).size(), 95u);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(basic_eof(1), 0);
    basic_input_str(1, 1, 1);
    EXPECT_EQ(rt_test_take_error(), 62);
    EXPECT_EQ(basic_eof(1), -1);
}

// Another program appends to a file while INPUT$ reads it (a log being written):
// every byte that INPUT$ moves past is in its answer, which holds all `count` bytes
// when no error came. The hook holds the reader once it has sized its answer from the
// file's length, until another thread has appended through a descriptor of its own.
struct Appender {
    std::string path;
    std::string bytes;
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, done = false;
    void run() {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(20), [&] { return asked; })) return;
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) {
            ssize_t written = write(fd, bytes.data(), bytes.size());
            (void)written;
            close(fd);
        }
        done = true;
        changed.notify_all();
    }
};
Appender* appender;

void append_while_reading() {
    std::unique_lock<std::mutex> hold(appender->lock);
    appender->asked = true;
    appender->changed.notify_all();
    appender->changed.wait_for(hold, std::chrono::seconds(20), [] { return appender->done; });
}

TEST_F(FilesTest, InputStrOfAFileThatGrowsWhileItReadsKeepsEveryByte) {
    const int64_t size = 1 << 20;
    std::string content(static_cast<size_t>(size), ' ');
    for (int64_t i = 0; i < size; ++i) content[static_cast<size_t>(i)] = "abcdefghij\r\n"[i % 12];
    const std::string added = "0123456789ABCDEFGHIJ";
    struct Case {
        int64_t count;
        int32_t error;
        int64_t length;  // of the answer
    } cases[] = {
        {size + 10, 0, size + 10},
        {size + 20, 0, size + 20},
        {size + 30, 62, size + 20},  // past the end as it grew: the bytes read stand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count - size);
        file_close_all();
        write_file("log.txt", content);
        ASSERT_EQ(open("log.txt", OPEN_INPUT, 1), 0);
        Appender writer;
        writer.path = path("log.txt");
        writer.bytes = added;
        appender = &writer;
        std::thread thread([&] { writer.run(); });
        file_input_str_sized_hook = append_while_reading;
        BasicString* text = basic_input_str(static_cast<int32_t>(c.count), 1, 1);
        file_input_str_sized_hook = nullptr;
        thread.join();
        appender = nullptr;
        ASSERT_TRUE(writer.done);
        EXPECT_EQ(rt_test_take_error(), c.error);
        std::string got = text_of(text);
        ASSERT_EQ(static_cast<int64_t>(got.size()), c.length);
        EXPECT_TRUE(got == (content + added).substr(0, static_cast<size_t>(c.length)));
        // What is left of the file follows without a gap.
        if (c.error == 0 && c.length < size + 20) {
            EXPECT_EQ(text_of(basic_input_str(10, 1, 1)), added.substr(10));
        }
        EXPECT_EQ(basic_eof(1), -1);
    }
}

// ---- INPUT # ----

TEST_F(FilesTest, InputNumbersRoundHalfAwayFromZeroInto64Bits) {
    write_file("n.txt", "12.5, -12.5\r\n  7 8,&H1F,x9\r\n");
    ASSERT_EQ(open("n.txt", OPEN_INPUT, 1), 0);
    EXPECT_EQ(basic_input_file_int64(1), 13);
    EXPECT_EQ(basic_input_file_int64(1), -13);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 7.0L);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 8.0L);
    EXPECT_EQ(basic_input_file_uint64(1), 31u);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 0.0L);  // "x9": no number, skipped whole
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 0.0L);
    EXPECT_EQ(rt_test_take_error(), 62);
}

TEST_F(FilesTest, InputNumberOutOfRangeOrTooLongRaisesOverflow) {
    write_file("big.txt", "40000," + std::string(300, '9') + ",5");
    ASSERT_EQ(open("big.txt", OPEN_INPUT, 1), 0);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SIGNED_16), 0.0L);
    EXPECT_EQ(rt_test_take_error(), 6);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 0.0L);
    EXPECT_EQ(rt_test_take_error(), 6);
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 5.0L);  // the reader went on past both
}

TEST_F(FilesTest, InputStringFields) {
    write_file("s.txt", "  ab c  ,x\r\n\"a,b\"zz,y\n\t\"q\r\nr\"\r\nlast");
    ASSERT_EQ(open("s.txt", OPEN_INPUT, 1), 0);
    std::vector<std::string> expected = {"ab c", "x", "a,b", "y", "q\r\nr", "last"};
    for (const std::string& field : expected) EXPECT_EQ(input_string(1), field);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(input_string(1), "");
    EXPECT_EQ(rt_test_take_error(), 62);
}

TEST_F(FilesTest, InputChecksTheFileNumberAndMode) {
    write_file("f.txt", "1");
    ASSERT_EQ(open("f.txt", OPEN_BINARY, 1), 0);
    struct Case {
        int32_t number, error;
    } cases[] = {{1, 54}, {7, 52}, {-3, 258}};
    for (const Case& c : cases) {
        basic_input_file_num(c.number, TYPE_SINGLE);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.number;
    }
    bstr_assign(variable, temp_string("kept"));
    basic_line_input_file(1, variable);
    EXPECT_EQ(rt_test_take_error(), 54);
    EXPECT_EQ(text_of(variable), "kept");
}

// ---- OPEN, CLOSE, FREEFILE ----

TEST_F(FilesTest, OpenErrors) {
    write_file("exists.txt", "x");
    ASSERT_EQ(open("exists.txt", OPEN_INPUT, 1), 0);
    mkdir(path("folder").c_str(), 0755);
    struct Case {
        const char* name;
        int32_t mode, number;
        int64_t length;
        int32_t length_given;
        int32_t error;
    } cases[] = {
        {"missing.txt", OPEN_INPUT, 2, 0, 0, 53},  {"nodir/f.txt", OPEN_INPUT, 2, 0, 0, 76},
        {"nodir/f.txt", OPEN_OUTPUT, 2, 0, 0, 76}, {"exists.txt", OPEN_INPUT, 0, 0, 0, 52},
        {"exists.txt", OPEN_INPUT, -1, 0, 0, 52},  {"exists.txt", OPEN_INPUT, 2000000000, 0, 0, 52},
        {"exists.txt", OPEN_INPUT, 1, 0, 0, 55},   {"exists.txt", OPEN_RANDOM, 2, 0, 1, 5},
        {"exists.txt", OPEN_RANDOM, 2, -2, 1, 5},  {"folder", OPEN_INPUT, 2, 0, 0, 70},
        {"folder", OPEN_BINARY, 2, 0, 0, 70},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.name, c.mode, c.number, 0, 0, c.length, c.length_given), c.error)
            << c.name << " #" << c.number;
    }
    EXPECT_EQ(basic_freefile(), 2);  // nothing of the failures stayed bound
    EXPECT_LT(file_number_map_size, 100);
}

TEST_F(FilesTest, ShortFormModeLetters) {
    write_file("f.txt", "x");
    struct Case {
        const char* mode;
        int32_t error;
        uint8_t slot_mode;
    } cases[] = {{"r", 0, FILE_MODE_RANDOM},
                 {"random", 0, FILE_MODE_RANDOM},
                 {"B", 0, FILE_MODE_BINARY},
                 {"i", 0, FILE_MODE_INPUT},
                 {"O", 0, FILE_MODE_OUTPUT},
                 {"a", 0, FILE_MODE_OUTPUT},
                 {"q", 54, 0},
                 {"", 54, 0}};
    for (const Case& c : cases) {
        basic_open_mode_letter(temp_string(c.mode), 1, temp_string(path("f.txt")), 0, 0);
        EXPECT_EQ(rt_test_take_error(), c.error) << c.mode;
        int32_t slot = file_slot_of_number(1);
        if (c.error == 0) {
            ASSERT_GE(slot, 0) << c.mode;
            EXPECT_EQ(file_slot_table[slot].mode, c.slot_mode) << c.mode;
        } else {
            EXPECT_LT(slot, 0) << c.mode;
        }
        basic_close(1, 1);
    }
}

TEST_F(FilesTest, AReadOnlyFileOpensReadOnlyEvenForRoot) {
    write_file("ro.txt", "data");
    ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
    EXPECT_EQ(open("ro.txt", OPEN_RANDOM, 1, OPEN_ACCESS_READ_WRITE), 70);
    EXPECT_EQ(open("ro.txt", OPEN_OUTPUT, 1), 70);
    EXPECT_EQ(open("ro.txt", OPEN_APPEND, 1), 70);
    ASSERT_EQ(open("ro.txt", OPEN_RANDOM, 1), 0);
    int32_t slot = file_slot_of_number(1);
    EXPECT_EQ(file_slot_table[slot].can_read, 1);
    EXPECT_EQ(file_slot_table[slot].can_write, 0);
    EXPECT_EQ(file_slot_table[slot].record_length, 128);
    file_put_bytes(1, 0, "XY", 2);
    EXPECT_EQ(rt_test_take_error(), 75);
    char bytes[4] = {};
    file_get_bytes(1, 0, bytes, 4);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(std::string(bytes, 4), "data");
    EXPECT_EQ(read_file("ro.txt"), "data");
}

TEST_F(FilesTest, OutputWithAccessReadDoesNotEmptyTheFile) {
    write_file("keep.txt", "precious");
    EXPECT_EQ(open("keep.txt", OPEN_OUTPUT, 1, OPEN_ACCESS_READ), 70);
    EXPECT_EQ(read_file("keep.txt"), "precious");
    EXPECT_EQ(basic_freefile(), 1);
}

TEST_F(FilesTest, OutputEmptiesAndAppendKeepsAndWritesAtTheEnd) {
    write_file("o.txt", "old bytes");
    ASSERT_EQ(open("o.txt", OPEN_OUTPUT, 1), 0);
    EXPECT_EQ(basic_lof(1), 0);
    print(1, "new", 0, 0, 1);
    basic_close(1, 1);
    ASSERT_EQ(open("o.txt", OPEN_APPEND, 1), 0);
    EXPECT_EQ(basic_seek_fn(1), 6);
    print(1, "more", 0, 0, 1);
    basic_close(1, 1);
    EXPECT_EQ(read_file("o.txt"), "new\r\nmore\r\n");
}

// PRINT # to an APPEND file writes at the end as the file stands, also after another
// opener has added to it; a SEEK of the program's own places the writes until a line
// end is written, and the position then follows the bytes written.
TEST_F(FilesTest, AppendWritesAtTheEndAsItStandsUnlessTheProgramSought) {
    write_file("log.txt", "ab\r\ncd\r\n");
    ASSERT_EQ(open("log.txt", OPEN_APPEND, 1), 0);
    ASSERT_EQ(open("log.txt", OPEN_APPEND, 2), 0);
    print(2, "two", 0, 0, 1);
    print(1, "one", 0, 0, 1);  // after "two", not over it
    EXPECT_EQ(basic_seek_fn(1), 19);
    basic_seek(1, 1);
    print(1, "X", 0, 0, 0);  // PRINT #1, "X"; "Y"
    print(1, "Y", 0, 0, 1);
    EXPECT_EQ(basic_seek_fn(1), 5);
    print(2, "z", 0, 0, 1);  // #2 moved nothing itself: at the end
    print(1, "w", 1, 0, 1);  // the line is written: at the end again
    EXPECT_EQ(basic_seek_fn(1), 26);
    EXPECT_EQ(rt_test_take_error(), 0);
    basic_close(0, 0);
    EXPECT_EQ(read_file("log.txt"), "XY\r\ncd\r\ntwo\r\none\r\nz\r\nw \r\n");
}

// PRINT #1, A$; B$ to an APPEND file, whose first run writes A$ and fails at B$: a
// rerun goes back over those bytes only for itself. When it fails again, its place
// over them is no choice of the program's: the next rerun checks them afresh (another
// opener appended meanwhile), and the handler's PRINT # or the statement after a
// RESUME NEXT writes at the end, not over them.
TEST_F(FilesTest, AnAppendRerunThatFailsAgainLeavesItsBytesToNoOneElse) {
    using Resume = ResumeHandler::Resume;
    struct Row {
        const char* what;
        int32_t first_fails_in_run;   // A$ raises 5 in this run (0 never)
        int32_t second_fails_to_run;  // B$ raises 5 in the runs up to this one
        std::function<Resume(size_t)> handler;
        const char* after;
    } rows[] = {
        {"run again twice, another opener appends before the second rerun", 0, 2,
         [this](size_t entry) {
             if (entry == 2) RT_STATEMENT(90, print(2, "ZZ", 0, 0, 1));
             return ResumeHandler::kResume;
         },
         "one\r\nabZZ\r\nabcd\r\nef\r\n"},
        {"the rerun fails before it writes, the handler prints and resumes next", 2, 1,
         [this](size_t entry) {
             if (entry == 2) RT_STATEMENT(90, print(1, "H", 0, 0, 1));
             return entry == 1 ? ResumeHandler::kResume : ResumeHandler::kResumeNext;
         },
         "one\r\nabH\r\nef\r\n"},
        {"the rerun fails before it writes and runs again", 2, 1,
         [](size_t) { return ResumeHandler::kResume; }, "one\r\nabcd\r\nef\r\n"},
        {"the rerun fails before it writes and is passed with RESUME NEXT", 2, 1,
         [](size_t entry) {
             return entry == 1 ? ResumeHandler::kResume : ResumeHandler::kResumeNext;
         },
         "one\r\nabef\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 1), 0);
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 2), 0);
        int32_t runs = 0;
        {
            ResumeHandler handler(row.handler);
            RT_STATEMENT(1, {
                ++runs;
                if (runs == row.first_fails_in_run) rt_raise_error(5);
                print(1, "ab", 0, 0, 0);
                if (runs <= row.second_fails_to_run) rt_raise_error(5);
                print(1, "cd", 0, 0, 1);
            });
            RT_STATEMENT(2, print(1, "ef", 0, 0, 1));
        }
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// PRINT #1, A$; "cd" to an OUTPUT file, whose first run writes A$ and fails; its rerun
// fails again before it writes. A statement that is not that rerun (the handler's,
// the one after a RESUME NEXT) finds the failed run's bytes in the file, as after the
// first failure, and writes after them, over none of them; a third run cuts them.
TEST_F(FilesTest, AnOutputRerunThatFailsBeforeItWritesLeavesItsBytesToNoOneElse) {
    struct Row {
        const char* what;
        std::function<ResumeHandler::Resume(size_t)> handler;
        const char* after;
    } rows[] = {
        {"the handler prints and resumes next",
         [this](size_t entry) {
             if (entry == 2) RT_STATEMENT(90, print(1, "H", 0, 0, 1));
             return entry == 1 ? ResumeHandler::kResume : ResumeHandler::kResumeNext;
         },
         "one\r\nabcdefghH\r\nef\r\n"},
        {"resumed next",
         [](size_t entry) {
             return entry == 1 ? ResumeHandler::kResume : ResumeHandler::kResumeNext;
         },
         "one\r\nabcdefghef\r\n"},
        {"run again", [](size_t) { return ResumeHandler::kResume; }, "one\r\nabcd\r\nef\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 1), 0);
        RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        std::string a = "abcdefgh";
        int32_t runs = 0;
        {
            ResumeHandler handler([&](size_t entry) {
                if (entry == 2) a = "ab";
                return row.handler(entry);
            });
            RT_STATEMENT(2, {
                if (++runs == 2) rt_raise_error(5);
                print(1, a, 0, 0, 0);
                if (runs == 1) rt_raise_error(5);
                print(1, "cd", 0, 0, 1);
            });
            RT_STATEMENT(3, print(1, "ef", 0, 0, 1));
        }
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// An APPEND rerun over long items written in pieces of odd lengths, which it reads
// back in blocks of its own: unchanged, it writes them again where they were; with
// one byte in their middle changed by another opener, it leaves them and writes at
// the end.
TEST_F(FilesTest, AnAppendRerunComparesLongItemsHoweverTheyWereCut) {
    const std::string items[] = {"abc", std::string(5001, 'm'), "0123456"};
    std::string written = items[0] + items[1] + items[2];
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a byte changed" : "unchanged");
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 1), 0);
        int32_t runs = 0;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] {
                if (!changed) return;
                int fd = ::open(path("log.txt").c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(pwrite(fd, "Q", 1, 5 + 3000), 1);
                ::close(fd);
            });
            RT_STATEMENT(1, {
                ++runs;
                for (const std::string& item : items) print(1, item, 0, 0, 0);
                if (runs == 1) rt_raise_error(5);
                print(1, "cd", 0, 0, 1);
            });
        }
        EXPECT_EQ(runs, 2);
        file_close_all();
        std::string first = written;
        if (changed) first[3000] = 'Q';
        EXPECT_EQ(read_file("log.txt"),
                  "one\r\n" + (changed ? first : std::string()) + written + "cd\r\n");
    }
}

// Another opener's rewrite of an APPEND rerun's own bytes, as long as they were, is
// seen whatever it changed: a letter raised and another lowered further on, the high
// bit of two letters set, two 8-byte words swapped. The rerun then leaves the bytes
// as they are and writes at the end.
TEST_F(FilesTest, AnAppendRerunSeesEveryRewriteOfItsBytes) {
    const std::string written = "tbhmxayhlapezspu";
    struct Row {
        const char* what;
        std::string rewrite;
    } rows[] = {
        {"a letter raised, another lowered", "tbhmxayilapezspt"},
        {"the high bit of two letters set", "tbhmxay\xe8lapezsp\xf5"},
        {"the two words swapped", "lapezsputbhmxayh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.rewrite.size(), written.size());
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 1), 0);
        int32_t runs = 0;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] {
                int fd = ::open(path("log.txt").c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(pwrite(fd, row.rewrite.data(), row.rewrite.size(), 5),
                          static_cast<ssize_t>(row.rewrite.size()));
                ::close(fd);
            });
            RT_STATEMENT(1, {
                ++runs;
                print(1, written, 0, 0, 0);
                if (runs == 1) rt_raise_error(5);
                print(1, "cd", 0, 0, 1);
            });
        }
        EXPECT_EQ(runs, 2);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), "one\r\n" + row.rewrite + written + "cd\r\n");
    }
}

// PRINT #1, A$; G with A$ = "abcdefgh" writes A$ and fails at G; the handler sets
// A$ = "x" and RESUMEs. The rerun writes fewer bytes than the failed run: those that
// run added at the file's end go first, so the file reads as after a run that never
// failed, FOR APPEND and FOR OUTPUT, with a PRINT # or a CLOSE after the statement.
// (The OUTPUT file's next line is shorter than what the rerun leaves over.) The same
// where a SUB that the statement calls prints A$.
TEST_F(FilesTest, AShorterRerunLeavesNoneOfItsFailedRunsBytes) {
    struct Row {
        const char* what;
        int32_t mode;
        const char* next;  // the next statement's PRINT #1; CLOSE when null
        const char* after;
        bool in_routine = false;
    } rows[] = {
        {"APPEND, then PRINT #", OPEN_APPEND, "next", "one\r\nxG\r\nnext\r\n"},
        {"APPEND, then CLOSE", OPEN_APPEND, nullptr, "one\r\nxG\r\n"},
        {"OUTPUT, then PRINT #", OPEN_OUTPUT, "n", "one\r\nxG\r\nn\r\n"},
        {"OUTPUT, then CLOSE", OPEN_OUTPUT, nullptr, "one\r\nxG\r\n"},
        // The rerun's first write is a routine's, inside the statement.
        {"APPEND, A$ printed by a SUB", OPEN_APPEND, nullptr, "one\r\nxG\r\n", true},
        {"OUTPUT, A$ printed by a SUB", OPEN_OUTPUT, "n", "one\r\nxG\r\nn\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", row.mode, 1), 0);
        if (row.mode == OPEN_OUTPUT) RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        std::string a = "abcdefgh";
        int32_t runs = 0;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] { a = "x"; });
            RT_STATEMENT(2, {
                if (row.in_routine) {
                    // A SUB that prints A$ makes the statement's first write.
                    RoutineMark entry = rt_routine_enter();
                    RT_STATEMENT(90, print(1, a, 0, 0, 0));
                    rt_routine_exit(entry);
                } else {
                    print(1, a, 0, 0, 0);
                }
                if (++runs == 1) rt_raise_error(5);
                print(1, "G", 0, 0, 1);
            });
            if (row.next)
                RT_STATEMENT(3, print(1, row.next, 0, 0, 1));
            else
                RT_STATEMENT(3, basic_close(1, 1));
            EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
        }
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// PRINT #1, "head"; : CALL P where the SUB P's statement PRINT #1, A$; "G" fails once
// after A$ and is RESUMEd with A$ = "x" (its rerun cuts A$'s bytes); back in the
// caller, the statement fails after the call and is RESUMEd with A$ = "": the caller's
// rerun cuts what its failed run added, "head" and the routine's bytes as the routine's
// rerun left them, and the file reads as after a run that never failed. The same
// where the caller writes no "head" (the routine's note is the caller's).
TEST_F(FilesTest, ACallersShorterRerunAfterItsRoutinesRerunLeavesNoneOfItsBytes) {
    for (int32_t mode : {OPEN_OUTPUT, OPEN_APPEND})
        for (std::string head : {"head", ""}) {
            SCOPED_TRACE(mode == OPEN_OUTPUT ? "OUTPUT" : "APPEND");
            SCOPED_TRACE(head.empty() ? "no head" : "head");
            file_close_all();
            write_file("log.txt", "one\r\n");
            ASSERT_EQ(open("log.txt", mode, 1), 0);
            if (mode == OPEN_OUTPUT) RT_STATEMENT(1, print(1, "one", 0, 0, 1));
            std::string a = "abcdefgh";
            int32_t caller_runs = 0;
            int32_t routine_runs = 0;
            {
                ResumeHandler handler([&](size_t entry) {
                    a = entry == 1 ? "x" : "";
                    return ResumeHandler::kResume;
                });
                RT_STATEMENT(2, {
                    if (!head.empty()) print(1, head, 0, 0, 0);
                    RoutineMark entry = rt_routine_enter();
                    RT_STATEMENT(90, {
                        print(1, a, 0, 0, 0);
                        if (++routine_runs == 1) rt_raise_error(5);
                        print(1, "G", 0, 0, 1);
                    });
                    rt_routine_exit(entry);
                    if (++caller_runs == 1) rt_raise_error(5);
                });
                EXPECT_EQ(handler.errors, (std::vector<int32_t>{5, 5}));
            }
            EXPECT_EQ(caller_runs, 2);
            EXPECT_EQ(rt_test_take_error(), 0);
            file_close_all();
            EXPECT_EQ(read_file("log.txt"), "one\r\n" + head + "G\r\n");
        }
}

// A shorter rerun that looks at the file before its first write to it: LOF(1), EOF of
// an INPUT number, or INPUT$ through a BINARY number of the same file at the end as
// the statement found it. It finds the file as its first run did, without the failed
// run's bytes: PRINT #1, STR(LOF(1)); A$; "G", PRINT #1, STR(EOF(2)); A$; "G" and
// PRINT #1, "[" + INPUT$(3, #2) + "]"; A$; "G".
TEST_F(FilesTest, AShorterRerunLooksAtTheFileWithoutItsFailedRunsBytes) {
    struct Row {
        const char* what;
        std::function<std::string()> look;  // the statement's first item
        const char* after;
        int32_t mode2 = OPEN_BINARY;  // #2's
    } rows[] = {
        {"LOF(1)", [] { return std::to_string(basic_lof(1)); }, "one\r\n5xG\r\n"},
        {"EOF(2) of an INPUT number", [] { return std::to_string(basic_eof(2)); },
         "one\r\n-1xG\r\n", OPEN_INPUT},
        {"INPUT$(3, #2) of a BINARY number",
         [] {
             BasicString* read = basic_input_str(3, 2, 1);
             return "[" + text_of(read) + "]";
         },
         "one\r\n[]xG\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 1), 0);
        RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        ASSERT_EQ(open("log.txt", row.mode2, 2), 0);
        basic_seek(2, 6);
        std::string a = "abcdefgh";
        int32_t runs = 0;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] { a = "x"; });
            RT_STATEMENT(2, {
                std::string first = row.look();
                print(1, first, 0, 0, 0);
                print(1, a, 0, 0, 0);
                if (++runs == 1) rt_raise_error(5);
                print(1, "G", 0, 0, 1);
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
        }
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// The same shorter rerun where the failed run's bytes no longer end the file as it
// left them, or are not its alone to take back: nothing is cut. Another opener
// appended after them or wrote over them, or holds a lock over them; the run wrote
// over bytes the file held before it (after a SEEK), which stay as long as the file
// was, and only what it added past them goes.
TEST_F(FilesTest, AShorterRerunCutsNothingButItsOwnAddedBytes) {
    auto raw_write = [this](const std::string& bytes, off_t at) {
        int fd = ::open(path("log.txt").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    struct Row {
        const char* what;
        int32_t mode;
        std::function<void()> before;   // after "one" is in the file, before the statement
        std::function<void()> handler;  // besides A$ = "x"
        const char* after;
    } rows[] = {
        {"OUTPUT, another opener appends", OPEN_OUTPUT, nullptr, [&] { raw_write("ZZ", 13); },
         "one\r\nxG\r\nefghZZ"},
        {"APPEND, another opener appends", OPEN_APPEND, nullptr, [&] { raw_write("ZZ", 13); },
         "one\r\nabcdefghZZxG\r\n"},
        {"OUTPUT, another opener writes over them", OPEN_OUTPUT, nullptr,
         [&] { raw_write("ABCDEFGH", 5); }, "one\r\nxG\r\nEFGH"},
        {"OUTPUT, another opener locks their end", OPEN_OUTPUT, nullptr,
         [&] {
             ASSERT_EQ(open("log.txt", OPEN_BINARY, 2), 0);
             ASSERT_EQ(file_lock_slot_range(file_slot_of_number(2), 11, 12), 0);
         },
         "one\r\nxG\r\nefgh"},
        {"OUTPUT after a SEEK back over two lines", OPEN_OUTPUT,
         [&] {
             RT_STATEMENT(10, print(1, "0123", 0, 0, 1));
             basic_seek(1, 6);
         },
         nullptr, "one\r\nxG\r\nef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", row.mode, 1), 0);
        if (row.mode == OPEN_OUTPUT) RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        if (row.before) row.before();
        std::string a = "abcdefgh";
        print_shorter_on_rerun(2, a, "x", row.handler);
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// The same shorter rerun under the program's own LOCK: one taken through the PRINT #
// number itself (a sequential file locks whole) stops no cut of its own; one that
// another number of the program holds past the failed run's bytes is another
// opener's, so the cut is left out and no byte is lost.
TEST_F(FilesTest, AShorterRerunUnderTheProgramsOwnLock) {
    constexpr int32_t kRange = FILE_LOCK_FIRST_GIVEN | FILE_LOCK_LAST_GIVEN;
    struct Row {
        const char* what;
        int32_t number;  // the LOCK's
        int64_t first, last;
        int32_t flags;
        const char* after;
    } rows[] = {
        {"LOCK #1", 1, 0, 0, 0, "one\r\nxG\r\n"},
        {"LOCK #1, 1 TO 9", 1, 1, 9, kRange, "one\r\nxG\r\n"},
        {"LOCK #2, 20 TO 30 (BINARY)", 2, 20, 30, kRange, "one\r\nxG\r\nefgh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 1), 0);
        RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        ASSERT_EQ(open("log.txt", OPEN_BINARY, 2), 0);
        basic_lock(row.number, row.first, row.last, row.flags);
        ASSERT_EQ(rt_test_take_error(), 0);
        std::string a = "abcdefgh";
        print_shorter_on_rerun(2, a, "x");
        basic_unlock(row.number, row.first, row.last, row.flags);
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// The shorter rerun of an OUTPUT file's PRINT # where another number of the program on
// the same file made it longer than that PRINT #'s own bytes before the statement:
// the failed run wrote over those bytes and past them; only what it added past the
// file's end as the statement found it goes, and the file stays as long as it was.
TEST_F(FilesTest, AShorterRerunKeepsTheFileAsLongAsAnotherNumberMadeIt) {
    struct Row {
        const char* what;
        std::function<void()> before;  // after #1 wrote "one", before the statement
    } rows[] = {
        {"PRINT # through an APPEND number",
         [&] {
             ASSERT_EQ(open("log.txt", OPEN_APPEND, 2), 0);
             RT_STATEMENT(5, print(2, "ZZZZ", 0, 0, 1));
         }},
        {"a write through a BINARY number",
         [&] {
             ASSERT_EQ(open("log.txt", OPEN_BINARY, 2), 0);
             RT_STATEMENT(5, ASSERT_EQ(file_write_slot(file_slot_of_number(2), 5, "ZZZZZZ", 6), 0));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 1), 0);
        RT_STATEMENT(1, print(1, "one", 0, 0, 1));
        row.before();
        ASSERT_EQ(read_file("log.txt").size(), 11u);
        std::string a = "abcdefgh";
        print_shorter_on_rerun(2, a, "x");
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), "one\r\nxG\r\nef");
    }
}

// An APPEND file that another program appends to between the program's own writes:
// a PRINT # at a place the program chose (a SEEK) that fails past the end and is run
// again shorter cuts only what it added past the end as the statement found it: at
// the end the program last saw, and after an earlier statement at a chosen place
// asked for the file's size.
TEST_F(FilesTest, AShorterRerunAtASeekInAnAppendFileKeepsWhatOthersAppended) {
    auto append_raw = [this] {
        int fd = ::open(path("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "ZZZZZZ", 6), 6);
        ::close(fd);
    };
    struct Row {
        const char* what;
        std::function<void()> before;  // after "one" and "two", up to the statement
        const char* after;
    } rows[] = {
        {"a SEEK to the end the program saw",
         [&] {
             append_raw();
             basic_seek(1, 11);
         },
         "one\r\ntwo\r\nxG\r\nef"},
        {"a SEEK back, after a statement at a chosen place",
         [&] {
             basic_seek(1, 1);
             RT_STATEMENT(2, print(1, "ONE", 0, 0, 1));
             append_raw();
             basic_seek(1, 6);
         },
         "ONE\r\nxG\r\nefghijk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("log.txt", "one\r\n");
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 1), 0);
        RT_STATEMENT(1, print(1, "two", 0, 0, 1));
        row.before();
        std::string a = "abcdefghijklmn";
        print_shorter_on_rerun(3, a, "x");
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

// The shorter rerun of an OUTPUT file's PRINT # after another number of the program
// made the file shorter than the slot last knew it: emptied it (OPEN FOR OUTPUT, then
// CLOSE), with or without writing to it after, or cut its own failed run's bytes in
// a rerun while this slot had asked the file's size. The rerun cuts what its failed
// run added past the file's end as the statement found it, as a first run leaves it.
TEST_F(FilesTest, AShorterRerunCutsToTheEndAsAnotherNumberLeftItShorter) {
    // #2 FOR APPEND prints "one"; then PRINT #2, B$; [rest] with B$ = "abcdefgh" fails
    // after B$ once, and the handler, which prints "O" through #1 (at its start, so
    // that it asks the file's size), sets B$ = `shorter` and RESUMEs.
    auto rerun_on_number_2 = [&](const std::string& shorter, std::function<void()> rest) {
        ASSERT_EQ(open("log.txt", OPEN_APPEND, 2), 0);
        RT_STATEMENT(1, print(2, "one", 0, 0, 1));
        std::string b = "abcdefgh";
        int32_t runs = 0;
        ResumeHandler handler(ResumeHandler::kResume, [&] {
            b = shorter;
            RT_STATEMENT(90, print(1, "O", 0, 0, 0));
        });
        RT_STATEMENT(2, {
            print(2, b, 0, 0, 0);
            if (++runs == 1) rt_raise_error(5);
            if (rest) rest();
        });
        EXPECT_EQ(runs, 2);
    };
    struct Row {
        const char* what;
        std::function<void(std::string&)> before;  // up to the statement; sets A$
        std::string after;
    } rows[] = {
        {"emptied by another number's OPEN FOR OUTPUT",
         [&](std::string& a) {
             RT_STATEMENT(1, print(1, "0123456789", 0, 0, 1));
             basic_seek(1, 1);
             RT_STATEMENT(2, print(1, "AB", 0, 0, 1));
             ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 2), 0);
             basic_close(2, 1);
             a = "abcdefgh";
         },
         std::string(4, '\0') + "G\r\n"},
        {"emptied and written through another number",
         [&](std::string& a) {
             RT_STATEMENT(1, print(1, "0123456789", 0, 0, 1));
             basic_seek(1, 1);
             RT_STATEMENT(2, print(1, "AB", 0, 0, 1));
             ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 2), 0);
             RT_STATEMENT(3, print(2, "ab", 0, 0, 1));
             basic_close(2, 1);
             RT_STATEMENT(4, print(1, "cd", 0, 0, 1));
             a = "abcdefgh";
         },
         "ab\r\ncd\r\nG\r\n"},
        // PRINT #2, B$; fails once, B$ = "" in the handler: its rerun only cuts.
        {"cut by another number's rerun",
         [&](std::string& a) {
             rerun_on_number_2("", nullptr);
             ASSERT_EQ(read_file("log.txt"), "One\r\n");
             a = "abcdefghijkl";
         },
         "OG\r\nd"},
        // PRINT #2, B$; "G" fails once, B$ = "x": its rerun cuts and writes; #1 asks
        // the size once more in the statement after.
        {"cut by another number's rerun, a statement between",
         [&](std::string& a) {
             rerun_on_number_2("x", [&] { print(2, "G", 0, 0, 1); });
             RT_STATEMENT(4, print(1, "N", 0, 0, 0));
             ASSERT_EQ(read_file("log.txt"), "ONe\r\nxG\r\n");
             a = "abcdefghijkl";
         },
         "ONG\r\ndefg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("log.txt", OPEN_OUTPUT, 1), 0);
        std::string a;
        row.before(a);
        print_shorter_on_rerun(5, a, "");
        EXPECT_EQ(rt_test_take_error(), 0);
        file_close_all();
        EXPECT_EQ(read_file("log.txt"), row.after);
    }
}

TEST_F(FilesTest, BackslashesNameFoldersAndTheNameIsNotChanged) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("dir/sub").c_str(), 0755), 0);
    std::string name = dir + "\\dir\\sub\\f.txt";
    // The name lies in a read-only page, as a literal does: writing into it would fault.
    long page_size = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    memcpy(page, name.data(), name.size());
    ASSERT_EQ(mprotect(page, static_cast<size_t>(page_size), PROT_READ), 0);
    BasicString* wrapped =
        bstr_new_from_chars(static_cast<const char*>(page), static_cast<int32_t>(name.size()));
    basic_open(wrapped, OPEN_OUTPUT, 0, 0, 1, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(wrapped), name);
    print(1, "x", 0, 0, 0);
    basic_close(1, 1);
    EXPECT_EQ(read_file("dir/sub/f.txt"), "x");
    munmap(page, static_cast<size_t>(page_size));
}

// ---- Trailing blanks and dots of a name ----

TEST(FileNames, EachPartLosesItsTrailingBlanksAndDots) {
    struct Case {
        std::string name;
        const char* path;
    } cases[] = {
        {"DATA.TXT    ", "DATA.TXT"},
        {"DATA.TXT.", "DATA.TXT"},
        {"DATA.TXT. .. ", "DATA.TXT"},
        {"x.y.z..", "x.y.z"},
        {"a b.c", "a b.c"},  // blanks inside a part stay
        {"SUB. \\DATA.TXT", "SUB/DATA.TXT"},
        {"SUB  \\DATA.TXT  ", "SUB/DATA.TXT"},
        {"/tmp/x. /y.", "/tmp/x/y"},
        {"SUB\\", "SUB/"},
        {"SUB\\   ", "SUB/"},
        {"   ", ""},
        // "." and ".." name folders: they keep their dots.
        {".", "."},
        {"..", ".."},
        {". ", "."},
        {".. \\x.", "../x"},
        {".\\SUB.\\..\\DATA.TXT ", "./SUB/../DATA.TXT"},
        {"...", "..."},
        // Blanks alone before other parts stay: "/" would make the name absolute.
        {"   \\x", "   /x"},
        // The name ends at a zero byte, as the system reads it.
        {std::string("NAME. \0 more", 12), "NAME"},
        // Wildcard parts: "*." is the files without an extension; a dot after an
        // extension goes.
        {"*.", "*."},
        {"*.   ", "*."},
        {"A?. .", "A?."},
        {"*.TXT  ", "*.TXT"},
        {"*.TXT.", "*.TXT"},
        {"SUB. \\*.", "SUB/*."},
        // A COM name is the serial parser's, blanks and all; a name that only starts
        // like one is a file.
        {"COM1:9600,N,8,1 ", "COM1:9600,N,8,1 "},
        {"com2:.", "com2:."},
        {"COM:", "COM:"},
        {"COMX. ", "COMX"},
        {"COM01:. ", "COM01:"},
    };
    for (const Case& c : cases) {
        const auto* text = reinterpret_cast<const uint8_t*>(c.name.data());
        int32_t length = static_cast<int32_t>(c.name.size());
        EXPECT_EQ(file_linux_name(text, length), c.path) << '"' << c.name << '"';
        char* copy = file_normalize_name(text, length);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.path) << '"' << c.name << '"';
        free(copy);
    }
    // A command line keeps its words: only its backslashes change.
    const std::string command = "prog. a\\b. ";
    char* line = file_normalize_command(reinterpret_cast<const uint8_t*>(command.data()),
                                        static_cast<int32_t>(command.size()));
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "prog. a/b. ");
    free(line);
}

// Every statement that takes a name reads a spelling padded with blanks or ending in a
// dot, in the file's name or in a folder's, as the file itself: nothing new is made
// beside it.
class NameSpellingTest : public InTempFolderTest {
protected:
    NameSpellingTest() : InTempFolderTest("rt-spelling") {}
    int32_t error_of(const std::function<void()>& statement) {
        statement();
        return rt_test_take_error();
    }
    // The entries of the folder and of SUB, sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const char* folder : {".", "SUB"}) {
            std::vector<PlatDirEntry> found;
            EXPECT_TRUE(plat_list_directory(folder, &found));
            for (const PlatDirEntry& entry : found)
                if (entry.name != "." && entry.name != "..")
                    names.push_back(std::string(folder) + "/" + entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(NameSpellingTest, OpenKillNameAndTheExistenceTestTakeTheFileItself) {
    struct Case {
        const char* spelling;
        const char* file;  // the file it names
    } cases[] = {
        {"DATA.TXT    ", "DATA.TXT"},          {"DATA.TXT.", "DATA.TXT"},
        {"SUB. /DATA.TXT", "SUB/DATA.TXT"},    {"SUB  \\DATA.TXT", "SUB/DATA.TXT"},
        {"SUB\\.\\DATA.TXT ", "SUB/DATA.TXT"}, {"SUB\\..\\DATA.TXT.", "DATA.TXT"},
    };
    ASSERT_EQ(mkdir("SUB", 0755), 0);
    const std::vector<std::string> all = {"./DATA.TXT", "./SUB", "SUB/DATA.TXT"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.spelling + "\"");
        write_file("DATA.TXT", "top\r\n");
        write_file("SUB/DATA.TXT", "sub\r\n");
        const std::string before = read_file(c.file);
        EXPECT_EQ(file_exists(temp_string(c.spelling)), -1);

        basic_open(temp_string(c.spelling), OPEN_INPUT, 0, 0, 1, 0, 0);
        ASSERT_EQ(rt_test_take_error(), 0);
        BasicString* line = bstr_new(0, 0);
        basic_line_input_file(1, line);
        EXPECT_EQ(text_of(line) + "\r\n", before);
        bstr_free(line);
        basic_close(1, 1);

        basic_open(temp_string(c.spelling), OPEN_OUTPUT, 0, 0, 1, 0, 0);
        ASSERT_EQ(rt_test_take_error(), 0);
        basic_print_file(1, temp_string("new"), 0, 0, 1);
        basic_close(1, 1);
        EXPECT_EQ(read_file(c.file), "new\r\n");
        EXPECT_EQ(entries(), all) << "OUTPUT made another file";

        EXPECT_EQ(error_of([&] { basic_name(temp_string(c.spelling), temp_string("MOVED. ")); }),
                  0);
        EXPECT_FALSE(plat_is_regular_file(c.file));
        EXPECT_EQ(read_file("MOVED"), "new\r\n");
        EXPECT_EQ(error_of([&] { basic_name(temp_string("MOVED  "), temp_string(c.spelling)); }),
                  0);
        EXPECT_EQ(entries(), all) << "NAME left another name";

        EXPECT_EQ(error_of([&] { basic_kill(temp_string(c.spelling)); }), 0);
        EXPECT_FALSE(plat_is_regular_file(c.file));
        EXPECT_EQ(file_exists(temp_string(c.spelling)), 0);
    }
}

// A part of dots and blanks with a blank before a dot is padding, not "." or "..":
// it names nothing, as a part of blanks alone does. OPEN FOR OUTPUT makes no file of
// another name (" ." from " . "), and KILL takes no such file that is there.
TEST_F(NameSpellingTest, APartOfDotsWithABlankBeforeOneNamesNothing) {
    struct Case {
        const char* spelling;
        const char* path;
    } cases[] = {
        {" . ", ""},
        {". .", ""},
        {"..  .", ""},
        {" ..  ", ""},
        {"SUB\\ . ", "SUB/"},
        {"SUB\\. .", "SUB/"},
        // Dots alone keep their meaning.
        {".. ", ".."},
        {"SUB\\. ", "SUB/."},
        {"... ", "..."},
    };
    ASSERT_EQ(mkdir("SUB", 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.spelling + "\"");
        const std::string name = c.spelling;
        EXPECT_EQ(file_linux_name(reinterpret_cast<const uint8_t*>(name.data()),
                                  static_cast<int32_t>(name.size())),
                  c.path);
        if (*c.path == 0 || c.path[strlen(c.path) - 1] == '/') {
            EXPECT_NE(
                error_of([&] { basic_open(temp_string(c.spelling), OPEN_OUTPUT, 0, 0, 1, 0, 0); }),
                0);
            basic_close(1, 1);
            EXPECT_EQ(entries(), std::vector<std::string>{"./SUB"}) << "OUTPUT made a file";
        }
    }
    write_file(" .", "kept");
    write_file("SUB/. .", "kept");
    EXPECT_EQ(error_of([&] { basic_kill(temp_string(" . ")); }), 53);
    EXPECT_EQ(error_of([&] { basic_kill(temp_string("SUB\\. .")); }), 53);
    EXPECT_EQ(read_file(" ."), "kept");
    EXPECT_EQ(read_file("SUB/. ."), "kept");
}

// A part of padding alone (an empty fixed-length field between two '\\') before
// another part stays as written: dropped, it would move the rest of the name up one
// folder, and "\\" + blank field + "\\*.*" would name the files of the root. Only a
// last part of padding goes.
TEST_F(NameSpellingTest, PaddingAloneBeforeAnotherPartKeepsTheNameWhereItWas) {
    struct Case {
        const char* spelling;
        const char* path;
    } cases[] = {
        {"\\   \\*.*", "/   /*.*"},
        {"SUB\\   \\*.*", "SUB/   /*.*"},
        {"SUB\\ . \\DATA.TXT", "SUB/ . /DATA.TXT"},
        {"SUB\\. .\\DATA.TXT.", "SUB/. ./DATA.TXT"},
        {"   \\DATA.TXT", "   /DATA.TXT"},
        {"SUB\\   ", "SUB/"},
    };
    for (const Case& c : cases) {
        const std::string name = c.spelling;
        EXPECT_EQ(file_linux_name(reinterpret_cast<const uint8_t*>(name.data()),
                                  static_cast<int32_t>(name.size())),
                  c.path)
            << '"' << c.spelling << '"';
    }
    ASSERT_EQ(mkdir("SUB", 0755), 0);
    write_file("SUB/DATA.TXT", "kept");
    write_file("SUB/OTHER", "kept");
    EXPECT_EQ(error_of([&] { basic_kill(temp_string("SUB\\   \\*.*")); }), 53);
    EXPECT_NE(error_of([&] {
                  basic_open(temp_string("SUB\\ . \\DATA.TXT"), OPEN_OUTPUT, 0, 0, 1, 0, 0);
              }),
              0);
    basic_close(1, 1);
    EXPECT_NE(error_of([&] { basic_name(temp_string("SUB\\  \\OTHER"), temp_string("MOVED")); }),
              0);
    EXPECT_EQ(read_file("SUB/DATA.TXT"), "kept");
    EXPECT_EQ(read_file("SUB/OTHER"), "kept");
    EXPECT_EQ(entries(), (std::vector<std::string>{"./SUB", "SUB/DATA.TXT", "SUB/OTHER"}));
}

TEST_F(FilesTest, FreefileCloseAndSlotReuse) {
    EXPECT_EQ(basic_freefile(), 1);
    ASSERT_EQ(open("a", OPEN_OUTPUT, 1), 0);
    ASSERT_EQ(open("b", OPEN_OUTPUT, 3), 0);
    EXPECT_EQ(basic_freefile(), 2);
    int32_t slot = file_slot_of_number(3);
    uint64_t serial = file_slot_table[slot].serial;
    basic_close(7, 1);  // not open: nothing
    EXPECT_EQ(rt_test_take_error(), 0);
    basic_close(3, 1);
    EXPECT_EQ(file_slot_of_number(3), -1);
    ASSERT_EQ(open("c", OPEN_OUTPUT, 5), 0);
    EXPECT_EQ(file_slot_of_number(5), slot);  // the freed index comes back first
    EXPECT_GT(file_slot_table[slot].serial, serial);
    basic_close(0, 0);
    EXPECT_EQ(basic_freefile(), 1);
    EXPECT_FALSE(file_slot_is_open(slot));
}

TEST_F(FilesTest, ASecondOpenerIsRefusedWhatTheFirstDenies) {
    write_file("shared.txt", "s");
    ASSERT_EQ(open("shared.txt", OPEN_BINARY, 1, 0, OPEN_LOCK_READ_WRITE), 0);
    EXPECT_EQ(open("shared.txt", OPEN_INPUT, 2), 70);
    basic_close(1, 1);
    ASSERT_EQ(open("shared.txt", OPEN_BINARY, 1, 0, OPEN_LOCK_WRITE), 0);
    EXPECT_EQ(open("shared.txt", OPEN_INPUT, 2), 0);    // reading is shared
    EXPECT_EQ(open("shared.txt", OPEN_APPEND, 3), 70);  // writing is not
}

TEST_F(FilesTest, ARecordBufferTheMemoryCannotHoldFailsTheOpen) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer ends the process on such a request
    EXPECT_EQ(open("r.dat", OPEN_RANDOM, 1, 0, 0, int64_t{1} << 60, 1), 7);
    EXPECT_EQ(file_slot_of_number(1), -1);
    EXPECT_EQ(basic_freefile(), 1);
#endif
    ASSERT_EQ(open("r.dat", OPEN_RANDOM, 1, 0, 0, 10, 1), 0);
    int32_t slot = file_slot_of_number(1);
    EXPECT_EQ(file_slot_table[slot].record_length, 10);
    ASSERT_NE(file_slot_table[slot].record_buffer, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(file_slot_table[slot].record_buffer[i], 0);
}

// ---- Position queries ----

TEST_F(FilesTest, LocAndSeekCountBlocksRecordsAndBytes) {
    write_file("data.bin", std::string(300, 'x'));
    ASSERT_EQ(open("data.bin", OPEN_INPUT, 1), 0);
    ASSERT_EQ(open("data.bin", OPEN_RANDOM, 2, 0, 0, 10, 1), 0);
    ASSERT_EQ(open("data.bin", OPEN_BINARY, 3), 0);
    struct Case {
        int32_t number;
        int64_t position;  // byte position set through the slot
        int64_t loc, seek;
    } cases[] = {
        {1, 0, 1, 1},  {1, 1, 1, 2},  {1, 128, 1, 129}, {1, 129, 2, 130},
        {2, 20, 3, 3}, {2, 25, 3, 3}, {3, 0, 0, 1},     {3, 17, 17, 18},
    };
    for (const Case& c : cases) {
        file_seek_slot(file_slot_of_number(c.number), c.position);
        EXPECT_EQ(basic_loc(c.number), c.loc) << c.number << " at " << c.position;
        EXPECT_EQ(basic_seek_fn(c.number), c.seek) << c.number << " at " << c.position;
    }
    basic_seek(2, 4);  // record 4
    EXPECT_EQ(file_slot_table[file_slot_of_number(2)].position, 30);
    basic_seek(3, 4);  // byte 4
    EXPECT_EQ(file_slot_table[file_slot_of_number(3)].position, 3);
    basic_seek(1, 0);
    EXPECT_EQ(rt_test_take_error(), 63);
    basic_seek(2, 0);
    EXPECT_EQ(rt_test_take_error(), 63);
    basic_seek(9, 1);
    EXPECT_EQ(rt_test_take_error(), 52);
    EXPECT_EQ(basic_loc(9), 0);
    EXPECT_EQ(rt_test_take_error(), 52);
    EXPECT_EQ(basic_lof(9), 0);
    EXPECT_EQ(rt_test_take_error(), 52);
    EXPECT_EQ(basic_eof(9), 0);
    EXPECT_EQ(rt_test_take_error(), 52);
}

// ---- The slot layer ----

TEST_F(FilesTest, ShortReadZeroFillsAndSetsTheEnd) {
    write_file("hundred.bin", std::string(100, 'h'));
    std::string name = path("hundred.bin");
    int32_t slot = file_open_slot(name.c_str(), 1, 0, FILE_OPEN_EXISTING);
    ASSERT_GE(slot, 0);
    uint8_t buffer[10];
    memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(file_read_slot(slot, 95, buffer, 10), FILE_SHORT_READ);
    EXPECT_EQ(file_last_read_count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 'h');
    for (int i = 5; i < 10; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(file_slot_short_read(slot), 1);
    EXPECT_EQ(file_tell_slot(slot), 100);
    EXPECT_EQ(file_slot_at_eof(slot), 1);
    EXPECT_EQ(file_read_slot(slot, 0, buffer, 0), 0);
    EXPECT_EQ(file_slot_short_read(slot), 0);
    EXPECT_EQ(file_write_slot(slot, 0, buffer, 1), FILE_WRONG_ACCESS);
    EXPECT_EQ(file_read_slot(slot, -5, buffer, 1), FILE_NEGATIVE);
    EXPECT_EQ(file_read_slot(slot, 0, buffer, -1), FILE_NEGATIVE);
    EXPECT_EQ(file_close_slot(slot), 0);
    EXPECT_EQ(file_close_slot(slot), FILE_BAD_SLOT);
    EXPECT_EQ(file_read_slot(slot, 0, buffer, 1), FILE_BAD_SLOT);
    EXPECT_EQ(file_read_slot(-1, 0, buffer, 1), FILE_BAD_SLOT);
}

TEST_F(FilesTest, NumberMapGrowsToTheNumberAskedAbout) {
    EXPECT_EQ(file_number_in_use(200), 0);
    EXPECT_GE(file_number_map_size, 200);
    EXPECT_EQ(file_lowest_free_number(), 1);
    EXPECT_EQ(file_number_in_use(0), FILE_BAD_SLOT);
    EXPECT_EQ(file_number_in_use(FILE_NUMBER_MAX + 1), FILE_BAD_SLOT);
}

TEST_F(FilesTest, LocksAreMandatoryExclusiveAndUnlockOnlyExactRanges) {
    write_file("lock.bin", std::string(100, 'l'));
    std::string name = path("lock.bin");
    int32_t a = file_open_slot(name.c_str(), 3, 0, FILE_OPEN_FALLBACK);
    int32_t b = file_open_slot(name.c_str(), 3, 0, FILE_OPEN_FALLBACK);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    uint8_t byte = 0;
    EXPECT_EQ(file_lock_slot_range(a, 10, 19), 0);
    EXPECT_EQ(file_lock_slot_range(b, 15, 30), FILE_DENIED);  // overlaps
    EXPECT_EQ(file_lock_slot_range(a, 19, 19), FILE_DENIED);  // also for the owner
    EXPECT_EQ(file_read_slot(b, 12, &byte, 1), FILE_DENIED);
    EXPECT_EQ(file_write_slot(b, 19, &byte, 1), FILE_DENIED);
    EXPECT_EQ(file_read_slot(a, 12, &byte, 1), 0);  // the owner reads its range
    EXPECT_EQ(file_read_slot(b, 20, &byte, 1), 0);
    EXPECT_EQ(file_unlock_slot_range(a, 10, 18), FILE_DENIED);  // not the exact range
    EXPECT_EQ(file_unlock_slot_range(b, 10, 19), FILE_DENIED);  // not b's lock
    EXPECT_EQ(file_unlock_slot_range(a, 10, 19), 0);
    EXPECT_EQ(file_read_slot(b, 12, &byte, 1), 0);
    EXPECT_EQ(file_lock_slot_range(a, -1, -1), 0);  // the whole file and beyond
    EXPECT_EQ(file_write_slot(b, 5000, &byte, 1), FILE_DENIED);
    EXPECT_EQ(file_lock_slot_range(a, 0, -2), FILE_NEGATIVE);
    EXPECT_EQ(file_lock_slot_range(a, -2, 5), FILE_NEGATIVE);
    file_close_slot(a);  // closing drops its locks
    EXPECT_EQ(file_write_slot(b, 5000, &byte, 1), 0);
    file_close_slot(b);
}

TEST_F(FilesTest, ReadWholeReadsAFileForTheFontLoader) {
    write_file("font.bin", std::string("\0\1\2font", 7));
    std::string name = path("font.bin");
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(
        file_read_whole(reinterpret_cast<const uint8_t*>(name.data()), name.size(), &data, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("\0\1\2font", 7));
    free(data);
    std::string missing = path("none.bin");
    EXPECT_FALSE(file_read_whole(reinterpret_cast<const uint8_t*>(missing.data()), missing.size(),
                                 &data, &size));
    EXPECT_EQ(basic_freefile(), 1);
}

// What `run` answers when run in a child process of the test: its exit code, or -1 when
// the child has not ended within 10 seconds (it is then ended, so that a statement
// that hangs fails the test instead of holding it up).
int run_in_child(const std::function<int()>& run) {
    pid_t pid = fork();
    if (pid == 0) _exit(run());
    if (pid < 0) return -2;
    for (int step = 0; step < 1000; ++step) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A named pipe that no other program has open: every statement that opens it returns
// at once, refusing it (a pipe cannot be positioned), and leaves it as it was.
TEST_F(FilesTest, ANamedPipeThatNobodyHasOpenIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0666), 0);
    const std::string name = path("pipe");
    auto open_as = [&](int32_t mode) { return [this, mode] { return open("pipe", mode, 1); }; };
    struct Case {
        const char* what;
        std::function<int()> run;
        int answer;
    } cases[] = {
        {"OPEN FOR INPUT", open_as(OPEN_INPUT), 70},
        {"OPEN FOR OUTPUT", open_as(OPEN_OUTPUT), 70},
        {"OPEN FOR APPEND", open_as(OPEN_APPEND), 70},
        {"OPEN FOR RANDOM", open_as(OPEN_RANDOM), 70},
        {"OPEN FOR BINARY", open_as(OPEN_BINARY), 70},
        {"BLOAD",
         [&] {
             basic_bload(temp_string(name), 0, 0);
             return rt_test_take_error();
         },
         53},
        {"BSAVE",
         [&] {
             basic_bsave(temp_string(name), 0, 1);
             return rt_test_take_error();
         },
         64},
        {"the font loader's read",
         [&] {
             uint8_t* data = nullptr;
             size_t size = 0;
             return file_read_whole(reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                                    &data, &size)
                        ? 1
                        : 0;
         },
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(run_in_child(c.run), c.answer) << c.what;
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Runs `run` (in a child process of the test) while the system holds each open of a
// name that ends in `name` until a helper thread has let it go; before the `nth` such
// open (from 1) the helper renames `replacement` over the name. So the name is
// swapped between the runtime's look at it and that open, every time.
int run_with_name_swapped(const std::string& name, const std::string& replacement, int nth,
                          const std::function<int()>& run) {
    std::atomic<int> listener{-1};
    std::thread helper([&] {
        while (listener.load() < 0) std::this_thread::yield();
        int opens = 0;
        for (;;) {
            seccomp_notif request{};
            seccomp_notif_resp response{};
            if (ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The same address space: the path argument can be read directly.
            const char* path = reinterpret_cast<const char*>(request.data.args[1]);
            std::string text = path ? path : "";
            if (text.size() >= name.size() &&
                text.compare(text.size() - name.size(), name.size(), name) == 0 && ++opens == nth)
                rename(replacement.c_str(), text.c_str());
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    });
    helper.detach();  // the child ends with _exit, the helper with it
    // Only this thread's opens go to the helper: the filter is set after the helper
    // started, without reaching other threads.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 200;
    long fd =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (fd < 0) return 201;
    listener.store(static_cast<int>(fd));
    return run();
}

// A name that the runtime found to be a plain file and that has become a named pipe
// by the time a statement opens it again (a second descriptor for the share marks of
// a write-only open; the claim that a deletion or a rename makes; the copy that a
// rename onto another file system reads): the open does not wait for a writer that
// never comes, and the statement ends.
TEST_F(FilesTest, ANameThatBecomesANamedPipeBetweenTheLookAndTheOpenDoesNotHoldUp) {
    // A folder on another file system, where the machine has one (/dev/shm is
    // usually memory), for a rename that copies.
    std::string elsewhere = rt_test_make_temp_folder("../dev/shm/rt-files");
    struct stat here_info, elsewhere_info;
    bool copies = !elsewhere.empty() && stat(dir.c_str(), &here_info) == 0 &&
                  stat(elsewhere.c_str(), &elsewhere_info) == 0 &&
                  here_info.st_dev != elsewhere_info.st_dev;
    struct Case {
        const char* what;
        int nth;  // the open of the name before which it becomes the pipe
        std::function<void(const std::string&)> run;
        int answer;
    } cases[] = {
        {"OPEN FOR OUTPUT", 2,
         [this](const std::string& n) {
             basic_open(temp_string(path(n)), OPEN_OUTPUT, 0, 0, 1, 0, 0);
         },
         0},
        {"BSAVE", 2, [this](const std::string& n) { basic_bsave(temp_string(path(n)), 0, 1); }, 0},
        {"KILL", 1, [this](const std::string& n) { basic_kill(temp_string(path(n))); }, 0},
        {"NAME", 1,
         [this](const std::string& n) {
             basic_name(temp_string(path(n)), temp_string(path(n + ".new")));
         },
         0},
        // The copy finds no plain file under the name it looked at.
        {"NAME onto another file system", 2,
         [&](const std::string& n) {
             basic_name(temp_string(path(n)), temp_string(elsewhere + "/" + n));
         },
         53},
    };
    int number = 0;
    for (const Case& c : cases) {
        if (c.answer == 53 && !copies) continue;  // no other file system here
        const std::string name = "swap" + std::to_string(++number);
        write_file(name, "");
        ASSERT_EQ(mkfifo(path(name + ".pipe").c_str(), 0666), 0);
        int answer = run_in_child([&] {
            return run_with_name_swapped("/" + name, path(name + ".pipe"), c.nth, [&] {
                c.run(name);
                return rt_test_take_error();
            });
        });
        EXPECT_EQ(answer, c.answer) << c.what;
        struct stat info;
        EXPECT_EQ(stat(path(name + ".pipe").c_str(), &info), -1) << c.what << ": not swapped";
    }
    EXPECT_TRUE(rt_test_remove_folder(elsewhere));
}

// A named pipe that another program reads: a statement that would write it is refused
// without opening it, so the reader never sees a writer come and go (which ends the
// read of a program that waits for its writer, as `cat` does).
TEST_F(FilesTest, ARefusedNamedPipeIsNotOpenedUnderItsReader) {
    struct Case {
        const char* what;
        std::function<int(const std::string&)> run;
        int answer;
    } cases[] = {
        {"OPEN FOR OUTPUT", [this](const std::string& n) { return open(n, OPEN_OUTPUT, 1); }, 70},
        {"OPEN FOR APPEND", [this](const std::string& n) { return open(n, OPEN_APPEND, 1); }, 70},
        {"OPEN FOR RANDOM", [this](const std::string& n) { return open(n, OPEN_RANDOM, 1); }, 70},
        {"OPEN FOR BINARY", [this](const std::string& n) { return open(n, OPEN_BINARY, 1); }, 70},
        {"BSAVE",
         [this](const std::string& n) {
             basic_bsave(temp_string(path(n)), 0, 1);
             return rt_test_take_error();
         },
         64},
    };
    int number = 0;
    for (const Case& c : cases) {
        const std::string name = "read" + std::to_string(++number);
        ASSERT_EQ(mkfifo(path(name).c_str(), 0666), 0);
        int reader = ::open(path(name).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(run_in_child([&] { return c.run(name); }), c.answer) << c.what;
        // A writer that has come and gone leaves the reader at its end: POLLHUP.
        pollfd entry{reader, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 0) >= 0, true);
        EXPECT_EQ(entry.revents & POLLHUP, 0) << c.what << ": a writer came and went";
        close(reader);
    }
}

}  // namespace
// How many times `run`, run in a child process of the test, asks the system for a
// file's size (fstat and its kin); a negative answer when it cannot be counted.
int count_size_asks(const std::function<void()>& run) {
    return run_in_child([&] {
        std::atomic<int> listener{-1};
        std::atomic<int> asks{0};
        std::thread helper([&] {
            while (listener.load() < 0) std::this_thread::yield();
            for (;;) {
                seccomp_notif request{};
                seccomp_notif_resp response{};
                if (ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                asks.fetch_add(1);
                response.id = request.id;
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_SEND, &response);
            }
        });
        helper.detach();  // the child ends with _exit, the helper with it
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 200;
        long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                          &program);
        if (fd < 0) return 201;
        listener.store(static_cast<int>(fd));
        run();
        return std::min(asks.load(), 199);
    });
}

// A FOR OUTPUT file that the program rewrites from a SEEK back: its PRINT # statements
// ask the system for the file's size once, not once each, while they write within the
// file's old bytes (a rerun cuts nothing below that size).
TEST_F(FilesTest, PrintAfterASeekBackAsksForTheFilesSizeOnce) {
    ASSERT_EQ(open("rewrite.txt", OPEN_OUTPUT, 1), 0);
    for (int32_t i = 0; i < 20; ++i) RT_STATEMENT(1, print(1, "abcdefgh", 0, 0, 1));
    basic_seek(1, 1);
    int asks = count_size_asks([&] {
        for (int32_t i = 0; i < 10; ++i) RT_STATEMENT(2, print(1, "ABCDEFGH", 0, 0, 1));
    });
    EXPECT_EQ(asks, 1);
    file_close_all();
    std::string expected;
    for (int32_t i = 0; i < 20; ++i) expected += i < 10 ? "ABCDEFGH\r\n" : "abcdefgh\r\n";
    EXPECT_EQ(read_file("rewrite.txt"), expected);
}
