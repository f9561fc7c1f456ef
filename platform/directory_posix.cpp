// Folders: the current folder, the entries of a folder, the free space of a file
// system, what a path names and whether two paths name the same thing, for the FILES
// listing, the existence tests and CHAIN's file; making a new file under a free name.
//
// Relies on getcwd, opendir/readdir, fstatat, statvfs, stat and open. Links are
// followed, as a program of the dialect sees the file or folder they name. Program
// thread only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

bool plat_current_directory(std::string* path) {
    // getcwd answers ENOENT for a deleted folder and ERANGE for a short buffer.
    for (size_t size = 4096; size <= (size_t{1} << 20); size *= 2) {
        std::string buffer(size, '\0');
        if (getcwd(buffer.data(), size)) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            *path = buffer;
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool plat_list_directory(const char* path, std::vector<PlatDirEntry>* entries) {
    entries->clear();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return false;
    }
    for (;;) {
        errno = 0;
        dirent* entry = readdir(folder);
        if (!entry) break;
        bool is_directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info;
            is_directory =
                fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        entries->push_back(PlatDirEntry{entry->d_name, is_directory});
    }
    bool read_all = errno == 0;
    closedir(folder);
    return read_all;
}

bool plat_free_bytes(const char* path, uint64_t* bytes) {
    struct statvfs info;
    if (statvfs(path, &info) != 0) return false;
    uint64_t blocks = info.f_bavail;
    uint64_t fragment = info.f_frsize;
    *bytes = fragment != 0 && blocks > UINT64_MAX / fragment ? UINT64_MAX : blocks * fragment;
    return true;
}

PlatPathKind plat_path_kind(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return PLAT_PATH_MISSING;
    return S_ISDIR(info.st_mode) ? PLAT_PATH_DIRECTORY : PLAT_PATH_FILE;
}

bool plat_same_path(const char* a, const char* b) {
    struct stat first, second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string plat_real_path(const char* path) {
    char* real = realpath(path, nullptr);
    if (!real) return "";
    std::string result = real;
    free(real);
    return result;
}

int plat_create_new_file(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}
