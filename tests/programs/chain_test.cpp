// CHAIN between real processes on a private Xvfb: the sender's screen, folder and
// arguments arrive in the receiver, the chain file is gone afterwards, a target in a
// folder of its own starts there, a folder written in any way gets the file, other
// programs' chain files stay as they are, a target reached through a link gets the
// file in the folder of its real file, a full folder of the target stops CHAIN only
// when the program is there, and a missing target is error 53 without a file left
// behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/x11/harness.h"

namespace {

const std::string kChainProgram = std::string(RT_PROGRAM_DIR) + "/chain_prog";

// The lines of a report that start with `prefix`, without it.
std::vector<std::string> lines_after(const std::string& report, const std::string& prefix) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        std::string line = report.substr(at, end == std::string::npos ? end : end - at);
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line.substr(prefix.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

std::vector<std::string> chain_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename();
        if (name.rfind("chain", 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".tmp")
            names.push_back(name);
    }
    return names;
}

class ChainProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }
    void SetUp() override {
        dir = x11::make_temp_dir();
        out = dir + "/out.txt";
        install("chain_a");
        install("chain_b");
    }
    void TearDown() override {
        x11::kill_process(sender);
        // The receiver is no child of the test: end it by the id it reported.
        for (const std::string& pid : lines_after(x11::read_file(out), "B pid "))
            kill(std::stoi(pid), SIGKILL);
        std::filesystem::remove_all(dir);
    }
    void install(const std::string& name) {
        std::filesystem::path to = dir + "/" + name;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(kChainProgram, to);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    }
    void start(const std::string& which) {
        sender = x11::spawn(server, dir + "/chain_a", {},
                            {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}});
    }
    bool wait_report(const std::string& text, int timeout_ms = 10000) {
        return x11::wait_file_contains(out, text, timeout_ms);
    }
    // Waits for the sender to end (it quits once it has chained or failed), ends both
    // programs in any case and answers the report.
    std::string end_programs() {
        EXPECT_TRUE(x11::wait_exit(sender, 10000));
        x11::kill_process(sender);
        std::string report = x11::read_file(out);
        for (const std::string& pid : lines_after(report, "B pid ")) kill(std::stoi(pid), SIGKILL);
        return report;
    }

    static x11::Xvfb server;
    x11::Process sender;
    std::string dir, out;
};

x11::Xvfb ChainProgramTest::server;

TEST_F(ChainProgramTest, TextScreenCursorAndArgumentsArrive) {
    start("text");
    ASSERT_TRUE(wait_report("B done"));
    ASSERT_TRUE(x11::wait_exit(sender, 10000));
    EXPECT_EQ(sender.exit_code, 0);
    std::string report = x11::read_file(out);
    EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg1"});
    EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{dir});
    EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
    EXPECT_EQ(lines_after(report, "B screen="), std::vector<std::string>{"72,30 csrlin=5 pos=15"});
    EXPECT_TRUE(chain_files(dir).empty());
}

TEST_F(ChainProgramTest, AfterChdirTheOwnFolderStartsTheTargetWhichWorksInTheNewFolder) {
    std::filesystem::create_directory(dir + "/work");
    start("work");
    ASSERT_TRUE(wait_report("B done"));
    std::string report = x11::read_file(out);
    EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{dir + "/work"});
    EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg1"});
    EXPECT_EQ(lines_after(report, "B screen="), std::vector<std::string>{"72,30 csrlin=5 pos=15"});
    EXPECT_TRUE(chain_files(dir).empty());
    EXPECT_TRUE(chain_files(dir + "/work").empty());
}

