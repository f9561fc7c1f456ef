// A statement run again by RESUME, seen from outside: a real program whose ON ERROR
// handler waits out another program's lock meets that lock halfway through a
// statement of two items; the lock is held by a second program, in a process of its
// own, on a private Xvfb. Run again, the statement starts the file where it began:
// the INPUT # reads both fields, the PRINT # writes each byte once, also when one of
// its items calls a FUNCTION.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kResumeProgram = std::string(RT_PROGRAM_DIR) + "/resume_prog";

class ResumeProgramTest : public x11::ProgramFixture {
protected:
    ResumeProgramTest() : ProgramFixture(kResumeProgram) {}
    void SetUp() override {
        ProgramFixture::SetUp();
        ASSERT_TRUE(x11::start_xvfb(server));
    }
    void TearDown() override {
        x11::kill_process(locker);
        ProgramFixture::TearDown();
    }
    void write_data(const std::string& bytes) {
        std::ofstream(dir + "/data.txt", std::ios::binary) << bytes;
    }
    // The statement's program waits at "ready"; the locker takes its lock; the
    // statement meets it; the lock goes; the handler RESUMEs.
    void run_to_the_end(const std::string& which, const std::string& lock) {
        spawn_case(which);
        ASSERT_TRUE(wait_report("ready"));
        locker =
            x11::spawn(server, program_path, {}, {{"RT_TEST_CASE", lock}, {"RT_TEST_OUT", out}});
        ASSERT_TRUE(wait_report("locked 0"));
        trigger("go");
        ASSERT_TRUE(wait_report("error 70"));
        trigger("unlock");
        ASSERT_TRUE(wait_report("unlocked"));
        trigger("resume");
    }

    x11::Process locker;
};

TEST_F(ResumeProgramTest, AnInputOfTwoItemsRunAgainReadsBothFields) {
    struct Row {
        const char* which;
        const char* data;
        const char* lock;  // the second field and the line end
        const char* read;
    } rows[] = {
        {"input text", "xy\r\nab,cd\r\n", "lock 8 11", "read ab|cd"},
        {"input number", "xy\r\n12,34\r\n", "lock 8 11", "read 12|34"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.which);
        write_data(row.data);
        run_to_the_end(row.which, row.lock);
        EXPECT_TRUE(wait_report(row.read)) << x11::read_file(out);
        ASSERT_TRUE(x11::wait_exit(process, 5000));
        EXPECT_EQ(x11::read_file(out).find("error 62"), std::string::npos) << x11::read_file(out);
        x11::kill_process(locker);
        x11::kill_process(process);
        std::ofstream(out, std::ios::trunc).close();
        for (const char* name : {"go", "unlock", "resume"}) std::remove((dir + "/" + name).c_str());
    }
}

TEST_F(ResumeProgramTest, APrintOfTwoItemsRunAgainWritesEachByteOnce) {
    write_data("");
    // From the third byte of the statement's text on, past the end of the file.
    run_to_the_end("print", "lock 6 20");
    ASSERT_TRUE(wait_report("written"));
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(x11::read_file(dir + "/data.txt"), "x\r\nabcd\r\n");
}

// PRINT #1, "ab"; F$(); G; "!" where F$ is a FUNCTION of one statement and G fails
// once: the FUNCTION's statement does not end the PRINT #, so RESUME runs it again
// from where it began, FOR APPEND and FOR OUTPUT.
TEST_F(ResumeProgramTest, APrintThatCallsAFunctionRunAgainWritesEachByteOnce) {
    struct Row {
        const char* which;
        const char* file;
    } rows[] = {
        {"function append", "one\r\nx\r\nabcd 7 !\r\n"},
        {"function output", "x\r\nabcd 7 !\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.which);
        write_data("one\r\n");
        spawn_case(row.which);
        ASSERT_TRUE(wait_report("ready"));
        trigger("go");
        ASSERT_TRUE(wait_report("error 9"));
        trigger("resume");
        ASSERT_TRUE(wait_report("written"));
        ASSERT_TRUE(x11::wait_exit(process, 5000));
        EXPECT_EQ(x11::read_file(dir + "/data.txt"), row.file);
        x11::kill_process(process);
        std::ofstream(out, std::ios::trunc).close();
        for (const char* name : {"go", "resume"}) std::remove((dir + "/" + name).c_str());
    }
}

}  // namespace
