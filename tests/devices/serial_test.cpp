// Serial ports: the COM option parser against a table of names, the termios settings
// it leads to, and real ports on pseudo-terminals (and a socat pair) through OPEN,
// PUT #, GET #, INPUT$, INPUT #, LOC, LOF, EOF and CLOSE.
#include "devices/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/program.h"
#include "core/run_control.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/random_files.h"
#include "tests/support/memory_limit.h"
#include "tests/support/resume_handler.h"
#include "tests/support/test_startup.h"

namespace {

ByteBlock block_of_text(const std::string& text) {
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(text.data()), static_cast<int32_t>(text.size()),
                       &block);
    return block;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Parses `name` in a fresh slot: the parser's answer and the options it stored.
int32_t parse(const std::string& name, ComOptions* options) {
    int32_t slot = file_alloc_slot();
    int32_t answer = dev_parse_com_options(reinterpret_cast<const uint8_t*>(name.data()),
                                           static_cast<int32_t>(name.size()), slot);
    *options = file_slot_table[slot].com;
    file_slot_table[slot].open = 1;
    file_free_slot(slot);
    return answer;
}

TEST(ComOptionsTest, ParsesNamesAndFillsDefaults) {
    struct Case {
        const char* name;
        int32_t speed, parity, data_bits, stop_bits, ascii, lf, rs, cd, cs, ds, op;
    };
    // Parity codes: 0 N, 1 E, 2 O, 3 S, 4 M, 5 PE.
    const Case cases[] = {
        {"COM1:", 300, 1, 7, 10, 0, 0, 0, 0, 1000, 1000, 10000},
        {"com3:1200,o,8,2,asc,lf", 1200, 2, 8, 20, 1, 1, 0, 0, 1000, 1000, 10000},
        {"COM2:110,N,5", 110, 0, 5, 15, 0, 0, 0, 0, 1000, 1000, 10000},
        {"COM2:110,N,8", 110, 0, 8, 20, 0, 0, 0, 0, 1000, 1000, 10000},
        {"COM2:9600,N,8,1.5", 9600, 0, 8, 15, 0, 0, 0, 0, 1000, 1000, 10000},
        {"COM1:9600,N,8,1,CD7000", 9600, 0, 8, 10, 0, 0, 0, 7000, 1000, 1000, 65535},
        {"COM1:9600,N,8,1,DS0", 9600, 0, 8, 10, 0, 0, 0, 0, 1000, 0, 0},
        {"COM1:9600,N,8,1,CS0", 9600, 0, 8, 10, 0, 0, 0, 0, 0, 1000, 10000},
        // LF without ASC is cleared; RB, TB and OP are taken; a trailing comma is allowed.
        {"COM9:19200,PE,6,,LF,RS,RB512,TB,OP5,CD,", 19200, 5, 6, 10, 0, 0, 1, 0, 1000, 1000, 5},
        // Empty positional fields take their defaults; the speed has no upper bound.
        {"COM255:,,,", 300, 1, 7, 10, 0, 0, 0, 0, 1000, 1000, 10000},
        {"COM4:2000000000,M,8,1,BIN,DS65535", 2000000000, 4, 8, 10, 0, 0, 0, 0, 1000, 65535, 65535},
        {"CoM7:50,s", 50, 3, 7, 20, 0, 0, 0, 0, 1000, 1000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComOptions o{};
        ASSERT_GT(parse(c.name, &o), 0);
        EXPECT_EQ(o.speed, c.speed);
        EXPECT_EQ(o.parity, c.parity);
        EXPECT_EQ(o.data_bits, c.data_bits);
        EXPECT_EQ(o.stop_bits, c.stop_bits);
        EXPECT_EQ(o.ascii, c.ascii);
        EXPECT_EQ(o.lf, c.lf);
        EXPECT_EQ(o.rs, c.rs);
        EXPECT_EQ(o.cd_ms, c.cd);
        EXPECT_EQ(o.cs_ms, c.cs);
        EXPECT_EQ(o.ds_ms, c.ds);
        EXPECT_EQ(o.op_ms, c.op);
    }
}

TEST(ComOptionsTest, RefusesMalformedTextsAndLeavesOtherNamesToFiles) {
    const char* malformed[] = {
        "COM1:9600,X",
        "COM1:9600,N,9",
        "COM1: 9600",
        "COM1:9600,N,8,1,,RS",
        "COM1:9600,N,8,1,ASC,BIN",
        "COM1:9600,N,8,1,DS70000",
        "COM1:9600,N,8,1,DS07",
        "COM:",
        "COM256:",
        "COM1:0",
        "COM1:09600",
        "COM1:9600,N,8,3",
        "COM1:9600,N,8,1,RS,RS",
        "COM1:9600,N,8,1,XYZ",
        "COM1:9600,N,8,1,ABCD",
        "COM1:9600,N,8,1,RS5",
        "COM1:96A00",
        "COM1:9.6",
        "COM1:3000000000",
        "COM1:9600,N,8,1,RS,,",
        "COM1:9600,E1",
        "COM1:9600,N,8,1,DS99999999999999999999",
    };
    for (const char* name : malformed) {
        SCOPED_TRACE(name);
        ComOptions o{};
        EXPECT_EQ(parse(name, &o), -1);
    }
    const char* files[] = {"COM0:", "COM01:", "COM1", "CO", "COX1:", "COM1A:", "LPT1:"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        ComOptions o{};
        EXPECT_EQ(parse(name, &o), 0);
        EXPECT_EQ(o.port, 0);
    }
}

// Names that only look like COM names are ordinary files of that name.
TEST(ComOptionsTest, NamesThatAreNoPortsOpenFiles) {
    rt_test_startup();
    char pattern[] = "/tmp/rt-comfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    // The parser sees the name as the program gave it: open them from the folder.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const char* name : {"COM0:", "COM01:", "COM1"}) {
        SCOPED_TRACE(name);
        basic_open(temp_string(name), OPEN_OUTPUT, 0, 0, 1, 0, 0);
        EXPECT_EQ(rt_test_take_error(), 0);
        basic_print_file(1, temp_string("text"), 0, 0, 1);
        basic_close(1, 1);
        struct stat info;
        EXPECT_EQ(stat(name, &info), 0);
        EXPECT_EQ(info.st_size, 6);
    }
    ASSERT_EQ(chdir(previous), 0);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

TEST(ComOptionsTest, TwoParsesAreIndependent) {
    ComOptions first{}, second{}, again{};
    ASSERT_GT(parse("COM1:9600,N,8,1,ASC,LF,DS0", &first), 0);
    ASSERT_GT(parse("COM1:", &second), 0);
    ASSERT_GT(parse("COM1:", &again), 0);
    EXPECT_EQ(memcmp(&second, &again, sizeof second), 0);
    EXPECT_EQ(second.ascii, 0);
    EXPECT_EQ(second.ds_ms, 1000);
    EXPECT_EQ(second.speed, 300);
}

TEST(ComTermiosTest, BuildsRawSettings) {
    ComOptions o{};
    ASSERT_GT(parse("COM1:9600,O,7,2", &o), 0);
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cflag = CS8 | CRTSCTS | HUPCL;
    bool odd = true;
    ASSERT_TRUE(plat_serial_make_termios(dev_com_settings(o), &t, &odd));
    EXPECT_FALSE(odd);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CMSPAR),
              static_cast<tcflag_t>(PARENB | PARODD | CSTOPB));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    struct Case {
        const char* name;
        bool accepted;
        tcflag_t parity_bits;  // PARENB, PARODD, CMSPAR
        tcflag_t checks;       // INPCK, IGNPAR
        bool stop2;
        bool odd_speed;
    };
    const Case cases[] = {
        {"COM1:9600,N,8,1.5", false, 0, 0, false, false},
        {"COM1:9600,N,6,1.5", false, 0, 0, false, false},
        {"COM1:9600,N,5,2", false, 0, 0, false, false},
        {"COM1:9600,N,5,1.5", true, 0, 0, true, false},
        {"COM1:110,N,5", true, 0, 0, true, false},
        {"COM1:9600,E,8", true, PARENB, 0, false, false},
        {"COM1:9600,S,8", true, PARENB | CMSPAR, 0, false, false},
        {"COM1:9600,M,8", true, PARENB | CMSPAR | PARODD, 0, false, false},
        {"COM1:9600,PE,8", true, PARENB, INPCK | IGNPAR, false, false},
        {"COM1:12345,N,8", true, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(parse(c.name, &o), 0);
        termios u{};
        bool odd_speed = false;
        ASSERT_EQ(plat_serial_make_termios(dev_com_settings(o), &u, &odd_speed), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(u.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits);
        EXPECT_EQ(u.c_iflag & (INPCK | IGNPAR), c.checks);
        EXPECT_EQ((u.c_cflag & CSTOPB) != 0, c.stop2);
        EXPECT_EQ(odd_speed, c.odd_speed);
    }
}

TEST(ComTermiosTest, DevicePathFromTheEnvironment) {
    unsetenv("RT_COM3");
    EXPECT_EQ(dev_com_device_path(3), "/dev/ttyS2");
    setenv("RT_COM3", "/tmp/some-port", 1);
    EXPECT_EQ(dev_com_device_path(3), "/tmp/some-port");
    unsetenv("RT_COM3");
    EXPECT_EQ(dev_com_device_path(12), "/dev/ttyS11");
}

// A pseudo-terminal whose slave is COM5.
class PtyPortTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // The master reads what the port sends, so its side must not translate.
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        close(slave);
        setenv("RT_COM5", name, 1);
        variable = bstr_new(0, 0);
    }
    void TearDown() override {
        file_close_all();
        bstr_free(variable);
        if (master >= 0) close(master);
        unsetenv("RT_COM5");
        run_control.stop_threads.store(0);
        RuntimeTest::TearDown();
    }
    int32_t open(const std::string& name, int32_t mode, int32_t number) {
        basic_open(temp_string(name), mode, 0, 0, number, 0, 0);
        return rt_test_take_error();
    }
    void master_write(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Let the bytes pass the line discipline before the port is asked.
        for (int i = 0; i < 200 && dev_waiting() < static_cast<int64_t>(bytes.size()); ++i)
            usleep(1000);
    }
    int64_t dev_waiting() { return basic_loc(1); }
    std::string master_read(size_t count, int timeout_ms = 2000) {
        std::string got;
        int64_t end = now_ms() + timeout_ms;
        while (got.size() < count && now_ms() < end) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    std::string input_str(int32_t count, int32_t number) {
        BasicString* s = basic_input_str(count, number, 1);
        std::string text = text_of(s);
        bstr_free(s);
        return text;
    }
    // LINE INPUT #1: the line read, or "error N" when the statement raised N.
    std::string line_input() {
        basic_line_input_file(1, variable);
        int32_t error = rt_test_take_error();
        return error != 0 ? "error " + std::to_string(error) : text_of(variable);
    }
    int master = -1;
    BasicString* variable = nullptr;
};

TEST_F(PtyPortTest, BinaryTransfersTimeOutsAndQueries) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_BINARY, 1), 0);

    std::string hello = "hello";
    ByteBlock block = block_of_text(hello);
    basic_put_file_str(1, 0, &block, 0);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(master_read(5), "hello");

    master_write("xyz");
    EXPECT_EQ(basic_loc(1), 3);
    EXPECT_EQ(input_str(3, 1), "xyz");
    EXPECT_EQ(basic_eof(1), 0);

    master_write("abc");
    int64_t start = now_ms();
    EXPECT_EQ(input_str(4, 1), "abc");
    int64_t waited = now_ms() - start;
    EXPECT_GE(waited, 190);  // the read waited for its fourth byte until the time-out
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(basic_eof(1), -1);
    EXPECT_EQ(basic_lof(1), 0);
    EXPECT_EQ(rt_test_take_error(), 0);

    // A completed read clears the end again; a position given to GET is no seek.
    master_write("pq");
    std::string two(2, ' ');
    ByteBlock into = block_of_text(two);
    basic_get_file(1, 100, &into, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(two, "pq");
    EXPECT_EQ(basic_eof(1), 0);

    // The port is held: a second OPEN of it fails, here and through another name.
    EXPECT_EQ(open("COM5:9600,N,8,1", OPEN_BINARY, 2), 68);
    basic_close(1, 1);
    EXPECT_EQ(open("COM5:9600,N,8,1", OPEN_BINARY, 2), 0);
}

