// Where a compiled program's statements begin and end, as a statement run again after
// an error (ON ERROR, RESUME) sees it: the program's own placing of a file in the
// handler wins over where the failed statement began; a statement that starts with
// no check before it (an ELSE branch, the statement after a FOR that ends at once) is
// one of its own, and a wait inside a statement does not end it; an IF whose
// condition, or an ON whose selector, failed takes neither branch nor target. The
// control flow is written the way compiled code makes it (core/program.h), over real
// files and, for the connection address, a loopback endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/number_scan.h"
#include "core/number_text.h"
#include "core/program.h"
#include "core/static_pool.h"
#include "core/string_functions.h"
#include "devices/files.h"
#include "devices/net.h"
#include "devices/random_files.h"
#include "tests/support/folder_test.h"
#include "tests/support/loopback.h"
#include "tests/support/resume_handler.h"
#include "tests/support/test_startup.h"

namespace {

class StatementsTest : public TempFolderTest {
protected:
    StatementsTest() : TempFolderTest("rt-statements") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        net_reset_for_test();
        line = bstr_new(0, 0);
    }
    void TearDown() override {
        file_close_all();
        net_reset_for_test();
        unsetenv("RT_IP_ENDPOINT");
        bstr_free(line);
        TempFolderTest::TearDown();
    }
    void open(const std::string& name, int32_t mode, int32_t number) {
        basic_open(temp_string(path(name)), mode, 0, 0, number, 0, 0);
    }
    // INPUT$(count, #number) as text.
    static std::string input_chars(int32_t count, int32_t number) {
        BasicString* read = basic_input_str(count, number, 1);
        std::string text = text_of(read);
        bstr_free(read);
        return text;
    }

    BasicString* line = nullptr;  // L$
};

// ---- The handler's own placing wins ----

// LINE INPUT #1, L$ meets the end (62); the handler places the file itself and
// RESUMEs: the statement runs again from there. (ResumeHandler answers any later error
// with RESUME NEXT, so a rerun put back to the end fails with a second 62, not a loop.)
TEST_F(StatementsTest, ARerunStartsWhereTheHandlerLeftTheFile) {
    struct Row {
        const char* what;
        std::function<void()> handler;
        const char* read;  // L$ after the rerun
    } rows[] = {
        {"SEEK #1, 1", [] { basic_seek(1, 1); }, "one"},
        {"SEEK #1, 6", [] { basic_seek(1, 6); }, "two"},
        {"SEEK and a LINE INPUT",
         [this] {
             basic_seek(1, 1);
             basic_line_input_file(1, line);
         },
         "two"},
        {"CLOSE and OPEN",
         [this] {
             basic_close(1, 1);
             open("lines.txt", OPEN_INPUT, 1);
         },
         "one"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("lines.txt", "one\r\ntwo\r\n");
        {
            ResumeHandler handler(ResumeHandler::kResume, row.handler);
            RT_STATEMENT(1, open("lines.txt", OPEN_INPUT, 1));
            RT_STATEMENT(2, basic_line_input_file(1, line));
            RT_STATEMENT(3, basic_line_input_file(1, line));
            EXPECT_EQ(text_of(line), "two");
            RT_STATEMENT(4, basic_line_input_file(1, line));
            EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
        }
        EXPECT_EQ(text_of(line), row.read);
    }
}

// ---- A statement with no check before it is one of its own ----

// IF INPUT$(1, #1) = "#" THEN <taken> ELSE <else statements>, over "Xabc" CR LF: the
// condition reads X; the ELSE branch fails once and is RESUMEd; L$ is what follows X.
TEST_F(StatementsTest, AnElseBranchIsAStatementOfItsOwn) {
    constexpr int32_t kRange = FILE_LOCK_FIRST_GIVEN | FILE_LOCK_LAST_GIVEN;
    struct Row {
        const char* what;
        bool lock;  // another opener locks the line after X; else X = <raises 5>
    } rows[] = {{"LINE INPUT meets a lock", true}, {"an assignment raises 5", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("else.txt", "Xabc\r\n");
        open("else.txt", OPEN_INPUT, 1);
        open("else.txt", OPEN_BINARY, 2);  // the other opener
        ASSERT_EQ(rt_test_take_error(), 0);
        if (row.lock) basic_lock(2, 2, 6, kRange);
        bool mended = false;
        bool then_taken = false;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] {
                if (row.lock) basic_unlock(2, 2, 6, kRange);
                mended = true;
            });
            uint32_t mark = bstr_temp_mark();
        if_10:
            switch (rt_if_way(rt_if_strings(mark, bstr_equal(basic_input_str(1, 1, 1),
                                                             bstr_new_from_chars("#", 1))),
                              10)) {
                case IF_AGAIN:
                    goto if_10;
                case IF_THEN:
                    then_taken = true;
                    break;
                case IF_PAST:
                    break;
                case IF_ELSE:
                    if (row.lock) {
                        RT_STATEMENT(10, basic_line_input_file(1, line));
                    } else {
                        RT_STATEMENT(10, if (!mended) rt_raise_error(5));
                        RT_STATEMENT(10, basic_line_input_file(1, line));
                    }
                    break;
            }
            EXPECT_EQ(handler.errors, std::vector<int32_t>{row.lock ? 70 : 5});
        }
        EXPECT_FALSE(then_taken);
        EXPECT_EQ(text_of(line), "abc");
    }
}

