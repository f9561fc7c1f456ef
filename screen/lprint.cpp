// LPRINT and its printer page. Relies on the image handles (making the page,
// choosing the destination), CLS, VIEW PRINT, COLOR and the font selection (setting
// the page up), the PRINT core (drawing into it), the millisecond clock (the idle
// test) and printing (handing a page over).
//
// The housekeeping thread prints a page that has been idle for ten seconds. It
// clears the page's pixels and cursor itself instead of running CLS: CLS works on
// the program thread's destination and may draw the key bar, neither of which that
// thread may touch.
#include "screen/lprint.h"

#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/strings.h"
#include "devices/printing.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/text_output.h"
#include "screen/viewports.h"

LprintPage dev_lprint_page;
int32_t dev_lprint_column = 1;

namespace {

constexpr int32_t kPageWidth = 640;
constexpr int32_t kPageHeight = 960;
constexpr int32_t kPageMode = 13;
constexpr int32_t kPageRows = 60;
constexpr int32_t kPaper = 15;
constexpr int64_t kIdleMs = 10000;
constexpr int32_t kWaitMs = 64;

// The page's record on the housekeeping thread: once made, the page lives to the
// end of the process (freeing all images keeps it), and its record was written
// before its handle was published.
int32_t page_index_published() {
    int32_t handle = dev_lprint_page.page_handle.load();
    return handle < 0 ? -handle : 0;
}

int32_t page_index() {
    int32_t handle = dev_lprint_page.page_handle.load();
    return handle < 0 && img_index_valid(-static_cast<int64_t>(handle)) ? -handle : 0;
}

// The first LPRINT's page: black text on white, font 16, 60 print rows. The page
// is the destination while it is set up; the caller puts its own back.
int32_t make_page() {
    int32_t handle = img_create(kPageWidth, kPageHeight, kPageMode, 1);
    // -1 is the answer when memory cannot be had (records 0 and 1 are never images).
    if (handle >= -1) {
        if (!rt_error_pending()) rt_raise_error(7);
        return 0;
    }
    img_set_dest(-handle);
    basic_cls(0, kPaper, 2);
    font_select(16, 0, 0);
    basic_color(0, kPaper, 0, 3);
    basic_view_print(1, kPageRows, 1);
    dev_lprint_page.page_handle.store(handle);
    return -handle;
}

// The program thread's side of the two flags: set its own, then test the other's.
void enter_running() {
    for (;;) {
        dev_lprint_page.running.store(1);
        if (!dev_lprint_page.checking.load()) return;
        dev_lprint_page.running.store(0);
        sys_sleep_ms(kWaitMs);
    }
}

}  // namespace

void scr_lprint_reset() {
    dev_lprint_page.running.store(0);
    dev_lprint_page.page_handle.store(0);
    dev_lprint_page.last_ms.store(0);
    dev_lprint_page.has_content.store(0);
    dev_lprint_page.checking.store(0);
    dev_lprint_column = 1;
}

void dev_lprint_bytes(const uint8_t* text, size_t length, bool newline) {
    if (rt_error_pending()) return;
    enter_running();
    int32_t saved = img_dest_index;
    int32_t index = page_index();
    if (!index) index = make_page();
    if (index) {
        img_set_dest(index);
        dev_lprint_page.has_content.store(1);
        dev_lprint_page.last_ms.store(sys_get_ticks_ms());
        scr_print_bytes(text, length, newline);
    }
    img_set_dest(saved);
    dev_lprint_page.running.store(0);
}

void dev_lprint_string(const BasicString* text, int32_t newline) {
    if (!text) {
        dev_lprint_bytes(nullptr, 0, newline != 0);
        return;
    }
    dev_lprint_bytes(text->text, static_cast<size_t>(text->length), newline != 0);
}

int32_t basic_lpos(int32_t n) {
    if (n < 0 || n > 3) {
        rt_raise_error(5);
        return 0;
    }
    return dev_lprint_column;
}

bool scr_lprint_drawing_to(const ImageRecord* image) {
    if (!dev_lprint_page.running.load()) return false;
    int32_t index = page_index();
    return index && image == img_record(index);
}

void scr_lprint_print_page() {
    int32_t index = page_index();
    if (index) dev_print_record(*img_record(index));
    dev_lprint_page.has_content.store(0);
}

int32_t scr_lprint_ensure_page() {
    int32_t index = page_index();
    if (index) return index;
    dev_lprint_bytes(nullptr, 0, false);
    return page_index();
}

void scr_lprint_idle_check() {
    dev_lprint_page.checking.store(1);
    if (dev_lprint_page.running.load()) {
        dev_lprint_page.checking.store(0);
        return;
    }
    int32_t index = page_index_published();
    int64_t idle = sys_get_ticks_ms() - dev_lprint_page.last_ms.load();
    if (index && dev_lprint_page.has_content.load() && (idle >= kIdleMs || idle <= -kIdleMs)) {
        // A copy goes to the print thread: this thread also composes the frames and
        // feeds the sound, which must not wait for a printer.
        ImageRecord& page = *img_record(index);
        dev_print_record_later(page);
        dev_lprint_page.has_content.store(0);
        memset(page.pixels, kPaper & page.color_mask,
               static_cast<size_t>(page.width) * page.height * page.bytes_per_pixel);
        sys_note_page_write_elsewhere();
        page.cursor_x = 1;
        page.cursor_y = 1;
        page.pending_newline = 0;
    }
    dev_lprint_page.checking.store(0);
}

void scr_lprint_print_pending() {
    // The idle pages handed to the print thread go out first, in their order.
    dev_print_wait_idle();
    int32_t index = page_index_published();
    if (!index || !dev_lprint_page.has_content.load()) return;
    dev_print_record(*img_record(index));
    dev_lprint_page.has_content.store(0);
}

int32_t scr_lprint_page_handle() {
    return dev_lprint_page.page_handle.load();
}
