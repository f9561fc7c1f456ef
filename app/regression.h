// The regression program's variables, the statement forms its lines are written in,
// and the blocks of lines that other files (the fits, and their tests) share with the
// main routine. Every statement form is the runtime call that compiled code makes for
// it; the numbered lines themselves are in app/regression.cpp (title, menu, data entry,
// results and graph) and app/regression_fits.cpp (sums, statistics and the fits).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/arrays.h"
#include "core/math.h"
#include "core/mem_blocks.h"
#include "core/program.h"
#include "core/program_end.h"
#include "core/rounding.h"
#include "core/string_functions.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/sound.h"
#include "screen/circle.h"
#include "screen/lines.h"
#include "screen/paint.h"
#include "screen/palette.h"
#include "screen/points.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"

// The program's variables: pointers to cells taken on the first entry, in this order.
// B$ and S$ are B_str and S_str, EGIM% is EGIM_int.
struct AppVariables {
    float* I;
    BasicString* B_str;
    float *T, *K, *N;
    ArrayDescriptor *X, *Y;
    float *SY, *SX, *SXY, *SX2Y, *SX2, *SY2, *SX3, *SX4;
    float *MX, *MY, *P, *Q, *R;
    float *A, *B, *C;
    BasicString* S_str;
    float *XMIN, *XMAX, *YMIN, *YMAX;
    float *DX, *DY;
    float *PY, *PX, *YC;
    float *A11, *A12, *A21, *A22, *C1, *C2, *D;
    int16_t* EGIM_int;
    float *A13, *A23, *A31, *A32, *A33, *C3, *DA, *DB, *DC;
};
extern AppVariables app_var;

// The routine's temporary mark, taken on entry.
extern uint32_t app_mark;

// Makes every variable whose pointer is still null (entry step 5).
void app_allocate_variables();
// The generated reset: every variable back to its initial state. Nothing calls it.
void app_clear_program_vars();

// Blocks of lines shared with the main routine (each runs its lines under the
// statement protocol and returns where the main routine goes on).
void app_accumulate_sums();     // 5710 to 5780
void app_compute_statistics();  // 5850 and 5860
void app_solve_linear();        // 6670 to 6720 (the RETURN at 6730 is the main routine's)
void app_solve_quadratic();     // 6740 to 6820 (the RETURN at 6830 likewise)

// The variables under their program names, inside a block of lines.
#define APP_VARIABLES                                                                              \
    [[maybe_unused]] float &I = *app_var.I, &T = *app_var.T, &K = *app_var.K, &N = *app_var.N;     \
    [[maybe_unused]] float &SY = *app_var.SY, &SX = *app_var.SX, &SXY = *app_var.SXY,              \
                           &SX2Y = *app_var.SX2Y, &SX2 = *app_var.SX2, &SY2 = *app_var.SY2,        \
                           &SX3 = *app_var.SX3, &SX4 = *app_var.SX4;                               \
    [[maybe_unused]] float &MX = *app_var.MX, &MY = *app_var.MY, &P = *app_var.P, &Q = *app_var.Q, \
                           &R = *app_var.R;                                                        \
    [[maybe_unused]] float &A = *app_var.A, &B = *app_var.B, &C = *app_var.C;                      \
    [[maybe_unused]] float &XMIN = *app_var.XMIN, &XMAX = *app_var.XMAX, &YMIN = *app_var.YMIN,    \
                           &YMAX = *app_var.YMAX, &DX = *app_var.DX, &DY = *app_var.DY;            \
    [[maybe_unused]] float &PY = *app_var.PY, &PX = *app_var.PX, &YC = *app_var.YC;                \
    [[maybe_unused]] float &A11 = *app_var.A11, &A12 = *app_var.A12, &A21 = *app_var.A21,          \
                           &A22 = *app_var.A22, &C1 = *app_var.C1, &C2 = *app_var.C2,              \
                           &D = *app_var.D;                                                        \
    [[maybe_unused]] int16_t& EGIM_int = *app_var.EGIM_int;                                        \
    [[maybe_unused]] float &A13 = *app_var.A13, &A23 = *app_var.A23, &A31 = *app_var.A31,          \
                           &A32 = *app_var.A32, &A33 = *app_var.A33, &C3 = *app_var.C3,            \
                           &DA = *app_var.DA, &DB = *app_var.DB, &DC = *app_var.DC;                \
    [[maybe_unused]] BasicString *B_str = app_var.B_str, *S_str = app_var.S_str;                   \
    [[maybe_unused]] auto X = [](long double index) -> float& {                                    \
        return rt_single_element(app_var.X, index);                                                \
    };                                                                                             \
    [[maybe_unused]] auto Y = [](long double index) -> float& {                                    \
        return rt_single_element(app_var.Y, index);                                                \
    }

