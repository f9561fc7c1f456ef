// Locks and share modes between two processes of the runtime over a real file in a
// temporary folder. The test forks a peer before either side opens anything; the
// peer runs the file statements the test sends it over a socket pair, one at a time,
// and answers each with the error it raised, so the two processes take turns by
// handshake. Every scenario runs both ways round: the test process holding the lock
// or the sharing and the peer meeting it, then the other way. Some scenarios take a
// peer that shares nothing with the test process but the file: a fresh start of the
// test binary in a mount namespace of its own, with its own shared-memory folder, as
// a program in another container over the same folder would be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/program.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "core/system_services.h"
#include "devices/files.h"
#include "devices/random_files.h"
#include "devices/whole_files.h"
#include "tests/support/folder_test.h"
#include "tests/support/resume_handler.h"
#include "tests/support/test_startup.h"

namespace {

enum Op : int32_t {
    kOpen,
    kClose,
    kLock,
    kUnlock,
    kGet,
    kPut,
    kPrint,
    kLineInput,
    kInput,
    kInputChars,
    kInputNumber,
    kEof,
    kKill,
    kName,
    kBsave,
    kSeek,
    kExit,  // the peer ends without closing anything
};

// One statement. OPEN: `text` names the file, `mode` and `lock` are OPEN's codes.
// LOCK and UNLOCK: `first` TO `last`, or the whole file when both are 0. GET # of a
// string of `last` characters and PUT # of `text` (BINARY): at position `first`.
// PRINT # of `text` and a line end; INPUT$(`first`, #n). LINE INPUT # and INPUT #
// read into a variable that holds "old" before; INPUT # of a number and EOF answer
// their value as text. KILL `text`; NAME `text` AS `target`; BSAVE `text`, 0, 1.
// SEEK #n, `first`.
struct Request {
    Op op = kClose;
    int32_t number = 1;
    int32_t mode = 0;
    int32_t lock = 0;
    int64_t first = 0;
    int64_t last = 0;
    char text[256] = {};
    char target[256] = {};
    int32_t access = 0;  // OPEN's ACCESS code
};

// The error the statement raised (0 none) and the text it read.
struct Reply {
    int32_t error = 0;
    char text[256] = {};
};

Request with_text(Request request, const std::string& text) {
    snprintf(request.text, sizeof request.text, "%s", text.c_str());
    return request;
}

Request open_file(int32_t number, int32_t mode, int32_t lock = 0, int32_t access = 0) {
    Request request = with_text({kOpen, number, mode, lock}, "lk.dat");
    request.access = access;
    return request;
}
Request close_file(int32_t number) {
    return {kClose, number};
}
Request lock_range(int32_t number, int64_t first, int64_t last) {
    return {kLock, number, 0, 0, first, last};
}
Request unlock_range(int32_t number, int64_t first, int64_t last) {
    return {kUnlock, number, 0, 0, first, last};
}
Request get_text(int32_t number, int64_t position, int64_t length) {
    return {kGet, number, 0, 0, position, length};
}
Request put_text(int32_t number, int64_t position, const char* text) {
    return with_text({kPut, number, 0, 0, position}, text);
}
Request print_line(int32_t number, const char* text) {
    return with_text({kPrint, number}, text);
}
Request line_input(int32_t number) {
    return {kLineInput, number};
}
Request input_item(int32_t number) {
    return {kInput, number};
}
Request input_chars(int32_t number, int64_t count) {
    return {kInputChars, number, 0, 0, count};
}
Request input_number(int32_t number) {
    return {kInputNumber, number};
}
Request eof_of(int32_t number) {
    return {kEof, number};
}
Request seek_to(int32_t number, int64_t position) {
    return {kSeek, number, 0, 0, position};
}
Request holder_exit() {
    return {kExit};
}
Request kill_file(const char* pattern) {
    return with_text({kKill}, pattern);
}
Request name_file(const char* from, const char* to) {
    Request request = with_text({kName}, from);
    snprintf(request.target, sizeof request.target, "%s", to);
    return request;
}
Request bsave_file() {
    return with_text({kBsave}, "lk.dat");
}

// Runs one statement in this process.
Reply perform(const Request& request) {
    Reply reply;
    BasicString* variable = heap_string("", 0);
    const std::string text = request.text;
    switch (request.op) {
        case kOpen:
            basic_open(temp_string(text), request.mode, request.access, request.lock,
                       request.number, 0, 0);
            break;
        case kClose:
            basic_close(request.number, 1);
            break;
        case kLock:
        case kUnlock: {
            int32_t flags = request.first != 0 ? FILE_LOCK_FIRST_GIVEN | FILE_LOCK_LAST_GIVEN : 0;
            (request.op == kLock ? basic_lock : basic_unlock)(request.number, request.first,
                                                              request.last, flags);
            break;
        }
        case kGet:
            bstr_assign(variable, temp_string(std::string(static_cast<size_t>(request.last), ' ')));
            basic_get_file_str(request.number, request.first, variable, 1);
            break;
        case kPut: {
            ByteBlock block;
            mem_set_byte_block(reinterpret_cast<uint64_t>(request.text),
                               static_cast<int32_t>(text.size()), &block);
            basic_put_file_str(request.number, request.first, &block, 1);
            break;
        }
        case kPrint:
            basic_print_file(request.number, temp_string(text), 0, 0, 1);
            break;
        case kLineInput:
            bstr_assign(variable, temp_string("old"));
            basic_line_input_file(request.number, variable);
            break;
        case kInput:
            bstr_assign(variable, temp_string("old"));
            basic_input_file_str(request.number, variable);
            break;
        case kInputNumber: {
            long double value = basic_input_file_num(request.number, 0x20000020);  // single
            bstr_assign(variable, temp_string(std::to_string(static_cast<int64_t>(value))));
            break;
        }
        case kEof:
            bstr_assign(variable, temp_string(std::to_string(basic_eof(request.number))));
            break;
        case kSeek:
            basic_seek(request.number, request.first);
            break;
        case kInputChars:
            bstr_assign(variable,
                        basic_input_str(static_cast<int32_t>(request.first), request.number, 1));
            break;
        case kKill:
            basic_kill(temp_string(text));
            break;
        case kName:
            basic_name(temp_string(text), temp_string(request.target));
            break;
        case kBsave:
            basic_bsave(temp_string(text), 0, 1);
            break;
        case kExit:
            _exit(0);
    }
    reply.error = rt_test_take_error();
    snprintf(reply.text, sizeof reply.text, "%s", text_of(variable).c_str());
    bstr_free(variable);
    return reply;
}

// Sends or receives a whole record; false when the other end went away (without a
// SIGPIPE that would end the test binary).
bool move_all(int socket, void* bytes, size_t size, bool sending) {
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        ssize_t n = sending ? send(socket, at, size, MSG_NOSIGNAL) : recv(socket, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Performs the requests that come over the channel, one at a time, until the test
// process goes away; then ends the process (the kernel drops what is open).
[[noreturn]] void serve(int channel) {
    Request request;
    while (move_all(channel, &request, sizeof request, false)) {
        Reply reply = perform(request);
        if (!move_all(channel, &reply, sizeof reply, true)) break;
    }
    _exit(0);
}

// The environment variable that tells a fresh start of the test binary to serve as a
// peer over the channel descriptor it names, instead of running tests.
constexpr const char* kPeerChannelVariable = "RT_SHARING_PEER_CHANNEL";

// Gives the process a mount namespace of its own with an empty shared-memory folder,
// so that nothing it keeps there is seen by the test process. 0, or the errno of the
// step that was refused.
int enter_own_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) return errno;
    // Private first: the new mount must not reach the namespace the test runs in.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return errno;
    return 0;
}

// In a fresh start of the test binary that was asked to be a peer: serves before any
// test runs (the channel's first word, 0, says it is ready).
class PeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* channel_text = getenv(kPeerChannelVariable);
        if (!channel_text) return;
        int channel = atoi(channel_text);
        rt_test_startup();
        int32_t ready = 0;
        if (move_all(channel, &ready, sizeof ready, true)) serve(channel);
        _exit(0);
    }
};
[[maybe_unused]] ::testing::Environment* const peer_environment =
    ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

