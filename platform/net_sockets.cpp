// TCP/IP over BSD sockets: listeners, connections, accepts, sends, receives and the
// closes that deliver every byte sent, for the TCP/IP handles of devices/net.cpp.
//
// Relies on glibc's asynchronous name look-up (getaddrinfo_a) and on non-blocking
// sockets, so that every wait (look-up, connect, room to send) can sleep in short
// steps and end when the caller gives up. Sends pass MSG_NOSIGNAL, so that none of
// them depends on how the process handles SIGPIPE. Handles, buffers and the meaning
// of the bytes are the caller's.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kStepMs = 10;

int64_t now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool giving_up(bool (*give_up)()) {
    return give_up && give_up();
}

// The sockets whose input wakes a closing wait early; more are still waited for, in
// steps.
constexpr nfds_t kPolledAtOnce = 64;

// One look at a connection whose sending is shut down: what came in is read and
// dropped, since a socket closed with unread input resets the connection and throws
// away what was still queued. True once the peer closed (nothing more comes, so
// closing resets nothing) or acknowledged every byte and the end (SIOCOUTQ counts
// both).
bool delivered(PlatSocket socket) {
    char dropped[4096];
    for (;;) {
        ssize_t n = recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        break;
    }
    int unacknowledged = 0;
    return ioctl(socket, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0;
}

int new_socket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

// Resolves `host` to its first IPv4 address, waiting in steps; false when it does
// not resolve or the caller gave up.
bool resolve(const char* host, in_addr* address, bool (*give_up)()) {
    // Request and hints stay alive while the resolver may still use them: a look-up
    // that cannot be cancelled when the caller gives up is left to finish, and its
    // blocks are leaked (the process is stopping then).
    auto* hints = new addrinfo{};
    hints->ai_family = AF_INET;
    hints->ai_socktype = SOCK_STREAM;
    auto* request = new gaicb{};
    request->ar_name = strdup(host);
    request->ar_request = hints;
    if (!request->ar_name) {
        delete request;
        delete hints;
        return false;
    }
    gaicb* list[1] = {request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        free(const_cast<char*>(request->ar_name));
        delete request;
        delete hints;
        return false;
    }
    while (gai_error(request) == EAI_INPROGRESS) {
        if (giving_up(give_up)) {
            if (gai_cancel(request) != EAI_CANCELED) return false;  // still running: leak
            break;
        }
        timespec step{0, kStepMs * 1000000L};
        gai_suspend(list, 1, &step);
    }
    bool found = false;
    if (gai_error(request) == 0) {
        for (addrinfo* entry = request->ar_result; entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET) continue;
            *address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
            found = true;
            break;
        }
        freeaddrinfo(request->ar_result);
    }
    free(const_cast<char*>(request->ar_name));
    delete request;
    delete hints;
    return found;
}

}  // namespace

int64_t (*plat_net_linger_clock)() = now_ms;

PlatSocket plat_net_listen(int32_t port) {
    if (port < 0 || port > 65535) return PLAT_NO_SOCKET;
    int fd = new_socket();
    if (fd < 0) return PLAT_NO_SOCKET;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return PLAT_NO_SOCKET;
    }
    return fd;
}

PlatSocket plat_net_connect(const char* host, int32_t port, bool (*give_up)()) {
    if (port < 0 || port > 65535 || !host || !host[0]) return PLAT_NO_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve(host, &address.sin_addr, give_up)) return PLAT_NO_SOCKET;
    int fd = new_socket();
    if (fd < 0) return PLAT_NO_SOCKET;
    int started;
    do started = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (started != 0 && errno == EINTR);
    if (started != 0 && errno != EINPROGRESS) {
        close(fd);
        return PLAT_NO_SOCKET;
    }
    while (started != 0) {
        if (giving_up(give_up)) {
            close(fd);
            return PLAT_NO_SOCKET;
        }
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, kStepMs) <= 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return PLAT_NO_SOCKET;
        }
        started = 0;
    }
    return fd;
}

PlatSocket plat_net_accept(PlatSocket listener) {
    if (listener < 0) return PLAT_NO_SOCKET;
    int fd;
    do fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? PLAT_NO_SOCKET : fd;
}

void plat_net_close(PlatSocket socket) {
    if (socket >= 0) close(socket);
}

void plat_net_close_delivering(PlatSocket socket, int64_t linger_ms, bool (*give_up)()) {
    if (socket < 0) return;
    plat_net_close_all_delivering(&socket, 1, linger_ms, give_up);
}

void plat_net_close_all_delivering(PlatSocket* sockets, int32_t count, int64_t linger_ms,
                                   bool (*give_up)()) {
    // Every connection stops sending before any wait, so that the peers take their
    // last bytes side by side and one deadline bounds the wait for all of them.
    for (int32_t i = 0; i < count; ++i) {
        if (sockets[i] >= 0 && shutdown(sockets[i], SHUT_WR) != 0) {
            close(sockets[i]);
            sockets[i] = PLAT_NO_SOCKET;
        }
    }
    int64_t start = plat_net_linger_clock();
    // Short steps first: on a near peer the last acknowledgement comes at once.
    int step_ms = 1;
    for (;;) {
        pollfd entries[kPolledAtOnce];
        nfds_t polled = 0;
        int32_t waiting = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (sockets[i] < 0) continue;
            if (delivered(sockets[i])) {
                close(sockets[i]);
                sockets[i] = PLAT_NO_SOCKET;
                continue;
            }
            ++waiting;
            if (polled < kPolledAtOnce) entries[polled++] = pollfd{sockets[i], POLLIN, 0};
        }
        if (waiting == 0) return;
        if (plat_net_linger_clock() - start >= linger_ms || giving_up(give_up)) break;
        poll(entries, polled, step_ms);
        step_ms = step_ms * 2 > kStepMs ? kStepMs : step_ms * 2;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (sockets[i] < 0) continue;
        close(sockets[i]);
        sockets[i] = PLAT_NO_SOCKET;
    }
}

int64_t plat_net_send(PlatSocket socket, const void* data, int64_t count, bool (*give_up)()) {
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t sent = 0;
    while (sent < count) {
        ssize_t moved =
            send(socket, in + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (moved > 0) {
            sent += moved;
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // a closed peer
        if (giving_up(give_up)) break;
        pollfd entry{socket, POLLOUT, 0};
        poll(&entry, 1, kStepMs);
    }
    return sent;
}

int64_t plat_net_receive(PlatSocket socket, void* buffer, int64_t count) {
    for (;;) {
        ssize_t moved = recv(socket, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
        if (moved >= 0) return moved;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}
