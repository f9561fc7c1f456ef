// The regression program: the main module's routine app_main, line by line. Each
// numbered line is a block that opens with its label and statement index
// (rt_line_start) and runs its statements under the statement protocol; jumps are
// gotos, GOSUB sites push their return id, and every RETURN goes through the same
// return table. The arithmetic blocks are in app/regression_fits.cpp; the statement
// forms and the variables under their program names are in app/regression.h.
//
// Title, menu and data entry on the text screen (lines 100 to 5700), the sums and
// fits (5710 to 5880), the results and the printer-or-screen question (5890 to 6032),
// the graph in SCREEN 9 (6040 to 6655), END (6660) and the subroutines (6670 on).
#include "app/regression.h"

#include "screen/image_handles.h"

AppVariables app_var;
uint32_t app_mark;

namespace {

// The program-scope lock word.
MemLock* app_scope_lock;

// Statement records: FOR loops and ON selectors.
ForRecord for_450, for_620, for_5660, for_6050, for_6220, for_6250, for_6280, for_6350, for_6410,
    for_6580;
int32_t on_630, on_5880, on_6630;

// The highest GOSUB return id of the program.
constexpr uint32_t kHighestReturnId = 9;

// The curve's abscissa before the last NEXT: the loop ends when NEXT no longer moves it.
float curve_abscissa_before;

}  // namespace

// RETURN through the program's return table, then the RETURN's own check (after error
// 3: an empty stack or an unknown id), which may ask to run it again.
#define APP_RETURN(index, again)               \
    switch (rt_return_pop(kHighestReturnId)) { \
        case 0:                                \
            return;                            \
        case 1:                                \
            goto return_1;                     \
        case 2:                                \
            goto return_2;                     \
        case 3:                                \
            goto return_3;                     \
        case 4:                                \
            goto return_4;                     \
        case 5:                                \
            goto return_5;                     \
        case 6:                                \
            goto return_6;                     \
        case 7:                                \
            goto return_7;                     \
        case 8:                                \
            goto return_8;                     \
        case 9:                                \
            goto return_9;                     \
        default:                               \
            break;                             \
    }                                          \
    if (rt_statement_check(index)) goto again

void app_allocate_variables() {
    AppVariables& v = app_var;
    auto single = [](float*& cell) {
        if (!cell) cell = rt_new_single_cell();
    };
    auto string = [](BasicString*& cell) {
        if (!cell) cell = rt_new_string_cell();
    };
    auto array = [](ArrayDescriptor*& cell) {
        if (!cell) cell = rt_new_dynamic_array();
    };
    single(v.I);
    string(v.B_str);
    single(v.T);
    single(v.K);
    single(v.N);
    array(v.X);
    array(v.Y);
    for (float** cell : {&v.SY, &v.SX, &v.SXY, &v.SX2Y, &v.SX2, &v.SY2, &v.SX3, &v.SX4, &v.MX,
                         &v.MY, &v.P, &v.Q, &v.R, &v.A, &v.B, &v.C})
        single(*cell);
    string(v.S_str);
    for (float** cell : {&v.XMIN, &v.XMAX, &v.YMIN, &v.YMAX, &v.DX, &v.DY, &v.PY, &v.PX, &v.YC,
                         &v.A11, &v.A12, &v.A21, &v.A22, &v.C1, &v.C2, &v.D})
        single(*cell);
    if (!v.EGIM_int) v.EGIM_int = rt_new_integer_cell();
    for (float** cell : {&v.A13, &v.A23, &v.A31, &v.A32, &v.A33, &v.C3, &v.DA, &v.DB, &v.DC})
        single(*cell);
}

void app_clear_program_vars() {
    AppVariables& v = app_var;
    for (float* cell :
         {v.I,   v.T,   v.K,   v.N,   v.SY,  v.SX,  v.SXY, v.SX2Y, v.SX2,  v.SY2,  v.SX3,  v.SX4,
          v.MX,  v.MY,  v.P,   v.Q,   v.R,   v.A,   v.B,   v.C,    v.XMIN, v.XMAX, v.YMIN, v.YMAX,
          v.DX,  v.DY,  v.PY,  v.PX,  v.YC,  v.A11, v.A12, v.A21,  v.A22,  v.C1,   v.C2,   v.D,
          v.A13, v.A23, v.A31, v.A32, v.A33, v.C3,  v.DA,  v.DB,   v.DC})
        if (cell) *cell = 0.0f;
    if (v.EGIM_int) *v.EGIM_int = 0;
    // The text stays where it is; only the length goes.
    for (BasicString* s : {v.B_str, v.S_str})
        if (s) {
            s->length = 0;
            bstr_write_ds_descriptor(s);
        }
    for (ArrayDescriptor* a : {v.X, v.Y})
        if (a) rt_release_array(a);
    CLOSE();
    img_free_all();
    gosub_stack.count = 0;
    error_state.on_error_active.store(0);
    error_state.in_handler.store(0);
}

