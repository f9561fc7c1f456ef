// The runtime side of a compiled routine's entry.
#include "core/program.h"

#include <atomic>

#include "platform/platform.h"

namespace {
std::atomic<int> precision_set{0};
}

void rt_program_enter() {
    if (!precision_set.exchange(1)) plat_set_extended_precision();
    plat_install_fpe_handler(rt_handle_sigfpe);
    // A program without an error handler entered by error dispatch ends here.
    if (error_state.handler_jump.load() != 0) {
        error_state.handler_jump.store(0);
        plat_exit_process(99);
    }
}
