// Code-page table and conversions: the table against a codec-made fixture of code
// page 437, the PC's graphic symbols, unit cutting, the reverse lookup, and the
// font text conversion (also the one-byte Unicode text, which must not read past
// its single byte).
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_startup.h"

namespace {

struct FixtureEntry {
    int byte;
    uint32_t code_point;
};
constexpr FixtureEntry kCp437[256] = {
#include "tests/core/cp437_fixture.inc"
};

}  // namespace

class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

TEST_F(CodePageTest, TableIsCodePage437WithThePcSymbols) {
    for (const FixtureEntry& e : kCp437) {
        bool published = (e.byte >= 32 && e.byte <= 126) || (e.byte >= 128 && e.byte <= 254);
        if (!published) continue;
        EXPECT_EQ(font_codepage_table.entries[e.byte], e.code_point) << e.byte;
    }
    const uint32_t symbols[] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
                                0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA,
                                0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191,
                                0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    for (int b = 1; b < 32; ++b) EXPECT_EQ(font_codepage_table.entries[b], symbols[b - 1]) << b;
    EXPECT_EQ(font_codepage_table.entries[0], 0x20);
    EXPECT_EQ(font_codepage_table.entries[255], 0x20);
    EXPECT_EQ(font_codepage_table.entries[127], 0x2302);
}

TEST_F(CodePageTest, ConversionsAndTheirTerminators) {
    struct Case {
        int32_t in_kind;
        std::vector<uint8_t> input;
        int32_t out_kind;
        std::vector<uint32_t> units;  // expected output units before the terminator
    };
    const Case cases[] = {
        {1, {1}, 16, {0x263A}},
        {1, {1}, 32, {0x263A}},
        {1, {0, 255, 127, 'A'}, 16, {0x20, 0x20, 0x2302, 'A'}},
        {32, {0x41, 0, 0, 0, 9, 9, 9}, 32, {0x41}},    // 7 bytes: one unit
        {32, {0x00, 0xF6, 0x01, 0x00}, 16, {0xF600}},  // U+1F600 cut to 16 bits
        {16, {0x3A, 0x26, 0x42}, 32, {0x263A}},        // odd byte ignored
        {1, {}, 16, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        memset(out, 0xEE, sizeof out);
        int64_t width = c.out_kind / 8;
        int64_t written = font_convert_text_encoding(
            c.in_kind, c.input.data(), static_cast<int64_t>(c.input.size()), c.out_kind, out);
        ASSERT_EQ(written, static_cast<int64_t>(c.units.size()) * width);
        for (size_t i = 0; i <= c.units.size(); ++i) {
            uint32_t unit = 0;
            memcpy(&unit, out + i * width, static_cast<size_t>(width));
            EXPECT_EQ(unit, i < c.units.size() ? c.units[i] : 0u) << i;  // then the zero unit
        }
        EXPECT_EQ(out[(c.units.size() + 1) * width], 0xEE);  // nothing written beyond
    }
}

TEST_F(CodePageTest, ReverseLookupAndTableChanges) {
    EXPECT_EQ(kbd_unicode_to_codepage(0x00E7), 135);
    EXPECT_EQ(kbd_unicode_to_codepage(0x20AC), 0);
    EXPECT_EQ(kbd_unicode_to_codepage(0x0020), 0);  // the first match wins
    uint16_t saved = font_codepage_table.entries[200];
    font_codepage_table.entries[200] = 0x20AC;
    EXPECT_EQ(kbd_unicode_to_codepage(0x20AC), 200);
    uint8_t byte = 200;
    uint16_t out[2];
    font_convert_text_encoding(1, &byte, 1, 16, out);
    EXPECT_EQ(out[0], 0x20AC);
    font_codepage_table.entries[200] = saved;
}

TEST_F(CodePageTest, FontTextToUtf16) {
    const uint8_t text[] = {'H', 1, 224};
    EXPECT_EQ(font_text_to_utf16(8, text, 3), 6);  // a built-in font: code-page bytes
    const uint16_t* units = font_utf16_buffer();
    EXPECT_EQ(units[0], 'H');
    EXPECT_EQ(units[1], 0x263A);
    EXPECT_EQ(units[2], 0x03B1);
    EXPECT_EQ(units[3], 0);

    // Unicode fonts take UTF-32 text. A one-byte text is one character: exactly one
    // byte is read (the sanitizer build reports a read past a 1-byte heap block).
    auto* one = new uint8_t[1]{0xE9};
    EXPECT_EQ(font_text_to_utf16_styled(FONT_STYLE_UNICODE, one, 1), 2);
    EXPECT_EQ(font_utf16_buffer()[0], 0xE9);
    EXPECT_EQ(font_utf16_buffer()[1], 0);
    delete[] one;

    const uint32_t wide[] = {0x263A, 0x1F600, 0x41};
    EXPECT_EQ(font_text_to_utf16_styled(FONT_STYLE_UNICODE | 16,
                                        reinterpret_cast<const uint8_t*>(wide), 12),
              6);
    EXPECT_EQ(font_utf16_buffer()[1], 0xF600);

    // The buffer grows for a longer text and stays terminated.
    std::vector<uint8_t> long_text(5000, 'x');
    EXPECT_EQ(font_text_to_utf16(0, long_text.data(), 5000), 10000);
    EXPECT_EQ(font_utf16_buffer()[4999], 'x');
    EXPECT_EQ(font_utf16_buffer()[5000], 0);
}