enum class PeerStart { kStarted, kFailed, kNotPermitted };

// A second process of the runtime that performs the requests it receives over a
// socket pair, one at a time: a fork of the test process, or, when `isolated`, a
// fresh start of the test binary in its own mount namespace that inherits nothing
// from the test process (no mapping, no descriptor but its channel).
struct Peer {
    pid_t pid = -1;
    int channel = -1;
    int refused = 0;  // the errno that kept an isolated peer from its own namespace

    PeerStart start(bool isolated = false) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return PeerStart::kFailed;
        // What the fresh start needs is made before the fork: the child only calls
        // what is safe between fork and exec.
        std::string variable = std::string(kPeerChannelVariable) + "=" + std::to_string(ends[1]);
        std::vector<char*> environment;
        for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
        environment.push_back(variable.data());
        environment.push_back(nullptr);
        std::string filter = "--gtest_filter=FileSharingTest.*";
        char program[] = "/proc/self/exe";
        char* arguments[] = {program, filter.data(), nullptr};
        pid = fork();
        if (pid == 0) {
            close(ends[0]);
            if (!isolated) serve(ends[1]);
            int32_t status = enter_own_mount_namespace();
            if (status == 0) {
                fcntl(ends[1], F_SETFD, 0);  // the channel outlives the exec
                int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (quiet >= 0) dup2(quiet, STDOUT_FILENO);  // not the test binary's banner
                execve(program, arguments, environment.data());
                status = -errno;  // negative: the start failed, not the namespace
            }
            move_all(ends[1], &status, sizeof status, true);
            _exit(0);
        }
        close(ends[1]);
        channel = ends[0];
        if (pid < 0) return PeerStart::kFailed;
        if (!isolated) return PeerStart::kStarted;
        int32_t status = -1;
        if (!move_all(channel, &status, sizeof status, false) || status < 0)
            return PeerStart::kFailed;
        if (status == 0) return PeerStart::kStarted;
        refused = status;
        return PeerStart::kNotPermitted;
    }

    Reply ask(Request request) {
        Reply reply;
        reply.error = -1;  // no answer
        if (!move_all(channel, &request, sizeof request, true)) return reply;
        if (request.op == kExit) {
            stop();  // returns once the process is gone
            reply.error = 0;
            return reply;
        }
        if (!move_all(channel, &reply, sizeof reply, false)) reply.error = -1;
        return reply;
    }

    // Closing its end ends the peer; waits until it has.
    void stop() {
        if (channel >= 0) close(channel);
        channel = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

enum Role { kHolder, kOther };

struct Step {
    Role who;
    Request request;
    int32_t error;
    const char* text = nullptr;  // the text read, when it matters
};

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    bool holder_must_be_peer = false;  // the holder ends its process
    bool peer_isolated = false;        // the peer shares nothing with this process
    std::optional<std::string> content_after =
        std::nullopt;                   // the file after the steps, each way round
    const char* content = nullptr;      // the file before the steps (kContent when null)
    bool both_in_this_process = false;  // no peer: a second OPEN here is the other
};

constexpr const char* kContent = "ab\r\ncd\r\n";  // 8 bytes

class FileSharingTest : public TempFolderTest {
protected:
    FileSharingTest() : TempFolderTest("rt-sharing") {}
    void TearDown() override {
        peer.stop();
        TempFolderTest::TearDown();
    }

    // Runs the steps with the holder in this process and the other in the peer, then
    // the other way round, each time over a fresh file and a fresh peer; or, when
    // both are in this process, once.
    void run(const Scenario& scenario) {
        for (bool holder_here : {true, false}) {
            if (holder_here && scenario.holder_must_be_peer) continue;
            if (!holder_here && scenario.both_in_this_process) continue;
            SCOPED_TRACE(std::string(scenario.what) + (scenario.both_in_this_process
                                                           ? " (both in this process)"
                                                       : holder_here ? " (holder: this process)"
                                                                     : " (holder: the peer)"));
            file_close_all();
            peer.stop();
            write_file("lk.dat", scenario.content ? scenario.content : kContent);
            if (!scenario.both_in_this_process) {
                PeerStart started = peer.start(scenario.peer_isolated);
                if (started == PeerStart::kNotPermitted)
                    GTEST_SKIP() << "no mount namespace of its own for the peer here: "
                                 << strerror(peer.refused);
                ASSERT_EQ(started, PeerStart::kStarted);
            }
            int index = 0;
            for (const Step& step : scenario.steps) {
                Request request = step.request;
                if (request.op == kOpen || request.op == kKill || request.op == kName ||
                    request.op == kBsave)
                    snprintf(request.text, sizeof request.text, "%s", path(request.text).c_str());
                if (request.op == kName)
                    snprintf(request.target, sizeof request.target, "%s",
                             path(request.target).c_str());
                bool here = scenario.both_in_this_process || (step.who == kHolder) == holder_here;
                Reply reply = here ? perform(request) : peer.ask(request);
                EXPECT_EQ(reply.error, step.error) << "step " << index;
                if (step.text) {
                    EXPECT_STREQ(reply.text, step.text) << "step " << index;
                }
                ++index;
            }
            file_close_all();
            peer.stop();
            if (scenario.content_after) {
                EXPECT_EQ(read_file("lk.dat"), *scenario.content_after);
            }
        }
    }

    // The steps with the other program in another process, both ways round, and in
    // this process (a second OPEN).
    void run_everywhere(Scenario scenario) {
        run(scenario);
        scenario.both_in_this_process = true;
        run(scenario);
    }

    Peer peer;
};

