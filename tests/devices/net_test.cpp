// TCP/IP handles over loopback sockets: handle numbers, the open functions and their
// errors, GET # and PUT # with the short-GET flag, the receive buffer's growth and
// limit, whole sends to slow readers, CLOSE that delivers every byte sent, waits that
// end when the threads are stopped, and the external-address query against a stub
// endpoint on 127.0.0.1.
#include "devices/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/program.h"
#include "core/run_control.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/random_files.h"
#include "tests/support/loopback.h"
#include "tests/support/test_startup.h"

namespace {

template <typename T>
ByteBlock block_of(T* variable, int32_t length = sizeof(T)) {
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(variable), length, &block);
    return block;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A plain listening socket of the test on 127.0.0.1; its port in *port.
int raw_listener(int32_t* port) {
    int fd = loopback_listener(port);
    EXPECT_GE(fd, 0);
    return fd;
}

std::string pattern(size_t length, int seed) {
    std::string bytes(length, '\0');
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

class NetTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        net_reset_for_test();
        unsetenv("RT_IP_ENDPOINT");
        variable = bstr_new(0, 0);
    }
    void TearDown() override {
        run_control.stop_threads.store(0);
        net_reset_for_test();
        bstr_free(variable);
        unsetenv("RT_IP_ENDPOINT");
        RuntimeTest::TearDown();
    }
    int32_t client(const std::string& text) { return net_open_client(temp_string(text)); }
    int32_t host(const std::string& text) { return net_open_host(temp_string(text)); }
    // Polls the open-connection function of a host until a connection comes.
    int32_t accept_from(int32_t host_handle) {
        for (int i = 0; i < 2000; ++i) {
            int32_t h = net_open_connection(host_handle);
            if (h != 0) return h;
            usleep(1000);
        }
        return 0;
    }
    // Polls LOF until at least `count` bytes wait.
    int64_t wait_for_bytes(int32_t handle, int64_t count) {
        int64_t held = 0;
        for (int i = 0; i < 5000 && held < count; ++i) {
            held = basic_lof(handle);
            if (held < count) usleep(1000);
        }
        return held;
    }
    void put(int32_t handle, const std::string& bytes) {
        ByteBlock block;
        mem_set_byte_block(reinterpret_cast<uint64_t>(bytes.data()),
                           static_cast<int32_t>(bytes.size()), &block);
        basic_put_file_str(handle, 0, &block, 0);
    }
    std::string get_all(int32_t handle) {
        basic_get_file_str(handle, 0, variable, 0);
        return text_of(variable);
    }
    BasicString* variable = nullptr;
};

TEST_F(NetTest, HandlesOpenFunctionsAndTheirErrors) {
    int32_t port = free_loopback_port();
    std::string p = std::to_string(port);
    ASSERT_EQ(host("TCP/IP:" + p), -2);
    EXPECT_EQ(net_open_connection(-2), 0);  // nobody waits yet
    ASSERT_EQ(client("TCP/IP:" + p + ":localhost"), -3);
    EXPECT_EQ(accept_from(-2), -4);
    EXPECT_EQ(rt_test_take_error(), 0);

    // Malformed texts raise 5, open failures answer 0 quietly.
    struct Case {
        bool as_client;
        std::string text;
        int32_t error;
    };
    const Case cases[] = {
        {true, "TCP/IP:80", 5},
        {true, "TCP/IP:80:localhost:extra", 5},
        {true, "UDP/IP:80:localhost", 5},
        {true, "TCP/IP", 5},
        {true, "", 5},
        {false, "TCP/IP:80:localhost", 5},
        {false, "TCPIP:80", 5},
        {true, "TCP/IP:70000:localhost", 0},
        {true, "TCP/IP:-1:localhost", 0},
        {true, "TCP/IP:" + std::to_string(free_loopback_port()) + ":127.0.0.1", 0},  // refused
        {true, "TCP/IP:" + p + ":", 0},
        {false, "TCP/IP:" + p, 0},  // already listening there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.as_client ? client(c.text) : host(c.text), 0);
        EXPECT_EQ(rt_test_take_error(), c.error);
    }

    EXPECT_EQ(net_open_connection(-3), 0);
    EXPECT_EQ(rt_test_take_error(), 258);
    EXPECT_EQ(net_open_connection(-77), 0);
    EXPECT_EQ(rt_test_take_error(), 258);
    bstr_free(net_connection_address(-3));
    EXPECT_EQ(rt_test_take_error(), 52);
    EXPECT_EQ(basic_lof(-2), 0);  // a host is no stream
    EXPECT_EQ(rt_test_take_error(), 52);
    EXPECT_EQ(basic_eof(-9), 0);
    EXPECT_EQ(rt_test_take_error(), 52);

    // CLOSE of -3 frees the number; a host is not closed by CLOSE.
    basic_close(-3, 1);
    basic_close(-2, 1);
    EXPECT_EQ(rt_test_take_error(), 0);
    // The VAL of the port field is rounded to the nearest integer.
    EXPECT_EQ(client("tcp/ip:" + p + ".4:localhost"), -3);
    EXPECT_EQ(accept_from(-2), -5);
    // While an error is pending nothing opens.
    rt_raise_error(5);
    EXPECT_EQ(client("TCP/IP:" + p + ":localhost"), 0);
    EXPECT_EQ(net_open_connection(-2), 0);
    rt_test_take_error();
}

