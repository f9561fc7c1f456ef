// The test start-up helper: runs the table-building steps of start-up without
// threads, window or sound, so each test starts from the state a program sees at
// its first statement.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/strings.h"

// Builds the tables once per process and prepares the runtime; clears the error
// state each call.
void rt_test_startup();

// Clears the pending error and the words a report leaves behind.
void rt_test_clear_errors();
// The pending error (0 none), then cleared.
int32_t rt_test_take_error();

// Inside a death test that expects the process to end: lets it end normally. Outside
// one, an end of the process aborts the test binary, so that a fatal error raised by
// accident (which exits with code 0) cannot pass for a passing test.
void rt_test_allow_exit();

// The unit tests' stand-in for the compiled program's trap dispatch calls this hook
// (when set) with each handler id and its data.
extern void (*rt_test_trap_handler)(int32_t id, int64_t data);
// ... and, when set, calls this hook as the program's ON ERROR handler when the error
// report enters the program (tests/support/resume_handler.h sets it).
extern void (*rt_test_error_handler)();

// The text of a string as a std::string.
std::string text_of(const BasicString* s);

// A new heap string holding `value`, temporary or not.
BasicString* heap_string(const std::string& value, uint8_t temporary);
// A new temporary string holding `value`.
BasicString* temp_string(const std::string& value);

// The fixture of tests that make strings: the start-up state, and the statement's
// temporaries freed back to the mark taken at the start of each test.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        mark = bstr_temp_mark();
    }
    void TearDown() override {
        bstr_free_temporaries(mark, 0);
        rt_test_clear_errors();
    }
    uint32_t mark = 1;
};