// FOR I = 1 TO VAL(INPUT$(1, #1)): NEXT: A$ = INPUT$(2, #1) + CHR$(C) over "0XY": the
// loop ends at once and the assignment after the NEXT fails (C out of range) until
// the handler mends C. Run again, it reads what follows the FOR's byte.
TEST_F(StatementsTest, TheStatementAfterAForThatEndsAtOnceIsOneOfItsOwn) {
    write_file("for.txt", "0XY");
    open("for.txt", OPEN_INPUT, 1);
    ASSERT_EQ(rt_test_take_error(), 0);
    ForRecord loop{};
    float i = 0;
    int32_t code = 300;
    int32_t passes = 0;
    std::string a;
    {
        ResumeHandler handler(ResumeHandler::kResume, [&] { code = 'Z'; });
    for_start:
        if (!rt_for_start(loop, i, 1, basic_val(basic_input_str(1, 1, 1)))) goto for_end;
    for_check:
        if (rt_statement_check(20)) goto for_start;
        ++passes;
        if (rt_for_next(loop, i)) goto for_check;
    for_end:
        RT_STATEMENT(21, {
            std::string read = input_chars(2, 1);
            BasicString* tail = basic_chr_str(code);
            if (!rt_error_pending()) a = read + text_of(tail);
            bstr_free(tail);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
    }
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(a, "XYZ");
    EXPECT_EQ(basic_seek_fn(1), 4);
}

// An endpoint for the external-address query on 127.0.0.1: answers every request
// with an address and closes, until it is stopped.
struct AddressEndpoint {
    int listener = -1;
    int32_t port = 0;
    std::thread thread;

    void start() {
        listener = loopback_listener(&port);
        ASSERT_GE(listener, 0);
        thread = std::thread([this] {
            for (;;) {
                int peer = accept(listener, nullptr, nullptr);
                if (peer < 0) return;  // stopped
                std::string request;
                char buffer[256];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<size_t>(n));
                }
                static const char kReply[] = "203.0.113.7";
                send(peer, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
                close(peer);
            }
        });
    }
    ~AddressEndpoint() {
        if (listener >= 0) shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// A function that waits inside a statement runs the event check through the wait
// helper; the statement goes on and, when a later item fails, runs again from where
// it began: PRINT #1, "AB"; <function>; CHR$(C) writes AB once, and
// A$ = INPUT$(2, #2) + <function> + CHR$(C) reads "ab" again.
TEST_F(StatementsTest, AWaitInsideAStatementDoesNotEndIt) {
    AddressEndpoint endpoint;
    endpoint.start();
    if (HasFatalFailure()) return;
    setenv("RT_IP_ENDPOINT", ("127.0.0.1:" + std::to_string(endpoint.port)).c_str(), 1);
    std::string host_text = "TCP/IP:" + std::to_string(free_loopback_port());
    int32_t host = net_open_host(temp_string(host_text));
    ASSERT_LT(host, 0);
    struct Function {
        const char* what;
        std::function<std::string()> call;
        std::string answer;
    } functions[] = {
        {"the delay",
         [] {
             sys_wait_seconds(0.01);
             return std::string();
         },
         ""},
        {"the connection address",
         [host] {
             BasicString* address = net_connection_address(host);
             std::string text = text_of(address);
             bstr_free(address);
             return text;
         },
         host_text + ":203.0.113.7"},
    };
    for (const Function& function : functions) {
        for (bool printing : {true, false}) {
            SCOPED_TRACE(std::string(function.what) + (printing ? ", PRINT #" : ", INPUT$"));
            file_close_all();
            write_file("in.txt", "abcd");
            open("out.txt", OPEN_OUTPUT, 1);
            open("in.txt", OPEN_INPUT, 2);
            ASSERT_EQ(rt_test_take_error(), 0);
            int32_t code = 300;
            std::string a;
            {
                ResumeHandler handler(ResumeHandler::kResume, [&] { code = 'Z'; });
                if (printing) {
                    RT_STATEMENT(30, {
                        basic_print_file(1, temp_string("AB"), 0, 0, 0);
                        if (!rt_error_pending())
                            basic_print_file(1, temp_string(function.call()), 0, 0, 0);
                        BasicString* tail = basic_chr_str(code);
                        if (!rt_error_pending()) basic_print_file(1, tail, 0, 0, 1);
                        bstr_free(tail);
                    });
                } else {
                    RT_STATEMENT(31, {
                        std::string read = input_chars(2, 2);
                        std::string middle = function.call();
                        BasicString* tail = basic_chr_str(code);
                        if (!rt_error_pending()) a = read + middle + text_of(tail);
                        bstr_free(tail);
                    });
                }
                EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
            }
            basic_close(1, 1);
            if (printing)
                EXPECT_EQ(read_file("out.txt"), "AB" + function.answer + "Z\r\n");
            else
                EXPECT_EQ(a, "ab" + function.answer + "Z");
        }
    }
}

// What a key trap run at a wait inside a statement read: its own statement's read.
std::string trap_read;

// A trap dispatched at a wait inside a statement runs statements of its own: the
// interrupted statement, failing after the wait and RESUMEd, puts back the file it
// read (#1) but not the one that the trap's statement read (#2), whose read stands.
TEST_F(StatementsTest, ATrapRunAtAWaitInsideAStatementIsNotPartOfIt) {
    write_file("a.txt", "abcd");
    write_file("b.txt", "wxyz");
    open("a.txt", OPEN_INPUT, 1);
    open("b.txt", OPEN_INPUT, 2);
    ASSERT_EQ(rt_test_take_error(), 0);
    trap_read.clear();
    rt_test_trap_handler = [](int32_t, int64_t) {
        RT_STATEMENT(70, trap_read += input_chars(1, 2));
    };
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    int32_t code = 300;
    int32_t runs = 0;
    std::string a;
    {
        ResumeHandler handler(ResumeHandler::kResume, [&] { code = 'Z'; });
        RT_STATEMENT(60, {
            std::string read = input_chars(2, 1);
            if (runs++ == 0) rt_count_key_trap(1);  // a key pressed in the first run
            sys_wait_seconds(0.01);                 // the trap runs in here
            BasicString* tail = basic_chr_str(code);
            if (!rt_error_pending()) a = read + text_of(tail);
            bstr_free(tail);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
    }
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    rt_test_trap_handler = nullptr;
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(trap_read, "w");
    EXPECT_EQ(a, "abZ");
    EXPECT_EQ(input_chars(1, 2), "x");
}

// The key handler of the next test: S$ = "tick" + STR$(N), a string statement that
// frees the temporaries down to its routine's mark, as compiled code does.
uint32_t routine_mark;
BasicString* tick_text;  // S$
float ticks;             // N

// A$ = <left> + <function that waits>, with a key trap pending: the handler runs at
// the wait and frees what it made, not the left side that the statement made before
// the wait (which would leave its descriptor to the function's result).
TEST_F(StatementsTest, AHandlerRunAtAWaitLeavesTheStatementsTemporaries) {
    AddressEndpoint endpoint;
    endpoint.start();
    if (HasFatalFailure()) return;
    setenv("RT_IP_ENDPOINT", ("127.0.0.1:" + std::to_string(endpoint.port)).c_str(), 1);
    std::string host_text = "TCP/IP:" + std::to_string(free_loopback_port());
    int32_t host = net_open_host(temp_string(host_text));
    ASSERT_LT(host, 0);
    std::string address = host_text + ":203.0.113.7";
    BasicString* b = heap_string("server", 0);  // B$
    BasicString* a = bstr_new(0, 0);            // A$
    tick_text = bstr_new(0, 0);
    routine_mark = mark;
    rt_test_trap_handler = [](int32_t, int64_t) {
        RT_STATEMENT(80, {
            BasicString* left = bstr_new_from_chars("tick", 4);
            bstr_assign(tick_text, bstr_concat(left, basic_str_str_single(++ticks)));
            bstr_free_temporaries(routine_mark, 0);
        });
    };
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    std::function<BasicString*()> server_at = [] { return bstr_new_from_chars("Server at ", 10); };
    std::function<BasicString*()> upper_b = [b] {
        BasicString* upper = basic_ucase_str(b);
        return bstr_concat(upper, bstr_new_from_chars(":", 1));
    };
    std::function<BasicString*()> connection_address = [host] {
        return net_connection_address(host);
    };
    std::function<BasicString*()> delayed = [] {
        sys_wait_seconds(0.01);
        return bstr_new_from_chars("!", 1);
    };
    struct Row {
        const char* what;
        std::function<BasicString*()>& left;
        std::function<BasicString*()>& waiting;
        std::string a;
    } rows[] = {
        {"\"Server at \" + the connection address", server_at, connection_address,
         "Server at " + address},
        {"UCASE$(B$) + \":\" + the connection address", upper_b, connection_address,
         "SERVER:" + address},
        {"\"Server at \" + a function that waits with the delay", server_at, delayed,
         "Server at !"},
        {"UCASE$(B$) + \":\" + a function that waits with the delay", upper_b, delayed, "SERVER:!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ticks = 0;
        rt_count_key_trap(1);  // F1 pressed before the statement's wait
        RT_STATEMENT(81, {
            BasicString* left = row.left();
            BasicString* right = row.waiting();  // the handler runs in here
            bstr_assign(a, bstr_concat(left, right));
            bstr_free_temporaries(mark, 0);
        });
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(text_of(tick_text), "tick 1");
        EXPECT_EQ(text_of(a), row.a);
        EXPECT_EQ(bstr_temp_mark(), mark);
    }
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    rt_test_trap_handler = nullptr;
    bstr_free(tick_text);
    bstr_free(a);
    bstr_free(b);
}

// ---- A SUB or FUNCTION runs statements of its own ----

// FUNCTION F$: F$ = "ab": END FUNCTION, with a local SINGLE and a local DS string, as
// a compiled routine makes them: cells and descriptors of its own on every call.
BasicString* function_ab() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    float* local = rt_new_single_cell();
    BasicString* local_ds = bstr_new_ds(0, 0);
    RT_STATEMENT(90, {
        *local = 1;
        bstr_assign(result, bstr_new_from_chars("ab", 2));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    bstr_free(local_ds);
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// FUNCTION L$: PRINT #1, "log";: L$ = "x": END FUNCTION, which writes to the file of
// the statement that calls it.
BasicString* function_logging() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(92, basic_print_file(1, bstr_new_from_chars("log", 3), 0, 0, 0));
    RT_STATEMENT(93, {
        bstr_assign(result, bstr_new_from_chars("x", 1));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// FUNCTION M$: M$ = "[" + L$(): END FUNCTION, a routine that calls another.
BasicString* function_nesting() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(94, {
        BasicString* left = bstr_new_from_chars("[", 1);
        bstr_assign(result, bstr_concat(left, function_logging()));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// PRINT #1, [<first>;] <function>(); G; <last> where G fails once (error 5) until the
// handler mends it; RESUME runs the statement again. FOR APPEND over a file holding
// "one" CR LF and FOR OUTPUT, each byte is written once, also when the function (or
// a function that it calls) writes to the same file, before the statement's own
// first byte or after it, and the routine gives back its pool cells and DS
// descriptors.
TEST_F(StatementsTest, ARoutineCalledInAStatementDoesNotEndIt) {
    struct Row {
        const char* what;
        const char* first;  // null: none
        BasicString* (*function)();
        const char* last;
        const char* written;
    } rows[] = {
        {"F$(); G; \"cd\"", nullptr, function_ab, "cd", "abGcd\r\n"},
        {"\"ab\"; F$(); G; \"!\"", "ab", function_ab, "!", "ababG!\r\n"},
        {"\"<\"; L$(); G; \">\"", "<", function_logging, ">", "<logxG>\r\n"},
        {"L$(); G; \">\"", nullptr, function_logging, ">", "logxG>\r\n"},
        {"\"<\"; M$(); G; \">\"", "<", function_nesting, ">", "<log[xG>\r\n"},
        {"M$(); G; \">\"", nullptr, function_nesting, ">", "log[xG>\r\n"},
    };
    for (const Row& row : rows) {
        for (int32_t mode : {OPEN_APPEND, OPEN_OUTPUT}) {
            SCOPED_TRACE(std::string(row.what) + (mode == OPEN_APPEND ? ", APPEND" : ", OUTPUT"));
            file_close_all();
            write_file("out.txt", "one\r\n");
            open("out.txt", mode, 1);
            ASSERT_EQ(rt_test_take_error(), 0);
            void* pool_cursor = mem_static_pool.next;
            uint64_t descriptor_top = ds_string_area.descriptor_top;
            int32_t code = 300;
            int32_t runs = 0;
            {
                ResumeHandler handler(ResumeHandler::kResume, [&] { code = 'G'; });
                RT_STATEMENT(30, {
                    ++runs;
                    if (row.first) basic_print_file(1, temp_string(row.first), 0, 0, 0);
                    BasicString* f = row.function();
                    if (!rt_error_pending()) basic_print_file(1, f, 0, 0, 0);
                    BasicString* g = basic_chr_str(code);
                    if (!rt_error_pending()) basic_print_file(1, g, 0, 0, 0);
                    if (!rt_error_pending()) basic_print_file(1, temp_string(row.last), 0, 0, 1);
                    bstr_free_temporaries(mark, 0);
                });
                EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
            }
            basic_close(1, 1);
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(read_file("out.txt"),
                      (mode == OPEN_APPEND ? "one\r\n" : "") + std::string(row.written));
            EXPECT_EQ(mem_static_pool.next, pool_cursor);
            EXPECT_EQ(ds_string_area.descriptor_top, descriptor_top);
        }
    }
}

int32_t routine_code;  // C, which the handler mends
int32_t routine_runs;  // runs of the routine's statement

// FUNCTION R$: R$ = INPUT$(2, #2) + CHR$(C): END FUNCTION, its statement at index 91.
BasicString* function_reading() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(91, {
        ++routine_runs;
        BasicString* read = basic_input_str(2, 2, 1);
        BasicString* tail = basic_chr_str(routine_code);
        if (!rt_error_pending()) bstr_assign(result, bstr_concat(read, tail));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// PRINT #1, "<"; R$(); ">" where R$'s own statement fails once: the error is reported
// at the routine's statement and RESUME runs that statement again, which reads its
// two bytes of #2 again; the calling statement runs once and writes each byte once.
TEST_F(StatementsTest, AnErrorInsideARoutineResumesAtTheRoutinesStatement) {
    write_file("in.txt", "abcd");
    open("out.txt", OPEN_OUTPUT, 1);
    open("in.txt", OPEN_INPUT, 2);
    ASSERT_EQ(rt_test_take_error(), 0);
    routine_code = 300;
    routine_runs = 0;
    int32_t runs = 0;
    {
        ResumeHandler handler(ResumeHandler::kResume, [] { routine_code = 'Z'; });
        RT_STATEMENT(30, {
            ++runs;
            basic_print_file(1, temp_string("<"), 0, 0, 0);
            BasicString* r = function_reading();
            if (!rt_error_pending()) basic_print_file(1, r, 0, 0, 0);
            if (!rt_error_pending()) basic_print_file(1, temp_string(">"), 0, 0, 1);
            bstr_free_temporaries(mark, 0);
        });
        EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
    }
    EXPECT_EQ(rt_get_source_line(), 91);
    EXPECT_EQ(routine_runs, 2);
    EXPECT_EQ(runs, 1);
    basic_close(1, 1);
    EXPECT_EQ(read_file("out.txt"), "<abZ>\r\n");
    EXPECT_EQ(input_chars(2, 2), "cd");
}

// FUNCTION W: a statement that waits (the delay), at which a pending key trap runs.
void routine_waiting() {
    RoutineMark entry = rt_routine_enter();
    RT_STATEMENT(95, sys_wait_seconds(0.01));
    rt_routine_exit(entry);
}

// SUB T: reads two bytes of #2 (the trap handler's GOSUB calls it).
void routine_trap_reading() {
    RoutineMark entry = rt_routine_enter();
    RT_STATEMENT(96, {
        BasicString* read = basic_input_str(2, 2, 1);
        trap_read += text_of(read);
        bstr_free(read);
    });
    rt_routine_exit(entry);
}

// As ATrapRunAtAWaitInsideAStatementIsNotPartOfIt, with the wait inside a FUNCTION
// that the statement calls: the trap's statements are still no part of the statement
// (nor of the routine), whether the trap reads #2 itself or through a SUB it calls,
// and whether the statement had read #1 before the call or not. Its rerun puts back #1
// and leaves the trap's read of #2 standing.
TEST_F(StatementsTest, ATrapRunAtAWaitInsideARoutineIsNotPartOfItsCaller) {
    struct Row {
        const char* what;
        bool read_before_call;  // the statement reads #1 before the call, else after it
        bool trap_calls_sub;
    } rows[] = {
        {"read, call", true, false},
        {"call, read", false, false},
        {"read, call; the trap calls a SUB", true, true},
        {"call, read; the trap calls a SUB", false, true},
    };
    static bool trap_calls_sub;
    rt_test_trap_handler = [](int32_t, int64_t) {
        if (trap_calls_sub) {
            RT_STATEMENT(70, routine_trap_reading());
        } else {
            RT_STATEMENT(70, trap_read += input_chars(2, 2));
        }
    };
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        file_close_all();
        write_file("a.txt", "abcd");
        write_file("b.txt", "wxyz");
        open("a.txt", OPEN_INPUT, 1);
        open("b.txt", OPEN_INPUT, 2);
        ASSERT_EQ(rt_test_take_error(), 0);
        trap_read.clear();
        trap_calls_sub = row.trap_calls_sub;
        int32_t code = 300;
        int32_t runs = 0;
        std::string a;
        {
            ResumeHandler handler(ResumeHandler::kResume, [&] { code = 'Z'; });
            RT_STATEMENT(60, {
                std::string read;
                if (row.read_before_call) read = input_chars(2, 1);
                if (runs++ == 0) rt_count_key_trap(1);  // a key pressed in the first run
                routine_waiting();                      // the trap runs in here
                if (!row.read_before_call) read = input_chars(2, 1);
                BasicString* tail = basic_chr_str(code);
                if (!rt_error_pending()) a = read + text_of(tail);
                bstr_free(tail);
            });
            EXPECT_EQ(handler.errors, std::vector<int32_t>{5});
        }
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(trap_read, "wx");
        EXPECT_EQ(a, "abZ");
        EXPECT_EQ(input_chars(2, 2), "yz");  // the trap's read stands
        EXPECT_EQ(input_chars(2, 1), "cd");
    }
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    rt_test_trap_handler = nullptr;
}

int32_t routine_failures;  // how many more times the routine's PRINT # fails

// FUNCTION P$: PRINT #1, "log"; CHR$(C);: P$ = "x": END FUNCTION, whose PRINT # fails
// (C out of range) while routine_failures lasts, after it wrote "log".
BasicString* function_failing_logger() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(103, {
        basic_print_file(1, bstr_new_from_chars("log", 3), 0, 0, 0);
        BasicString* c = basic_chr_str(routine_failures-- > 0 ? 300 : '-');
        if (!rt_error_pending()) basic_print_file(1, c, 0, 0, 0);
        bstr_free_temporaries(entry.temporaries, 0);
    });
    RT_STATEMENT(104, {
        bstr_assign(result, bstr_new_from_chars("x", 1));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// FUNCTION Q$: Q$ = "[" + P$(): END FUNCTION, P$ called by a routine's statement.
BasicString* function_nesting_failing_logger() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(107, {
        BasicString* left = bstr_new_from_chars("[", 1);
        bstr_assign(result, bstr_concat(left, function_failing_logger()));
        bstr_free_temporaries(entry.temporaries, 0);
    });
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// PRINT #1, ["<";] P$(); G; ">" (or Q$()) where P$'s own PRINT # fails once and is RESUMEd, and
// then G fails once and the calling statement is RESUMEd: the routine's rerun and
// the caller's rerun each put back only what their failed run wrote, and every byte
// is in the file once, FOR APPEND and FOR OUTPUT.
TEST_F(StatementsTest, ARoutinesRerunAndThenItsCallersWriteEachByteOnce) {
    struct Row {
        const char* what;
        const char* first;  // null: none
        BasicString* (*function)();
        const char* written;
    } rows[] = {
        {"\"<\"; P$(); G; \">\"", "<", function_failing_logger, "<log-xG>\r\n"},
        {"P$(); G; \">\"", nullptr, function_failing_logger, "log-xG>\r\n"},
        // "log" across the end of the statement's first 8 bytes
        {"\"123456\"; P$(); G; \">\"", "123456", function_failing_logger, "123456log-xG>\r\n"},
        {"\"1234567890123\"; P$(); G; \">\"", "1234567890123", function_failing_logger,
         "1234567890123log-xG>\r\n"},
        {"\"123456\"; Q$(); G; \">\"", "123456", function_nesting_failing_logger,
         "123456log-[xG>\r\n"},
        {"Q$(); G; \">\"", nullptr, function_nesting_failing_logger, "log-[xG>\r\n"},
    };
    for (const Row& row : rows) {
        for (int32_t mode : {OPEN_APPEND, OPEN_OUTPUT}) {
            SCOPED_TRACE(std::string(row.what) + (mode == OPEN_APPEND ? ", APPEND" : ", OUTPUT"));
            file_close_all();
            write_file("out.txt", "one\r\n");
            open("out.txt", mode, 1);
            ASSERT_EQ(rt_test_take_error(), 0);
            int32_t code = 300;
            routine_failures = 1;
            {
                ResumeHandler handler([&](size_t entry) {
                    if (entry == 2) code = 'G';
                    return ResumeHandler::kResume;
                });
                RT_STATEMENT(30, {
                    if (row.first) basic_print_file(1, temp_string(row.first), 0, 0, 0);
                    BasicString* f = row.function();
                    if (!rt_error_pending()) basic_print_file(1, f, 0, 0, 0);
                    BasicString* g = basic_chr_str(code);
                    if (!rt_error_pending()) basic_print_file(1, g, 0, 0, 0);
                    if (!rt_error_pending()) basic_print_file(1, temp_string(">"), 0, 0, 1);
                    bstr_free_temporaries(mark, 0);
                });
                EXPECT_EQ(handler.errors, (std::vector<int32_t>{5, 5}));
            }
            basic_close(1, 1);
            EXPECT_EQ(read_file("out.txt"),
                      (mode == OPEN_APPEND ? "one\r\n" : "") + std::string(row.written));
        }
    }
}

// PRINT #1, "<"; P$(); G; ">" FOR APPEND, where P$'s PRINT # fails once and, while
// its handler runs, another opener writes its own byte over the caller's "<" (over the
// "1" of "123456", row two). The routine's rerun takes its failed run's bytes out of
// the caller's note, but the bytes before them in the note are the caller's as it
// wrote them, not as the file now holds them: when G fails, the caller's rerun finds
// the other opener's byte among its own and writes at the end, over none of them.
TEST_F(StatementsTest, ARoutinesRerunKeepsTheCallersBytesAsItWroteThem) {
    struct Row {
        const char* first;
        const char* written;
    } rows[] = {
        {"<", "one\r\n!log-x<log-xG>\r\n"},
        {"123456", "one\r\n!23456log-x123456log-xG>\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        file_close_all();
        write_file("out.txt", "one\r\n");
        open("out.txt", OPEN_APPEND, 1);
        ASSERT_EQ(rt_test_take_error(), 0);
        int32_t code = 300;
        routine_failures = 1;
        {
            ResumeHandler handler([&](size_t entry) {
                if (entry == 1) {
                    int other = ::open(path("out.txt").c_str(), O_WRONLY);
                    EXPECT_EQ(pwrite(other, "!", 1, 5), 1);
                    ::close(other);
                }
                if (entry == 2) code = 'G';
                return ResumeHandler::kResume;
            });
            RT_STATEMENT(30, {
                basic_print_file(1, temp_string(row.first), 0, 0, 0);
                BasicString* f = function_failing_logger();
                if (!rt_error_pending()) basic_print_file(1, f, 0, 0, 0);
                BasicString* g = basic_chr_str(code);
                if (!rt_error_pending()) basic_print_file(1, g, 0, 0, 0);
                if (!rt_error_pending()) basic_print_file(1, temp_string(">"), 0, 0, 1);
                bstr_free_temporaries(mark, 0);
            });
            EXPECT_EQ(handler.errors, (std::vector<int32_t>{5, 5}));
        }
        basic_close(1, 1);
        EXPECT_EQ(read_file("out.txt"), row.written);
    }
}

// ---- A failed IF condition or ON selector takes no way ----

// 100 IF X(5) > 1 THEN <then> ELSE <else>, X( ) not dimensioned: X(5) raises 9 and
// reads 0. RESUME (once the handler has made X(5) 2) evaluates the condition again;
// RESUME NEXT goes on after the IF with neither branch taken.
TEST_F(StatementsTest, AnIfWhoseConditionFailedTakesNeitherBranch) {
    for (ResumeHandler::Resume resume : {ResumeHandler::kResume, ResumeHandler::kResumeNext}) {
        SCOPED_TRACE(resume == ResumeHandler::kResume ? "RESUME" : "RESUME NEXT");
        ArrayDescriptor* x = rt_new_dynamic_array();
        int32_t evaluations = 0, then_runs = 0, else_runs = 0;
        {
            ResumeHandler handler(resume, [&] {
                rt_dim_dynamic(x, 5);
                rt_single_element(x, 5) = 2;
            });
        if_100:
            ++evaluations;
            switch (rt_if_way(rt_truth(rt_single_element(x, 5) > 1), 40)) {
                case IF_AGAIN:
                    goto if_100;
                case IF_THEN:
                    RT_STATEMENT(40, ++then_runs);
                    break;
                case IF_ELSE:
                    RT_STATEMENT(40, ++else_runs);
                    break;
                case IF_PAST:
                    break;
            }
            EXPECT_EQ(handler.errors, std::vector<int32_t>{9});
        }
        if (resume == ResumeHandler::kResume) {
            EXPECT_EQ(evaluations, 2);
            EXPECT_EQ(then_runs, 1);
        } else {
            EXPECT_EQ(evaluations, 1);
            EXPECT_EQ(then_runs, 0);
        }
        EXPECT_EQ(else_runs, 0);
        rt_release_array(x);
    }
}

// ON ASC(INPUT$(2, #1)) - 64 GOTO 100, 200 over a file holding only "A": INPUT$
// raises 62 and answers "A". The error is reported at the ON's own check: RESUME runs
// the ON again (reading "AB" once the other opener has written the B), RESUME NEXT
// goes on after it with no target taken.
TEST_F(StatementsTest, AnOnWhoseSelectorFailedTakesNoTarget) {
    for (ResumeHandler::Resume resume : {ResumeHandler::kResume, ResumeHandler::kResumeNext}) {
        SCOPED_TRACE(resume == ResumeHandler::kResume ? "RESUME" : "RESUME NEXT");
        file_close_all();
        write_file("on.txt", "A");
        open("on.txt", OPEN_INPUT, 1);
        open("on.txt", OPEN_APPEND, 2);  // the other opener
        ASSERT_EQ(rt_test_take_error(), 0);
        int32_t selector = 0, runs = 0, reached = 0;
        std::string read;
        {
            ResumeHandler handler(resume, [&] { basic_print_file(2, temp_string("B"), 0, 0, 0); });
        on_50:
            ++runs;
            read = input_chars(2, 1);
            switch (
                rt_on_select(selector, static_cast<float>(read.empty() ? 0 : read[0] - 64), 2)) {
                case 1:
                    goto line_100;
                case 2:
                    goto line_200;
            }
            if (rt_statement_check(50)) goto on_50;
            goto done;
        line_100:
            rt_line_start(100, 51);
            reached = 100;
            goto done;
        line_200:
            rt_line_start(200, 52);
            reached = 200;
        done:
            EXPECT_EQ(handler.errors, std::vector<int32_t>{62});
        }
        if (resume == ResumeHandler::kResume) {
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(read, "AB");
            EXPECT_EQ(reached, 100);
        } else {
            EXPECT_EQ(runs, 1);
            EXPECT_EQ(reached, 0);
        }
    }
}

}  // namespace
