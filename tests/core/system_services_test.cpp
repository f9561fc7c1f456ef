// The folder statements on real files in a temporary folder, the environment, the
// operating-system tag, the interpreter's built-in words and the small functions.
#include "core/system_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/shell.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "tests/support/folder_test.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"

namespace {

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

void make_file(const std::string& path, const std::string& data = "x") {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(data.c_str(), f);
    fclose(f);
}

// Each test works in a fresh temporary folder as the current folder.
class FolderTest : public InTempFolderTest {
protected:
    FolderTest() : InTempFolderTest("rt-folders") {}
    // Runs a statement and answers the error it raised (0 none), clearing it.
    template <typename Statement>
    int32_t error_of(Statement statement) {
        statement();
        return rt_test_take_error();
    }
};

TEST_F(FolderTest, KillDeletesTheMatchesOnlyAndNamesItsFailures) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.dat", "A.TXT"}) make_file(name);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.txt")); }), 0);
    EXPECT_FALSE(exists("a.txt") || exists("b.txt") || exists("c.txt"));
    EXPECT_TRUE(exists("d.dat"));
    EXPECT_TRUE(exists("A.TXT")) << "names are case-sensitive";
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.txt")); }), 53);  // no match

    ASSERT_EQ(mkdir("only.dir", 0777), 0);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("only.*")); }), 53);  // only a folder
    EXPECT_TRUE(exists("only.dir"));

    ASSERT_EQ(mkdir("sub", 0777), 0);
    make_file("sub/a.txt");
    EXPECT_EQ(error_of([] { basic_kill(temp_string("sub\\a.txt")); }), 0);
    EXPECT_FALSE(exists("sub/a.txt"));

    make_file("readonly.txt");
    ASSERT_EQ(chmod("readonly.txt", 0444), 0);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("readonly.txt")); }), 55);  // also as root
    EXPECT_TRUE(exists("readonly.txt"));

    make_file("open.txt");
    basic_open(temp_string("open.txt"), OPEN_INPUT, 0, 0, 1, 0, 0);
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("open.txt")); }), 55);
    EXPECT_TRUE(exists("open.txt"));
    EXPECT_EQ(error_of([] { basic_name(temp_string("open.txt"), temp_string("moved.txt")); }), 75);
    basic_close(1, 1);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("open.txt")); }), 0);

    // "*.*" is every file, also one without a dot.
    make_file("nodot");
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.*")); }), 55);  // stops at readonly.txt
    ASSERT_EQ(chmod("readonly.txt", 0644), 0);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.*")); }), 0);
    EXPECT_FALSE(exists("nodot") || exists("d.dat") || exists("A.TXT"));
}

// A folder name padded with blanks or ending in a dot names the folder itself; KILL
// "*." deletes the files without an extension only, as on the PC, not every file.
TEST_F(FolderTest, FolderStatementsAndKillPatternsDropTrailingBlanksAndDots) {
    EXPECT_EQ(error_of([] { basic_mkdir(temp_string("NEW.  ")); }), 0);
    EXPECT_TRUE(exists("NEW"));
    EXPECT_FALSE(exists("NEW.  "));
    EXPECT_EQ(error_of([] { basic_mkdir(temp_string("NEW.")); }), 75);  // it exists
    std::string before = rt_test_current_folder();
    EXPECT_EQ(error_of([] { basic_chdir(temp_string("NEW.   ")); }), 0);
    EXPECT_EQ(rt_test_current_folder(), before + "/NEW");
    EXPECT_EQ(error_of([] { basic_chdir(temp_string(".. ")); }), 0);
    EXPECT_EQ(rt_test_current_folder(), before);
    EXPECT_EQ(error_of([] { basic_rmdir(temp_string("NEW .")); }), 0);
    EXPECT_FALSE(exists("NEW"));

    for (const char* name : {"DATA.TXT", "NOEXT", "OTHER"}) make_file(name);
    ASSERT_EQ(mkdir("FOLDER", 0777), 0);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.   ")); }), 0);
    EXPECT_FALSE(exists("NOEXT") || exists("OTHER"));
    EXPECT_TRUE(exists("DATA.TXT"));
    EXPECT_TRUE(exists("FOLDER"));
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.")); }), 53);  // none left
    EXPECT_EQ(error_of([] { basic_kill(temp_string("*.TXT.")); }), 0);
    EXPECT_FALSE(exists("DATA.TXT"));
}

