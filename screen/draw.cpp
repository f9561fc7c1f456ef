// DRAW. Relies on the image records (destination, coordinate state, angle, scale and
// draw colour), the pixel layer's clipped line, PAINT for the P command, CIRCLE's
// aspect constants, the rounding helpers and the DS segment of the emulated memory,
// where variable references point. The pen moves in doubles and is rounded only when
// a line is drawn; the direction vectors are turned only when the angle changes.
// X runs another string in place through its DS descriptor, so no string is made or
// moved while a DRAW runs and the texts being read stay where they are.
#include "screen/draw.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "screen/circle.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/paint.h"

namespace {

constexpr double kDegreesToRadians = 0.0174532925199433;

// The DS segment (&H50) inside the emulated memory. Every offset a reference can
// hold, plus the widest value read there, lies inside the memory image.
inline const uint8_t* ds_segment() {
    return mem_conventional + BSTR_DS_SEGMENT * 16;
}

template <typename T>
T read_le(const uint8_t* p) {
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

static_assert(LDBL_MANT_DIG == 64, "the 80-bit extended type is read as long double");

// The value of a variable reference of type `type` at `offset` of the DS segment;
// false for a type byte that names no numeric type.
bool read_reference(uint8_t type, uint16_t offset, double* value) {
    const uint8_t* p = ds_segment() + offset;
    switch (type) {
        case 1:
            *value = read_le<int8_t>(p);
            return true;
        case 129:
            *value = read_le<uint8_t>(p);
            return true;
        case 2:
            *value = read_le<int16_t>(p);
            return true;
        case 130:
            *value = read_le<uint16_t>(p);
            return true;
        case 20:
            *value = read_le<int32_t>(p);
            return true;
        case 148:
            *value = read_le<uint32_t>(p);
            return true;
        case 5:
            *value = static_cast<double>(read_le<int64_t>(p));
            return true;
        case 133:
            *value = static_cast<double>(read_le<uint64_t>(p));
            return true;
        case 4:
            *value = read_le<float>(p);
            return true;
        case 8:
            *value = read_le<double>(p);
            return true;
        case 6: {
            long double extended = 0;
            memcpy(&extended, p, 10);
            *value = static_cast<double>(extended);
            return true;
        }
        default:
            return false;
    }
}

// Colours are whole numbers that fit 64 bits; their low 32 bits are used.
bool integral_colour(double value, uint32_t* colour) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
    if (std::trunc(value) != value) return false;
    *colour = static_cast<uint32_t>(static_cast<int64_t>(value));
    return true;
}

// A pen coordinate to a pixel: rounded to 64 bits, ties to even, low 32 bits kept (so
// an infinite or NaN coordinate gives 0).
int32_t pen_pixel(double value) {
    // Inside the 32-bit range both roundings agree, and the 32-bit one is far cheaper.
    if (std::fabs(value) < 2147483648.0) return num_round_double_to_long(value);
    return static_cast<int32_t>(static_cast<uint32_t>(num_round_extended_to_quad(value)));
}

struct Vector {
    double x, y;
};

// A suspended string of X: its text, length and the position after the reference.
struct Suspended {
    const uint8_t* text;
    uint32_t length;
    uint32_t position;
};

struct Draw {
    ImageRecord* image;
    double aspect, inverse_aspect;
    Vector up, up_right, right, down_right;  // turned U, E, R and F
    double pen_x, pen_y;
    uint32_t colour;
    bool blind;       // B: the next move does not draw
    bool stay;        // N: the next move leaves the pen where it was
    DrawCursor text;  // the string being read
    std::vector<Suspended> stack;
};

void turn(Draw& d) {
    double a = d.aspect;
    Vector base[4] = {{0, -1}, {a, -1}, {a, 0}, {a, 1}};
    double theta = d.image->draw_angle * kDegreesToRadians;
    double c = std::cos(theta), s = std::sin(theta);
    Vector* out[4] = {&d.up, &d.up_right, &d.right, &d.down_right};
    for (int i = 0; i < 4; ++i)
        *out[i] = {base[i].x * c + base[i].y * s, base[i].y * c - base[i].x * s};
}

// The pen mapped back to program units, rounded to single precision.
void pen_to_program(const Draw& d, float* x, float* y) {
    const ImageRecord& image = *d.image;
    double px = d.pen_x, py = d.pen_y;
    if (image.coord_mode == 2) {
        px = (px - image.view_origin_x - image.window_offset_x) / image.window_scale_x;
        py = (py - image.view_origin_y - image.window_offset_y) / image.window_scale_y;
    } else if (image.coord_mode == 1) {
        px -= image.view_origin_x;
        py -= image.view_origin_y;
    }
    *x = static_cast<float>(px);
    *y = static_cast<float>(py);
}

void move_to(Draw& d, double x, double y) {
    if (!d.blind)
        gfx_draw_line(pen_pixel(d.pen_x), pen_pixel(d.pen_y), pen_pixel(x), pen_pixel(y), d.colour);
    if (!d.stay) {
        d.pen_x = x;
        d.pen_y = y;
    }
    d.blind = false;
    d.stay = false;
}

// A move by (dx, dy) before the aspect correction of dx and the scale.
void move_by(Draw& d, double dx, double dy) {
    double scale = d.image->draw_scale;
    move_to(d, d.pen_x + dx * d.inverse_aspect * scale, d.pen_y + dy * scale);
}

// A number that must be present and complete; false (a syntax error) otherwise.
bool required_number(Draw& d, double* value) {
    DrawNumber number = gfx_draw_read_number(&d.text);
    *value = number.value;
    return !number.incomplete && !number.empty;
}

bool at_end(const Draw& d) {
    return d.text.position >= d.text.length;
}

uint8_t peek(const Draw& d) {
    return d.text.text[d.text.position];
}

// M x,y: absolute in image pixels, or relative (turned and scaled) when x has a sign.
bool command_move(Draw& d) {
    while (!at_end(d) && (peek(d) == ' ' || peek(d) == '\t')) ++d.text.position;
    if (at_end(d)) return false;
    bool relative = peek(d) == '+' || peek(d) == '-';
    double x, y;
    if (!required_number(d, &x)) return false;
    if (at_end(d) || peek(d) != ',') return false;
    ++d.text.position;
    if (!required_number(d, &y)) return false;
    if (relative)
        move_by(d, x * d.right.x - y * d.up.x, x * d.right.y - y * d.up.y);
    else
        move_to(d, x, y);
    return true;
}

bool command_paint(Draw& d) {
    double paint_value, border_value;
    uint32_t paint, border;
    if (!required_number(d, &paint_value) || !integral_colour(paint_value, &paint)) return false;
    if (at_end(d) || peek(d) != ',') return false;
    ++d.text.position;
    if (!required_number(d, &border_value) || !integral_colour(border_value, &border)) return false;
    float x, y;
    pen_to_program(d, &x, &y);
    basic_paint(x, y, paint, border, nullptr, GFX_PAINT_COLOR | GFX_PAINT_BORDER);
    d.colour = paint;
    return true;
}

// X: 0 done, 5 a bad reference, 6 nested too deep.
int32_t command_execute(Draw& d) {
    if (d.text.length - d.text.position < 3) return 5;
    const uint8_t* reference = d.text.text + d.text.position;
    if (reference[0] != 3) return 5;
    if (d.stack.size() >= static_cast<size_t>(GFX_DRAW_MAX_NESTING)) return 6;
    d.stack.push_back({d.text.text, d.text.length, d.text.position + 3});
    uint16_t descriptor_offset = read_le<uint16_t>(reference + 1);
    const uint8_t* descriptor = ds_segment() + descriptor_offset;
    d.text.length = read_le<uint16_t>(descriptor);
    d.text.text = ds_segment() + read_le<uint16_t>(descriptor + 2);
    d.text.position = 0;
    return 0;
}

// One command at the read position: 0, or the error number.
int32_t run_command(Draw& d) {
    uint8_t command = peek(d);
    ++d.text.position;
    if (command >= 'a' && command <= 'z') command = static_cast<uint8_t>(command - 'a' + 'A');
    switch (command) {
        case ' ':
        case '\t':
        case ';':
            return 0;
        case 'U':
        case 'D':
        case 'L':
        case 'R':
        case 'E':
        case 'F':
        case 'G':
        case 'H': {
            DrawNumber number = gfx_draw_read_number(&d.text);
            if (number.incomplete) return 5;
            double n = number.empty ? 1.0 : number.value;
            Vector v = command == 'U' || command == 'D'   ? d.up
                       : command == 'L' || command == 'R' ? d.right
                       : command == 'E' || command == 'G' ? d.up_right
                                                          : d.down_right;
            if (command == 'D' || command == 'L' || command == 'G' || command == 'H') n = -n;
            move_by(d, v.x * n, v.y * n);
            return 0;
        }
        case 'M':
            return command_move(d) ? 0 : 5;
        case 'B':
            d.blind = true;
            return 0;
        case 'N':
            d.stay = true;
            return 0;
        case 'A': {
            double n;
            if (!required_number(d, &n)) return 5;
            if (!(n == 0 || n == 1 || n == 2 || n == 3)) return 5;
            d.image->draw_angle = n * 90;
            turn(d);
            return 0;
        }
        case 'T': {
            if (at_end(d) || (peek(d) != 'A' && peek(d) != 'a')) return 5;
            ++d.text.position;
            double angle;
            if (!required_number(d, &angle)) return 5;
            d.image->draw_angle = angle;
            turn(d);
            return 0;
        }
        case 'C': {
            double n;
            uint32_t colour;
            if (!required_number(d, &n) || !integral_colour(n, &colour)) return 5;
            d.colour = colour;
            d.image->draw_color = colour;
            return 0;
        }
        case 'S': {
            double n;
            if (!required_number(d, &n) || !(n >= 0)) return 5;
            d.image->draw_scale = n / 4;
            return 0;
        }
        case 'P':
            return command_paint(d) ? 0 : 5;
        case 'X':
            return command_execute(d);
        default:
            return 5;
    }
}

}  // namespace

