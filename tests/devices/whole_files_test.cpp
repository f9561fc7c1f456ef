// BSAVE and BLOAD against the emulated memory and real files, the FILES listing read
// from the text screen, and the existence tests, in a temporary folder.
#include "devices/whole_files.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/number_scan.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/composer.h"
#include "display/input_editor.h"
#include "display/keyboard.h"
#include "platform/platform.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_test.h"
#include "tests/support/test_startup.h"

namespace {

// The characters of a row of the 80-column text screen.
std::string screen_row(int row) {
    std::string text(80, ' ');
    for (int column = 0; column < 80; ++column)
        text[column] = static_cast<char>(mem_conventional[0xB8000 + ((row - 1) * 80 + column) * 2]);
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

class WholeFilesTest : public TempFolderTest {
protected:
    WholeFilesTest() : TempFolderTest("rt-whole") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        basic_def_seg(0, 0);
    }
    void TearDown() override {
        basic_def_seg(0, 0);
        TempFolderTest::TearDown();
    }
    bool exists(const std::string& name) {
        struct stat info;
        return stat(path(name).c_str(), &info) == 0;
    }
    int32_t bsave(const std::string& name, int32_t offset, int32_t length) {
        basic_bsave(temp_string(path(name)), offset, length);
        return rt_test_take_error();
    }
    int32_t bload(const std::string& name, int32_t offset = 0, int32_t given = 0) {
        basic_bload(temp_string(path(name)), offset, given);
        return rt_test_take_error();
    }
    static void fill(size_t address, size_t count, uint8_t seed) {
        for (size_t i = 0; i < count; ++i)
            mem_conventional[address + i] = static_cast<uint8_t>(seed + i * 7);
    }
    static bool filled(size_t address, size_t count, uint8_t seed) {
        for (size_t i = 0; i < count; ++i)
            if (mem_conventional[address + i] != static_cast<uint8_t>(seed + i * 7)) return false;
        return true;
    }
    static std::string header(uint16_t segment, uint16_t offset, uint16_t length) {
        const char bytes[] = {'\xFD',
                              static_cast<char>(segment & 0xFF),
                              static_cast<char>(segment >> 8),
                              static_cast<char>(offset & 0xFF),
                              static_cast<char>(offset >> 8),
                              static_cast<char>(length & 0xFF),
                              static_cast<char>(length >> 8)};
        return std::string(bytes, 7);
    }
};

// ---- BSAVE and BLOAD ----

TEST_F(WholeFilesTest, BsaveWritesTheHeaderAndBloadPutsTheBytesBack) {
    fill(0xB8000, 10, 0x30);
    basic_def_seg(0xB800, 1);
    ASSERT_EQ(bsave("s.bin", 0, 10), 0);
    std::string bytes = read_file("s.bin");
    ASSERT_EQ(bytes.size(), 17u);
    EXPECT_EQ(bytes.substr(0, 7), header(0xB800, 0, 10));
    EXPECT_EQ(memcmp(bytes.data() + 7, mem_conventional + 0xB8000, 10), 0);

    // With an offset the DEF SEG segment decides, whatever the file names.
    mem_conventional[0x9000A] = 0x77;
    basic_def_seg(0x9000, 1);
    ASSERT_EQ(bload("s.bin", 0, 1), 0);
    EXPECT_TRUE(filled(0x90000, 10, 0x30));
    EXPECT_EQ(mem_conventional[0x9000A], 0x77);

    // Without one, the stored place.
    memset(mem_conventional + 0xB8000, 0, 10);
    ASSERT_EQ(bload("s.bin"), 0);
    EXPECT_TRUE(filled(0xB8000, 10, 0x30));

    // Negative offsets and lengths wrap to 16 bits: -1 is &HFFFF.
    basic_def_seg(0x1000, 1);
    fill(0x1FFFF, 3, 0x40);
    ASSERT_EQ(bsave("w.bin", -1, 3), 0);
    EXPECT_EQ(read_file("w.bin").substr(0, 7), header(0x1000, 0xFFFF, 3));
    ASSERT_EQ(bsave("n.bin", 0, -65535), 0);  // a length of 1
    EXPECT_EQ(read_file("n.bin").size(), 8u);
}

TEST_F(WholeFilesTest, LengthsOf65536AndOfZero) {
    basic_def_seg(0x2000, 1);
    fill(0x20000, 65536, 0x11);
    ASSERT_EQ(bsave("big.bin", 0, 65536), 0);
    std::string bytes = read_file("big.bin");
    ASSERT_EQ(bytes.size(), 65543u);
    EXPECT_EQ(bytes.substr(0, 7), header(0x2000, 0, 0));
    memset(mem_conventional + 0x20000, 0, 65536);
    ASSERT_EQ(bload("big.bin"), 0);
    EXPECT_TRUE(filled(0x20000, 65536, 0x11));

    ASSERT_EQ(bsave("empty.bin", 0, 0), 0);
    EXPECT_EQ(read_file("empty.bin"), header(0x2000, 0, 0));
    memset(mem_conventional + 0x20000, 0x5A, 16);
    ASSERT_EQ(bload("empty.bin"), 0);
    EXPECT_EQ(mem_conventional[0x20000], 0x5A);
}

TEST_F(WholeFilesTest, AStoredZeroLoadsAtMostOneSegment) {
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251 + 1);
    write_file("long.bin", header(0x2000, 0, 0) + data);
    mem_conventional[0x30000] = 0xEE;
    ASSERT_EQ(bload("long.bin"), 0);
    EXPECT_EQ(memcmp(mem_conventional + 0x20000, data.data(), 65536), 0);
    EXPECT_EQ(mem_conventional[0x30000], 0xEE);
}

