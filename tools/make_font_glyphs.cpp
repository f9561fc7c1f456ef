// Build-time generator of the built-in glyph tables: reads Debian console-data's
// PC console fonts (PSF version 1, gzip-compressed), takes the 256 glyphs of the
// 8 x 8 and 8 x 16 text fonts in code page 437 order, checks them against known
// glyph bytes and writes a C++ source file with the packed rows (one byte a row,
// bit 7 the leftmost pixel). The runtime expands them at start-up.
//
//   make_font_glyphs <console font folder> <output .cpp>
//
// default8x16 is in code page 437 order. No 8 x 8 console font is: cp865-8x8 differs
// from code page 437 in three places only (0x9B, 0x9D, 0xAF hold o-slash, O-slash
// and the currency sign), so those three come from fonts of the same family that
// have the code page 437 glyphs elsewhere: the cent and yen signs from cp857-8x8
// (0xBD, 0xBE) and the right guillemet from cp850-8x8 (0xAF).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/known_glyphs.h"

namespace {

struct Font {
    int height = 0;
    std::vector<uint8_t> rows;  // 256 glyphs, `height` bytes each
};

bool fail(const std::string& message) {
    fprintf(stderr, "make_font_glyphs: %s\n", message.c_str());
    return false;
}

bool read_gzip(const std::string& path, std::vector<uint8_t>* out) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return fail("cannot open " + path);
    uint8_t buffer[8192];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    bool ok = n == 0;
    gzclose(file);
    return ok ? true : fail("cannot read " + path);
}

// PSF version 1: magic 0x36 0x04, mode byte, glyph height; then 256 (or 512) glyphs.
bool load_psf1(const std::string& folder, const char* name, int height, Font* font) {
    std::vector<uint8_t> data;
    std::string path = folder + "/" + name + ".psf.gz";
    if (!read_gzip(path, &data)) return false;
    if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04)
        return fail(path + " is no PSF1 font");
    if (data[3] != height) return fail(path + " has the wrong glyph height");
    size_t bytes = 256u * height;
    if (data.size() < 4 + bytes) return fail(path + " is too short");
    font->height = height;
    font->rows.assign(data.begin() + 4, data.begin() + 4 + bytes);
    return true;
}

bool check(const Font& font) {
    for (const KnownGlyph& known : kKnownGlyphs) {
        if (known.height != font.height) continue;
        for (int row = 0; row < font.height; ++row)
            if (font.rows[known.code * font.height + row] != known.rows[row])
                return fail("8 x " + std::to_string(font.height) + " glyph " +
                            std::to_string(known.code) + " is not the expected one");
    }
    for (int code = 0; code < 256; ++code) {
        bool blank = true, full = true;
        for (int row = 0; row < font.height; ++row) {
            uint8_t bits = font.rows[code * font.height + row];
            blank = blank && bits == 0;
            full = full && bits == 0xFF;
        }
        bool should_be_blank = code == 0 || code == 32 || code == 255;
        if (blank != should_be_blank)
            return fail("8 x " + std::to_string(font.height) + " glyph " + std::to_string(code) +
                        (blank ? " is blank" : " is not blank"));
        if (code == 219 && !full) return fail("glyph 219 is not a full block");
    }
    return true;
}

void write_table(FILE* out, const char* name, const Font& font) {
    fprintf(out, "extern const uint8_t %s[%d];\n", name, 256 * font.height);
    fprintf(out, "const uint8_t %s[%d] = {\n", name, 256 * font.height);
    for (int code = 0; code < 256; ++code) {
        fprintf(out, "   ");
        for (int row = 0; row < font.height; ++row)
            fprintf(out, " 0x%02X,", font.rows[code * font.height + row]);
        fprintf(out, "  // %d\n", code);
    }
    fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_font_glyphs <console font folder> <output .cpp>\n");
        return 2;
    }
    std::string folder = argv[1];
    Font font16, font8, cp857, cp850;
    if (!load_psf1(folder, "default8x16", 16, &font16) ||
        !load_psf1(folder, "cp865-8x8", 8, &font8) || !load_psf1(folder, "cp857-8x8", 8, &cp857) ||
        !load_psf1(folder, "cp850-8x8", 8, &cp850))
        return 1;
    struct Patch {
        int code;
        const Font* from;
        int from_code;
    };
    const Patch patches[] = {{0x9B, &cp857, 0xBD}, {0x9D, &cp857, 0xBE}, {0xAF, &cp850, 0xAF}};
    for (const Patch& patch : patches)
        for (int row = 0; row < 8; ++row)
            font8.rows[patch.code * 8 + row] = patch.from->rows[patch.from_code * 8 + row];
    if (!check(font16) || !check(font8)) return 1;

    std::string path = argv[2];
    std::string temporary = path + ".tmp";
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) {
        fail("cannot write " + temporary);
        return 1;
    }
    fprintf(out,
            "// Generated at build time by tools/make_font_glyphs from Debian console-data's\n"
            "// console fonts. Packed rows, bit 7 the leftmost pixel, code page 437 order.\n"
            "#include <cstdint>\n\n");
    write_table(out, "font_packed_8x8", font8);
    write_table(out, "font_packed_8x16", font16);
    bool ok = fclose(out) == 0;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot write " + path);
        return 1;
    }
    return 0;
}
