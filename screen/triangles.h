// Textured triangles: a triangle of the destination image filled with the pixels of a
// triangle of the source image (affine mapping, nearest-pixel sampling), the source
// repeating in both directions when a source point lies outside it.
#pragma once

#include <cstdint>

// Option bits.
constexpr uint32_t GFX_TRIANGLE_SEAMLESS = 1;     // leave out the bottom row and right end
constexpr uint32_t GFX_TRIANGLE_SOURCE = 2;       // source handle given
constexpr uint32_t GFX_TRIANGLE_DESTINATION = 4;  // destination handle given

// Vertex k shows source point (sxk, syk) at destination pixel (dxk, dyk). Source
// points lie between about -16383.9986 and +16382.9986, destination coordinates
// between -16383 and 16383 (error 5 beyond); error 258 for a bad image handle, 5 for
// a text page or images of different pixel sizes. Clipped to the destination; no
// pending-error test of its own.
void gfx_map_triangle(float sx1, float sy1, float sx2, float sy2, float sx3, float sy3,
                      int32_t source_handle, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2,
                      int32_t dx3, int32_t dy3, int32_t dest_handle, uint32_t options);