void app_main(int32_t) {
    app_mark = rt_program_enter(app_scope_lock, app_allocate_variables);
    APP_VARIABLES;
    IfWay way;  // where the IF just evaluated goes

    // ================= Start and title =================

L100:  // SCREEN 0: GOTO 390
    rt_line_start(100, 1);
    RT_STATEMENT(1, SCREEN(0));
    goto L390;

L330:  // (first line of the title subroutine)
    rt_line_start(330, 2);

    // 340 COLOR 15, 0: CLS
    rt_line_start(340, 3);
    RT_STATEMENT(3, COLOR(15, 0));
    RT_STATEMENT(3, CLS());

    // 345 LOCATE 1, 2: PRINT CHR$(201); STRING$(77, 205); CHR$(187)
    rt_line_start(345, 4);
    RT_STATEMENT(4, LOCATE(1, 2));
    RT_STATEMENT(4, PRINT(CHR(201), STRING(77, 205), CHR(187)));

    // 360 LOCATE 2, 2: PRINT CHR$(186); " R  E  G ... "; CHR$(186)
    rt_line_start(360, 5);
    RT_STATEMENT(5, LOCATE(2, 2));
    RT_STATEMENT(5, PRINT(CHR(186),
                          " R  E  G  R  E  S  Y  O  N    A  N  A  L  I  Z  I    P  R  O  G  R  "
                          "A  M  I  ",
                          CHR(186)));

    // 365 LOCATE 3, 2: PRINT CHR$(200); STRING$(77, 205); CHR$(188)
    rt_line_start(365, 6);
    RT_STATEMENT(6, LOCATE(3, 2));
    RT_STATEMENT(6, PRINT(CHR(200), STRING(77, 205), CHR(188)));

    // 366 LOCATE 3, 33: PRINT "Dr. E. Tavik ORMEL": RETURN
    rt_line_start(366, 7);
    RT_STATEMENT(7, LOCATE(3, 33));
    RT_STATEMENT(7, PRINT("Dr. E. Tavik ORMEL"));
return_366:
    APP_RETURN(7, return_366);
    // Lines 370 and 380 (indices 10 and 11) follow the RETURN and are never reached.

L390:  // CLS: GOSUB 330 (id 1)
    rt_line_start(390, 12);
    RT_STATEMENT(12, CLS());
gosub_1:
    rt_gosub_push(1);
    goto L330;
return_1:
    if (rt_statement_check(12)) goto gosub_1;

    // ================= Menu =================

    // 430 LOCATE 24, 25: COLOR 8, 15: PRINT "ESC";: COLOR 7, 0: PRINT "-CIKIS";:
    //     LOCATE 24, 40: COLOR 8, 15: PRINT "BOSLUK CUBUGU";: COLOR 7, 0: PRINT "-SECIM";
    rt_line_start(430, 13);
    RT_STATEMENT(13, LOCATE(24, 25));
    RT_STATEMENT(13, COLOR(8, 15));
    RT_STATEMENT(13, PRINT_SEMI("ESC"));
    RT_STATEMENT(13, COLOR(7, 0));
    RT_STATEMENT(13, PRINT_SEMI("-CIKIS"));
    RT_STATEMENT(13, LOCATE(24, 40));
    RT_STATEMENT(13, COLOR(8, 15));
    RT_STATEMENT(13, PRINT_SEMI("BOSLUK CUBUGU"));
    RT_STATEMENT(13, COLOR(7, 0));
    RT_STATEMENT(13, PRINT_SEMI("-SECIM"));

    // 440 LOCATE 8, 24: PRINT CHR$(218); STRING$(33, 196); CHR$(191)
    rt_line_start(440, 14);
    RT_STATEMENT(14, LOCATE(8, 24));
    RT_STATEMENT(14, PRINT(CHR(218), STRING(33, 196), CHR(191)));

    // 450 FOR I = 9 TO 16: LOCATE I, 23: PRINT CHR$(177); CHR$(179): LOCATE I, 58:
    //     PRINT CHR$(179): NEXT I
    rt_line_start(450, 15);
for_450_start:
    if (!rt_for_start(for_450, I, 9, 16)) goto for_450_end;
for_450_check:
    if (rt_statement_check(15)) goto for_450_start;
    RT_STATEMENT(15, LOCATE(I, 23));
    RT_STATEMENT(15, PRINT(CHR(177), CHR(179)));
    RT_STATEMENT(15, LOCATE(I, 58));
    RT_STATEMENT(15, PRINT(CHR(179)));
    if (rt_for_next(for_450, I)) goto for_450_check;
for_450_end:

    // 460 LOCATE 17, 23: PRINT CHR$(177); CHR$(192); STRING$(33, 196); CHR$(217)
    rt_line_start(460, 16);
    RT_STATEMENT(16, LOCATE(17, 23));
    RT_STATEMENT(16, PRINT(CHR(177), CHR(192), STRING(33, 196), CHR(217)));

    // 470 LOCATE 18, 23: PRINT STRING$(34, 177)
    rt_line_start(470, 17);
    RT_STATEMENT(17, LOCATE(18, 23));
    RT_STATEMENT(17, PRINT(STRING(34, 177)));

L480:  // COLOR 15, 0: LOCATE 12, 30: PRINT "L": COLOR 7, 0: LOCATE 12, 31: PRINT "INEER REGRESYON"
    rt_line_start(480, 18);
    RT_STATEMENT(18, COLOR(15, 0));
    RT_STATEMENT(18, LOCATE(12, 30));
    RT_STATEMENT(18, PRINT("L"));
    RT_STATEMENT(18, COLOR(7, 0));
    RT_STATEMENT(18, LOCATE(12, 31));
    RT_STATEMENT(18, PRINT("INEER REGRESYON"));

    // 490 COLOR 15, 0: LOCATE 13, 30: PRINT "Q": COLOR 7, 0: LOCATE 13, 31:
    //     PRINT "UADRATIK REGRESYON"
    rt_line_start(490, 19);
    RT_STATEMENT(19, COLOR(15, 0));
    RT_STATEMENT(19, LOCATE(13, 30));
    RT_STATEMENT(19, PRINT("Q"));
    RT_STATEMENT(19, COLOR(7, 0));
    RT_STATEMENT(19, LOCATE(13, 31));
    RT_STATEMENT(19, PRINT("UADRATIK REGRESYON"));

L500:  // COLOR 8, 15: LOCATE 12, 30: PRINT "LINEER REGRESYON"
    rt_line_start(500, 20);
    RT_STATEMENT(20, COLOR(8, 15));
    RT_STATEMENT(20, LOCATE(12, 30));
    RT_STATEMENT(20, PRINT("LINEER REGRESYON"));

    // 510 B$ = INPUT$(1): IF B$ = CHR$(27) THEN 6660
    rt_line_start(510, 21);
    RT_STATEMENT(21, LET(B_str, INPUT_STR(1)));
if_510:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(27))), 21);
    if (way == IF_AGAIN) goto if_510;
    if (way == IF_THEN) goto L6660;

    // 520 COLOR 15, 0: LOCATE 12, 30: PRINT "L": COLOR 7, 0: LOCATE 12, 31:
    //     PRINT "INEER REGRESYON"
    rt_line_start(520, 22);
    RT_STATEMENT(22, COLOR(15, 0));
    RT_STATEMENT(22, LOCATE(12, 30));
    RT_STATEMENT(22, PRINT("L"));
    RT_STATEMENT(22, COLOR(7, 0));
    RT_STATEMENT(22, LOCATE(12, 31));
    RT_STATEMENT(22, PRINT("INEER REGRESYON"));

    // 530 IF B$ = CHR$(32) THEN 540 ELSE IF B$ = CHR$(13) THEN B$ = "L": GOTO 600
    //     ELSE GOSUB 580 (id 2): GOTO 500
    rt_line_start(530, 23);