TEST_F(WholeFilesTest, TheEndOfMemoryBoundsBothWays) {
    // &HFFFF:&HFFFF is byte 1,114,095: four bytes reach the end exactly.
    basic_def_seg(0xFFFF, 1);
    fill(1114095, 4, 0x61);
    ASSERT_EQ(bsave("e.bin", 0xFFFF, 4), 0);
    EXPECT_EQ(read_file("e.bin").size(), 11u);
    memset(mem_conventional + 1114095, 0, 4);
    ASSERT_EQ(bload("e.bin"), 0);
    EXPECT_TRUE(filled(1114095, 4, 0x61));

    EXPECT_EQ(bsave("f.bin", 0xFFFF, 5), 6);
    EXPECT_FALSE(exists("f.bin"));
    EXPECT_EQ(bsave("g.bin", 0xFFF0, 65536), 6);
    EXPECT_FALSE(exists("g.bin"));

    write_file("h.bin", header(0xFFFF, 0xFFFF, 5) + "vwxyz");
    memset(mem_conventional + 1114095, 0, 4);
    EXPECT_EQ(bload("h.bin"), 6);
    EXPECT_EQ(bload("h.bin", 0xFFFF, 1), 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mem_conventional[1114095 + i], 0) << i;
    EXPECT_EQ(bload("h.bin", 0xFFFB, 1), 0);  // five bytes from 1,114,091 fit
    EXPECT_EQ(memcmp(mem_conventional + 1114091, "vwxyz", 5), 0);
}

