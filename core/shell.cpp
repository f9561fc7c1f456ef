// SHELL and COMMAND$: how a command becomes a child process, the waits for it, and
// the full-screen hand-over around the visible waiting forms.
//
// Relies on the child-process layer (platform/child_posix.cpp): programs start with
// posix_spawn and an argument vector, never through a shell with their names pasted
// into a command; only what the interpreter must run itself goes to /bin/sh -c. The
// housekeeping thread reads shell_active (core/startup.cpp); the window applies the
// full-screen requests (display/window.cpp).
#include "core/shell.h"

#include <atomic>
#include <cstring>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "display/window.h"
#include "platform/platform.h"

namespace {

constexpr const char* kShell = "/bin/sh";

// The words the command interpreter runs itself: never started as programs.
constexpr const char* kBuiltinWords[46] = {
    "ASSOC",  "BREAK", "BCDBOOT", "BCDEDIT", "CALL",     "CD",       "CHDIR", "CLS",
    "COLOR",  "COPY",  "DATE",    "DEFRAG",  "DEL",      "DIR",      "ECHO",  "ENDLOCAL",
    "ERASE",  "FOR",   "FTYPE",   "GOTO",    "GRAFTABL", "IF",       "MD",    "MKDIR",
    "MKLINK", "MOVE",  "PATH",    "PAUSE",   "POPD",     "PROMPT",   "PUSHD", "RD",
    "REM",    "REN",   "RENAME",  "RMDIR",   "SET",      "SETLOCAL", "SHIFT", "START",
    "TIME",   "TITLE", "TYPE",    "VER",     "VERIFY",   "VOL"};

std::atomic<int32_t> probe_result{-1};

// How long one step of a wait lasts: the child's end wakes it at once, a stop of the
// runtime is seen within a step.
constexpr int kWaitStepMs = 16;

std::string text_of(const BasicString* s) {
    if (!s || s->length <= 0) return "";
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

bool is_builtin(const std::string& word) {
    return sys_is_shell_builtin_text(reinterpret_cast<const uint8_t*>(word.data()), word.size());
}

std::string without_quotes(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '"') out += c;
    return out;
}

// Starts a program or document by name with its parameter text; -1 when the name
// leads to neither. An executable runs itself; another file opens with the desktop's
// program for it (xdg-open), where there is one.
int32_t start_as_file(const std::string& name_text, const std::string& parameters, bool hidden) {
    std::string name = without_quotes(name_text);
    if (name.empty()) return -1;
    std::string program = plat_find_executable(name);
    if (!program.empty()) {
        std::vector<std::string> words{program};
        for (std::string& word : plat_split_command(parameters.c_str())) words.push_back(word);
        return plat_spawn_child(words, hidden);
    }
    if (plat_is_regular_file(name.c_str())) {
        std::string opener = plat_find_executable("xdg-open");
        if (!opener.empty() && opener.rfind("./", 0) != 0)
            return plat_spawn_child({opener, name}, hidden);
    }
    return -1;
}

struct Started {
    int32_t pid;        // -1 when nothing started
    int32_t fail_code;  // the function forms' result when nothing started
};

// The core of every form: starts the command and answers the child.
Started start_command(const std::string& command, bool hidden, bool hidden_function) {
    if (sys_probe_cmd_exe() == 0) return {-1, 1};
    if (!is_builtin(command)) {
        int32_t pid = start_as_file(command, "", hidden);
        if (pid > 0) return {pid, 0};
    }
    // The program part ends at the first blank outside double quotes.
    size_t split = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '"') quoted = !quoted;
        if (command[i] == ' ' && !quoted) {
            split = i;
            break;
        }
    }
    std::string program = command.substr(0, split);
    std::string parameters = split == std::string::npos ? "" : command.substr(split + 1);
    if (program.empty()) return {-1, hidden_function ? 1 : 0};
    if (!parameters.empty() && !is_builtin(program)) {
        int32_t pid = start_as_file(program, parameters, hidden);
        if (pid > 0) return {pid, 0};
    }
    // The interpreter's own commands are lower-case here, whatever case the program
    // wrote them in.
    if (is_builtin(program))
        for (char& c : program) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string line = parameters.empty() ? program : program + " " + parameters;
    int32_t pid = plat_spawn_child({kShell, "-c", line}, hidden);
    return {pid, 1};
}

// Waits for a child in bounded steps with the housekeeping thread idling. A stop of
// the runtime (a close request, say) parks the program thread and leaves the child
// to itself: the process ends without waiting for it.
int32_t wait_child(int32_t pid) {
    run_control.shell_active.store(1);
    int32_t code = 0;
    while (!plat_wait_child(pid, kWaitStepMs, &code)) {
        if (rt_stopping()) {
            plat_release_child(pid);
            run_control.shell_active.store(0);
            rt_park_program_thread();
        }
    }
    run_control.shell_active.store(0);
    return code;
}

// Waits until the full-screen mode satisfies `done`, in 1 ms steps, or the runtime
// stops. Only the display callback changes the mode, so the wait lasts only while
// the window draws: a hidden or minimised window keeps the request until it is drawn
// again (and the request after the child replaces the one before it).
void wait_full_screen(bool (*done)(int32_t mode)) {
    while (!done(disp_full_screen_mode.load()) && disp_window_draws() && !rt_stopping())
        plat_sleep_ms(1);
}