if_530:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(32))), 23);
    if (way == IF_AGAIN) goto if_530;
    if (way == IF_THEN) goto L540;
    if (way == IF_PAST) goto L540;  // the line's next: 540
if_530_else:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(13))), 23);
    if (way == IF_AGAIN) goto if_530_else;
    if (way == IF_PAST) goto L540;
    if (way == IF_THEN) {
        RT_STATEMENT(23, LET(B_str, "L"));
        goto L600;
    }
gosub_2:
    rt_gosub_push(2);
    goto L580;
return_2:
    if (rt_statement_check(23)) goto gosub_2;
    goto L500;

L540:  // COLOR 8, 15: LOCATE 13, 30: PRINT "QUADRATIK REGRESYON"
    rt_line_start(540, 24);
    RT_STATEMENT(24, COLOR(8, 15));
    RT_STATEMENT(24, LOCATE(13, 30));
    RT_STATEMENT(24, PRINT("QUADRATIK REGRESYON"));

    // 550 B$ = INPUT$(1): IF B$ = CHR$(27) THEN 6660
    rt_line_start(550, 25);
    RT_STATEMENT(25, LET(B_str, INPUT_STR(1)));
if_550:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(27))), 25);
    if (way == IF_AGAIN) goto if_550;
    if (way == IF_THEN) goto L6660;

    // 560 COLOR 15, 0: LOCATE 13, 30: PRINT "Q": COLOR 7, 0: LOCATE 13, 31:
    //     PRINT "UADRATIK REGRESYON"
    rt_line_start(560, 26);
    RT_STATEMENT(26, COLOR(15, 0));
    RT_STATEMENT(26, LOCATE(13, 30));
    RT_STATEMENT(26, PRINT("Q"));
    RT_STATEMENT(26, COLOR(7, 0));
    RT_STATEMENT(26, LOCATE(13, 31));
    RT_STATEMENT(26, PRINT("UADRATIK REGRESYON"));

    // 570 IF B$ = CHR$(32) THEN 500 ELSE IF B$ = CHR$(13) THEN B$ = "Q": GOTO 610
    //     ELSE GOSUB 580 (id 3): GOTO 540
    rt_line_start(570, 27);
if_570:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(32))), 27);
    if (way == IF_AGAIN) goto if_570;
    if (way == IF_THEN) goto L500;
    if (way == IF_PAST) goto L580;  // the line's next: 580
if_570_else:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(13))), 27);
    if (way == IF_AGAIN) goto if_570_else;
    if (way == IF_PAST) goto L580;
    if (way == IF_THEN) {
        RT_STATEMENT(27, LET(B_str, "Q"));
        goto L610;
    }
gosub_3:
    rt_gosub_push(3);
    goto L580;
return_3:
    if (rt_statement_check(27)) goto gosub_3;
    goto L540;

L580:  // IF B$ = CHR$(27) THEN 6660
    rt_line_start(580, 28);
if_580:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(27))), 28);
    if (way == IF_AGAIN) goto if_580;
    if (way == IF_THEN) goto L6660;

    // 590 IF B$ <> CHR$(13) OR B$ <> CHR$(32) THEN BEEP: GOTO 480
    // (holds for every key: the GOSUB that led here is never returned from)
    rt_line_start(590, 29);
if_590:
    way = rt_if_way(COND(STR_NE(B_str, CHR(13)) | STR_NE(B_str, CHR(32))), 29);
    if (way == IF_AGAIN) goto if_590;
    if (way == IF_THEN) {
        RT_STATEMENT(29, BEEP());
        goto L480;
    }

L600:  // IF B$ = "L" OR B$ = "l" THEN T = 1: COLOR 31: LOCATE 12, 30:
       //    PRINT "LINEER REGRESYON": GOTO 620
    rt_line_start(600, 30);
if_600:
    way = rt_if_way(COND(STR_EQ(B_str, "L") | STR_EQ(B_str, "l")), 30);
    if (way == IF_AGAIN) goto if_600;
    if (way == IF_THEN) {
        RT_STATEMENT(30, T = 1);
        RT_STATEMENT(30, COLOR(31));
        RT_STATEMENT(30, LOCATE(12, 30));
        RT_STATEMENT(30, PRINT("LINEER REGRESYON"));
        goto L620;
    }

L610:  // IF B$ = "Q" OR B$ = "q" THEN T = 2: COLOR 31: LOCATE 13, 30:
       //    PRINT "QUADRATIK REGRESYON"
    rt_line_start(610, 31);
if_610:
    way = rt_if_way(COND(STR_EQ(B_str, "Q") | STR_EQ(B_str, "q")), 31);
    if (way == IF_AGAIN) goto if_610;
    if (way == IF_THEN) {
        RT_STATEMENT(31, T = 2);
        RT_STATEMENT(31, COLOR(31));
        RT_STATEMENT(31, LOCATE(13, 30));
        RT_STATEMENT(31, PRINT("QUADRATIK REGRESYON"));
    }

L620:  // FOR I = 1 TO 1000: NEXT I: COLOR 7
    rt_line_start(620, 32);
for_620_start:
    if (!rt_for_start(for_620, I, 1, 1000)) goto for_620_end;
for_620_check:
    if (rt_statement_check(32)) goto for_620_start;
    if (rt_for_next(for_620, I)) goto for_620_check;
for_620_end:
    RT_STATEMENT(32, COLOR(7));

    // 630 ON T GOTO 640, 650
    rt_line_start(630, 33);
on_630_select:
    switch (rt_on_select(on_630, T, 2)) {
        case 1:
            goto L640;
        case 2:
            goto L650;
    }
    if (rt_statement_check(33)) goto on_630_select;

    // ================= Method heading =================