// Only '*' and '?' are wildcards: brackets, braces and backslashes in a pattern stand
// for themselves, so a bracketed name never deletes its look-alike without brackets.
TEST_F(FolderTest, KillTakesEveryByteButStarAndQuestionMarkLiterally) {
    const std::vector<std::string> files = {"br[1].txt", "br1.txt", "brx.txt",  "a{b,c}.txt",
                                            "ab.txt",    "ac.txt",  "back\\x",  "backx",
                                            "sq]",       "sq",      "[!a].txt", "b.txt"};
    struct Case {
        const char* pattern;
        std::vector<std::string> deleted;
    } cases[] = {
        {"br[1].txt", {"br[1].txt"}},
        {"a{b,c}.txt", {"a{b,c}.txt"}},
        {"sq]", {"sq]"}},
        {"[!a].txt", {"[!a].txt"}},
        {"back?x", {"back\\x"}},  // '?' is one byte, the backslash too
        {"br?.txt", {"br1.txt", "brx.txt"}},
        {"*[*", {"br[1].txt", "[!a].txt"}},
    };
    for (const Case& c : cases) {
        for (const std::string& name : files) make_file(name);
        EXPECT_EQ(error_of([&] { basic_kill(temp_string(c.pattern)); }), 0) << c.pattern;
        for (const std::string& name : files) {
            bool deleted = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
            EXPECT_EQ(exists(name), !deleted) << c.pattern << " and " << name;
        }
    }
    for (const std::string& name : files) make_file(name);
    EXPECT_EQ(error_of([] { basic_kill(temp_string("br[2].txt")); }), 53);
    EXPECT_TRUE(exists("br1.txt") && exists("br[1].txt"));
}

TEST_F(FolderTest, NameNeverReplacesAndMovesIntoFolders) {
    make_file("one.txt", "1");
    make_file("two.txt", "2");
    EXPECT_EQ(error_of([] { basic_name(temp_string("missing.txt"), temp_string("x.txt")); }), 53);
    EXPECT_EQ(error_of([] { basic_name(temp_string("one.txt"), temp_string("two.txt")); }), 75);
    EXPECT_EQ(rt_test_read_file("one.txt"), "1");
    EXPECT_EQ(rt_test_read_file("two.txt"), "2");
    EXPECT_EQ(error_of([] { basic_name(temp_string("one.txt"), temp_string("nofolder/one.txt")); }),
              53);
    EXPECT_EQ(rt_test_read_file("one.txt"), "1");
    ASSERT_EQ(mkdir("sub", 0777), 0);
    EXPECT_EQ(error_of([] { basic_name(temp_string("one.txt"), temp_string("sub\\uno.txt")); }), 0);
    EXPECT_EQ(rt_test_read_file("sub/uno.txt"), "1");
    EXPECT_FALSE(exists("one.txt"));
    // A name with blanks and quotes is a name, not a command.
    EXPECT_EQ(error_of([] { basic_name(temp_string("two.txt"), temp_string("a \"b\" ;c.txt")); }),
              0);
    EXPECT_EQ(rt_test_read_file("a \"b\" ;c.txt"), "2");
}

TEST_F(FolderTest, ChdirMkdirRmdirErrors) {
    EXPECT_EQ(error_of([] { basic_chdir(temp_string("missing")); }), 76);
    EXPECT_EQ(error_of([] { basic_mkdir(temp_string("new")); }), 0);
    EXPECT_EQ(error_of([] { basic_mkdir(temp_string("new")); }), 75);
    EXPECT_EQ(error_of([] { basic_mkdir(temp_string("no/such/new")); }), 76);
    make_file("new/file");
    EXPECT_EQ(error_of([] { basic_rmdir(temp_string("new")); }), 75);
    EXPECT_EQ(error_of([] { basic_rmdir(temp_string("missing")); }), 76);
    EXPECT_EQ(error_of([] { basic_chdir(temp_string("new")); }), 0);
    EXPECT_EQ(rt_test_current_folder(), dir + "/new");
    EXPECT_EQ(error_of([] { basic_chdir(temp_string("..")); }), 0);
    ASSERT_EQ(unlink("new/file"), 0);
    EXPECT_EQ(error_of([] { basic_rmdir(temp_string("new")); }), 0);
    EXPECT_FALSE(exists("new"));
}

TEST_F(FolderTest, StatementsDoNothingWhileAnErrorIsPending) {
    make_file("keep.txt");
    rt_raise_error(5);
    basic_kill(temp_string("keep.txt"));
    basic_mkdir(temp_string("made"));
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_TRUE(exists("keep.txt"));
    EXPECT_FALSE(exists("made"));
}

