// Process services on Linux: ending the process, sleeping, the executable's path,
// the current directory, the environment (counting, reading and setting it), whether
// an X display is reachable, and starting another program without a shell.
#include <X11/Xlib.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

std::vector<std::string> plat_split_command(const char* command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char* c = command; *c; ++c) {
        if (*c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*c == ' ' || *c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

bool plat_start_program(const char* command) {
    return plat_start_program_words(plat_split_command(command));
}

bool plat_start_program_words(const std::vector<std::string>& words) {
    if (words.empty() || words[0].empty()) return false;
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The new program outlives this one: its own session, so the end of this process
    // and its terminal do not take it along. It starts with default signal handling,
    // whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A relative page folder means one under the folder this program was started
    // from; the new program starts in the folder this one works in, so it is handed
    // the folder as this one fixed it.
    static const char kPrintVariable[] = "RT_PRINT_DIR=";
    std::string folder;
    std::vector<std::string> entries;
    std::vector<char*> environment;
    if (plat_printer_folder_for_successor(&folder)) {
        for (char** entry = environ; entry && *entry; ++entry)
            entries.push_back(strncmp(*entry, kPrintVariable, sizeof kPrintVariable - 1) == 0
                                  ? kPrintVariable + folder
                                  : std::string(*entry));
        for (std::string& entry : entries) environment.push_back(entry.data());
        environment.push_back(nullptr);
    }
    pid_t child;
    int result = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(),
                              environment.empty() ? environ : environment.data());
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

bool plat_get_environment(const char* name, std::string* value) {
    const char* found = getenv(name);
    if (!found) return false;
    *value = found;
    return true;
}

bool plat_environment_entry(int32_t n, std::string* entry) {
    if (n < 0 || !environ) return false;
    for (int32_t i = 0; environ[i]; ++i)
        if (i == n) {
            *entry = environ[i];
            return true;
        }
    return false;
}

bool plat_set_environment(const char* name, const char* value) {
    // setenv copies both texts: nothing handed over stays owned by the environment.
    if (!*value) return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}