L640:  // CLS: CLOSE: GOSUB 330 (id 4)
    rt_line_start(640, 34);
    RT_STATEMENT(34, CLS());
    RT_STATEMENT(34, CLOSE());
gosub_4:
    rt_gosub_push(4);
    goto L330;
return_4:
    if (rt_statement_check(34)) goto gosub_4;

    // 642 K = 1: LOCATE 4, 24: PRINT CHR$(201); STRING$(33, 205); CHR$(187)
    rt_line_start(642, 35);
    RT_STATEMENT(35, K = 1);
    RT_STATEMENT(35, LOCATE(4, 24));
    RT_STATEMENT(35, PRINT(CHR(201), STRING(33, 205), CHR(187)));

    // 644 LOCATE 5, 24: PRINT CHR$(186); "        LINEER REGRESYON         "; CHR$(186)
    rt_line_start(644, 36);
    RT_STATEMENT(36, LOCATE(5, 24));
    RT_STATEMENT(36, PRINT(CHR(186), "        LINEER REGRESYON         ", CHR(186)));

    // 646 LOCATE 6, 24: PRINT CHR$(200); STRING$(33, 205); CHR$(188)
    rt_line_start(646, 37);
    RT_STATEMENT(37, LOCATE(6, 24));
    RT_STATEMENT(37, PRINT(CHR(200), STRING(33, 205), CHR(188)));

    // 648 GOTO 5550
    rt_line_check(38);
    goto L5550;

L650:  // CLS: CLOSE: GOSUB 330 (id 5)
    rt_line_start(650, 39);
    RT_STATEMENT(39, CLS());
    RT_STATEMENT(39, CLOSE());
gosub_5:
    rt_gosub_push(5);
    goto L330;
return_5:
    if (rt_statement_check(39)) goto gosub_5;

    // 652 K = 2: LOCATE 4, 24: PRINT CHR$(201); STRING$(33, 205); CHR$(187)
    rt_line_start(652, 40);
    RT_STATEMENT(40, K = 2);
    RT_STATEMENT(40, LOCATE(4, 24));
    RT_STATEMENT(40, PRINT(CHR(201), STRING(33, 205), CHR(187)));

    // 654 LOCATE 5, 24: PRINT CHR$(186); "     QUADRATIK  REGRESYON        "; CHR$(186)
    rt_line_start(654, 41);
    RT_STATEMENT(41, LOCATE(5, 24));
    RT_STATEMENT(41, PRINT(CHR(186), "     QUADRATIK  REGRESYON        ", CHR(186)));

    // 656 LOCATE 6, 24: PRINT CHR$(200); STRING$(33, 205); CHR$(188)
    rt_line_start(656, 42);
    RT_STATEMENT(42, LOCATE(6, 24));
    RT_STATEMENT(42, PRINT(CHR(200), STRING(33, 205), CHR(188)));

    // 658 GOTO 5550
    rt_line_check(43);
    goto L5550;

    // ================= Data entry =================

L5550:
    rt_line_start(5550, 44);

    // 5620 PRINT
    rt_line_start(5620, 45);
    RT_STATEMENT(45, PRINT());

L5630:  // LOCATE 7, 10: PRINT "              VERI SAYISI   N=";
    rt_line_start(5630, 46);
    RT_STATEMENT(46, LOCATE(7, 10));
    RT_STATEMENT(46, PRINT_SEMI("              VERI SAYISI   N="));

    // 5640 INPUT N
    rt_line_start(5640, 47);
    RT_STATEMENT(47, rt_input_question(); rt_input_target(1, &N, TYPE_SINGLE);
                 rt_input(app_mark, 1));

    // 5642 IF N <= 0 THEN BEEP: GOTO 5630
    rt_line_start(5642, 48);
if_5642:
    way = rt_if_way(rt_truth(L(N) <= 0), 48);
    if (way == IF_AGAIN) goto if_5642;
    if (way == IF_THEN) {
        RT_STATEMENT(48, BEEP());
        goto L5630;
    }

    // 5650 DIM X(N), Y(N)
    // Arrays left dimensioned by an earlier analysis are released first, so that
    // every analysis has arrays of its own size.
    rt_line_start(5650, 49);
    RT_STATEMENT(49, rt_release_array(app_var.X); rt_release_array(app_var.Y);
                 rt_dim_dynamic(app_var.X, N); rt_dim_dynamic(app_var.Y, N));

    // 5660 FOR I = 1 TO N
    rt_line_start(5660, 50);
for_5660_start:
    if (!rt_for_start(for_5660, I, 1, N)) goto for_5660_end;
for_5660_check:
    if (rt_statement_check(50)) goto for_5660_start;

    // 5670 LOCATE I + 8, 24
    rt_line_start(5670, 51);
    RT_STATEMENT(51, LOCATE(L(I) + 8, 24));

    // 5680 PRINT "X("; I; ") , "; "Y("; I; ") =";
    rt_line_start(5680, 52);
    RT_STATEMENT(52, PRINT_SEMI("X(", I, ") , ", "Y(", I, ") ="));

    // 5690 INPUT X(I), Y(I)
    rt_line_start(5690, 53);
    RT_STATEMENT(53, rt_input_question(); rt_input_target(1, &X(I), TYPE_SINGLE_ELEMENT);
                 rt_input_target(2, &Y(I), TYPE_SINGLE_ELEMENT); rt_input(app_mark, 2));

    // 5700 NEXT I
    rt_line_start(5700, 54);
    if (rt_for_next(for_5660, I)) goto for_5660_check;
for_5660_end:

    // ================= Sums, statistics and the fits =================

    // 5710 to 5780: the sums
    app_accumulate_sums();

    // 5790 GOTO 5850
    rt_line_check(63);

    // 5850 and 5860: means and correlation
    app_compute_statistics();

    // 5870 COLOR 15, 1: CLS: PRINT
    rt_line_start(5870, 71);
    RT_STATEMENT(71, COLOR(15, 1));
    RT_STATEMENT(71, CLS());
    RT_STATEMENT(71, PRINT());

    // 5880 ON K GOSUB 6670, 6740 (ids 6, 7)
    rt_line_start(5880, 72);
