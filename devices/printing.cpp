// Printing: a page or image stretched over the printable area of the printer that
// start-up chose (platform/printer.cpp), one page a document. Relies on the image
// copy (stretching, through private records), the composer's cell painter (text
// pages), the handle rule (the printing statement) and the built-in 8 x 16 glyphs
// (the test page's ruler).
//
// Every print works on records of its own, never on the image table: the
// housekeeping thread prints too, and a table allocation there could meet an error
// raised by the program, or hand out a record the program is about to use. The
// housekeeping thread's idle LPRINT page goes to a print thread as a private copy,
// so that composing and sound never wait for a printer; documents go out one at a
// time under one lock.
#include "devices/printing.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/checked.h"
#include "core/errors.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/image_copy.h"
#include "screen/images.h"

namespace {

constexpr uint32_t kPaper = 0xFFFFFFFF;
constexpr int64_t kTestPatternPixels = 1000000;
constexpr int32_t kRulerLength = 80;
constexpr int32_t kGlyphWidth = 8;
constexpr int32_t kGlyphHeight = 16;
constexpr auto kIdleWait = std::chrono::milliseconds(100);

// The test page's border colours, as the Windows colour values 0x00BBGGRR they were
// chosen in: cyan left, magenta right, red top, blue bottom.
constexpr uint32_t kLeftColour = 0xFFFF00;
constexpr uint32_t kRightColour = 0xFF00FF;
constexpr uint32_t kTopColour = 0x0000FF;
constexpr uint32_t kBottomColour = 0xFF0000;

uint32_t from_colour_value(uint32_t bgr) {
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

// The print thread's orders: private records that own their pixels and palette.
struct PrintOrder {
    ImageRecord record;
    Palette palette;
};

// Made once and never destroyed: the print thread may still wait on the condition
// when the process ends, and destroying a condition with a waiter blocks.
struct PrintQueue {
    std::mutex printer_lock;  // one document at a time
    std::mutex lock;          // the fields below
    std::condition_variable changed;
    std::deque<PrintOrder*> orders;
    bool printing = false;
    bool thread_running = false;
};
PrintQueue& queue = *new PrintQueue;

// A private 32-bit record over new pixels, all paper; false when memory or the
// record's size limit refuses it.
bool make_rgb_record(ImageRecord* record, int64_t width, int64_t height) {
    int64_t pixels, bytes;
    if (!img_size_fits(width, height, IMG_MODE_32BIT) || !rt_checked_mul(width, height, &pixels) ||
        !rt_checked_mul(pixels, 4, &bytes))
        return false;
    *record = ImageRecord{};
    auto* words = static_cast<uint32_t*>(malloc(static_cast<size_t>(bytes)));
    if (!words) return false;
    for (int64_t i = 0; i < pixels; ++i) words[i] = kPaper;
    record->in_use = 1;
    record->width = static_cast<uint16_t>(width);
    record->height = static_cast<uint16_t>(height);
    record->bytes_per_pixel = 4;
    record->bits_per_pixel = 32;
    record->mode = IMG_MODE_32BIT;
    record->pixels = reinterpret_cast<uint8_t*>(words);
    record->no_blend = 1;
    return true;
}

// The division of the printer's resolution that brings both sides within a record.
int32_t divisor_for(int64_t width, int64_t height) {
    int64_t across = (width + IMG_MAX_SIDE - 1) / IMG_MAX_SIDE;
    int64_t down = (height + IMG_MAX_SIDE - 1) / IMG_MAX_SIDE;
    int64_t divisor = across > down ? across : down;
    return divisor < 1 ? 1 : static_cast<int32_t>(divisor);
}

// Opens a document and its page; null when there is no printer or the page cannot
// be had.
PlatPrintJob* open_page(const char* document, PlatPrintPage* page, ImageRecord* device) {
    int64_t width = 0, height = 0;
    PlatPrintJob* job = plat_print_open(document, &width, &height);
    if (!job) return nullptr;
    if (!plat_print_begin_page(job, divisor_for(width, height), page) ||
        !make_rgb_record(device, page->width, page->height)) {
        plat_print_close(job, false);
        return nullptr;
    }
    return job;
}

void send_page(PlatPrintJob* job, ImageRecord& device) {
    bool sent = true;
    for (int32_t y = 0; y < device.height && sent; ++y)
        sent = plat_print_write_row(job, reinterpret_cast<const uint32_t*>(device.pixels) +
                                             static_cast<size_t>(y) * device.width);
    plat_print_close(job, sent);
    free(device.pixels);
    device.pixels = nullptr;
}

// Prints a palette or 32-bit record stretched over the page.
void print_picture(const ImageRecord& source) {
    std::lock_guard<std::mutex> guard(queue.printer_lock);
    PlatPrintPage page{};
    ImageRecord device;
    PlatPrintJob* job = open_page("Document", &page, &device);
    if (!job) return;
    img_copy_records(source, device, ImageCopyCorners{},
                     IMG_COPY_SOURCE_HANDLE | IMG_COPY_DEST_HANDLE);
    send_page(job, device);
}

void print_now(const ImageRecord& image) {
    if (!image.is_text) {
        print_picture(image);
        return;
    }
    int32_t width = 0, height = 0;
    ImageRecord rendered;
    if (!disp_text_page_pixel_size(image, &width, &height) ||
        !make_rgb_record(&rendered, width, height))
        return;
    if (disp_render_text_page(image, reinterpret_cast<uint32_t*>(rendered.pixels)))
        print_picture(rendered);
    free(rendered.pixels);
}

void print_thread_loop() {
    plat_name_thread("printer");
    std::unique_lock<std::mutex> lock(queue.lock);
    for (;;) {
        if (queue.orders.empty()) {
            if (rt_stopping()) break;
            queue.changed.wait_for(lock, kIdleWait);
            continue;
        }
        PrintOrder* order = queue.orders.front();
        queue.orders.pop_front();
        queue.printing = true;
        lock.unlock();
        print_now(order->record);
        free(order->record.pixels);
        delete order;
        lock.lock();
        queue.printing = false;
        queue.changed.notify_all();
    }
    queue.thread_running = false;
    queue.changed.notify_all();
}

void draw_ruler(uint32_t* device, int32_t width, int32_t height) {
    for (int32_t i = 0; i < kRulerLength; ++i) {
        const uint8_t* glyph = font8x16_glyphs + ('0' + i % 10) * kGlyphWidth * kGlyphHeight;
        for (int32_t y = 0; y < kGlyphHeight && y < height; ++y)
            for (int32_t x = 0; x < kGlyphWidth; ++x) {
                int32_t column = i * kGlyphWidth + x;
                if (column >= width) return;
                device[static_cast<size_t>(y) * width + column] =
                    glyph[y * kGlyphWidth + x] ? 0 : 0xFFFFFF;
            }
    }
}

// The test pattern on a white page: row-coloured pixels (at most the first million
// of the pattern, in row order), the border, then the ruler over the top left.
void draw_test_page(uint32_t* device, int32_t width, int32_t height, int32_t image_width,
                    int32_t image_height) {
    if (image_width > 0 && image_height > 0) {
        int64_t area = static_cast<int64_t>(image_width) * image_height;
        int64_t count = area < kTestPatternPixels ? area : kTestPatternPixels;
        for (int64_t i = 0; i < count; ++i) {
            int64_t y = i / image_width, x = i % image_width;
            device[y * width + x] = static_cast<uint32_t>(y & 0xFF) | 0xFF0000;
        }
        for (int64_t y = 0; y < image_height; ++y) {
            device[y * width] = from_colour_value(kLeftColour);
            device[y * width + image_width - 1] = from_colour_value(kRightColour);
        }
        for (int64_t x = 0; x < image_width; ++x) {
            device[x] = from_colour_value(kTopColour);
            device[static_cast<int64_t>(image_height - 1) * width + x] =
                from_colour_value(kBottomColour);
        }
    }
    draw_ruler(device, width, height);
}

}  // namespace

void dev_print_image(int32_t handle) {
    if (rt_error_pending()) return;
    int32_t index = img_resolve_handle(handle, true, 0);
    if (!index) return;
    dev_print_record(*img_record(index));
}

void dev_print_record(const ImageRecord& image) {
    dev_print_wait_idle();
    print_now(image);
}

bool dev_print_record_later(const ImageRecord& image) {
    if (!image.pixels || image.width == 0 || image.height == 0) return false;
    size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
    auto* order = new (std::nothrow) PrintOrder{};
    if (!order) return false;
    order->record = image;
    order->record.mem_lock = nullptr;
    order->record.mem_lock_id = 0;
    order->record.pixels = static_cast<uint8_t*>(malloc(bytes));
    if (!order->record.pixels) {
        delete order;
        return false;
    }
    memcpy(order->record.pixels, image.pixels, bytes);
    if (image.palette) {
        order->palette = *image.palette;
        order->record.palette = &order->palette;
    }
    std::lock_guard<std::mutex> guard(queue.lock);
    if (!queue.thread_running) {
        try {
            std::thread(print_thread_loop).detach();
        } catch (const std::system_error&) {
            free(order->record.pixels);
            delete order;
            return false;
        }
        queue.thread_running = true;
    }
    queue.orders.push_back(order);
    queue.changed.notify_all();
    return true;
}

void dev_print_wait_idle() {
    std::unique_lock<std::mutex> lock(queue.lock);
    while ((!queue.orders.empty() && queue.thread_running) || queue.printing)
        queue.changed.wait_for(lock, kIdleWait);
}

void dev_print_test_page() {
    dev_print_wait_idle();
    std::lock_guard<std::mutex> guard(queue.printer_lock);
    PlatPrintPage page{};
    ImageRecord device;
    PlatPrintJob* job = open_page("MyPic", &page, &device);
    if (!job) return;
    // The pattern is the printable area less the sheet's left and top offsets,
    // taken in proportion, less one pixel.
    int64_t paper_width = page.paper_width > 0 ? page.paper_width : page.width;
    int64_t paper_height = page.paper_height > 0 ? page.paper_height : page.height;
    int64_t image_width = page.width * (paper_width - page.offset_x) / paper_width - 1;
    int64_t image_height = page.height * (paper_height - page.offset_y) / paper_height - 1;
    if (image_width > page.width) image_width = page.width;
    if (image_height > page.height) image_height = page.height;
    draw_test_page(reinterpret_cast<uint32_t*>(device.pixels), page.width, page.height,
                   static_cast<int32_t>(image_width), static_cast<int32_t>(image_height));
    send_page(job, device);
}
