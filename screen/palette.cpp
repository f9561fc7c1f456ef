// Palettes and colour functions. The default tables are constant data made at
// compile time from the VGA's 6-bit levels; the per-mode rules of PALETTE and COLOR
// are tables too. Relies on the image records and the handle rule.
#include "screen/palette.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/images.h"

// Filled by pal_load_defaults from the compile-time table; the 256 VGA power-on colours as
// 0xAARRGGBB with alpha 255, read by the default palettes, COLOR and PALETTE in the Default form.
uint32_t pal_default_table[256];
// The 64 EGA colours, indexed by the 6-bit EGA colour number; read by mode 9's default palette and
// by the Ega forms of PALETTE and COLOR.
uint32_t pal_ega_table[64];
// For each code 0 to 8, the two levels a mono code shows: row 0 takes level code / 3, row 1 takes
// level code % 3; e.g. code 5 gives 0x808080 and 0xFFFFFF. These levels have no alpha bits.
uint32_t pal_mono_blink[2][9];

namespace {

// ---- Constant data ----

struct Rgb6 {
    uint8_t r, g, b;
};

// The VGA's power-on palette in 6-bit levels: the 16 EGA colours, a grey ramp, then
// nine hue rings of 24 colours (three brightnesses, each at full, medium and low
// saturation), each ring walking blue, magenta, red, yellow, green, cyan with the
// five levels below (lowest to highest); the last 8 entries are black.
constexpr Rgb6 kEga16[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                             {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                             {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                             {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
// Entries 16 to 31 of the default table, the same level in red, green and blue; level 5 gives 0x14
// (see level8).
constexpr uint8_t kGreyRamp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
constexpr uint8_t kRingLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};
// Position in a ring: which level (index into kRingLevels) red, green and blue take.
constexpr uint8_t kRingSteps[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

// Rounds a 0 to 63 level to 0 to 255 by adding 31 before dividing by 63: 42 gives 10741 / 63 = 170
// (0xAA), 21 gives 85 (0x55), 63 gives 255.
constexpr uint32_t level8(uint32_t v6) {
    return (v6 * 255 + 31) / 63;
}

// Opaque 0xAARRGGBB with red in bits 16 to 23; e.g. {42, 21, 0} gives 0xFFAA5500.
constexpr uint32_t rgb8(Rgb6 c) {
    return 0xFF000000u | level8(c.r) << 16 | level8(c.g) << 8 | level8(c.b);
}

// Built at compile time: 16 EGA colours, 16 greys, then 9 rings of 24 from index 32 to 247, then 8
// opaque blacks at 248 to 255.
constexpr std::array<uint32_t, 256> make_default_table() {
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 16; ++i) table[i] = rgb8(kEga16[i]);
    for (int i = 0; i < 16; ++i) table[16 + i] = rgb8({kGreyRamp[i], kGreyRamp[i], kGreyRamp[i]});
    for (int ring = 0; ring < 9; ++ring)
        for (int step = 0; step < 24; ++step) {
            // Each ring step picks one of the ring's five levels per channel; ring 0, step 0 takes
            // levels {0, 0, 4}, i.e. {0, 0, 63}, pure blue at index 32.
            const uint8_t* levels = kRingLevels[ring];
            table[32 + ring * 24 + step] =
                rgb8({levels[kRingSteps[step][0]], levels[kRingSteps[step][1]],
                      levels[kRingSteps[step][2]]});
        }
    // Index 248 is the first past the rings (32 + 9 * 24), so the last eight entries stay black
    // but opaque.
    for (int i = 248; i < 256; ++i) table[i] = 0xFF000000u;
    return table;
}

// Colour number bits 0, 1, 2 add 0xAA to blue, green, red; bits 3, 4, 5 add 0x55.
constexpr std::array<uint32_t, 64> make_ega_table() {
    // E.g. n = 20 (bits 2 and 4): red 0xAA, green 0x55, blue 0, giving 0xFFAA5500.
    std::array<uint32_t, 64> table{};
    for (uint32_t n = 0; n < 64; ++n) {
        uint32_t blue = (n & 1 ? 0xAA : 0) + (n & 8 ? 0x55 : 0);
        uint32_t green = (n & 2 ? 0xAA : 0) + (n & 16 ? 0x55 : 0);
        uint32_t red = (n & 4 ? 0xAA : 0) + (n & 32 ? 0x55 : 0);
        table[n] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return table;
}

// Both tables are checked at compile time by the static_asserts below against known entries, so a
// slip in the level tables or the rounding fails the build.
constexpr std::array<uint32_t, 256> kDefaultTable = make_default_table();
constexpr std::array<uint32_t, 64> kEgaTable = make_ega_table();
// The three mono levels indexed by pal_mono_blink's v / 3 and v % 3.
constexpr uint32_t kMonoLevels[3] = {0x000000, 0x808080, 0xFFFFFF};

static_assert(kDefaultTable[6] == 0xFFAA5500u && kDefaultTable[17] == 0xFF141414u &&
              kDefaultTable[24] == 0xFF717171u && kDefaultTable[32] == 0xFF0000FFu);
static_assert(kEgaTable[6] == 0xFFAAAA00u && kEgaTable[20] == 0xFFAA5500u &&
              kEgaTable[56] == 0xFF555555u && kEgaTable[63] == 0xFFFFFFFFu);

// ---- PALETTE: per mode, the attribute range, the colour's form and range ----

enum class PaletteColour : uint8_t {
    Rgb6,     // red + 256 green + 65536 blue, 6 bits each, stored as 24 bits
    Mono10,   // a code 0 to 8 into entry attribute + 4
    Ega,      // 0 to 63 through the EGA table
    Default,  // 0 to 15 through the default table
};

struct PaletteRule {
    uint16_t mode;
    uint32_t max_attribute;
    PaletteColour colour;
    uint32_t max_colour;  // for Mono10, Ega and Default
};

// Searched in order by mode; a mode not listed has no PALETTE rule, so set_attribute raises error
// 5 for it.
constexpr PaletteRule kPaletteRules[] = {
    {13, 255, PaletteColour::Rgb6, 0},   {256, 255, PaletteColour::Rgb6, 0},
    {12, 15, PaletteColour::Rgb6, 0},    {11, 1, PaletteColour::Rgb6, 0},
    {10, 3, PaletteColour::Mono10, 8},   {9, 15, PaletteColour::Ega, 63},
    {0, 15, PaletteColour::Ega, 63},     {8, 15, PaletteColour::Default, 15},
    {7, 15, PaletteColour::Default, 15}, {1, 15, PaletteColour::Default, 15},
    {2, 1, PaletteColour::Default, 15},
};

// Linear search; null for an unknown mode.
const PaletteRule* find_palette_rule(uint16_t mode) {
    for (const PaletteRule& rule : kPaletteRules)
        if (rule.mode == mode) return &rule;
    return nullptr;
}

// A 6-bit level to 8 bits as the VGA's digital-to-analogue step does it.
uint32_t scale_level6(uint32_t v) {
    // v is a 6-bit level, 0 to 63, masked by the caller.
    long double level = static_cast<long double>(v) * 4.0634918212890625L - 0.49999991059303284L;
    return static_cast<uint32_t>(num_round_extended_to_quad(level));
}

// PALETTE attribute, colour on `image` (not 32-bit); false after raising 5.
bool set_attribute(ImageRecord& image, int64_t attribute, int64_t colour) {
    // The rule is looked up before any range test, so an image whose mode has no rule always fails
    // with error 5.
    const PaletteRule* rule = find_palette_rule(image.mode);
    uint32_t value = static_cast<uint32_t>(colour);
    if (!rule || attribute < 0 || attribute > static_cast<int64_t>(rule->max_attribute)) {
        rt_raise_error(5);
        return false;
    }
    // set_attribute uses the palette without a null test; basic_palette and basic_palette_using
    // test for a palette before calling it.
    uint32_t* entries = image.palette->entries;
    switch (rule->colour) {
        case PaletteColour::Rgb6:
            // Rejects any bit above bit 5 in each byte and anything in the top byte, so only red +
            // 256 green + 65536 blue with each part 0 to 63 passes; the stored entry swaps the
            // byte order into 0xRRGGBB without alpha.
            if (colour < 0 || colour > 0xFFFFFFFF || (value & 0xFFC0C0C0u)) break;
            entries[attribute] = scale_level6(value & 63) << 16 |
                                 scale_level6((value >> 8) & 63) << 8 |
                                 scale_level6((value >> 16) & 63);
            return true;
        case PaletteColour::Mono10:
            // Mode 10's attributes 0 to 3 address entries 4 to 7, which hold a mono code 0 to 8
            // rather than a colour.
            if (colour < 0 || colour > static_cast<int64_t>(rule->max_colour)) break;
            entries[attribute + 4] = value;
            return true;
        case PaletteColour::Ega:
            if (colour < 0 || colour > static_cast<int64_t>(rule->max_colour)) break;
            entries[attribute] = pal_ega_table[value];
            return true;
        case PaletteColour::Default:
            if (colour < 0 || colour > static_cast<int64_t>(rule->max_colour)) break;
            entries[attribute] = pal_default_table[value];
            return true;
    }
    // Reached by every out-of-range colour, through the breaks above.
    rt_raise_error(5);
    return false;
}

// ---- COLOR: per mode, what each argument may be and where it goes ----

enum class Foreground : uint8_t { Set, Palette0Default };
enum class Background : uint8_t {
    Set,              // into bg_color
    Palette4Code,     // mode 10: a code into entry 4
    Palette0Ega,      // entry 0 = EGA table
    Palette0Default,  // entry 0 = default table
    Mode1Select,      // odd: entries 1 to 3 = default 3, 5, 7; even: 2, 4, 6
    TextAnd7,         // bg_color = background AND 7
};

struct ColorRule {
    // Mode number compared with the image's mode.
    uint16_t mode;
    // Only mode 0 accepts a third COLOR argument; elsewhere it raises error 5.
    bool border_allowed;
    // Upper limit for a given foreground; with kAny every value passes.
    uint32_t max_foreground;  // 0xFFFFFFFF: any value
    // Upper limit for a given background.
    uint32_t max_background;
    // Where a given foreground goes.
    Foreground foreground;
    // Where a given background goes.
    Background background;
};

constexpr uint32_t kAny = 0xFFFFFFFFu;
constexpr ColorRule kColorRules[] = {
    {32, false, kAny, kAny, Foreground::Set, Background::Set},
    {13, false, 255, 255, Foreground::Set, Background::Set},
    {256, false, 255, 255, Foreground::Set, Background::Set},
    {12, false, 15, 15, Foreground::Set, Background::Set},
    {11, false, 1, 1, Foreground::Set, Background::Set},
    {10, false, 3, 8, Foreground::Set, Background::Palette4Code},
    {9, false, 15, 63, Foreground::Set, Background::Palette0Ega},
    {8, false, 15, 15, Foreground::Set, Background::Palette0Default},
    {7, false, 15, 15, Foreground::Set, Background::Palette0Default},
    {2, false, 1, 15, Foreground::Set, Background::Palette0Default},
    {1, false, 15, kAny, Foreground::Palette0Default, Background::Mode1Select},
    {0, true, 31, 15, Foreground::Set, Background::TextAnd7},
};

const ColorRule* find_color_rule(uint16_t mode) {
    for (const ColorRule& rule : kColorRules)
        if (rule.mode == mode) return &rule;
    return nullptr;
}

// The record a colour function works on; 0 after raising 258.
int32_t colour_image(int64_t handle, uint32_t mask) {
    // Bit 0 of mask is passed to the handle rule as the flag for the handle argument, with the
    // destination's index as the fallback.
    return img_resolve_handle(handle, mask & 1, img_dest_index);
}

// The palette entry a colour names on a palette image; false after raising 5.
bool palette_colour(const ImageRecord& image, uint32_t colour) {
    // The colour is an entry number here: it must fit the image's colour mask and the 256-entry
    // palette.
    if (colour > image.color_mask || colour > 255 || !image.palette) {
        rt_raise_error(5);
        return false;
    }
    return true;
}

// On 32-bit images the channel is taken from the colour itself (shift 16 on 0xFF336699 gives
// 0x33); on palette images the colour names an entry and the channel comes from that entry.
int32_t colour_part(uint32_t colour, int64_t handle, uint32_t mask, int shift) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    if (image.bytes_per_pixel == 4) return static_cast<int32_t>((colour >> shift) & 255);
    if (!palette_colour(image, colour)) return 0;
    return static_cast<int32_t>((image.palette->entries[colour] >> shift) & 255);
}

// Clamps to a byte: 300 gives 255, -4 gives 0.
int32_t clamp_channel(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

void pal_load_defaults() {
    // Copies the constant tables into the writable ones read elsewhere.
    for (int i = 0; i < 256; ++i) pal_default_table[i] = kDefaultTable[i] | 0xFF000000u;
    for (int i = 0; i < 64; ++i) pal_ega_table[i] = kEgaTable[i] | 0xFF000000u;
    // Row 0 takes v / 3 and row 1 takes v % 3, so codes 0, 4 and 8 give equal levels in both rows.
    for (int v = 0; v < 9; ++v) {
        pal_mono_blink[0][v] = kMonoLevels[v / 3];
        pal_mono_blink[1][v] = kMonoLevels[v % 3];
    }
}

void pal_set_default_palette(ImageRecord& image) {
    // No palette or a 32-bit image: nothing to reset.
    if (!image.palette || image.mode == IMG_MODE_32BIT) return;
    uint32_t* entries = image.palette->entries;
    switch (image.mode) {
        case 1: {
            // Mode 1's four entries take default colours 0, 3, 5 and 7.
            constexpr int kFrom[4] = {0, 3, 5, 7};
            for (int i = 0; i < 4; ++i) entries[i] = pal_default_table[kFrom[i]];
            break;
        }
        case 2:
        case 11:
            // These entries carry no alpha bits; pal_get_entry ORs 255 in when reading them.
            entries[0] = 0x000000;
            entries[1] = 0xFFFFFF;
            break;
        case 9:
            for (int i = 0; i < 6; ++i) entries[i] = pal_ega_table[i];
            entries[6] = pal_ega_table[20];
            entries[7] = pal_ega_table[7];
            // Entries 8 to 15 take EGA colours 56 to 63.
            for (int i = 8; i < 16; ++i) entries[i] = pal_ega_table[48 + i];
            break;
        case 10: {
            constexpr uint32_t kCodes[4] = {0, 4, 6, 8};
            // Mode 10's entries 4 to 7 hold mono codes 0, 4, 6 and 8, the form set_attribute's
            // Mono10 rule stores.
            for (int i = 0; i < 4; ++i) entries[4 + i] = kCodes[i];
            break;
        }
        case 13:
        case IMG_MODE_8BIT:
            memcpy(entries, pal_default_table, sizeof pal_default_table);
            break;
        default:  // 0, 7, 8, 12
            // Only the first 16 entries are reset; the rest of the palette keeps its values.
            memcpy(entries, pal_default_table, 16 * sizeof(uint32_t));
            break;
    }
}

void basic_palette(int32_t attribute, int32_t colour, uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    // A mask of 0 is PALETTE with no arguments: it restores the mode's default palette.
    if (mask == 0) {
        pal_set_default_palette(*img_dest);
        return;
    }
    if (img_dest->bytes_per_pixel == 4 || !img_dest->palette) {
        rt_raise_error(5);
        return;
    }
    // Only the low 8 bits of the attribute are kept, so -1 reaches set_attribute as 255.
    set_attribute(*img_dest, attribute & 255, colour);
}

void basic_palette_using(const uint8_t* elements, int64_t byte_count, int32_t element_bits) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    // Text pages take 16 elements; other images one per colour, e.g. a colour mask of 15 gives 16.
    int64_t count = image.is_text ? 16 : static_cast<int64_t>(image.color_mask) + 1;
    bool wide = element_bits == 32;
    bool needs_wide =
        image.mode == 11 || image.mode == 12 || image.mode == 13 || image.mode == IMG_MODE_8BIT;
    // The array must hold count elements of element_bits bits: 16 elements of 32 bits need 64
    // bytes. Modes 11, 12, 13 and IMG_MODE_8BIT accept only 32-bit elements.
    if (image.bytes_per_pixel == 4 || !image.palette || (element_bits != 16 && !wide) ||
        byte_count < count * element_bits / 8 || !elements || (needs_wide && !wide)) {
        rt_raise_error(5);
        return;
    }
    for (int64_t attribute = 0; attribute < count; ++attribute) {
        int64_t value;
        if (wide) {
            int32_t element;
            // memcpy reads each element without assuming the byte array is aligned.
            memcpy(&element, elements + attribute * 4, 4);
            value = element;
        } else {
            int16_t element;
            memcpy(&element, elements + attribute * 2, 2);
            value = element;
        }
        // -1 leaves that attribute as it is.
        if (value == -1) continue;
        if (value < -1) {
            rt_raise_error(5);
            return;
        }
        // Stops at the first failing element; the attributes set before it keep their new values.
        if (!set_attribute(image, attribute, value)) return;
    }
}

void basic_color(uint32_t foreground, uint32_t background, uint32_t border, uint32_t mask) {
    // Bits 0, 1 and 2 of mask tell which of foreground, background and border were given; none
    // given does nothing.
    if (rt_error_pending() || !img_dest || (mask & 7) == 0) return;
    ImageRecord& image = *img_dest;
    const ColorRule* rule = find_color_rule(image.mode);
    bool has_fg = mask & 1, has_bg = mask & 2, has_border = mask & 4;
    // All given arguments are checked before anything is written, so an error leaves the image
    // unchanged.
    if (!rule || (has_border && !rule->border_allowed) ||
        (has_fg && foreground > rule->max_foreground) ||
        (has_bg && background > rule->max_background)) {
        rt_raise_error(5);
        return;
    }
    uint32_t* entries = image.palette ? image.palette->entries : nullptr;
    if (has_fg) {
        // In mode 1 the foreground sets palette entry 0 from the default table rather than
        // fg_color.
        if (rule->foreground == Foreground::Set)
            image.fg_color = foreground;
        else if (entries)
            entries[0] = pal_default_table[foreground];
    }
    if (!has_bg) return;
    switch (rule->background) {
        case Background::Set:
            image.bg_color = background;
            break;
        case Background::Palette4Code:
            if (entries) entries[4] = background;
            break;
        case Background::Palette0Ega:
            if (entries) entries[0] = pal_ega_table[background];
            break;
        case Background::Palette0Default:
            if (entries) entries[0] = pal_default_table[background];
            break;
        case Background::Mode1Select:
            if (entries)
                for (int i = 1; i <= 3; ++i)
                    entries[i] = pal_default_table[(background & 1) ? 2 * i + 1 : 2 * i];
            break;
        case Background::TextAnd7:
            image.bg_color = background & 7;
            break;
    }
}

void gfx_reset_page_colors() {
    if (!img_dest) return;
    ImageRecord& image = *img_dest;
    // 15 on black is the default; the cases below override it per mode.
    image.fg_color = 15;
    image.bg_color = 0;
    switch (image.mode) {
        case 0:
            image.fg_color = 7;
            break;
        case 1:
        case 10:
            image.fg_color = 3;
            break;
        case 2:
        case 11:
            image.fg_color = 1;
            break;
        case IMG_MODE_32BIT:
            image.fg_color = 0xFFFFFFFFu;
            image.bg_color = 0xFF000000u;
            break;
        default:
            break;
    }
    // The draw colour follows the reset foreground.
    image.draw_color = image.fg_color;
}

int32_t pal_nearest_in_image(int32_t r, int32_t g, int32_t b, int32_t index) {
    if (!img_index_valid(index)) return 0;
    const ImageRecord& image = *img_record(index);
    if (!image.palette) return 0;
    // Text pages search 16 entries; other images up to the colour mask, at most 255.
    uint32_t last = image.is_text ? 15 : image.color_mask > 255 ? 255 : image.color_mask;
    // Above the largest sum of three channel distances (765), so entry 0 is always taken as the
    // first candidate.
    int64_t best_distance = 1000;
    int32_t best = 0;
    for (uint32_t entry = 0; entry <= last; ++entry) {
        uint32_t c = image.palette->entries[entry];
        // Distance is the sum of the absolute differences of red, green and blue.
        int64_t distance = std::abs(static_cast<int64_t>(r) - ((c >> 16) & 255)) +
                           std::abs(static_cast<int64_t>(g) - ((c >> 8) & 255)) +
                           std::abs(static_cast<int64_t>(b) - (c & 255));
        // Strict less-than keeps the lower entry on a tie; an exact match ends the search.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int32_t>(entry);
            if (distance == 0) break;
        }
    }
    return best;
}

int32_t pal_nearest_in_dest(int32_t r, int32_t g, int32_t b) {
    return pal_nearest_in_image(r, g, b, img_dest_index);
}

uint32_t pal_compose_rgb(int32_t r, int32_t g, int32_t b, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    r = clamp_channel(r), g = clamp_channel(g), b = clamp_channel(b);
    // On 32-bit images the result is an opaque colour; on palette images it is the nearest entry
    // number.
    if (img_record(index)->bytes_per_pixel == 4)
        return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
               static_cast<uint32_t>(b);
    return static_cast<uint32_t>(pal_nearest_in_image(r, g, b, index));
}

uint32_t pal_compose_rgba(int32_t r, int32_t g, int32_t b, int32_t a, int64_t handle,
                          uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    r = clamp_channel(r), g = clamp_channel(g), b = clamp_channel(b), a = clamp_channel(a);
    const ImageRecord& image = *img_record(index);
    if (image.bytes_per_pixel == 4)
        return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
               static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    // On a palette image, a fully transparent colour is the image's clear colour when one is set
    // (not -1); otherwise alpha is ignored.
    if (a == 0 && image.clear_color != -1) return static_cast<uint32_t>(image.clear_color);
    return static_cast<uint32_t>(pal_nearest_in_image(r, g, b, index));
}

int32_t pal_get_alpha(uint32_t colour, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    if (image.bytes_per_pixel == 4) return static_cast<int32_t>(colour >> 24);
    // Palette colours are entry numbers and must fit the colour mask.
    if (colour > image.color_mask) {
        rt_raise_error(5);
        return 0;
    }
    // Only the clear colour reads as transparent.
    return static_cast<int64_t>(colour) == image.clear_color ? 0 : 255;
}

int32_t pal_get_red(uint32_t colour, int64_t handle, uint32_t mask) {
    return colour_part(colour, handle, mask, 16);
}
int32_t pal_get_green(uint32_t colour, int64_t handle, uint32_t mask) {
    return colour_part(colour, handle, mask, 8);
}
int32_t pal_get_blue(uint32_t colour, int64_t handle, uint32_t mask) {
    return colour_part(colour, handle, mask, 0);
}

uint32_t pal_get_entry(int32_t entry, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    if (!image.palette || entry < 0 || entry > 255) {
        rt_raise_error(5);
        return 0;
    }
    // Alpha is forced to 255, so entries stored without alpha bits read as opaque.
    return image.palette->entries[entry] | 0xFF000000u;
}

uint32_t pal_set_entry(int32_t entry, uint32_t colour, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = colour_image(handle, mask);
    if (!index) return 0;
    ImageRecord& image = *img_record(index);
    if (!image.palette || entry < 0 || entry > 255) {
        rt_raise_error(5);
        return 0;
    }
    // The value is stored as given, alpha bits included, and returned.
    image.palette->entries[entry] = colour;
    return colour;
}

void pal_copy_palette(int64_t source, int64_t dest, uint32_t mask) {
    if (rt_error_pending()) return;
    // Bit 0 of mask flags the source handle (fallback: the source image), bit 1 the destination
    // handle (fallback: the destination image).
    int32_t from = img_resolve_handle(source, mask & 1, img_source_index);
    if (!from) return;
    int32_t to = img_resolve_handle(dest, mask & 2, img_dest_index);
    if (!to) return;
    Palette* from_palette = img_record(from)->palette;
    Palette* to_palette = img_record(to)->palette;
    if (!from_palette || !to_palette) {
        rt_raise_error(5);
        return;
    }
    // Images sharing one palette need no copy; otherwise the whole Palette record is copied.
    if (from_palette != to_palette) memcpy(to_palette, from_palette, sizeof(Palette));
}
