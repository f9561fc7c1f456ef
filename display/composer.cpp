// Frame composer. Placeholder until the composer is built: no frame is composed yet,
// so the ring stays empty; a pass only answers the page hand-shake, as the composer
// does at the start and end of each pass, so that SCREEN and WIDTH never wait on it.
#include "display/composer.h"

#include "platform/platform.h"

std::atomic<int32_t> disp_auto_refresh{1};
std::atomic<int64_t> disp_frame_counter{0};
std::atomic<int32_t> disp_compose_pause{0};
std::atomic<int32_t> disp_previous_frame_valid{0};

void disp_clear_frame_ring() {}

void disp_compose_frame() {
    int32_t requested = 1;
    if (disp_compose_pause.compare_exchange_strong(requested, 2)) plat_sleep_ms(0);
}
