// CHAIN's names and file numbers, and the chain file: a screen written and read back
// in one process, and files that lie about what they hold, refused with error 5.
#include "core/chain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/palette.h"
#include "screen/points.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"

namespace {

struct NameCase {
    const char* target;
    const char* executable;
    const char* source;
    const char* directory;  // "" the current one
};

TEST(ChainNames, ExecutableSourceAndFolderOfATarget) {
    const NameCase cases[] = {
        {"NEXT.BAS", "NEXT.exe", "NEXT.BAS", ""},
        {"next.bas arg", "next.exe arg", "next.bas", ""},
        {"Prog.EXE", "Prog.EXE", "Prog.bas", ""},
        // Two blanks: ".exe " and the tail with its own blank.
        {"tools\\calc arg", "calc.exe  arg", "calc.bas", "tools/"},
        {"missing", "missing.exe ", "missing.bas", ""},
        {"chain_b arg1", "chain_b.exe  arg1", "chain_b.bas", ""},
        {"/opt/x/PROG.bas", "PROG.exe", "PROG.bas", "/opt/x/"},
        // A drive prefix means nothing here.
        {"c:prog.exe", "prog.exe", "prog.bas", ""},
        // Arguments are no file name: their backslashes stay.
        {"sub\\prog a\\b", "prog.exe  a\\b", "prog.bas", "sub/"},
        {"sub\\NEXT.BAS c:\\x", "NEXT.exe c:\\x", "NEXT.BAS", "sub/"},
        // The name is read as every file name: without trailing blanks and dots in each
        // part, "." and ".." kept; arguments as written.
        {"second.", "second.exe ", "second.bas", ""},
        {"second.   ", "second.exe    ", "second.bas", ""},
        {"SUB.\\second", "second.exe ", "second.bas", "SUB/"},
        {"SUB  \\NEXT.BAS", "NEXT.exe", "NEXT.BAS", "SUB/"},
        {"SUB  \\Prog.EXE a.", "Prog.EXE a.", "Prog.bas", "SUB/"},
        {"..\\tools.\\calc arg.", "calc.exe  arg.", "calc.bas", "../tools/"},
    };
    for (const NameCase& c : cases) {
        ChainNames names = rt_chain_names(c.target, "/home/me");
        EXPECT_EQ(names.executable, c.executable) << c.target;
        EXPECT_EQ(names.source, c.source) << c.target;
        bool from_target = *c.directory != 0;
        EXPECT_EQ(names.directory, from_target ? c.directory : "/home/me/") << c.target;
        EXPECT_EQ(names.directory_from_target, from_target) << c.target;
    }
    EXPECT_EQ(rt_chain_names("x", "/").directory, "/");
}

// Dots that end the name after its BAS or EXE extension belong to the name, which
// loses them as every file name does; they never reach the executable's name, which
// would then name no file.
TEST(ChainNames, DotsAfterTheExtensionLeaveTheExecutableName) {
    const NameCase cases[] = {
        {"NEXT.BAS.", "NEXT.exe", "NEXT.BAS", ""},
        {"NEXT.BAS...", "NEXT.exe", "NEXT.BAS", ""},
        {"Prog.EXE.", "Prog.EXE", "Prog.bas", ""},
        {"sub\\NEXT.BAS. arg.", "NEXT.exe arg.", "NEXT.BAS", "sub/"},
        {"Prog.EXE.  a", "Prog.EXE  a", "Prog.bas", ""},
        // Dots inside a longer word are no padding: the word stays as written.
        {"NEXT.BAS.X", "NEXT.exe.X", "NEXT.BAS", ""},
    };
    for (const NameCase& c : cases) {
        ChainNames names = rt_chain_names(c.target, "/home/me");
        EXPECT_EQ(names.executable, c.executable) << c.target;
        EXPECT_EQ(names.source, c.source) << c.target;
        EXPECT_EQ(names.directory, *c.directory ? c.directory : "/home/me/") << c.target;
    }
}

// A zero byte ends the name before its extension: what is left has no extension,
// and none of its own letters are taken for one.
TEST(ChainNames, AZeroByteBeforeTheExtensionLeavesTheNameWhole) {
    struct Case {
        std::string target;
        const char* executable;
        const char* source;
    } cases[] = {
        {std::string("NEXT\0.BAS", 9), "NEXT.exe", "NEXT"},
        {std::string("Prog\0.EXE arg", 13), "Prog arg", "Prog.bas"},
        {std::string("NE\0XT.BAS", 9), "NE.exe", "NE"},
    };
    for (const Case& c : cases) {
        ChainNames names = rt_chain_names(c.target, "/home/me");
        EXPECT_EQ(names.executable, c.executable) << c.target;
        EXPECT_EQ(names.source, c.source) << c.target;
    }
}

TEST(ChainNames, FileNumbersStayIn100To998) {
    for (double t :
         {0.0, 0.05, 0.1, 0.1001, 0.5, 0.998, 0.999, 0.9995, 0.99999, 12345.999, 86399.9999})
        EXPECT_TRUE(rt_chain_file_number(t) >= 100 && rt_chain_file_number(t) <= 998) << t;
    EXPECT_EQ(rt_chain_file_number(0.5), 500);  // 499.5 rounds to even
    EXPECT_EQ(rt_chain_file_number(0.25), 250);
}

BasicString* text(const std::string& value) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
    if (!value.empty()) memcpy(s->text, value.data(), value.size());
    return s;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void set_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

class ChainFileTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        dir = folder.path();
        ASSERT_FALSE(dir.empty());
        path = dir + "/chain123.tmp";
    }
    void TearDown() override {
        EXPECT_TRUE(folder.remove());
        RuntimeTest::TearDown();
    }
    // Writes the current screen as a chain file naming `folder`.
    void write_chain(const std::string& folder) {
        int32_t number = basic_freefile();
        basic_open(text(path), OPEN_BINARY, 0, 0, number, 0, 0);
        uint8_t head[8];
        uint32_t words[2] = {512, static_cast<uint32_t>(folder.size())};
        memcpy(head, words, 8);
        file_put_bytes(number, -1, head, 8);
        file_put_bytes(number, -1, folder.data(), static_cast<int32_t>(folder.size()));
        rt_write_chain_screen(number);
        uint8_t end[4] = {};
        file_put_bytes(number, -1, end, 4);
        basic_close(number, 1);
        ASSERT_EQ(rt_get_pending_error(), 0);
    }
    TempFolder folder{"rt-chain"};
    std::string dir, path;
};

