// LPRINT in a real process printing into a page folder: the page printed by the
// exit sequence when the program ends, the page printed once by the housekeeping
// thread after ten idle seconds, and a relative page folder that stays under the
// folder the program was started from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/x11/harness.h"

namespace {

const std::string kPrintingProgram = std::string(RT_PROGRAM_DIR) + "/printing_prog";

// True when the file is a PNG of 480 x 660 pixels (its header's size fields).
bool is_page(const std::string& path) {
    std::string bytes = x11::read_file(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    auto field = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
        return value;
    };
    return field(16) == 480 && field(20) == 660;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class PrintingProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }

    void SetUp() override {
        dir = x11::make_temp_dir();
        pages = dir + "/pages";
        mkdir(pages.c_str(), 0755);
    }
    void TearDown() override { x11::kill_process(process); }

    void start(const std::string& which) {
        process = x11::spawn(server, kPrintingProgram, {},
                             {{"RT_TEST_CASE", which},
                              {"RT_TEST_OUT", dir + "/out.txt"},
                              {"RT_PRINT_DIR", pages},
                              {"RT_PRINT_SIZE", "480x660"}});
    }

    static x11::Xvfb server;
    x11::Process process;
    std::string dir, pages;
};

x11::Xvfb PrintingProgramTest::server;

TEST_F(PrintingProgramTest, TheEndPrintsThePendingPage) {
    start("end");
    ASSERT_TRUE(x11::wait_exit(process, 15000));
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_TRUE(is_page(pages + "/page-000001.png"));
    EXPECT_FALSE(exists(pages + "/page-000002.png"));
}

// The one slow test: ten idle seconds must pass.
TEST_F(PrintingProgramTest, AnIdlePageIsPrintedOnce) {
    start("idle");
    ASSERT_TRUE(x11::wait_file_contains(dir + "/out.txt", "printed", 30000));
    // The print thread writes the page after the page was handed over.
    int64_t deadline = x11::now_ms() + 10000;
    while (!exists(pages + "/page-000001.png") && x11::now_ms() < deadline) x11::pause_ms(5);
    x11::create_trigger(dir, "done");
    ASSERT_TRUE(x11::wait_exit(process, 15000));
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_TRUE(is_page(pages + "/page-000001.png"));
    // Nothing left for the exit sequence to print.
    EXPECT_FALSE(exists(pages + "/page-000002.png"));
}

// RT_PRINT_DIR=pages names the folder "pages" under the one the program is started
// from, although start-up changes to the program's own folder and the program then
// changes to "work" beside it: each of those holds a "pages" folder too, and neither
// gets the page.
TEST_F(PrintingProgramTest, ARelativePageFolderIsUnderTheStartFolder) {
    const std::string bin = dir + "/bin", start_folder = dir + "/start";
    for (const std::string& folder : {start_folder + "/pages", bin + "/pages", bin + "/work/pages"})
        std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kPrintingProgram, bin + "/printing_prog");
    std::filesystem::permissions(bin + "/printing_prog", std::filesystem::perms::owner_all);
    process = x11::spawn(server, bin + "/printing_prog", {},
                         {{"RT_TEST_CASE", "chdir"},
                          {"RT_TEST_OUT", dir + "/out.txt"},
                          {"RT_PRINT_DIR", "pages"},
                          {"RT_PRINT_SIZE", "480x660"}},
                         "", start_folder);
    ASSERT_TRUE(x11::wait_exit(process, 15000));
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(x11::read_file(dir + "/out.txt"), "chdir error 0\n");
    EXPECT_TRUE(is_page(start_folder + "/pages/page-000001.png"));
    EXPECT_TRUE(std::filesystem::is_empty(bin + "/pages"));
    EXPECT_TRUE(std::filesystem::is_empty(bin + "/work/pages"));
}

}  // namespace