TEST_F(PtyPortTest, DsZeroTakesWhatIsWaiting) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS0", OPEN_BINARY, 1), 0);
    int64_t start = now_ms();
    EXPECT_EQ(input_str(4, 1), "");
    EXPECT_EQ(basic_eof(1), -1);
    master_write("ok");
    EXPECT_EQ(input_str(4, 1), "ok");
    EXPECT_LT(now_ms() - start, 1000);  // neither read waited for its missing bytes
    master_write("four");
    EXPECT_EQ(input_str(4, 1), "four");
    EXPECT_EQ(basic_eof(1), 0);
    EXPECT_EQ(rt_test_take_error(), 0);
}

TEST_F(PtyPortTest, InputFieldsStepBackIntoThePort) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    master_write("12,ab\r\nx");
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 12);
    basic_input_file_str(1, variable);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(variable), "ab");
    // The byte after the line end was read to look for a mark, then pushed back.
    EXPECT_EQ(basic_loc(1), 1);
    EXPECT_EQ(input_str(1, 1), "x");
    EXPECT_EQ(basic_eof(1), 0);
    EXPECT_EQ(rt_test_take_error(), 0);
    // Nothing more comes: INPUT$ runs into the end.
    EXPECT_EQ(input_str(1, 1), "");
    EXPECT_EQ(rt_test_take_error(), 62);
    EXPECT_EQ(basic_eof(1), -1);
}