TEST_F(FileSharingTest, ALockedRangeBarsTheOtherProcessesTransfers) {
    run({"transfers",
         {
             {kHolder, open_file(1, OPEN_BINARY), 0},
             {kOther, open_file(1, OPEN_BINARY), 0},
             {kOther, get_text(1, 5, 3), 0, "cd\r"},  // before the lock
             {kOther, open_file(2, OPEN_INPUT), 0},
             {kHolder, lock_range(1, 1, 10), 0},
             {kOther, get_text(1, 5, 3), 70, "   "},
             {kOther, put_text(1, 10, "C"), 70},
             {kOther, lock_range(1, 8, 12), 70},
             {kOther, open_file(4, OPEN_INPUT), 70},  // it reads the first byte at once
             {kOther, line_input(2), 70},
             {kOther, input_item(2), 70},
             {kOther, input_chars(2, 3), 70},
             {kOther, open_file(3, OPEN_APPEND), 0},
             {kOther, print_line(3, "x"), 70},           // at byte 8, inside the lock
             {kHolder, get_text(1, 1, 4), 0, "ab\r\n"},  // the holder itself is free
             {kOther, lock_range(1, 11, 12), 0},         // beside the lock
             {kOther, get_text(1, 11, 2), 0},
             {kHolder, put_text(1, 11, "Z"), 70},  // and now the other way
         }});
    // The holder's own lock never stood in its way; the other's writes never landed.
    EXPECT_EQ(read_file("lk.dat"), kContent);
}

TEST_F(FileSharingTest, ALockOfAReadOnlyOpenerBarsReadingAndLockingToo) {
    // Such a lock is a shared read lock in the kernel: the other side must still
    // treat it as its own rules do, as a lock that nobody else may read or take.
    run({"read-only holder",
         {
             {kHolder, open_file(1, OPEN_INPUT), 0},
             {kOther, open_file(2, OPEN_INPUT), 0},
             {kHolder, lock_range(1, 0, 0), 0},  // the whole file
             {kOther, open_file(1, OPEN_BINARY), 0},
             {kOther, get_text(1, 1, 2), 70},
             {kOther, put_text(1, 1, "x"), 70},
             {kOther, open_file(3, OPEN_INPUT), 70},  // it reads the first byte at once
             {kOther, lock_range(2, 0, 0), 70},
             {kHolder, unlock_range(1, 0, 0), 0},
             {kOther, open_file(3, OPEN_INPUT), 0},
             {kOther, lock_range(2, 0, 0), 0},
             {kHolder, line_input(1), 70},  // now the other way
         }});
}

TEST_F(FileSharingTest, ALockTakenAfterTheOtherReadAheadStillBarsIt) {
    run({"read ahead",
         {
             {kHolder, open_file(1, OPEN_BINARY), 0},
             {kOther, open_file(1, OPEN_INPUT), 0},
             {kOther, line_input(1), 0, "ab"},
             {kHolder, lock_range(1, 5, 8), 0},
             {kOther, line_input(1), 70},
             {kHolder, unlock_range(1, 5, 8), 0},
             {kOther, line_input(1), 0, "cd"},
         }});
}

TEST_F(FileSharingTest, AnOpenThatTheOtherProcessesSharingForbidsFails) {
    struct Row {
        const char* what;
        int32_t holder_mode, holder_lock;
        int32_t other_mode, other_lock;
        int32_t error;
    } rows[] = {
        {"reading what the holder denies", OPEN_BINARY, OPEN_LOCK_READ_WRITE, OPEN_INPUT, 0, 70},
        {"denying the holder's reading", OPEN_INPUT, 0, OPEN_BINARY, OPEN_LOCK_READ, 70},
        {"reading beside a denied writing", OPEN_BINARY, OPEN_LOCK_WRITE, OPEN_INPUT, 0, 0},
        {"writing what the holder denies", OPEN_BINARY, OPEN_LOCK_WRITE, OPEN_APPEND, 0, 70},
        {"denying a write-only holder's writing", OPEN_APPEND, 0, OPEN_BINARY, OPEN_LOCK_WRITE, 70},
        {"denying writing beside a write-only holder", OPEN_APPEND, 0, OPEN_BINARY, OPEN_LOCK_READ,
         0},
        {"emptying what the holder denies", OPEN_BINARY, OPEN_LOCK_WRITE, OPEN_OUTPUT, 0, 70},
        {"both shared", OPEN_BINARY, OPEN_LOCK_SHARED, OPEN_BINARY, OPEN_LOCK_SHARED, 0},
    };
    for (const Row& row : rows) {
        run({row.what,
             {
                 {kHolder, open_file(1, row.holder_mode, row.holder_lock), 0},
                 {kOther, open_file(1, row.other_mode, row.other_lock), row.error},
             }});
        if (row.error != 0) {
            EXPECT_EQ(read_file("lk.dat"), kContent) << row.what;
        }
    }
}

TEST_F(FileSharingTest, CloseUnlockAndTheHoldersExitFreeTheRangeAtOnce) {
    std::vector<Step> start = {
        {kHolder, open_file(1, OPEN_BINARY), 0},
        {kHolder, lock_range(1, 1, 10), 0},
        {kOther, open_file(1, OPEN_BINARY), 0},
        {kOther, get_text(1, 5, 3), 70},
    };
    struct Release {
        const char* what;
        Request request;
        bool holder_must_be_peer;
    } releases[] = {
        {"CLOSE", close_file(1), false},
        {"UNLOCK", unlock_range(1, 1, 10), false},
        {"the holder's exit", holder_exit(), true},
    };
    for (const Release& release : releases) {
        Scenario scenario{release.what, start, release.holder_must_be_peer};
        scenario.steps.push_back({kHolder, release.request, 0});
        scenario.steps.push_back({kOther, get_text(1, 5, 4), 0, "cd\r\n"});
        scenario.steps.push_back({kOther, put_text(1, 10, "C"), 0});
        run(scenario);
    }
}

TEST_F(FileSharingTest, CloseAndTheHoldersExitEndItsSharing) {
    for (bool by_exit : {false, true}) {
        run({by_exit ? "exit" : "CLOSE",
             {
                 {kHolder, open_file(1, OPEN_BINARY, OPEN_LOCK_READ_WRITE), 0},
                 {kOther, open_file(1, OPEN_INPUT), 70},
                 {kHolder, by_exit ? holder_exit() : close_file(1), 0},
                 {kOther, open_file(1, OPEN_INPUT), 0},
                 {kOther, line_input(1), 0, "ab"},
             },
             by_exit});
    }
}

