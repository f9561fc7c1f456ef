// Sequential reading speed, each beside its physical reference in the same run: LINE
// INPUT # over a 10 MB text file, INPUT # of 100,000 numbers and INPUT$ of a whole
// 10 MB file, each against a loop of 1-byte pread calls over the same bytes (the
// readers take one byte per slot read; the read-ahead of files opened FOR INPUT is
// what keeps them below that loop).
// Counters: bytes per second of each side and the ratio of their times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/strings.h"
#include "devices/files.h"
#include "tests/support/test_startup.h"

namespace {

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

std::string make_file(const std::string& name, const std::string& bytes) {
    std::string path = "/tmp/rt-bench-" + std::to_string(getpid()) + "-" + name;
    FILE* out = fopen(path.c_str(), "wb");
    if (out) {
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }
    return path;
}

// One pread of one byte per byte of the file.
double reference_ns(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    double start = now_ns();
    uint8_t byte;
    int64_t sum = 0;
    for (int64_t at = 0; at < size; ++at) {
        if (pread(fd, &byte, 1, at) == 1) sum += byte;
    }
    benchmark::DoNotOptimize(sum);
    double took = now_ns() - start;
    close(fd);
    return took;
}

void open_for_input(const std::string& path) {
    BasicString* name = bstr_new(static_cast<int32_t>(path.size()), 1);
    for (size_t i = 0; i < path.size(); ++i) name->text[i] = static_cast<uint8_t>(path[i]);
    basic_open(name, OPEN_INPUT, 0, 0, 1, 0, 0);
}

void report(benchmark::State& state, int64_t size, double subject, double reference) {
    double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.counters["bytes_per_s"] = bytes / (subject / 1e9);
    state.counters["pread_bytes_per_s"] = bytes / (reference / 1e9);
    state.counters["ratio"] = subject / reference;
}

// Times `read_file` (the file open as #1 FOR INPUT) against the pread loop over the
// same bytes, then reports and removes the file. `read_file` answers an error text
// for a wrong result, else null.
template <typename ReadFile>
void time_reader(benchmark::State& state, const std::string& path, int64_t size, const char* failed,
                 ReadFile read_file) {
    double subject = 0, reference = 0;
    for (auto _ : state) {
        uint32_t mark = bstr_temp_mark();
        double start = now_ns();
        open_for_input(path);
        const char* wrong = read_file();
        basic_close(1, 1);
        subject += now_ns() - start;
        bstr_free_temporaries(mark, 0);
        if (wrong) state.SkipWithError(wrong);
        if (rt_error_pending()) state.SkipWithError(failed);
        reference += reference_ns(path, size);
    }
    report(state, size, subject, reference);
    remove(path.c_str());
}

std::string text_of_lines(const char* words) {
    std::string text;
    for (int line = 0; text.size() < 10u * 1024 * 1024; ++line)
        text += "line " + std::to_string(line) + words + "\r\n";
    return text;
}

void BM_LineInputTenMegabytes(benchmark::State& state) {
    rt_test_startup();
    std::string text = text_of_lines(" of a text file read back with LINE INPUT");
    std::string path = make_file("lines.txt", text);
    BasicString* variable = bstr_new(0, 0);
    time_reader(state, path, static_cast<int64_t>(text.size()), "LINE INPUT raised an error",
                [&]() -> const char* {
                    int64_t lines = 0;
                    while (!basic_eof(1)) {
                        basic_line_input_file(1, variable);
                        ++lines;
                    }
                    benchmark::DoNotOptimize(lines);
                    return nullptr;
                });
}
BENCHMARK(BM_LineInputTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_InputHundredThousandNumbers(benchmark::State& state) {
    rt_test_startup();
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(i) + "." + std::to_string(i % 97) + (i % 8 == 7 ? "\r\n" : ", ");
    std::string path = make_file("numbers.txt", text);
    time_reader(state, path, static_cast<int64_t>(text.size()), "INPUT # raised an error",
                []() -> const char* {
                    long double sum = 0;
                    for (int i = 0; i < 100000; ++i) sum += basic_input_file_num(1, TYPE_SINGLE);
                    benchmark::DoNotOptimize(sum);
                    return nullptr;
                });
}
BENCHMARK(BM_InputHundredThousandNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InputStrTenMegabytes(benchmark::State& state) {
    rt_test_startup();
    std::string text = text_of_lines(" of a text file read back with INPUT$");
    std::string path = make_file("chars.txt", text);
    int64_t size = static_cast<int64_t>(text.size());
    time_reader(state, path, size, "INPUT$ raised an error", [&]() -> const char* {
        BasicString* all = basic_input_str(static_cast<int32_t>(size), 1, 1);
        return all->length == size ? nullptr : "INPUT$ gave another length";
    });
}
BENCHMARK(BM_InputStrTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// PRINT # of `lines` lines of `width` bytes to a file opened FOR APPEND, against one
// pwrite per line at the end of a file of its own.
void time_append(benchmark::State& state, int64_t lines, int64_t width) {
    rt_test_startup();
    std::string line(static_cast<size_t>(width), 'x');
    std::string path = make_file("append.txt", "");
    std::string ref_path = make_file("append-ref.txt", "");
    BasicString* text = bstr_new(static_cast<int32_t>(width), 0);
    memset(text->text, 'x', static_cast<size_t>(width));
    double subject = 0, reference = 0;
    std::string with_end = line + "\r\n";
    for (auto _ : state) {
        truncate(path.c_str(), 0);
        BasicString* name = bstr_new(static_cast<int32_t>(path.size()), 1);
        memcpy(name->text, path.data(), path.size());
        basic_open(name, OPEN_APPEND, 0, 0, 1, 0, 0);
        double start = now_ns();
        for (int64_t i = 0; i < lines; ++i) basic_print_file(1, text, 0, 0, 1);
        subject += now_ns() - start;
        basic_close(1, 1);
        if (rt_error_pending()) state.SkipWithError("PRINT # raised an error");
        int fd = open(ref_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        start = now_ns();
        for (int64_t i = 0; i < lines; ++i) {
            struct stat info;
            fstat(fd, &info);
            if (pwrite(fd, with_end.data(), with_end.size(), info.st_size) < 0) break;
        }
        reference += now_ns() - start;
        close(fd);
    }
    report(state, lines * (width + 2), subject, reference);
    remove(path.c_str());
    remove(ref_path.c_str());
}

void BM_AppendPrintShortLines(benchmark::State& state) {
    time_append(state, 200000, 60);
}
BENCHMARK(BM_AppendPrintShortLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendPrintLongLines(benchmark::State& state) {
    time_append(state, 2000, 32000);
}
BENCHMARK(BM_AppendPrintLongLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