// A line that has arrived is read whole at once: the look past its line end takes a
// byte only when one is already there, so EOF stays as the line left it. A lone line
// end whose partner arrives later has that partner taken as its rest, not as an empty
// line. The default read time-out (1000 ms) applies to every read here.
TEST_F(PtyPortTest, ALineThatHasArrivedIsReadWithoutWaitingForMore) {
    ASSERT_EQ(open("COM5:9600,N,8,1", OPEN_INPUT, 1), 0);
    master_write("ab\r\n");
    EXPECT_EQ(line_input(), "ab");
    EXPECT_EQ(basic_eof(1), 0);

    master_write("12,cd\r\n");
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 12);
    basic_input_file_str(1, variable);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(text_of(variable), "cd");
    EXPECT_EQ(basic_eof(1), 0);
    master_write("ef,34\r\n");
    basic_input_file_str(1, variable);
    EXPECT_EQ(text_of(variable), "ef");
    EXPECT_EQ(basic_input_file_num(1, TYPE_SINGLE), 34);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(basic_eof(1), 0);

    struct Row {
        const char* what;
        const char* first;   // a line and the first byte of its line end
        const char* second;  // the partner, then the next line
    } rows[] = {
        {"CR, then LF", "ef\r", "\ngh\r\n"},
        {"LF, then CR", "ef\n", "\rgh\n\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        master_write(row.first);
        EXPECT_EQ(line_input(), "ef");
        EXPECT_EQ(basic_eof(1), 0);
        master_write(row.second);
        EXPECT_EQ(line_input(), "gh");
        EXPECT_EQ(basic_loc(1), 0);
    }
}

