// The folder statements' operations on Linux: listing the files that match a
// pattern, deleting, renaming and moving without replacing, making and removing
// folders.
//
// Relies on opendir, renameat2 and the OS file layer (platform/file_os.cpp), which
// tells the files that a program of this runtime, this one or another process, holds
// open. Linux lets a program delete or rename an open file and a file without write
// bits; the dialect's programs expect neither, so both are refused here. Program
// thread only.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Copies a regular file to a new name (never replacing one) and keeps its mode;
// 0 or an errno value. A half-made copy is removed again.
int copy_file(const char* from, const char* to) {
    // The name may lead to a named pipe by now: the open does not wait for a writer,
    // and only a plain file is copied (ENOENT: the file looked at is gone).
    int in = open(from, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return errno;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int err = fstat(in, &info) != 0 ? errno : ENOENT;
        close(in);
        return err;
    }
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        int err = errno;
        close(in);
        return err;
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                err = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (err) break;
    }
    close(in);
    if (close(out) != 0 && !err) err = errno;
    if (err) unlink(to);
    return err;
}

bool exists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

// The move itself, made while the file is claimed against other processes' opens.
int move_claimed_file(const char* from, const char* to, const struct stat& info) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system that refuses the flag: a hard link never replaces a name, and
        // a folder (which cannot be linked) is renamed after a look at the target.
        if (!S_ISDIR(info.st_mode)) {
            if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
            err = errno;
            if (err != EPERM && err != EXDEV) return err;
        }
        if (err != EXDEV) {
            if (exists(to)) return EEXIST;
            return rename(from, to) == 0 ? 0 : errno;
        }
    }
    if (err == EXDEV && S_ISREG(info.st_mode)) {
        if (exists(to)) return EEXIST;
        int copied = copy_file(from, to);
        if (copied) return copied;
        return unlink(from) == 0 ? 0 : errno;
    }
    return err;
}

}  // namespace

// '*' (any run) and '?' (one byte) are the only wildcards; every other byte, '[',
// '\\' and '{' among them, stands for itself, as in the PC's file search.
static bool wildcard_match(const char* pattern, size_t pattern_length, const char* name,
                           size_t name_length, bool ignore_case) {
    auto fold = [ignore_case](char c) {
        return ignore_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    size_t p = 0, n = 0;
    size_t star = SIZE_MAX, resume = 0;
    while (n < name_length) {
        if (p < pattern_length && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern_length && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != SIZE_MAX) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern_length && pattern[p] == '*') ++p;
    return p == pattern_length;
}

bool plat_name_matches(const std::string& pattern, const std::string& name, bool ignore_case) {
    if (wildcard_match(pattern.data(), pattern.size(), name.data(), name.size(), ignore_case))
        return true;
    // A pattern ending in ".*" also names the files without a dot, so "*.*" is every file;
    // one ending in "." (an empty extension) names them too, so "*." is every file
    // without an extension.
    size_t n = pattern.size();
    if (name.find('.') != std::string::npos) return false;
    if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*')
        return wildcard_match(pattern.data(), n - 2, name.data(), name.size(), ignore_case);
    return n >= 1 && pattern[n - 1] == '.' &&
           wildcard_match(pattern.data(), n - 1, name.data(), name.size(), ignore_case);
}

int plat_list_matching_files(const std::string& folder, const std::string& pattern,
                             std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return errno;
    while (dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        if (!plat_name_matches(pattern, entry->d_name, false)) continue;
        std::string path = folder + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        names->push_back(entry->d_name);
    }
    closedir(dir);
    return 0;
}

int plat_delete_file(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) return EACCES;
    int claim;
    if (!plat_file_claim(path, &claim)) return EBUSY;
    int err = unlink(path) == 0 ? 0 : errno;
    plat_file_release(claim);
    return err;
}

int plat_move_file(const char* from, const char* to) {
    struct stat info;
    if (lstat(from, &info) != 0) return errno;
    int claim;
    if (!plat_file_claim(from, &claim)) return EBUSY;
    int err = move_claimed_file(from, to, info);
    plat_file_release(claim);
    return err;
}

int plat_make_folder(const char* path) {
    return mkdir(path, 0777) == 0 ? 0 : errno;
}

int plat_remove_folder(const char* path) {
    return rmdir(path) == 0 ? 0 : errno;
}