// The full-screen state the program asked for last: a request not yet taken (kept
// while the window does not draw, or posted a moment ago) or else the window's mode.
// The request is read first: once it reads as taken, the mode is the one it set.
int32_t wanted_full_screen() {
    int32_t request = disp_full_screen_request.load();
    return request != -1 ? request : disp_full_screen_mode.load();
}

// The visible waiting forms: full screen is left around the child, and the state the
// program asked for last is taken again after it.
int64_t run_visible_waiting(const std::string& command) {
    int32_t full_screen = wanted_full_screen();
    if ((full_screen != 0 || disp_full_screen_mode.load() != 0) && disp_window_exists.load()) {
        disp_full_screen_request.store(0);
        wait_full_screen([](int32_t mode) { return mode == 0; });
    }
    int64_t result;
    if (command.empty()) {
        // An interactive interpreter on the program's own standard streams.
        int32_t pid = plat_spawn_child({kShell}, false);
        result = pid > 0 ? wait_child(pid) : 1;
    } else {
        Started started = start_command(command, false, false);
        result = started.pid > 0 ? wait_child(started.pid) : started.fail_code;
    }
    if (full_screen != 0 && disp_window_exists.load()) {
        disp_full_screen_request.store(full_screen);
        wait_full_screen([](int32_t mode) { return mode != 0; });
    }
    return result;
}

int64_t run_hidden_waiting(const std::string& command) {
    Started started = start_command(command, true, true);
    return started.pid > 0 ? wait_child(started.pid) : started.fail_code;
}

void run_without_waiting(const std::string& command, bool hidden) {
    Started started = start_command(command, hidden, false);
    if (started.pid > 0) plat_release_child(started.pid);
}

}  // namespace

BasicString* basic_command_str() {
    int32_t length = sys_command_line ? sys_command_line->length : 0;
    BasicString* copy = bstr_new(length, 1);
    if (length > 0) memcpy(copy->text, sys_command_line->text, static_cast<size_t>(length));
    return copy;
}

int32_t sys_probe_cmd_exe() {
    int32_t known = probe_result.load();
    if (known >= 0) return known;
    int32_t pid = plat_spawn_child({kShell, "-c", "true"}, true);
    int32_t code = 0;
    if (pid > 0)
        while (!plat_wait_child(pid, kWaitStepMs, &code))
            if (rt_stopping()) {
                plat_release_child(pid);
                break;
            }
    probe_result.store(pid > 0 ? 1 : 0);
    return pid > 0 ? 1 : 0;
}

bool sys_is_shell_builtin_text(const uint8_t* text, size_t length) {
    for (const char* word : kBuiltinWords) {
        if (strlen(word) != length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) {
            uint8_t c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
            same = c == static_cast<uint8_t>(word[i]);
        }
        if (same) return true;
    }
    return false;
}

int32_t sys_is_shell_builtin(const BasicString* word) {
    if (!word || word->length <= 0) return 0;
    return sys_is_shell_builtin_text(word->text, static_cast<size_t>(word->length)) ? 1 : 0;
}

void basic_shell(BasicString* command, int32_t command_given) {
    if (rt_error_pending()) return;
    run_visible_waiting(command_given ? text_of(command) : "");
}

int64_t basic_shell_fn(BasicString* command) {
    if (rt_error_pending()) return 1;
    return run_visible_waiting(text_of(command));
}

void sys_run_shell_hidden(BasicString* command, int32_t flags) {
    if (rt_error_pending()) return;
    if (flags & 1) {
        sys_run_shell_hidden_nowait(command, flags);
        return;
    }
    std::string text = (flags & 2) ? text_of(command) : "";
    if (text.empty()) {
        rt_raise_error(5);
        return;
    }
    run_hidden_waiting(text);
}

int64_t sys_run_shell_hidden_fn(BasicString* command) {
    if (rt_error_pending()) return 1;
    std::string text = text_of(command);
    if (text.empty()) {
        rt_raise_error(5);
        return 1;
    }
    return run_hidden_waiting(text);
}

void sys_run_shell_nowait(BasicString* command, int32_t flags) {
    if (rt_error_pending()) return;
    if (flags & 1) {
        sys_run_shell_hidden_nowait(command, flags);
        return;
    }
    std::string text = (flags & 2) ? text_of(command) : "";
    if (text.empty()) {
        // An interactive interpreter of its own, left running.
        int32_t pid = plat_spawn_child({kShell}, false);
        if (pid > 0) plat_release_child(pid);
        return;
    }
    run_without_waiting(text, false);
}

void sys_run_shell_hidden_nowait(BasicString* command, int32_t flags) {
    if (rt_error_pending()) return;
    std::string text = (flags & 2) ? text_of(command) : "";
    if (text.empty()) {
        rt_raise_error(5);
        return;
    }
    run_without_waiting(text, true);
}

int32_t sys_run_program_waiting(const std::vector<std::string>& words) {
    int32_t pid = plat_spawn_child(words, false);
    return pid > 0 ? wait_child(pid) : -1;
}
