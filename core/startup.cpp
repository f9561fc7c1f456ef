// Start-up, threads and the end of the process: the static initialisers, rt_main's
// steps in their order, the timer, housekeeping and program threads, parking and the
// orderly exit sequence. Each area's own start-up work is called here by name; the
// window steps are display/window.cpp's, the timer loop core/event_traps.cpp's.
#include "core/startup.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/mem_blocks.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/net.h"
#include "devices/sound.h"
#include "display/composer.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/window.h"
#include "display/window_hooks.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/lprint.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"

BasicString* sys_command_line;
int32_t sys_environ_count;
std::atomic<void (*)(bool)> rt_lock_look_observer{nullptr};

void rt_init_event_tables() {
    rt_init_gosub_stack();
    rt_init_trap_tables();
}

void rt_init_runtime_tables() {
    mem_init_lock_tables();
    bstr_init_tables();
    font_alloc_tables();
    img_alloc_tables();
}

void rt_prepare_startup() {}

std::string rt_join_command_line(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::string rt_program_directory(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == ':') return path.substr(0, i + 1);
        if (c == '/' || c == '\\') return i == 0 ? std::string("/") : path.substr(0, i);
    }
    return "";
}

namespace {

void build_command_line(int argc, char** argv) {
    std::string line = rt_join_command_line(argc, argv);
    if (line.size() > INT32_MAX) rt_raise_error(257);
    if (sys_command_line) bstr_free(sys_command_line);  // the test start-up runs again
    sys_command_line = bstr_new(static_cast<int32_t>(line.size()), 0);
    if (!line.empty()) memcpy(sys_command_line->text, line.data(), line.size());
}

// Aligns the time-of-day reckoning to the start of the next whole second, sleeping
// rather than spinning until the calendar second changes.
void align_clock(bool wait) {
    int64_t now = plat_calendar_seconds();
    if (now >= 0 && wait) {
        plat_sleep_until_next_second(now);
        now = plat_calendar_seconds();
    }
    sys_clock_base_ms.store(sys_get_ticks_ms());
    int64_t of_day = now >= 0 ? plat_local_ms_of_day(now) : 0;
    sys_clock_midnight_ms.store(of_day < 0 ? 0 : static_cast<int32_t>(of_day));
}

}  // namespace

void rt_prepare_runtime(int argc, char** argv, const RtStartOptions& options) {
    rt_prepare_startup();  // 1
    plat_default_child_signal();
    plat_ignore_file_size_signal();
    plat_ignore_broken_pipe_signal();
    if (disp_allow_resize_setting) disp_follow_frame_size.store(0);  // 2
    if (disp_resize_scale_option) disp_resize_scale_mode.store(disp_resize_scale_option);
    net_init_handle_lists();                                   // 3
    if (options.open_sound) snd_init_device();                 // 4
    disp_clear_frame_ring();                                   // 5
    if (rt_screen_hidden_option) disp_screen_hidden.store(1);  // 6
    // 7: a console of its own is a Windows build option, off in this program.
    rt_init_key_trap_defaults();  // 8
    rt_init_timer_slot0();        // 9
    // Before the program can change the environment, and while the current folder is
    // still the one the program was started from, which a relative page folder names.
    plat_printer_read_environment();
    std::string directory = rt_program_directory(plat_executable_path());  // 10
    if (!directory.empty()) plat_change_directory(directory);
    // 11: one more than the entries, so that ENVIRON$(n) reaches the last of them.
    sys_environ_count = plat_environment_count() + 1;
    font_register_builtin();     // 12
    img_init_startup_records();  // 13
    scr_lprint_reset();          // the printer page went with the records
    scr_key_bar_reset();
    cpu_init_emulator();     // 14, 18
    file_init_pad_buffer();  // 15
    kbd_init_scan_code_buffer();
    mem_init_static_pool();  // 16
    // 17: ConventionalMemory and the DS string area.
    mem_clear_conventional();
    bstr_init_ds_area();
    build_command_line(argc, argv);    // 19
    align_clock(options.align_clock);  // 20
    // The housekeeping thread keeps the BIOS tick count from its first pass on, but
    // it starts after the program thread: the count is there from the first statement.
    sys_store_bios_ticks(sys_get_ticks_ms());
    kbd_copy_lock_states();  // 21
    kbd_reset_queues();      // 22
    mouse_reset_queue();
    pal_load_defaults();         // 23
    font_load_builtin_glyphs();  // 24
    scr_startup_text_screen();   // 25
    // 26: the console image exists only with a console, off in this program.
}

