// Code-page text conversion: the CodePageTable maps each text byte to the Unicode
// code point it shows, and the conversions between code-page bytes, UTF-16 and UTF-32
// read it. Text in the runtime is one byte per character; fonts and Unicode key
// input meet Unicode only through these functions.
#pragma once

#include <cstdint>

struct CodePageTable {
    uint16_t entries[256];
};

// Process-wide; changed only by font_set_codepage_entry.
extern CodePageTable font_codepage_table;

// Input kinds: 1 code-page bytes, 16 UTF-16 units, 32 UTF-32 units; output kinds 16
// and 32. The input length is cut to whole units. The output area must hold the
// converted units plus a zero terminator unit. Returns the bytes written before the
// terminator (64-bit: four output bytes per input byte can pass 2^31).
int64_t font_convert_text_encoding(int32_t input_kind, const void* input, int64_t input_bytes,
                                   int32_t output_kind, void* output);

// The byte whose table entry is the code point (the first match), or 0.
int32_t kbd_unicode_to_codepage(uint32_t code_point);

// Text of the given font as UTF-16 in the shared conversion buffer (NUL-terminated,
// valid until the next call); returns its byte count. A font with the Unicode style
// bit takes the text as UTF-32, any other font (and font 0) as code-page bytes.
int64_t font_text_to_utf16(int32_t font, const uint8_t* text, int32_t length);
// The same with the font's style bits given (32 = Unicode).
int64_t font_text_to_utf16_styled(uint32_t style_bits, const uint8_t* text, int32_t length);
// The conversion buffer of font_text_to_utf16.
const uint16_t* font_utf16_buffer();

constexpr uint32_t FONT_STYLE_UNICODE = 32;
