// The frame composer and its frame ring: turns the display page into frames for the
// window.
#pragma once

#include <atomic>
#include <cstdint>

// Non-zero while the housekeeping thread composes frames on its own.
extern std::atomic<int32_t> disp_auto_refresh;
// Counts housekeeping compose passes; text and cursor blink follow it.
extern std::atomic<int64_t> disp_frame_counter;
// Hand-shake word of the pages: SCREEN, WIDTH and the font change write 1 and wait
// for the composer's 2; they write 0 when the pages are rebuilt.
extern std::atomic<int32_t> disp_compose_pause;
// 0 forces the next pass to build a whole frame.
extern std::atomic<int32_t> disp_previous_frame_valid;

// Start-up: empties every slot of the frame ring.
void disp_clear_frame_ring();

// Composes a frame of the display page into the ring when the page changed.
void disp_compose_frame();
