// The fixture that most program tests share: a private Xvfb per test, one test
// program started with RT_TEST_CASE and RT_TEST_OUT (a file in a fresh folder),
// trigger files in that folder and the reports read back from the file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/x11/harness.h"

namespace x11 {

class ProgramFixture : public ::testing::Test {
protected:
    explicit ProgramFixture(std::string program, int report_timeout_ms = 5000)
        : program_path(std::move(program)), default_report_timeout_ms(report_timeout_ms) {}
    void SetUp() override {
        dir = make_temp_dir();
        out = dir + "/out.txt";
    }
    void TearDown() override {
        kill_process(process);
        stop_xvfb(server);
    }
    // Starts the program's case `which` on the server, which must be running.
    void spawn_case(const std::string& which) {
        process = spawn(server, program_path, {}, {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}});
    }
    void trigger(const std::string& name) { create_trigger(dir, name); }
    // True once the program reported `text`; a negative time-out means the fixture's.
    bool wait_report(const std::string& text, int timeout_ms = -1) {
        return wait_file_contains(out, text,
                                  timeout_ms < 0 ? default_report_timeout_ms : timeout_ms);
    }

    std::string program_path;
    int default_report_timeout_ms;
    Xvfb server;
    Process process;
    Window window = 0;
    std::string dir, out;
};

}  // namespace x11