TEST_F(ChainFileTest, TextScreenArrivesWithCellsCursorColoursAndFolder) {
    basic_color(14, 1, 0, 3);
    basic_locate(5, 10, 0, 0, 0, 3);
    scr_print_bytes(reinterpret_cast<const uint8_t*>("HELLO"), 5, false);
    write_chain(dir);
    rt_test_startup();  // a new program: SCREEN 0, nothing printed
    ASSERT_EQ(basic_screen_fn(5, 10, 0, 0), 32);

    std::string folder;
    ASSERT_TRUE(rt_read_chain_file(path.c_str(), &folder));
    EXPECT_EQ(folder, dir);
    EXPECT_EQ(basic_screen_fn(5, 10, 0, 0), 'H');
    EXPECT_EQ(basic_screen_fn(5, 14, 0, 0), 'O');
    EXPECT_EQ(basic_screen_fn(5, 10, 1, 1), 30);
    EXPECT_EQ(basic_csrlin(), 5);
    EXPECT_EQ(basic_pos(0), 15);
    EXPECT_EQ(img_dest->fg_color, 14u);
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the chain file was left behind";
}

TEST_F(ChainFileTest, GraphicsPagesViewWindowAndPaletteArrive) {
    basic_screen(12, 0, 1, 0, 0, 1 | 4 | 8);  // active page 1, visible 0
    basic_view(10, 10, 300, 200, 0, 0, 1);
    basic_window(0, 0, 100, 100, 1);
    basic_palette(4, 0x3F, 3);
    basic_line(10, 10, 50, 50, 3, 2, 0, 1 | 8);
    std::vector<uint8_t> page1(img_dest->pixels, img_dest->pixels + 640 * 480);
    double point = basic_point(30, 30, 1);
    float pmap = basic_pmap(50, 0);
    uint32_t entry = pal_get_entry(4, 0, 0);
    ASSERT_EQ(point, 3);
    write_chain("/");
    rt_test_startup();

    std::string folder;
    ASSERT_TRUE(rt_read_chain_file(path.c_str(), &folder));
    EXPECT_EQ(folder, "/");
    EXPECT_EQ(img_dest->mode, 12);
    EXPECT_EQ(img_dest_index, img_page_table[1]);
    EXPECT_EQ(img_display_index.load(), img_page_table[0]);
    EXPECT_EQ(basic_point(30, 30, 1), point);
    EXPECT_EQ(basic_pmap(50, 0), pmap);
    EXPECT_EQ(pal_get_entry(4, 0, 0), entry);
    EXPECT_TRUE(std::equal(page1.begin(), page1.end(), img_dest->pixels));
}

// Index of the first group 260 in a file written by write_chain with an empty
// folder, for the cases below.
size_t first_page_group(const std::vector<uint8_t>& bytes) {
    size_t at = 8;
    while (at + 4 <= bytes.size() && word_at(bytes, at) != 260) at += 4;
    return at;
}

