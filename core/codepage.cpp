// The CodePageTable and its conversions: code-page bytes, UTF-16 and UTF-32, the
// reverse lookup for Unicode key input, and the UTF-16 text handed to the font engine.
// The initial table is code page 437 with the PC's graphic symbols for bytes 1 to 31
// and 127, and a space for bytes 0 and 255. Relies on screen/fonts.h for a font's
// style bits.
#include "core/codepage.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "screen/fonts.h"

namespace {

constexpr CodePageTable make_initial_table() {
    constexpr uint16_t symbols[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0
        0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16
        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24
    };
    constexpr uint16_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,  // 248: 255 a space
    };
    CodePageTable table{};
    for (int b = 0; b < 32; ++b) table.entries[b] = symbols[b];
    for (int b = 32; b < 127; ++b) table.entries[b] = static_cast<uint16_t>(b);
    table.entries[127] = 0x2302;
    for (int b = 128; b < 256; ++b) table.entries[b] = high[b - 128];
    return table;
}

// The conversion buffer of font_text_to_utf16: grown, never shrunk.
uint16_t* utf16_buffer;
uint64_t utf16_buffer_bytes;
const uint16_t empty_utf16[1] = {0};

uint32_t read_unit(int32_t kind, const uint8_t* at) {
    if (kind == 1) return font_codepage_table.entries[at[0]];
    if (kind == 16) {
        uint16_t unit;
        memcpy(&unit, at, 2);
        return unit;
    }
    uint32_t unit;
    memcpy(&unit, at, 4);
    return unit;
}

}  // namespace

CodePageTable font_codepage_table = make_initial_table();

int64_t font_convert_text_encoding(int32_t input_kind, const void* input, int64_t input_bytes,
                                   int32_t output_kind, void* output) {
    int64_t unit_bytes = input_kind == 32 ? 4 : input_kind == 16 ? 2 : 1;
    int64_t units = input_bytes > 0 ? input_bytes / unit_bytes : 0;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    int64_t out_unit = output_kind == 32 ? 4 : 2;
    for (int64_t i = 0; i < units; ++i) {
        uint32_t value = read_unit(input_kind, in + i * unit_bytes);
        if (out_unit == 4) {
            memcpy(out + i * 4, &value, 4);
        } else {
            // Code points above U+FFFF keep their low 16 bits; no surrogate pairs.
            uint16_t low = static_cast<uint16_t>(value);
            memcpy(out + i * 2, &low, 2);
        }
    }
    memset(out + units * out_unit, 0, static_cast<size_t>(out_unit));
    return units * out_unit;
}

int32_t kbd_unicode_to_codepage(uint32_t code_point) {
    for (int32_t b = 0; b < 256; ++b)
        if (font_codepage_table.entries[b] == code_point) return b;
    return 0;
}

int64_t font_text_to_utf16_styled(uint32_t style_bits, const uint8_t* text, int32_t length) {
    uint64_t n = length > 0 ? static_cast<uint64_t>(length) : 0;
    uint64_t needed = (n + 1) * 4;
    if (needed > utf16_buffer_bytes) {
        free(utf16_buffer);
        utf16_buffer = static_cast<uint16_t*>(malloc(needed));
        utf16_buffer_bytes = utf16_buffer ? needed : 0;
        if (!utf16_buffer) {
            rt_raise_error(7);
            return 0;
        }
    }
    if (!(style_bits & FONT_STYLE_UNICODE))
        return font_convert_text_encoding(1, text, static_cast<int64_t>(n), 16, utf16_buffer);
    if (n == 1) {
        // A one-byte text stands for one character: its byte is the code point. Only
        // the byte that is there is read, never four.
        uint32_t code_point = text[0];
        return font_convert_text_encoding(32, &code_point, 4, 16, utf16_buffer);
    }
    return font_convert_text_encoding(32, text, static_cast<int64_t>(n), 16, utf16_buffer);
}

int64_t font_text_to_utf16(int32_t font, const uint8_t* text, int32_t length) {
    uint32_t style = font != 0 ? font_style_bits(font) : 0;
    return font_text_to_utf16_styled(style, text, length);
}

const uint16_t* font_utf16_buffer() {
    return utf16_buffer ? utf16_buffer : empty_utf16;
}
