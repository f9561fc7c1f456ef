// The window on the main thread: creation, the callbacks and their registration, the
// 8 ms timer that applies the other threads' requests and asks for a redisplay when
// there is something to draw (stopped while nothing happens, woken by the
// housekeeping thread), and the reshape callback. Drawing is in
// display/frame_draw.cpp, the X11 hooks in display/window_hooks.cpp.
#include "display/window.h"

#include <GL/freeglut.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/window_hooks.h"
#include "platform/platform.h"

std::atomic<int32_t> disp_window_exists{0};
std::atomic<int32_t> disp_window_release{0};
std::atomic<int32_t> disp_screen_hidden{0};

std::atomic<int32_t> disp_client_width{640}, disp_client_height{400};
std::atomic<int32_t> disp_previous_client_width{640}, disp_previous_client_height{400};
std::atomic<int32_t> disp_window_width{0}, disp_window_height{0};
std::atomic<int32_t> disp_resize_event{0};
std::atomic<int32_t> disp_reshape_pending{0};
std::atomic<int32_t> disp_reshape_requested{1};
std::atomic<int32_t> disp_last_frame_width{640}, disp_last_frame_height{400};
std::atomic<int32_t> disp_follow_frame_size{1};
std::atomic<int32_t> disp_resize_scale_mode{0};
float disp_frame_aspect = 1.6f;
float disp_applied_aspect = 1.6f;

std::atomic<int32_t> disp_full_screen_request{-1};
std::atomic<int32_t> disp_full_screen_mode{0};
std::atomic<int32_t> disp_full_screen_kind{0};
std::atomic<int32_t> disp_full_screen_smooth{0};
std::atomic<int32_t> disp_target_width{0}, disp_target_height{0};
std::atomic<int32_t> disp_saved_window{0};
std::atomic<int32_t> disp_draw_order{2};
std::atomic<int32_t> disp_visibility_request{0};
std::atomic<int32_t> disp_expose_pending{0};

namespace {

constexpr int kTimerPeriodMs = 8;
// After this long without anything to draw or apply the timer stops, so that a still
// picture costs the main thread no wake-up at all. The housekeeping thread looks
// after it: right after each pass of the composer it checks whether there is
// anything to draw or apply and then wakes the main thread, so a new frame waits no
// longer than it did for a timer at the composer's own 32 ms period. Any key,
// pointer motion or exposure starts the timer again at once.
constexpr int64_t kIdleAfterMs = 500;
int64_t last_activity_ms = 0;
// The timer chain: each timer carries the generation it was armed in. Starting the
// timer again arms it in a new generation, and an older timer still pending then
// finds itself outdated and ends without re-arming, so there is at most one live
// timer.
int timer_generation = 0;
bool timer_stopped = false;
// The housekeeping thread's view of timer_stopped, and when it last sent a wake-up
// (a wake-up that never arrived is sent again after kWakeRepeatMs).
std::atomic<int32_t> timer_stopped_shared{0};
constexpr int64_t kWakeRepeatMs = 100;
std::atomic<int64_t> last_wake_sent_ms{0};
// New frames count as activity only when they follow each other within this time
// (a moving picture, typing): the text blink and cursor frames, four a second, leave
// the timer stopped between them.
constexpr int64_t kMovingPictureGapMs = 100;
int64_t last_new_frame_ms = -kMovingPictureGapMs;
int32_t seen_newest_frame = 0;

// What the toolkit last reported of the window the callbacks were registered on: 1
// while it is drawn, 0 while it is unmapped (minimised) or wholly covered. A window
// newly registered counts as drawn until the toolkit says otherwise.
std::atomic<int32_t> window_status_drawn{1};
int status_window = 0;  // the window whose reports count (main thread)

void on_window_status(int state) {
    if (glutGetWindow() != status_window) return;  // the window left for game mode
    window_status_drawn.store(state == GLUT_HIDDEN || state == GLUT_FULLY_COVERED ? 0 : 1);
}

// The title text posted by the program thread; the timer takes it on the main thread.
std::mutex title_lock;
char* title_text = nullptr;  // NUL-terminated; null until a title is set
std::atomic<int32_t> title_changed{0};

std::string take_title(const char* fallback) {
    std::lock_guard<std::mutex> hold(title_lock);
    return std::string(title_text ? title_text : fallback);
}

// True when a request was applied.
bool apply_posted_requests() {
    bool applied = false;
    if (title_changed.exchange(0)) {
        std::string title = take_title("Untitled");
        glutSetWindowTitle(title.c_str());
        applied = true;
    }
    int32_t visibility = disp_visibility_request.exchange(0);
    if (visibility == 1) glutShowWindow();
    if (visibility == 2) glutHideWindow();
    return applied || visibility != 0;
}

}  // namespace

void disp_post_window_title(const char* text, int32_t length) {
    {
        std::lock_guard<std::mutex> hold(title_lock);
        // The toolkit takes a NUL-terminated text: the title ends at a NUL byte.
        size_t size = static_cast<size_t>(length < 0 ? 0 : length);
        char* copy = static_cast<char*>(malloc(size + 1));
        if (!copy) return;
        if (size) memcpy(copy, text, size);
        copy[size] = '\0';
        free(title_text);
        title_text = copy;
    }
    title_changed.store(1);
}

