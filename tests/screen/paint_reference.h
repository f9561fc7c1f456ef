// The breadth-first flood PAINT had before its run fill, kept as a reference for
// the tests: basic_paint and basic_paint_tile with the same argument taking
// (gfx_paint_take) and the old flood.
#pragma once

#include <cstdint>

struct BasicString;

namespace paint_reference {

void paint(float x, float y, uint32_t color, uint32_t border, const BasicString* background,
           uint32_t given);
void paint_tile(float x, float y, const BasicString* tile, uint32_t border,
                const BasicString* background, uint32_t given);

}  // namespace paint_reference
