// Number-to-text speed, each beside its physical reference in the same run: STR$ of
// singles, and PRINT USING items of singles as a compiled PRINT USING statement makes
// them (a fresh output string, one item, free), both against a plain
// snprintf("%.7g") of the same values; then PRINT USING fields of singles and doubles
// against the C conversion of the same shape. Counters: items per second of each
// side and the ratio of their times.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/print_using.h"
#include "core/strings.h"
#include "tests/support/test_startup.h"

namespace {

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

constexpr int kBatch = 10000;

// A spread of magnitudes and digit counts: fixed and scientific texts, integers.
std::vector<float> sample_values() {
    std::vector<float> values;
    uint32_t state = 12345;
    for (int i = 0; i < kBatch; ++i) {
        state = state * 1103515245u + 12345u;
        float mantissa = static_cast<float>(state >> 8) / 16777216.0f;
        int exponent = static_cast<int>(state % 17) - 8;
        float scale = 1;
        for (int e = 0; e < (exponent < 0 ? -exponent : exponent); ++e) scale *= 10;
        values.push_back(exponent < 0 ? mantissa / scale : mantissa * scale);
    }
    return values;
}

double reference_ns(const std::vector<float>& values) {
    char text[64];
    double start = now_ns();
    for (float v : values) {
        int n = snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    return now_ns() - start;
}

void report(benchmark::State& state, double subject, double reference) {
    double items = static_cast<double>(state.iterations()) * kBatch;
    state.counters["items_per_s"] = items / (subject / 1e9);
    state.counters["snprintf_items_per_s"] = items / (reference / 1e9);
    state.counters["ratio"] = subject / reference;
}

void BM_StrSingle(benchmark::State& state) {
    rt_test_startup();
    std::vector<float> values = sample_values();
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        for (float v : values) {
            uint32_t mark = bstr_temp_mark();
            BasicString* s = basic_str_str_single(v);
            benchmark::DoNotOptimize(s->text);
            bstr_free_temporaries(mark, 0);
        }
        subject += now_ns() - start;
        reference += reference_ns(values);
    }
    report(state, subject, reference);
}
BENCHMARK(BM_StrSingle)->Unit(benchmark::kMillisecond);

void BM_PrintUsingSingle(benchmark::State& state) {
    rt_test_startup();
    std::vector<float> values = sample_values();
    static const char kMask[] = "#####.##";
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        for (float v : values) {
            uint32_t mark = bstr_temp_mark();
            BasicString* output = bstr_new(0, 0);
            BasicString* mask = bstr_new(0, 0);
            bstr_assign(mask, bstr_new_from_chars(kMask, sizeof kMask - 1));
            basic_print_using_single(mask, v, 0, output);
            benchmark::DoNotOptimize(output->text);
            bstr_free(output);
            bstr_free(mask);
            bstr_free_temporaries(mark, 0);
        }
        subject += now_ns() - start;
        reference += reference_ns(values);
    }
    report(state, subject, reference);
}
BENCHMARK(BM_PrintUsingSingle)->Unit(benchmark::kMillisecond);

// The same spread with every bit of a double's mantissa in use.
std::vector<double> sample_doubles() {
    std::vector<double> values;
    uint64_t state = 12345;
    for (int i = 0; i < kBatch; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
        int exponent = static_cast<int>((state >> 3) % 17) - 8;
        double scale = 1;
        for (int e = 0; e < (exponent < 0 ? -exponent : exponent); ++e) scale *= 10;
        values.push_back(exponent < 0 ? mantissa / scale : mantissa * scale);
    }
    return values;
}

// A PRINT USING field of singles or doubles against the C conversion that makes the
// same kind of text of the same values ("%8.2f" for "#####.##", "%9.2E" for
// "##.##^^^^").
struct FieldCase {
    const char* mask;
    const char* reference_format;
    bool single;
};
const FieldCase kFieldCases[] = {
    {"#####.##", "%8.2f", true},
    {"##.##^^^^", "%9.2E", true},
    {"#####.##", "%8.2f", false},
    {"##.##^^^^", "%9.2E", false},
};

void BM_PrintUsingField(benchmark::State& state) {
    rt_test_startup();
    const FieldCase& c = kFieldCases[state.range(0)];
    state.SetLabel(std::string(c.single ? "single " : "double ") + c.mask);
    std::vector<double> values = sample_doubles();
    if (c.single) {
        std::vector<float> singles = sample_values();
        values.assign(singles.begin(), singles.end());
    }
    int32_t mask_length = static_cast<int32_t>(strlen(c.mask));
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        for (double v : values) {
            uint32_t mark = bstr_temp_mark();
            BasicString* output = bstr_new(0, 0);
            BasicString* mask = bstr_new(0, 0);
            bstr_assign(mask, bstr_new_from_chars(c.mask, mask_length));
            if (c.single)
                basic_print_using_single(mask, static_cast<float>(v), 0, output);
            else
                basic_print_using_double(mask, v, 0, output);
            benchmark::DoNotOptimize(output->text);
            bstr_free(output);
            bstr_free(mask);
            bstr_free_temporaries(mark, 0);
        }
        subject += now_ns() - start;
        start = now_ns();
        char text[64];
        for (double v : values) {
            int n = snprintf(text, sizeof text, c.reference_format, v);
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
        reference += now_ns() - start;
    }
    report(state, subject, reference);
}
BENCHMARK(BM_PrintUsingField)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