TEST_F(WholeFilesTest, BsaveAndBloadErrors) {
    mkdir(path("folder").c_str(), 0755);
    write_file("bad.bin", "\xFE" + header(0x9000, 0, 4).substr(1) + "abcd");
    write_file("short.bin", header(0x9000, 0, 10) + "abcd");
    write_file("stub.bin", std::string("\xFD\x00\x90", 3));
    memset(mem_conventional + 0x90000, 0x33, 16);

    struct Case {
        const char* what;
        bool save;
        const char* name;
        int32_t offset;
        int32_t length;  // BSAVE only
        int32_t given;   // BLOAD only
        int32_t error;
    } cases[] = {
        {"offset 65536", true, "o.bin", 65536, 1, 0, 6},
        {"offset -65537", true, "o.bin", -65537, 1, 0, 6},
        {"length 65537", true, "o.bin", 0, 65537, 0, 6},
        {"length -65537", true, "o.bin", 0, -65537, 0, 6},
        {"a folder that is missing", true, "none/o.bin", 0, 1, 0, 64},
        {"a folder as the name", true, "folder", 0, 1, 0, 64},
        {"BLOAD offset 65536", false, "bad.bin", 65536, 0, 1, 6},
        {"a missing file", false, "missing.bin", 0, 0, 0, 53},
        {"a folder", false, "folder", 0, 0, 0, 53},
        {"a first byte other than FD", false, "bad.bin", 0, 0, 0, 54},
        {"a header cut short", false, "stub.bin", 0, 0, 0, 54},
    };
    basic_def_seg(0x9000, 1);
    for (const Case& c : cases) {
        int32_t error =
            c.save ? bsave(c.name, c.offset, c.length) : bload(c.name, c.offset, c.given);
        EXPECT_EQ(error, c.error) << c.what;
        if (c.save && c.error == 6) {
            EXPECT_FALSE(exists(c.name)) << c.what;
        }
        for (int i = 0; i < 16; ++i) ASSERT_EQ(mem_conventional[0x90000 + i], 0x33) << c.what;
    }

    // A header promising 10 bytes with 4 present: the 4 arrive, then 54.
    EXPECT_EQ(bload("short.bin"), 54);
    EXPECT_EQ(memcmp(mem_conventional + 0x90000, "abcd", 4), 0);
    EXPECT_EQ(mem_conventional[0x90004], 0x33);

    // Nothing happens while an error is pending.
    rt_raise_error(5);
    basic_bsave(temp_string(path("p.bin")), 0, 1);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_FALSE(exists("p.bin"));
}

