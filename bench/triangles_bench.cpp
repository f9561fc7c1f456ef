// Textured triangle benchmark: two triangles that together cover a 1024 x 768 image,
// copied from a source of the same size, for 8-bit and 32-bit (blending off) images,
// against a memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "screen/images.h"
#include "screen/triangles.h"
#include "tests/support/test_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the wall-clock seconds since `start`, so that each timed part can be reported by hand
// through SetIterationTime.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kWidth = 1024, kHeight = 768;

// Both images are made with img_new, and a zero handle skips the benchmark before anything is
// drawn. Each is at least 1024 x 768 x bytes_per_pixel bytes: 786432 for 8-bit, 3145728 for
// 32-bit.
void two_triangles(benchmark::State& state, int mode, int bytes_per_pixel) {
    rt_test_startup();
    const int32_t source = img_new(kWidth, kHeight, mode), dest = img_new(kWidth, kHeight, mode);
    if (!source || !dest) {
        state.SkipWithError("no memory for the images");
        return;
    }
    img_record(source)->no_blend = 1;
    img_record(dest)->no_blend = 1;
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * bytes_per_pixel;
    // The source is filled with a byte pattern (i * 7) so the copy moves varied data, not one
    // repeated value.
    for (size_t i = 0; i < bytes; ++i) img_record(source)->pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> copy(bytes);
    // r and b are the last column and row as floats, 1023 and 767, so both triangles share the
    // diagonal from (r, 0) to (0, b).
    constexpr float r = kWidth - 1, b = kHeight - 1;
    constexpr uint32_t kOptions = GFX_TRIANGLE_SOURCE | GFX_TRIANGLE_DESTINATION;
    double mapped = 0, copied = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The upper-left triangle (0,0), (r,0), (0,b), then the lower-right triangle (r,0), (r,b),
        // (0,b): together they cover every pixel of the destination, with the same corners in
        // source coordinates.
        gfx_map_triangle(0, 0, r, 0, 0, b, -source, 0, 0, kWidth - 1, 0, 0, kHeight - 1, -dest,
                         kOptions);
        gfx_map_triangle(r, 0, r, b, 0, b, -source, kWidth - 1, 0, kWidth - 1, kHeight - 1, 0,
                         kHeight - 1, -dest, kOptions);
        benchmark::ClobberMemory();
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        mapped += elapsed;

        start = Clock::now();
        // The reference copies the same byte count, so vs_memcpy above 1 means the triangles took
        // longer than a plain copy.
        memcpy(copy.data(), img_record(source)->pixels, bytes);
        benchmark::ClobberMemory();
        copied += seconds_since(start);
    }
    const double n = static_cast<double>(state.iterations());
    // ms and memcpy_ms are mean times per iteration, from the sums of both timed parts.
    state.counters["ms"] = mapped * 1000.0 / n;
    state.counters["memcpy_ms"] = copied * 1000.0 / n;
    state.counters["vs_memcpy"] = mapped / copied;
    img_release(source);
    img_release(dest);
}

void BM_TwoTriangles8Bit(benchmark::State& state) {
    two_triangles(state, IMG_MODE_8BIT, 1);
}
BENCHMARK(BM_TwoTriangles8Bit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TwoTriangles32Bit(benchmark::State& state) {
    two_triangles(state, IMG_MODE_32BIT, 4);
}
BENCHMARK(BM_TwoTriangles32Bit)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
