// LPRINT page. Placeholder until LPRINT is built: no page exists, so there is never
// anything to print and the page has no handle.
#include "screen/lprint.h"

void scr_lprint_idle_check() {}
void scr_lprint_print_pending() {}
int32_t scr_lprint_page_handle() { return 0; }