on_5880_select:
    switch (rt_on_select(on_5880, K, 2)) {
        case 1:
            rt_gosub_push(6);
            goto L6670;
        case 2:
            rt_gosub_push(7);
            goto L6740;
    }
return_6:
return_7:
    if (rt_statement_check(72)) goto on_5880_select;

    // ================= Text results =================

    // 5890 PRINT "    X  ORTALAMA ................... MX=";: PRINT USING "#####.#"; MX
    rt_line_start(5890, 73);
    RT_STATEMENT(73, PRINT_SEMI("    X  ORTALAMA ................... MX="));
    RT_STATEMENT(73, PRINT_USING("#####.#", MX));

    // 5900 PRINT "    Y  ORTALAMA ................... MY=";: PRINT USING "#####.#"; MY
    rt_line_start(5900, 74);
    RT_STATEMENT(74, PRINT_SEMI("    Y  ORTALAMA ................... MY="));
    RT_STATEMENT(74, PRINT_USING("#####.#", MY));

    // 5910 PRINT "       KORELASYON ................. r =";: PRINT USING "##.##"; R
    rt_line_start(5910, 75);
    RT_STATEMENT(75, PRINT_SEMI("       KORELASYON ................. r ="));
    RT_STATEMENT(75, PRINT_USING("##.##", R));

    // 5920 IF K = 2 THEN 5970
    rt_line_start(5920, 76);
if_5920:
    way = rt_if_way(rt_truth(L(K) == 2), 76);
    if (way == IF_AGAIN) goto if_5920;
    if (way == IF_THEN) goto L5970;

    // 5930
    rt_line_start(5930, 77);

    // 5940 PRINT: PRINT
    rt_line_start(5940, 78);
    RT_STATEMENT(78, PRINT());
    RT_STATEMENT(78, PRINT());

    // 5950 PRINT "         Y= ";: PRINT USING "#####.##"; A;: PRINT " + ";:
    //      PRINT USING "#####.##"; B;: PRINT "X"
    rt_line_start(5950, 79);
    RT_STATEMENT(79, PRINT_SEMI("         Y= "));
    RT_STATEMENT(79, PRINT_USING_SEMI("#####.##", A));
    RT_STATEMENT(79, PRINT_SEMI(" + "));
    RT_STATEMENT(79, PRINT_USING_SEMI("#####.##", B));
    RT_STATEMENT(79, PRINT("X"));

    // 5960 GOTO 6020
    rt_line_check(80);
    goto L6020;

L5970:  // PRINT: PRINT
    rt_line_start(5970, 81);
    RT_STATEMENT(81, PRINT());
    RT_STATEMENT(81, PRINT());

    // 5980 PRINT "         Y= ";: PRINT USING "#####.##"; A;: PRINT " + ";:
    //      PRINT USING "#####.##"; B;: PRINT "X"; " + ";: PRINT USING "#####.##"; C;:
    //      PRINT "X^2"
    rt_line_start(5980, 82);
    RT_STATEMENT(82, PRINT_SEMI("         Y= "));
    RT_STATEMENT(82, PRINT_USING_SEMI("#####.##", A));
    RT_STATEMENT(82, PRINT_SEMI(" + "));
    RT_STATEMENT(82, PRINT_USING_SEMI("#####.##", B));
    RT_STATEMENT(82, PRINT_SEMI("X", " + "));
    RT_STATEMENT(82, PRINT_USING_SEMI("#####.##", C));
    RT_STATEMENT(82, PRINT("X^2"));

    // 5990 GOTO 6020
    rt_line_check(83);
    goto L6020;

L6020:  // PRINT: PRINT
    rt_line_start(6020, 86);
    RT_STATEMENT(86, PRINT());
    RT_STATEMENT(86, PRINT());

L6025:  // LOCATE 20, 10: PRINT "ESITLIGE AIT GRAFIK (";: COLOR 5, 15: PRINT "P";:
        // COLOR 15, 1: PRINT "rinter/";: COLOR 5, 15: PRINT "E";: COLOR 15, 1:
        // PRINT "kran):"
    rt_line_start(6025, 87);
    RT_STATEMENT(87, LOCATE(20, 10));
    RT_STATEMENT(87, PRINT_SEMI("ESITLIGE AIT GRAFIK ("));
    RT_STATEMENT(87, COLOR(5, 15));
    RT_STATEMENT(87, PRINT_SEMI("P"));
    RT_STATEMENT(87, COLOR(15, 1));
    RT_STATEMENT(87, PRINT_SEMI("rinter/"));
    RT_STATEMENT(87, COLOR(5, 15));
    RT_STATEMENT(87, PRINT_SEMI("E"));
    RT_STATEMENT(87, COLOR(15, 1));
    RT_STATEMENT(87, PRINT("kran):"));

    // 6030 LOCATE 20, 46: LINE INPUT S$
    rt_line_start(6030, 88);
    RT_STATEMENT(88, LOCATE(20, 46));
    RT_STATEMENT(88, rt_input_target(1, S_str, TYPE_LINE_INPUT_STRING); rt_input(app_mark, 1));

    // 6032 IF S$ = "P" OR S$ = "p" THEN 6660 ELSE IF S$ = "E" OR S$ = "e" THEN 6040
    //      ELSE BEEP: GOTO 6025
    rt_line_start(6032, 89);
if_6032:
    way = rt_if_way(COND(STR_EQ(S_str, "P") | STR_EQ(S_str, "p")), 89);
    if (way == IF_AGAIN) goto if_6032;
    if (way == IF_THEN) goto L6660;
    if (way == IF_PAST) goto L6040;  // the line's next: 6040
if_6032_else:
    way = rt_if_way(COND(STR_EQ(S_str, "E") | STR_EQ(S_str, "e")), 89);
    if (way == IF_AGAIN) goto if_6032_else;
    if (way == IF_THEN || way == IF_PAST) goto L6040;
    RT_STATEMENT(89, BEEP());
    goto L6025;

    // ================= Extremes and axes =================

