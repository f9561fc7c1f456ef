// System services in real processes on a private Xvfb: the environment a program
// was started with, SHELL on the program's standard input, a close request during a
// long SHELL, the clipboard read and written by another X client (xclip), and the
// debug value box.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/x11/harness.h"

namespace {

const std::string kSystemProgram = std::string(RT_PROGRAM_DIR) + "/system_prog";

// What a started program inherits beside its environment: its standard input (a
// file), signals set to ignored (a setting that survives exec) and a file-size limit.
struct Inherited {
    std::string input;
    std::vector<int> ignored_signals;
    rlim_t file_size_limit = RLIM_INFINITY;
};

// Starts the program with exactly these environment entries, in this order, and what
// `inherited` gives it; every other signal at its default, as a shell would start it.
x11::Process spawn_exact(const std::vector<std::string>& entries, const Inherited& inherited = {}) {
    x11::Process process;
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        for (int number : inherited.ignored_signals) signal(number, SIG_IGN);
        if (inherited.file_size_limit != RLIM_INFINITY) {
            struct rlimit cap = {inherited.file_size_limit, inherited.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(126);
        }
        if (!inherited.input.empty()) {
            int fd = open(inherited.input.c_str(), O_RDONLY);
            if (fd < 0) _exit(126);
            dup2(fd, 0);
            close(fd);
        }
        std::vector<char*> envp;
        for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(kSystemProgram.c_str()), nullptr};
        execve(kSystemProgram.c_str(), argv, envp.data());
        _exit(127);
    }
    process.pid = pid;
    return process;
}

// Runs a shell command line with the server's display; its standard output.
std::string run_output(const x11::Xvfb& server, const std::string& command) {
    std::string line = "export DISPLAY=" + server.display_name + "; " + command;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Ids of the processes running `sleep 30` with this RT_TEST_OUT in their environment:
// the children of this test's program, whoever their parent is now.
std::vector<pid_t> sleep_children(const std::string& out) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const std::string marker = "RT_TEST_OUT=" + out + std::string(1, '\0');
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string command = x11::read_file(base + "/cmdline");
        const std::string wanted(
            "sleep\0"
            "30\0",
            9);  // argv[0] may be a full path
        if (command.size() < wanted.size() ||
            command.compare(command.size() - wanted.size(), wanted.size(), wanted) != 0)
            continue;
        if (x11::read_file(base + "/environ").find(marker) == std::string::npos) continue;
        found.push_back(pid);
    }
    closedir(proc);
    return found;
}

class SystemProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }
    void SetUp() override {
        dir = x11::make_temp_dir();
        out = dir + "/out.txt";
    }
    void TearDown() override { x11::kill_process(process); }
    std::vector<std::string> base_environment(const std::string& which) {
        return {"DISPLAY=" + server.display_name, "ALSOFT_DRIVERS=null", "RT_TEST_CASE=" + which,
                "RT_TEST_OUT=" + out, "PATH=/usr/local/bin:/usr/bin:/bin"};
    }
    void start(const std::string& which) {
        process =
            x11::spawn(server, kSystemProgram, {}, {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}});
    }
    bool finished(int timeout_ms = 10000) {
        return x11::wait_file_contains(out, "end\n", timeout_ms) &&
               x11::wait_exit(process, timeout_ms);
    }

    static x11::Xvfb server;
    x11::Process process;
    std::string dir, out;
};

x11::Xvfb SystemProgramTest::server;

TEST_F(SystemProgramTest, EnvironmentEntriesByNumberAndByName) {
    std::vector<std::string> entries = {"A=1", "B=2"};
    for (const std::string& e : base_environment("environ")) entries.push_back(e);
    process = spawn_exact(entries);
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exit_code, 0);
    std::string k = std::to_string(entries.size());
    EXPECT_EQ(x11::read_file(out), "k=" + k +
                                       "\n"
                                       "e1=A=1\n"
                                       "e2=B=2\n"
                                       "ek=" +
                                       entries.back() +
                                       "\n"
                                       "ek1=\n"
                                       "e0 error=5\n"
                                       "c=3\n"
                                       "ek1 after=C=3\n"
                                       "a= e1=B=2\n"
                                       "end\n");
}

