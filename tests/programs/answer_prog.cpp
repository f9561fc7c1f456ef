// A program that answers every key by redrawing its whole screen, as the regression
// program draws a new screen after a key at its menu. An 80 x 50 text screen (8 x 8
// cells: a 640 x 400 frame), the cursor hidden; each key read with INPUT$(1) is
// printed into every cell, row by row, so the bottom-right cell is the last one
// drawn. Each answer's colours differ from the last one's in both foreground and
// background, so a grab of any cell tells the new answer from the old. "ready" in
// RT_TEST_OUT says the first screen is drawn and the program waits for a key.
// The key-to-answer benchmark drives it; it uses only calls that older revisions of
// the runtime have in the same form, so that it builds against them unchanged.
#include <cstdint>

#include "core/program.h"
#include "core/strings.h"
#include "devices/files.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/programs/test_program.h"

namespace {

constexpr int32_t kColumns = 80;
constexpr int32_t kRows = 50;

// The routine's temporary mark; K$, the last key; N, the answers drawn so far.
uint32_t program_mark;
BasicString* key_text;
int32_t answers;

// 100 COLOR 8 + N MOD 8, N MOD 8
// 110 FOR R = 1 TO 50: FOR C = 1 TO 80: LOCATE R, C: PRINT K$;: NEXT C, R
// 120 N = N + 1: RETURN
// Background N MOD 8 and its bright form 8 + N MOD 8 as the foreground: the four
// colours of two answers in a row are all different. Cell by cell, the answer takes
// a while to draw (a fifth of a millisecond or so, where 50 whole rows take a few
// microseconds), as a real program's new screen does: a compose pass that runs right
// after the key can find it half drawn.
void draw_answer() {
    rt_line_start(100, 10);
    RT_STATEMENT(10, basic_color(static_cast<uint32_t>(8 + answers % 8),
                                 static_cast<uint32_t>(answers % 8), 0, 3));
    rt_line_start(110, 11);
    for (int32_t row = 1; row <= kRows; ++row) {
        for (int32_t column = 1; column <= kColumns; ++column) {
            RT_STATEMENT(11, basic_locate(row, column, 0, 0, 0, 3));
            RT_STATEMENT(11, rt_print(program_mark, PRINT_SEMICOLON, {key_text}));
        }
    }
    rt_line_start(120, 12);
    ++answers;
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    program_mark = bstr_temp_mark();
    key_text = bstr_new(0, 0);
    // 10 SCREEN 0: WIDTH 80, 50: LOCATE 1, 1, 0: K$ = "+": GOSUB 100
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_screen(0, 0, 0, 0, 0, 1));
    RT_STATEMENT(1, basic_width(0, kColumns, kRows, 3));
    RT_STATEMENT(1, basic_locate(1, 1, 0, 0, 0, 7));
    RT_STATEMENT(1, bstr_assign(key_text, bstr_new_from_chars("+", 1));
                 bstr_free_temporaries(program_mark, 0));
    draw_answer();
    test_report("ready");
    for (;;) {
        // 20 K$ = INPUT$(1): GOSUB 100: GOTO 20
        rt_line_start(20, 2);
        RT_STATEMENT(2, bstr_assign(key_text, basic_input_str(1, 0, 0));
                     bstr_free_temporaries(program_mark, 0));
        draw_answer();
    }
}
