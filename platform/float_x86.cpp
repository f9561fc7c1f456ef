// Floating-point control on x86-64 Linux: the x87 precision word and the
// floating-point exception signal.
#include <fpu_control.h>
#include <signal.h>

#include <cfloat>

#include "platform/platform.h"

static_assert(LDBL_MANT_DIG == 64, "long double must be the x87 80-bit extended format");

void plat_set_extended_precision() {
    fpu_control_t word;
    _FPU_GETCW(word);
    word = static_cast<fpu_control_t>((word & ~_FPU_EXTENDED) | _FPU_EXTENDED);
    _FPU_SETCW(word);
}

void plat_install_fpe_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}
