// Rounding to integers, ties to even, with the processor's out-of-range result.
#include "core/rounding.h"

#include <cmath>

namespace {

// nearbyintl rounds in the current mode, which the runtime leaves at nearest-even.
template <typename Int>
Int round_extended(long double value, long double low, long double high_exclusive) {
    long double rounded = nearbyintl(value);
    if (!(rounded >= low && rounded < high_exclusive)) return static_cast<Int>(low);
    return static_cast<Int>(rounded);
}

constexpr long double kTwo31 = 2147483648.0L;
constexpr long double kTwo63 = 9223372036854775808.0L;

}  // namespace

int32_t num_round_single_to_long(float value) {
    return round_extended<int32_t>(value, -kTwo31, kTwo31);
}

int32_t num_round_double_to_long(double value) {
    return round_extended<int32_t>(value, -kTwo31, kTwo31);
}

int64_t num_round_extended_to_quad(long double value) {
    return round_extended<int64_t>(value, -kTwo63, kTwo63);
}

uint64_t num_round_extended_to_unsigned_quad(long double value) {
    return static_cast<uint64_t>(num_round_extended_to_quad(value));
}