class EnvironTest : public RuntimeTest {};

TEST_F(EnvironTest, EntriesByNumberReachTheLastAndGrowWithEnviron) {
    int32_t k = plat_environment_count();
    ASSERT_GT(k, 0);
    ASSERT_EQ(sys_environ_count, k + 1);
    std::string last;
    ASSERT_TRUE(plat_environment_entry(k - 1, &last));
    EXPECT_EQ(text_of(basic_environ_str_n(k)), last);
    EXPECT_EQ(text_of(basic_environ_str_n(k + 1)), "");
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(text_of(basic_environ_str_n(0)), "");
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    basic_environ(temp_string("RT_UNIT_C=3"));
    EXPECT_EQ(text_of(basic_environ_str(temp_string("RT_UNIT_C"))), "3");
    EXPECT_EQ(text_of(basic_environ_str_n(k + 1)), "RT_UNIT_C=3");
    basic_environ(temp_string("RT_UNIT_C=4=5"));
    EXPECT_EQ(text_of(basic_environ_str(temp_string("RT_UNIT_C"))), "4=5");
    basic_environ(temp_string("RT_UNIT_C="));
    EXPECT_EQ(getenv("RT_UNIT_C"), nullptr);
    EXPECT_EQ(text_of(basic_environ_str(temp_string("RT_UNIT_C"))), "");
    EXPECT_EQ(text_of(basic_environ_str(temp_string("NO_SUCH_VARIABLE_HERE"))), "");
}

TEST_F(EnvironTest, SmallFunctionsTagAndBuiltinWords) {
    EXPECT_EQ(text_of(sys_get_os_tag()), "[LINUX][64BIT]");
    EXPECT_EQ(sys_constant_next(41), 42);
    EXPECT_EQ(sys_constant_next(INT64_MAX), INT64_MIN);
    EXPECT_EQ(sys_constant_zero_1() + sys_constant_zero_2(), 0);
    EXPECT_EQ(disp_get_full_screen_mode_fn(1), 0);
    EXPECT_EQ(disp_get_full_screen_mode_fn(3), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(disp_get_full_screen_mode_fn(1), 5);  // the pending error
    rt_test_clear_errors();
    for (const char* word : {"copy", "COPY", "Echo", "vol", "mklink", "ASSOC", "ver"})
        EXPECT_EQ(sys_is_shell_builtin(temp_string(word)), 1) << word;
    for (const char* word : {"exit", "ls", "copyx", "", "EXIT", "echo "})
        EXPECT_EQ(sys_is_shell_builtin(temp_string(word)), 0) << word;
}

// The program's end hands its clipboard text to a serving copy through a pipe. A
// copy that died before it read the text must not end the program by SIGPIPE (whose
// default action would take its exit code): the write answers false instead. Run in
// a child whose SIGPIPE has its default action, so the signal would show in its end.
TEST(ClipboardHandOffTest, AReaderGoneBeforeTheTextIsReadEndsNoProgram) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    close(pipe_ends[0]);
    const std::string text(100000, 'x');
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        bool sent = plat_write_pipe_until(pipe_ends[1], text, plat_monotonic_ms() + 1000);
        _exit(sent ? 1 : 0);
    }
    close(pipe_ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write answered true";
}

// A write to a pipe whose reader has gone fails with EPIPE once the start-up has
// ignored SIGPIPE: the X connection of a server that went away must reach the I/O
// error handler (one line, exit code 1), not end the process by the signal from
// whichever thread wrote first. Run in a child that starts from the default.
TEST(BrokenPipeTest, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    close(pipe_ends[0]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        plat_ignore_broken_pipe_signal();
        ssize_t written = write(pipe_ends[1], "x", 1);
        _exit(written < 0 && errno == EPIPE ? 0 : 1);
    }
    close(pipe_ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EPIPE";
}

TEST_F(EnvironTest, ClipboardWithoutADisplayStaysInTheProcess) {
    std::string with_zero("abc\0def", 7);
    sys_set_clipboard_text(temp_string(with_zero));
    EXPECT_EQ(text_of(sys_get_clipboard_text()), "abc");
    sys_set_clipboard_text(temp_string("\xE9t\xE9"));
    EXPECT_EQ(text_of(sys_get_clipboard_text()), "\xE9t\xE9");
}

}  // namespace