// A peer with shared memory of its own (another container over the same folder, say)
// must meet the lock through the kernel alone.
TEST_F(FileSharingTest, ALockHoldsForAProcessThatSharesNoMemoryWithItsHolder) {
    Scenario scenario{"no shared memory",
                      {
                          {kOther, open_file(1, OPEN_BINARY), 0},
                          {kOther, get_text(1, 5, 3), 0, "cd\r"},  // free before the lock
                          {kHolder, open_file(1, OPEN_BINARY), 0},
                          {kHolder, lock_range(1, 1, 10), 0},
                          {kOther, get_text(1, 5, 3), 70, "   "},
                          {kOther, put_text(1, 3, "X"), 70},
                          {kOther, get_text(1, 11, 2), 0},  // past the range
                          {kOther, put_text(1, 11, "Z"), 0},
                          {kOther, lock_range(1, 11, 12), 0},
                          {kHolder, get_text(1, 1, 10), 0, "ab\r\ncd\r\n"},  // its own lock
                          // Partly its own lock, partly the other's.
                          {kHolder, get_text(1, 9, 4), 70},
                          {kHolder, put_text(1, 10, "QQ"), 70},
                      }};
    scenario.peer_isolated = true;
    scenario.content_after = std::string(kContent) + std::string(2, '\0') + "Z";
    run(scenario);
}

TEST_F(FileSharingTest, ReadAheadMeetsTheLocksAndWritesOfAProcessThatSharesNoMemory) {
    Scenario scenario{"read ahead, no shared memory",
                      {
                          {kOther, open_file(1, OPEN_INPUT), 0},
                          {kOther, line_input(1), 0, "ab"},  // the whole file is read ahead
                          {kHolder, open_file(1, OPEN_BINARY), 0},
                          {kHolder, lock_range(1, 5, 8), 0},
                          {kOther, line_input(1), 70},
                          {kOther, input_chars(1, 2), 70},
                          {kHolder, put_text(1, 5, "XY"), 0},
                          {kHolder, unlock_range(1, 5, 8), 0},
                          {kOther, line_input(1), 0, "XY"},  // what the holder wrote
                      }};
    scenario.peer_isolated = true;
    scenario.content_after = "ab\r\nXY\r\n";
    run(scenario);
}

// A line whose next line another program has locked: the look past its line end (for
// the partner of a lone CR or LF, then for an end mark or the end of the file) meets
// the lock, which is none of these; the line is read, and the next one waits for the
// lock's end. When the locked byte turns out to be the partner of that line end, the
// next read takes it as part of the line end, not as an empty line.
TEST_F(FileSharingTest, ALockOnTheNextLineLosesNoLine) {
    struct Row {
        const char* what;
        const char* content;
        int64_t first, last;  // the lock: the second line, or from the line end's second byte
        Request read;
        const char* first_text;
        const char* unchanged;  // what a failed read leaves (null: not checked)
        const char* second_text;
    } rows[] = {
        {"CR LF, LINE INPUT #", "ab\r\ncd\r\n", 5, 8, line_input(2), "ab", "old", "cd"},
        {"lone LF, LINE INPUT #", "ab\ncd\n", 4, 6, line_input(2), "ab", "old", "cd"},
        {"lone CR, LINE INPUT #", "ab\rcd\r", 4, 6, line_input(2), "ab", "old", "cd"},
        {"LF CR split by the lock, LINE INPUT #", "ab\n\rcd\n\r", 4, 8, line_input(2), "ab", "old",
         "cd"},
        {"CR LF split by the lock, LINE INPUT #", "ab\r\ncd\r\n", 4, 8, line_input(2), "ab", "old",
         "cd"},
        {"lone LF, INPUT #", "ab\ncd\n", 4, 6, input_item(2), "ab", "old", "cd"},
        {"LF CR split by the lock, INPUT #", "ab\n\rcd\n\r", 4, 8, input_item(2), "ab", "old",
         "cd"},
        {"lone CR, INPUT # of a number", "12\r34\r", 4, 6, input_number(2), "12", nullptr, "34"},
        {"CR LF split by the lock, INPUT # of a number", "12\r\n34\r\n", 4, 8, input_number(2),
         "12", nullptr, "34"},
    };
    for (const Row& row : rows) {
        Scenario scenario{row.what,
                          {
                              {kHolder, open_file(1, OPEN_BINARY), 0},
                              {kHolder, lock_range(1, row.first, row.last), 0},
                              {kOther, open_file(2, OPEN_INPUT), 0},
                              {kOther, row.read, 0, row.first_text},
                              {kOther, eof_of(2), 0, "0"},
                              {kOther, row.read, 70, row.unchanged},
                              {kOther, row.read, 70, row.unchanged},  // retried
                              {kHolder, unlock_range(1, row.first, row.last), 0},
                              {kOther, row.read, 0, row.second_text},
                              {kOther, eof_of(2), 0, "-1"},
                          }};
        scenario.content = row.content;
        run_everywhere(scenario);
    }
}

// A one-line file whose fourth byte another program has locked: the second byte of
// its line end, or the mark 26 after a lone CR or LF. The line is read whole and that
// byte left pending as the line end's possible partner. Once the lock is gone, nothing
// but that partner (and a mark after it), or the mark, is left: EOF is -1, so a WHILE
// NOT EOF reader ends after the line. While the byte is locked it may be anything,
// and EOF is 0.
TEST_F(FileSharingTest, ALineEndPartnerHiddenAtTheEndLeavesTheFileAtItsEnd) {
    struct Row {
        const char* what;
        const char* content;
        int64_t still_locked;  // a byte that stays locked after the fourth is free; 0 none
    } rows[] = {
        {"CR LF", "ab\r\n", 0},
        {"LF CR", "ab\n\r", 0},
        {"CR LF, then the mark", "ab\r\n\x1A", 0},
        // No partner but the mark: the look that the reader could not make meets it.
        {"lone CR, then the mark", "ab\r\x1A", 0},
        {"lone LF, then the mark", "ab\n\x1A", 0},
        // The mark ends the file whatever follows it, a byte still locked too.
        {"lone CR, then the mark, then a locked byte", "ab\r\x1AZ", 5},
    };
    for (const Row& row : rows) {
        Scenario scenario{row.what,
                          {
                              {kHolder, open_file(1, OPEN_BINARY), 0},
                              {kHolder, lock_range(1, 4, 4), 0},
                              {kOther, open_file(2, OPEN_INPUT), 0},
                              {kOther, line_input(2), 0, "ab"},
                              {kOther, eof_of(2), 0, "0"},
                              {kHolder, unlock_range(1, 4, 4), 0},
                              {kOther, eof_of(2), 0, "-1"},
                              {kOther, eof_of(2), 0, "-1"},  // the look moved nothing
                              {kOther, line_input(2), 62, ""},
                          }};
        if (row.still_locked)
            scenario.steps.insert(scenario.steps.begin() + 2,
                                  {kHolder, lock_range(1, row.still_locked, row.still_locked), 0});
        scenario.content = row.content;
        run_everywhere(scenario);
    }
}