// The target's folder is the current one, written in other ways: the chain file is
// not moved onto itself and arrives.
TEST_F(ChainProgramTest, TheCurrentFolderWrittenAnotherWayStillGetsTheChainFile) {
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_directory_symlink(dir, dir + "/link");
    const std::vector<std::string> targets = {"./chain_b arg1", "sub/../chain_b arg1",
                                              dir + "/./chain_b arg1", dir + "//chain_b arg1",
                                              "link/chain_b arg1"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        std::filesystem::remove(out);
        sender = x11::spawn(
            server, dir + "/chain_a", {},
            {{"RT_TEST_CASE", "spelled"}, {"RT_TEST_TARGET", target}, {"RT_TEST_OUT", out}});
        // A receiver that met a bad chain file stops at its first statement: each
        // spelling is checked and both processes are ended before the next.
        EXPECT_TRUE(wait_report("B done"));
        EXPECT_TRUE(x11::wait_exit(sender, 10000));
        x11::kill_process(sender);
        std::string report = x11::read_file(out);
        for (const std::string& pid : lines_after(report, "B pid ")) kill(std::stoi(pid), SIGKILL);
        EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
        EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg1"});
        EXPECT_EQ(lines_after(report, "B screen="),
                  std::vector<std::string>{"72,30 csrlin=5 pos=15"});
        EXPECT_EQ(lines_after(report, "B folder=").size(), 1u);
        for (const std::string& folder : lines_after(report, "B folder="))
            EXPECT_TRUE(std::filesystem::equivalent(folder, dir)) << folder;
        EXPECT_TRUE(chain_files(dir).empty());
    }
}

// Chain files of other programs in the folder the file is written in, or in the one it
// is moved to, are never opened, written over or deleted: the file takes the one free
// name, and the target still receives it.
TEST_F(ChainProgramTest, ChainFilesOfOtherProgramsAreLeftAlone) {
    install("tools/calc");
    struct Case {
        const char* which;
        std::string filled;
        std::string command;
    };
    const Case cases[] = {{"text", dir, "arg1"}, {"tools", dir + "/tools", "arg"}};
    constexpr int kFree = 555;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        std::filesystem::remove(out);
        for (int n = 100; n <= 998; ++n)
            if (n != kFree)
                std::ofstream(c.filled + "/chain" + std::to_string(n) + ".tmp") << "other " << n;
        start(c.which);
        ASSERT_TRUE(wait_report("B done"));
        ASSERT_TRUE(x11::wait_exit(sender, 10000));
        std::string report = x11::read_file(out);
        for (const std::string& pid : lines_after(report, "B pid ")) kill(std::stoi(pid), SIGKILL);
        EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
        EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{c.command});
        EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{c.filled});
        EXPECT_EQ(chain_files(c.filled).size(), 898u);
        int changed = 0;
        for (int n = 100; n <= 998; ++n) {
            if (n == kFree) continue;
            std::string name = c.filled + "/chain" + std::to_string(n) + ".tmp";
            if (!std::filesystem::exists(name) ||
                x11::read_file(name) != "other " + std::to_string(n))
                ++changed;
        }
        EXPECT_EQ(changed, 0);
        for (const std::string& name : chain_files(c.filled))
            std::filesystem::remove(c.filled + "/" + name);
    }
}

// Other programs' chain files: every name from 100 to 998 but `free_number` in
// `folder`, each file holding its own text.
void fill_chain_names(const std::string& folder, int free_number) {
    for (int n = 100; n <= 998; ++n)
        if (n != free_number)
            std::ofstream(folder + "/chain" + std::to_string(n) + ".tmp") << "other " << n;
}

// How many of those files are missing or changed.
int changed_chain_files(const std::string& folder, int free_number) {
    int changed = 0;
    for (int n = 100; n <= 998; ++n) {
        if (n == free_number) continue;
        std::string name = folder + "/chain" + std::to_string(n) + ".tmp";
        if (!std::filesystem::exists(name) || x11::read_file(name) != "other " + std::to_string(n))
            ++changed;
    }
    return changed;
}

