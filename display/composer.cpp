// Frame composer. Placeholder until the composer is built: there is no page to
// compose yet, so the ring stays empty and a pass composes nothing.
#include "display/composer.h"

std::atomic<int32_t> disp_auto_refresh{1};
std::atomic<int64_t> disp_frame_counter{0};

void disp_clear_frame_ring() {}

void disp_compose_frame() {}
