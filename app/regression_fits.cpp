// The regression program's arithmetic: the sums over the points, the means and the
// correlation coefficient, and the least-squares line and parabola. Each block is a
// run of numbered lines under the statement protocol; the main routine enters them in
// line order and keeps the jumps, the GOSUB sites and the RETURNs. Every expression is
// evaluated as long double and rounded to SINGLE when stored.
#include <cmath>

#include "app/regression.h"

namespace {
ForRecord for_5730;
}  // namespace

// Lines 5710 to 5780: the sums, accumulated in SINGLE.
void app_accumulate_sums() {
    APP_VARIABLES;

    // 5710
    rt_line_start(5710, 55);

    // 5720 SY = 0: SX = 0: SXY = 0: SX2Y = 0: SX2 = 0: SY2 = 0: SX3 = 0: SX4 = 0
    rt_line_start(5720, 56);
    RT_STATEMENT(56, SY = 0);
    RT_STATEMENT(56, SX = 0);
    RT_STATEMENT(56, SXY = 0);
    RT_STATEMENT(56, SX2Y = 0);
    RT_STATEMENT(56, SX2 = 0);
    RT_STATEMENT(56, SY2 = 0);
    RT_STATEMENT(56, SX3 = 0);
    RT_STATEMENT(56, SX4 = 0);

    // 5730 FOR I = 1 TO N
    rt_line_start(5730, 57);
for_5730_start:
    if (!rt_for_start(for_5730, I, 1, N)) return;
for_5730_check:
    if (rt_statement_check(57)) goto for_5730_start;

    // 5740 SY = SY + Y(I): SX = SX + X(I)
    rt_line_start(5740, 58);
    RT_STATEMENT(58, SY = L(SY) + Y(I));
    RT_STATEMENT(58, SX = L(SX) + X(I));

    // 5750 SXY = SXY + X(I) * Y(I): SX2Y = SX2Y + Y(I) * X(I) ^ 2
    rt_line_start(5750, 59);
    RT_STATEMENT(59, SXY = L(SXY) + L(X(I)) * Y(I));
    RT_STATEMENT(59, SX2Y = L(SX2Y) + L(Y(I)) * num_power(X(I), 2));

    // 5760 SX2 = SX2 + X(I) ^ 2: SY2 = SY2 + Y(I) ^ 2
    rt_line_start(5760, 60);
    RT_STATEMENT(60, SX2 = L(SX2) + num_power(X(I), 2));
    RT_STATEMENT(60, SY2 = L(SY2) + num_power(Y(I), 2));

    // 5770 SX3 = SX3 + X(I) ^ 3: SX4 = SX4 + X(I) ^ 4
    rt_line_start(5770, 61);
    RT_STATEMENT(61, SX3 = L(SX3) + num_power(X(I), 3));
    RT_STATEMENT(61, SX4 = L(SX4) + num_power(X(I), 4));

    // 5780 NEXT I
    rt_line_start(5780, 62);
    if (rt_for_next(for_5730, I)) goto for_5730_check;
}

// Lines 5850 and 5860: the means and the correlation coefficient.
void app_compute_statistics() {
    APP_VARIABLES;

    // 5850 MX = SX / N: MY = SY / N: P = N * SXY - SY * SX
    rt_line_start(5850, 69);
    RT_STATEMENT(69, MX = L(SX) / N);
    RT_STATEMENT(69, MY = L(SY) / N);
    RT_STATEMENT(69, P = L(N) * SXY - L(SY) * SX);

    // 5860 Q = SQR((N * SX2 - SX ^ 2) * (N * SY2 - SY ^ 2)): R = P / Q
    rt_line_start(5860, 70);
    RT_STATEMENT(70, Q = static_cast<float>(basic_sqr(static_cast<double>(
                         (L(N) * SX2 - num_power(SX, 2)) * (L(N) * SY2 - num_power(SY, 2))))));
    RT_STATEMENT(70, R = L(P) / Q);
}

