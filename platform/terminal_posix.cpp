// The terminal behind standard output: its title, set with the xterm escape sequence;
// and standard input read a byte at a time without blocking, for the console form of
// the INPUT line editor, which must keep seeing the stop of the threads.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

void plat_set_terminal_title(const char* text) {
    if (!isatty(STDOUT_FILENO)) return;
    std::string sequence = "\x1b]0;";
    // Control bytes would end the sequence early or start another one.
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 32 && *c != 127) sequence += *c;
    sequence += '\a';
    ssize_t written = write(STDOUT_FILENO, sequence.data(), sequence.size());
    (void)written;
}

int plat_read_stdin_byte() {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    int polled;
    do polled = poll(&ready, 1, 0);
    while (polled < 0 && errno == EINTR);
    if (polled <= 0 || !(ready.revents & (POLLIN | POLLHUP))) return -1;
    unsigned char byte;
    ssize_t got;
    do got = read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}