// Each SHELL function returns its child's own exit code, also when the program was
// started with SIGCHLD ignored.
TEST_F(SystemProgramTest, ShellFunctionsReturnTheChildsExitCode) {
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SIGCHLD default");
        remove(out.c_str());
        process = spawn_exact(base_environment("codes"),
                              {"", ignored ? std::vector<int>{SIGCHLD} : std::vector<int>{}});
        ASSERT_TRUE(finished());
        EXPECT_EQ(process.exit_code, 0);
        EXPECT_EQ(x11::read_file(out), "exit 3 -> 3\ntrue -> 0\nsh -c \"exit 7\" -> 7\nend\n");
    }
}

// A PRINT # that crosses the program's file-size limit raises "Path/File access error"
// in the handler, and the program goes on: the limit's signal does not end it. 40
// lines of 100 bytes fit; the 41st stops after 96 bytes.
TEST_F(SystemProgramTest, PrintPastTheFileSizeLimitRaises75AndTheProgramGoesOn) {
    constexpr rlim_t kLimit = 4096;
    process = spawn_exact(base_environment("file_limit"), {"", {}, kLimit});
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0) << "128 + " << SIGXFSZ << ": ended by the limit's signal";
    EXPECT_EQ(x11::read_file(out), "error 75\nprinted 41\nend\n");
    struct stat info;
    ASSERT_EQ(stat((dir + "/big.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(kLimit));
}

// A SHELL child starts with the file-size limit's signal and SIGCHLD at their defaults,
// though the program was started with both ignored (and ignores the first itself).
TEST_F(SystemProgramTest, AShellChildStartsWithTheSignalsAtTheirDefaults) {
    process = spawn_exact(base_environment("child_signals"), {"", {SIGCHLD, SIGXFSZ}});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exit_code, 0);
    // "SigIgn:\t" and the mask in hexadecimal, bit n - 1 for signal n.
    std::string status = x11::read_file(dir + "/status.txt");
    ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
    unsigned long long ignored = strtoull(status.c_str() + 7, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << status;
    EXPECT_EQ(ignored & (1ull << (SIGCHLD - 1)), 0u) << status;
}

TEST_F(SystemProgramTest, ShellWithoutACommandRunsTheInterpreterOnStandardInput) {
    std::string input = dir + "/input.txt";
    FILE* f = fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "echo from-stdin > \"%s/echo.txt\"\nexit 5\n", dir.c_str());
    fclose(f);
    process = spawn_exact(base_environment("stdin"), {input, {}});
    ASSERT_TRUE(finished());
    EXPECT_EQ(x11::read_file(out), "code=5\nend\n");
    EXPECT_EQ(x11::read_file(dir + "/echo.txt"), "from-stdin\n");
}

TEST_F(SystemProgramTest, ACloseRequestDuringALongShellEndsTheProgram) {
    start("sleep");
    ASSERT_TRUE(x11::wait_file_contains(out, "ready", 10000));
    Window window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(x11::wait_viewable(server.display, window, 5000));
    std::vector<pid_t> children;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end && children.empty();
         x11::pause_ms(5))
        children = sleep_children(out);
    ASSERT_EQ(children.size(), 1u) << "SHELL started no child";
    x11::send_close_request(server.display, window);
    bool ended = x11::wait_exit(process, 10000);
    // The child outlives the program; it goes now, by its id.
    bool child_alive = kill(children[0], 0) == 0;
    kill(children[0], SIGKILL);
    ASSERT_TRUE(ended) << "the program waited for its child";
    EXPECT_TRUE(child_alive);
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(x11::read_file(out), "ready\n");
}

