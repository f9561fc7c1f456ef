// The frame ring: 64 slots of composed frames between the composer and the display
// callback, with the rules for taking, reusing, freeing and publishing slots. No
// lock: the composer alone writes pixels, sizes and the two ring indices and
// publishes a slot by writing disp_frame_newest last; the display callback alone
// writes superseded and shown, and marks a frame superseded only after drawing it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "display/composer.h"
#include "platform/platform.h"

FrameSlot disp_frame_ring[kFrameRingSlots + 1];
std::atomic<int32_t> disp_frame_oldest{0};
std::atomic<int32_t> disp_frame_newest{0};
std::atomic<int32_t> disp_frame_width{640};
std::atomic<int32_t> disp_frame_height{400};
std::atomic<int32_t> disp_frame_ready{0};
std::atomic<int32_t> disp_previous_frame_valid{0};
std::atomic<int64_t> disp_frame_ring_bytes{0};
std::atomic<int64_t> disp_frame_buffers_allocated{0};

namespace {

// Exit code of a broken ring: a slot about to be taken still holds a frame.
constexpr int kBrokenRingExitCode = 9090;

void free_slot_pixels(FrameSlot& slot) {
    if (!slot.pixels) return;
    free(slot.pixels);
    slot.pixels = nullptr;
    disp_frame_ring_bytes.fetch_sub(slot.byte_size);
}

// Number of slots from the oldest to the newest, both included (0 when empty).
int32_t held_frames() {
    int32_t oldest = disp_frame_oldest.load();
    int32_t newest = disp_frame_newest.load();
    if (oldest == 0 || newest == 0) return 0;
    return (newest - oldest + kFrameRingSlots) % kFrameRingSlots + 1;
}

// True when the oldest slot's buffer may move to a new frame of `byte_size` bytes.
bool oldest_buffer_reusable(int64_t byte_size) {
    int32_t oldest = disp_frame_oldest.load();
    if (oldest == 0 || oldest == disp_frame_newest.load()) return false;
    const FrameSlot& slot = disp_frame_ring[oldest];
    return slot.pixels && slot.superseded.load() && slot.byte_size == byte_size;
}

// The changed rows of the latest pictures, by picture number modulo the table's
// size. The composer is at most a ring's length of frames ahead of the display
// callback, so an entry the callback reads is not overwritten under it while the
// span it asks about stays within kMaxPictureSpan; each entry still carries its
// number, read before and after its fields, so that a reader never takes the rows
// of another picture.
constexpr int32_t kPictureRowEntries = 256;
constexpr int64_t kMaxPictureSpan = 32;
struct PictureRows {
    std::atomic<int64_t> picture;
    std::atomic<int32_t> width, height, first_row, end_row;
};
PictureRows picture_rows[kPictureRowEntries];

PictureRows& picture_rows_entry(int64_t picture) {
    return picture_rows[static_cast<uint64_t>(picture) % kPictureRowEntries];
}

}  // namespace

void disp_clear_frame_ring() {
    for (FrameSlot& slot : disp_frame_ring) {
        free_slot_pixels(slot);
        slot.width = 0;
        slot.height = 0;
        slot.byte_size = 0;
        slot.picture = 0;
        slot.superseded.store(0);
        slot.shown.store(0);
    }
    disp_frame_oldest.store(0);
    disp_frame_newest.store(0);
    disp_frame_ring_bytes.store(0);
    disp_previous_frame_valid.store(0);
}

void disp_free_superseded_frames() {
    int32_t newest = disp_frame_newest.load();
    if (disp_frame_oldest.load() == 0 || newest == 0) return;
    // The newest frame and the three before it are never freed here: the display
    // callback may still be about to draw one of them.
    int32_t keep_from = newest;
    for (int i = 0; i < 3; ++i) keep_from = disp_ring_previous(keep_from);
    for (;;) {
        int32_t oldest = disp_frame_oldest.load();
        if (oldest == newest) return;
        for (int32_t k = keep_from;; k = disp_ring_next(k)) {
            if (k == oldest) return;
            if (k == newest) break;
        }
        FrameSlot& slot = disp_frame_ring[oldest];
        if (!slot.superseded.load()) return;
        free_slot_pixels(slot);
        disp_frame_oldest.store(disp_ring_next(oldest));
    }
}

