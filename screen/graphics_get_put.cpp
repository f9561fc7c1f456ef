// Graphics GET and PUT. Relies on the image records (pixels, depth, colour mask, last
// point and the point mapping) and the ByteBlock that describes the caller's array.
// Neither statement looks at the view, the clear colour or blending: the bounds are
// the whole image and pixels are read and written as stored values. Every size is
// formed in 64 bits and tested against the array and the 16-bit header before a
// byte is written. Each statement walks the rectangle row by row with its row and
// column ranges cut to the image first, one loop per depth (and, for PUT, per
// action), so the inner loops test nothing but their end.
#include "screen/graphics_get_put.h"

#include <cstring>

#include "core/errors.h"
#include "core/static_pool.h"
#include "core/unaligned.h"
#include "screen/images.h"

namespace {

constexpr int64_t kHeaderBytes = 4;
constexpr int64_t kMaxField = 65535;

// The width field of the header for `width` pixels at `bits` per pixel.
int64_t width_field(int64_t width, int32_t bits) {
    return bits == 2 ? width * 2 : bits == 8 ? width * 8 : width;
}

// The value range of a depth: colours are masked to it.
uint32_t depth_mask(int32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// The part [first, last] of a run of `count` pixels starting at `start` that lies in
// [0, size); first > last when none does.
void clip_run(int64_t start, int64_t count, int64_t size, int64_t* first, int64_t* last) {
    *first = start < 0 ? -start : 0;
    *last = count - 1;
    if (start + *last > size - 1) *last = size - 1 - start;
}

struct Rect {
    int64_t x, y, w, h;
};

// GET's rows for one depth. `outside` is already masked to the depth.
template <int Bits>
void get_rows(const ImageRecord& image, const Rect& r, uint32_t outside, uint8_t* out,
              int64_t row_bytes) {
    const int64_t stride = static_cast<int64_t>(image.width) * image.bytes_per_pixel;
    int64_t first, last;
    clip_run(r.x, r.w, image.width, &first, &last);
    for (int64_t j = 0; j < r.h; ++j, out += row_bytes) {
        const int64_t y = r.y + j;
        const bool row_inside = y >= 0 && y < image.height && first <= last;
        const int64_t lo = row_inside ? first : r.w, hi = row_inside ? last : r.w - 1;
        const uint8_t* src = row_inside ? image.pixels + y * stride : nullptr;
        if constexpr (Bits == 8) {
            memset(out, static_cast<int>(outside), static_cast<size_t>(lo));
            if (lo <= hi) memcpy(out + lo, src + (r.x + lo), static_cast<size_t>(hi - lo + 1));
            memset(out + hi + 1, static_cast<int>(outside), static_cast<size_t>(r.w - 1 - hi));
        } else if constexpr (Bits == 32) {
            for (int64_t i = 0; i < lo; ++i) unaligned_store32(out + i * 4, outside);
            if (lo <= hi)
                memcpy(out + lo * 4, src + (r.x + lo) * 4, static_cast<size_t>(hi - lo + 1) * 4);
            for (int64_t i = hi + 1; i < r.w; ++i) unaligned_store32(out + i * 4, outside);
        } else {
            memset(out, 0, static_cast<size_t>(row_bytes));
            const int64_t plane = (r.w + 7) / 8;
            auto put = [&](int64_t i, uint32_t v) {
                if constexpr (Bits == 1) {
                    out[i >> 3] |= static_cast<uint8_t>((v != 0) << (7 - (i & 7)));
                } else if constexpr (Bits == 2) {
                    // Bytes beyond 3 (left by an image copy) must not spill into the
                    // neighbouring pixels.
                    out[i >> 2] |= static_cast<uint8_t>((v & 3) << (6 - 2 * (i & 3)));
                } else {
                    const int shift = static_cast<int>(7 - (i & 7));
                    for (int p = 0; p < 4; ++p)
                        out[p * plane + (i >> 3)] |= static_cast<uint8_t>(((v >> p) & 1) << shift);
                }
            };
            for (int64_t i = 0; i < lo; ++i) put(i, outside);
            for (int64_t i = lo; i <= hi; ++i) put(i, src[r.x + i]);
            for (int64_t i = hi + 1; i < r.w; ++i) put(i, outside);
        }
    }
}

// The source value of pixel i of an array row in the layout of `Bits`.
template <int Bits>
inline uint32_t array_value(const uint8_t* in, int64_t i, int64_t plane) {
    if constexpr (Bits == 1) {
        return (in[i >> 3] >> (7 - (i & 7))) & 1u;
    } else if constexpr (Bits == 2) {
        return (in[i >> 2] >> (6 - 2 * (i & 3))) & 3u;
    } else if constexpr (Bits == 4) {
        const int shift = static_cast<int>(7 - (i & 7));
        uint32_t v = 0;
        for (int p = 0; p < 4; ++p) v |= ((in[p * plane + (i >> 3)] >> shift) & 1u) << p;
        return v;
    } else if constexpr (Bits == 8) {
        return in[i];
    } else {
        return unaligned_load32(in + i * 4);
    }
}

template <uint32_t Action>
inline uint32_t combine(uint32_t d, uint32_t s, uint32_t color_mask) {
    if constexpr (Action == GFX_PUT_PSET) return s;
    if constexpr (Action == GFX_PUT_PRESET) return color_mask & ~s;
    if constexpr (Action == GFX_PUT_AND) return d & s;
    if constexpr (Action == GFX_PUT_OR) return d | s;
    return d ^ s;
}

template <int Bits, uint32_t Action, bool Transparent>
void put_rows(ImageRecord& image, const Rect& r, const uint8_t* in, int64_t row_bytes,
              uint32_t transparent) {
    const int64_t stride = static_cast<int64_t>(image.width) * image.bytes_per_pixel;
    const int64_t plane = (r.w + 7) / 8;
    const uint32_t color_mask = image.color_mask;
    int64_t first_row, last_row, first, last;
    clip_run(r.y, r.h, image.height, &first_row, &last_row);
    clip_run(r.x, r.w, image.width, &first, &last);
    if (first > last) return;
    for (int64_t j = first_row; j <= last_row; ++j) {
        const uint8_t* row_in = in + j * row_bytes;
        uint8_t* dst = image.pixels + (r.y + j) * stride;
        if constexpr ((Bits == 8 || Bits == 32) && Action == GFX_PUT_PSET && !Transparent) {
            // Stored values replace the row as they are: one block copy.
            constexpr int64_t kBytes = Bits / 8;
            memcpy(dst + (r.x + first) * kBytes, row_in + first * kBytes,
                   static_cast<size_t>(last - first + 1) * kBytes);
            continue;
        }
        for (int64_t i = first; i <= last; ++i) {
            const uint32_t s = array_value<Bits>(row_in, i, plane);
            if (Transparent && s == transparent) continue;
            const int64_t x = r.x + i;
            if constexpr (Bits == 32) {
                unaligned_store32(dst + x * 4,
                                  combine<Action>(unaligned_load32(dst + x * 4), s, color_mask));
            } else {
                dst[x] = static_cast<uint8_t>(combine<Action>(dst[x], s, color_mask));
            }
        }
    }
}

template <int Bits>
void put_depth(ImageRecord& image, const Rect& r, const uint8_t* in, int64_t row_bytes,
               uint32_t action, bool transparent_given, uint32_t transparent) {
    auto run = [&]<uint32_t Action>() {
        if (transparent_given)
            put_rows<Bits, Action, true>(image, r, in, row_bytes, transparent);
        else
            put_rows<Bits, Action, false>(image, r, in, row_bytes, transparent);
    };
    switch (action) {
        case GFX_PUT_XOR:
        case GFX_PUT_XOR2:
            run.template operator()<GFX_PUT_XOR>();
            break;
        case GFX_PUT_PSET:
            run.template operator()<GFX_PUT_PSET>();
            break;
        case GFX_PUT_PRESET:
            run.template operator()<GFX_PUT_PRESET>();
            break;
        case GFX_PUT_AND:
            run.template operator()<GFX_PUT_AND>();
            break;
        case GFX_PUT_OR:
            run.template operator()<GFX_PUT_OR>();
            break;
        default:
            break;  // no action: nothing is drawn
    }
}

bool inside_image(const ImageRecord& image, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return x1 >= 0 && y1 >= 0 && x2 < image.width && y2 < image.height;
}

}  // namespace

int64_t gfx_get_put_row_bytes(int64_t width, int32_t bits) {
    switch (bits) {
        case 1:
            return (width + 7) / 8;
        case 2:
            return (2 * width + 7) / 8;
        case 4:
            return 4 * ((width + 7) / 8);
        case 8:
            return width;
        case 32:
            return 4 * width;
        default:
            return -1;
    }
}

void basic_get_graphics(float x1, float y1, float x2, float y2, const ByteBlock* array,
                        uint32_t outside_color, uint32_t given) {
    if (rt_error_pending() || !img_source) return;
    ImageRecord& image = *img_source;
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    if (given & GFX_GET_STEP1) {
        x1 += image.last_x;
        y1 += image.last_y;
    }
    image.last_x = x1;
    image.last_y = y1;
    if (given & GFX_GET_STEP2) {
        x2 += image.last_x;
        y2 += image.last_y;
    }
    image.last_x = x2;
    image.last_y = y2;

    int32_t px1, py1, px2, py2;
    img_map_point(image, x1, y1, &px1, &py1);
    img_map_point(image, x2, y2, &px2, &py2);
    const int64_t left = px1 < px2 ? px1 : px2, right = px1 < px2 ? px2 : px1;
    const int64_t top = py1 < py2 ? py1 : py2, bottom = py1 < py2 ? py2 : py1;
    const Rect r{left, top, right - left + 1, bottom - top + 1};
    const int32_t bits = image.bits_per_pixel;
    const int64_t row_bytes = gfx_get_put_row_bytes(r.w, bits);
    // The header holds 16 bits each: a larger rectangle cannot be described.
    if ((!(given & GFX_GET_OUTSIDE) && !inside_image(image, left, top, right, bottom)) ||
        row_bytes < 0 || width_field(r.w, bits) > kMaxField || r.h > kMaxField) {
        rt_raise_error(5);
        return;
    }
    const uint32_t outside = outside_color & depth_mask(bits);
    // Both factors are below 2^18 here, so the product cannot overflow.
    const int64_t needed = kHeaderBytes + r.h * row_bytes;
    if (!array || array->length < needed) {
        rt_raise_error(5);
        return;
    }
    uint8_t* out = mem_byte_block_address(*array);
    const uint64_t field = static_cast<uint64_t>(width_field(r.w, bits));
    out[0] = static_cast<uint8_t>(field);
    out[1] = static_cast<uint8_t>(field >> 8);
    out[2] = static_cast<uint8_t>(r.h);
    out[3] = static_cast<uint8_t>(r.h >> 8);
    out += kHeaderBytes;
    switch (bits) {
        case 1:
            get_rows<1>(image, r, outside, out, row_bytes);
            break;
        case 2:
            get_rows<2>(image, r, outside, out, row_bytes);
            break;
        case 4:
            get_rows<4>(image, r, outside, out, row_bytes);
            break;
        case 8:
            get_rows<8>(image, r, outside, out, row_bytes);
            break;
        default:
            get_rows<32>(image, r, outside, out, row_bytes);
            break;
    }
}

void basic_put_graphics(float x, float y, const ByteBlock* array, uint32_t action,
                        uint32_t transparent_color, uint32_t given) {
    if (rt_error_pending() || !img_dest) return;
    ImageRecord& image = *img_dest;
    if (image.is_text) {
        rt_raise_error(5);
        return;
    }
    if (given & GFX_PUT_STEP) {
        x += image.last_x;
        y += image.last_y;
        image.last_x = x;
        image.last_y = y;
    }
    int32_t px, py;
    img_map_point(image, x, y, &px, &py);
    if (!array || array->length < kHeaderBytes) {
        rt_raise_error(5);
        return;
    }
    const uint8_t* in = mem_byte_block_address(*array);
    const int64_t field = in[0] | (in[1] << 8);
    const int64_t h = in[2] | (in[3] << 8);
    const int32_t bits = image.bits_per_pixel;
    int64_t w = field;
    if ((bits == 2 && field % 2 != 0) || (bits == 8 && field % 8 != 0)) {
        rt_raise_error(5);
        return;
    }
    if (bits == 2) w = field / 2;
    if (bits == 8) w = field / 8;
    const Rect r{px, py, w, h};
    const int64_t row_bytes = gfx_get_put_row_bytes(w, bits);
    if (row_bytes < 0 ||
        (!(given & GFX_PUT_OUTSIDE) && !inside_image(image, px, py, px + w - 1, py + h - 1))) {
        rt_raise_error(5);
        return;
    }
    // h and the row are below 2^18: the product cannot overflow.
    if (array->length < kHeaderBytes + h * row_bytes) {
        rt_raise_error(5);
        return;
    }
    const uint32_t transparent = transparent_color & depth_mask(bits);
    const bool transparent_given = (given & GFX_PUT_TRANSPARENT) != 0;
    in += kHeaderBytes;
    switch (bits) {
        case 1:
            put_depth<1>(image, r, in, row_bytes, action, transparent_given, transparent);
            break;
        case 2:
            put_depth<2>(image, r, in, row_bytes, action, transparent_given, transparent);
            break;
        case 4:
            put_depth<4>(image, r, in, row_bytes, action, transparent_given, transparent);
            break;
        case 8:
            put_depth<8>(image, r, in, row_bytes, action, transparent_given, transparent);
            break;
        default:
            put_depth<32>(image, r, in, row_bytes, action, transparent_given, transparent);
            break;
    }
}