void disp_register_callbacks() {
    glutDisplayFunc(disp_on_display);
    glutKeyboardFunc(kbd_on_glut_char_down);
    glutKeyboardUpFunc(kbd_on_glut_char_up);
    glutSpecialFunc(kbd_on_glut_special_down);
    glutSpecialUpFunc(kbd_on_glut_special_up);
    glutMouseFunc(mouse_on_glut_button);
    glutMotionFunc(mouse_on_motion);
    glutPassiveMotionFunc(mouse_on_passive_motion);
    glutReshapeFunc(disp_on_reshape);
    glutMouseWheelFunc(mouse_on_glut_wheel);
    glutWindowStatusFunc(on_window_status);
    status_window = glutGetWindow();
    window_status_drawn.store(1);
}

bool disp_window_draws() {
    // A window not made yet is made shown at once unless the program started hidden.
    // With no frame in the ring (hidden before anything was composed, and the display
    // manual) the display callback returns at once and takes no request either.
    return disp_window_destroyed.load() == 0 && disp_screen_hidden.load() == 0 &&
           window_status_drawn.load() != 0 && disp_frame_oldest.load() != 0 &&
           disp_frame_newest.load() != 0;
}

void disp_resume_timer() {
    if (!timer_stopped) return;
    timer_stopped = false;
    timer_stopped_shared.store(0);
    ++timer_generation;
    glutTimerFunc(0, disp_on_timer, timer_generation);
}

void disp_hurry_timer() {
    last_activity_ms = sys_get_ticks_ms();
    disp_resume_timer();
}

void disp_wake_window_if_stopped(bool look_at_raw_motion) {
    if (!timer_stopped_shared.load()) return;
    bool work = title_changed.load() != 0 || disp_visibility_request.load() != 0 ||
                disp_display_has_work() || (look_at_raw_motion && disp_raw_motion_waiting());
    if (!work) return;
    int64_t now = sys_get_ticks_ms();
    int64_t sent = last_wake_sent_ms.load();
    if (sent != 0 && now - sent < kWakeRepeatMs && now >= sent)
        return;  // sent; the main thread has not taken it yet
    last_wake_sent_ms.store(now);
    disp_send_window_wake();
}

void disp_on_timer(int generation) {
    if (generation != timer_generation) return;  // replaced by a newer timer
    if (disp_window_destroyed.load()) {
        // Nothing to draw into any more: frames are let go so the ring never fills
        // while the exit sequence runs.
        disp_mark_superseded_before_newest();
        glutTimerFunc(kTimerPeriodMs, disp_on_timer, generation);
        return;
    }
    int64_t now = sys_get_ticks_ms();
    bool active = apply_posted_requests();
    if (disp_poll_window_hooks()) active = true;
    // A redisplay only when there is something to draw keeps an idle window idle.
    bool work = disp_display_has_work();
    if (work) glutPostRedisplay();
    int32_t newest = disp_frame_newest.load();
    if (newest != seen_newest_frame) {
        seen_newest_frame = newest;
        if (now - last_new_frame_ms < kMovingPictureGapMs) active = true;
        last_new_frame_ms = now;
    } else if (work) {
        active = true;  // a reshape, exposure, request or redraw, or a frame not yet drawn
    }
    if (active) last_activity_ms = now;
    if (now - last_activity_ms > kIdleAfterMs) {
        // Stopped: the housekeeping thread wakes the main thread when there is
        // something to do, which it sees as long as it is there.
        timer_stopped = true;
        last_wake_sent_ms.store(0);
        timer_stopped_shared.store(1);
        return;
    }
    glutTimerFunc(kTimerPeriodMs, disp_on_timer, generation);
}

void disp_on_reshape(int width, int height) {
    disp_window_width.store(width);
    disp_window_height.store(height);
    disp_resize_event.store(-1);
    disp_previous_client_width.store(disp_client_width.load());
    disp_previous_client_height.store(disp_client_height.load());
    disp_client_width.store(width);
    disp_client_height.store(height);
    disp_reshape_requested.store(0);
    disp_reshape_pending.store(1);
}

void disp_create_window_and_run(int argc, char** argv) {
    // The program's own arguments are for COMMAND$, not for the toolkit.
    int glut_argc = 1;
    char* glut_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("regression"), nullptr};
    glutInit(&glut_argc, glut_argv);
    // The close request never reaches the toolkit (the window hook takes it); should
    // one get through, the toolkit must not end the process behind the runtime.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(1024, 552);
    title_changed.store(0);
    std::string title = take_title("Untitled");
    glutCreateWindow(title.c_str());
    disp_window_exists.store(1);
    disp_install_window_hooks(1024, 552);
    disp_register_callbacks();
    // Registered once: timers belong to the toolkit, not to a window, so a game-mode
    // switch must not register it again.
    glutTimerFunc(kTimerPeriodMs, disp_on_timer, timer_generation);
    glutMainLoop();
    // glutMainLoop returns only if the toolkit was told to stop: the program's own
    // exit sequence ends the process, so wait for it.
    for (;;) plat_sleep_ms(100);
}
