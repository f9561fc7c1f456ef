#include "tests/support/test_startup.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/input_devices.h"
#include "platform/platform.h"

namespace {
bool tables_built = false;
// Static pool blocks that start-up replaced while they still held cells. Never
// destroyed: the leak check at the end of the process must still see them.
std::vector<uint8_t*>* const kept_pool_blocks = new std::vector<uint8_t*>;

void unexpected_exit(int code) {
    fprintf(stderr, "unit test: the process was ended (code %d), by a fatal error?\n", code);
    abort();
}

// The run-control words as a program finds them at its first statement (no threads
// run in unit tests). An earlier test may have paused, trapped the exit requests,
// pressed the close box or stopped the threads.
void reset_run_control() {
    run_control.event_flag.store(0);
    run_control.pause_flag.store(0);
    run_control.stop_threads.store(0);
    run_control.quit_requested.store(0);
    run_control.exit_request.store(0);
    run_control.exit_trapped.store(0);
    run_control.threads_done.store(0);
    run_control.in_render_scope.store(0);
    run_control.exit_code.store(0);
    run_control.shell_active.store(0);
    run_control.timer_table_lock.store(0);
    run_control.device_poll_lock.store(0);
    run_control.threads_started.store(0);
}

// What earlier tests left that start-up does not build again: their open files and
// the file-number map they grew (FREEFILE and the map's size depend on it), and their
// temporaries (a statement's mark would start above 1). Done before start-up, while
// the DS area the temporaries may lie in is still the one they were made in.
void release_earlier_tests() {
    // Children of earlier tests that have ended (a started program that outlives the
    // statement is never waited for): a program starts with none.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    file_close_all();
    free(file_number_map);
    file_number_map = nullptr;
    file_number_map_size = 0;
    bstr_free_temporaries(1, 0);
    // The input-device table lives as long as the process: no mouse button held (a
    // test may have pressed one and ended), nothing queued, no device selected.
    if (joy_device_count() > 0) {
        for (int32_t button = 0; button < 3; ++button) joy_mouse_button_state(button, false);
        while (joy_next_device_input(0, 0)) {
        }
    }
    // Start-up takes a fresh static pool block. The one it replaces goes back when no
    // cell was taken from it; otherwise it is kept, since cells taken once per process
    // (the regression program's variables) stay in use after this start-up.
    StaticPool& pool = mem_static_pool;
    if (pool.base && pool.next == pool.base)
        free(pool.base);
    else if (pool.base)
        kept_pool_blocks->push_back(pool.base);
    pool = StaticPool{};
}
}  // namespace

void rt_test_allow_exit() {
    plat_exit_hook = nullptr;
}

void rt_test_clear_errors() {
    error_state.pending.store(0);
    error_state.retry.store(0);
    error_state.resume_request.store(0);
    run_control.event_flag.store(0);
    // The flag may have carried a statement's end for the file layer: the statement
    // ends with it, as a check ends it.
    rt_statement_moved_files = 0;
}

std::string text_of(const BasicString* s) {
    return s->length == 0 ? std::string()
                          : std::string(reinterpret_cast<const char*>(s->text),
                                        static_cast<size_t>(s->length));
}

BasicString* heap_string(const std::string& value, uint8_t temporary) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), temporary);
    if (!value.empty()) memcpy(s->text, value.data(), value.size());
    return s;
}

BasicString* temp_string(const std::string& value) {
    return heap_string(value, 1);
}

int32_t rt_test_take_error() {
    int32_t error = rt_get_pending_error();
    rt_test_clear_errors();
    return error;
}

void rt_test_startup() {
    bool first_start = !tables_built;
    if (first_start) {
        // Boxes go to standard error in unit tests: nobody is there to answer them.
        unsetenv("DISPLAY");
        plat_exit_hook = unexpected_exit;
        rt_init_event_tables();
        rt_init_runtime_tables();
        tables_built = true;
    }
    // A test that left an error pending would make start-up's statements (SCREEN 0)
    // and the release below return at once: clear it first. A test that pressed Pause
    // or Break leaves the program paused or ending: every later statement check would
    // wait for ever.
    rt_test_clear_errors();
    reset_run_control();
    if (!first_start) release_earlier_tests();
    char name[] = "unit_tests";
    char* argv[] = {name, nullptr};
    rt_prepare_runtime(1, argv, RtStartOptions{false, false});
    rt_test_clear_errors();
}