TEST_F(SystemProgramTest, ClipboardTextGoesToAndComesFromAnotherClient) {
    start("clipboard");
    ASSERT_TRUE(x11::wait_file_contains(out, "set\n", 10000));
    EXPECT_NE(x11::read_file(out).find("own=48656C6C6F20E9\n"), std::string::npos);
    // CHR$(233) arrives as UTF-8 "é".
    EXPECT_EQ(run_output(server, "xclip -selection clipboard -o"), "Hello \xC3\xA9");
    EXPECT_EQ(run_output(server, "xclip -selection clipboard -o -t STRING"), "Hello \xE9");
    // Another client takes the clipboard: "ü" reads back as CHR$(252), "€" as "?".
    run_output(server,
               "printf 'from \\303\\274\\342\\202\\254' | xclip -selection clipboard -i -loops 2 "
               ">/dev/null 2>&1");
    // xclip serves from the background: wait until it owns the clipboard (one paste).
    const std::string taken = "from \xC3\xBC\xE2\x82\xAC";
    bool owned = false;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end && !owned; x11::pause_ms(10))
        owned = run_output(server, "xclip -selection clipboard -o") == taken;
    ASSERT_TRUE(owned);
    x11::create_trigger(dir, "next");
    ASSERT_TRUE(finished());
    EXPECT_NE(x11::read_file(out).find("got=66726F6D20FC3F\n"), std::string::npos)
        << x11::read_file(out);
}

// The process serving a clipboard's text, by the _NET_WM_PID of the owner's window;
// 0 when nobody owns it or the owner does not say.
pid_t clipboard_owner_pid(Display* display) {
    Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    if (owner == 0) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, owner, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
}

// Waits for a child of this process to end; false when it is still there at the
// deadline.
bool reap_within(pid_t pid, int timeout_ms) {
    for (int64_t end = x11::now_ms() + timeout_ms; x11::now_ms() < end; x11::pause_ms(5))
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    return false;
}

// Text the program put on the clipboard outlives it. With no clipboard manager on
// the server, a process the program leaves behind serves it, and ends as soon as
// another client takes the clipboard.
TEST_F(SystemProgramTest, ClipboardTextOutlivesTheProgram) {
    // A server of its own, so that the text never reaches the suite's other tests;
    // the processes the program leaves behind become this one's children.
    struct Cleanup {
        x11::Xvfb server;
        pid_t left_behind = 0;
        ~Cleanup() {
            if (left_behind > 0 && kill(left_behind, SIGKILL) == 0)
                waitpid(left_behind, nullptr, 0);
            prctl(PR_SET_CHILD_SUBREAPER, 0);
            x11::stop_xvfb(server);
        }
    } own;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(x11::start_xvfb(own.server));
    Display* display = own.server.display;
    ASSERT_EQ(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)), 0u);
    process = x11::spawn(own.server, kSystemProgram, {},
                         {{"RT_TEST_CASE", "clipboard_end"}, {"RT_TEST_OUT", out}});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(run_output(own.server, "xclip -selection clipboard -o"), "Result 42");
    EXPECT_EQ(run_output(own.server, "xclip -selection clipboard -o -t STRING"), "Result 42");
    own.left_behind = clipboard_owner_pid(display);
    ASSERT_GT(own.left_behind, 0);
    ASSERT_NE(own.left_behind, process.pid);

    // Another client takes the clipboard: the process serving the text ends.
    Window taker = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), taker, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(reap_within(own.left_behind, 5000)) << "the clipboard's server stayed";
    if (!HasFailure()) own.left_behind = 0;
}