void rt_main(int argc, char** argv) {
    // A copy of a program that ended, started to keep its clipboard text, is no
    // program run: it serves the text and ends there.
    plat_clipboard_serve_when_asked(argc, argv);
    // Without an X display there is no window to run in: say so plainly rather than
    // letting the toolkit end the process with a terse message later.
    plat_x11_init();
    if (!plat_display_available()) {
        fprintf(stderr,
                "This program needs an X display: DISPLAY is not set or its server does "
                "not answer. Without a screen, run it under xvfb-run.\n");
        plat_exit_process(1);
    }
    rt_prepare_runtime(argc, argv, RtStartOptions{});

    // 27: the composer hand-shake must be usable from the program's first statement,
    // so threads_started is set before the program thread starts.
    run_control.threads_started.store(1);
    rt_start_thread(rt_enter_program_thread);
    rt_start_thread(rt_enter_timer_thread);
    rt_start_thread(rt_enter_housekeeping_thread);

    // 28: wait until the window may be created (a hidden start waits for the program).
    if (!disp_screen_hidden.load()) disp_window_release.store(1);
    while (!disp_window_release.load()) plat_sleep_ms(100);

    disp_create_window_and_run(argc, argv);  // 29, 30
}

void rt_start_thread(void (*routine)()) {
    try {
        std::thread(routine).detach();
    } catch (const std::system_error&) {
        // No memory for the thread's stack, or no more threads: like every other
        // resource start-up cannot get, the fatal "Out of memory" (its box, its code).
        rt_raise_error(257);
    }
}

void rt_enter_program_thread() {
    plat_name_thread("program");
    app_main(0);
    // The compiled program ends through END and never returns here; should it ever,
    // end the process in order rather than leave the exit sequence waiting for ever.
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}

void rt_enter_timer_thread() {
    plat_name_thread("timer");
    rt_run_timer_loop();
}

void rt_enter_housekeeping_thread() {
    plat_name_thread("housekeeping");
    rt_run_housekeeping_loop();
}

void rt_park_program_thread() {
    run_control.threads_done.fetch_or(1);
    for (;;) plat_sleep_ms(1000);  // until the exit sequence ends the process
}

void rt_handle_sigfpe(int) {
    rt_raise_error(11);
}

