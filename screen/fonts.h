// Fonts and text drawing on images: the FontTable, the built-in glyph tables, font
// loading through the font engine (whose entries answer 0 in this system, so only
// the built-in fonts 8, 14, 16 and their double-width forms 9, 15, 17 draw), font
// selection, print modes, drawing and measuring text, and the code-page entries.
//
// The work is done on bytes (pointer and length); the statements that take a
// BasicString (font_load_file, font_load_with_style, font_draw_text,
// font_measure_text) are thin wrappers over the byte forms. They only read their
// strings and leave temporaries to the end of the statement.
#pragma once

#include <cstddef>
#include <cstdint>

struct BasicString;
struct ImageRecord;

// Style bits.
constexpr uint32_t FONT_BOLD = 1;
constexpr uint32_t FONT_ITALIC = 2;
constexpr uint32_t FONT_UNDERLINE = 4;
constexpr uint32_t FONT_DONTBLEND = 8;
constexpr uint32_t FONT_MONOSPACE = 16;
constexpr uint32_t FONT_UNICODE = 32;

// The FontTable: four parallel arrays indexed by font number 0 to font_last. They
// are allocated once with room for FONT_MAX_ENTRIES and never move, since the frame
// composer reads them from the housekeeping thread.
constexpr int32_t FONT_MAX_ENTRIES = 4096;
extern int32_t font_last;       // highest number in use by the table; 48 at start
extern uintptr_t* font_object;  // engine handle of a loaded font; 0 = number free
extern int32_t* font_height;
extern int32_t* font_width;  // fixed advance width; 0 = proportional
extern uint32_t* font_flags;

// The built-in glyphs, one byte a pixel (0 or 255), 8 pixels a row, rows from the top.
extern uint8_t font8x8_glyphs[256 * 64];
extern uint8_t font8x16_glyphs[256 * 128];

// Static initialiser: allocates the FontTable.
void font_alloc_tables();
// Start-up: the entries of fonts 8, 14, 16 and 9, 15, 17.
void font_register_builtin();
// Start-up: expands the built-in glyph bitmaps into font8x8_glyphs and font8x16_glyphs.
void font_load_builtin_glyphs();

// The glyph of a built-in font, one byte a pixel, 8 pixels a row: font 8 (and 9) the
// 8 x 8 glyphs, 14 (and 15) rows 1 to 14 of the 8 x 16 glyphs, 16 (and 17) the 8 x 16
// glyphs; `rows` gets the row count. Null for any other number. The double-width
// numbers 9, 15 and 17 draw these glyphs 8 pixels a character on graphics images or
// with every column doubled, as their caller decides.
const uint8_t* font_builtin_glyph(int32_t font, uint8_t code, int32_t* rows);

// The style bits of a font number; 0 for a number without a font.
uint32_t font_style_bits(int32_t font);

// Font height and fixed width of a number, 0 outside the table.
int32_t font_height_of(int32_t font);
int32_t font_width_of(int32_t font);
// Text rows and columns of an image: its height and width on a text page, else the
// pixel size divided by the font's cell (a width of 0 counts as 1 pixel).
int32_t font_text_rows(const ImageRecord& image);
int32_t font_text_columns(const ImageRecord& image);

// Sets an image's font, puts the cursor home and the print rows to the whole text
// area less its last row. Returns 1.
int32_t font_apply_to_image(int32_t font, ImageRecord& image);

// The font engine's entries; in this system each answers 0 (no font opens).
uintptr_t font_load_memory_stub(const uint8_t* data, size_t bytes, int32_t pixel_height,
                                int32_t unused, uint32_t style);
int32_t font_fixed_width_stub(uintptr_t object);
int32_t font_render_text_stub(uintptr_t object, const uint8_t* text, int32_t count, int32_t mono,
                              uint8_t** bitmap, int32_t* width, int32_t* height, int32_t* extra1,
                              int32_t* extra2);
int32_t font_render_utf32_stub(uintptr_t object, const uint32_t* text, int32_t count, int32_t mono,
                               uint8_t** bitmap, int32_t* width, int32_t* height, int32_t* extra1,
                               int32_t* extra2);

// Style words ("bold, italic", any case, blanks around each word) to style bits;
// false for an unknown word or a word named twice.
bool font_parse_style_words(const uint8_t* words, size_t length, uint32_t* bits);

// Loads a font file (mask bit 1: style words given); its number 32 and up, or -1.
int32_t font_load_file_bytes(const uint8_t* name, size_t name_length, int32_t height,
                             const uint8_t* style, size_t style_length, uint32_t mask);
// The same with style bits, without the checks of height and style words.
int32_t font_load_with_style_bytes(const uint8_t* name, size_t name_length, int32_t height,
                                   uint32_t style);

int32_t font_load_file(const BasicString* name, int32_t height, const BasicString* style,
                       uint32_t mask);
int32_t font_load_with_style(const BasicString* name, int32_t height, uint32_t style);

// Sets the font of an image (mask bit 1: handle given).
void font_select(int32_t font, int64_t handle, uint32_t mask);
// A font's width or height (mask bit 1: font given, else the destination's font).
int32_t font_get_width(int32_t font, uint32_t mask);
int32_t font_get_height(int32_t font, uint32_t mask);
// An image's font (mask bit 1: handle given).
int32_t font_get_current(int64_t handle, uint32_t mask);
// Checks that a loaded font is no longer used; nothing is released.
void font_free(int32_t font);

// Print mode: kind 1 glyph and background, 2 glyph pixels only, 3 background only.
void font_set_print_mode(int32_t kind, int64_t handle, uint32_t mask);
int32_t font_get_print_mode(int64_t handle, uint32_t mask);

// Draws a text with its top-left corner at a point of an image (mask bit 1 STEP,
// bit 2 handle given).
void font_draw_text_bytes(float x, float y, const uint8_t* text, size_t length, int64_t handle,
                          uint32_t mask);
// The text's width in pixels (mask bit 1: handle given).
int64_t font_measure_text_bytes(const uint8_t* text, size_t length, int64_t handle, uint32_t mask);

void font_draw_text(float x, float y, const BasicString* text, int64_t handle, uint32_t mask);
int64_t font_measure_text(const BasicString* text, int64_t handle, uint32_t mask);

// One pixel of coverage rendering (loaded fonts on blending 32-bit images): coverage
// v of foreground F over background B by print mode.
void font_draw_coverage_pixel(ImageRecord& image, int32_t x, int32_t y, uint8_t coverage,
                              uint32_t foreground, uint32_t background, uint8_t print_mode);

// The CodePageTable entries.
void font_set_codepage_entry(int32_t value, int32_t character);
int32_t font_get_codepage_entry(int32_t character);