// The partner that a lock kept from view is forgotten by a SEEK, even one to where the
// file already stands: the byte is then a line end of its own.
TEST_F(FileSharingTest, ASeekForgetsTheLineEndPartnerThatALockHid) {
    Scenario scenario{"SEEK between",
                      {
                          {kHolder, open_file(1, OPEN_BINARY), 0},
                          {kHolder, lock_range(1, 4, 8), 0},
                          {kOther, open_file(2, OPEN_INPUT), 0},
                          {kOther, line_input(2), 0, "ab"},
                          {kHolder, unlock_range(1, 4, 8), 0},
                          {kOther, seek_to(2, 4), 0},
                          {kOther, line_input(2), 0, ""},
                          {kOther, line_input(2), 0, "cd"},
                      }};
    scenario.content = "ab\n\rcd\n\r";
    run_everywhere(scenario);
}

// Bytes locked past the end of the file (room for a record to come) are not there to
// read: the last line, its peek, INPUT$ at the end and a record across the end meet
// only the end.
TEST_F(FileSharingTest, ALockPastTheEndDoesNotBarReadingToTheEnd) {
    run_everywhere({"locked past the end",
                    {
                        {kHolder, open_file(1, OPEN_BINARY), 0},
                        {kHolder, lock_range(1, 9, 100), 0},
                        {kOther, open_file(2, OPEN_INPUT), 0},
                        {kOther, line_input(2), 0, "ab"},
                        {kOther, line_input(2), 0, "cd"},
                        {kOther, eof_of(2), 0, "-1"},
                        {kOther, input_chars(2, 1), 62},
                        {kOther, line_input(2), 62, ""},
                        // A record across the end reads what the file holds.
                        {kOther, open_file(4, OPEN_BINARY), 0},
                        {kOther, get_text(4, 7, 4), 0, "\r\n"},
                        // Writing there is still barred.
                        {kOther, open_file(3, OPEN_APPEND), 0},
                        {kOther, print_line(3, "x"), 70},
                    }});
}

// A reading statement that fails on another program's lock leaves the position where
// it began: retried once the lock is gone, it reads the same bytes. Some rows read a
// line first, whose line end's second byte is locked: the retried statement takes that
// byte as the rest of the line end.
TEST_F(FileSharingTest, AReadThatFailsOnALockCanBeRetried) {
    struct Row {
        const char* what;
        const char* content;
        int64_t first, last;  // the lock
        Request read;
        const char* text_after;   // what the retry reads
        bool line_first = false;  // a LINE INPUT # reads "ab" before
    } rows[] = {
        {"LINE INPUT # at the line end", kContent, 3, 8, line_input(2), "ab"},
        {"LINE INPUT # after a CR whose LF is locked", kContent, 4, 4, line_input(2), "cd", true},
        {"INPUT$ after an LF whose CR is locked", "ab\n\rcd", 4, 6, input_chars(2, 2), "cd", true},
        {"INPUT # of a string", kContent, 2, 8, input_item(2), "ab"},
        {"INPUT$", kContent, 2, 8, input_chars(2, 3), "ab\r"},
        {"INPUT # of a number", "12,34\r\n", 2, 2, input_number(2), "12"},
        {"INPUT # of a number, in the blanks after it", "12  ,34\r\n", 4, 4, input_number(2), "12"},
    };
    for (const Row& row : rows) {
        Scenario scenario{row.what,
                          {
                              {kHolder, open_file(1, OPEN_BINARY), 0},
                              {kHolder, lock_range(1, row.first, row.last), 0},
                              {kOther, open_file(2, OPEN_INPUT), 0},
                          }};
        if (row.line_first) scenario.steps.push_back({kOther, line_input(2), 0, "ab"});
        scenario.steps.push_back({kOther, row.read, 70});
        scenario.steps.push_back({kOther, row.read, 70});
        scenario.steps.push_back({kHolder, unlock_range(1, row.first, row.last), 0});
        scenario.steps.push_back({kOther, row.read, 0, row.text_after});
        scenario.content = row.content;
        run_everywhere(scenario);
    }
}

// Two programs that append to one log in turn, each under its LOCK: each PRINT #
// writes at the end as the file stands then, not where its own last write ended.
TEST_F(FileSharingTest, AppendersTakingTurnsWriteAtTheEndAsItStands) {
    Scenario scenario{"appending in turn",
                      {
                          {kHolder, open_file(1, OPEN_APPEND), 0},
                          {kOther, open_file(2, OPEN_APPEND), 0},
                          {kHolder, lock_range(1, 0, 0), 0},
                          {kHolder, print_line(1, "one"), 0},
                          {kHolder, unlock_range(1, 0, 0), 0},
                          {kOther, lock_range(2, 0, 0), 0},
                          {kOther, print_line(2, "two"), 0},
                          {kOther, unlock_range(2, 0, 0), 0},
                          {kHolder, lock_range(1, 0, 0), 0},
                          {kHolder, print_line(1, "three"), 0},
                          {kHolder, unlock_range(1, 0, 0), 0},
                      }};
    scenario.content_after = std::string(kContent) + "one\r\ntwo\r\nthree\r\n";
    run_everywhere(scenario);
}

// OPEN FOR OUTPUT and BSAVE empty a file only when no other opener holds a lock in
// it; else they fail with 70, leave the file as it was and bind no number. Once the
// lock is gone the same statement empties it.
TEST_F(FileSharingTest, EmptyingAFileInWhichAnotherOpenerHoldsALockFails) {
    struct Row {
        const char* what;
        Request empty;           // the statement that empties the file
        Request after;           // what the holder reads at the start afterwards
        const char* text_after;  // and what it reads
    } rows[] = {
        {"OPEN FOR OUTPUT", open_file(2, OPEN_OUTPUT), get_text(1, 1, 2), ""},
        {"BSAVE", bsave_file(), get_text(1, 1, 1), "\xFD"},
    };
    for (const Row& row : rows) {
        // Locks at the start, at the end and past the end of the file.
        for (int64_t first : {int64_t{1}, int64_t{7}, int64_t{9}}) {
            std::string what = std::string(row.what) + ", lock from byte " + std::to_string(first);
            run_everywhere({what.c_str(),
                            {
                                {kHolder, open_file(1, OPEN_BINARY), 0},
                                {kHolder, lock_range(1, first, first + 1), 0},
                                {kOther, row.empty, 70},
                                {kOther, eof_of(2), 52},  // no number bound
                                {kOther, row.empty, 70},  // run again: the same
                                {kHolder, get_text(1, 1, 8), 0, kContent},
                                {kHolder, unlock_range(1, first, first + 1), 0},
                                {kOther, row.empty, 0},
                                {kHolder, row.after, 0, row.text_after},
                            }});
        }
        // Without a lock, or in an empty file (here with room locked past what BSAVE
        // writes), the file is emptied as always.
        Scenario unlocked{row.what,
                          {
                              {kHolder, open_file(1, OPEN_BINARY), 0},
                              {kOther, row.empty, 0},
                              {kHolder, row.after, 0, row.text_after},
                          }};
        run_everywhere(unlocked);
        Scenario empty{row.what,
                       {
                           {kHolder, open_file(1, OPEN_BINARY), 0},
                           {kHolder, lock_range(1, 20, 30), 0},
                           {kOther, row.empty, 0},
                       }};
        empty.content = "";
        run_everywhere(empty);
    }
}