// Lines 6670 to 6720: the least-squares line by Cramer's rule, and its slope angle.
void app_solve_linear() {
    APP_VARIABLES;

    // 6670
    rt_line_start(6670, 152);
    // 6680
    rt_line_start(6680, 153);

    // 6690 A11 = N: A12 = SX: A21 = SX: A22 = SX2: C1 = SY: C2 = SXY
    rt_line_start(6690, 154);
    RT_STATEMENT(154, A11 = N);
    RT_STATEMENT(154, A12 = SX);
    RT_STATEMENT(154, A21 = SX);
    RT_STATEMENT(154, A22 = SX2);
    RT_STATEMENT(154, C1 = SY);
    RT_STATEMENT(154, C2 = SXY);

    // 6700 D = A11 * A22 - A12 * A21
    rt_line_start(6700, 155);
    RT_STATEMENT(155, D = L(A11) * A22 - L(A12) * A21);

    // 6710 A = (C1 * A22 - C2 * A21) / D: B = (A11 * C2 - A12 * C1) / D
    rt_line_start(6710, 156);
    RT_STATEMENT(156, A = (L(C1) * A22 - L(C2) * A21) / D);
    RT_STATEMENT(156, B = (L(A11) * C2 - L(A12) * C1) / D);

    // 6720 EGIM% = ATN(B) * 180 / 3.1416
    rt_line_start(6720, 157);
    RT_STATEMENT(
        157, EGIM_int = rt_integer_value(L(std::atan(static_cast<double>(B))) * 180.0 / 3.1416));
}

// Lines 6740 to 6820: the least-squares parabola by determinants (rule of Sarrus).
void app_solve_quadratic() {
    APP_VARIABLES;

    // 6740
    rt_line_start(6740, 159);
    // 6750
    rt_line_start(6750, 160);

    // 6760 A11 = N: A12 = SX: A13 = SX2: A21 = SX: A22 = SX2: A23 = SX3
    rt_line_start(6760, 161);
    RT_STATEMENT(161, A11 = N);
    RT_STATEMENT(161, A12 = SX);
    RT_STATEMENT(161, A13 = SX2);
    RT_STATEMENT(161, A21 = SX);
    RT_STATEMENT(161, A22 = SX2);
    RT_STATEMENT(161, A23 = SX3);

    // 6770 A31 = SX2: A32 = SX3: A33 = SX4: C1 = SY: C2 = SXY: C3 = SX2Y
    rt_line_start(6770, 162);
    RT_STATEMENT(162, A31 = SX2);
    RT_STATEMENT(162, A32 = SX3);
    RT_STATEMENT(162, A33 = SX4);
    RT_STATEMENT(162, C1 = SY);
    RT_STATEMENT(162, C2 = SXY);
    RT_STATEMENT(162, C3 = SX2Y);

    // 6780 D = A11*A22*A33 + A12*A23*A31 + A13*A21*A32 - A11*A23*A32 - A12*A21*A33 - A13*A22*A31
    rt_line_start(6780, 163);
    RT_STATEMENT(163, D = L(A11) * A22 * A33 + L(A12) * A23 * A31 + L(A13) * A21 * A32 -
                          L(A11) * A23 * A32 - L(A12) * A21 * A33 - L(A13) * A22 * A31);

    // 6790 DA = C1*A22*A33 + C2*A23*A31 + C3*A21*A32 - C1*A23*A32 - C2*A21*A33 - C3*A22*A31
    rt_line_start(6790, 164);
    RT_STATEMENT(164, DA = L(C1) * A22 * A33 + L(C2) * A23 * A31 + L(C3) * A21 * A32 -
                           L(C1) * A23 * A32 - L(C2) * A21 * A33 - L(C3) * A22 * A31);

    // 6800 DB = A11*C2*A33 + A12*C3*A31 + A13*C1*A32 - A11*C3*A32 - A12*C1*A33 - A13*C2*A31
    rt_line_start(6800, 165);
    RT_STATEMENT(165, DB = L(A11) * C2 * A33 + L(A12) * C3 * A31 + L(A13) * C1 * A32 -
                           L(A11) * C3 * A32 - L(A12) * C1 * A33 - L(A13) * C2 * A31);

    // 6810 DC = A11*A22*C3 + A12*A23*C1 + A13*A21*C2 - A11*A23*C2 - A12*A21*C3 - A13*A22*C1
    rt_line_start(6810, 166);
    RT_STATEMENT(166, DC = L(A11) * A22 * C3 + L(A12) * A23 * C1 + L(A13) * A21 * C2 -
                           L(A11) * A23 * C2 - L(A12) * A21 * C3 - L(A13) * A22 * C1);

    // 6820 A = DA / D: B = DB / D: C = DC / D
    rt_line_start(6820, 167);
    RT_STATEMENT(167, A = L(DA) / D);
    RT_STATEMENT(167, B = L(DB) / D);
    RT_STATEMENT(167, C = L(DC) / D);
}
