// SHELL's forms with real child processes in a temporary folder: exit codes (also of
// a killed child), built-in words through the interpreter, quoted program paths,
// hidden forms, the descriptors a child inherits and the reaping of children nobody
// waits for. COMMAND$ as the command line was built.
#include "core/shell.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "tests/support/folder_test.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"

namespace {

void make_script(const std::string& path, const std::string& body) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Children of this process (any thread) that are zombies.
int zombie_children() {
    int zombies = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::string list = rt_test_read_file(std::string("/proc/self/task/") + task->d_name + "/children");
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(' ', at);
            std::string pid = list.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? list.size() : end + 1;
            if (pid.empty()) continue;
            std::string stat = rt_test_read_file("/proc/" + pid + "/stat");
            size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
                ++zombies;
        }
    }
    closedir(tasks);
    return zombies;
}

class ShellTest : public InTempFolderTest {
protected:
    ShellTest() : InTempFolderTest("rt-shell") {}
};

TEST_F(ShellTest, ExitCodesOfCommandsProgramsAndScripts) {
    ASSERT_EQ(mkdir("with blank", 0777), 0);
    make_script(dir + "/with blank/ret.sh", "exit $1");
    make_script(dir + "/suicide.sh", "kill -9 $$");
    struct Case {
        std::string command;
        int64_t code;
    } cases[] = {
        {"exit 3", 3},  // no such program: the interpreter
        {"true", 0},    // a program on PATH
        {"false", 1},
        {"suicide.sh", 128 + 9},                     // killed by signal 9
        {"\"" + dir + "/with blank/ret.sh\" 7", 7},  // split after the closing quote
        {"\"with blank/ret.sh\" 9", 9},
        {"sh -c \"exit 4\"", 4},
        {"ECHO hi >/dev/null", 0},  // a built-in word, any case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(basic_shell_fn(temp_string(c.command)), c.code) << c.command;
        EXPECT_EQ(sys_run_shell_hidden_fn(temp_string(c.command)), c.code) << c.command;
    }
    EXPECT_EQ(run_control.shell_active.load(), 0);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(ShellTest, BuiltinEchoRedirectsAndHiddenEmptyIsError5) {
    basic_shell(temp_string("echo hi>o.txt"), 1);
    EXPECT_EQ(rt_test_read_file("o.txt"), "hi\n");
    sys_run_shell_hidden(temp_string("echo there>p.txt"), 2);
    EXPECT_EQ(rt_test_read_file("p.txt"), "there\n");
    sys_run_shell_hidden(temp_string(""), 2);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    sys_run_shell_hidden(nullptr, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(sys_run_shell_hidden_fn(temp_string("")), 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    sys_run_shell_hidden_nowait(temp_string(""), 2);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // While an error is pending nothing runs and the functions answer 1.
    rt_raise_error(6);
    EXPECT_EQ(basic_shell_fn(temp_string("echo no>q.txt; exit 0")), 1);
    rt_test_clear_errors();
    EXPECT_EQ(access("q.txt", F_OK), -1);
}

TEST_F(ShellTest, AnOpenFileIsNotAmongAChildsDescriptors) {
    basic_open(temp_string(dir + "/held.txt"), OPEN_OUTPUT, 0, 0, 1, 0, 0);
    ASSERT_EQ(rt_get_pending_error(), 0);
    make_script(dir + "/fds.sh", "ls -l /proc/$$/fd > fds.txt");
    ASSERT_EQ(basic_shell_fn(temp_string("fds.sh")), 0);
    std::string fds = rt_test_read_file("fds.txt");
    EXPECT_NE(fds.find("fds.txt"), std::string::npos) << fds;  // the listing itself
    EXPECT_EQ(fds.find("held.txt"), std::string::npos) << fds;
    basic_close(1, 1);
}

TEST_F(ShellTest, HiddenChildrenGetNullStreams) {
    // The words are expanded before the redirection: they read the script's own fds.
    make_script(dir + "/streams.sh",
                "echo \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                "$(readlink /proc/$$/fd/2)\" > streams.txt");
    ASSERT_EQ(sys_run_shell_hidden_fn(temp_string("streams.sh")), 0);
    EXPECT_EQ(rt_test_read_file("streams.txt"), "/dev/null /dev/null /dev/null\n");
}

TEST_F(ShellTest, ChildrenNobodyWaitsForAreReaped) {
    for (int i = 0; i < 10; ++i) {
        sys_run_shell_nowait(temp_string("true"), 2);
        sys_run_shell_hidden_nowait(temp_string("exit 2"), 2);
    }
    ASSERT_TRUE(rt_test_read_file("x").empty());
    bool done = false;
    for (int i = 0; i < 5000 && !done; ++i) {
        plat_sleep_ms(1);
        done = zombie_children() == 0;
    }
    EXPECT_TRUE(done) << zombie_children() << " zombies left";
    // The no-wait forms with no command: the hidden one is error 5.
    sys_run_shell_hidden_nowait(nullptr, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
}

TEST_F(ShellTest, ADocumentNameIsNoProgram) {
    // A plain file without execute bits is not started as a program. Without a
    // desktop opener the interpreter gets it and reports 126 (not executable).
    if (!plat_find_executable("xdg-open").empty()) GTEST_SKIP() << "a desktop opener is here";
    FILE* f = fopen("notes.txt", "w");
    fputs("exit 0\n", f);
    fclose(f);
    int64_t code = sys_run_shell_hidden_fn(temp_string("./notes.txt arg"));
    EXPECT_EQ(code, 126);
}

TEST_F(ShellTest, CommandStrCopiesTheCommandLine) {
    BasicString* line = basic_command_str();
    EXPECT_EQ(line->length, 0);
    EXPECT_TRUE(line->is_temp);
    EXPECT_NE(line, sys_command_line);
    EXPECT_EQ(sys_probe_cmd_exe(), 1);
}

}  // namespace
