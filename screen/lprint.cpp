// LPRINT page. Placeholder until LPRINT is built: no page exists, so there is never
// anything to print.
#include "screen/lprint.h"

void scr_lprint_idle_check() {}
void scr_lprint_print_pending() {}
