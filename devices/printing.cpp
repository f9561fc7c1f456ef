// Printing. Placeholder until printing is built: nothing reaches a printer; each
// call is counted and its handle kept, so that the callers' hand-over can be seen.
#include "devices/printing.h"

std::atomic<int32_t> dev_print_image_calls{0};
std::atomic<int32_t> dev_print_image_last_handle{0};

void dev_print_image(int32_t handle) {
    dev_print_image_last_handle.store(handle);
    dev_print_image_calls.fetch_add(1);
}
