// The state every run of the DRAW fuzz target starts from, shared with the tests that
// replay its seeds: the seed's first byte picks the image (the 320 x 200 palette
// screen, a 32-bit image, or the screen under the window (-1, -1)-(1, 1)), which is
// cleared, with angle 0, scale 1, colour 15 and the pen at (10, 10).
#pragma once

#include <cstdint>
#include <cstring>

#include "screen/images.h"
#include "screen/viewports.h"

inline void draw_start(uint8_t selector, int32_t image32) {
    img_set_dest(selector % 3 == 1 ? image32 : img_page_table[0]);
    ImageRecord& image = *img_dest;
    memset(image.pixels, 0,
           static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel);
    basic_window(0, 0, 0, 0, 0);
    if (selector % 3 == 2) basic_window(-1, -1, 1, 1, 1);
    image.draw_angle = 0;
    image.draw_scale = 1;
    image.draw_color = 15;
    image.last_x = 10;
    image.last_y = 10;
}
