// Viewports and world coordinates: the window transform of the destination image.
#pragma once

#include <cstdint>

// WINDOW [[SCREEN] (x1, y1)-(x2, y2)]; mask bit 1 coordinates given, bit 2 SCREEN.
void basic_window(float x1, float y1, float x2, float y2, uint32_t mask);