// A BSAVE that cannot write its whole image (a full disk; a file-size limit here)
// raises 75 and leaves the earlier image as it was; one that fits replaces it in the
// same file, so that a second name of the file shows the new image too.
TEST_F(WholeFilesTest, ABsaveWithoutRoomForItsImageLeavesTheEarlierFile) {
    basic_def_seg(0x9000, 1);
    fill(0x90000, 64, 0x21);
    ASSERT_EQ(bsave("keep.bin", 0, 64), 0);
    const std::string earlier = read_file("keep.bin");
    ASSERT_EQ(earlier.size(), 71u);
    ASSERT_EQ(link(path("keep.bin").c_str(), path("also.bin").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path("keep.bin").c_str(), &before), 0);

    fill(0x90000, 4000, 0x55);
    {
        FileSizeLimit limit(40);
        ASSERT_TRUE(limit.set);
        EXPECT_EQ(bsave("keep.bin", 0, 4000), 75);
    }
    EXPECT_EQ(read_file("keep.bin"), earlier);
    ASSERT_EQ(bload("keep.bin"), 0);
    EXPECT_TRUE(filled(0x90000, 64, 0x21));

    struct Case {
        int32_t length;
        uint8_t seed;
    } cases[] = {{10, 0x61}, {4000, 0x71}};  // smaller and larger than what is there
    for (const Case& c : cases) {
        fill(0x90000, static_cast<size_t>(c.length), c.seed);
        ASSERT_EQ(bsave("keep.bin", 0, c.length), 0) << c.length;
        std::string bytes = read_file("also.bin");
        ASSERT_EQ(bytes.size(), 7u + static_cast<size_t>(c.length)) << c.length;
        EXPECT_EQ(bytes.substr(0, 7), header(0x9000, 0, static_cast<uint16_t>(c.length)));
        EXPECT_EQ(memcmp(bytes.data() + 7, mem_conventional + 0x90000, bytes.size() - 7), 0);
        struct stat after;
        ASSERT_EQ(stat(path("keep.bin").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// What `run` answers in a child process in which the system reports that the file
// system cannot reserve room (fallocate: not supported), as ext2, NFS before 4.2 and
// many FUSE file systems do. -1: the child did not end normally.
int in_child_without_fallocate(const std::function<int()>& run) {
    pid_t pid = fork();
    if (pid == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(200);
        _exit(run());
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// On a file system that cannot reserve room, BSAVE still replaces an earlier image of
// several blocks, smaller or larger than the new one; one that cannot write its whole
// image (a file-size limit between the two sizes) raises 75 and leaves the earlier
// image as it was.
TEST_F(WholeFilesTest, ABsaveOnAFileSystemWithoutReservedRoomReplacesOrKeepsTheEarlierFile) {
    struct Case {
        int32_t length;
        uint8_t seed;
        rlim_t limit;  // 0: none
        int32_t answer;
    } cases[] = {{10, 0x61, 0, 0}, {5000, 0x71, 0, 0}, {5000, 0x31, 4000, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        basic_def_seg(0x9000, 1);
        fill(0x90000, 3000, 0x21);
        ASSERT_EQ(bsave("big.bin", 0, 3000), 0);
        const std::string earlier = read_file("big.bin");
        fill(0x90000, static_cast<size_t>(c.length), c.seed);
        EXPECT_EQ(in_child_without_fallocate([&] {
                      std::optional<FileSizeLimit> limit;
                      if (c.limit) limit.emplace(c.limit);
                      return bsave("big.bin", 0, c.length);
                  }),
                  c.answer);
        std::string bytes = read_file("big.bin");
        if (c.answer != 0) {
            EXPECT_TRUE(bytes == earlier) << "the earlier image changed";
            continue;
        }
        ASSERT_EQ(bytes.size(), 7u + static_cast<size_t>(c.length));
        EXPECT_EQ(bytes.substr(0, 7), header(0x9000, 0, static_cast<uint16_t>(c.length)));
        EXPECT_EQ(memcmp(bytes.data() + 7, mem_conventional + 0x90000, bytes.size() - 7), 0);
    }
}

// A program empties the BIOS keyboard buffer and BLOADs keys of its own into it:
// head, tail and cells from &H41A on. The cells last held characters typed beyond
// ASCII (é, and the note, whose byte is Enter's), left unread; INPUT then reads the
// loaded keys as keys, the loaded Enter ending the line. A real Enter typed after
// the load ends the line should the loaded one be taken for a character.
TEST_F(WholeFilesTest, KeysBloadedIntoTheKeyBufferAreNoSymbolsTypedEarlier) {
    struct Case {
        const char* what;
        uint8_t head, tail;
        std::vector<std::pair<uint8_t, uint8_t>> cells;  // from the head on
    };
    const Case cases[] = {
        {"the Enter in cell 30", 58, 32, {{'O', 0x18}, {'K', 0x25}, {13, 0x1C}}},
        {"the Enter in cell 32", 60, 34, {{'O', 0x18}, {'K', 0x25}, {13, 0x1C}}},
    };
    disp_auto_refresh.store(1);
    for (uint32_t typed : {0xE9u, 0x266Au}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (typed == 0xE9 ? " after e-acute" : " after the note"));
            // The image of &H41A to &H43D, made at &H3000:0 and saved.
            uint8_t image[36] = {c.head, 0, c.tail, 0};
            uint8_t cell = c.head;
            for (const auto& [ascii, scan] : c.cells) {
                image[4 + cell - 30] = ascii;
                image[5 + cell - 30] = scan;
                cell = cell == 60 ? 30 : static_cast<uint8_t>(cell + 2);
            }
            memcpy(mem_conventional + 0x30000, image, sizeof image);
            basic_def_seg(0x3000, 1);
            ASSERT_EQ(bsave("keys.bin", 0, sizeof image), 0);

            kbd_reset_queues();            // head and tail at cell 30
            for (int i = 0; i < 2; ++i) {  // typed into cells 30 and 32, never read
                std::lock_guard<std::mutex> hold(kbd_lock);
                kbd_unicode_char_down(typed);
                kbd_unicode_char_up(typed);
            }
            basic_def_seg(0, 1);
            basic_poke(0x41A, basic_peek(0x41C));  // emptied
            ASSERT_EQ(bload("keys.bin", 0x41A, 1), 0);
            {
                std::lock_guard<std::mutex> hold(kbd_lock);
                kbd_code_down(13);
                kbd_code_up(13);
            }
            BasicString* line = bstr_new(0, 0);
            input_targets.address[1] = line;
            input_targets.type[1] = TYPE_LINE_INPUT_STRING;
            basic_input(1, 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(line->text),
                                  static_cast<size_t>(line->length)),
                      "OK");
            bstr_free(line);
            uint32_t mark = bstr_temp_mark();
            uint8_t symbol = 0xFF;
            BasicString* left = kbd_inkey_symbol_str(&symbol);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(left->text),
                                  static_cast<size_t>(left->length)),
                      "\r")
                << "the typed Enter is left for the next reader";
            bstr_free_temporaries(mark, 0);
            kbd_reset_queues();
        }
    }
}

// ---- FILES ----

class FilesListingTest : public WholeFilesTest {
protected:
    void SetUp() override {
        WholeFilesTest::SetUp();
        write_file("A.BAS", "10 PRINT");
        mkdir(path("SUB").c_str(), 0755);
        ASSERT_TRUE(plat_change_directory(dir));
        basic_cls(0, 0, 0);
    }
    void TearDown() override {
        ASSERT_TRUE(plat_change_directory("/tmp"));
        WholeFilesTest::TearDown();
    }
    int32_t files(const std::string& mask, int32_t given = 1) {
        basic_cls(0, 0, 0);
        basic_files(temp_string(mask), given);
        return rt_test_take_error();
    }
    static std::string upper(std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return text;
    }
};

TEST_F(FilesListingTest, ListsTheFolderItsEntriesAndTheFreeBytes) {
    ASSERT_EQ(files("", 0), 0);
    ASSERT_LT(dir.size(), 80u);
    EXPECT_EQ(trimmed(screen_row(1)), upper(dir));
    EXPECT_EQ(screen_row(2), std::string("        .   <DIR> ") + "        ..  <DIR> " +
                                 "A       .BAS      " + "SUB         <DIR> " + std::string(8, ' '));

    std::string last = trimmed(screen_row(3));
    const std::string tail = " Bytes free";
    ASSERT_GT(last.size(), tail.size() + 1);
    EXPECT_EQ(last[0], ' ');
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
    struct statvfs info;
    ASSERT_EQ(statvfs(dir.c_str(), &info), 0);
    double expected = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
    double shown = strtod(last.c_str(), nullptr);
    EXPECT_LT(std::abs(shown - expected), 1048576.0) << last;
    EXPECT_EQ(basic_csrlin(), 4);
}

TEST_F(FilesListingTest, NamesAreAlignedOnlyWhenTheyHaveTheShortForm) {
    struct Case {
        const char* name;
        const char* field;  // 18 characters: the name field and the kind
    } cases[] = {
        {"readme.txt", "README  .TXT      "},
        {"a.html", "A.HTML            "},
        {"x.y.z", "X.Y.Z             "},
        {"NOEXT", "NOEXT             "},
        {"ABCDEFGH.IJK", "ABCDEFGH.IJK      "},
        {"abcdefghi.txt", "ABCDEFGHI.TXT      "},  // longer than 12: printed whole
        {".profile", ".PROFILE          "},
    };
    for (const Case& c : cases) {
        write_file(c.name, "x");
        ASSERT_EQ(files(c.name), 0) << c.name;
        EXPECT_EQ(screen_row(2).substr(0, strlen(c.field)), c.field) << c.name;
        EXPECT_EQ(screen_row(2).substr(strlen(c.field), 18), std::string(18, ' ')) << c.name;
    }
}

TEST_F(FilesListingTest, PatternsMatchIgnoringCase) {
    write_file("b.bas", "x");
    write_file("notes.txt", "x");
    write_file("SUB/inner.dat", "x");
    struct Case {
        const char* mask;
        std::string row;  // row 2, trimmed
    } cases[] = {
        {"*.bas", "A       .BAS      B       .BAS"},
        {"?.BaS", "A       .BAS      B       .BAS"},
        {"*.*", "        .   <DIR>         ..  <DIR> A       .BAS      B       .BAS"},
        {"n*", "NOTES   .TXT"},
        {"SUB", "SUB         <DIR>"},
        {"SUB\\", "        .   <DIR>         ..  <DIR> INNER   .DAT"},
        {"SUB/*.dat", "INNER   .DAT"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(files(c.mask), 0) << c.mask;
        EXPECT_EQ(trimmed(screen_row(2)), c.row) << c.mask;
    }
    // "*.*" goes on to a second row: five items do not fit in 80 columns.
    ASSERT_EQ(files("*.*"), 0);
    EXPECT_EQ(trimmed(screen_row(3)), "NOTES   .TXT      SUB         <DIR>");
}

// A pattern padded with blanks lists what it lists without them; "*." lists the names
// without an extension (and "." and ".."), as on the PC, rather than every name, which
// the pattern would be without its dot.
TEST_F(FilesListingTest, PatternsLoseTrailingBlanksButKeepTheDotOfNoExtension) {
    write_file("NOEXT", "x");
    write_file("SUB/INNER", "x");
    write_file("SUB/inner.dat", "x");
    struct Case {
        const char* mask;
        std::string row;  // row 2, trimmed
    } cases[] = {
        {"*.BAS    ", "A       .BAS"},
        {"A.BAS.", "A       .BAS"},
        {"*.", "        .   <DIR>         ..  <DIR> NOEXT             SUB         <DIR>"},
        {"*.   ", "        .   <DIR>         ..  <DIR> NOEXT             SUB         <DIR>"},
        {"N*.", "NOEXT"},
        {"SUB. \\*.", "        .   <DIR>         ..  <DIR> INNER"},
        {"SUB  \\*.DAT ", "INNER   .DAT"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(files(c.mask), 0) << '"' << c.mask << '"';
        EXPECT_EQ(trimmed(screen_row(2)), c.row) << '"' << c.mask << '"';
    }
    EXPECT_EQ(files("A*."), 53);  // A.BAS has an extension
}

TEST_F(FilesListingTest, BracketsAndBracesInAMaskAreLiteral) {
    for (const char* name : {"x[1].dat", "x1.dat", "y{a}.dat", "ya.dat"}) write_file(name, "x");
    struct Case {
        const char* mask;
        std::string row;  // row 2, trimmed
    } cases[] = {
        {"x[1].dat", "X[1]    .DAT"},
        {"y{a}.DAT", "Y{A}    .DAT"},
        {"x?.dat", "X1      .DAT"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(files(c.mask), 0) << c.mask;
        EXPECT_EQ(trimmed(screen_row(2)), c.row) << c.mask;
    }
    EXPECT_EQ(files("x[12].dat"), 53);
}

TEST_F(FilesListingTest, Errors) {
    EXPECT_EQ(files("*.xyz"), 53);
    EXPECT_EQ(files("missing/*"), 53);
    ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
    ASSERT_TRUE(plat_change_directory(path("gone")));
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    EXPECT_EQ(files("", 0), 5);
    rt_raise_error(5);
    basic_cls(0, 0, 0);
    basic_files(temp_string(""), 0);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(trimmed(screen_row(1)), "");
}

// Names on the disk may hold any byte but '/' and NUL. Every control byte that PRINT
// obeys (bell, tab, line feed, vertical tab (home), form feed (clear), carriage
// return, the four cursor moves) is shown as its glyph, in the folder line and in the
// entries, and the listing keeps its places.
TEST_F(FilesListingTest, ControlBytesInNamesAreShownNotObeyed) {
    const std::string folder = std::string("C") + '\v' + "D";
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    const char kControls[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
    std::vector<std::string> names;
    for (char letter = 'A'; letter < 'A' + 10; ++letter)
        names.push_back(std::string(1, kControls[letter - 'A']) + letter);
    names.push_back(std::string("Y") + '\f' + "Q");
    for (const std::string& name : names) write_file(folder + "/" + name, "x");
    ASSERT_TRUE(plat_change_directory(path(folder)));
    ASSERT_LT(dir.size() + folder.size(), 79u);

    ASSERT_EQ(files("", 0), 0);
    auto field = [](const std::string& name) { return name + std::string(18 - name.size(), ' '); };
    const std::string rest(8, ' ');
    EXPECT_EQ(trimmed(screen_row(1)), upper(dir) + "/" + folder);
    EXPECT_EQ(screen_row(2), std::string("        .   <DIR> ") + "        ..  <DIR> " +
                                 field(names[0]) + field(names[1]) + rest);
    EXPECT_EQ(screen_row(3),
              field(names[2]) + field(names[3]) + field(names[4]) + field(names[5]) + rest);
    EXPECT_EQ(screen_row(4),
              field(names[6]) + field(names[7]) + field(names[8]) + field(names[9]) + rest);
    EXPECT_EQ(trimmed(screen_row(5)), names[10]);
    EXPECT_NE(trimmed(screen_row(6)).find(" Bytes free"), std::string::npos);
    EXPECT_EQ(basic_csrlin(), 7);
    // PRINT itself still obeys them afterwards: a line feed ends the line.
    basic_cls(0, 0, 0);
    scr_print_bytes(reinterpret_cast<const uint8_t*>("X\x0AY"), 3, false);
    EXPECT_EQ(trimmed(screen_row(1)), "X");
}

// ---- Existence tests ----

TEST_F(FilesListingTest, ExistenceTests) {
    write_file("SUB/INNER.TXT", "x");
    struct Case {
        const char* path;
        int32_t file, folder;
    } cases[] = {
        {"A.BAS", -1, 0}, {"SUB", 0, -1}, {"missing", 0, 0}, {"SUB\\INNER.TXT", -1, 0},
        {"a.bas", 0, 0},  // names are case-sensitive
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_exists(temp_string(c.path)), c.file) << c.path;
        EXPECT_EQ(dir_exists(temp_string(c.path)), c.folder) << c.path;
    }
    rt_raise_error(5);
    EXPECT_EQ(file_exists(temp_string("A.BAS")), 0);
    EXPECT_EQ(rt_test_take_error(), 5);
}

TEST_F(FilesListingTest, ExistenceTestsBsaveAndBloadTakeNamesWithoutTrailingBlanksAndDots) {
    write_file("SUB/INNER.TXT", "x");
    struct Case {
        const char* path;
        int32_t file, folder;
    } cases[] = {
        {"A.BAS   ", -1, 0},          {"A.BAS.", -1, 0},          {"SUB.", 0, -1}, {"SUB  ", 0, -1},
        {"SUB. \\INNER.TXT.", -1, 0}, {"SUB\\..\\A.BAS ", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_exists(temp_string(c.path)), c.file) << '"' << c.path << '"';
        EXPECT_EQ(dir_exists(temp_string(c.path)), c.folder) << '"' << c.path << '"';
    }
    fill(0x90000, 10, 0x40);
    basic_def_seg(0x9000, 1);
    basic_bsave(temp_string("SUB. \\IMAGE.BIN   "), 0, 10);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(read_file("SUB/IMAGE.BIN").size(), 17u);
    memset(mem_conventional + 0x90000, 0, 10);
    basic_bload(temp_string("SUB\\IMAGE.BIN."), 0, 0);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_TRUE(filled(0x90000, 10, 0x40));
}

}  // namespace
