// Palettes and colour functions: the default palettes of the screen modes, PALETTE,
// PALETTE USING, COLOR, the reset of a page's colours, the nearest palette entry,
// colour compose and decompose, and reading, writing and copying palette entries.
#pragma once

#include <cstdint>

struct ImageRecord;

// Filled at start-up from constant data, every entry 0xFFRRGGBB.
extern uint32_t pal_default_table[256];  // the VGA's power-on 256-colour palette
extern uint32_t pal_ega_table[64];       // the EGA colour set
// Mode 10's colours by blink phase (row) and code 0 to 8; no top byte.
extern uint32_t pal_mono_blink[2][9];

// Start-up: fills the three tables above.
void pal_load_defaults();

// Puts the image's mode's default palette into its palette (nothing for 32-bit).
void pal_set_default_palette(ImageRecord& image);

// PALETTE [attribute, colour]; mask 0: no arguments (restore the default palette).
void basic_palette(int32_t attribute, int32_t colour, uint32_t mask);
// PALETTE USING: `elements` are the array's bytes from the named element to the
// array's end; element_bits 16 or 32.
void basic_palette_using(const uint8_t* elements, int64_t byte_count, int32_t element_bits);
// COLOR [foreground][, background][, border]; mask bits 1, 2, 4 for those given.
void basic_color(uint32_t foreground, uint32_t background, uint32_t border, uint32_t mask);

// The destination's colours back to its mode's defaults.
void gfx_reset_page_colors();

// The nearest palette entry of the destination, or of record `index`.
int32_t pal_nearest_in_dest(int32_t r, int32_t g, int32_t b);
int32_t pal_nearest_in_image(int32_t r, int32_t g, int32_t b, int32_t index);

// A colour for an image (mask bit 1: handle given); 0 while an error is pending.
uint32_t pal_compose_rgb(int32_t r, int32_t g, int32_t b, int64_t handle, uint32_t mask);
uint32_t pal_compose_rgba(int32_t r, int32_t g, int32_t b, int32_t a, int64_t handle,
                          uint32_t mask);

// A colour's parts on an image (mask bit 1: handle given).
int32_t pal_get_alpha(uint32_t colour, int64_t handle, uint32_t mask);
int32_t pal_get_red(uint32_t colour, int64_t handle, uint32_t mask);
int32_t pal_get_green(uint32_t colour, int64_t handle, uint32_t mask);
int32_t pal_get_blue(uint32_t colour, int64_t handle, uint32_t mask);

// Palette entry 0 to 255 ORed with 0xFF000000 (mask bit 1: handle given).
uint32_t pal_get_entry(int32_t entry, int64_t handle, uint32_t mask);
// Stores the whole colour into entry 0 to 255 and returns it.
uint32_t pal_set_entry(int32_t entry, uint32_t colour, int64_t handle, uint32_t mask);
// Copies all 256 entries; mask bit 1 source given (else the source image), bit 2
// destination given (else the destination image).
void pal_copy_palette(int64_t source, int64_t dest, uint32_t mask);