namespace {

// A housekeeping pass sleeps this long before its work.
constexpr int32_t kPassMs = 16;
// A frame made out of the passes' turn (below) follows the last frame by at least
// this much, a period of the window's timer: a burst of typed keys cannot make
// frames faster than the window could show them.
constexpr int64_t kAnswerGapMs = 8;

// The program thread has slept in a key wait since before the last frame was
// composed, so the display page is as that frame saw it. Housekeeping thread only.
struct QuietPage {
    bool known;
    int32_t leaves;  // sys_wait_state's count at that frame
};
QuietPage quiet_page{false, 0};
int64_t last_compose_ms = 0;  // monotonic clock
// sys_keys_taken's count at the last frame composed while the program slept in a
// wait: the keys whose answers that frame shows. Housekeeping thread only.
int32_t keys_answered = 0;

// Step 12's compose, and what the idle passes and the answers need to know of it.
void compose_frame(bool for_shell) {
    SysWaitState wait = sys_wait_state();
    // The count first: when the program is seen asleep after it, the keys it counts
    // were taken before that sleep began, so the page read below shows their answers.
    int32_t taken = sys_keys_taken();
    bool program_asleep = sys_program_quiet().asleep;
    if (disp_auto_refresh.load() != 0) disp_compose_frame();
    quiet_page = QuietPage{wait.asleep && !for_shell, wait.leaves};
    if (program_asleep) keys_answered = taken;
    last_compose_ms = plat_monotonic_ms();
}

// True while no pass would find anything to do but the text blink: the program
// sleeps in a key wait since the last compose pass, whose frame shows the page as it
// is; nothing is asked of this thread; the sound service is quiet, no LPRINT page
// waits to be printed and no raw mouse motion waits for the window. (A new frame
// wakes the window right after the pass that composed it.)
bool passes_idle() {
    SysWaitState wait = sys_wait_state();
    if (!quiet_page.known || !wait.asleep || wait.leaves != quiet_page.leaves) return false;
    int32_t refresh = disp_auto_refresh.load();
    if (refresh < 0 || (refresh > 0 && !disp_compose_settled())) return false;
    if (run_control.shell_active.load() != 0 || run_control.device_poll_lock.load() != 0 ||
        run_control.exit_request.load() != 0 || run_control.quit_requested.load() != 0)
        return false;
    if (!snd_service_quiet() || dev_lprint_page.has_content.load() != 0) return false;
    return !disp_raw_motion_waiting();
}

// The program has been awake since the last frame and is back asleep in a key wait,
// or it has taken a key since the last frame composed while it slept and sleeps in
// a wait again (an INKEY$ loop with a delay, say): whatever it drew in answer to the
// key is complete, and is shown now rather than at the next compose pass, up to
// 32 ms later. Composing earlier only moves the frame forward: the passes keep
// their turn, so a program that takes no keys is shown as before.
bool answer_due() {
    if (disp_auto_refresh.load() <= 0 || run_control.shell_active.load() != 0) return false;
    SysWaitState wait = sys_wait_state();
    if (wait.asleep && !(quiet_page.known && wait.leaves == quiet_page.leaves)) return true;
    // The count first: a sleep seen after a new count began after that key was taken.
    return sys_keys_taken() != keys_answered && sys_program_quiet().asleep;
}

// The passes before the next one with work: the compose pass at which bit 3 of the
// frame counter (the blink phase) changes, at most 15 passes away.
int32_t passes_before_blink(int pass_bit, int64_t counter) {
    int32_t passes = 0;
    for (;;) {
        pass_bit ^= 1;
        if (pass_bit == 1) {
            if ((counter & 7) == 0) return passes;
            ++counter;
        }
        ++passes;
    }
}

// An idle pass taken as done: its pass bit and frame count; nothing else it would
// have done was due.
void take_idle_pass(int& pass_bit) {
    pass_bit ^= 1;
    if (pass_bit == 1) disp_frame_counter.fetch_add(1);
}

// Step 15's look at the lock keys, followed by the test seam, which learns whether
// this is the look right before a sleep through idle passes.
void look_at_lock_keys(bool before_sleep) {
    kbd_resync_lock_keys();
    if (auto observer = rt_lock_look_observer.load()) observer(before_sleep);
}

// Step 5, the pass's sleep, on the monotonic clock (tests may fix the program's
// clock). While passes are idle, one sleep covers them up to the next one with work;
// it ends early when the program's key wait ends or something is asked of this
// thread, and then the passes whose time went by while they were idle are taken as
// done and the next pass keeps its turn. Whatever wakes the sleep, a program back in
// a key wait with a new page has its frame composed at once (answer_due).
//
// Such a sleep stands in for step 15's lock-key looks, and a lock change wakes it.
// The wake count it sleeps on is taken before the look that comes right before it:
// a change whose wake lands after the look then moves the count past the one the
// sleep waits on, and ends it at once. A count taken after the look would already
// hold that wake, and the change would wait unseen for the sleep's end.
void sleep_before_pass(int& pass_bit) {
    int64_t due = plat_monotonic_ms() + kPassMs;  // this pass's time
    for (;;) {
        int32_t seen = sys_housekeeping_wake_count();
        int64_t now = plat_monotonic_ms();
        int64_t wake_at = due;
        if (answer_due()) {
            if (now - last_compose_ms >= kAnswerGapMs) {
                compose_frame(false);
                disp_wake_window_if_stopped(false);
                continue;
            }
            wake_at = std::min(due, last_compose_ms + kAnswerGapMs);
        } else if (passes_idle()) {
            int32_t ahead = passes_before_blink(pass_bit, disp_frame_counter.load());
            if (ahead == 0 && now >= due) return;  // the pass with work
            wake_at = due + int64_t{ahead} * kPassMs;
            look_at_lock_keys(true);  // after `seen` was taken (above)
            sys_sleep_housekeeping(seen, static_cast<int32_t>(wake_at - now));
            // Nothing changes the passes' idleness without waking this sleep, so the
            // passes that came due while it lasted were idle. A pass with work comes
            // no earlier than wake_at, which is never taken here.
            now = plat_monotonic_ms();
            for (; ahead > 0 && now >= due; --ahead, due += kPassMs) take_idle_pass(pass_bit);
            // Step 15's lock-key look of the passes taken as done, and at once when
            // a lock key woke the sleep. A change after it is seen by the look
            // before the next sleep, or by step 15.
            look_at_lock_keys(false);
            continue;
        }
        // The end of the program (steps 2 and 8) does not wait for the pass's time.
        bool ending =
            run_control.quit_requested.load() != 0 ||
            (run_control.exit_request.load() != 0 && run_control.exit_trapped.load() == 0);
        if (now >= due || ending) return;
        sys_sleep_housekeeping(seen, static_cast<int32_t>(wake_at - now));
    }
}

}  // namespace