// The byte 26 is data on a port opened BIN (the default). Opened ASC, it ends the read
// that meets it and is used up; the bytes after it reach the next read.
TEST_F(PtyPortTest, TheByte26IsDataUnlessThePortIsOpenedAsc) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    master_write(std::string("x\x1Ayz"));
    EXPECT_EQ(input_str(3, 1), "x\x1Ay");
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(input_str(1, 1), "z");
    master_write(std::string("ab\x1A\r\n"));
    EXPECT_EQ(line_input(), "ab\x1A");
    basic_close(1, 1);

    ASSERT_EQ(open("COM5:9600,N,8,1,ASC,DS200", OPEN_INPUT, 1), 0);
    master_write(std::string("x\x1Ayz"));
    EXPECT_EQ(input_str(3, 1), "");  // the x is not handed out twice
    EXPECT_EQ(rt_test_take_error(), 62);
    EXPECT_EQ(basic_eof(1), -1);
    EXPECT_EQ(input_str(3, 1), "xyz");  // the x that the failed read took comes first
    EXPECT_EQ(rt_test_take_error(), 0);
    master_write(std::string("ab\x1A") + "cd\r\n");
    EXPECT_EQ(line_input(), "ab");
    EXPECT_EQ(basic_eof(1), -1);
    EXPECT_EQ(line_input(), "cd");
    EXPECT_EQ(basic_eof(1), 0);
}

// Bytes that a read took before it failed reach the next read first.
TEST_F(PtyPortTest, NoByteIsLostOrRepeated) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    master_write("abc");
    EXPECT_EQ(input_str(5, 1), "");
    EXPECT_EQ(rt_test_take_error(), 62);
    EXPECT_EQ(basic_loc(1), 3);
    master_write("de");
    EXPECT_EQ(input_str(5, 1), "abcde");
    EXPECT_EQ(rt_test_take_error(), 0);
    // A field that runs into the time-out before it starts gives its blanks back too.
    master_write("  ");
    basic_input_file_str(1, variable);
    EXPECT_EQ(rt_test_take_error(), 62);
    master_write("7\r\n");
    EXPECT_EQ(input_str(5, 1), "  7\r\n");
}

