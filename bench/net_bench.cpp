// TCP/IP throughput over loopback: 256 MB moved as PUT # and GET # of 64 KB blocks
// between a client handle and the connection its host accepted, against a plain
// send/recv loop over a loopback TCP connection in the same run, moving the same
// blocks in the same order. Counters: bytes per second of each side and
// `throughput_ratio`, the handles' share of the plain loop's throughput (target: at
// least 0.5).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/net.h"
#include "devices/random_files.h"
#include "tests/support/loopback.h"
#include "tests/support/test_startup.h"

namespace {

constexpr int64_t kTotal = 256ll << 20;
constexpr int32_t kBlock = 64 << 10;

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

// The plain loop: a loopback connection, each block sent whole and then received
// whole.
double reference_ns(std::vector<char>& out, std::vector<char>& in) {
    int32_t port = 0;
    int listener = loopback_listener(&port, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int sender = socket(AF_INET, SOCK_STREAM, 0);
    connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int receiver = accept(listener, nullptr, nullptr);
    double start = now_ns();
    for (int64_t moved = 0; moved < kTotal; moved += kBlock) {
        for (int32_t sent = 0; sent < kBlock;) {
            ssize_t n =
                send(sender, out.data() + sent, static_cast<size_t>(kBlock - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<int32_t>(n);
        }
        for (int32_t got = 0; got < kBlock;) {
            ssize_t n = recv(receiver, in.data() + got, static_cast<size_t>(kBlock - got), 0);
            if (n <= 0) break;
            got += static_cast<int32_t>(n);
        }
    }
    double took = now_ns() - start;
    close(sender);
    close(receiver);
    close(listener);
    return took;
}

void BM_PutGetLoopback(benchmark::State& state) {
    rt_test_startup();
    net_reset_for_test();
    std::string port = std::to_string(free_loopback_port());
    int32_t host = net_open_host(temp_string("TCP/IP:" + port));
    int32_t client = net_open_client(temp_string("TCP/IP:" + port + ":127.0.0.1"));
    int32_t accepted = 0;
    while (host != 0 && client != 0 && accepted == 0) accepted = net_open_connection(host);
    if (accepted == 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<char> out(kBlock), in(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) out[i] = static_cast<char>(i * 31);
    ByteBlock put_block, get_block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(out.data()), kBlock, &put_block);
    mem_set_byte_block(reinterpret_cast<uint64_t>(in.data()), kBlock, &get_block);
    double subject = 0, reference = 0;
    for (auto _ : state) {
        double start = now_ns();
        for (int64_t moved = 0; moved < kTotal; moved += kBlock) {
            basic_put_file(client, 0, &put_block, 0);
            do basic_get_file(accepted, 0, &get_block, 0);
            while (net_stream_of(accepted)->too_few);
        }
        subject += now_ns() - start;
        reference += reference_ns(out, in);
    }
    double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kTotal);
    state.counters["bytes_per_s"] = bytes / (subject / 1e9);
    state.counters["send_recv_bytes_per_s"] = bytes / (reference / 1e9);
    state.counters["throughput_ratio"] = reference / subject;
    net_reset_for_test();
}
BENCHMARK(BM_PutGetLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
