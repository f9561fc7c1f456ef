// Process services on Linux: ending the process, sleeping, the executable's path,
// the current directory, the environment and whether an X display is reachable.
#include <X11/Xlib.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

extern char** environ;

void (*plat_exit_hook)(int code);

void plat_exit_process(int code) {
    if (plat_exit_hook) plat_exit_hook(code);
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

void plat_name_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

void plat_sleep_ms(int ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec rest{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::string plat_executable_path() {
    char path[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return "";
    return std::string(path, static_cast<size_t>(n));
}

bool plat_change_directory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

int32_t plat_environment_count() {
    int32_t count = 0;
    for (char** entry = environ; entry && *entry; ++entry) ++count;
    return count;
}

bool plat_display_available() {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}