// The target's folder holds a chain file under every name, the current folder none:
// no name can be had there, so nothing is started, CHAIN fails with 67, the other
// programs' files stay as they were and the sender's own file is gone.
TEST_F(ChainProgramTest, ATargetFolderWithEveryNameTakenIs67AndStartsNothing) {
    install("tools/calc");
    fill_chain_names(dir + "/tools", 0);
    start("tools");
    ASSERT_TRUE(wait_report("A error"));
    std::string report = end_programs();
    EXPECT_EQ(lines_after(report, "A error "), std::vector<std::string>{"67"});
    EXPECT_TRUE(lines_after(report, "B ").empty());
    EXPECT_EQ(changed_chain_files(dir + "/tools", 0), 0);
    EXPECT_EQ(chain_files(dir + "/tools").size(), 899u);
    EXPECT_TRUE(chain_files(dir).empty());
}

// The file is written in the current folder ("work") and moved into the target's:
// the one name free there is taken in this program's own folder, so no name is free
// everywhere at the start. The file is written under a name free here, renamed here
// to the target folder's free name when that is taken there, and moved; the target
// receives it, and nothing else changes.
TEST_F(ChainProgramTest, TheFileIsRenamedAtTheMoveToTheTargetsFreeName) {
    install("tools/calc");
    std::filesystem::create_directory(dir + "/work");
    constexpr int kFree = 555;
    fill_chain_names(dir + "/tools", kFree);
    std::ofstream(dir + "/chain555.tmp") << "other 555";
    sender = x11::spawn(server, dir + "/chain_a", {},
                        {{"RT_TEST_CASE", "work_target"},
                         {"RT_TEST_TARGET", "..\\tools\\calc arg"},
                         {"RT_TEST_OUT", out}});
    ASSERT_TRUE(wait_report("B done"));
    ASSERT_TRUE(x11::wait_exit(sender, 10000));
    std::string report = x11::read_file(out);
    EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
    EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg"});
    EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{dir + "/tools"});
    EXPECT_EQ(changed_chain_files(dir + "/tools", kFree), 0);
    EXPECT_EQ(chain_files(dir + "/tools").size(), 898u);
    EXPECT_EQ(x11::read_file(dir + "/chain555.tmp"), "other 555");
    EXPECT_EQ(chain_files(dir), std::vector<std::string>{"chain555.tmp"});
    EXPECT_TRUE(chain_files(dir + "/work").empty());
}

// The new program looks for its chain file in the folder of its real file, where a
// link to the program may lead: there other programs' chain files take every name
// but one. The file goes there under that name and reaches the new program, which
// works in the folder CHAIN named; no other file changes and no chain file is left.
// A link may lead to another link, relative to its own folder, and the real folder's
// name may hold blanks and bytes past ASCII: the program is started by that name as
// one word.
TEST_F(ChainProgramTest, ALinkedTargetGetsTheFileInTheFolderOfItsRealFile) {
    struct Case {
        const char* which;
        std::string link, points_to, real_folder, name, folder, command;
        std::string hop = "", hop_points_to = "";  // a link between, when set
    };
    const std::string odd = "real dir \xC3\xA9";
    const Case cases[] = {
        {"tools", dir + "/tools/calc", "../real/calc", "real", "calc", dir + "/tools", "arg"},
        {"text", dir + "/chain_b", dir + "/real/chain_b", "real", "chain_b", dir, "arg1"},
        {"tools", dir + "/tools/calc", "../hop/calc", odd, "calc", dir + "/tools", "arg",
         dir + "/hop/calc", "../" + odd + "/calc"},
    };
    constexpr int kFree = 555;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.real_folder + (c.hop.empty() ? "" : ", through a second link"));
        const std::string real = dir + "/" + c.real_folder;
        std::filesystem::remove(out);
        std::filesystem::remove_all(real);
        std::filesystem::remove(c.link);
        install(c.real_folder + "/" + c.name);
        std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
        std::filesystem::create_symlink(c.points_to, c.link);
        if (!c.hop.empty()) {
            std::filesystem::remove(c.hop);
            std::filesystem::create_directories(std::filesystem::path(c.hop).parent_path());
            std::filesystem::create_symlink(c.hop_points_to, c.hop);
        }
        fill_chain_names(real, kFree);
        start(c.which);
        EXPECT_TRUE(wait_report("B done"));
        std::string report = end_programs();
        EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
        EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{c.command});
        EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{c.folder});
        EXPECT_EQ(changed_chain_files(real, kFree), 0);
        EXPECT_EQ(chain_files(real).size(), 898u);
        EXPECT_TRUE(chain_files(dir).empty());
        EXPECT_TRUE(chain_files(std::filesystem::path(c.link).parent_path()).empty());
        if (!c.hop.empty()) {
            EXPECT_TRUE(chain_files(std::filesystem::path(c.hop).parent_path()).empty());
        }
    }
}

