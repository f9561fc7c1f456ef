// Display control and window statements, on the program thread. Waits sleep 1 ms at a
// time and also end when the threads are being stopped, so the exit sequence never
// waits on a window that does not answer.
#include "display/display_control.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "display/window.h"
#include "platform/platform.h"

std::atomic<int32_t> scr_console_image{-1};
std::atomic<int32_t> sys_console_visible{1};

namespace {

// The console title, kept as the program last set it (program thread only).
char* console_title = nullptr;

// Full-screen request word for each option of the statement.
constexpr int32_t kFullScreenRequestOfOption[4] = {1, 0, 1, 2};

// Sleeps 1 ms at a time while `waiting` holds, or until the threads are stopped.
template <typename Condition>
void wait_while(Condition waiting) {
    while (waiting() && !rt_stopping()) plat_sleep_ms(1);
}

}  // namespace

void disp_enable_auto_refresh() {
    if (rt_error_pending()) return;
    disp_auto_refresh.store(1);
}

void disp_refresh_now() {
    if (rt_error_pending()) return;
    if (disp_auto_refresh.load() == 0) {
        disp_compose_frame();
        return;
    }
    disp_auto_refresh.store(-1);
    wait_while([] { return disp_auto_refresh.load() != 0; });
}

void disp_wait_frame() {
    if (rt_error_pending()) return;
    if (disp_auto_refresh.load() == 0) {
        disp_compose_frame();
        return;
    }
    disp_frame_ready.store(0);
    wait_while([] { return disp_frame_ready.load() == 0; });
}

void disp_set_render_order(int32_t order) {
    if (rt_error_pending()) return;
    disp_draw_order.store(order);
}

void disp_request_full_screen(int32_t option, int32_t flags) {
    if (rt_error_pending()) return;
    // Only options 0 to 3 have a meaning; the compiled code passes no others.
    if (option < 0 || option > 3) return;
    disp_full_screen_smooth.store(flags & 1);
    // The display callback takes one request at a time, but only while the window
    // draws: a window hidden, minimised or covered whole is never drawn, and a wait
    // for it would last for ever. The request is then kept in the word, a later one
    // replaces it, and the window takes the last once it draws again.
    wait_while([] { return disp_full_screen_request.load() != -1 && disp_window_draws(); });
    disp_wait_frame();
    if (rt_stopping()) return;
    disp_full_screen_request.store(kFullScreenRequestOfOption[option]);
}

int32_t disp_get_full_screen_mode() {
    return disp_full_screen_mode.load();
}

void disp_set_window_title(const char* text, int32_t length) {
    if (rt_error_pending()) return;
    disp_post_window_title(text, length);
}

void disp_set_resize_mode(int32_t mode, int32_t scale) {
    if (rt_error_pending()) return;
    if (mode == 1) disp_follow_frame_size.store(0);
    if (mode == 2) disp_follow_frame_size.store(1);
    disp_resize_scale_mode.store(scale);
}

int32_t disp_take_resize_event() {
    if (rt_error_pending()) return 0;
    if (disp_follow_frame_size.load() != 0) return 0;
    return disp_resize_event.exchange(0);
}

int32_t disp_get_window_width() {
    return disp_window_width.load();
}
int32_t disp_get_window_height() {
    return disp_window_height.load();
}

void disp_show_window() {
    if (rt_error_pending()) return;
    if (disp_window_exists.load())
        disp_visibility_request.store(1);
    else
        disp_window_release.store(1);  // start-up creates the window now
    disp_screen_hidden.store(0);
}

void disp_hide_window() {
    if (rt_error_pending()) return;
    if (disp_window_exists.load()) disp_visibility_request.store(2);
    disp_screen_hidden.store(1);
}

int32_t scr_get_console_image() {
    if (rt_error_pending()) return -1;
    return scr_console_image.load();
}

void sys_set_console_visible(int32_t show) {
    if (rt_error_pending()) return;
    if (!rt_console_enabled) return;
    // A terminal cannot be shown or hidden from here: only the word follows.
    sys_console_visible.store(show == 1 ? 1 : 0);
}

void sys_set_console_title(const char* text, int32_t length) {
    if (rt_error_pending()) return;
    size_t size = static_cast<size_t>(length < 0 ? 0 : length);
    char* copy = static_cast<char*>(malloc(size + 1));
    if (!copy) return;
    if (size) memcpy(copy, text, size);
    copy[size] = '\0';
    free(console_title);
    console_title = copy;
    if (rt_console_enabled && sys_console_visible.load()) plat_set_terminal_title(console_title);
}
