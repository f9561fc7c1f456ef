// The LPRINT page: the printer page that LPRINT draws into.
#pragma once

#include <cstdint>

// Housekeeping pass: prints the page when its last output is 10 seconds old.
void scr_lprint_idle_check();
// Exit sequence: prints the page when it has content.
void scr_lprint_print_pending();
// Image handle of the page; 0 until the first LPRINT makes it.
int32_t scr_lprint_page_handle();