TEST_F(ChainFileTest, ThirtyTwoBitScreenArrivesWithoutAPaletteGroup) {
    int32_t handle = img_create(64, 32, 32, 1);
    ASSERT_LT(handle, -1);
    basic_screen(handle, 0, 0, 0, 0, 1);
    basic_line(0, 0, 10, 10, 0xFF112233u, 2, 0, 1 | 8);
    write_chain("");
    std::vector<uint8_t> bytes = read_bytes(path);
    EXPECT_EQ(word_at(bytes, 8), 257u);
    EXPECT_EQ(word_at(bytes, 12), 32u);
    // Every group of 32-bit pixel data and records, then 261 and the end: no 262.
    size_t pages_end = bytes.size() - 4 * 5;  // 261 d v, 511, end word
    EXPECT_EQ(word_at(bytes, pages_end), 261u);
    EXPECT_EQ(word_at(bytes, pages_end + 12), 511u);
    rt_test_startup();
    std::string folder;
    ASSERT_TRUE(rt_read_chain_file(path.c_str(), &folder));
    EXPECT_EQ(img_dest->bytes_per_pixel, 4);
    EXPECT_EQ(img_dest->width, 64);
    EXPECT_EQ(static_cast<uint32_t>(basic_point(5, 5, 1)), 0xFF112233u);
}

// A screen shorter than one character cell has no text rows, but its text window
// still ends on row 1: what the writer stores, the reader takes back.
TEST_F(ChainFileTest, ScreenShorterThanOneCellArrives) {
    int32_t handle = img_create(12, 10, 32, 1);
    ASSERT_LT(handle, -1);
    basic_screen(handle, 0, 0, 0, 0, 1);
    write_chain("");
    rt_test_startup();
    std::string folder;
    ASSERT_TRUE(rt_read_chain_file(path.c_str(), &folder));
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(img_dest->width, 12);
    EXPECT_EQ(img_dest->height, 10);
}

struct BadFileCase {
    const char* what;
    void (*spoil)(std::vector<uint8_t>& bytes, size_t page);
};

TEST_F(ChainFileTest, FilesThatLieAreRefusedWith5AndStillDeleted) {
    basic_screen(12, 0, 0, 0, 0, 1);
    write_chain("");
    const std::vector<uint8_t> good = read_bytes(path);
    // The record of page 0 follows its 640 x 480 pixel bytes.
    const BadFileCase cases[] = {
        {"unknown tag", [](std::vector<uint8_t>& b, size_t) { set_word(b, 8, 300); }},
        {"folder length 4096", [](std::vector<uint8_t>& b, size_t) { set_word(b, 4, 4096); }},
        {"folder length -1", [](std::vector<uint8_t>& b, size_t) { set_word(b, 4, ~0u); }},
        {"page 1024", [](std::vector<uint8_t>& b, size_t p) { set_word(b, p + 4, 1024); }},
        {"record mode", [](std::vector<uint8_t>& b, size_t p) { b[p + 8 + 307200 + 32] = 13; }},
        {"record width", [](std::vector<uint8_t>& b, size_t p) { b[p + 8 + 307200 + 21] = 9; }},
        {"record depth", [](std::vector<uint8_t>& b, size_t p) { b[p + 8 + 307200 + 24] = 4; }},
        {"view past the page",
         [](std::vector<uint8_t>& b, size_t p) { set_word(b, p + 8 + 307200 + 92, 640); }},
        {"cursor row 99", [](std::vector<uint8_t>& b, size_t p) { b[p + 8 + 307200 + 58] = 99; }},
        {"coordinate mode 3",
         [](std::vector<uint8_t>& b, size_t p) { b[p + 8 + 307200 + 116] = 3; }},
        {"pixels past the end", [](std::vector<uint8_t>& b, size_t p) { b.resize(p + 8 + 1000); }},
        {"image screen too big for the file",
         [](std::vector<uint8_t>& b, size_t) {
             std::vector<uint8_t> head(b.begin(), b.begin() + 8);
             b = head;
             uint32_t words[] = {257, 32, 30000, 30000, 511};
             for (uint32_t w : words)
                 for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
         }},
    };
    for (const BadFileCase& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes, first_page_group(good));
        write_bytes(path, bytes);
        rt_test_startup();
        std::string folder;
        EXPECT_FALSE(rt_read_chain_file(path.c_str(), &folder)) << c.what;
        EXPECT_EQ(rt_get_pending_error(), 5) << c.what;
        EXPECT_EQ(access(path.c_str(), F_OK), -1) << c.what;
        rt_test_clear_errors();
    }
    // The unspoilt file reads.
    write_bytes(path, good);
    rt_test_startup();
    std::string folder;
    EXPECT_TRUE(rt_read_chain_file(path.c_str(), &folder));
}

}  // namespace