L6040:  // XMIN = 1.7E+38: XMAX = -1.7E+38: YMIN = 1.7E+38: YMAX = -1.7E+38
    rt_line_start(6040, 90);
    RT_STATEMENT(90, XMIN = 1.7E+38f);
    RT_STATEMENT(90, XMAX = -1.7E+38f);
    RT_STATEMENT(90, YMIN = 1.7E+38f);
    RT_STATEMENT(90, YMAX = -1.7E+38f);

    // 6050 FOR I = 1 TO N
    rt_line_start(6050, 91);
for_6050_start:
    if (!rt_for_start(for_6050, I, 1, N)) goto for_6050_end;
for_6050_check:
    if (rt_statement_check(91)) goto for_6050_start;

    // 6060 IF X(I) < XMIN THEN XMIN = X(I)
    rt_line_start(6060, 92);
if_6060:
    way = rt_if_way(rt_truth(L(X(I)) < XMIN), 92);
    if (way == IF_AGAIN) goto if_6060;
    if (way == IF_THEN) {
        RT_STATEMENT(92, XMIN = X(I));
    }

    // 6070 IF X(I) > XMAX THEN XMAX = X(I)
    rt_line_start(6070, 93);
if_6070:
    way = rt_if_way(rt_truth(L(X(I)) > XMAX), 93);
    if (way == IF_AGAIN) goto if_6070;
    if (way == IF_THEN) {
        RT_STATEMENT(93, XMAX = X(I));
    }

    // 6080 IF Y(I) < YMIN THEN YMIN = Y(I)
    rt_line_start(6080, 94);
if_6080:
    way = rt_if_way(rt_truth(L(Y(I)) < YMIN), 94);
    if (way == IF_AGAIN) goto if_6080;
    if (way == IF_THEN) {
        RT_STATEMENT(94, YMIN = Y(I));
    }

    // 6090 IF Y(I) > YMAX THEN YMAX = Y(I)
    rt_line_start(6090, 95);
if_6090:
    way = rt_if_way(rt_truth(L(Y(I)) > YMAX), 95);
    if (way == IF_AGAIN) goto if_6090;
    if (way == IF_THEN) {
        RT_STATEMENT(95, YMAX = Y(I));
    }

    // 6100 NEXT I
    rt_line_start(6100, 96);
    if (rt_for_next(for_6050, I)) goto for_6050_check;
for_6050_end:

    // 6150 DX = XMAX - XMIN: DY = YMAX - YMIN
    rt_line_start(6150, 97);
    RT_STATEMENT(97, DX = L(XMAX) - XMIN);
    RT_STATEMENT(97, DY = L(YMAX) - YMIN);

    // 6160 SCREEN 9: CLS
    rt_line_start(6160, 98);
    RT_STATEMENT(98, SCREEN(9));
    RT_STATEMENT(98, CLS());

    // 6170
    rt_line_start(6170, 99);

    // 6180 LINE (130, 70)-(130, 212), 2: LINE (128, 212)-(132, 212), 2:
    //      LINE (128, 214)-(132, 214), 2
    rt_line_start(6180, 100);
    RT_STATEMENT(100, LINE(130, 70, 130, 212, 2));
    RT_STATEMENT(100, LINE(128, 212, 132, 212, 2));
    RT_STATEMENT(100, LINE(128, 214, 132, 214, 2));

    // 6190
    rt_line_start(6190, 101);

    // 6200 LINE (130, 214)-(130, 220), 2: LINE (130, 220)-(150, 220), 2:
    //      LINE (150, 222)-(150, 218), 2
    rt_line_start(6200, 102);
    RT_STATEMENT(102, LINE(130, 214, 130, 220, 2));
    RT_STATEMENT(102, LINE(130, 220, 150, 220, 2));
    RT_STATEMENT(102, LINE(150, 222, 150, 218, 2));

    // 6205
    rt_line_start(6205, 103);

    // 6210 LINE (154, 218)-(154, 222), 2: LINE (154, 220)-(490, 220), 2
    rt_line_start(6210, 104);
    RT_STATEMENT(104, LINE(154, 218, 154, 222, 2));
    RT_STATEMENT(104, LINE(154, 220, 490, 220, 2));

    // 6220 FOR PY = 205 TO 60 STEP -15
    rt_line_start(6220, 105);
for_6220_start:
    if (!rt_for_start(for_6220, PY, 205, 60, -15)) goto for_6220_end;
for_6220_check:
    if (rt_statement_check(105)) goto for_6220_start;

    // 6230 LINE (130, PY)-(134, PY)
    rt_line_start(6230, 106);
    RT_STATEMENT(106, LINE(130, PY, 134, PY));

    // 6240 NEXT PY
    rt_line_start(6240, 107);
    if (rt_for_next(for_6220, PY)) goto for_6220_check;
for_6220_end:

    // 6250 FOR PX = 166 TO 490 STEP 36
    rt_line_start(6250, 108);
for_6250_start:
    if (!rt_for_start(for_6250, PX, 166, 490, 36)) goto for_6250_end;
for_6250_check:
    if (rt_statement_check(108)) goto for_6250_start;

    // 6260 LINE (PX, 220)-(PX, 218)
    rt_line_start(6260, 109);
    RT_STATEMENT(109, LINE(PX, 220, PX, 218));

    // 6270 NEXT PX
    rt_line_start(6270, 110);
    if (rt_for_next(for_6250, PX)) goto for_6250_check;
for_6250_end:

    // ================= Points and curve =================

    // 6280 FOR I = 1 TO N
    rt_line_start(6280, 111);
for_6280_start:
    if (!rt_for_start(for_6280, I, 1, N)) goto for_6280_end;
for_6280_check:
    if (rt_statement_check(111)) goto for_6280_start;

    // 6290 PX = (X(I) - XMIN) * 324 / DX + 166: PY = 155 - (Y(I) - YMIN) * 130 / DY + 50
    rt_line_start(6290, 112);
    RT_STATEMENT(112, PX = (L(X(I)) - XMIN) * 324 / DX + 166);
    RT_STATEMENT(112, PY = 155 - (L(Y(I)) - YMIN) * 130 / DY + 50);

    // 6300 CIRCLE (PX, PY), 3
    rt_line_start(6300, 113);
    RT_STATEMENT(113, CIRCLE(PX, PY, 3));

    // 6310 PAINT (PX, PY), 3
    rt_line_start(6310, 114);
    RT_STATEMENT(114, PAINT(PX, PY, 3));

    // 6320 NEXT I
    rt_line_start(6320, 115);
    if (rt_for_next(for_6280, I)) goto for_6280_check;
