// The terminal behind standard output: its title, set with the xterm escape sequence.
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
