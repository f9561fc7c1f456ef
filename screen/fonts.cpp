// Fonts. Placeholder until the FontTable is built: no font can be loaded yet, so no
// font carries style bits and every text is code-page bytes.
#include "screen/fonts.h"

uint32_t font_style_bits(int32_t) {
    return 0;
}