// The processes this one's children named "clipboard": servers of a clipboard text
// that programs left behind (they become this process's children while it is a
// subreaper).
std::vector<pid_t> clipboard_servers() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string stat = x11::read_file(std::string("/proc/") + entry->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(clipboard)") == std::string::npos) continue;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == getpid())
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A server of the test's own, so that a text left behind never reaches the suite's
// other tests; what a program leaves behind becomes this process's child and ends
// with the test.
struct OwnClipboardDisplay {
    x11::Xvfb server;
    OwnClipboardDisplay() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OwnClipboardDisplay() {
        for (pid_t pid : clipboard_servers())
            if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        x11::stop_xvfb(server);
    }
    std::vector<std::string> environment(const std::string& which, const std::string& out) {
        return {"DISPLAY=" + server.display_name, "ALSOFT_DRIVERS=null", "RT_TEST_CASE=" + which,
                "RT_TEST_OUT=" + out, "PATH=/usr/local/bin:/usr/bin:/bin"};
    }
};

// Only the program's own end starts a copy in its serving mode: the serving
// variable's name in a user's environment (standard input at its end, too) starts the
// program as usual, and its text outlives it.
TEST_F(SystemProgramTest, ServingVariableInTheEnvironmentStartsTheProgramAsUsual) {
    OwnClipboardDisplay own;
    ASSERT_TRUE(x11::start_xvfb(own.server));
    for (const char* value : {"1", "0", ""}) {
        SCOPED_TRACE(value);
        std::vector<std::string> entries = own.environment("clipboard_end", out);
        entries.push_back(std::string("RT_CLIPBOARD_SERVE=") + value);
        unlink(out.c_str());
        process = spawn_exact(entries, {"/dev/null", {}});
        ASSERT_TRUE(finished()) << "the program served a clipboard instead of running";
        EXPECT_EQ(process.exit_code, 0);
        EXPECT_EQ(run_output(own.server, "xclip -selection clipboard -o"), "Result 42");
    }
}

// A clipboard that the program emptied has no text to keep: nobody owns it after the
// program, and nothing is left behind.
TEST_F(SystemProgramTest, ClipboardEmptiedByTheProgramLeavesNothingBehind) {
    OwnClipboardDisplay own;
    ASSERT_TRUE(x11::start_xvfb(own.server));
    process = spawn_exact(own.environment("clipboard_cleared_end", out));
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exit_code, 0);
    Display* display = own.server.display;
    EXPECT_EQ(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), 0u);
    EXPECT_TRUE(clipboard_servers().empty());
}

// The serving copy of a program whose end stopped waiting for it (it started slowly)
// finds nobody reading its word of readiness: it serves the text all the same. It is
// started here as the program's end starts it, with its argument, its variable (no
// program window left: 0) and the text on its standard input.
TEST_F(SystemProgramTest, ClipboardServerStartedLateServesAfterTheProgramIsGone) {
    OwnClipboardDisplay own;
    ASSERT_TRUE(x11::start_xvfb(own.server));
    int text_pipe[2], ready_pipe[2];
    ASSERT_EQ(pipe(text_pipe), 0);
    ASSERT_EQ(pipe(ready_pipe), 0);
    close(ready_pipe[0]);  // the program ended: nobody reads the word
    std::string display_entry = "DISPLAY=" + own.server.display_name;
    pid_t child = fork();
    if (child == 0) {
        dup2(text_pipe[0], 0);
        dup2(ready_pipe[1], 1);
        char* argv[] = {const_cast<char*>("clipboard"), const_cast<char*>("--rt-clipboard-serve"),
                        nullptr};
        char* envp[] = {const_cast<char*>(display_entry.c_str()),
                        const_cast<char*>("RT_CLIPBOARD_SERVE=0"), nullptr};
        execve(kSystemProgram.c_str(), argv, envp);
        _exit(127);
    }
    close(text_pipe[0]);
    close(ready_pipe[1]);
    ASSERT_EQ(write(text_pipe[1], "Late text", 9), 9);
    close(text_pipe[1]);
    Display* display = own.server.display;
    pid_t owner = 0;
    for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end && owner != child;
         x11::pause_ms(5))
        owner = clipboard_owner_pid(display);
    EXPECT_EQ(owner, child);
    EXPECT_EQ(run_output(own.server, "xclip -selection clipboard -o"), "Late text");
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the clipboard's server ended";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A clipboard manager, as desktops run one: it owns CLIPBOARD_MANAGER and answers a
// SAVE_TARGETS request by taking the clipboard's text in one MULTIPLE conversion
// (UTF8_STRING, STRING and a target nobody offers) and then the clipboard itself.
struct FakeManager {
    Display* display = nullptr;
    Window window = 0;
    std::string saved_utf8, saved_string;
    bool unknown_refused = false;
    bool answered = false;

