// LPRINT and its printer page: a 640 x 960 image of 60 rows of 80 columns, black
// text on white, printed when full, at a form feed, when its last output is ten
// seconds old (housekeeping thread) and at exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct BasicString;
struct ImageRecord;

// The state shared with the housekeeping thread. `running` and `checking` keep the
// two threads apart: each sets its own flag and then tests the other's.
struct LprintPage {
    std::atomic<int32_t> running{0};      // an LPRINT draws into the page
    std::atomic<int32_t> page_handle{0};  // image handle; 0 until the first LPRINT
    std::atomic<int64_t> last_ms{0};      // millisecond clock at the last LPRINT
    std::atomic<int32_t> has_content{0};  // written since last printed
    std::atomic<int32_t> checking{0};     // the housekeeping thread looks at the page
};
extern LprintPage dev_lprint_page;

// The printer column read by LPOS; 1 at load.
extern int32_t dev_lprint_column;

// Start-up: no page, column 1.
void scr_lprint_reset();

// LPRINT of a string; a non-zero newline ends the line.
void dev_lprint_string(const BasicString* text, int32_t newline);
void dev_lprint_bytes(const uint8_t* text, size_t length, bool newline);
// LPOS(n): the printer column; n from 0 to 3, else error 5 and 0.
int32_t basic_lpos(int32_t n);

// True while an LPRINT draws into `image`: only then do PRINT's printer rules
// (printer column, full-page print) apply.
bool scr_lprint_drawing_to(const ImageRecord* image);
// Prints the page (during LPRINT, program thread) and marks it empty.
void scr_lprint_print_page();
// Makes the page when it does not exist yet (an LPRINT of nothing); its record
// index, 0 when it cannot be made.
int32_t scr_lprint_ensure_page();

// Housekeeping pass: prints the page when its last output is 10 seconds old.
void scr_lprint_idle_check();
// Exit sequence: prints the page when it has content.
void scr_lprint_print_pending();
// Image handle of the page; 0 until the first LPRINT makes it.
int32_t scr_lprint_page_handle();
