// The rule of the two blend tables, shared by the build-time tool that makes them
// (tools/make_blend_tables.cpp) and the tests that check them: the tables are
// compiled into the runtime, so the first 32-bit image costs what any other does.
#pragma once

#include <cstdint>

#include "core/rounding.h"

constexpr uint32_t IMG_BLEND_TABLE_BYTES = 256u * 256u * 256u;  // [alpha][source][dest]
constexpr uint32_t IMG_ALPHA_TABLE_BYTES = 256u * 256u;         // [a][b]

// One blend entry: x = alpha / 255 in single precision, x s + (1 - x) d rounded once
// to single precision, then to the nearest integer with ties to even. The sum is
// formed in double: x has 24 significant bits no finer than 2^-31 and s, d are
// below 2^8, so every product and the sum are exact in 53 bits, and double gives
// the same value as the extended format, faster.
inline uint8_t img_blend_entry(double source_part, double dest_weight, int dest) {
    double exact = source_part + dest_weight * dest;
    return static_cast<uint8_t>(num_round_single_to_long(static_cast<float>(exact)));
}

// Fills both tables: `blend` of IMG_BLEND_TABLE_BYTES, `alpha` of IMG_ALPHA_TABLE_BYTES.
inline void img_fill_blend_tables(uint8_t* blend, uint8_t* alpha) {
    for (int a = 0; a < 256; ++a) {
        float x = static_cast<float>(a) / 255.0f;
        double dest_weight = 1.0 - static_cast<double>(x);
        for (int s = 0; s < 256; ++s) {
            double source_part = static_cast<double>(x) * s;
            uint8_t* row = blend + (a << 16) + (s << 8);
            for (int d = 0; d < 256; ++d) row[d] = img_blend_entry(source_part, dest_weight, d);
        }
    }
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            float u = static_cast<float>(a) / 255.0f;
            float v = static_cast<float>(b) / 255.0f;
            float one_minus_u = 1.0f - u;
            float one_minus_v = 1.0f - v;
            float product = one_minus_u * one_minus_v;
            float covered = static_cast<float>((1.0L - product) * 255.0L);
            alpha[(a << 8) | b] = static_cast<uint8_t>(num_round_single_to_long(covered));
        }
    }
}