    bool start(const std::string& display_name) {
        display = XOpenDisplay(display_name.c_str());
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
        XSync(display, False);
        return XGetSelectionOwner(display, atom("CLIPBOARD_MANAGER")) == window;
    }
    Atom atom(const char* name) { return XInternAtom(display, name, False); }
    // A property of the manager's window (deleted as it is read), with its format.
    std::string take_property(Atom property, std::vector<long>* longs = nullptr) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, window, property, 0, 1024, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
            if (format == 32 && longs)
                longs->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        }
        if (data) XFree(data);
        return text;
    }
    // Serves one save request, until `timeout_ms` has passed.
    void serve(int timeout_ms) {
        XSelectionRequestEvent request{};
        bool asked = false;
        for (int64_t end = x11::now_ms() + timeout_ms; x11::now_ms() < end && !answered;) {
            if (XPending(display) == 0) {
                x11::pause_ms(1);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest && !asked &&
                event.xselectionrequest.selection == atom("CLIPBOARD_MANAGER") &&
                event.xselectionrequest.target == atom("SAVE_TARGETS")) {
                request = event.xselectionrequest;
                asked = true;
                long pairs[] = {
                    static_cast<long>(atom("UTF8_STRING")), static_cast<long>(atom("SAVED_UTF8")),
                    static_cast<long>(XA_STRING),           static_cast<long>(atom("SAVED_STRING")),
                    static_cast<long>(atom("NOT_OFFERED")), static_cast<long>(atom("SAVED_NONE"))};
                XChangeProperty(display, window, atom("PAIRS"), atom("ATOM_PAIR"), 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(pairs), 6);
                XConvertSelection(display, atom("CLIPBOARD"), atom("MULTIPLE"), atom("PAIRS"),
                                  window, CurrentTime);
                XFlush(display);
            } else if (event.type == SelectionNotify && asked &&
                       event.xselection.selection == atom("CLIPBOARD")) {
                if (event.xselection.property != 0) {
                    std::vector<long> pairs;
                    take_property(atom("PAIRS"), &pairs);
                    unknown_refused = pairs.size() == 6 && pairs[5] == 0;
                    saved_utf8 = take_property(atom("SAVED_UTF8"));
                    saved_string = take_property(atom("SAVED_STRING"));
                }
                XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.property = request.property;
                reply.time = request.time;
                XSendEvent(display, request.requestor, False, NoEventMask,
                           reinterpret_cast<XEvent*>(&reply));
                XFlush(display);
                answered = true;
            }
        }
    }
    ~FakeManager() {
        if (display) XCloseDisplay(display);
    }
};

// Where a clipboard manager runs, the program hands it the text at its end, and
// leaves nothing behind: the manager owns the clipboard afterwards.
TEST_F(SystemProgramTest, ClipboardTextGoesToTheClipboardManagerAtTheEnd) {
    struct Cleanup {
        x11::Xvfb server;
        ~Cleanup() { x11::stop_xvfb(server); }
    } own;
    ASSERT_TRUE(x11::start_xvfb(own.server));
    FakeManager manager;
    ASSERT_TRUE(manager.start(own.server.display_name));
    process = x11::spawn(own.server, kSystemProgram, {},
                         {{"RT_TEST_CASE", "clipboard_end"}, {"RT_TEST_OUT", out}});
    manager.serve(10000);
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_TRUE(manager.answered);
    EXPECT_EQ(manager.saved_utf8, "Result 42");
    EXPECT_EQ(manager.saved_string, "Result 42");
    EXPECT_TRUE(manager.unknown_refused);
    Display* display = own.server.display;
    EXPECT_EQ(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)),
              manager.window);
}

TEST_F(SystemProgramTest, ClipboardWithNoOwnerIsEmpty) {
    start("no_owner");
    ASSERT_TRUE(finished());
    EXPECT_EQ(x11::read_file(out), "got=.\nend\n");
}

TEST_F(SystemProgramTest, ShowValueBoxShowsTheNumberAsStrDoes) {
    start("showvalue");
    Window box = x11::find_window(server.display, "showvalue", 10000);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(x11::box_text(server.display, box), " 42");
    ASSERT_TRUE(x11::wait_viewable(server.display, box, 5000));
    x11::press_key(server.display, box, "Return");
    ASSERT_TRUE(finished());
    EXPECT_EQ(x11::read_file(out), "shown\nend\n");
}

}  // namespace
