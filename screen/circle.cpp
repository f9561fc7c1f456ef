// CIRCLE. Relies on the pixel layer (clipped pixel writes, solid lines, the drawable
// rectangle) and the rounding helpers for every float-to-integer conversion. One
// quarter arc is stepped by rotating a unit vector and mirrored into the four
// quadrants; each point is plotted one step late so that a chain of touching pixels
// is thinned.
//
// The step count grows with the radius, so a huge radius would mean billions of
// steps even when no part of the figure can be seen. A quarter arc of more than
// kPlainSteps steps is therefore stepped only where some mirror of it can touch the
// view: the angle ranges are solved for directly and each point there is computed
// from its own angle (a rotation chained over millions of steps drifts by pixels).
// Figures whose centre or half-axes lie beyond kMaxSpan pixels, or are not finite,
// draw nothing: double precision no longer places their pixels.
#include "screen/circle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/images.h"
#include "screen/lines.h"

namespace {

struct ModeAspect {
    uint16_t mode;
    double aspect;
};

constexpr ModeAspect kModeAspects[] = {
    {1, GFX_ASPECT_320X200},  {7, GFX_ASPECT_320X200}, {13, GFX_ASPECT_320X200},
    {2, GFX_ASPECT_640X200},  {8, GFX_ASPECT_640X200}, {9, GFX_ASPECT_640X350},
    {10, GFX_ASPECT_640X350},
};

constexpr int64_t kPlainSteps = 1 << 16;
constexpr double kMaxSpan = 4503599627370496.0;  // 2^52
constexpr double kHalfPi = GFX_PI / 2;

// Truncation toward zero through the checked conversion: the truncated value is an
// integer, which the rounding helper converts exactly (NaN and out-of-range values
// give the most negative integer instead of undefined behaviour).
int64_t truncate(double value) {
    return num_round_extended_to_quad(std::trunc(static_cast<long double>(value)));
}

int64_t round_half_away(double value) {
    return truncate(value < 0 ? value - 0.5 : value + 0.5);
}

// Everything a step of the arc needs.
struct Arc {
    int64_t cx, cy;
    double rx, ry;
    double start, end;
    bool exchanged;  // the arc runs from the larger angle through 0 to the smaller
    uint32_t color;
};

bool on_arc(const Arc& arc, double angle) {
    if (arc.exchanged) return angle <= arc.start || angle >= arc.end;
    return arc.start <= angle && angle <= arc.end;
}

void plot(int64_t x, int64_t y, uint32_t color) {
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return;
    gfx_plot_pixel_clipped(static_cast<int32_t>(x), static_cast<int32_t>(y), color);
}

// The four angles of one step: A1 and A3 grow with the step, A2 and A4 shrink.
struct StepAngles {
    double a1, a2, a3, a4;
};

// Plots offset (X, Y) into the four quadrants, each mirror only on the arc.
void plot_mirrors(const Arc& arc, int64_t ox, int64_t oy, const StepAngles& at) {
    if (on_arc(arc, at.a1)) plot(arc.cx + ox, arc.cy + oy, arc.color);
    if (on_arc(arc, at.a2)) plot(arc.cx - ox, arc.cy + oy, arc.color);
    if (on_arc(arc, at.a3)) plot(arc.cx - ox, arc.cy - oy, arc.color);
    if (on_arc(arc, at.a4)) plot(arc.cx + ox, arc.cy - oy, arc.color);
}

// The late plotting: a new point within one pixel of the last plotted one only
// replaces the pending point; otherwise the pending point is plotted first.
struct Thinner {
    const Arc& arc;
    int64_t last_x = 0, last_y = 0, pending_x = 0, pending_y = 0;

    void begin(double c, double s, const StepAngles& at) {
        offsets(c, s, &pending_x, &pending_y);
        plot_mirrors(arc, pending_x, pending_y, at);
        last_x = pending_x;
        last_y = pending_y;
    }
    void next(double c, double s, const StepAngles& at) {
        int64_t ox, oy;
        offsets(c, s, &ox, &oy);
        if (std::llabs(ox - last_x) > 1 || std::llabs(oy - last_y) > 1) {
            plot_mirrors(arc, pending_x, pending_y, at);
            last_x = pending_x;
            last_y = pending_y;
        }
        pending_x = ox;
        pending_y = oy;
    }
    void finish(const StepAngles& at) { plot_mirrors(arc, pending_x, pending_y, at); }