// An OPEN FOR INPUT that fails on another program's lock at the file's first byte
// leaves its number free and nothing open: run again it fails the same way while the
// lock holds, and opens the file once the lock is gone.
TEST_F(FileSharingTest, AnOpenThatFailsOnALockCanBeRunAgain) {
    run_everywhere({"OPEN FOR INPUT",
                    {
                        {kHolder, open_file(1, OPEN_BINARY), 0},
                        {kHolder, lock_range(1, 1, 2), 0},
                        {kOther, open_file(2, OPEN_INPUT), 70},
                        {kOther, eof_of(2), 52},  // not bound
                        {kOther, open_file(2, OPEN_INPUT), 70},
                        {kOther, close_file(2), 0},  // as an older program would
                        {kOther, open_file(2, OPEN_INPUT), 70},
                        {kHolder, close_file(1), 0},
                        // Nothing of the failed OPENs holds the file: an open that
                        // shares nothing is granted.
                        {kHolder, open_file(3, OPEN_BINARY, OPEN_LOCK_READ_WRITE), 0},
                        {kHolder, close_file(3), 0},
                        {kOther, open_file(2, OPEN_INPUT), 0},
                        {kOther, line_input(2), 0, "ab"},
                    }});
}

// KILL and NAME of a file that another program holds open, here or in another
// process, fail (55 and 75) and leave it where it is, under its name, for that
// program to go on with; once it is closed they act.
TEST_F(FileSharingTest, KillAndNameLeaveAFileThatAnotherProgramHoldsOpen) {
    struct Row {
        const char* what;
        int32_t mode, lock;
        const char* line;  // what the holder prints, or null
        const char* first_line;
    } rows[] = {
        {"held FOR OUTPUT", OPEN_OUTPUT, 0, "after", "after"},
        {"held FOR APPEND", OPEN_APPEND, 0, "after", "ab"},
        {"held FOR INPUT", OPEN_INPUT, 0, nullptr, "ab"},
        {"held FOR BINARY, shared", OPEN_BINARY, OPEN_LOCK_SHARED, nullptr, "ab"},
    };
    for (const Row& row : rows) {
        Scenario scenario{row.what,
                          {
                              {kHolder, open_file(1, row.mode, row.lock), 0},
                              {kOther, kill_file("lk.dat"), 55},
                              {kOther, kill_file("lk.d?t"), 55},
                              {kOther, name_file("lk.dat", "moved.dat"), 75},
                          }};
        if (row.line) scenario.steps.push_back({kHolder, print_line(1, row.line), 0});
        std::vector<Step> rest = {
            {kOther, open_file(2, OPEN_INPUT), 0},  // still there, under its name
            {kOther, line_input(2), 0, row.first_line},
            {kOther, close_file(2), 0},
            {kHolder, close_file(1), 0},
            {kOther, name_file("lk.dat", "moved.dat"), 0},
            {kOther, kill_file("moved.dat"), 0},
            {kOther, kill_file("lk.dat"), 53},
        };
        scenario.steps.insert(scenario.steps.end(), rest.begin(), rest.end());
        run_everywhere(scenario);
        // A program that shares nothing with this one but the folder sees it too.
        scenario.peer_isolated = true;
        run(scenario);
    }
}

// A reader's lock of the whole file (or of a record) hides none of its open: an OPEN
// that denies its reading, KILL and NAME still meet it, and the file stays as it was.
TEST_F(FileSharingTest, AReadersLockOfTheWholeFileKeepsItsOpenSeen) {
    struct Row {
        const char* what;
        int32_t mode, access;
        int64_t first, last;  // LOCK #1, first TO last; 0 and 0 the whole file
    } rows[] = {
        {"FOR INPUT, the whole file", OPEN_INPUT, 0, 0, 0},
        {"FOR RANDOM ACCESS READ, the whole file", OPEN_RANDOM, OPEN_ACCESS_READ, 0, 0},
        {"FOR INPUT, a range", OPEN_INPUT, 0, 1, 1},
    };
    for (const Row& row : rows) {
        Scenario scenario{row.what,
                          {
                              {kHolder, open_file(1, row.mode, 0, row.access), 0},
                              {kHolder, lock_range(1, row.first, row.last), 0},
                              {kOther, open_file(2, OPEN_BINARY, OPEN_LOCK_READ), 70},
                              {kOther, open_file(2, OPEN_BINARY, OPEN_LOCK_READ_WRITE), 70},
                              {kOther, kill_file("lk.dat"), 55},
                              {kOther, name_file("lk.dat", "moved.dat"), 75},
                              {kOther, open_file(2, OPEN_BINARY, OPEN_LOCK_WRITE), 0},
                          }};
        scenario.content_after = kContent;
        run_everywhere(scenario);
    }
}

// ---- A statement run again after an error ----

// The program's ON ERROR handler waits out another program's lock: at error 70 it
// has the peer release its lock, then RESUMEs (the statement runs again) or RESUME
// NEXTs (the program goes on with the next statement). Run again, a statement starts
// the file where it began, so that it reads and writes what a first run would have;
// not run again, it leaves the file where its failed item began, so that the next
// statement skips no byte. The statement before the one that fails moves the file
// first, so that where the statement began is not where the file began.

enum InputItem { kTextItem, kNumberItem };  // INPUT # into a string, into a SINGLE

// INPUT #1 into the cells, item after item as compiled code runs them: an item that
// raised an error leaves its cell as it was, and the items after it are skipped.
void input_items(const std::vector<InputItem>& items, const std::vector<BasicString*>& cells) {
    for (size_t k = 0; k < items.size() && !rt_error_pending(); ++k) {
        if (items[k] == kTextItem) {
            basic_input_file_str(1, cells[k]);
            continue;
        }
        long double value = basic_input_file_num(1, 0x20000020);
        char text[32];
        snprintf(text, sizeof text, "%g", static_cast<double>(value));
        if (!rt_error_pending()) bstr_assign(cells[k], temp_string(text));
    }
}

std::string joined(const std::vector<BasicString*>& cells) {
    std::string text;
    for (const BasicString* cell : cells) text += (text.empty() ? "" : "|") + text_of(cell);
    return text;
}

