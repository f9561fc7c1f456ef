// LOG, EXP, SQR, FIX, the power operator, RND and RANDOMIZE. Relies on the standard
// library's double-precision functions, on core/errors.h for errors 5 and 6, and for
// RANDOMIZE's seed prompt on the InputTargetList (core/number_scan.h) and the INPUT
// line editor (display/input_editor.h).
#include "core/math.h"

#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/number_scan.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/input_editor.h"
#include "screen/text_output.h"

uint32_t num_random_state = NUM_RANDOM_START;
uint32_t num_randomize_start = NUM_RANDOM_START;

namespace {

constexpr uint32_t kRandomMask = 0xFFFFFF;
constexpr uint32_t kRandomMultiplier = 16598013;
constexpr uint32_t kRandomIncrement = 12820163;
constexpr double kExpSingleLimit = 88.02969;
constexpr double kExpDoubleLimit = 709.782712893;

void advance_random() {
    num_random_state = (num_random_state * kRandomMultiplier + kRandomIncrement) & kRandomMask;
}

// The seed's 16-bit key: the high word of the double's bit pattern folded onto itself.
uint32_t seed_key(double seed) {
    uint64_t bits;
    memcpy(&bits, &seed, sizeof bits);
    uint32_t high = static_cast<uint32_t>(bits >> 32);
    return (high ^ (high >> 16)) & 0xFFFF;
}

// The seed prompt, at the cursor without a new line.
void show_seed_prompt() {
    uint32_t mark = bstr_temp_mark();
    scr_print_string(bstr_new_from_cstr("Random-number seed (-32768 to 32767)? "), 0);
    bstr_free_temporaries(mark, 0);
}

}  // namespace

double basic_log(double x) {
    if (x <= 0) {
        rt_raise_error(5);
        return 0;
    }
    return log(x);
}

double basic_exp_single(double x) {
    if (x > kExpSingleLimit) {
        rt_raise_error(6);
        return 0;
    }
    return exp(x);
}

long double basic_exp_double(long double x) {
    double argument = static_cast<double>(x);
    if (argument > kExpDoubleLimit) {
        rt_raise_error(6);
        return 0;
    }
    return exp(argument);
}

double basic_sqr(double x) {
    if (x < 0) {
        rt_raise_error(5);
        return 0;
    }
    return sqrt(x);
}

double basic_fix(double x) {
    return x >= 0 ? floor(x) : ceil(x);
}

long double basic_fix_extended(long double x) {
    double argument = static_cast<double>(x);
    return argument >= 0 ? floor(argument) : ceil(argument);
}

long double num_power(long double base, long double exponent) {
    double b = static_cast<double>(base);
    double e = static_cast<double>(exponent);
    // The whole-number test is made on the double that pow receives.
    if (b < 0 && !(e == floor(e))) {
        rt_raise_error(5);
        return 0;
    }
    return pow(b, e);
}

float basic_rnd(float n, int32_t n_given) {
    if (rt_error_pending()) return 0;
    if (!n_given) n = 1;
    if (n == 0) return static_cast<float>(num_random_state) / 16777216.0f;
    if (n < 0) {
        uint32_t pattern;
        memcpy(&pattern, &n, sizeof pattern);
        num_random_state = (pattern & kRandomMask) + (pattern >> 24);
    }
    advance_random();
    return static_cast<float>(num_random_state) / 16777216.0f;
}

void basic_randomize(double seed, int32_t form) {
    if (rt_error_pending()) return;
    if (form == RANDOMIZE_SEED) {
        num_random_state = seed_key(seed) * 256 + (num_random_state & 255);
        return;
    }
    if (form == RANDOMIZE_USING) {
        num_random_state = seed_key(seed) * 256 + (num_randomize_start & 255);
        return;
    }
    show_seed_prompt();
    int16_t typed = 0;
    input_targets.address[1] = &typed;
    input_targets.type[1] = TYPE_SIGNED_16;
    basic_input(1, 1);
    if (rt_stopping() || rt_error_pending()) return;
    num_random_state =
        (static_cast<uint32_t>(static_cast<uint16_t>(typed)) << 8) + (num_random_state & 255);
}

void num_reset_random_state() {
    num_random_state = NUM_RANDOM_START;
    num_randomize_start = NUM_RANDOM_START;
}