DrawNumber gfx_draw_read_number(DrawCursor* cursor) {
    double value = 0, fraction = 0.1, sign = 1;
    bool signed_or_digit = false, point = false, digits = false, reference = false;
    bool error = false;
    while (cursor->position < cursor->length) {
        uint8_t c = cursor->text[cursor->position];
        if (c == ' ' || c == '\t') {
            ++cursor->position;
        } else if (c >= '0' && c <= '9') {
            if (!point) {
                value = value * 10 + (c - '0');
            } else {
                value += (c - '0') * fraction;
                fraction /= 10;
            }
            digits = signed_or_digit = true;
            error = false;
            ++cursor->position;
        } else if (c == '-' || c == '+') {
            if (signed_or_digit || point) break;
            if (c == '-') sign = -1;
            signed_or_digit = error = true;
            ++cursor->position;
        } else if (c == '.') {
            if (point) break;
            point = true;
            fraction = 0.1;
            // "5." is a syntax error until a digit follows; ".5" is not.
            if (digits) error = true;
            ++cursor->position;
        } else if (c == '=') {
            if (signed_or_digit || point) {
                error = true;
                break;
            }
            ++cursor->position;
            if (cursor->length - cursor->position < 3) {
                error = true;
                break;
            }
            const uint8_t* p = cursor->text + cursor->position;
            cursor->position += 3;
            if (!read_reference(p[0], read_le<uint16_t>(p + 1), &value)) {
                error = true;
                break;
            }
            reference = true;
            break;
        } else {
            break;
        }
    }
    if (reference) return {value, error, false};
    return {value * sign, error, !digits};
}