void rt_run_housekeeping_loop() {
    int pass_bit = 0;
    for (;;) {
        if (run_control.device_poll_lock.load() == 1) {  // 1
            run_control.device_poll_lock.store(2);
            while (run_control.device_poll_lock.load() == 2 && !rt_stopping()) plat_sleep_ms(1);
        }
        if (run_control.exit_request.load() != 0 && run_control.exit_trapped.load() == 0)
            rt_exit_sequence();                    // 2
        sys_store_bios_ticks(sys_get_ticks_ms());  // 3

        bool last_frame_for_shell = false;  // 4
        // Compare-and-set: a SHELL that ends between a load and a store would leave -1
        // behind for ever (no frames, END never ending).
        int32_t shell = 1;
        if (run_control.shell_active.compare_exchange_strong(shell, -1)) {
            last_frame_for_shell = true;
        } else if (shell == -1) {
            plat_sleep_ms(64);
            continue;
        }

        if (!last_frame_for_shell) {
            // 5 to 7: one sleep of the pass's 16 ms, the retrace at its end. Nothing
            // else happens between the two sleeps a pass could take, so one wake-up
            // serves: an idle pass costs one wake-up, not two. The retrace window is
            // the rest of the pass (steps 8 to 12); the latch shows every retrace to
            // a reader that polls more slowly than that. Only the program thread
            // reads the retrace and the tick count, so passes it sleeps through
            // need not keep them.
            sleep_before_pass(pass_bit);
            cpu_retrace_latch.store(1);  // 6
            cpu_in_retrace.store(1);
            if (run_control.quit_requested.load()) {  // 8
                run_control.device_poll_lock.store(2);
                rt_exit_sequence();
            }
            snd_update();             // 9
            pass_bit ^= 1;            // 10
            scr_lprint_idle_check();  // 11
        }
        if (pass_bit == 1 || last_frame_for_shell) {  // 12
            compose_frame(last_frame_for_shell);
            disp_frame_counter.fetch_add(1);
        }
        // The window's timer stops while nothing happens: a new frame or request
        // wakes it here, raw mouse movement at the composer's pace.
        disp_wake_window_if_stopped(pass_bit == 1);
        cpu_in_retrace.store(0);                                              // 13
        if (run_control.shell_active.load() != 0 || pass_bit == 1) continue;  // 14
        look_at_lock_keys(false);                                             // 15
    }
}

void rt_exit_sequence() {
    run_control.stop_threads.store(1);
    run_control.event_flag.store(1);
    sys_wake_waits();  // a program thread asleep in a wait sees the stop at once
    rt_wake_timer_thread();
    while (run_control.threads_done.load() != 3) plat_sleep_ms(16);
    scr_lprint_print_pending();
    // Files are closed even with an error still pending: the internal close-all, not
    // the CLOSE statement, which returns at once while an error is pending.
    file_close_all();
    snd_close_device();
    // Text the program put on the clipboard outlives it.
    plat_clipboard_keep_after_exit();
    plat_exit_process(static_cast<int>(run_control.exit_code.load()));
}

void mem_swap_bytes(void* p, void* q, int32_t n) {
    auto* a = static_cast<unsigned char*>(p);
    auto* b = static_cast<unsigned char*>(q);
    for (int32_t i = 0; i < n; ++i) {
        unsigned char c = a[i];
        a[i] = b[i];
        b[i] = c;
    }
}
