// The frame composer and its frame ring: turns the display page into 32-bit frames
// for the window. The composer (housekeeping thread, or the program thread in manual
// display) is the only writer of frame pixels and the only code that frees them; the
// display callback on the main thread only marks frames superseded and shown.
#pragma once

#include <atomic>
#include <cstdint>

// One frame of the ring. The composer fills pixels, width, height and byte_size
// before it publishes the slot through disp_frame_newest; the display callback
// writes only superseded and shown.
struct FrameSlot {
    uint32_t* pixels;  // width x height words 0xAARRGGBB (bytes B, G, R, A), row 0 at the
                       // top; null while the slot is free
    int32_t width;
    int32_t height;
    int64_t byte_size;  // width x height x 4: a superseded buffer of this size is reused
    // Frames with the same number show the same pixels: a blink-phase frame of a page
    // where nothing blinks and no cursor shows, or an unchanged 32-bit page, repeats
    // the number of the frame before it, and the display callback does not draw it
    // again.
    int64_t picture;
    std::atomic<uint8_t> superseded;  // a newer frame was published and seen
    std::atomic<uint8_t> shown;       // the display callback has drawn this frame
};

// Slots 1 to 64 are used; index 65 wraps to 1 and slot 0 is never used.
constexpr int32_t kFrameRingSlots = 64;
extern FrameSlot disp_frame_ring[kFrameRingSlots + 1];

// Oldest slot whose pixels are not yet freed, and the newest complete frame (the one
// the display callback draws); both 0 before the first frame.
extern std::atomic<int32_t> disp_frame_oldest;
extern std::atomic<int32_t> disp_frame_newest;
// Pixel size of the frame for the display page (the mouse functions map with it).
extern std::atomic<int32_t> disp_frame_width;
extern std::atomic<int32_t> disp_frame_height;
// Set to 1 at the end of every compose pass, composed or not; disp_wait_frame
// clears it and waits for it.
extern std::atomic<int32_t> disp_frame_ready;
// 1 while the composer's comparison copies match the newest frame; 0 makes the next
// pass build a whole frame (SCREEN and font changes clear it).
extern std::atomic<int32_t> disp_previous_frame_valid;
// Counts housekeeping compose passes; bit 3 is the text blink and cursor phase.
extern std::atomic<int64_t> disp_frame_counter;
// 1 automatic display, 0 manual, -1 one more frame and then manual.
extern std::atomic<int32_t> disp_auto_refresh;
// Compose-pause hand-shake: SCREEN, WIDTH and font changes write 1 and wait for the
// composer's 2; while the word is non-zero the composer touches no page.
extern std::atomic<int32_t> disp_compose_pause;
// Bytes of frame pixels the ring holds.
extern std::atomic<int64_t> disp_frame_ring_bytes;
// Frame buffers allocated so far (a reused buffer does not count): a steady picture
// must leave it unchanged.
extern std::atomic<int64_t> disp_frame_buffers_allocated;

// Memory bound of the ring: beyond it a frame that needs a new buffer is not
// composed (as with a full ring), so a covered window cannot pile up 64 large frames.
// The newest frames are always allowed: fewer than kFrameRingMinFrames held frames
// never count as full, whatever their size.
constexpr int64_t kFrameRingByteBudget = int64_t{128} << 20;
constexpr int32_t kFrameRingMinFrames = 5;

// The slot after `index` (64 wraps to 1).
inline int32_t disp_ring_next(int32_t index) {
    return index >= kFrameRingSlots ? 1 : index + 1;
}
// The slot before `index` (1 wraps to 64).
inline int32_t disp_ring_previous(int32_t index) {
    return index <= 1 ? kFrameRingSlots : index - 1;
}

// Start-up: frees and empties every slot of the ring.
void disp_clear_frame_ring();

// Composer side of the ring.
// Frees the pixels of superseded frames from the oldest on, never one of the four
// newest.
void disp_free_superseded_frames();
// True when no frame of `byte_size` bytes may be composed now: all 64 slots hold
// frames, or the frame would need a new buffer beyond the byte budget.
bool disp_frame_ring_full(int64_t byte_size);
// Takes the slot after the newest for a width x height frame, with a buffer of that
// size (the oldest superseded buffer of the same size when there is one). Returns
// the slot index, or 0 when the size is not a usable frame or memory ran out. A slot
// that should be free but still holds pixels ends the process with exit code 9090.
// The slot's picture is that of the frame whose buffer it took (its pixels show that
// picture still), 0 for a new buffer; publishing sets the slot's own.
int32_t disp_take_frame_slot(int32_t width, int32_t height);
// Publishes a filled slot: it becomes the newest frame (and the oldest when it is
// the first).
void disp_publish_frame_slot(int32_t index);

// The rows each new picture changed against the picture numbered one before it,
// so that a buffer or a texture that holds an earlier picture of the same size
// is brought up to date by copying only those rows. The composer records a
// picture's rows before it publishes the frame; the display callback reads them.
// A picture built whole, or at a new size, records all its rows.
void disp_record_picture_rows(int64_t picture, int32_t width, int32_t height, int32_t first_row,
                              int32_t end_row);
// The rows [*first_row, *end_row) in which picture `to` differs from picture
// `from` (an empty band when they are the same picture), both width x height.
// False when that is not known (too far apart, a picture not recorded, another
// size): the whole picture must then be copied.
bool disp_picture_rows_since(int64_t from, int64_t to, int32_t width, int32_t height,
                             int32_t* first_row, int32_t* end_row);

// A whole compose pass with a ready-made BGRA frame standing in for the display
// page: the hand-shake, hidden screen, free, full and tail rules of a pass apply.
// Returns true when the frame was published. Only the thread that composes may call
// it (the program thread in manual display, or the composer itself).
bool disp_push_frame(int32_t width, int32_t height, const uint32_t* pixels);

// Display-callback side: marks superseded every slot from the oldest up to, not
// including, the newest.
void disp_mark_superseded_before_newest();

// True when the last compose pass left the newest frame showing the display page
// as it is and the page shows nothing that changes with time but the text blink
// phase (a text page, or a palette page other than mode 10's): while the page is
// not written, the next frame is due only when the phase changes.
bool disp_compose_settled();

// Composes a frame of the display page into the ring when the page changed: text
// pages when their cells, palette, blink phase or cursor cell changed, palette pages
// when their pixels or palette changed, 32-bit pages on every pass.
void disp_compose_frame();

// The pixel lines of a text cell that the cursor fills, from the page's cursor start
// and stop lines and the font height: lines first to last, none when count is 0.
struct CursorLines {
    int32_t first;
    int32_t count;
};
CursorLines disp_cursor_lines(int32_t start, int32_t stop, int32_t height);

struct ImageRecord;
// The pixel size of a text page's rendering (columns and rows times the font's
// cell); false when the page is no text page, its font has no cell size, or a side
// passes 32 bits.
bool disp_text_page_pixel_size(const ImageRecord& page, int32_t* width, int32_t* height);
// Renders a whole text page with the frame's cell painter into `out` (the size
// above, words 0xAARRGGBB, row 0 at the top), as a printed page shows it: no cursor,
// blinking characters shown. False for the pages that have no size.
bool disp_render_text_page(const ImageRecord& page, uint32_t* out);