TEST_F(NetTest, GetWaitsForWholeValuesAndFlagsShortOnes) {
    std::string p = std::to_string(free_loopback_port());
    ASSERT_EQ(host("TCP/IP:" + p), -2);
    ASSERT_EQ(client("TCP/IP:" + p + ":localhost"), -3);
    ASSERT_EQ(accept_from(-2), -4);

    put(-3, "abc");
    EXPECT_EQ(wait_for_bytes(-4, 3), 3);
    int32_t value = 7;
    ByteBlock block = block_of(&value);
    basic_get_file(-4, 0, &block, 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(basic_eof(-4), -1);
    put(-3, "d");
    EXPECT_EQ(wait_for_bytes(-4, 4), 4);
    basic_get_file(-4, 0, &block, 0);
    EXPECT_EQ(value, 0x64636261);
    EXPECT_EQ(basic_eof(-4), 0);
    EXPECT_EQ(basic_lof(-4), 0);

    // A variable-length string takes everything, also nothing; the other way round too.
    put(-4, "hello, world");
    EXPECT_EQ(wait_for_bytes(-3, 12), 12);
    EXPECT_EQ(get_all(-3), "hello, world");
    EXPECT_EQ(get_all(-3), "");
    EXPECT_EQ(basic_eof(-3), 0);
    EXPECT_EQ(rt_test_take_error(), 0);

    // A closed peer is not reported: sends and receives simply move nothing.
    basic_close(-4, 1);
    for (int i = 0; i < 3; ++i) {  // the later sends meet the peer's reset: no SIGPIPE
        put(-3, std::string(100000, 'x'));
        usleep(20000);
    }
    EXPECT_EQ(get_all(-3), "");
    EXPECT_EQ(rt_test_take_error(), 0);
}

TEST_F(NetTest, ReceiveBufferDoublesUpToItsLimit) {
    int32_t port;
    int listener = raw_listener(&port);
    ASSERT_EQ(client("TCP/IP:" + std::to_string(port) + ":127.0.0.1"), -2);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    ASSERT_TRUE(send_all(peer, pattern(2000, 1)));
    EXPECT_EQ(wait_for_bytes(-2, 2000), 2000);
    EXPECT_EQ(net_stream_of(-2)->capacity, 2048);
    EXPECT_EQ(get_all(-2), pattern(2000, 1));

    // 20 MB: the buffer stops at the limit, the rest waits in the kernel, and GETs
    // take all of it in order.
    constexpr size_t kTotal = 20u << 20;
    std::string sent = pattern(kTotal, 2);
    std::thread sender([&] { send_all(peer, sent); });
    int64_t largest = 0;
    int64_t deadline = now_ms() + 60000;
    while (largest < NET_RECEIVE_LIMIT && now_ms() < deadline) {
        largest = std::max(largest, basic_lof(-2));
        usleep(1000);
    }
    std::string received;
    while (received.size() < kTotal && now_ms() < deadline) {
        largest = std::max(largest, basic_lof(-2));
        received += get_all(-2);
    }
    sender.join();
    EXPECT_EQ(largest, NET_RECEIVE_LIMIT);
    EXPECT_LE(net_stream_of(-2)->capacity, NET_RECEIVE_LIMIT);
    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
    close(peer);
    close(listener);
}

TEST_F(NetTest, PutSendsEverythingToASlowReader) {
    int32_t port;
    int listener = raw_listener(&port);
    ASSERT_EQ(client("TCP/IP:" + std::to_string(port) + ":127.0.0.1"), -2);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string sent = pattern(16u << 20, 3);
    std::string received;
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        while (received.size() < sent.size()) {
            usleep(200);  // slower than the sender
            ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received.append(buffer.data(), static_cast<size_t>(n));
        }
    });
    put(-2, sent);
    reader.join();
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
    close(peer);
    close(listener);
}

