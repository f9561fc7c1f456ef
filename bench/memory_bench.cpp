// Memory-block fills and copies against memset and memcpy of the same 64 MB, measured
// in the same run. The counter "vs_reference" is the reference's time over the
// runtime's time: 1.0 is as fast as the C library, and the target is at least 0.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/mem_blocks.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int64_t kBytes = int64_t{64} << 20;

struct Buffers {
    uint8_t* source;
    uint8_t* destination;
};

Buffers buffers() {
    static Buffers b = [] {
        rt_test_startup();
        Buffers made{static_cast<uint8_t*>(malloc(kBytes)), static_cast<uint8_t*>(malloc(kBytes))};
        memset(made.source, 0x11, kBytes);  // touch every page before timing
        memset(made.destination, 0x22, kBytes);
        return made;
    }();
    return b;
}

uint64_t address(const void* p) {
    return reinterpret_cast<uint64_t>(p);
}

double seconds_of(void (*run)(const Buffers&, const MemBlock&, const MemBlock&, int64_t),
                  const Buffers& b, const MemBlock& s, const MemBlock& d, int64_t arg) {
    auto start = std::chrono::steady_clock::now();
    run(b, s, d, arg);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the runtime's operation and the reference alternately, so both see the
// same machine load; the iteration time is the runtime's.
void measure(benchmark::State& state,
             void (*runtime)(const Buffers&, const MemBlock&, const MemBlock&, int64_t),
             void (*reference)(const Buffers&, const MemBlock&, const MemBlock&, int64_t)) {
    Buffers b = buffers();
    MemBlock source = mem_make_raw_block(address(b.source), kBytes);
    MemBlock destination = mem_make_raw_block(address(b.destination), kBytes);
    int64_t arg = state.range(0);
    double runtime_total = 0, reference_total = 0;
    for (auto _ : state) {
        double t = seconds_of(runtime, b, source, destination, arg);
        reference_total += seconds_of(reference, b, source, destination, arg);
        runtime_total += t;
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.counters["vs_reference"] = runtime_total > 0 ? reference_total / runtime_total : 0;
}

void fill_with_pattern(const Buffers& b, const MemBlock& s, const MemBlock& d, int64_t length) {
    static const uint8_t pattern[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                        23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    mem_fill_block(d, address(b.destination), kBytes, pattern, length);
}

void memset_reference(const Buffers& b, const MemBlock&, const MemBlock&, int64_t) {
    memset(b.destination, 0x5A, kBytes);
}

void copy_blocks(const Buffers& b, const MemBlock& s, const MemBlock& d, int64_t) {
    mem_copy_block(s, address(b.source), kBytes, d, address(b.destination));
}

void memcpy_reference(const Buffers& b, const MemBlock&, const MemBlock&, int64_t) {
    memcpy(b.destination, b.source, kBytes);
}

void BM_PatternFill(benchmark::State& state) {
    measure(state, fill_with_pattern, memset_reference);
}
BENCHMARK(BM_PatternFill)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BlockCopy(benchmark::State& state) {
    measure(state, copy_blocks, memcpy_reference);
}
BENCHMARK(BM_BlockCopy)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
