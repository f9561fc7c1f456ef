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

// A spread of magnitudes and digit counts: fixed and scientific texts, integers. A
// double's mantissa takes 29 more bits from a second draw.
template <typename Real>
std::vector<Real> sample_values() {
    std::vector<Real> values;
    uint32_t state = 12345;
    for (int i = 0; i < kBatch; ++i) {
        state = state * 1103515245u + 12345u;
        Real mantissa = static_cast<Real>(state >> 8) / 16777216;
        int exponent = static_cast<int>(state % 17) - 8;
        if constexpr (sizeof(Real) > sizeof(float)) {
            uint32_t more = state * 1103515245u + 12345u;
            mantissa += static_cast<Real>(more >> 3) / 16777216 / 536870912;
        }
        Real scale = 1;
        for (int e = 0; e < (exponent < 0 ? -exponent : exponent); ++e) scale *= 10;
        values.push_back(exponent < 0 ? mantissa / scale : mantissa * scale);
    }
    return values;
}

template <typename Real>
double reference_ns(const std::vector<Real>& values, const char* format) {
    char text[64];
    double start = now_ns();
    for (Real v : values) {
        int n = snprintf(text, sizeof text, format, static_cast<double>(v));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    return now_ns() - start;
}

// PRINT USING of each value as a compiled PRINT USING statement makes it: a fresh
// output string and mask, one item, free.
template <typename Real>
double print_using_ns(const std::vector<Real>& values, const char* mask_text,
                      int32_t (*front)(BasicString*, Real, int32_t, BasicString*)) {
    int32_t mask_length = static_cast<int32_t>(strlen(mask_text));
    double start = now_ns();
    for (Real v : values) {
        uint32_t mark = bstr_temp_mark();
        BasicString* output = bstr_new(0, 0);
        BasicString* mask = bstr_new(0, 0);
        bstr_assign(mask, bstr_new_from_chars(mask_text, mask_length));
        front(mask, v, 0, output);
        benchmark::DoNotOptimize(output->text);
        bstr_free(output);
        bstr_free(mask);
        bstr_free_temporaries(mark, 0);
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
    std::vector<float> values = sample_values<float>();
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
        reference += reference_ns(values, "%.7g");
    }
    report(state, subject, reference);
}
BENCHMARK(BM_StrSingle)->Unit(benchmark::kMillisecond);

void BM_PrintUsingSingle(benchmark::State& state) {
    rt_test_startup();
    std::vector<float> values = sample_values<float>();
    double subject = 0, reference = 0;
    for (auto _ : state) {
        subject += print_using_ns(values, "#####.##", basic_print_using_single);
        reference += reference_ns(values, "%.7g");
    }
    report(state, subject, reference);
}
BENCHMARK(BM_PrintUsingSingle)->Unit(benchmark::kMillisecond);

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

template <typename Real>
void run_field(benchmark::State& state, const FieldCase& c,
               int32_t (*front)(BasicString*, Real, int32_t, BasicString*)) {
    std::vector<Real> values = sample_values<Real>();
    double subject = 0, reference = 0;
    for (auto _ : state) {
        subject += print_using_ns(values, c.mask, front);
        reference += reference_ns(values, c.reference_format);
    }
    report(state, subject, reference);
}

void BM_PrintUsingField(benchmark::State& state) {
    rt_test_startup();
    const FieldCase& c = kFieldCases[state.range(0)];
    state.SetLabel(std::string(c.single ? "single " : "double ") + c.mask);
    if (c.single)
        run_field(state, c, basic_print_using_single);
    else
        run_field(state, c, basic_print_using_double);
}
BENCHMARK(BM_PrintUsingField)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