// Every name is taken in the target's folder, but the program is not there: the new
// program is the one in this program's own folder, found there or built there by the
// compiler, and the chain file goes there. The target's folder is only where the new
// program works; its files stay as they were.
TEST_F(ChainProgramTest, AFullTargetFolderWithoutTheProgramLeavesTheOwnFolderToStartIt) {
    std::filesystem::create_directory(dir + "/tools");
    fill_chain_names(dir + "/tools", 0);
    install("proto");
    {
        // The compiler's stand-in records its words and builds the program from a copy.
        std::ofstream(dir + "/zelk") << "#!/bin/sh\n"
                                        "cd \"$(dirname \"$0\")\" || exit 1\n"
                                        "echo \"$@\" > compiled.txt\n"
                                        "cp proto calc\n";
        std::filesystem::permissions(dir + "/zelk", std::filesystem::perms::owner_all);
    }
    for (bool compiled : {false, true}) {
        SCOPED_TRACE(compiled ? "built by the compiler" : "in the own folder");
        std::filesystem::remove(out);
        std::filesystem::remove(dir + "/calc");
        std::filesystem::remove(dir + "/compiled.txt");
        if (!compiled) install("calc");
        start("tools");
        EXPECT_TRUE(wait_report("B done"));
        std::string report = end_programs();
        EXPECT_TRUE(lines_after(report, "A error ").empty());
        EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
        EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg"});
        EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{dir + "/tools"});
        EXPECT_EQ(std::filesystem::exists(dir + "/compiled.txt"), compiled);
        if (compiled) {
            EXPECT_EQ(x11::read_file(dir + "/compiled.txt"), "-c " + dir + "/tools/calc.bas\n");
        }
        EXPECT_EQ(changed_chain_files(dir + "/tools", 0), 0);
        EXPECT_EQ(chain_files(dir + "/tools").size(), 899u);
        EXPECT_TRUE(chain_files(dir).empty());
    }
}

// RT_PRINT_DIR=pages names the folder "pages" under the one the first program was
// started from. The program it starts in its place (CHAIN, run-and-stop) starts in
// the first one's own folder, which may hold a "pages" folder too, and still prints
// into the first one's.
TEST_F(ChainProgramTest, AProgramStartedInThePlaceOfAnotherPrintsIntoItsPageFolder) {
    const std::string bin = dir + "/bin", start_folder = dir + "/start";
    std::filesystem::create_directories(start_folder + "/pages");
    std::filesystem::create_directories(bin);
    for (const char* name : {"chain_a", "chain_b"})
        std::filesystem::rename(dir + "/" + name, bin + "/" + name);
    for (const char* which : {"lprint", "run"}) {
        for (bool bin_pages : {true, false}) {
            SCOPED_TRACE(std::string(which) + (bin_pages ? ", with bin/pages" : ""));
            std::filesystem::remove(out);
            std::filesystem::remove_all(start_folder + "/pages");
            std::filesystem::create_directory(start_folder + "/pages");
            std::filesystem::remove_all(bin + "/pages");
            if (bin_pages) std::filesystem::create_directory(bin + "/pages");
            sender = x11::spawn(server, bin + "/chain_a", {},
                                {{"RT_TEST_CASE", which},
                                 {"RT_TEST_OUT", out},
                                 {"RT_PRINT_DIR", "pages"},
                                 {"RT_PRINT_SIZE", "480x660"}},
                                "", start_folder);
            EXPECT_TRUE(wait_report("B done"));
            // The page is written by the receiver's exit sequence.
            const std::string page = start_folder + "/pages/page-000001.png";
            for (int64_t end = x11::now_ms() + 10000;
                 !std::filesystem::exists(page) && x11::now_ms() < end; x11::pause_ms(5)) {
            }
            std::string report = end_programs();
            EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
            EXPECT_TRUE(std::filesystem::exists(page));
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(start_folder + "/pages"),
                                    std::filesystem::directory_iterator()),
                      1);
            if (bin_pages) {
                EXPECT_TRUE(std::filesystem::is_empty(bin + "/pages"));
            }
            EXPECT_FALSE(std::filesystem::exists(dir + "/pages"));
        }
    }
}