for_6280_end:

    // 6330 IF K = 1 THEN 6410
    rt_line_start(6330, 116);
if_6330:
    way = rt_if_way(rt_truth(L(K) == 1), 116);
    if (way == IF_AGAIN) goto if_6330;
    if (way == IF_THEN) goto L6410;

    // 6340
    rt_line_start(6340, 117);

    // 6350 FOR I = XMIN TO XMAX STEP .005
    rt_line_start(6350, 118);
for_6350_start:
    if (!rt_for_start(for_6350, I, XMIN, XMAX, 0.005)) goto for_6350_end;
for_6350_check:
    if (rt_statement_check(118)) goto for_6350_start;

    // 6360 YC = A + B * I + C * I ^ 2: PX = (I - XMIN) * 324 / DX + 166:
    //      PY = 155 - (YC - YMIN) * 130 / DY + 50
    rt_line_start(6360, 119);
    RT_STATEMENT(119, YC = L(A) + L(B) * I + L(C) * num_power(I, 2));
    RT_STATEMENT(119, PX = (L(I) - XMIN) * 324 / DX + 166);
    RT_STATEMENT(119, PY = 155 - (L(YC) - YMIN) * 130 / DY + 50);

    // 6370 IF YC > YMAX THEN 6520
    rt_line_start(6370, 120);
if_6370:
    way = rt_if_way(rt_truth(L(YC) > YMAX), 120);
    if (way == IF_AGAIN) goto if_6370;
    if (way == IF_THEN) goto L6520;

    // 6380 PSET (PX, PY), 4
    rt_line_start(6380, 121);
    RT_STATEMENT(121, PSET(PX, PY, 4));

    // 6390 NEXT I
    // From a magnitude of 2^17 on, the SINGLE abscissa no longer moves by the step: the
    // curve ends there instead of plotting the same point for ever.
    rt_line_start(6390, 122);
    curve_abscissa_before = I;
    if (rt_for_next(for_6350, I) && !rt_for_stalled(curve_abscissa_before, I)) goto for_6350_check;
for_6350_end:

    // 6400 GOTO 6520
    rt_line_check(123);
    goto L6520;

L6410:  // FOR I = XMIN TO XMAX STEP .005
    rt_line_start(6410, 124);
for_6410_start:
    if (!rt_for_start(for_6410, I, XMIN, XMAX, 0.005)) goto for_6410_end;
for_6410_check:
    if (rt_statement_check(124)) goto for_6410_start;

    // 6420 YC = A + B * I: PX = (I - XMIN) * 324 / DX + 166:
    //      PY = 155 - (YC - YMIN) * 130 / DY + 50
    rt_line_start(6420, 125);
    RT_STATEMENT(125, YC = L(A) + L(B) * I);
    RT_STATEMENT(125, PX = (L(I) - XMIN) * 324 / DX + 166);
    RT_STATEMENT(125, PY = 155 - (L(YC) - YMIN) * 130 / DY + 50);

    // 6430 IF YC > YMAX THEN 6520
    rt_line_start(6430, 126);
if_6430:
    way = rt_if_way(rt_truth(L(YC) > YMAX), 126);
    if (way == IF_AGAIN) goto if_6430;
    if (way == IF_THEN) goto L6520;

    // 6440 PSET (PX, PY), 4
    rt_line_start(6440, 127);
    RT_STATEMENT(127, PSET(PX, PY, 4));

    // 6450 NEXT I (ends, as at 6390, when the abscissa stops moving)
    rt_line_start(6450, 128);
    curve_abscissa_before = I;
    if (rt_for_next(for_6410, I) && !rt_for_stalled(curve_abscissa_before, I)) goto for_6410_check;
for_6410_end:

    // 6460 GOTO 6520
    rt_line_check(129);
    goto L6520;

    // ================= Labels, table and footer =================

L6520:  // LOCATE 15, 11: PRINT USING "####.#"; YMIN: LOCATE 6, 11: PRINT USING "####.#"; YMAX
    rt_line_start(6520, 135);
    RT_STATEMENT(135, LOCATE(15, 11));
    RT_STATEMENT(135, PRINT_USING("####.#", YMIN));
    RT_STATEMENT(135, LOCATE(6, 11));
    RT_STATEMENT(135, PRINT_USING("####.#", YMAX));

    // 6530 LOCATE 11, 12: PRINT "Y"
    rt_line_start(6530, 136);
    RT_STATEMENT(136, LOCATE(11, 12));
    RT_STATEMENT(136, PRINT("Y"));

    // 6540 LOCATE 17, 19: PRINT USING "####.#"; XMIN: LOCATE 17, 60: PRINT USING "####.#"; XMAX
    rt_line_start(6540, 137);
    RT_STATEMENT(137, LOCATE(17, 19));
    RT_STATEMENT(137, PRINT_USING("####.#", XMIN));
    RT_STATEMENT(137, LOCATE(17, 60));
    RT_STATEMENT(137, PRINT_USING("####.#", XMAX));

    // 6550 LOCATE 18, 40: PRINT "X"
    rt_line_start(6550, 138);
    RT_STATEMENT(138, LOCATE(18, 40));
    RT_STATEMENT(138, PRINT("X"));

    // 6560 LOCATE 1, 64: PRINT "NO:   X      Y"
    rt_line_start(6560, 139);
    RT_STATEMENT(139, LOCATE(1, 64));
    RT_STATEMENT(139, PRINT("NO:   X      Y"));

    // 6570 LOCATE 2, 64: PRINT "--- ------ ------"
    rt_line_start(6570, 140);
    RT_STATEMENT(140, LOCATE(2, 64));
    RT_STATEMENT(140, PRINT("--- ------ ------"));

    // 6580 FOR I = 1 TO N
    rt_line_start(6580, 141);
for_6580_start:
    if (!rt_for_start(for_6580, I, 1, N)) goto for_6580_end;