bool disp_frame_ring_full(int64_t byte_size) {
    int32_t oldest = disp_frame_oldest.load();
    if (oldest == 0) return false;
    if (disp_ring_next(disp_frame_newest.load()) == oldest) return true;
    if (held_frames() < kFrameRingMinFrames || oldest_buffer_reusable(byte_size)) return false;
    int64_t total;
    return !rt_checked_add(disp_frame_ring_bytes.load(), byte_size, &total) ||
           total > kFrameRingByteBudget;
}

int32_t disp_take_frame_slot(int32_t width, int32_t height) {
    int64_t pixels, byte_size;
    if (width <= 0 || height <= 0 || !rt_checked_mul(width, height, &pixels) ||
        !rt_checked_mul(pixels, 4, &byte_size))
        return 0;
    int32_t index = disp_ring_next(disp_frame_newest.load());
    FrameSlot& slot = disp_frame_ring[index];
    if (slot.pixels) plat_exit_process(kBrokenRingExitCode);

    uint32_t* buffer = nullptr;
    if (oldest_buffer_reusable(byte_size)) {
        // A steady picture moves the oldest superseded buffer on instead of
        // allocating a new one.
        int32_t oldest = disp_frame_oldest.load();
        FrameSlot& old = disp_frame_ring[oldest];
        buffer = old.pixels;
        old.pixels = nullptr;
        // The buffer still shows that frame's picture: a composer that would copy
        // the same picture into it can leave it as it is.
        slot.picture = old.picture;
        disp_frame_ring_bytes.fetch_sub(old.byte_size);
        disp_frame_oldest.store(disp_ring_next(oldest));
    } else {
        buffer = static_cast<uint32_t*>(malloc(static_cast<size_t>(byte_size)));
        if (!buffer) return 0;
        slot.picture = 0;  // no picture yet
        disp_frame_buffers_allocated.fetch_add(1);
    }
    slot.width = width;
    slot.height = height;
    slot.byte_size = byte_size;
    slot.superseded.store(0);
    slot.shown.store(0);
    slot.pixels = buffer;
    disp_frame_ring_bytes.fetch_add(byte_size);
    return index;
}

void disp_publish_frame_slot(int32_t index) {
    disp_previous_frame_valid.store(1);
    // Written last: from here the display callback may take the frame.
    disp_frame_newest.store(index);
    int32_t expected = 0;
    disp_frame_oldest.compare_exchange_strong(expected, index);
}

void disp_mark_superseded_before_newest() {
    int32_t newest = disp_frame_newest.load();
    int32_t index = disp_frame_oldest.load();
    if (index == 0 || newest == 0) return;
    for (int32_t steps = 0; index != newest && steps < kFrameRingSlots; ++steps) {
        disp_frame_ring[index].superseded.store(1);
        index = disp_ring_next(index);
    }
}

void disp_record_picture_rows(int64_t picture, int32_t width, int32_t height, int32_t first_row,
                              int32_t end_row) {
    PictureRows& entry = picture_rows_entry(picture);
    entry.picture.store(0);  // no reader takes the fields while they change
    entry.width.store(width);
    entry.height.store(height);
    entry.first_row.store(first_row);
    entry.end_row.store(end_row);
    entry.picture.store(picture);
}

bool disp_picture_rows_since(int64_t from, int64_t to, int32_t width, int32_t height,
                             int32_t* first_row, int32_t* end_row) {
    if (from <= 0 || to < from || to - from > kMaxPictureSpan) return false;
    int32_t first = height, end = 0;
    // The entry of `from` itself vouches for its size.
    for (int64_t picture = from; picture <= to; ++picture) {
        const PictureRows& entry = picture_rows_entry(picture);
        if (entry.picture.load() != picture) return false;
        int32_t w = entry.width.load(), h = entry.height.load();
        int32_t band_first = entry.first_row.load(), band_end = entry.end_row.load();
        if (entry.picture.load() != picture || w != width || h != height) return false;
        if (picture == from || band_first >= band_end) continue;
        first = std::min(first, band_first);
        end = std::max(end, band_end);
    }
    first = std::max(first, 0);
    end = std::min(end, height);
    *first_row = first < end ? first : 0;
    *end_row = first < end ? end : 0;
    return true;
}
