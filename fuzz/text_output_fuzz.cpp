// Text output under random statements: SCREEN, WIDTH, VIEW PRINT, LOCATE, COLOR,
// CLS, fonts, small images as the destination and PRINT of random bytes (control
// characters included). After every statement the cursor lies on the destination's
// page, and a PRINT changes no byte of the emulated memory outside the destination's
// pixels (images of their own are guarded by AddressSanitizer).
//
// Input: a run of statements, each an opcode byte followed by its argument bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "fuzz/fuzz_input.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

// Reads the input one byte at a time; 0 once it is used up.
struct Reader : FuzzBytes {
    int32_t small_signed() { return static_cast<int8_t>(byte()); }
};

constexpr int32_t kModes[] = {0, 1, 2, 7, 8, 9, 10, 11, 12, 13};
constexpr int32_t kFonts[] = {8, 9, 14, 15, 16, 17};
constexpr int32_t kImageModes[] = {13, 32, 256};

std::vector<uint8_t> memory_before(MEM_CONVENTIONAL_SIZE);

// The destination's pixel bytes when they lie inside the emulated memory.
bool dest_in_memory(size_t* first, size_t* end) {
    const ImageRecord& image = *img_dest;
    uintptr_t base = reinterpret_cast<uintptr_t>(mem_conventional);
    uintptr_t pixels = reinterpret_cast<uintptr_t>(image.pixels);
    if (pixels < base || pixels >= base + MEM_CONVENTIONAL_SIZE) return false;
    size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
    *first = pixels - base;
    *end = *first + bytes;
    fuzz_check(*end <= MEM_CONVENTIONAL_SIZE, "page reaches past the emulated memory");
    return true;
}

void check_memory_outside_dest() {
    size_t first = 0, end = 0;
    if (!dest_in_memory(&first, &end)) {
        fuzz_check(memcmp(memory_before.data(), mem_conventional, MEM_CONVENTIONAL_SIZE) == 0,
                   "PRINT to an image changed the emulated memory");
        return;
    }
    fuzz_check(memcmp(memory_before.data(), mem_conventional, first) == 0,
               "PRINT wrote below the page");
    fuzz_check(memcmp(memory_before.data() + end, mem_conventional + end,
                      MEM_CONVENTIONAL_SIZE - end) == 0,
               "PRINT wrote above the page");
}

void check_cursor_on_page() {
    const ImageRecord& image = *img_dest;
    if (image.is_console) return;
    int32_t columns = font_text_columns(image);
    int32_t rows = font_text_rows(image);
    if (columns < 1 || rows < 1 || !image.pixels) return;  // no place for text at all
    fuzz_check(image.cursor_y >= 1 && image.cursor_y <= rows, "cursor row off the page");
    fuzz_check(image.cursor_x >= 1 && image.cursor_x <= columns, "cursor column off the page");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // Every input starts from the text screen of start-up.
    rt_test_clear_errors();
    img_select_dest(0);
    basic_screen(0, 0, 0, 0, 0, 1);
    basic_width(0, 80, 25, 3);
    basic_view_print(0, 0, 0);
    basic_cls(0, 0, 0);
    rt_test_clear_errors();
    uint32_t mark = bstr_temp_mark();
    std::vector<int32_t> images;
    Reader in{{data, size}};
    while (in.more()) {
        uint8_t op = in.byte();
        switch (op % 12) {
            case 0:
                img_select_dest(0);
                basic_screen(kModes[in.byte() % 10], 0, 0, 0, 0, 1);
                break;
            case 1:
                basic_width(0, in.small_signed(), in.small_signed(), in.byte() % 4);
                break;
            case 2:
                basic_view_print(in.small_signed(), in.small_signed(), in.byte() % 2);
                break;
            case 3:
                basic_locate(in.small_signed(), in.small_signed(), 0, 0, 0, in.byte() % 4);
                break;
            case 4:
            case 5: {
                // PRINT of the next bytes, with or without a line end.
                size_t length = in.byte() % 48;
                if (length > in.size - in.at) length = in.size - in.at;
                // The bell only pauses; a pause per input would slow the search.
                uint8_t text[48];
                memcpy(text, in.data + in.at, length);
                for (size_t i = 0; i < length; ++i)
                    if (text[i] == 7) text[i] = 8;
                in.at += length;
                memcpy(memory_before.data(), mem_conventional, MEM_CONVENTIONAL_SIZE);
                size_t first = 0, end = 0;
                bool in_memory = dest_in_memory(&first, &end);
                scr_print_bytes(text, length, op % 12 == 5);
                // The destination may not change under a PRINT.
                size_t first_after = 0, end_after = 0;
                fuzz_check(dest_in_memory(&first_after, &end_after) == in_memory &&
                               first_after == first && end_after == end,
                           "PRINT moved the destination");
                check_memory_outside_dest();
                break;
            }
            case 6: {
                int32_t width = 1 + in.byte() % 64, height = 1 + in.byte() % 64;
                int32_t handle = img_create(width, height, kImageModes[in.byte() % 3], 1);
                if (handle < 0) {
                    images.push_back(handle);
                    img_select_dest(handle);
                }
                break;
            }
            case 7:
                img_select_dest(0);
                break;
            case 8:
                font_select(kFonts[in.byte() % 6], 0, 0);
                break;
            case 9:
                scr_control_chars_off = in.byte() & 1;
                break;
            case 10:
                basic_cls(in.byte() % 3, 0, 1);
                break;
            default:
                if (in.byte() & 1)
                    scr_print_next_zone();
                else
                    scr_new_line();
                break;
        }
        rt_test_clear_errors();
        check_cursor_on_page();
    }
    scr_control_chars_off = 0;
    img_select_dest(0);
    for (int32_t handle : images) img_free_handle(handle, 1);
    rt_test_clear_errors();
    bstr_free_temporaries(mark, 0);
    return 0;
}
