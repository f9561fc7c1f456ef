// KILL, NAME, CHDIR, MKDIR, RMDIR, ENVIRON$, ENVIRON, the clipboard, the
// operating-system tag, the debug value box and the small extended functions: thin
// layers over the operating system with the dialect's error numbers.
//
// Relies on the file-system, environment and clipboard functions of platform/, which
// answer errno values that the tables below map. The count of environment entries
// is start-up's (core/startup.cpp); STR$ is core/number_text.cpp's.
#include "core/system_services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/window.h"
#include "platform/platform.h"

namespace {

constexpr char kOsTag[] = "[LINUX][64BIT]";

// A name as a Linux path (the shared conversion of file names); "" for an empty or
// missing string.
std::string path_of(const BasicString* s) {
    return s ? file_linux_name(s->text, s->length) : "";
}

BasicString* new_temp(const std::string& text) {
    BasicString* s = bstr_new(static_cast<int32_t>(text.size()), 1);
    if (!text.empty()) memcpy(s->text, text.data(), text.size());
    return s;
}

void free_if_temp(BasicString* s) {
    if (s && s->is_temp) bstr_free(s);
}

// A file that could not be deleted: held open, write-protected or locked is "File
// already open", anything else "File not found".
int32_t kill_error(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
            return 55;
        default:
            return 53;
    }
}

int32_t name_error(int err) {
    switch (err) {
        case ENOENT:
            return 53;
        case EINVAL:
        case ENAMETOOLONG:
            return 64;
        case EACCES:
        case EPERM:
        case EEXIST:
        case ENOTEMPTY:
        case EBUSY:
        case EISDIR:
            return 75;
        default:
            return 5;
    }
}

}  // namespace

void basic_kill(BasicString* pattern) {
    if (rt_error_pending()) return;
    std::string path = path_of(pattern);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name_pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> names;
    if (name_pattern.empty() || plat_list_matching_files(folder, name_pattern, &names) != 0 ||
        names.empty()) {
        rt_raise_error(53);
        return;
    }
    for (const std::string& name : names) {
        int err = plat_delete_file((folder + name).c_str());
        // The deletions made so far stay made.
        if (err != 0) {
            rt_raise_error(kill_error(err));
            return;
        }
    }
}

void basic_name(BasicString* old_name, BasicString* new_name) {
    if (rt_error_pending()) return;
    std::string from = path_of(old_name), to = path_of(new_name);
    if (from.empty() || to.empty()) {
        rt_raise_error(from.empty() ? 53 : 64);
        return;
    }
    int err = plat_move_file(from.c_str(), to.c_str());
    if (err != 0) rt_raise_error(name_error(err));
}

void basic_chdir(BasicString* path) {
    if (rt_error_pending()) return;
    std::string folder = path_of(path);
    if (folder.empty() || !plat_change_directory(folder)) rt_raise_error(76);
}

void basic_mkdir(BasicString* path) {
    if (rt_error_pending()) return;
    std::string folder = path_of(path);
    int err = folder.empty() ? ENOENT : plat_make_folder(folder.c_str());
    if (err != 0) rt_raise_error(err == EEXIST ? 75 : 76);
}

void basic_rmdir(BasicString* path) {
    if (rt_error_pending()) return;
    std::string folder = path_of(path);
    int err = folder.empty() ? ENOENT : plat_remove_folder(folder.c_str());
    // A folder that still holds entries (the PC system's errno 41).
    if (err != 0) rt_raise_error(err == ENOTEMPTY || err == EEXIST ? 75 : 76);
}

BasicString* basic_environ_str(BasicString* name) {
    std::string key = name && name->length > 0
                          ? std::string(reinterpret_cast<const char*>(name->text),
                                        static_cast<size_t>(name->length))
                          : "";
    free_if_temp(name);
    std::string value;
    if (key.empty() || key.find('\0') != std::string::npos ||
        !plat_get_environment(key.c_str(), &value))
        value.clear();
    return new_temp(value);
}

BasicString* basic_environ_str_n(int32_t n) {
    if (n < 1) {
        rt_raise_error(5);
        return new_temp("");
    }
    std::string entry;
    if (n > sys_environ_count - 1 || !plat_environment_entry(n - 1, &entry)) entry.clear();
    return new_temp(entry);
}

void basic_environ(BasicString* entry) {
    std::string text = entry && entry->length > 0
                           ? std::string(reinterpret_cast<const char*>(entry->text),
                                         static_cast<size_t>(entry->length))
                           : "";
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    size_t equals = text.find('=');
    if (equals != std::string::npos && equals > 0)
        plat_set_environment(text.substr(0, equals).c_str(), text.c_str() + equals + 1);
    if (sys_environ_count < INT32_MAX) ++sys_environ_count;
}

void sys_set_clipboard_text(BasicString* text) {
    if (!text || text->length <= 0) {
        plat_clipboard_set(nullptr, 0, rt_stopping);
        return;
    }
    plat_clipboard_set(text->text, static_cast<size_t>(text->length), rt_stopping);
}

BasicString* sys_get_clipboard_text() {
    std::string text = plat_clipboard_get();
    if (text.size() > INT32_MAX) text.clear();
    return new_temp(text);
}

BasicString* sys_get_os_tag() {
    return bstr_new_from_chars(kOsTag, static_cast<int32_t>(sizeof kOsTag - 1));
}

void sys_show_value_box(int64_t value) {
    BasicString* number = basic_str_str_int64(value);
    std::string text(reinterpret_cast<const char*>(number->text),
                     static_cast<size_t>(number->length));
    bstr_free(number);
    plat_message_box("showvalue", text.c_str(), PLAT_BOX_OK, true, rt_stopping);
}

int64_t sys_constant_next(int64_t n) {
    return static_cast<int64_t>(static_cast<uint64_t>(n) + 1);  // wraps, never traps
}

int32_t sys_constant_zero_1() {
    return 0;
}

int32_t sys_constant_zero_2() {
    return 0;
}

int32_t disp_get_full_screen_mode_fn(int32_t option_mask) {
    if (rt_error_pending()) return rt_get_pending_error();
    if (option_mask == 0 || option_mask == 3) {
        rt_raise_error(5);
        return 0;
    }
    return disp_full_screen_mode.load();
}
