// LOG, EXP, SQR, FIX, the power operator, RND and RANDOMIZE.
#include "core/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/number_text.h"
#include "display/keyboard.h"
#include "tests/support/test_startup.h"

class MathTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        num_reset_random_state();
        mark = bstr_temp_mark();
    }
    void TearDown() override {
        bstr_free_temporaries(mark, 0);
        rt_test_clear_errors();
        num_reset_random_state();
    }
    uint32_t mark = 1;
};

TEST_F(MathTest, CheckedFunctions) {
    struct Case {
        const char* name;
        long double (*call)(long double);
        long double argument;
        long double expected;
        int32_t error;
    };
    const Case cases[] = {
        {"LOG(0)", [](long double x) -> long double { return basic_log(x); }, 0, 0, 5},
        {"LOG(-1)", [](long double x) -> long double { return basic_log(x); }, -1, 0, 5},
        {"LOG(1)", [](long double x) -> long double { return basic_log(x); }, 1, 0, 0},
        {"SQR(-1)", [](long double x) -> long double { return basic_sqr(x); }, -1, 0, 5},
        {"SQR(0)", [](long double x) -> long double { return basic_sqr(x); }, 0, 0, 0},
        {"SQR(16)", [](long double x) -> long double { return basic_sqr(x); }, 16, 4, 0},
        {"EXP single(88.0297)", [](long double x) -> long double { return basic_exp_single(x); },
         88.0297L, 0, 6},
        {"EXP double(710)", [](long double x) { return basic_exp_double(x); }, 710, 0, 6},
        {"EXP double(-1000)", [](long double x) { return basic_exp_double(x); }, -1000, 0, 0},
        {"EXP double(0)", [](long double x) { return basic_exp_double(x); }, 0, 1, 0},
        {"FIX(-2.7)", [](long double x) -> long double { return basic_fix(x); }, -2.7L, -2, 0},
        {"FIX(2.7)", [](long double x) -> long double { return basic_fix(x); }, 2.7L, 2, 0},
        {"FIX ext(-2.7)", [](long double x) { return basic_fix_extended(x); }, -2.7L, -2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(c.argument), c.expected) << c.name;
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.name;
        rt_test_clear_errors();
    }
    // At the limits: inside they succeed.
    EXPECT_GT(basic_exp_single(88.02969), 1e38);
    EXPECT_GT(basic_exp_double(709), 1e307L);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(MathTest, Power) {
    EXPECT_EQ(num_power(-8, 1.0L / 3), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(num_power(-2, NAN), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(num_power(-2, 3), -8);
    EXPECT_EQ(num_power(0, 0), 1);
    EXPECT_EQ(num_power(2, 0.5L), std::sqrt(2.0));
    EXPECT_EQ(num_power(3, 2), 9);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(MathTest, RandomSequence) {
    // From the start state, as STR$ prints them.
    const char* expected[] = {" .7055475", " .533424", " .5795186", " .2895625"};
    for (const char* text : expected)
        EXPECT_EQ(text_of(basic_str_str_single(basic_rnd(0, 0))), text);
    num_reset_random_state();
    float first = basic_rnd(1, 1);
    EXPECT_EQ(first, 11837123.0f / 16777216.0f);
    EXPECT_EQ(basic_rnd(0, 1), first);  // RND(0) repeats the last number
    EXPECT_EQ(basic_rnd(0, 1), first);
    float reseeded = basic_rnd(-1, 1);
    basic_rnd(1, 1);
    EXPECT_EQ(basic_rnd(-1, 1), reseeded);  // the same negative argument, the same number
    EXPECT_GE(reseeded, 0.0f);
    EXPECT_LT(reseeded, 1.0f);
}

TEST_F(MathTest, Randomize) {
    basic_randomize(42, RANDOMIZE_USING);
    float a[3];
    for (float& v : a) v = basic_rnd(1, 1);
    basic_randomize(42, RANDOMIZE_USING);
    for (float v : a) EXPECT_EQ(basic_rnd(1, 1), v);

    // The seed's key: the high word of the double folded onto itself, times 256.
    num_random_state = 0x123456;
    basic_randomize(1.0, RANDOMIZE_SEED);  // high word &H3FF00000
    EXPECT_EQ(num_random_state, ((0x3FF00000u ^ 0x3FF0u) & 0xFFFFu) * 256 + 0x56);
    basic_randomize(1.0, RANDOMIZE_USING);
    EXPECT_EQ(num_random_state, ((0x3FF00000u ^ 0x3FF0u) & 0xFFFFu) * 256 + 0x00);

    // While an error is pending: nothing.
    rt_raise_error(9);
    num_random_state = 7;
    basic_randomize(5, RANDOMIZE_SEED);
    EXPECT_EQ(num_random_state, 7u);
    EXPECT_EQ(basic_rnd(1, 1), 0);
    EXPECT_EQ(num_random_state, 7u);
}

TEST_F(MathTest, RandomizeWithoutSeedReadsTheKeyboard) {
    // The seed is typed on the keyboard: -2, a refused letter and Enter (the keys wait
    // in the BIOS keyboard buffer before the prompt appears).
    kbd_reset_queues();
    const int32_t keys[] = {'-', '2', 'x', 13};
    for (int32_t key : keys) {
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_code_down(key);
        kbd_code_up(key);
    }
    num_random_state = 0x123456;
    basic_randomize(0, 0);
    // The seed's 16 bits (&HFFFE) over the low byte of the state.
    EXPECT_EQ(num_random_state, 0xFFFE56u);
    // The prompt stands at the top left of the text screen (cells at &HB8000), the
    // typed seed after it.
    std::string shown;
    for (int column = 0; column < 41; ++column)
        shown += static_cast<char>(mem_conventional[0xB8000 + 2 * column]);
    EXPECT_EQ(shown, "Random-number seed (-32768 to 32767)? -2 ");
}
