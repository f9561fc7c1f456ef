// Viewports and world coordinates. WINDOW only so far (WIDTH re-applies the window
// after a font change); VIEW, VIEW PRINT, CLS, LOCATE and the position functions
// come with text output. Relies on the image records.
#include "screen/viewports.h"

#include <utility>

#include "core/errors.h"
#include "screen/images.h"

void basic_window(float x1, float y1, float x2, float y2, uint32_t mask) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    bool coordinates = mask & 1, screen = mask & 2;
    if (image.is_text || (screen && !coordinates)) {
        rt_raise_error(5);
        return;
    }
    // The last point in pixel units relative to the view origin.
    float point_x = image.last_x, point_y = image.last_y;
    if (image.coord_mode == 2) {
        point_x = image.last_x * image.window_scale_x + image.window_offset_x;
        point_y = image.last_y * image.window_scale_y + image.window_offset_y;
    }
    if (coordinates) {
        if (x1 == x2 || y1 == y2) {
            rt_raise_error(5);
            return;
        }
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        // World y grows upwards unless SCREEN: the larger y maps to the view's top.
        if (!screen) std::swap(y1, y2);
        float view_width = static_cast<float>(image.view_x2 - image.view_x1);
        float view_height = static_cast<float>(image.view_y2 - image.view_y1);
        image.coord_mode = 2;
        image.window_scale_x = view_width / (x2 - x1);
        image.window_scale_y = view_height / (y2 - y1);
        image.window_offset_x = -x1 * image.window_scale_x;
        image.window_offset_y =
            screen ? -y1 * image.window_scale_y : -y2 * image.window_scale_y + view_height;
        image.window_x1 = x1;
        image.window_y1 = y1;
        image.window_x2 = x2;
        image.window_y2 = y2;
        bool identity = x1 == 0 && y1 == 0 && x2 == image.width - 1 && y2 == image.height - 1 &&
                        image.window_scale_x == 1 && image.window_scale_y == 1 &&
                        image.window_offset_x == 0 && image.window_offset_y == 0;
        if (!identity) {
            image.last_x = (point_x - image.window_offset_x) / image.window_scale_x;
            image.last_y = (point_y - image.window_offset_y) / image.window_scale_y;
            return;
        }
    }
    image.coord_mode = 1;
    image.window_scale_x = image.window_scale_y = 1.0f;
    image.window_offset_x = image.window_offset_y = 0.0f;
    image.window_x1 = image.window_y1 = 0.0f;
    image.window_x2 = static_cast<float>(image.width - 1);
    image.window_y2 = static_cast<float>(image.height - 1);
    if (image.view_x1 == 0 && image.view_y1 == 0 && image.view_x2 == image.width - 1 &&
        image.view_y2 == image.height - 1 && image.view_origin_x == 0 && image.view_origin_y == 0)
        image.coord_mode = 0;
    image.last_x = point_x;
    image.last_y = point_y;
}
