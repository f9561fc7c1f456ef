// DRAW: the pen language that moves over the destination image and draws lines
// behind it (relative moves in eight directions, moves to a point, turning, scaling,
// colour, a flood fill at the pen and the execution of another string variable).
// Numbers may be literals or 3-byte references to variables in the DS segment.
#pragma once

#include <cstdint>

struct BasicString;

// How deep X may nest: one more suspended string is error 6.
constexpr int32_t GFX_DRAW_MAX_NESTING = 8192;
// Commands run between two looks at the stop flag, so that a string whose X fan-out
// would run for ages still ends when the program is being stopped.
constexpr int32_t GFX_DRAW_STOP_CHECK_INTERVAL = 4096;

// The text being read: bytes, length and read position.
struct DrawCursor {
    const uint8_t* text;
    uint32_t length;
    uint32_t position;
};

// One number read by gfx_draw_read_number.
struct DrawNumber {
    double value;
    bool incomplete;  // a sign, a trailing point or a bad reference: a syntax error
    bool empty;       // no digit and no reference was read
};

// Reads one number at the cursor (blanks and tabs skipped anywhere in it, a sign
// first, one point, or "=" and a variable reference of the DS segment) and leaves the
// position at the first character it did not take.
DrawNumber gfx_draw_read_number(DrawCursor* cursor);

// DRAW commands. The pen starts at the destination's last point and its end becomes
// the last point; angle, scale and colour persist in the image record. Errors: 5 for
// a text page or bad syntax, 6 for X nested too deep; an error (or a stop of the
// program) leaves the lines drawn so far and the last point as it was.
void basic_draw(const BasicString* commands);
