// TIMER with the clock reading fixed, the DATE$ and TIME$ texts, and the waits:
// SLEEP's long waits, the delay across a clock that goes back, the limiter's rate.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "tests/support/test_startup.h"

namespace {

int64_t real_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        saved_base = sys_clock_base_ms.load();
        saved_midnight = sys_clock_midnight_ms.load();
    }
    void TearDown() override {
        kbd_after_trap_count_hook = nullptr;
        rt_test_trap_handler = nullptr;
        basic_key_state(1, RT_ACTION_OFF);
        basic_on_key_gosub(1, 0, 0);
        sys_fix_clock_for_test(-1);
        sys_clock_base_ms.store(saved_base);
        sys_clock_midnight_ms.store(saved_midnight);
        rt_test_clear_errors();
    }
    // The time of day noted at start-up and the clock now, as a test chooses them.
    void set_clock(int64_t base, int32_t midnight_ms, int64_t now) {
        sys_clock_base_ms.store(base);
        sys_clock_midnight_ms.store(midnight_ms);
        sys_fix_clock_for_test(now);
    }
    int64_t saved_base = 0;
    int32_t saved_midnight = 0;
};

TEST_F(ClockTest, TimerStepsAndAccuracy) {
    struct Case {
        int32_t midnight_ms;  // time of day at the clock base
        int64_t since_base;   // clock now minus the base
        int32_t given;
        double accuracy;
        double expected;
    };
    const Case cases[] = {
        // 1.1 s after midnight: 20 steps of 1/18.2 s, returned as a SINGLE.
        {0, 1100, 0, 0, static_cast<float>(20 / 18.2)},
        {0, 1100, 1, 0.001, 1.1},
        {0, 1100, 1, 0.5, 1.0},
        {0, 1250, 1, 0.5, 1.0},  // 2.5 steps: ties go to even
        {0, 1750, 1, 0.5, 2.0},
        // Midnight passed 100 ms ago, counted from the start-up time of day.
        {86399000, 1100, 1, 0.001, 0.1},
        {86399000, 1100, 0, 0, static_cast<float>(2 / 18.2)},
        // A step finer than any rounding: the seconds themselves, not a wrapped number.
        {0, 1100, 1, 1e-300, 1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since_base);
        SCOPED_TRACE(c.accuracy);
        set_clock(5000, c.midnight_ms, 5000 + c.since_base);
        EXPECT_EQ(basic_timer_fn(c.accuracy, c.given), c.expected);
        EXPECT_EQ(rt_get_pending_error(), 0);
    }
    set_clock(5000, 0, 6100);
    EXPECT_FLOAT_EQ(static_cast<float>(basic_timer_fn(0, 0)), 1.0989011f);
}

TEST_F(ClockTest, TimerFollowsTheFull64BitClock) {
    // The low 32 bits of the clock wrap after 49.7 days; the time of day must not jump.
    const int64_t base = (int64_t{1} << 32) - 500;
    set_clock(base, 0, base + 1100);
    EXPECT_EQ(basic_timer_fn(0.001, 1), 1.1);
}

TEST_F(ClockTest, TimerRefusesAccuracyNotAboveZero) {
    set_clock(0, 0, 1100);
    for (double accuracy : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        rt_test_clear_errors();
        EXPECT_EQ(basic_timer_fn(accuracy, 1), 0.0) << accuracy;
        EXPECT_EQ(rt_get_pending_error(), 5) << accuracy;
    }
    // While an error is pending TIMER gives 0 and raises nothing more.
    rt_test_clear_errors();
    rt_raise_error(9);
    EXPECT_EQ(basic_timer_fn(0.001, 1), 0.0);
    EXPECT_EQ(rt_get_pending_error(), 9);
}

