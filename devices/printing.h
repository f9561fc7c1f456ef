// Printing of pages and images.
#pragma once

#include <atomic>
#include <cstdint>

// Prints a screen page (0 or more) or an image (negative handle).
void dev_print_image(int32_t handle);

// What the placeholder was given: how many calls, and the last handle.
extern std::atomic<int32_t> dev_print_image_calls;
extern std::atomic<int32_t> dev_print_image_last_handle;