TEST_F(FileSharingTest, AReadingStatementRunAgainReadsFromWhereItBegan) {
    struct Row {
        const char* what;
        const char* record;   // the second line; "xy" CR LF stands before it
        int64_t first, last;  // the peer's lock: the second field and the line end
        std::vector<InputItem> items;
        const char *first_item, *second_item;  // the record's fields
    } rows[] = {
        {"two strings", "ab,cd\r\n", 8, 11, {kTextItem, kTextItem}, "ab", "cd"},
        {"two numbers", "12,34\r\n", 8, 11, {kNumberItem, kNumberItem}, "12", "34"},
        {"a string and a number", "ab,34\r\n", 8, 11, {kTextItem, kNumberItem}, "ab", "34"},
        {"a number and a string", "12, cd\r\n", 8, 12, {kNumberItem, kTextItem}, "12", "cd"},
    };
    for (const Row& row : rows) {
        for (ResumeHandler::Resume resume : {ResumeHandler::kResume, ResumeHandler::kResumeNext}) {
            SCOPED_TRACE(std::string(row.what) +
                         (resume == ResumeHandler::kResume ? ", RESUME" : ", RESUME NEXT"));
            file_close_all();
            peer.stop();
            write_file("lk.dat", std::string("xy\r\n") + row.record);
            ASSERT_EQ(peer.start(), PeerStart::kStarted);
            std::vector<BasicString*> cells = {heap_string("old", 0), heap_string("old", 0)};
            BasicString* line = heap_string("", 0);
            BasicString* next = heap_string("old", 0);
            {
                ResumeHandler handler(resume, [&] {
                    EXPECT_EQ(peer.ask(unlock_range(1, row.first, row.last)).error, 0);
                });
                RT_STATEMENT(1, basic_open(temp_string(path("lk.dat")), OPEN_INPUT, 0, 0, 1, 0, 0));
                RT_STATEMENT(2, basic_line_input_file(1, line));
                EXPECT_EQ(text_of(line), "xy");
                EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_BINARY), path("lk.dat"))).error, 0);
                EXPECT_EQ(peer.ask(lock_range(1, row.first, row.last)).error, 0);
                RT_STATEMENT(3, input_items(row.items, cells));
                if (resume == ResumeHandler::kResumeNext) {
                    // The next statement reads the field that the failed item left.
                    RT_STATEMENT(4, input_items({row.items[1]}, {next}));
                }
                EXPECT_EQ(handler.errors, std::vector<int32_t>{70});
            }
            if (resume == ResumeHandler::kResume) {
                EXPECT_EQ(joined(cells), std::string(row.first_item) + "|" + row.second_item);
            } else {
                EXPECT_EQ(joined(cells), std::string(row.first_item) + "|old");
                EXPECT_EQ(text_of(next), row.second_item);
            }
            EXPECT_EQ(basic_eof(1), -1);
            for (BasicString* cell : cells) bstr_free(cell);
            bstr_free(line);
            bstr_free(next);
        }
    }
}

// PRINT # items, one call each as compiled code makes them: an item that raised an
// error ends the statement.
struct PrintItemCall {
    const char* text;
    int32_t zone, line_end;
};

void print_items(const std::vector<PrintItemCall>& items) {
    for (const PrintItemCall& item : items) {
        if (rt_error_pending()) return;
        basic_print_file(1, temp_string(item.text), 0, item.zone, item.line_end);
    }
}

TEST_F(FileSharingTest, APrintStatementRunAgainWritesEachByteOnce) {
    // The peer locks from the third byte of the statement's text on, past the end of
    // the file (room for a record of its own): the second item fails.
    struct Row {
        const char* what;
        std::vector<PrintItemCall> items;
        std::string resumed;  // the file after RESUME
    } rows[] = {
        {"two items", {{"ab", 0, 0}, {"cd", 0, 1}}, "x\r\nabcd\r\n"},
        // The column comes back with the position: the zone pads as a first run's does.
        {"items in zones",
         {{"ab", 0, 0}, {"cd", 1, 0}, {"ef", 0, 1}},
         "x\r\nabcd" + std::string(10, ' ') + "ef\r\n"},
    };
    for (const Row& row : rows) {
        for (ResumeHandler::Resume resume : {ResumeHandler::kResume, ResumeHandler::kResumeNext}) {
            SCOPED_TRACE(std::string(row.what) +
                         (resume == ResumeHandler::kResume ? ", RESUME" : ", RESUME NEXT"));
            file_close_all();
            peer.stop();
            write_file("lk.dat", "");
            ASSERT_EQ(peer.start(), PeerStart::kStarted);
            {
                ResumeHandler handler(
                    resume, [&] { EXPECT_EQ(peer.ask(unlock_range(1, 6, 40)).error, 0); });
                RT_STATEMENT(1,
                             basic_open(temp_string(path("lk.dat")), OPEN_OUTPUT, 0, 0, 1, 0, 0));
                RT_STATEMENT(2, print_items({{"x", 0, 1}}));
                EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_BINARY), path("lk.dat"))).error, 0);
                EXPECT_EQ(peer.ask(lock_range(1, 6, 40)).error, 0);
                RT_STATEMENT(3, print_items(row.items));
                // Not run again: the next statement follows what the failed one wrote.
                if (resume == ResumeHandler::kResumeNext)
                    RT_STATEMENT(4, print_items({{"z", 0, 1}}));
                EXPECT_EQ(handler.errors, std::vector<int32_t>{70});
            }
            file_close_all();
            peer.stop();
            EXPECT_EQ(read_file("lk.dat"),
                      resume == ResumeHandler::kResume ? row.resumed : "x\r\nabz\r\n");
        }
    }
}

// A rerun puts back all that a statement found, also what the statement before it
// left for it: here the CR after a lone LF that a lock hid from the look past that
// line end, which the rerun must skip again as the rest of that line end.
TEST_F(FileSharingTest, AStatementRunAgainStillSkipsTheLineEndPartnerItFound) {
    file_close_all();
    peer.stop();
    // x1 y2 LF3 CR4 a5 b6 ,7 c8 d9 CR10 LF11
    write_file("lk.dat", "xy\n\rab,cd\r\n");
    ASSERT_EQ(peer.start(), PeerStart::kStarted);
    std::vector<BasicString*> cells = {heap_string("old", 0), heap_string("old", 0)};
    BasicString* line = heap_string("", 0);
    {
        ResumeHandler handler(ResumeHandler::kResume,
                              [&] { EXPECT_EQ(peer.ask(unlock_range(1, 8, 11)).error, 0); });
        EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_BINARY), path("lk.dat"))).error, 0);
        EXPECT_EQ(peer.ask(lock_range(1, 4, 4)).error, 0);
        RT_STATEMENT(1, basic_open(temp_string(path("lk.dat")), OPEN_INPUT, 0, 0, 1, 0, 0));
        RT_STATEMENT(2, basic_line_input_file(1, line));
        EXPECT_EQ(text_of(line), "xy");
        EXPECT_EQ(peer.ask(unlock_range(1, 4, 4)).error, 0);
        EXPECT_EQ(peer.ask(lock_range(1, 8, 11)).error, 0);
        RT_STATEMENT(3, input_items({kTextItem, kTextItem}, cells));
        EXPECT_EQ(handler.errors, std::vector<int32_t>{70});
    }
    EXPECT_EQ(joined(cells), "ab|cd");
    EXPECT_EQ(basic_eof(1), -1);
    for (BasicString* cell : cells) bstr_free(cell);
    bstr_free(line);
}