// CLOSE after PUT: a peer that reads slowly gets every byte and then the end, also
// when bytes it sent were never read by the program (closing a socket with unread
// input would reset the connection and throw away what was still queued), and also
// when it starts reading only after CLOSE has given up waiting for it.
TEST_F(NetTest, CloseDeliversEveryByteSentToASlowReader) {
    struct Case {
        size_t unread;
        bool reads_during_close;
    };
    for (Case c : {Case{0, true}, Case{3, true}, Case{3, false}}) {
        SCOPED_TRACE(std::to_string(c.unread) + (c.reads_during_close ? " reading" : " late"));
        size_t unread = c.unread;
        int32_t port;
        int listener = raw_listener(&port);
        // A small receive window keeps much of the data queued on the sending side.
        int window = 16 << 10;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        int32_t handle = client("TCP/IP:" + std::to_string(port) + ":127.0.0.1");
        ASSERT_LT(handle, 0);
        int peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        if (unread > 0) {
            ASSERT_TRUE(send_all(peer, std::string(unread, 'u')));
            // Acknowledged by the program's side: the bytes wait there, unread.
            int queued = 1;
            for (int64_t end = now_ms() + 5000; queued != 0 && now_ms() < end; usleep(1000))
                ASSERT_EQ(ioctl(peer, SIOCOUTQ, &queued), 0);
            ASSERT_EQ(queued, 0);
        }
        std::string sent = pattern(256u << 10, 7);
        std::string received;
        bool clean_end = false;
        auto read_all = [&] {
            std::vector<char> buffer(4096);
            for (;;) {
                usleep(500);  // slower than the sender
                ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    clean_end = n == 0;
                    break;
                }
                received.append(buffer.data(), static_cast<size_t>(n));
            }
        };
        // A late reader waits for CLOSE to return (or, should PUT find no room for
        // everything, for longer than CLOSE would wait) before it reads.
        std::atomic<bool> closed{false};
        std::thread reader([&] {
            for (int64_t end = now_ms() + 5000;
                 !c.reads_during_close && !closed.load() && now_ms() < end;)
                usleep(1000);
            read_all();
        });
        put(handle, sent);
        basic_close(handle, 1);
        closed.store(true);
        reader.join();
        EXPECT_EQ(rt_test_take_error(), 0);
        EXPECT_EQ(received.size(), sent.size());
        EXPECT_TRUE(received == sent);
        EXPECT_TRUE(clean_end) << "the connection was reset";
        close(peer);
        close(listener);
    }
}

// A clock for the closes' linger that moves 100 ms each time it is read: how long a
// close would wait, counted without waiting it out.
int64_t linger_clock_ms = 0;
int64_t stepping_linger_clock() {
    return linger_clock_ms += 100;
}

// CLOSE of everything with three peers that read nothing (a small window, 64 KB PUT
// on each): sending stops on every connection before any wait, and the one linger time
// bounds the wait for all of them, not one each in turn; a stop of the program ends
// the wait. Each peer still gets every byte and the end once it reads.
TEST_F(NetTest, CloseOfEverythingWaitsOneLingerForAllStalledPeers) {
    constexpr int64_t kLingerMs = 3000;
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "not stopped");
        int32_t port;
        int listener = raw_listener(&port);
        int window = 4 << 10;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        const std::string sent = pattern(64u << 10, 11);
        std::vector<int> peers;
        for (int i = 0; i < 3; ++i) {
            int32_t handle = client("TCP/IP:" + std::to_string(port) + ":127.0.0.1");
            ASSERT_LT(handle, 0);
            int peer = accept(listener, nullptr, nullptr);
            ASSERT_GE(peer, 0);
            timeval deadline{5, 0};
            setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
            peers.push_back(peer);
            put(handle, sent);
        }
        ASSERT_EQ(rt_test_take_error(), 0);
        int64_t (*system_clock)() = plat_net_linger_clock;
        linger_clock_ms = 0;
        plat_net_linger_clock = stepping_linger_clock;
        if (stop) run_control.stop_threads.store(1);
        basic_close(0, 0);
        int64_t waited = linger_clock_ms;
        plat_net_linger_clock = system_clock;
        run_control.stop_threads.store(0);
        if (stop) {
            EXPECT_LT(waited, kLingerMs);
        } else {
            EXPECT_GE(waited, kLingerMs);  // the peers held it: they read nothing
            EXPECT_LT(waited, 2 * kLingerMs);
        }
        for (int peer : peers) {
            std::string received;
            std::vector<char> buffer(65536);
            ssize_t n;
            while ((n = recv(peer, buffer.data(), buffer.size(), 0)) > 0)
                received.append(buffer.data(), static_cast<size_t>(n));
            EXPECT_EQ(n, 0) << "no clean end";
            EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
            close(peer);
        }
        close(listener);
    }
}

