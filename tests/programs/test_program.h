// Shared by the test programs: where they report what they saw, and how they end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run_control.h"
#include "core/startup.h"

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
