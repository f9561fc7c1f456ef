// The key translation table: the rows that decide what common keys store.
#include <gtest/gtest.h>

#include "display/keyboard.h"

namespace {

// Each row names a table index and the values its v[1] to v[9] must hold; indices below 256 are
// characters, and 256 plus a scan code is an extended key such as F1.
TEST(KeyTranslationTable, TellingRows) {
    struct Row {
        // Fields follow the columns v[1] to v[6] and then v[9]; v[7] and v[8] are expected to be
        // zero for every row listed.
        int32_t row, scan, plain, shift, ctrl, alt, numlock, numlock_shift;
    };
    const Row rows[] = {
        {8, 0x0E, 8, 8, 0x7F, 0x0E00, 0, 0},
        {9, 0x0F, 9, 0x0F00, 0x9400, 0, 0, 0},
        {13, 0x1C, 13, 13, 10, 0, 0, 0},
        {27, 0x01, 27, 27, 27, 0, 0, 0},
        {32, 0x39, 32, 32, 32, 0, 0, 0},
        {49, 0x02, 49, 49, 0, 0x7800, 0, 0},
        {33, 0x02, 33, 33, 0, 0x7800, 0, 0},
        {50, 0x03, 50, 50, 0x0300, 0x7900, 0, 0},
        {64, 0x03, 64, 64, 0x0300, 0x7900, 0, 0},
        {97, 0x1E, 97, 97, 1, 0x1E00, 0, 0},
        {65, 0x1E, 65, 65, 1, 0x1E00, 0, 0},
        {256 + 59, 0x3B, 0x3B00, 0x5400, 0x5E00, 0x6800, 0, 0},
        {256 + 133, 0x57, 0x8500, 0x8500, 0x8900, 0x8B00, 0, 0},
        {256 + 72, 0x48, 0x4800, 0x4800, 0x8D00, 0x9800, 0, 0},
        {512, 0x52, 0x5200, '0', 0x9200, 0, '0', 0x5200},
        {517, 0x4C, 0x4C00, '5', 0x8F00, 0, '5', 0x4C00},
        {523, 0x35, '/', '/', 0x9500, 0xA400, '/', '/'},
        {527, 0x1C, 13, 13, 10, 0xA600, 13, 13},
    };
    // The row index is streamed into each failure message so a mismatch names its key.
    for (const Row& r : rows) {
        const int32_t* v = kbd_key_table[r.row].v;
        EXPECT_EQ(v[1], r.scan) << r.row;
        EXPECT_EQ(v[2], r.plain) << r.row;
        EXPECT_EQ(v[3], r.shift) << r.row;
        EXPECT_EQ(v[4], r.ctrl) << r.row;
        EXPECT_EQ(v[5], r.alt) << r.row;
        EXPECT_EQ(v[6], r.numlock) << r.row;
        EXPECT_EQ(v[7], 0) << r.row;
        EXPECT_EQ(v[8], 0) << r.row;
        EXPECT_EQ(v[9], r.numlock_shift) << r.row;
    }
}

// For a letter, Ctrl stores its alphabet position, so 'a' and 'A' both give 1, and Alt stores the
// scan code moved up a byte: 0x1E gives 0x1E00.
TEST(KeyTranslationTable, RulesOfLettersFunctionKeysAndTheGreyKeys) {
    for (int32_t letter = 0; letter < 26; ++letter) {
        const int32_t* lower = kbd_key_table['a' + letter].v;
        const int32_t* upper = kbd_key_table['A' + letter].v;
        EXPECT_EQ(lower[4], letter + 1);
        EXPECT_EQ(upper[4], letter + 1);
        EXPECT_EQ(lower[5], lower[1] << 8);
        EXPECT_EQ(upper[1], lower[1]);
        EXPECT_EQ(upper[0], 'a' + letter);  // a letter's key id is its lower case
        EXPECT_NE(lower[1], 0);
    }
    // Ctrl on these five characters carries on past Z: '[' gives 27, through '_' giving 31.
    const char ctrl_chars[] = "[\\]^_";
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(kbd_key_table[static_cast<uint8_t>(ctrl_chars[i])].v[4], 27 + i);
    // F1 to F10 take their Shift, Ctrl and Alt codes at fixed offsets from the scan code: F1's
    // 0x3B gives 0x5400, 0x5E00 and 0x6800, as in the row above.
    for (int32_t scan = 0x3B; scan <= 0x44; ++scan) {
        const int32_t* v = kbd_key_table[256 + scan].v;
        EXPECT_EQ(v[3], (scan + 25) << 8);
        EXPECT_EQ(v[4], (scan + 35) << 8);
        EXPECT_EQ(v[5], (scan + 45) << 8);
    }
    // Alt on these navigation keys adds 80 to the scan code: Up's 0x48 gives 0x9800.
    for (int32_t scan : {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53})
        EXPECT_EQ(kbd_key_table[256 + scan].v[5], (scan + 80) << 8) << scan;
    // Printable ASCII all come from some key; the upper half of the code page does not.
    for (int32_t c = 32; c < 127; ++c) EXPECT_NE(kbd_key_table[c].v[1], 0) << c;
    for (int32_t c = 128; c < 256; ++c) EXPECT_EQ(kbd_key_table[c].v[1], 0) << c;
}

}  // namespace