TEST_F(NetTest, ABlockedPutEndsWhenTheThreadsAreStopped) {
    int32_t port;
    int listener = raw_listener(&port);
    ASSERT_EQ(client("TCP/IP:" + std::to_string(port) + ":127.0.0.1"), -2);
    int peer = accept(listener, nullptr, nullptr);  // and never reads
    ASSERT_GE(peer, 0);
    std::string sent(64u << 20, 'z');
    std::atomic<int64_t> stopped_at{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopped_at.store(now_ms());
        run_control.stop_threads.store(1);
    });
    put(-2, sent);
    int64_t returned = now_ms();
    stopper.join();
    EXPECT_LT(returned - stopped_at.load(), 1000);
    close(peer);
    close(listener);
}

TEST(NetScanTest, FindsFourGroupAddressesOnly) {
    struct Case {
        const char* reply;
        bool complete;
        const char* address;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.7\n", false, "203.0.113.7"},
        {"203.0.113.7", false, ""},  // may go on
        {"203.0.113.7", true, "203.0.113.7"},
        {"1...2 198.51.100.20\n", false, "198.51.100.20"},
        {"256.1.1.1 1.2.3.4 ", false, "1.2.3.4"},
        {"1.2.3.4.5 ", true, ""},
        {"1.2.3 ", true, ""},
        {"1.2.3.4. ", true, ""},
        {"0001.2.3.4 ", true, ""},
        {"ip=10.0.0.255;", false, "10.0.0.255"},
        {"HTTP/1.1", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(net_scan_address(c.reply, c.complete), c.address);
    }
}

// A stub endpoint: answers one request with `reply`, then closes or stays silent.
struct StubEndpoint {
    int listener = -1;
    int32_t port = 0;
    std::string request;
    std::atomic<bool> done{false};
    std::thread thread;

    void start(const std::string& reply, bool close_after) {
        listener = raw_listener(&port);
        thread = std::thread([this, reply, close_after] {
            int peer = accept(listener, nullptr, nullptr);
            if (peer < 0) return;
            char buffer[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            send_all(peer, reply);
            if (!close_after)
                while (!done.load()) usleep(1000);
            close(peer);
        });
    }
    void finish() {
        done.store(true);
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

TEST_F(NetTest, ConnectionAddressAsksTheEndpoint) {
    std::string p = std::to_string(free_loopback_port());
    ASSERT_EQ(host("TCP/IP:" + p), -2);
    struct Case {
        const char* reply;
        bool close_after;
        const char* address;
        int64_t least_ms, most_ms;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.7\n", false, "203.0.113.7", 0, 2000},
        {"203.0.113.7", true, "203.0.113.7", 0, 1000},
        {"HTTP/1.1 200 OK\r\n\r\n1...2 198.51.100.20\n", false, "198.51.100.20", 0, 2000},
        {"", false, "127.0.0.1", 4900, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        StubEndpoint stub;
        stub.start(c.reply, c.close_after);
        std::string endpoint = "127.0.0.1:" + std::to_string(stub.port);
        setenv("RT_IP_ENDPOINT", endpoint.c_str(), 1);
        int64_t start = now_ms();
        BasicString* address = net_connection_address(-2);
        int64_t took = now_ms() - start;
        EXPECT_EQ(text_of(address), "TCP/IP:" + p + ":" + c.address);
        bstr_free(address);
        EXPECT_GE(took, c.least_ms);
        EXPECT_LT(took, c.most_ms);
        stub.finish();
        EXPECT_EQ(stub.request, "GET /ip.php HTTP/1.1\r\nHost: " + endpoint + "\r\n\r\n");
        // The query's own handle is gone again.
        EXPECT_EQ(net_stream_of(-3), nullptr);
    }
    EXPECT_EQ(rt_test_take_error(), 0);

    // Unset: nobody is asked; an endpoint nobody serves: no address either.
    unsetenv("RT_IP_ENDPOINT");
    int64_t start = now_ms();
    BasicString* address = net_connection_address(-2);
    EXPECT_EQ(text_of(address), "TCP/IP:" + p + ":127.0.0.1");
    bstr_free(address);
    EXPECT_LT(now_ms() - start, 100);
    for (std::string endpoint :
         {"127.0.0.1:" + std::to_string(free_loopback_port()), std::string("127.0.0.1:99999"),
          std::string("127.0.0.1:x"), std::string("host:")}) {
        SCOPED_TRACE(endpoint);
        setenv("RT_IP_ENDPOINT", endpoint.c_str(), 1);
        EXPECT_EQ(net_query_external_address(), "");
    }
    EXPECT_EQ(rt_test_take_error(), 0);
}

// What the key trap run at the query's wait does: CLOSE, then, when a port is given,
// the open of a client connection to it (its handle in trap_opened).
int32_t trap_open_port;
int32_t trap_opened;

// A key trap's handler runs at the wait of the connection-address query: its CLOSE of
// every file and connection leaves the query's connection, which the program cannot
// reach, so the query answers the endpoint's address; a connection the handler opens
// then is the program's alone: the query neither reads its bytes nor closes it.
TEST_F(NetTest, AHandlerAtTheAddressQuerysWaitNeverMeetsItsConnection) {
    std::string p = std::to_string(free_loopback_port());
    ASSERT_EQ(host("TCP/IP:" + p), -2);
    rt_test_trap_handler = [](int32_t, int64_t) {
        RT_STATEMENT(70, basic_close(0, 0));
        if (trap_open_port != 0) {
            std::string text = "TCP/IP:" + std::to_string(trap_open_port) + ":127.0.0.1";
            RT_STATEMENT(71, trap_opened = net_open_client(temp_string(text)));
        }
    };
    basic_on_key_gosub(1, 7, 0);
    basic_key_state(1, RT_ACTION_ON);
    for (bool open_after_close : {false, true}) {
        SCOPED_TRACE(open_after_close ? "CLOSE, then OPEN" : "CLOSE");
        StubEndpoint stub;
        stub.start("HTTP/1.1 200 OK\r\n\r\n203.0.113.7\n", false);
        setenv("RT_IP_ENDPOINT", ("127.0.0.1:" + std::to_string(stub.port)).c_str(), 1);
        // The program's own peer: it sends its bytes as soon as it is connected.
        int32_t peer_port = 0;
        int listener = open_after_close ? raw_listener(&peer_port) : -1;
        std::atomic<bool> done{false};
        std::thread peer;
        if (listener >= 0) {
            peer = std::thread([&] {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                send_all(fd, "hello");
                while (!done.load()) usleep(1000);
                close(fd);
            });
        }
        trap_open_port = peer_port;
        trap_opened = 0;
        rt_count_key_trap(1);  // F1, pressed as the query starts: its wait runs the trap
        BasicString* address = net_connection_address(-2);
        EXPECT_EQ(text_of(address), "TCP/IP:" + p + ":203.0.113.7");
        bstr_free(address);
        if (open_after_close) {
            ASSERT_LT(trap_opened, 0);
            EXPECT_EQ(wait_for_bytes(trap_opened, 5), 5);
            EXPECT_EQ(get_all(trap_opened), "hello");
            EXPECT_EQ(rt_test_take_error(), 0);
            basic_close(trap_opened, 1);
        }
        done.store(true);
        if (peer.joinable()) peer.join();
        if (listener >= 0) close(listener);
        stub.finish();
    }
    basic_key_state(1, RT_ACTION_OFF);
    basic_on_key_gosub(1, 0, 0);
    rt_test_trap_handler = nullptr;
    EXPECT_EQ(rt_test_take_error(), 0);
}

}  // namespace