for_6580_check:
    if (rt_statement_check(141)) goto for_6580_start;

    // 6590 LOCATE I + 2, 64: PRINT I
    rt_line_start(6590, 142);
    RT_STATEMENT(142, LOCATE(L(I) + 2, 64));
    RT_STATEMENT(142, PRINT(I));

    // 6600 LOCATE I + 2, 68: PRINT USING "####.#"; X(I)
    rt_line_start(6600, 143);
    RT_STATEMENT(143, LOCATE(L(I) + 2, 68));
    RT_STATEMENT(143, PRINT_USING("####.#", X(I)));

    // 6610 LOCATE I + 2, 75: PRINT USING "####.#"; Y(I)
    rt_line_start(6610, 144);
    RT_STATEMENT(144, LOCATE(L(I) + 2, 75));
    RT_STATEMENT(144, PRINT_USING("####.#", Y(I)));

    // 6620 NEXT I
    rt_line_start(6620, 145);
    if (rt_for_next(for_6580, I)) goto for_6580_check;
for_6580_end:

    // 6630 ON K GOSUB 6910, 6950 (ids 8, 9)
    rt_line_start(6630, 146);
on_6630_select:
    switch (rt_on_select(on_6630, K, 2)) {
        case 1:
            rt_gosub_push(8);
            goto L6910;
        case 2:
            rt_gosub_push(9);
            goto L6950;
    }
return_8:
return_9:
    if (rt_statement_check(146)) goto on_6630_select;

L6645:  // LOCATE 24, 65: COLOR 3, 15: PRINT "ESC";: COLOR 4, 0: PRINT "-CIKIS";
    rt_line_start(6645, 147);
    RT_STATEMENT(147, LOCATE(24, 65));
    RT_STATEMENT(147, COLOR(3, 15));
    RT_STATEMENT(147, PRINT_SEMI("ESC"));
    RT_STATEMENT(147, COLOR(4, 0));
    RT_STATEMENT(147, PRINT_SEMI("-CIKIS"));

    // 6647 B$ = INPUT$(1)
    rt_line_start(6647, 148);
    RT_STATEMENT(148, LET(B_str, INPUT_STR(1)));

    // 6649 IF B$ = CHR$(27) THEN 6655 ELSE BEEP: GOTO 6645
    rt_line_start(6649, 149);
if_6649:
    way = rt_if_way(COND(STR_EQ(B_str, CHR(27))), 149);
    if (way == IF_AGAIN) goto if_6649;
    if (way == IF_THEN || way == IF_PAST) goto L6655;  // IF_PAST: the line's next, 6655
    RT_STATEMENT(149, BEEP());
    goto L6645;

L6655:  // GOTO 100
    rt_line_check(150);
    goto L100;

L6660:  // END
    rt_line_start(6660, 151);
    RT_STATEMENT(151, basic_end());

    // ================= Linear fit (entered by ON K GOSUB, id 6) =================

L6670:  // 6670 to 6720
    app_solve_linear();

    // 6730 RETURN
    rt_line_start(6730, 158);
return_6730:
    APP_RETURN(158, return_6730);

    // ================= Quadratic fit (id 7) =================

L6740:  // 6740 to 6820
    app_solve_quadratic();

    // 6830 RETURN
    rt_line_start(6830, 168);
return_6830:
    APP_RETURN(168, return_6830);

    // ================= Equation footers (ids 8 and 9) =================

L6910:
    rt_line_start(6910, 176);

    // 6920 LOCATE 22, 10: PRINT "Y= ";: PRINT USING "#####.##"; A;: PRINT "+(";:
    //      PRINT USING "####.##"; B;: PRINT ")X    , Egim (deg)="; EGIM%
    rt_line_start(6920, 177);
    RT_STATEMENT(177, LOCATE(22, 10));
    RT_STATEMENT(177, PRINT_SEMI("Y= "));
    RT_STATEMENT(177, PRINT_USING_SEMI("#####.##", A));
    RT_STATEMENT(177, PRINT_SEMI("+("));
    RT_STATEMENT(177, PRINT_USING_SEMI("####.##", B));
    RT_STATEMENT(177, PRINT(")X    , Egim (deg)=", EGIM_int));

    // 6930 LOCATE 23, 10: PRINT "Korelasyon r= ";: PRINT USING "##.##"; R
    rt_line_start(6930, 178);
    RT_STATEMENT(178, LOCATE(23, 10));
    RT_STATEMENT(178, PRINT_SEMI("Korelasyon r= "));
    RT_STATEMENT(178, PRINT_USING("##.##", R));

    // 6940 RETURN
    rt_line_start(6940, 179);
return_6940:
    APP_RETURN(179, return_6940);

L6950:
    rt_line_start(6950, 180);

    // 6960 LOCATE 22, 10: PRINT "Y= ";: PRINT USING "#####.##"; A;: PRINT "+(";:
    //      PRINT USING "####.##"; B;: PRINT ")X+(";: PRINT USING "####.##"; C;:
    //      PRINT ")X^2"
    rt_line_start(6960, 181);
    RT_STATEMENT(181, LOCATE(22, 10));
    RT_STATEMENT(181, PRINT_SEMI("Y= "));
    RT_STATEMENT(181, PRINT_USING_SEMI("#####.##", A));
    RT_STATEMENT(181, PRINT_SEMI("+("));
    RT_STATEMENT(181, PRINT_USING_SEMI("####.##", B));
    RT_STATEMENT(181, PRINT_SEMI(")X+("));
    RT_STATEMENT(181, PRINT_USING_SEMI("####.##", C));
    RT_STATEMENT(181, PRINT(")X^2"));

    // 6970 LOCATE 23, 10: PRINT "Korelasyon r= ";: PRINT USING "##.##"; R
    rt_line_start(6970, 182);
    RT_STATEMENT(182, LOCATE(23, 10));
    RT_STATEMENT(182, PRINT_SEMI("Korelasyon r= "));
    RT_STATEMENT(182, PRINT_USING("##.##", R));

    // 6980 RETURN
    rt_line_start(6980, 183);
return_6980:
    APP_RETURN(183, return_6980);

    // After the last line: the routine's own END, without a line protocol.
    basic_end();
}

// The program arms no trap: its trap dispatch has no targets.
void app_dispatch_trap(int32_t, int64_t) {}
