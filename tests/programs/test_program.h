// Shared by the test programs: where they report what they saw, and how they end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/program.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "platform/platform.h"

// Appends a line to the file named by RT_TEST_OUT.
inline void test_report(const std::string& line) {
    const char* path = getenv("RT_TEST_OUT");
    if (!path) return;
    FILE* out = fopen(path, "a");
    if (!out) return;
    fprintf(out, "%s\n", line.c_str());
    fclose(out);
}

// The test case chosen by RT_TEST_CASE.
inline std::string test_case() {
    const char* name = getenv("RT_TEST_CASE");
    return name ? name : "";
}

// Ends the program in order, as END does without its key wait: the housekeeping
// thread runs the exit sequence once the program thread has parked.
[[noreturn]] inline void test_program_end() {
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}

// A trigger file beside RT_TEST_OUT: the test creates it to tell the program to go on.
inline std::string test_trigger_path(const std::string& name) {
    const char* out = getenv("RT_TEST_OUT");
    std::string path = out ? out : "/tmp/out.txt";
    return path.substr(0, path.rfind('/') + 1) + name;
}

inline bool test_triggered(const std::string& name) {
    return access(test_trigger_path(name).c_str(), F_OK) == 0;
}

// Waits under the statement protocol until the test creates the trigger file.
inline void test_wait_trigger(const std::string& name) {
    while (!test_triggered(name)) {
        rt_line_start(10, 1);
        plat_sleep_ms(1);
        rt_statement_check(1);
    }
}

// An idle program: statement checks between short sleeps until the threads stop.
[[noreturn]] inline void test_idle() {
    for (;;) {
        rt_line_start(20, 2);
        plat_sleep_ms(20);
        rt_statement_check(2);
    }
}