void basic_draw(const BasicString* commands) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    Draw d{};
    d.image = &image;
    d.aspect = gfx_circle_default_aspect(image.mode);
    d.inverse_aspect = 1.0 / d.aspect;
    turn(d);
    const float saved_x = image.last_x, saved_y = image.last_y;
    d.pen_x = image.last_x;
    d.pen_y = image.last_y;
    if (image.coord_mode == 2) {
        d.pen_x = d.pen_x * image.window_scale_x + image.window_offset_x + image.view_origin_x;
        d.pen_y = d.pen_y * image.window_scale_y + image.window_offset_y + image.view_origin_y;
    } else if (image.coord_mode == 1) {
        d.pen_x += image.view_origin_x;
        d.pen_y += image.view_origin_y;
    }
    d.colour = image.draw_color;
    d.text = {commands ? commands->text : nullptr,
              commands && commands->length > 0 ? static_cast<uint32_t>(commands->length) : 0u, 0};

    int32_t until_check = GFX_DRAW_STOP_CHECK_INTERVAL;
    bool stopped = false;
    for (;;) {
        if (d.text.position >= d.text.length) {
            if (d.stack.empty()) break;
            Suspended resume = d.stack.back();
            d.stack.pop_back();
            d.text = {resume.text, resume.length, resume.position};
            continue;
        }
        if (--until_check == 0) {
            until_check = GFX_DRAW_STOP_CHECK_INTERVAL;
            if (rt_stopping()) {
                stopped = true;
                break;
            }
        }
        int32_t error = run_command(d);
        // PAINT can raise an error of its own (memory); the statement ends there too.
        if (error == 0 && rt_error_pending()) error = -1;
        if (error != 0) {
            if (error > 0) rt_raise_error(error);
            // P moves the last point; a failed DRAW leaves it where it was.
            image.last_x = saved_x;
            image.last_y = saved_y;
            return;
        }
    }
    if (stopped) {
        image.last_x = saved_x;
        image.last_y = saved_y;
        return;
    }
    float x, y;
    pen_to_program(d, &x, &y);
    image.last_x = x;
    image.last_y = y;
}