TEST_F(ChainProgramTest, GraphicsPagesViewWindowPaletteAndPixelsArrive) {
    start("graphics");
    ASSERT_TRUE(wait_report("A ready"));
    Window window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    x11::move_window(server.display, window, 0, 0);
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 480, 10000));
    // The frame settles: two grabs in a row agree and show the box.
    constexpr int kBox = 150 * 640 + 200, kBackground = 5 * 640 + 600;
    std::vector<uint32_t> before;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end; x11::pause_ms(20)) {
        std::vector<uint32_t> grab = x11::grab(server.display, window, 0, 0, 640, 480);
        if (grab == before && grab[kBox] != grab[kBackground]) break;
        before = grab;
    }
    ASSERT_EQ(before.size(), 640u * 480u);
    ASSERT_NE(before[kBox], before[kBackground]) << "the box is not shown";
    x11::create_trigger(dir, "go");
    ASSERT_TRUE(x11::wait_exit(sender, 10000));
    ASSERT_TRUE(wait_report("B ready"));
    std::string report = x11::read_file(out);
    std::vector<std::string> a = lines_after(report, "A "), b = lines_after(report, "B ");
    for (const char* key : {"mode=", "point=", "pmap=", "palette4=", "cursor="}) {
        std::vector<std::string> from_a, from_b;
        for (const std::string& line : a)
            if (line.rfind(key, 0) == 0) from_a.push_back(line);
        for (const std::string& line : b)
            if (line.rfind(key, 0) == 0) from_b.push_back(line);
        EXPECT_EQ(from_a, from_b) << key;
        EXPECT_EQ(from_a.size(), 1u) << key;
    }
    Window after = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(after, 0u);
    x11::move_window(server.display, after, 0, 0);
    ASSERT_TRUE(x11::wait_window_size(server.display, after, 640, 480, 10000));
    bool same = false;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end && !same; x11::pause_ms(20))
        same = x11::grab(server.display, after, 0, 0, 640, 480) == before;
    EXPECT_TRUE(same) << "the receiver's window differs from the sender's";
    x11::create_trigger(dir, "done");
    ASSERT_TRUE(wait_report("B done"));
    EXPECT_TRUE(chain_files(dir).empty());
}

TEST_F(ChainProgramTest, ATargetInAFolderStartsThereWithItsArgument) {
    install("tools/calc");
    start("tools");
    ASSERT_TRUE(wait_report("B done"));
    std::string report = x11::read_file(out);
    EXPECT_EQ(lines_after(report, "B command="), std::vector<std::string>{"arg"});
    EXPECT_EQ(lines_after(report, "B folder="), std::vector<std::string>{dir + "/tools"});
    EXPECT_EQ(lines_after(report, "B error "), std::vector<std::string>{"0"});
    ASSERT_TRUE(x11::wait_exit(sender, 10000));
    EXPECT_TRUE(chain_files(dir).empty());
    EXPECT_TRUE(chain_files(dir + "/tools").empty());
}

TEST_F(ChainProgramTest, AMissingTargetIs53AndLeavesNoChainFile) {
    start("missing");
    ASSERT_TRUE(wait_report("A error"));
    EXPECT_EQ(lines_after(x11::read_file(out), "A error "), std::vector<std::string>{"53"});
    ASSERT_TRUE(x11::wait_exit(sender, 10000));
    EXPECT_TRUE(chain_files(dir).empty());
    EXPECT_TRUE(lines_after(x11::read_file(out), "B ").empty());
}

}  // namespace
