// The key translation table: for every character, extended key and keypad key the
// make code it has on a US PC keyboard and the values the PC BIOS puts into its
// keyboard buffer for it, plain and with Shift, Ctrl, Alt and Num Lock. The table is
// computed at compile time from the per-key lists below, so each key's values stand
// in one place; kbd_key_table is the finished constant.
#include <array>

#include "display/keyboard.h"

namespace {

// A key of the main block: its make code, the character it gives plain and with
// Shift, and the BIOS values with Ctrl and with Alt (0: nothing is stored). A value
// with a non-zero high byte is an extended key (ASCII 0, scan = value >> 8).
struct MainKey {
    int32_t scan;
    int32_t plain;
    int32_t shifted;
    int32_t ctrl;
    int32_t alt;
};

constexpr MainKey kMainKeys[] = {
    {0x01, 27, 27, 27, 0},  // Esc: Alt+Esc stores nothing
    {0x02, '1', '!', 0, 0x7800},  {0x03, '2', '@', 0x0300, 0x7900},
    {0x04, '3', '#', 0, 0x7A00},  {0x05, '4', '$', 0, 0x7B00},
    {0x06, '5', '%', 0, 0x7C00},  {0x07, '6', '^', 30, 0x7D00},
    {0x08, '7', '&', 0, 0x7E00},  {0x09, '8', '*', 0, 0x7F00},
    {0x0A, '9', '(', 0, 0x8000},  {0x0B, '0', ')', 0, 0x8100},
    {0x0C, '-', '_', 31, 0x8200}, {0x0D, '=', '+', 0, 0x8300},
    {0x0E, 8, 8, 0x7F, 0x0E00},  // Backspace
    {0x1A, '[', '{', 27, 0x1A00}, {0x1B, ']', '}', 29, 0x1B00},
    {0x1C, 13, 13, 10, 0},  // Enter: Alt+Enter stores nothing
    {0x27, ';', ':', 0, 0x2700},  {0x28, '\'', '"', 0, 0x2800},
    {0x29, '`', '~', 0, 0x2900},  {0x2B, '\\', '|', 28, 0x2B00},
    {0x33, ',', '<', 0, 0x3300},  {0x34, '.', '>', 0, 0x3400},
    {0x35, '/', '?', 0, 0x3500},  {0x39, ' ', ' ', ' ', 0},  // space: Alt+space stores nothing
};

// Letters a to z in alphabetical order: their make codes.
constexpr int32_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// An extended key (KeyCode = scan x 256): its make code and its BIOS values plain,
// with Shift, Ctrl and Alt.
struct ExtendedKey {
    int32_t scan_byte;  // the high byte of its KeyCode
    int32_t make;
    int32_t plain, shifted, ctrl, alt;
};

constexpr ExtendedKey kExtendedKeys[] = {
    // F1 to F10 follow a rule (Shift, Ctrl, Alt: scan + 25, + 35, + 45), added below.
    {0x85, 0x57, 0x8500, 0x8500, 0x8900, 0x8B00},  // F11
    {0x86, 0x58, 0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x47, 0x47, 0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x48, 0x48, 0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x49, 0x49, 0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x4B, 0x4B, 0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4C, 0x4C, 0x4C00, 0x4C00, 0x8F00, 0},       // keypad 5 without Num Lock
    {0x4D, 0x4D, 0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4F, 0x4F, 0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x50, 0x50, 0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x51, 0x51, 0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x52, 0x52, 0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x53, 0x53, 0x5300, 0x5300, 0x9300, 0xA300},  // Del
};

// The keypad keys 0-9, ., /, *, -, +, Enter (rows 512 to 527): make code and the
// values plain (Num Lock off), with Shift, Ctrl, Alt, with Num Lock, and with Num
// Lock and Shift.
struct KeypadKey {
    int32_t make;
    int32_t plain, shifted, ctrl, alt, numlock, numlock_shifted;
};

constexpr KeypadKey kKeypadKeys[16] = {
    {0x52, 0x5200, '0', 0x9200, 0, '0', 0x5200}, {0x4F, 0x4F00, '1', 0x7500, 0, '1', 0x4F00},
    {0x50, 0x5000, '2', 0x9100, 0, '2', 0x5000}, {0x51, 0x5100, '3', 0x7600, 0, '3', 0x5100},
    {0x4B, 0x4B00, '4', 0x7300, 0, '4', 0x4B00}, {0x4C, 0x4C00, '5', 0x8F00, 0, '5', 0x4C00},
    {0x4D, 0x4D00, '6', 0x7400, 0, '6', 0x4D00}, {0x47, 0x4700, '7', 0x7700, 0, '7', 0x4700},
    {0x48, 0x4800, '8', 0x8D00, 0, '8', 0x4800}, {0x49, 0x4900, '9', 0x8400, 0, '9', 0x4900},
    {0x53, 0x5300, '.', 0x9300, 0, '.', 0x5300}, {0x35, '/', '/', 0x9500, 0xA400, '/', '/'},
    {0x37, '*', '*', 0x9600, 0x3700, '*', '*'},  {0x4A, '-', '-', 0x8E00, 0x4A00, '-', '-'},
    {0x4E, '+', '+', 0x9000, 0x4E00, '+', '+'},  {0x1C, 13, 13, 10, 0xA600, 13, 13},
};

using KeyTable = std::array<KeyTranslationRow, KBD_KEY_TABLE_ROWS>;

// Both characters of a key get the key's make code, themselves as the plain and the
// Shift value (the character arrives already shifted), and the key's Ctrl and Alt.
constexpr void put_character(KeyTable& table, int32_t character, int32_t scan, int32_t ctrl,
                             int32_t alt) {
    KeyTranslationRow& row = table[character];
    row.v[1] = scan;
    row.v[2] = character;
    row.v[3] = character;
    row.v[4] = ctrl;
    row.v[5] = alt;
}

constexpr KeyTable build_table() {
    KeyTable table{};
    for (int32_t row = 0; row < KBD_KEY_TABLE_ROWS; ++row) {
        int32_t id = row < 256 ? row : row < 512 ? row - 256 : row - 512;
        table[row].v[0] = id;
    }
    for (const MainKey& key : kMainKeys) {
        put_character(table, key.plain, key.scan, key.ctrl, key.alt);
        if (key.shifted != key.plain)
            put_character(table, key.shifted, key.scan, key.ctrl, key.alt);
    }
    // Tab: Shift+Tab is the back-tab key (0x0F00), Ctrl+Tab 0x9400, Alt+Tab nothing.
    table[9].v[1] = 0x0F;
    table[9].v[2] = 9;
    table[9].v[3] = 0x0F00;
    table[9].v[4] = 0x9400;
    table[9].v[5] = 0;
    for (int32_t letter = 0; letter < 26; ++letter) {
        int32_t scan = kLetterScans[letter];
        put_character(table, 'a' + letter, scan, letter + 1, scan << 8);
        put_character(table, 'A' + letter, scan, letter + 1, scan << 8);
        table['A' + letter].v[0] = 'a' + letter;  // a letter's key id is its lower case
    }
    for (int32_t scan = 0x3B; scan <= 0x44; ++scan) {  // F1 to F10
        KeyTranslationRow& row = table[256 + scan];
        row.v[1] = scan;
        row.v[2] = scan << 8;
        row.v[3] = (scan + 25) << 8;
        row.v[4] = (scan + 35) << 8;
        row.v[5] = (scan + 45) << 8;
    }
    for (const ExtendedKey& key : kExtendedKeys) {
        KeyTranslationRow& row = table[256 + key.scan_byte];
        row.v[1] = key.make;
        row.v[2] = key.plain;
        row.v[3] = key.shifted;
        row.v[4] = key.ctrl;
        row.v[5] = key.alt;
    }
    for (int32_t n = 0; n < 16; ++n) {
        const KeypadKey& key = kKeypadKeys[n];
        KeyTranslationRow& row = table[512 + n];
        row.v[1] = key.make;
        row.v[2] = key.plain;
        row.v[3] = key.shifted;
        row.v[4] = key.ctrl;
        row.v[5] = key.alt;
        row.v[6] = key.numlock;
        row.v[9] = key.numlock_shifted;
    }
    return table;
}

constexpr KeyTable kTable = build_table();

// A few rows checked where the table is made.
static_assert(kTable['a'].v[1] == 0x1E && kTable['A'].v[4] == 1 && kTable['A'].v[0] == 'a');
static_assert(kTable[8].v[4] == 0x7F && kTable[9].v[3] == 0x0F00 && kTable[13].v[5] == 0);
static_assert(kTable[256 + 0x3B].v[3] == 0x5400 && kTable[256 + 0x85].v[1] == 0x57);
static_assert(kTable[527].v[5] == 0xA600 && kTable[512].v[9] == 0x5200);

}  // namespace

const KeyTranslationRow* const kbd_key_table = kTable.data();
