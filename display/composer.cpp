// Frame composer: one pass looks at the display page and, when it changed, builds a
// frame into the ring (display/frame_ring.cpp). The pass skeleton is here: the
// compose-pause hand-shake, the hidden screen, freeing superseded frames, the full
// ring and the tail that every return path runs.
//
// Placeholder until the composer reads pages: there is no display page yet, so
// disp_compose_frame finds none and composes nothing (it still runs the tail, so
// refresh and frame waits end). Comparing pages and rendering them into frames comes
// with the image records; disp_push_frame is the same pass for a ready-made frame.
#include <cstring>

#include "core/checked.h"
#include "core/clock.h"
#include "display/composer.h"
#include "display/window.h"

std::atomic<int32_t> disp_auto_refresh{1};
std::atomic<int64_t> disp_frame_counter{0};
std::atomic<int32_t> disp_compose_pause{0};

namespace {

// A frame handed in whole, standing in for the display page.
struct OfferedFrame {
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
};

// Answers a waiting SCREEN, WIDTH or font change: from the 2 on, the composer
// touches no page until the requester writes 0.
void answer_compose_pause() {
    int32_t expected = 1;
    if (disp_compose_pause.compare_exchange_strong(expected, 2)) sys_sleep_ms(0);
}

// The tail of a pass, run on every return path: a refresh that asked for one more
// frame (-1) must see manual display (0) even when the pass built nothing, or it
// would wait for ever while the window is hidden or the ring full.
void finish_pass() {
    answer_compose_pause();
    int32_t expected = -1;
    disp_auto_refresh.compare_exchange_strong(expected, 0);
    disp_frame_ready.store(1);
}

// Steps 5 to 8 for a frame of known size and pixels. False when nothing was built.
bool store_frame(const OfferedFrame& frame) {
    disp_free_superseded_frames();
    int64_t pixels, byte_size;
    if (!rt_checked_mul(frame.width, frame.height, &pixels) ||
        !rt_checked_mul(pixels, 4, &byte_size) || disp_frame_ring_full(byte_size))
        return false;
    int32_t index = disp_take_frame_slot(frame.width, frame.height);
    if (index == 0) return false;
    memcpy(disp_frame_ring[index].pixels, frame.pixels,
           static_cast<size_t>(disp_frame_ring[index].byte_size));
    disp_publish_frame_slot(index);
    return true;
}

bool compose_pass(const OfferedFrame* page) {
    answer_compose_pause();
    bool published = false;
    if (!disp_screen_hidden.load() && disp_compose_pause.load() == 0 && page) {
        if (page->width > 0 && page->height > 0) {
            disp_frame_width.store(page->width);
            disp_frame_height.store(page->height);
        }
        published = store_frame(*page);
    }
    finish_pass();
    return published;
}

}  // namespace

bool disp_push_frame(int32_t width, int32_t height, const uint32_t* pixels) {
    if (!pixels) return false;
    OfferedFrame frame{width, height, pixels};
    return compose_pass(&frame);
}

void disp_compose_frame() { compose_pass(nullptr); }
