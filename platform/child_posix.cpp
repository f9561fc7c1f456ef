// Child processes of SHELL: finding a program by name, starting it with posix_spawn,
// waiting for it in bounded steps, and reaping children nobody waits for.
//
// Relies on posix_spawn, waitpid and pidfd (poll wakes the waiter the moment the
// child ends; kernels without pidfd fall back to 1 ms polls). The decision what to
// start (a program, a document, the shell) is core/shell.cpp's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Reaps the child once it ended: true with its code, false while it runs.
bool reap(pid_t pid, int32_t* exit_code) {
    int status = 0;
    pid_t result;
    do result = waitpid(pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    // An error means nothing is left to reap (not our child, or reaped already).
    *exit_code = result == pid ? exit_code_of(status) : 1;
    return true;
}

}  // namespace

std::string plat_find_executable(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
    // As the dialect's programs expect of a PC system, the current folder comes first.
    if (is_executable_file(name)) return "./" + name;
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

void plat_default_child_signal() {
    // A process started with SIGCHLD ignored (the setting survives exec) has its
    // children reaped by the system, and no wait would learn their exit codes.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

void plat_ignore_file_size_signal() {
    // A write past the file-size limit then fails with EFBIG (after the bytes that
    // fit), which the file layer reports as an error the program can handle; left at
    // its default, the signal would end the process. Children get it back at its
    // default when they start (plat_spawn_child, plat_start_program_words).
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

void plat_ignore_broken_pipe_signal() {
    // A write to a pipe or socket whose other end has gone then fails with EPIPE,
    // which its caller handles: the X connection of a server that went away reaches
    // the toolkit's I/O error handler (the program's one line and exit code 1), a
    // SHELL child's pipe an error. Left at its default, the signal would end the
    // process from whichever thread wrote first. Children get it back at its default
    // when they start (plat_spawn_child, plat_start_program_words).
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool plat_is_regular_file(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

int32_t plat_spawn_child(const std::vector<std::string>& words, bool hidden) {
    if (words.empty() || words[0].empty()) return -1;
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Every signal at its default, SIGXFSZ among them: an ignored one stays so across
    // exec, and the child is no part of this process's handling.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return -1;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (hidden)
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t child = -1;
    int result = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? static_cast<int32_t>(child) : -1;
}

bool plat_wait_child(int32_t pid, int timeout_ms, int32_t* exit_code) {
    if (reap(pid, exit_code)) return true;
    if (timeout_ms < 1) timeout_ms = 1;
    int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd entry{descriptor, POLLIN, 0};
        poll(&entry, 1, timeout_ms);  // an interruption only shortens the step
        close(descriptor);
    } else {
        plat_sleep_ms(1);
    }
    return reap(pid, exit_code);
}

void plat_release_child(int32_t pid) {
    // One small thread per released child blocks in waitpid until the child ends;
    // the process's end takes any that are still waiting along.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}
