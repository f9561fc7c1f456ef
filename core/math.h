// Math keywords that check their argument before the standard library sees it (LOG,
// EXP, SQR, FIX and the power operator) and the dialect's random numbers (RND and
// RANDOMIZE, a 24-bit linear congruential sequence).
//
// Every computation is the standard library's double-precision function: an extended
// argument is rounded to a double first and the double result is widened to the
// caller's type. The math functions do not test the pending error; RND gives 0 and
// RANDOMIZE returns at once while one is pending.
#pragma once

#include <cstdint>

// LOG: an argument of 0 or less raises 5 and gives 0.
double basic_log(double x);
// EXP for a single result: an argument above 88.02969 raises 6 and gives 0.
double basic_exp_single(double x);
// EXP for a double or extended result: above 709.782712893 raises 6 and gives 0.
long double basic_exp_double(long double x);
// SQR: a negative argument raises 5 and gives 0.
double basic_sqr(double x);
// FIX: truncation toward zero.
double basic_fix(double x);
long double basic_fix_extended(long double x);
// "^": a negative base with an exponent that is not a whole number raises 5 and
// gives 0; 0 ^ 0 is 1.
long double num_power(long double base, long double exponent);

// RND: n < 0 reseeds from the single's bit pattern, n = 0 repeats the last number,
// otherwise (and without an argument) the next one; a single in [0, 1).
float basic_rnd(float n, int32_t n_given);

constexpr int32_t RANDOMIZE_SEED = 1;   // RANDOMIZE seed
constexpr int32_t RANDOMIZE_USING = 3;  // RANDOMIZE USING seed
// RANDOMIZE: any other form asks for the seed at the keyboard.
void basic_randomize(double seed, int32_t form);

// The run reset: both random-number words back to their start value.
void num_reset_random_state();

// The random-number words, exposed for tests and the run reset.
constexpr uint32_t NUM_RANDOM_START = 327680;  // &H50000
extern uint32_t num_random_state;
extern uint32_t num_randomize_start;