// A PRINT # to an APPEND file run again after an error: a run that wrote some of its
// items writes them again where it began, once; the end it began at is the end as it
// stood then, after a line that another program appended before the statement.
TEST_F(FileSharingTest, AnAppendStatementRunAgainWritesEachByteOnceAfterTheOthersLines) {
    file_close_all();
    peer.stop();
    write_file("lk.dat", "");
    ASSERT_EQ(peer.start(), PeerStart::kStarted);
    {
        // o1 n2 e3 CR4 LF5, the peer's t6 w7 o8 CR9 LF10, then a11 b12 and c13 ...
        ResumeHandler handler(ResumeHandler::kResume,
                              [&] { EXPECT_EQ(peer.ask(unlock_range(1, 13, 40)).error, 0); });
        RT_STATEMENT(1, basic_open(temp_string(path("lk.dat")), OPEN_APPEND, 0, 0, 1, 0, 0));
        RT_STATEMENT(2, print_items({{"one", 0, 1}}));
        EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_BINARY), path("lk.dat"))).error, 0);
        EXPECT_EQ(peer.ask(put_text(1, 6, "two\r\n")).error, 0);
        EXPECT_EQ(peer.ask(lock_range(1, 13, 40)).error, 0);
        RT_STATEMENT(3, print_items({{"ab", 0, 0}, {"cd", 0, 1}}));
        EXPECT_EQ(handler.errors, std::vector<int32_t>{70});
    }
    file_close_all();
    peer.stop();
    EXPECT_EQ(read_file("lk.dat"), "one\r\ntwo\r\nabcd\r\n");
}

// A PRINT # to an APPEND file that wrote "ab" and then failed, where another program
// moved the file's end while the handler ran: the rerun writes at the end as it
// stands, over nothing the other wrote and with no gap of zero bytes.
TEST_F(FileSharingTest, AnAppendRerunWritesAtTheEndWhenAnotherMovedIt) {
    // o1 n2 e3 CR4 LF5, then a6 b7 and c8 ...
    struct Row {
        const char* what;
        bool locked;  // the peer holds bytes 8 on locked: the second item fails (70)
        std::vector<Request> meanwhile;
        const char* after;
    } rows[] = {
        {"another appends",
         false,
         {with_text(open_file(1, OPEN_APPEND), "lk.dat"), print_line(1, "ZZ"), close_file(1)},
         "one\r\nabZZ\r\nabcd\r\n"},
        {"another writes at the end under its lock",
         true,
         {put_text(1, 8, "ZZ\r\n"), unlock_range(1, 8, 40), close_file(1)},
         "one\r\nabZZ\r\nabcd\r\n"},
        {"another empties the file and writes a line",
         false,
         {with_text(open_file(1, OPEN_OUTPUT), "lk.dat"), print_line(1, "Z"), close_file(1)},
         "Z\r\nabcd\r\n"},
        // The end stays where the failed run left it, but the bytes before it are no
        // longer the ones that run wrote.
        {"another empties the file and writes as many bytes again",
         false,
         {with_text(open_file(1, OPEN_OUTPUT), "lk.dat"), print_line(1, "ZZZZZ"), close_file(1)},
         "ZZZZZ\r\nabcd\r\n"},
        {"another writes over the failed run's bytes",
         false,
         {with_text(open_file(1, OPEN_BINARY), "lk.dat"), put_text(1, 6, "ZZ"), close_file(1)},
         "one\r\nZZabcd\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        peer.stop();
        write_file("lk.dat", "one\r\n");
        ASSERT_EQ(peer.start(), PeerStart::kStarted);
        bool mended = false;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] {
                for (Request request : row.meanwhile) {
                    if (request.op == kOpen)
                        snprintf(request.text, sizeof request.text, "%s", path("lk.dat").c_str());
                    EXPECT_EQ(peer.ask(request).error, 0);
                }
                mended = true;
            });
            RT_STATEMENT(1, basic_open(temp_string(path("lk.dat")), OPEN_APPEND, 0, 0, 1, 0, 0));
            if (row.locked) {
                EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_BINARY), path("lk.dat"))).error, 0);
                EXPECT_EQ(peer.ask(lock_range(1, 8, 40)).error, 0);
            }
            // PRINT #1, "ab"; X$ + "cd", where X$ raises 5 until the handler has run.
            RT_STATEMENT(2, {
                print_items({{"ab", 0, 0}});
                if (!row.locked && !mended) rt_raise_error(5);
                print_items({{"cd", 0, 1}});
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{row.locked ? 70 : 5});
        }
        file_close_all();
        peer.stop();
        EXPECT_EQ(read_file("lk.dat"), row.after);
    }
}

// A PRINT # to an APPEND file without a line end, run again over its own bytes: once
// the rerun is done, the next PRINT # writes at the end as it stands, as after a first
// run, and not over a line that another program appended meanwhile; also when the
// rerun failed again before it wrote anything (and was passed with RESUME NEXT).
TEST_F(FileSharingTest, AfterAnAppendRerunThePrintsGoOnAtTheEnd) {
    struct Row {
        const char* what;
        bool rerun_fails;
        const char* after;
    } rows[] = {
        {"the rerun writes its items", false, "one\r\nabcdZZ\r\nef\r\n"},
        {"the rerun fails before it writes", true, "one\r\nabZZ\r\nef\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        peer.stop();
        write_file("lk.dat", "one\r\n");
        ASSERT_EQ(peer.start(), PeerStart::kStarted);
        int32_t runs = 0;
        {
            // RESUME for the first error, RESUME NEXT for the rerun's.
            ResumeHandler handler(ResumeHandler::kResume, nullptr);
            RT_STATEMENT(1, basic_open(temp_string(path("lk.dat")), OPEN_APPEND, 0, 0, 1, 0, 0));
            // PRINT #1, "ab"; X$ + "cd"; where X$ raises 5 in the first run.
            RT_STATEMENT(2, {
                ++runs;
                if (runs == 2 && row.rerun_fails) rt_raise_error(5);
                print_items({{"ab", 0, 0}});
                if (runs == 1) rt_raise_error(5);
                print_items({{"cd", 0, 0}});
            });
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(peer.ask(with_text(open_file(1, OPEN_APPEND), path("lk.dat"))).error, 0);
            EXPECT_EQ(peer.ask(print_line(1, "ZZ")).error, 0);
            EXPECT_EQ(peer.ask(close_file(1)).error, 0);
            RT_STATEMENT(3, print_items({{"ef", 0, 1}}));
        }
        file_close_all();
        peer.stop();
        EXPECT_EQ(read_file("lk.dat"), row.after);
    }
}

}  // namespace
