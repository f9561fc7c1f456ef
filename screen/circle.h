// CIRCLE: circles, ellipses, arcs and pie outlines on the destination image, with the
// constants its angles and default aspects are built from (DRAW shares them).
#pragma once

#include <cstdint>

constexpr double GFX_PI = 3.141592653589793;
constexpr double GFX_TWO_PI = 6.283185307179586;

// Default aspect (vertical over horizontal radius) by the shape of the screen's
// pixels: 320 x 200 modes 1, 7 and 13; 640 x 200 modes 2 and 8; 640 x 350 modes 9
// and 10. Every other mode and image has square pixels (aspect 1).
constexpr double GFX_ASPECT_320X200 = 5.0 / 6.0;
constexpr double GFX_ASPECT_640X200 = 5.0 / 12.0;
constexpr double GFX_ASPECT_640X350 = 35.0 / 48.0;

// The default aspect of an image mode.
double gfx_circle_default_aspect(uint16_t mode);

// Bits of CIRCLE's given mask.
constexpr uint32_t GFX_CIRCLE_STEP = 1;
constexpr uint32_t GFX_CIRCLE_COLOR = 2;
constexpr uint32_t GFX_CIRCLE_START = 4;
constexpr uint32_t GFX_CIRCLE_END = 8;
constexpr uint32_t GFX_CIRCLE_ASPECT = 16;

// CIRCLE [STEP](x, y), radius[, colour[, start[, end[, aspect]]]]. Angles in radians
// run counter-clockwise from the positive x axis, at most 2 pi in size (error 5
// beyond); a negative angle adds a radius line to that end of the arc. The radius is
// measured on the horizontal scale; the aspect shortens one half-axis. Leaves the
// last point at the centre, and the draw colour at the colour unless the whole
// figure lies outside the view.
void basic_circle(double x, double y, double radius, uint32_t color, double start, double end,
                  double aspect, uint32_t given);
