// Loopback sockets for the TCP/IP tests and benchmarks: a port nobody listens on, and
// a plain listening socket of the test itself on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A listening socket on 127.0.0.1 at a port the system picks, its port in *port;
// -1 when it cannot be made.
inline int loopback_listener(int32_t* port, int backlog = 4) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A port nobody listens on at the moment: one the system handed out and took back.
inline int32_t free_loopback_port() {
    int32_t port = 0;
    int fd = loopback_listener(&port);
    if (fd >= 0) close(fd);
    return port;
}
