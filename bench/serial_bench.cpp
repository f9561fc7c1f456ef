// Reading lines from a serial port: LINE INPUT # of 1,000 short lines that the other
// end of a pseudo-terminal sends at once, with the port's default read time-out of
// 1000 ms. Beside it, in the same run, LINE INPUT # of the same bytes from a file
// opened FOR INPUT. Counters: the milliseconds of each side per pass, the port's time
// as a share of one read time-out, and the ratio of the two times.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/strings.h"
#include "devices/files.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int kLines = 1000;
constexpr double kReadTimeOutMs = 1000;

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

// Reads kLines lines from file number 1; false when a line is not the one sent.
bool read_lines(BasicString* variable) {
    for (int line = 0; line < kLines; ++line) {
        basic_line_input_file(1, variable);
        std::string expected = "L" + std::to_string(line);
        if (variable->length != static_cast<int32_t>(expected.size()) ||
            memcmp(variable->text, expected.data(), expected.size()) != 0)
            return false;
    }
    return !rt_error_pending();
}

void BM_LineInputThousandLinesFromAPort(benchmark::State& state) {
    rt_test_startup();
    std::string text;
    for (int line = 0; line < kLines; ++line) text += "L" + std::to_string(line) + "\r\n";
    std::string path = "/tmp/rt-bench-" + std::to_string(getpid()) + "-port-lines.txt";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        state.SkipWithError("cannot write the file");
        return;
    }
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);

    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    setenv("RT_COM7", name, 1);

    BasicString* variable = bstr_new(0, 0);
    double port = 0, file = 0;
    for (auto _ : state) {
        uint32_t mark = bstr_temp_mark();
        basic_open(temp_string("COM7:9600,N,8,1"), OPEN_INPUT, 0, 0, 1, 0, 0);
        double start = now_ns();
        // All lines at once, from another thread: the terminal takes them in pieces.
        std::thread sender([&] {
            size_t sent = 0;
            while (sent < text.size()) {
                ssize_t n = write(master, text.data() + sent, text.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        });
        bool ok = read_lines(variable);
        port += now_ns() - start;
        sender.join();
        basic_close(1, 1);
        if (!ok) state.SkipWithError("the port gave other lines");

        start = now_ns();
        basic_open(temp_string(path), OPEN_INPUT, 0, 0, 1, 0, 0);
        ok = read_lines(variable);
        basic_close(1, 1);
        file += now_ns() - start;
        if (!ok) state.SkipWithError("the file gave other lines");
        bstr_free_temporaries(mark, 0);
    }
    double passes = static_cast<double>(state.iterations());
    state.counters["port_ms"] = port / passes / 1e6;
    state.counters["file_ms"] = file / passes / 1e6;
    state.counters["share_of_time_out"] = port / passes / 1e6 / kReadTimeOutMs;
    state.counters["ratio"] = port / file;
    bstr_free(variable);
    close(master);
    unsetenv("RT_COM7");
    remove(path.c_str());
}
BENCHMARK(BM_LineInputThousandLinesFromAPort)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
