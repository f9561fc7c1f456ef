// String storage speed, each beside its physical reference in the same run:
// - temporary churn (make a 16-byte temporary, assign it to a variable, free the
//   statement's temporaries) against malloc, memcpy and free of the same 16 bytes;
//   target under 50 ns per cycle;
// - 20,000 appends A$ = A$ + "x", A$ = A$ + CHR$(120) and A$ = A$ + B$ of a 16-byte
//   variable B$ made after A$, each as a compiled statement (the sum, the assignment,
//   the statement's temporaries), against memcpy of the same bytes (the whole text
//   so far and the new bytes, every time); target within 2 times the memcpy time.
// Counters: ns per cycle of each side and their ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/string_functions.h"
#include "core/strings.h"
#include "tests/support/test_startup.h"

namespace {

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

constexpr int kChurnBatch = 100000;

void BM_TemporaryChurn(benchmark::State& state) {
    rt_test_startup();
    BasicString* variable = bstr_new(0, 0);
    static const char kText[] = "sixteen bytes!!!";
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        for (int i = 0; i < kChurnBatch; ++i) {
            uint32_t mark = bstr_temp_mark();
            BasicString* t = bstr_new(16, 1);
            memcpy(t->text, kText, 16);
            bstr_assign(variable, t);
            bstr_free_temporaries(mark, 0);
        }
        double middle = now_ns();
        for (int i = 0; i < kChurnBatch; ++i) {
            void* block = malloc(16);
            benchmark::DoNotOptimize(block);
            memcpy(block, kText, 16);
            benchmark::ClobberMemory();
            free(block);
        }
        double end = now_ns();
        subject += middle - start;
        reference += end - middle;
    }
    bstr_free(variable);
    double cycles = static_cast<double>(state.iterations()) * kChurnBatch;
    state.counters["ns_per_cycle"] = subject / cycles;
    state.counters["malloc_ns"] = reference / cycles;
    state.counters["ratio"] = subject / reference;
}
BENCHMARK(BM_TemporaryChurn)->Unit(benchmark::kMillisecond);

constexpr int kAppends = 20000;

// The memcpy reference of `appends` appends of `piece` bytes: the whole text so far,
// then the new bytes, every time, between two buffers.
double reference_appends_ns(size_t piece) {
    size_t total = kAppends * piece;
    std::vector<char> from(total, 'x'), to(total);
    double start = now_ns();
    for (size_t i = 0; i < kAppends; ++i) {
        memcpy(to.data(), from.data(), i * piece);
        memcpy(to.data() + i * piece, from.data(), piece);
        benchmark::ClobberMemory();
        std::swap(from, to);
    }
    return now_ns() - start;
}

void report_appends(benchmark::State& state, double subject, double reference) {
    double runs = static_cast<double>(state.iterations());
    state.counters["ms_per_20000"] = subject / runs / 1e6;
    state.counters["memcpy_ms"] = reference / runs / 1e6;
    state.counters["ratio"] = subject / reference;
}

// 20,000 statements A$ = A$ + right side, where `right` makes a one-byte string.
void one_byte_appends(benchmark::State& state, BasicString* (*right)()) {
    rt_test_startup();
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        BasicString* a = bstr_new(0, 0);
        for (int i = 0; i < kAppends; ++i) {
            uint32_t mark = bstr_temp_mark();
            bstr_assign(a, bstr_concat(a, right()));
            bstr_free_temporaries(mark, 0);
        }
        benchmark::DoNotOptimize(a->text[kAppends - 1]);
        bstr_free(a);
        subject += now_ns() - start;
        reference += reference_appends_ns(1);
    }
    report_appends(state, subject, reference);
}

void BM_Appends(benchmark::State& state) {
    one_byte_appends(state, [] { return bstr_new_from_chars("x", 1); });
}
BENCHMARK(BM_Appends)->Unit(benchmark::kMillisecond);

// The right side is a heap temporary made after A$ in the same statement.
void BM_AppendChr(benchmark::State& state) {
    one_byte_appends(state, [] { return basic_chr_str(120); });
}
BENCHMARK(BM_AppendChr)->Unit(benchmark::kMillisecond);

void BM_AppendVariable(benchmark::State& state) {
    rt_test_startup();
    static const char kPiece[] = "sixteen bytes!!!";
    constexpr int32_t kPieceLength = 16;
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        BasicString* a = bstr_new(0, 0);
        BasicString* b = bstr_new(0, 0);
        bstr_assign(b, bstr_new_from_chars(kPiece, kPieceLength));
        for (int i = 0; i < kAppends; ++i) {
            uint32_t mark = bstr_temp_mark();
            bstr_assign(a, bstr_concat(a, b));
            bstr_free_temporaries(mark, 0);
        }
        benchmark::DoNotOptimize(a->text[kAppends * kPieceLength - 1]);
        bstr_free(b);
        bstr_free(a);
        subject += now_ns() - start;
        reference += reference_appends_ns(kPieceLength);
    }
    report_appends(state, subject, reference);
}
BENCHMARK(BM_AppendVariable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