    // s is never positive: |Y| is sin x ry rounded half up.
    void offsets(double c, double s, int64_t* ox, int64_t* oy) const {
        *ox = truncate(c * arc.rx + 0.5);
        *oy = truncate(s * arc.ry - 0.5);
    }
};

// The quarter arc of n steps by chained rotation, as every ordinary circle is drawn.
void step_plain(const Arc& arc, int64_t n) {
    double step = kHalfPi / static_cast<double>(n);  // n = 0: no rotation happens
    double sin_step = std::sin(step), cos_step = std::cos(step);
    double c = 1, s = 0;
    StepAngles at{0, GFX_PI, GFX_PI, GFX_TWO_PI};
    Thinner thinner{arc};
    thinner.begin(c, s, at);
    for (int64_t k = 1; k <= n; ++k) {
        double rotated_c = c * cos_step + s * sin_step;
        s = s * cos_step - c * sin_step;
        c = rotated_c;
        at.a1 += step;
        at.a3 += step;
        at.a2 -= step;
        at.a4 -= step;
        thinner.next(c, s, at);
    }
    thinner.finish(at);
}

// Steps k from first to last with each point and its angles computed from k.
void step_range(const Arc& arc, double step, int64_t first, int64_t last) {
    auto angles = [step](int64_t k) {
        double theta = static_cast<double>(k) * step;
        return StepAngles{theta, GFX_PI - theta, GFX_PI + theta, GFX_TWO_PI - theta};
    };
    Thinner thinner{arc};
    for (int64_t k = first; k <= last; ++k) {
        double theta = static_cast<double>(k) * step;
        if (k == first)
            thinner.begin(std::cos(theta), -std::sin(theta), angles(k));
        else
            thinner.next(std::cos(theta), -std::sin(theta), angles(k));
    }
    thinner.finish(angles(last));
}

struct AngleRange {
    double from, to;
};

// The angles in [0, pi/2] at which centre + sign x radius x cos(theta) lies in
// [low, high]; false when there are none.
bool cos_range(double centre, double sign, double radius, double low, double high,
               AngleRange* range) {
    if (radius == 0) {
        *range = {0, kHalfPi};
        return centre >= low && centre <= high;
    }
    double a = (low - centre) / (sign * radius), b = (high - centre) / (sign * radius);
    if (a > b) std::swap(a, b);
    a = std::max(a, 0.0);
    b = std::min(b, 1.0);
    if (a > b) return false;
    *range = {std::acos(b), std::acos(a)};
    return true;
}

// The same for centre + sign x radius x sin(theta).
bool sin_range(double centre, double sign, double radius, double low, double high,
               AngleRange* range) {
    if (radius == 0) {
        *range = {0, kHalfPi};
        return centre >= low && centre <= high;
    }
    double a = (low - centre) / (sign * radius), b = (high - centre) / (sign * radius);
    if (a > b) std::swap(a, b);
    a = std::max(a, 0.0);
    b = std::min(b, 1.0);
    if (a > b) return false;
    *range = {std::asin(a), std::asin(b)};
    return true;
}

// A quarter arc of n steps, stepped only over the step ranges where one of its four
// mirrors comes within two pixels of the drawable rectangle (and two steps beyond).
void step_visible(const Arc& arc, int64_t n) {
    int32_t left, top, right, bottom;
    if (!img_dest || !gfx_drawable_rect(*img_dest, &left, &top, &right, &bottom)) return;
    double step = kHalfPi / static_cast<double>(n);
    double cx = static_cast<double>(arc.cx), cy = static_cast<double>(arc.cy);
    struct StepRange {
        int64_t first, last;
    } ranges[4];
    int count = 0;
    for (double sign_x : {1.0, -1.0}) {
        for (double sign_y : {1.0, -1.0}) {
            AngleRange across, down;
            if (!cos_range(cx, sign_x, arc.rx, left - 2.0, right + 2.0, &across)) continue;
            if (!sin_range(cy, sign_y, arc.ry, top - 2.0, bottom + 2.0, &down)) continue;
            double from = std::max(across.from, down.from), to = std::min(across.to, down.to);
            if (from > to) continue;
            double first = std::floor(from / step) - 2, last = std::ceil(to / step) + 2;
            StepRange range{first < 0 ? 0 : static_cast<int64_t>(first),
                            last > static_cast<double>(n) ? n : static_cast<int64_t>(last)};
            if (range.first <= range.last) ranges[count++] = range;
        }
    }
    // At most four ranges: ordered by their first step with an insertion sort.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && ranges[j].first < ranges[j - 1].first; --j)
            std::swap(ranges[j], ranges[j - 1]);
    for (int i = 0; i < count;) {
        StepRange merged = ranges[i++];
        while (i < count && ranges[i].first <= merged.last + 1)
            merged.last = std::max(merged.last, ranges[i++].last);
        step_range(arc, step, merged.first, merged.last);
    }
}

// A solid line from the centre; ends beyond the 32-bit pixel range are first cut back
// along the line to a box far outside every view.
void radius_line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color) {
    constexpr double kBound = 1 << 30;
    double ax = static_cast<double>(x1), ay = static_cast<double>(y1);
    double dx = static_cast<double>(x2) - ax, dy = static_cast<double>(y2) - ay;
    double t0 = 0, t1 = 1;
    // Liang-Barsky against [-kBound, kBound] on both axes.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax + kBound, kBound - ax, ay + kBound, kBound - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return;
    }
    gfx_draw_line(static_cast<int32_t>(round_half_away(ax + t0 * dx)),
                  static_cast<int32_t>(round_half_away(ay + t0 * dy)),
                  static_cast<int32_t>(round_half_away(ax + t1 * dx)),
                  static_cast<int32_t>(round_half_away(ay + t1 * dy)), color);
}