// ---- The statement forms, as compiled code makes them ----

// A value entering the extended-precision evaluation.
inline long double L(long double value) {
    return value;
}

// An argument rounded as LOCATE's (the low 32 bits of the 64-bit rounding).
inline int32_t app_int_argument(long double value) {
    return static_cast<int32_t>(static_cast<uint32_t>(num_round_extended_to_quad(value)));
}

inline void SCREEN(int32_t mode) {
    basic_screen(mode, 0, 0, 0, 0, 1);
}
inline void COLOR(uint32_t foreground, uint32_t background) {
    basic_color(foreground, background, 0, 3);
}
inline void COLOR(uint32_t foreground) {
    basic_color(foreground, 0, 0, 1);
}
inline void CLS() {
    basic_cls(0, 0, 0);
}
inline void LOCATE(long double row, long double column) {
    basic_locate(app_int_argument(row), app_int_argument(column), 0, 0, 0, 3);
}
inline void CLOSE() {
    basic_close(0, 0);
}
inline void BEEP() {
    basic_beep();
}
inline void LINE(float x1, float y1, float x2, float y2, uint32_t colour) {
    basic_line(x1, y1, x2, y2, colour, 0, 0, 9);
}
inline void LINE(float x1, float y1, float x2, float y2) {
    basic_line(x1, y1, x2, y2, 0, 0, 0, 1);
}
inline void PSET(float x, float y, uint32_t colour) {
    basic_pset(x, y, colour, 2);
}
inline void CIRCLE(double x, double y, double radius) {
    basic_circle(x, y, radius, 0, 0.0, 0.0, 0.0, 0);
}
inline void PAINT(float x, float y, uint32_t colour) {
    basic_paint(x, y, colour, 0, nullptr, 2);
}

inline BasicString* CHR(int32_t code) {
    return basic_chr_str(code);
}
inline BasicString* STRING(int32_t count, int32_t code) {
    return basic_string_str(count, code);
}
inline BasicString* INPUT_STR(int32_t count) {
    return basic_input_str(count, 0, 0);
}
inline BasicString* LIT(const char* text) {
    return bstr_new_from_chars(text, static_cast<int32_t>(strlen(text)));
}

// String comparisons of a condition (-1 or 0); COND frees the condition's temporaries.
inline int32_t STR_EQ(BasicString* a, BasicString* b) {
    return bstr_equal(a, b);
}
inline int32_t STR_EQ(BasicString* a, const char* b) {
    return bstr_equal(a, LIT(b));
}
inline int32_t STR_NE(BasicString* a, BasicString* b) {
    return bstr_not_equal(a, b);
}
inline int32_t COND(int32_t value) {
    return rt_if_strings(app_mark, value);
}

// String assignment.
inline void LET(BasicString* variable, BasicString* value) {
    bstr_assign(variable, value);
    bstr_free_temporaries(app_mark, 0);
}
inline void LET(BasicString* variable, const char* value) {
    LET(variable, LIT(value));
}

template <typename... Items>
void PRINT(Items... items) {
    rt_print(app_mark, PRINT_LINE_END, {PrintItem(items)...});
}
// PRINT ...; (the statement ends with a semicolon).
template <typename... Items>
void PRINT_SEMI(Items... items) {
    rt_print(app_mark, PRINT_SEMICOLON, {PrintItem(items)...});
}
inline void PRINT_USING(const char* mask, float value) {
    rt_print_using_single(app_mark, mask, value, PRINT_LINE_END);
}
inline void PRINT_USING_SEMI(const char* mask, float value) {
    rt_print_using_single(app_mark, mask, value, PRINT_SEMICOLON);
}