// INPUT #1, A$, B$ on a port where only the first field has arrived: B$ times out
// (62). The handler waits for the rest of the line; RESUME runs the statement again,
// and the bytes of its first field reach it first, in order. RESUME NEXT leaves them
// used up: the next statement reads the rest of the line.
TEST_F(PtyPortTest, AStatementRunAgainReadsTheBytesOfAllItsFieldsAgain) {
    struct Row {
        const char* what;
        bool numeric;  // INPUT #1, N, B$
        const char* first_field;
        ResumeHandler::Resume resume;
        const char* second;  // B$ afterwards
    } rows[] = {
        {"A$, RESUME", false, "ab,", ResumeHandler::kResume, "cd"},
        {"N, RESUME", true, "12,", ResumeHandler::kResume, "cd"},
        {"A$, RESUME NEXT", false, "ab,", ResumeHandler::kResumeNext, ""},
        {"N, RESUME NEXT", true, "12,", ResumeHandler::kResumeNext, ""},
    };
    BasicString* first = bstr_new(0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
        bstr_assign(first, temp_string("old"));
        bstr_assign(variable, temp_string("old"));
        long double number = -1;
        master_write(row.first_field);
        {
            ResumeHandler handler(row.resume, [&] { master_write("cd\r\n"); });
            RT_STATEMENT(1, {
                if (row.numeric)
                    number = basic_input_file_num(1, TYPE_SINGLE);
                else
                    basic_input_file_str(1, first);
                basic_input_file_str(1, variable);
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
        }
        if (row.numeric) {
            EXPECT_EQ(number, 12);
        } else {
            EXPECT_EQ(text_of(first), "ab");
        }
        EXPECT_EQ(text_of(variable), row.second);
        if (row.resume == ResumeHandler::kResumeNext) {
            basic_input_file_str(1, variable);
            EXPECT_EQ(rt_test_take_error(), 0);
            EXPECT_EQ(text_of(variable), "cd");
        }
        EXPECT_EQ(basic_loc(1), 0);  // no byte comes twice
    }
    bstr_free(first);
}

// A trap that runs inside a statement (a wait in one of its functions) is a statement
// of its own, and the interrupted one goes on after it. INPUT #1, A$ reads "ab,"; a key
// trap's handler then reads a line from the port; B$ times out (62); the error
// handler sends the rest and RESUMEs: the statement run again meets "ab," first.
std::function<void()> key_trap_step;
void run_key_trap_step(int32_t, int64_t) {
    if (key_trap_step) key_trap_step();
}

TEST_F(PtyPortTest, ATrapInsideAStatementLeavesItsPortBytesForItsRerun) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    basic_on_key_gosub(1, 7, 70);
    basic_key_state(1, RT_ACTION_ON);
    BasicString* trap_line = bstr_new(0, 0);
    key_trap_step = [&] {
        master_write("t\r\n");
        RT_STATEMENT(9, basic_line_input_file(1, trap_line));
    };
    rt_test_trap_handler = run_key_trap_step;
    BasicString* first = bstr_new(0, 0);
    master_write("ab,");
    {
        ResumeHandler handler(ResumeHandler::kResume, [&] { master_write("cd\r\n"); });
        bool trapped = false;
        RT_STATEMENT(1, {
            basic_input_file_str(1, first);
            if (!trapped) {
                trapped = true;
                EXPECT_TRUE(rt_count_key_trap(1));
                rt_check_events(0);  // the wait of a function in the statement
            }
            basic_input_file_str(1, variable);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
    }
    EXPECT_EQ(text_of(trap_line), "t");
    EXPECT_EQ(text_of(first), "ab");
    EXPECT_EQ(text_of(variable), "cd");
    EXPECT_EQ(basic_loc(1), 0);
    rt_test_trap_handler = nullptr;
    key_trap_step = nullptr;
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    bstr_free(first);
    bstr_free(trap_line);
}

// A SUB or FUNCTION's statements take port bytes for the statement that called it:
// `B$ = Field$(): INPUT #1, C$` style, the routine reads "ab," with an INPUT # of its
// own (a second call "cd,") and the caller's field then times out (62). RESUME runs the caller again, and
// the routine called again meets "ab," first: the routine's statements have ended,
// but the bytes they took are the caller's until it is known whether it runs again.
// The caller may have read a field of its own before the call, or none; a key trap's
// handler run at a wait inside the routine reads a line that it keeps (it is no part
// of the caller's run).
TEST_F(PtyPortTest, ARoutinesPortBytesGoBackForARerunOfItsCaller) {
    struct Row {
        const char* what;
        bool caller_reads_first;  // INPUT #1, A$ before the call
        bool trap_in_routine;     // a key handler reads "t" at a wait inside the routine
        bool twice;               // the routine is called twice, reading "ab," and "cd,"
    } rows[] = {
        {"the call first", false, false, false},
        {"a field, then the call", true, false, false},
        {"a trap inside the routine", false, true, false},
        {"the routine called twice", false, false, true},
    };
    BasicString* before = bstr_new(0, 0);
    BasicString* in_routine = bstr_new(0, 0);
    BasicString* trap_line = bstr_new(0, 0);
    rt_test_trap_handler = run_key_trap_step;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
        for (BasicString* s : {before, in_routine, trap_line, variable})
            bstr_assign(s, temp_string("old"));
        key_trap_step = [&] {
            master_write("t\r\n");
            RT_STATEMENT(9, basic_line_input_file(1, trap_line));
        };
        if (row.trap_in_routine) {
            basic_on_key_gosub(1, 7, 70);
            basic_key_state(1, RT_ACTION_ON);
        }
        // FUNCTION Field$: INPUT #1, X$ (X$ kept in in_routine), at its second
        // statement a wait that runs the key trap once.
        bool trapped = false;
        auto routine = [&] {
            RoutineMark entry = rt_routine_enter();
            RT_STATEMENT(21, basic_input_file_str(1, in_routine));
            RT_STATEMENT(22, {
                if (row.trap_in_routine && !trapped) {
                    trapped = true;
                    EXPECT_TRUE(rt_count_key_trap(1));
                    rt_check_events(0);
                }
            });
            rt_routine_exit(entry);
        };
        master_write(std::string(row.caller_reads_first ? "xy," : "") + "ab," +
                     (row.twice ? "cd," : ""));
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] { master_write("ef\r\n"); });
            RT_STATEMENT(1, {
                if (row.caller_reads_first) basic_input_file_str(1, before);
                routine();
                if (row.twice) routine();
                basic_input_file_str(1, variable);
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
        }
        if (row.caller_reads_first) {
            EXPECT_EQ(text_of(before), "xy");
        }
        EXPECT_EQ(text_of(in_routine), row.twice ? "cd" : "ab");
        EXPECT_EQ(text_of(variable), "ef");
        if (row.trap_in_routine) {
            EXPECT_EQ(text_of(trap_line), "t");
            basic_key_state(1, RT_ACTION_OFF);
            basic_on_key_gosub(1, 0, 0);
        }
        EXPECT_EQ(basic_loc(1), 0);  // no byte comes twice
    }
    rt_test_trap_handler = nullptr;
    key_trap_step = nullptr;
    bstr_free(before);
    bstr_free(in_routine);
    bstr_free(trap_line);
}

// A SUB that reads a port a byte at a time (C$ = INPUT$(1, #1) in a loop, each run a
// statement of its own), called by a statement whose field then times out (62) and
// is RESUMEd: the bytes come back to the routine called again, all and in order, and
// the routine's used-up readings are kept as one record per port and routine, not
// one per statement run, which each later read would go over.
TEST_F(PtyPortTest, ARoutineReadingByteAfterByteKeepsOneRecordForItsCaller) {
    constexpr int kReads = 300;
    std::string sent;
    for (int i = 0; i < kReads; ++i) sent += static_cast<char>('a' + i % 26);
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    BasicString* byte = bstr_new(0, 0);
    std::string got;
    size_t most_records = 0;
    auto routine = [&] {
        RoutineMark entry = rt_routine_enter();
        for (int i = 0; i < kReads; ++i) {
            RT_STATEMENT(21, {
                bstr_assign(byte, basic_input_str(1, 1, 1));
                bstr_free_temporaries(entry.temporaries, 0);
            });
            got += text_of(byte);
            most_records = std::max(most_records, file_port_records());
        }
        rt_routine_exit(entry);
    };
    master_write(sent);
    {
        ResumeHandler handler(ResumeHandler::kResume, [&] { master_write("ef\r\n"); });
        RT_STATEMENT(1, {
            got.clear();
            routine();
            basic_input_file_str(1, variable);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(text_of(variable), "ef");
    EXPECT_LE(most_records, 2u);
    bstr_free(byte);
}

// A FUNCTION whose statements read port #1 (INPUT #1, X$ then INPUT #1, Y$), called by
// a statement that reads #1 before and after the call, where the routine's own second
// field and then the caller's last field time out (62), each answered by the handler
// (RESUME, or RESUME NEXT for the routine's): every byte reaches, in order, the field
// that reads it in the run that stands, and none is read twice or lost.
TEST_F(PtyPortTest, ARoutinesRerunAndThenItsCallersGiveEachPortByteOnce) {
    struct Row {
        const char* what;
        const char* sent;               // before the statement
        bool caller_around;             // INPUT #1, A$ before the call and B$ after it
        ResumeHandler::Resume routines;  // how the handler ends the routine's error
        const char* first_answer;       // sent by the handler at the routine's error
        const char* second_answer;      // sent by the handler at the caller's error
        const char* read;               // X$ Y$ [A$ B$] C$ as they stand
    } rows[] = {
        {"RESUME in the routine", "ab,", false, ResumeHandler::kResume, "cd,", "ef\r\n",
         "ab cd ef"},
        {"RESUME NEXT in the routine", "ab,", false, ResumeHandler::kResumeNext, "",
         "cd,ef\r\n", "ab cd ef"},
        {"the caller's fields around the call", "xy,ab,", true, ResumeHandler::kResume,
         "cd,gh,", "ef\r\n", "ab cd xy gh ef"},
    };
    BasicString* x = bstr_new(0, 0);
    BasicString* y = bstr_new(0, 0);
    BasicString* a = bstr_new(0, 0);
    BasicString* b = bstr_new(0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
        for (BasicString* s : {x, y, a, b, variable}) bstr_assign(s, temp_string("old"));
        auto routine = [&] {
            RoutineMark entry = rt_routine_enter();
            RT_STATEMENT(21, basic_input_file_str(1, x));
            RT_STATEMENT(22, basic_input_file_str(1, y));
            rt_routine_exit(entry);
        };
        master_write(row.sent);
        {
            ResumeHandler handler([&](size_t entry) {
                master_write(entry == 1 ? row.first_answer : row.second_answer);
                return entry == 1 ? row.routines : ResumeHandler::kResume;
            });
            RT_STATEMENT(1, {
                if (row.caller_around) basic_input_file_str(1, a);
                if (!rt_error_pending()) routine();
                if (row.caller_around && !rt_error_pending()) basic_input_file_str(1, b);
                if (!rt_error_pending()) basic_input_file_str(1, variable);
            });
            EXPECT_EQ(handler.errors, (std::vector<int32_t>{62, 62}));
        }
        std::string read = text_of(x) + " " + text_of(y) + " ";
        if (row.caller_around) read += text_of(a) + " " + text_of(b) + " ";
        EXPECT_EQ(read + text_of(variable), row.read);
        EXPECT_EQ(basic_loc(1), 0);  // no byte comes twice
    }
    for (BasicString* s : {x, y, a, b}) bstr_free(s);
}

// A key trap at a wait inside a FUNCTION's statement (after a field of its own, or in
// a statement that read nothing), whose handler calls a SUB that reads a line from
// the port: the SUB's bytes are the trap's, used up, while the FUNCTION's go back to
// the port for the RESUME of the statement that called it.
TEST_F(PtyPortTest, ARoutineCalledByATrapInsideARoutineReadsApartFromIt) {
    BasicString* in_routine = bstr_new(0, 0);
    BasicString* second = bstr_new(0, 0);
    BasicString* trap_line = bstr_new(0, 0);
    rt_test_trap_handler = run_key_trap_step;
    for (bool waits_after_a_field : {false, true}) {
        SCOPED_TRACE(waits_after_a_field ? "a wait after a field" : "a wait alone");
        file_close_all();
        ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
        basic_on_key_gosub(1, 7, 70);
        basic_key_state(1, RT_ACTION_ON);
        for (BasicString* s : {in_routine, second, trap_line, variable})
            bstr_assign(s, temp_string("old"));
        // SUB T: LINE INPUT #1, L$
        key_trap_step = [&] {
            master_write("t\r\n");
            RT_STATEMENT(9, {
                RoutineMark entry = rt_routine_enter();
                RT_STATEMENT(31, basic_line_input_file(1, trap_line));
                rt_routine_exit(entry);
            });
        };
        bool trapped = false;
        auto routine = [&] {
            RoutineMark entry = rt_routine_enter();
            RT_STATEMENT(21, basic_input_file_str(1, in_routine));
            RT_STATEMENT(22, {
                if (waits_after_a_field) basic_input_file_str(1, second);
                if (!trapped) {
                    trapped = true;
                    EXPECT_TRUE(rt_count_key_trap(1));
                    rt_check_events(0);
                }
            });
            rt_routine_exit(entry);
        };
        master_write(waits_after_a_field ? "ab,gh," : "ab,");
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] { master_write("cd\r\n"); });
            RT_STATEMENT(1, {
                routine();
                basic_input_file_str(1, variable);
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
        }
        EXPECT_EQ(text_of(trap_line), "t");
        EXPECT_EQ(text_of(in_routine), "ab");
        if (waits_after_a_field) {
            EXPECT_EQ(text_of(second), "gh");
        }
        EXPECT_EQ(text_of(variable), "cd");
        EXPECT_EQ(basic_loc(1), 0);
        basic_key_state(1, RT_ACTION_OFF);
        basic_on_key_gosub(1, 0, 0);
    }
    rt_test_trap_handler = nullptr;
    key_trap_step = nullptr;
    for (BasicString* s : {in_routine, second, trap_line}) bstr_free(s);
}

// A FUNCTION that reads two ports in turn (INPUT #1, INPUT #2, INPUT #1, INPUT #2),
// called by a statement whose own field on #1 then times out (62) and is RESUMEd:
// each port gets back its own bytes, in order, and the routine called again reads the
// same fields.
TEST_F(PtyPortTest, ARoutineReadingTwoPortsGivesEachItsBytesBack) {
    int other = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&other, &slave, name, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    close(slave);
    setenv("RT_COM6", name, 1);
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    ASSERT_EQ(open("COM6:9600,N,8,1,DS200", OPEN_INPUT, 2), 0);
    BasicString* fields[4] = {bstr_new(0, 0), bstr_new(0, 0), bstr_new(0, 0), bstr_new(0, 0)};
    auto routine = [&] {
        RoutineMark entry = rt_routine_enter();
        RT_STATEMENT(21, basic_input_file_str(1, fields[0]));
        RT_STATEMENT(22, basic_input_file_str(2, fields[1]));
        RT_STATEMENT(23, basic_input_file_str(1, fields[2]));
        RT_STATEMENT(24, basic_input_file_str(2, fields[3]));
        rt_routine_exit(entry);
    };
    master_write("ab,cd,");
    ASSERT_EQ(write(other, "pq,rs,", 6), 6);
    for (int i = 0; i < 200 && basic_loc(2) < 6; ++i) usleep(1000);
    {
        ResumeHandler handler(ResumeHandler::kResume, [&] { master_write("ef\r\n"); });
        RT_STATEMENT(1, {
            routine();
            basic_input_file_str(1, variable);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
    }
    std::string read;
    for (BasicString* s : fields) read += text_of(s) + " ";
    EXPECT_EQ(read + text_of(variable), "ab pq cd rs ef");
    EXPECT_EQ(basic_loc(1), 0);
    EXPECT_EQ(basic_loc(2), 0);
    for (BasicString* s : fields) bstr_free(s);
    file_close_all();
    close(other);
    unsetenv("RT_COM6");
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs the address space the test caps
// INPUT$ of a count near the 32-bit limit from a port opened FOR INPUT, in a process
// whose address space is capped: the answer grows with the bytes that come, so the
// count alone asks for no memory. Three bytes come, the read times out (62) and they
// go back to the port for the next read.
TEST_F(PtyPortTest, AHugeInputStrCountAsksForNoMemoryOfItsOwn) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_INPUT, 1), 0);
    master_write("abc");
    EXPECT_EXIT(
        {
            rt_test_allow_exit();
            if (!rt_test_limit_address_space(int64_t{256} << 20)) exit(3);
            BasicString* all = basic_input_str(INT32_MAX, 1, 1);
            int32_t error = rt_test_take_error();
            fprintf(stderr, "error %d, %d bytes, then %s\n", error, all->length,
                    input_str(3, 1).c_str());
            exit(0);
        },
        ::testing::ExitedWithCode(0), "error 62, 0 bytes, then abc");
}
#endif

// A port has no positions: SEEK changes the count that SEEK() answers, nothing in the
// stream (no byte read before comes again).
TEST_F(PtyPortTest, ASeekMovesNothingInThePortsStream) {
    ASSERT_EQ(open("COM5:9600,N,8,1,DS200", OPEN_BINARY, 1), 0);
    master_write("ab");
    std::string two(2, ' ');
    ByteBlock into = block_of_text(two);
    basic_get_file(1, 0, &into, 0);
    EXPECT_EQ(two, "ab");
    basic_seek(1, 2);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(basic_seek_fn(1), 2);
    master_write("cd");
    EXPECT_EQ(basic_loc(1), 2);
    basic_get_file(1, 0, &into, 0);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(two, "cd");
}

TEST_F(PtyPortTest, OutputAndRandomModes) {
    ASSERT_EQ(open("COM5:9600,N,8,1,ASC", OPEN_OUTPUT, 1), 0);
    basic_print_file(1, temp_string("A1"), 0, 0, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(master_read(4), "A1\r\n");
    basic_close(1, 1);

    ASSERT_EQ(open("COM5:9600,N,8,1,DS100", OPEN_RANDOM, 1), 0);
    std::string word = "wxyz";
    ByteBlock block = block_of_text(word);
    basic_put_file(1, 3, &block, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(master_read(4), "wxyz");
    master_write("1234");
    std::string got(4, ' ');
    ByteBlock into = block_of_text(got);
    basic_get_file(1, 0, &into, 0);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(got, "1234");
}

TEST_F(PtyPortTest, MissingDevicesAndRefusedSettingsGive68) {
    setenv("RT_COM6", "/nonexistent/port", 1);
    EXPECT_EQ(open("COM6:9600", OPEN_BINARY, 1), 68);
    unsetenv("RT_COM6");
    // A file that is not a terminal is not a port.
    char file[] = "/tmp/rt-notatty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("RT_COM6", file, 1);
    EXPECT_EQ(open("COM6:9600", OPEN_BINARY, 1), 68);
    unsetenv("RT_COM6");
    unlink(file);
    EXPECT_EQ(open("COM5:9600,N,8,1.5", OPEN_BINARY, 1), 68);
    EXPECT_EQ(open("COM5:9600,N,5,2", OPEN_BINARY, 1), 68);
    EXPECT_EQ(open("COM5:9600,N,8,1,DS70000", OPEN_BINARY, 1), 64);
    EXPECT_EQ(basic_freefile(), 1);  // nothing was bound
    // Odd speeds and RS are set on the pty.
    EXPECT_EQ(open("COM5:12345,N,8,1,RS", OPEN_BINARY, 1), 0);
}

TEST_F(PtyPortTest, AHungUpPortEndsAReadAtOnce) {
    // The far end goes away (a pty's slave is hung up then, which also drops its
    // input): the read ends at once, short, instead of waiting out its minute.
    ASSERT_EQ(open("COM5:9600,N,8,1,DS60000", OPEN_BINARY, 1), 0);
    close(master);
    master = -1;
    int64_t start = now_ms();
    EXPECT_EQ(input_str(4, 1), "");
    EXPECT_EQ(basic_eof(1), -1);
    std::string word = "data";
    ByteBlock block = block_of_text(word);
    basic_put_file_str(1, 0, &block, 0);  // and a write fails rather than waits
    EXPECT_EQ(rt_test_take_error(), 75);
    EXPECT_LT(now_ms() - start, 5000) << "a transfer waited out its time-out";
}

// Sets the stop word from another thread after `delay_ms`; the time it was set.
class Stopper {
public:
    explicit Stopper(int delay_ms)
        : thread([this, delay_ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              stopped_at.store(now_ms());
              run_control.stop_threads.store(1);
          }) {}
    ~Stopper() {
        if (thread.joinable()) thread.join();
    }
    // Milliseconds from the stop to now.
    int64_t since_stop() {
        thread.join();
        return now_ms() - stopped_at.load();
    }

private:
    std::atomic<int64_t> stopped_at{0};
    std::thread thread;
};

TEST_F(PtyPortTest, WaitsEndWhenTheThreadsAreStopped) {
    {
        // CS0: a write has no time-out, and nobody reads the master.
        ASSERT_EQ(open("COM5:9600,N,8,1,CS0", OPEN_BINARY, 1), 0);
        std::string big(1 << 20, 'q');
        ByteBlock block = block_of_text(big);
        Stopper stopper(150);
        basic_put_file_str(1, 0, &block, 0);
        int64_t after = stopper.since_stop();
        EXPECT_LT(after, 1000) << "the write went on " << after << " ms after the stop";
        rt_test_take_error();
        run_control.stop_threads.store(0);
        basic_close(1, 1);
    }
    {
        ASSERT_EQ(open("COM5:9600,N,8,1,DS60000", OPEN_BINARY, 1), 0);
        Stopper stopper(150);
        EXPECT_EQ(input_str(4, 1), "");
        int64_t after = stopper.since_stop();
        EXPECT_LT(after, 1000) << "the read went on " << after << " ms after the stop";
        rt_test_take_error();
    }
}

// Two ports joined by socat, as COM1 and COM2.
TEST(SocatPortTest, CarriesBytesBothWaysIntact) {
    rt_test_startup();
    if (system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
    char pattern[] = "/tmp/rt-socat-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string a = dir + "/a", b = dir + "/b";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string left = "pty,raw,echo=0,link=" + a, right = "pty,raw,echo=0,link=" + b;
        execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat info;
    for (int i = 0; i < 500 && (stat(a.c_str(), &info) != 0 || stat(b.c_str(), &info) != 0); ++i)
        usleep(10000);
    setenv("RT_COM1", a.c_str(), 1);
    setenv("RT_COM2", b.c_str(), 1);
    basic_open(temp_string("COM1:115200,N,8,1,DS3000,CS3000"), OPEN_BINARY, 0, 0, 1, 0, 0);
    basic_open(temp_string("COM2:115200,N,8,1,DS3000,CS3000"), OPEN_BINARY, 0, 0, 2, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 0);

    std::string out(4096, ' ');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    for (int32_t from : {1, 2}) {
        SCOPED_TRACE(from);
        int32_t to = 3 - from;
        ByteBlock block = block_of_text(out);
        basic_put_file_str(from, 0, &block, 0);
        std::string in(out.size(), '\0');
        ByteBlock into = block_of_text(in);
        basic_get_file(to, 0, &into, 0);
        EXPECT_EQ(rt_test_take_error(), 0);
        EXPECT_TRUE(in == out);
        EXPECT_EQ(basic_eof(to), 0);
    }
    file_close_all();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    unsetenv("RT_COM1");
    unsetenv("RT_COM2");
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