void radius_line_at(const Arc& arc, double angle) {
    int64_t dx = truncate(std::cos(angle) * arc.rx + 0.5);
    int64_t dy = truncate(std::sin(angle) * arc.ry - 0.5);
    radius_line(arc.cx, arc.cy, arc.cx + dx, arc.cy - dy, arc.color);
}

// A coordinate through the view and window fields without rounding.
double map_axis(const ImageRecord& image, double value, float scale, float offset, int32_t origin) {
    if (image.coord_mode == 2) return value * scale + offset + origin;
    if (image.coord_mode == 1) return value + origin;
    return value;
}

}  // namespace

double gfx_circle_default_aspect(uint16_t mode) {
    for (const ModeAspect& entry : kModeAspects)
        if (entry.mode == mode) return entry.aspect;
    return 1.0;
}

void basic_circle(double x, double y, double radius, uint32_t color, double start, double end,
                  double aspect, uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    if (!(given & GFX_CIRCLE_START)) start = 0;
    if (!(given & GFX_CIRCLE_END)) end = GFX_TWO_PI;
    bool start_line = start < 0, end_line = end < 0;
    start = std::fabs(start);
    end = std::fabs(end);
    if (start > GFX_TWO_PI || end > GFX_TWO_PI) {
        rt_raise_error(5);
        return;
    }
    bool exchanged = start > end;
    if (exchanged) {
        std::swap(start, end);
        std::swap(start_line, end_line);
    }
    if (given & GFX_CIRCLE_STEP) {
        x += image.last_x;
        y += image.last_y;
    }
    image.last_x = static_cast<float>(x);
    image.last_y = static_cast<float>(y);

    double px =
        map_axis(image, x, image.window_scale_x, image.window_offset_x, image.view_origin_x);
    double py =
        map_axis(image, y, image.window_scale_y, image.window_offset_y, image.view_origin_y);
    double rim = map_axis(image, x + radius, image.window_scale_x, image.window_offset_x,
                          image.view_origin_x);
    double pixel_radius = std::fabs(rim - px);
    double rx = pixel_radius, ry = pixel_radius;
    if (!(given & GFX_CIRCLE_ASPECT)) aspect = gfx_circle_default_aspect(image.mode);
    if (aspect >= 0) {
        if (aspect < 1)
            ry = pixel_radius * aspect;
        else if (aspect > 1)
            rx = pixel_radius / aspect;
    } else if (aspect > -1) {
        ry = pixel_radius * (aspect + 1);
    }
    if (image.view_x1 > px + rx + 0.5 || image.view_y1 > py + ry + 0.5 ||
        px - rx - 0.5 > image.view_x2 || py - ry - 0.5 > image.view_y2)
        return;
    if (!(given & GFX_CIRCLE_COLOR)) color = image.fg_color;
    image.draw_color = color;
    // NaN fails every comparison: a figure that is not finite stops here too.
    if (!(std::fabs(px) <= kMaxSpan && std::fabs(py) <= kMaxSpan && pixel_radius <= kMaxSpan))
        return;

    Arc arc{round_half_away(px), round_half_away(py), rx, ry, start, end, exchanged, color};
    int64_t n = truncate(GFX_TWO_PI * pixel_radius / 4 + 0.5);
    if (start_line) radius_line_at(arc, start);
    if (n <= kPlainSteps)
        step_plain(arc, n);
    else
        step_visible(arc, n);
    if (end_line) radius_line_at(arc, end);
}