TEST_F(ClockTest, DateAndTimeTexts) {
    const char* saved = getenv("TZ");
    std::string saved_tz = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    char date[10], time[8];
    // 5 March 2014, 09:07:03.
    ASSERT_EQ(sys_date_text_at(1394010423, date), 10);
    ASSERT_EQ(sys_time_text_at(1394010423, time), 8);
    EXPECT_EQ(std::string(date, 10), "03-05-2014");
    EXPECT_EQ(std::string(time, 8), "09:07:03");
    ASSERT_EQ(sys_time_text_at(86399, time), 8);
    EXPECT_EQ(std::string(time, 8), "23:59:59");
    // A year of five digits would not fit the ten characters: error 5, no text.
    EXPECT_EQ(sys_date_text_at(253402300800, date), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    // DATE$ and TIME$ make no pending-error test, and DATE$ = only reports it.
    EXPECT_EQ(sys_date_text(date), 10);
    EXPECT_EQ(sys_time_text(time), 8);
    EXPECT_EQ(basic_date_str(), 5);
    EXPECT_EQ(basic_time_str(), 5);
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(ClockTest, SleepOfMoreThanTwoMillionSecondsEndsWhenTheyPass) {
    // 2,147,484 s x 1000 does not fit 32 bits: wrapped, it became a wait for a key.
    sys_fix_clock_for_test(1000);
    auto sleeping = std::async(std::launch::async, [] { basic_sleep(2147484, 1); });
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sys_fix_clock_for_test(1000 + 2147484000LL - 1);
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sys_fix_clock_for_test(1000 + 2147484000LL);
    bool ended = sleeping.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ended) {
        sys_sleep_wake.store(1);  // free the thread before failing
        sys_wake_waits();
    }
    EXPECT_TRUE(ended);
}

TEST_F(ClockTest, SleepWithoutSecondsEndsAtTheWakeWord) {
    sys_fix_clock_for_test(1000);
    auto sleeping = std::async(std::launch::async, [] { basic_sleep(0, 0); });
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sys_sleep_wake.store(1);
    sys_wake_waits();
    EXPECT_EQ(sleeping.wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

// The handler of ON KEY(1) in the test below: 100 SLEEP 1: RETURN, or the same with
// the delay statement of one second. `handler_phase` is 1 while it waits, 2 once it
// has returned.
bool handler_sleeps = true;
std::atomic<int32_t> handler_phase{0};
void waiting_key_handler(int32_t, int64_t) {
    handler_phase.store(1);
    if (handler_sleeps)
        basic_sleep(1, 1);
    else
        sys_wait_seconds(1);
    handler_phase.store(2);
}

bool wait_real(const std::function<bool()>& done) {
    for (int64_t start = real_ms(); !done();) {
        if (real_ms() - start > 10000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The handler is in its wait once the thread sleeps again (or it has already
// returned, which the test reports).
bool handler_waits_or_returned() {
    return wait_real([] {
        int32_t phase = handler_phase.load();
        return (phase == 1 && sys_program_quiet().asleep) || phase == 2;
    });
}

TEST_F(ClockTest, AKeyPressedDuringSleepEndsItOnceItsHandlerReturnsWhateverTheHandlerWaited) {
    // ON KEY(1) GOSUB 100: KEY(1) ON: SLEEP 6 (or SLEEP), F1 pressed 200 ms in. The
    // handler's own wait runs its second on the test clock; then the SLEEP it
    // interrupted ends, long before its 6 seconds (the clock never gets there).
    struct Case {
        const char* what;
        int32_t seconds, given;
        bool handler_sleeps;
    };
    const Case cases[] = {
        {"SLEEP 6, the handler sleeps", 6, 1, true},
        {"SLEEP 6, the handler delays", 6, 1, false},
        {"SLEEP, the handler sleeps", 0, 0, true},
        {"SLEEP, the handler delays", 0, 0, false},
    };
    rt_test_trap_handler = waiting_key_handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler_sleeps = c.handler_sleeps;
        handler_phase.store(0);
        kbd_reset_queues();
        basic_on_key_gosub(1, 1, 0);
        basic_key_state(1, RT_ACTION_ON);
        sys_fix_clock_for_test(10000);
        auto sleeping = std::async(std::launch::async, [c] { basic_sleep(c.seconds, c.given); });
        // A thread left waiting is freed before the case fails: the future would wait
        // for it.
        auto give_up = [&sleeping](const char* why) {
            ADD_FAILURE() << why;
            sys_sleep_wake.store(1);
            sys_fix_clock_for_test(20000);
            sleeping.wait();
        };
        if (!wait_real([] { return sys_program_quiet().asleep; })) {
            give_up("SLEEP did not start waiting");
            continue;
        }
        sys_fix_clock_for_test(10200);
        // The press is held once its trap is counted until the handler waits: the
        // press came before that wait and, whatever it does after the count, does not
        // end it.
        kbd_after_trap_count_hook = [] { handler_waits_or_returned(); };
        {
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_code_down(0x3B00);  // F1
            kbd_code_up(0x3B00);
        }
        kbd_after_trap_count_hook = nullptr;
        if (!handler_waits_or_returned()) {
            give_up("the handler did not start waiting");
            continue;
        }
        if (c.handler_sleeps) {
            EXPECT_EQ(sys_sleep_wake.load(), 0) << "the press woke the handler's SLEEP";
        }
        EXPECT_EQ(handler_phase.load(), 1) << "the press ended the handler's wait";
        sys_fix_clock_for_test(11200);
        bool ended = sleeping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) give_up("the SLEEP went on after the handler returned");
        EXPECT_EQ(handler_phase.load(), 2);
        basic_key_state(1, RT_ACTION_OFF);
        basic_on_key_gosub(1, 0, 0);
    }
    rt_test_trap_handler = nullptr;
}

TEST_F(ClockTest, SleepUnlessWokenEndsAtAWakeBeforeOrDuringIt) {
    // A wake between taking the count and sleeping (a key pressed meanwhile) ends the
    // sleep at once, and so does one while it sleeps.
    int32_t seen = sys_wake_count();
    sys_wake_waits();
    auto stale = std::async(std::launch::async, [seen] { sys_sleep_unless_woken(seen, 60000); });
    EXPECT_EQ(stale.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    seen = sys_wake_count();
    auto sleeping = std::async(std::launch::async, [seen] { sys_sleep_unless_woken(seen, 60000); });
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sys_wake_waits();
    EXPECT_EQ(sleeping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(ClockTest, AKeyWaitShowsItSleepsAndItsEndWakesTheWatcherWithTheTicksStored) {
    // The housekeeping thread sleeps while the program sleeps in a key wait; the end
    // of that wait ends its sleep, and the tick count is current when the program
    // goes on, although no housekeeping pass stored it meanwhile.
    sys_fix_clock_for_test(0);
    sys_store_bios_ticks(0);
    SysWaitState before = sys_wait_state();
    EXPECT_FALSE(before.asleep);
    int32_t seen = sys_wake_count();
    auto waiting = std::async(std::launch::async, [seen] { sys_sleep_unless_woken(seen, 60000); });
    int64_t start = real_ms();
    while (!sys_wait_state().asleep && real_ms() - start < 10000) std::this_thread::yield();
    SysWaitState asleep = sys_wait_state();
    ASSERT_TRUE(asleep.asleep);
    EXPECT_EQ(asleep.leaves, before.leaves);
    auto watcher = std::async(std::launch::async,
                              [leaves = asleep.leaves] { sys_sleep_while_asleep(leaves, 60000); });
    EXPECT_EQ(watcher.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sys_fix_clock_for_test(3600000);  // an hour on
    sys_wake_waits();
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    SysWaitState after = sys_wait_state();
    EXPECT_FALSE(after.asleep);
    EXPECT_EQ(after.leaves, before.leaves + 1);
    uint32_t ticks = mem_conventional[0x46C] | mem_conventional[0x46D] << 8 |
                     static_cast<uint32_t>(mem_conventional[0x46E]) << 16;
    EXPECT_EQ(ticks, sys_bios_ticks(3600000));
    EXPECT_NE(ticks, sys_bios_ticks(0));
}

TEST_F(ClockTest, DelayKeepsElapsedTimeWhenTheClockGoesBack) {
    sys_fix_clock_for_test(10000);
    auto waiting = std::async(std::launch::async, [] { sys_wait_seconds(1.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sys_fix_clock_for_test(10400);  // 400 ms elapsed
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sys_fix_clock_for_test(9000);  // back: the 400 ms stay counted
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sys_fix_clock_for_test(9599);  // 999 ms
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(60)), std::future_status::timeout);
    sys_fix_clock_for_test(9600);  // 1000 ms
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    if (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        sys_fix_clock_for_test(20000);
        waiting.wait();
    }
}

TEST_F(ClockTest, BadWaitArgumentsRaiseIllegalFunctionCall) {
    sys_fix_clock_for_test(1000);
    struct Case {
        void (*wait)(double);
        double value;
    };
    const Case cases[] = {
        {sys_wait_seconds, -0.001},
        {sys_wait_seconds, 2147483.648},
        {sys_wait_seconds, std::nan("")},
        {sys_limit_rate, 0},
        {sys_limit_rate, -60},
        {sys_limit_rate, std::nan("")},
        {sys_limit_rate, 1.0 / 61},  // a period above 60 s
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        c.wait(c.value);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.value;
    }
    // A delay of 0 seconds returns at once, even with the clock standing still.
    rt_test_clear_errors();
    sys_wait_seconds(0);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(ClockTest, LimiterHoldsTheRateAndDoesNotCatchUp) {
    sys_limit_rate(60);  // restarts the schedule: the last use was long ago
    int64_t start = real_ms();
    for (int pass = 0; pass < 12; ++pass) sys_limit_rate(60);
    // Twelve whole periods of 16.67 ms. A limiter that woke a fraction early returned
    // at once on every second call, at twice the rate.
    EXPECT_GE(real_ms() - start, 200);

    // A slow pass is not made up by a burst: after it the next pass waits a period.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sys_limit_rate(60);
    start = real_ms();
    sys_limit_rate(60);
    EXPECT_GE(real_ms() - start, 16);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

}  // namespace

TEST_F(ClockTest, DateAndTimeFunctionsReturnTemporaryStrings) {
    uint32_t mark = bstr_temp_mark();
    BasicString* date = basic_date_str_fn();
    BasicString* time = basic_time_str_fn();
    std::string date_text(reinterpret_cast<char*>(date->text), date->length);
    std::string time_text(reinterpret_cast<char*>(time->text), time->length);
    EXPECT_TRUE(std::regex_match(date_text, std::regex("[01][0-9]-[0-3][0-9]-[0-9]{4}")))
        << date_text;
    EXPECT_TRUE(std::regex_match(time_text, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << time_text;
    EXPECT_EQ(bstr_temp_mark(), mark + 2);  // both are the statement's temporaries
    bstr_free_temporaries(mark, 0);
    EXPECT_EQ(bstr_temp_mark(), mark);
}
