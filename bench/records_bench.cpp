// Record transfer speed beside its physical reference in the same run: PUT # of
// 100,000 records and GET # of them back, 128-byte records of a RANDOM file and 4-byte
// values of a BINARY file, and of 4,096 records of 32 KB (a RANDOM file), against
// pwrite and pread of the same bytes at the same positions. Counters: records per
// second of each side and the ratio of their times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/random_files.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int64_t kSmallRecords = 100000;
constexpr int64_t kLargeRecords = 4096;

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

std::string bench_path(const std::string& name) {
    return "/tmp/rt-bench-" + std::to_string(getpid()) + "-" + name;
}

// pwrite of every record at its place, then pread of each back.
double reference_ns(const std::string& path, int32_t record_bytes, int64_t records) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    std::vector<uint8_t> record(static_cast<size_t>(record_bytes), 0x5A);
    double start = now_ns();
    int64_t sum = 0;
    for (int64_t r = 0; r < records; ++r) {
        memcpy(record.data(), &r, 4);
        if (pwrite(fd, record.data(), record.size(), r * record_bytes) < 0) sum = -1;
    }
    for (int64_t r = 0; r < records; ++r) {
        if (pread(fd, record.data(), record.size(), r * record_bytes) > 0) sum += record[0];
    }
    benchmark::DoNotOptimize(sum);
    double took = now_ns() - start;
    close(fd);
    remove(path.c_str());
    return took;
}

void open_file(const std::string& path, int32_t mode, int64_t record_length) {
    remove(path.c_str());
    BasicString* name = bstr_new(static_cast<int32_t>(path.size()), 1);
    memcpy(name->text, path.data(), path.size());
    basic_open(name, mode, 0, 0, 1, record_length, mode == OPEN_RANDOM);
}

void report(benchmark::State& state, int64_t records, double subject, double reference) {
    double moved = static_cast<double>(state.iterations()) * static_cast<double>(records) * 2;
    state.counters["records_per_s"] = moved / (subject / 1e9);
    state.counters["pwrite_pread_records_per_s"] = moved / (reference / 1e9);
    state.counters["ratio"] = subject / reference;
}

// PUT #1, r, block then GET #1, r, block over every record: the RANDOM file's
// records (a fixed block of a record's size) or the BINARY file's values (positions
// counted in bytes).
void run_records(benchmark::State& state, int32_t mode, int32_t record_bytes, int64_t records) {
    rt_test_startup();
    std::string path = bench_path(mode == OPEN_RANDOM ? "random.dat" : "binary.dat");
    std::vector<uint8_t> record(static_cast<size_t>(record_bytes), 0x5A);
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(record.data()), record_bytes, &block);
    double subject = 0, reference = 0;
    for (auto _ : state) {
        uint32_t mark = bstr_temp_mark();
        open_file(path, mode, record_bytes);
        double start = now_ns();
        int64_t sum = 0;
        for (int64_t r = 0; r < records; ++r) {
            memcpy(record.data(), &r, 4);
            int64_t position = mode == OPEN_RANDOM ? r + 1 : r * record_bytes + 1;
            basic_put_file(1, position, &block, 1);
        }
        for (int64_t r = 0; r < records; ++r) {
            int64_t position = mode == OPEN_RANDOM ? r + 1 : r * record_bytes + 1;
            basic_get_file(1, position, &block, 1);
            sum += record[0];
        }
        subject += now_ns() - start;
        benchmark::DoNotOptimize(sum);
        basic_close(1, 1);
        bstr_free_temporaries(mark, 0);
        if (rt_error_pending()) state.SkipWithError("GET or PUT raised an error");
        remove(path.c_str());
        reference += reference_ns(path, record_bytes, records);
    }
    report(state, records, subject, reference);
}

void BM_RandomRecords128(benchmark::State& state) {
    run_records(state, OPEN_RANDOM, 128, kSmallRecords);
}
BENCHMARK(BM_RandomRecords128)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BinaryValues4(benchmark::State& state) {
    run_records(state, OPEN_BINARY, 4, kSmallRecords);
}
BENCHMARK(BM_BinaryValues4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RandomRecords32K(benchmark::State& state) {
    run_records(state, OPEN_RANDOM, 32768, kLargeRecords);
}
BENCHMARK(BM_RandomRecords32K)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
