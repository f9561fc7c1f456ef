// The OS file layer: opens, positional transfers, sizes and byte-range locks on Linux
// files, answering with the Windows error numbers that the file statements map.
//
// Relies on POSIX descriptors, fstat, pread/pwrite and open-file-description locks.
// Windows' share modes and mandatory, non-overlapping locks have no Linux twin, so
// this file keeps them itself: one table of open files (with their device, inode,
// access and share bits) and one table of locks. Both belong to the program thread
// (and to the exit sequence once that thread has parked), so no lock guards them.
//
// Other processes that run this layer see the same rules through the kernel alone:
// each range lock is mirrored as an open-file-description lock, each open holds read
// locks on marker bytes (past any data offset) that tell its access and its denied
// sharing, and an open or a transfer asks the kernel for the other side's locks. The
// kernel's locks are all the two sides share, so the rules hold wherever those locks
// reach: processes in other containers over the same folder, or on other machines
// over a network file system that passes locks on. A transfer asks once, with one
// probe over its bytes, unless this description's own write locks cover them all; a
// read that meets a lock asks again over the bytes the file holds. An open that would
// empty a file holds a write lock over its data while it does, so it never empties a
// file in which another opener holds a lock. A deletion or a rename claims the file
// the way an open that shares nothing would, so it sees other processes' opens.
// Programs that do not run this layer are not bound by any of it.
// Name translation (backslashes) is the caller's: this layer takes Linux paths.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

struct OpenFile {
    int fd;  // -1 while the entry is free
    dev_t device;
    ino_t inode;
    uint32_t access;
    uint32_t share;
    // The descriptor whose read locks are this open's share markers: fd itself when
    // it can read, else a second, read-only descriptor of the file (-1 when the file
    // cannot be read, so other processes do not see this open).
    int marker_fd;
};

struct RangeLock {
    PlatFile owner;  // -1 while the entry is free
    dev_t device;
    ino_t inode;
    uint64_t first;
    uint64_t length;  // all ones: through any end
};

OpenFile* open_files;
int32_t open_file_count;
int32_t open_file_capacity;
RangeLock* range_locks;
int32_t range_lock_count;
int32_t range_lock_capacity;

constexpr uint64_t kWholeFile = ~uint64_t{0};

// The share markers: the last four bytes that a lock can name, some 8 EiB into the
// file, where no file's data lies in practice. An open holds a read lock on the marker of
// each access it has and each sharing it denies. Mirrored range locks and probes stop
// at kDataEnd, one byte below them: the kernel merges adjacent read locks of one
// description into one, and a lock through the end that ended right at the markers
// would swallow them into a lock that starts at 0, which the look for a marker does
// not take for one. The byte between is never locked, so nothing merges across it.
constexpr uint64_t kMarkerBase = static_cast<uint64_t>(INT64_MAX) - 3;
constexpr uint64_t kDataEnd = kMarkerBase - 1;
constexpr uint64_t kMarkReadAccess = kMarkerBase;
constexpr uint64_t kMarkWriteAccess = kMarkerBase + 1;
constexpr uint64_t kMarkDenyRead = kMarkerBase + 2;
constexpr uint64_t kMarkDenyWrite = kMarkerBase + 3;

// Grows a table of plain records by doubling; false when memory is short.
template <typename Record>
bool grow_table(Record** table, int32_t* capacity) {
    int32_t wanted = *capacity == 0 ? 16 : *capacity * 2;
    void* block = realloc(*table, sizeof(Record) * static_cast<size_t>(wanted));
    if (!block) return false;
    *table = static_cast<Record*>(block);
    *capacity = wanted;
    return true;
}

bool parent_exists(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return true;  // the current folder
    if (slash == path) return true;
    size_t length = static_cast<size_t>(slash - path);
    char* parent = static_cast<char*>(malloc(length + 1));
    if (!parent) return true;
    memcpy(parent, path, length);
    parent[length] = 0;
    struct stat info;
    bool exists = stat(parent, &info) == 0 && S_ISDIR(info.st_mode);
    free(parent);
    return exists;
}

// True when `path` names a pipe or a socket: no file that the runtime can position.
bool is_pipe_or_socket(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// The Windows error number of a failed open.
int32_t open_error(int err, const char* path) {
    switch (err) {
        case ENXIO:  // a pipe that nobody reads, opened for writing only; a socket
            return is_pipe_or_socket(path) ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_GEN_FAILURE;
        case ENOENT:
            return parent_exists(path) ? PLAT_ERROR_FILE_NOT_FOUND : PLAT_ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return PLAT_ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return PLAT_ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return PLAT_ERROR_TOO_MANY_OPEN_FILES;
        default:
            return PLAT_ERROR_GEN_FAILURE;
    }
}

// The Windows error number of a failed transfer.
int32_t transfer_error(int err, bool writing) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EBADF:
            return PLAT_ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return PLAT_ERROR_DISK_FULL;
        default:
            return writing ? PLAT_ERROR_WRITE_FAULT : PLAT_ERROR_READ_FAULT;
    }
}

bool valid_file(PlatFile file) {
    return file >= 0 && file < open_file_count && open_files[file].fd >= 0;
}

bool same_file(const RangeLock& lock, const OpenFile& entry) {
    return lock.owner >= 0 && lock.device == entry.device && lock.inode == entry.inode;
}

uint64_t range_end(uint64_t first, uint64_t length) {  // exclusive; saturates
    return length > kWholeFile - first ? kWholeFile : first + length;
}

bool ranges_overlap(uint64_t first_a, uint64_t length_a, uint64_t first_b, uint64_t length_b) {
    if (length_a == 0 || length_b == 0) return false;
    return first_a < range_end(first_b, length_b) && first_b < range_end(first_a, length_a);
}

// True when another opener of the same file holds a lock over part of the range:
// locks are mandatory for everyone but their owner.
bool locked_by_other(PlatFile file, int64_t position, uint32_t count) {
    const OpenFile& entry = open_files[file];
    for (int32_t i = 0; i < range_lock_count; ++i) {
        const RangeLock& lock = range_locks[i];
        if (lock.owner == file || !same_file(lock, entry)) continue;
        if (ranges_overlap(static_cast<uint64_t>(position), count, lock.first, lock.length))
            return true;
    }
    return false;
}

// True when an opener of this process holds a lock in the file.
bool locked_in_table(dev_t device, ino_t inode) {
    for (int32_t i = 0; i < range_lock_count; ++i) {
        const RangeLock& lock = range_locks[i];
        if (lock.owner >= 0 && lock.device == device && lock.inode == inode) return true;
    }
    return false;
}

// Windows' share rule: every earlier opener must share what we ask, and we must share
// what each of them has.
bool share_conflict(dev_t device, ino_t inode, uint32_t access, uint32_t share) {
    for (int32_t i = 0; i < open_file_count; ++i) {
        const OpenFile& other = open_files[i];
        if (other.fd < 0 || other.device != device || other.inode != inode) continue;
        if ((access & ~other.share) != 0 || (other.access & ~share) != 0) return true;
    }
    return false;
}

// The part of a range that data locks and probes may name: below kDataEnd. False
// when nothing of it is left.
bool data_part(uint64_t first, uint64_t length, off_t* start, off_t* span) {
    if (length == 0 || first >= kDataEnd) return false;
    *start = static_cast<off_t>(first);
    *span = static_cast<off_t>(range_end(first, length) > kDataEnd ? kDataEnd - first : length);
    return true;
}

// Sets (or with F_UNLCK drops) an open-file-description lock; false when another
// description holds part of the bytes.
bool set_ofd_lock(int fd, off_t start, off_t span, short type) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = span;
    int result;
    do result = fcntl(fd, F_OFD_SETLK, &region);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// The open-file-description lock that mirrors a range lock for other processes; the
// part at or past the markers is left out (no transfer reaches it).
bool mirror_lock(int fd, uint64_t first, uint64_t length, short type) {
    off_t start, span;
    if (!data_part(first, length, &start, &span)) return true;
    return set_ofd_lock(fd, start, span, type);
}

// The lock another description holds over part of the bytes, as the kernel reports
// the first it meets (l_type F_UNLCK when there is none). A write probe: locks of
// either kind count, since a range lock bars reading as well as writing.
struct flock lock_held_by_other(int fd, off_t start, off_t span) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = span;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) probe.l_type = F_UNLCK;  // a file without locks
    return probe;
}

// True when the file's own range locks are write locks in the kernel and together
// cover every byte from `first` up to `end`. The kernel grants no other description
// any lock over a byte that one description holds a write lock on, so none can be
// there, whoever the other is, as long as this description stays open (the lock goes
// only with an unlock of exactly its range, or the close).
bool covered_by_own_write_locks(PlatFile file, uint64_t first, uint64_t end) {
    if ((open_files[file].access & PLAT_FILE_WRITE) == 0) return false;  // read locks: shared
    uint64_t at = first;
    while (at < end) {
        // Locks of one file never overlap, so at most one holds `at`.
        uint64_t reached = at;
        for (int32_t i = 0; i < range_lock_count && reached == at; ++i) {
            const RangeLock& lock = range_locks[i];
            if (lock.owner == file && lock.first <= at && at < range_end(lock.first, lock.length))
                reached = range_end(lock.first, lock.length);
        }
        if (reached == at) return false;
        at = reached;
    }
    return true;
}

// True when another description, in another process or in this one, holds a lock over
// part of the bytes: one probe of the kernel, none where the file's own write locks
// cover the bytes. Asked at every transfer: no cheaper sign reaches every program
// whose locks the kernel knows.
bool locked_elsewhere(PlatFile file, int64_t position, uint32_t count) {
    off_t start, span;
    if (!data_part(static_cast<uint64_t>(position), count, &start, &span)) return false;
    uint64_t first = static_cast<uint64_t>(start);
    if (covered_by_own_write_locks(file, first, first + static_cast<uint64_t>(span))) return false;
    return lock_held_by_other(open_files[file].fd, start, span).l_type != F_UNLCK;
}

// True when another opener, here or in another process, holds a lock over part of
// the range.
bool locked(PlatFile file, int64_t position, uint32_t count) {
    return locked_by_other(file, position, count) || locked_elsewhere(file, position, count);
}

// How many of `count` bytes from `position` the file holds now.
uint32_t bytes_held(PlatFile file, int64_t position, uint32_t count) {
    int64_t size = 0;
    int32_t error = 0;
    if (!plat_file_size(file, &size, &error)) return count;  // as if all were there
    if (size <= position) return 0;
    return size - position < count ? static_cast<uint32_t>(size - position) : count;
}

bool set_marker(int fd, uint64_t marker) {
    return set_ofd_lock(fd, static_cast<off_t>(marker), 1, F_RDLCK);
}

// True when another description holds the marker. Only a read lock that starts among
// the markers is one; a foreign program's lock through the end of the file is not.
bool marker_held(int fd, uint64_t marker) {
    struct flock found = lock_held_by_other(fd, static_cast<off_t>(marker), 1);
    return found.l_type == F_RDLCK && static_cast<uint64_t>(found.l_start) >= kMarkerBase;
}

// Publishes an open's access and denied sharing to other processes and checks theirs
// with Windows' share rule. The markers go up before the check, so of two processes
// that open at once at least one sees the other.
bool share_conflict_elsewhere(int marker_fd, uint32_t access, uint32_t share) {
    if (marker_fd < 0) return false;
    uint32_t deny = ~share & (PLAT_FILE_READ | PLAT_FILE_WRITE);
    if (access & PLAT_FILE_READ) set_marker(marker_fd, kMarkReadAccess);
    if (access & PLAT_FILE_WRITE) set_marker(marker_fd, kMarkWriteAccess);
    if (deny & PLAT_FILE_READ) set_marker(marker_fd, kMarkDenyRead);
    if (deny & PLAT_FILE_WRITE) set_marker(marker_fd, kMarkDenyWrite);
    return ((access & PLAT_FILE_READ) && marker_held(marker_fd, kMarkDenyRead)) ||
           ((access & PLAT_FILE_WRITE) && marker_held(marker_fd, kMarkDenyWrite)) ||
           ((deny & PLAT_FILE_READ) && marker_held(marker_fd, kMarkReadAccess)) ||
           ((deny & PLAT_FILE_WRITE) && marker_held(marker_fd, kMarkWriteAccess));
}

// A read-only descriptor of the same file for the markers of a write-only open (a
// read lock needs a descriptor that can read); -1 when there is none. The name may
// lead elsewhere by now, to a named pipe among others: the open does not wait for a
// writer (the descriptor only ever holds locks).
int open_marker_descriptor(const char* path, const struct stat& file) {
    if (!S_ISREG(file.st_mode)) return -1;
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != file.st_dev || info.st_ino != file.st_ino) {
        close(fd);  // the name now leads to another file
        return -1;
    }
    return fd;
}

}  // namespace

PlatFile plat_file_open(const char* path, uint32_t access, uint32_t share,
                        PlatFileCreation creation, int32_t* error) {
    bool reading = (access & PLAT_FILE_READ) != 0;
    bool writing = (access & PLAT_FILE_WRITE) != 0;
    if (creation == PLAT_TRUNCATE_EXISTING && !writing) {
        // Emptying a file needs the right to write it.
        *error = PLAT_ERROR_ACCESS_DENIED;
        return PLAT_NO_FILE;
    }
    // A named pipe or a socket is refused before any open: even an open that does not
    // wait is a reader or a writer coming and going for the program at the other end
    // (one that waits for its writer takes the close for the end of the data).
    if (is_pipe_or_socket(path)) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return PLAT_NO_FILE;
    }
    // Without O_NONBLOCK the system's open of a named pipe waits for the other end,
    // for ever when no other program comes; a name that has become one since the look
    // above is refused below once the open has shown what it is.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                (reading && writing ? O_RDWR
                 : writing          ? O_WRONLY
                                    : O_RDONLY);
    if (creation == PLAT_OPEN_ALWAYS) flags |= O_CREAT;
    int fd;
    do fd = open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = open_error(errno, path);
        return PLAT_NO_FILE;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = PLAT_ERROR_GEN_FAILURE;
        close(fd);
        return PLAT_NO_FILE;
    }
    // A folder is no file; a file without write bits stays read-only, also for root.
    // A pipe or a socket cannot be positioned, so no transfer of this layer could use
    // it: refused.
    if (S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
        (writing && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0)) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        close(fd);
        return PLAT_NO_FILE;
    }
    // From here on the descriptor waits as before (a device: a terminal, /dev/null).
    // It was opened with none of the other flags that F_SETFL sets.
    fcntl(fd, F_SETFL, 0);
    if (share_conflict(info.st_dev, info.st_ino, access, share)) {
        *error = PLAT_ERROR_SHARING_VIOLATION;
        close(fd);
        return PLAT_NO_FILE;
    }
    // Before emptying the file: an open that another process's sharing forbids must
    // leave the file as it was.
    int marker_fd = reading ? fd : open_marker_descriptor(path, info);
    auto fail = [&](int32_t code) {
        *error = code;
        if (marker_fd >= 0 && marker_fd != fd) close(marker_fd);
        close(fd);  // also drops the markers
        return PLAT_NO_FILE;
    };
    if (share_conflict_elsewhere(marker_fd, access, share))
        return fail(PLAT_ERROR_SHARING_VIOLATION);
    if (creation == PLAT_TRUNCATE_EXISTING && S_ISREG(info.st_mode)) {
        // Emptying would destroy what another opener has locked: with a lock anywhere
        // in the file (here or in another process) the file stays as it was. A write
        // lock over every data byte, held while the file is emptied, is granted only
        // when no other description holds a lock there, and keeps new ones out.
        if (locked_in_table(info.st_dev, info.st_ino) ||
            !set_ofd_lock(fd, 0, static_cast<off_t>(kDataEnd), F_WRLCK))
            return fail(PLAT_ERROR_LOCK_VIOLATION);
        int result;
        do result = ftruncate(fd, 0);
        while (result != 0 && errno == EINTR);
        int err = errno;
        set_ofd_lock(fd, 0, static_cast<off_t>(kDataEnd), F_UNLCK);
        if (result != 0) return fail(transfer_error(err, true));
    }
    PlatFile file = 0;
    while (file < open_file_count && open_files[file].fd >= 0) ++file;
    if (file == open_file_count) {
        if (open_file_count == open_file_capacity && !grow_table(&open_files, &open_file_capacity))
            return fail(PLAT_ERROR_TOO_MANY_OPEN_FILES);
        ++open_file_count;
    }
    open_files[file] = OpenFile{fd, info.st_dev, info.st_ino, access, share, marker_fd};
    return file;
}

bool plat_file_is_open(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    for (int32_t i = 0; i < open_file_count; ++i) {
        const OpenFile& entry = open_files[i];
        if (entry.fd >= 0 && entry.device == info.st_dev && entry.inode == info.st_ino) return true;
    }
    return false;
}

bool plat_file_claim(const char* path, int* claim) {
    *claim = -1;
    if (plat_file_is_open(path)) return false;
    struct stat info;
    if (stat(path, &info) != 0) return true;  // the caller's own call reports it
    int fd = open_marker_descriptor(path, info);
    if (fd < 0) return true;  // no opener of this runtime can mark a file it cannot read
    // As an open that shares nothing: the markers go up before the look, so that an
    // open in another process at the same moment sees them if this look misses its own.
    set_marker(fd, kMarkDenyRead);
    set_marker(fd, kMarkDenyWrite);
    if (marker_held(fd, kMarkReadAccess) || marker_held(fd, kMarkWriteAccess)) {
        close(fd);
        return false;
    }
    *claim = fd;
    return true;
}

void plat_file_release(int claim) {
    if (claim >= 0) close(claim);  // also drops the claim's markers
}

void plat_file_close(PlatFile file) {
    if (!valid_file(file)) return;
    OpenFile& entry = open_files[file];
    for (int32_t i = 0; i < range_lock_count; ++i)
        if (range_locks[i].owner == file) range_locks[i].owner = -1;
    if (entry.marker_fd >= 0 && entry.marker_fd != entry.fd) close(entry.marker_fd);
    close(entry.fd);  // also drops the mirrored locks and markers of this description
    entry.fd = -1;
}

bool plat_file_read(PlatFile file, int64_t position, void* buffer, uint32_t count, uint32_t* moved,
                    int32_t* error) {
    *moved = 0;
    if (!valid_file(file) || position < 0) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    if (locked(file, position, count)) {
        // Bytes past the end of the file are not there to read, so a lock over them
        // (room kept for a record to come) bars no read. Only here, with a lock
        // found, does the read ask for the size; it then reads no further than the
        // end as it stood, where its lock question ended.
        uint32_t held = bytes_held(file, position, count);
        if (held == count || locked(file, position, held)) {
            *error = PLAT_ERROR_LOCK_VIOLATION;
            return false;
        }
        count = held;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (*moved < count) {
        ssize_t n = pread(open_files[file].fd, out + *moved, count - *moved, position + *moved);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = transfer_error(errno, false);
            return false;
        }
        if (n == 0) break;  // the end of the file
        *moved += static_cast<uint32_t>(n);
    }
    return true;
}

bool plat_file_write(PlatFile file, int64_t position, const void* data, uint32_t count,
                     uint32_t* moved, int32_t* error) {
    *moved = 0;
    if (!valid_file(file) || position < 0) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    if (locked(file, position, count)) {
        *error = PLAT_ERROR_LOCK_VIOLATION;
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    while (*moved < count) {
        ssize_t n = pwrite(open_files[file].fd, in + *moved, count - *moved, position + *moved);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = transfer_error(errno, true);
            return false;
        }
        if (n == 0) {
            *error = PLAT_ERROR_DISK_FULL;
            return false;
        }
        *moved += static_cast<uint32_t>(n);
    }
    return true;
}

bool plat_file_replace(PlatFile file, const void* data, uint32_t count, int32_t* error) {
    if (!valid_file(file) || (open_files[file].access & PLAT_FILE_WRITE) == 0) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    const OpenFile& entry = open_files[file];
    int fd = entry.fd;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = PLAT_ERROR_GEN_FAILURE;
        return false;
    }
    uint32_t moved = 0;
    if (!S_ISREG(info.st_mode)) return plat_file_write(file, 0, data, count, &moved, error);
    // As when a file is emptied at its open: a lock anywhere in a file that holds
    // bytes leaves it as it was, and a write lock over every data byte keeps new ones
    // out meanwhile. An empty file loses nothing: only a lock over the bytes to come
    // stands in the way, as for any write.
    bool emptying = info.st_size > 0;
    if (emptying ? locked_in_table(entry.device, entry.inode) ||
                       !set_ofd_lock(fd, 0, static_cast<off_t>(kDataEnd), F_WRLCK)
                 : locked(file, 0, count)) {
        *error = PLAT_ERROR_LOCK_VIOLATION;
        return false;
    }
    // The room for every new byte comes first (a full disk, a file-size limit): until
    // it is had, no byte of the earlier content has changed, so a failure here leaves
    // the file as it was. The blocks stay with the file while it is written over, and
    // the file itself stays (its name, rights and links).
    int result = 0;
    if (count > 0) {
        do result = fallocate(fd, 0, 0, static_cast<off_t>(count)) == 0 ? 0 : errno;
        while (result == EINTR);
    }
    // A file system that cannot reserve room (ext2, NFS before 4.2, many FUSE ones):
    // the bytes past the earlier end are written first, so that they take their room
    // before any earlier byte changes. (The C library's stand-in for the reservation
    // reads the file, which a write-only descriptor cannot.)
    uint32_t head = count;
    if (result == EOPNOTSUPP || result == ENOSYS) {
        result = 0;
        auto end = static_cast<uint32_t>(info.st_size);
        if (info.st_size < static_cast<off_t>(count)) {
            if (!plat_file_write(file, end, static_cast<const uint8_t*>(data) + end, count - end,
                                 &moved, error))
                result = -1;  // *error is set
            head = end;
        }
    }
    if (result == 0 && !plat_file_write(file, 0, data, head, &moved, error))
        result = -1;  // *error is set
    if (result != 0) {
        // A failure partway may have made the file longer: back to its own size.
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_size != info.st_size) {
            int cut;
            do cut = ftruncate(fd, info.st_size);
            while (cut != 0 && errno == EINTR);
        }
    } else if (info.st_size > static_cast<off_t>(count)) {
        int cut;
        do cut = ftruncate(fd, static_cast<off_t>(count));
        while (cut != 0 && errno == EINTR);
        if (cut != 0) result = errno;
    }
    if (emptying) set_ofd_lock(fd, 0, static_cast<off_t>(kDataEnd), F_UNLCK);
    if (result > 0) *error = transfer_error(result, true);
    return result == 0;
}

bool plat_file_cut(PlatFile file, int64_t expected, int64_t size) {
    if (!valid_file(file) || (open_files[file].access & PLAT_FILE_WRITE) == 0 || size < 0 ||
        expected <= size || expected - size > UINT32_MAX)
        return false;
    int fd = open_files[file].fd;
    auto holds_expected = [&] {
        struct stat info;
        return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == expected;
    };
    if (!holds_expected() || locked(file, size, static_cast<uint32_t>(expected - size)))
        return false;
    // A write lock past the end keeps other processes' writes there out (they ask for
    // locks before each transfer) from the last look at the size to the cut, so no
    // byte another appends is cut. Where the file's own write locks hold all of it
    // already, none is needed; where they hold part of it, the lock and its release
    // would take that part from them: no cut then.
    uint64_t past = static_cast<uint64_t>(expected);
    bool guard = past < kDataEnd && !covered_by_own_write_locks(file, past, kDataEnd);
    if (guard) {
        for (int32_t i = 0; i < range_lock_count; ++i) {
            const RangeLock& lock = range_locks[i];
            if (lock.owner == file &&
                ranges_overlap(past, kDataEnd - past, lock.first, lock.length))
                return false;
        }
        if (!set_ofd_lock(fd, static_cast<off_t>(past), static_cast<off_t>(kDataEnd - past),
                          F_WRLCK))
            return false;  // another process holds a lock there
    }
    int cut = -1;
    if (holds_expected()) {
        do cut = ftruncate(fd, static_cast<off_t>(size));
        while (cut != 0 && errno == EINTR);
    }
    if (guard)
        set_ofd_lock(fd, static_cast<off_t>(past), static_cast<off_t>(kDataEnd - past), F_UNLCK);
    return cut == 0;
}

bool plat_file_same(PlatFile a, PlatFile b) {
    return valid_file(a) && valid_file(b) && open_files[a].device == open_files[b].device &&
           open_files[a].inode == open_files[b].inode;
}

bool plat_file_read_back(PlatFile file, int64_t position, void* buffer, uint32_t count) {
    if (!valid_file(file) || position < 0 || locked(file, position, count)) return false;
    // The file's locks are of its own description (OFD): closing this one drops none.
    // Non-blocking, so that reopening a device node (a modem line waiting for its
    // carrier) returns at once; a description that is only pread from loses nothing.
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", open_files[file].fd);
    int fd;
    do fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t moved = 0;
    while (moved < count) {
        ssize_t n = pread(fd, out + moved, count - moved, position + moved);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        moved += static_cast<uint32_t>(n);
    }
    close(fd);
    return moved == count;
}

bool plat_file_size(PlatFile file, int64_t* size, int32_t* error) {
    struct stat info;
    if (!valid_file(file) || fstat(open_files[file].fd, &info) != 0) {
        *error = PLAT_ERROR_GEN_FAILURE;
        return false;
    }
    *size = static_cast<int64_t>(info.st_size);
    return true;
}

bool plat_file_lock(PlatFile file, uint64_t offset, uint64_t length, int32_t* error) {
    if (!valid_file(file)) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    const OpenFile& entry = open_files[file];
    for (int32_t i = 0; i < range_lock_count; ++i) {
        const RangeLock& lock = range_locks[i];
        if (same_file(lock, entry) && ranges_overlap(offset, length, lock.first, lock.length)) {
            *error = PLAT_ERROR_LOCK_VIOLATION;
            return false;
        }
    }
    int32_t slot = 0;
    while (slot < range_lock_count && range_locks[slot].owner >= 0) ++slot;
    if (slot == range_lock_count && range_lock_count == range_lock_capacity &&
        !grow_table(&range_locks, &range_lock_capacity)) {
        *error = PLAT_ERROR_GEN_FAILURE;
        return false;
    }
    // A descriptor opened for reading only cannot take a write lock: it mirrors its
    // range with a read lock, which still keeps other processes' write locks out.
    // Such a read lock shares with other read locks, so a probe after taking it finds
    // another process's lock that the kernel let stand beside it.
    short type = (entry.access & PLAT_FILE_WRITE) != 0 ? F_WRLCK : F_RDLCK;
    if (!mirror_lock(entry.fd, offset, length, type)) {
        *error = PLAT_ERROR_LOCK_VIOLATION;  // another process holds part of it
        return false;
    }
    off_t start, span;
    if (type == F_RDLCK && data_part(offset, length, &start, &span) &&
        lock_held_by_other(entry.fd, start, span).l_type != F_UNLCK) {
        mirror_lock(entry.fd, offset, length, F_UNLCK);
        *error = PLAT_ERROR_LOCK_VIOLATION;
        return false;
    }
    if (slot == range_lock_count) ++range_lock_count;
    range_locks[slot] = RangeLock{file, entry.device, entry.inode, offset, length};
    return true;
}

bool plat_file_unlock(PlatFile file, uint64_t offset, uint64_t length, int32_t* error) {
    if (!valid_file(file)) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    for (int32_t i = 0; i < range_lock_count; ++i) {
        RangeLock& lock = range_locks[i];
        if (lock.owner != file || lock.first != offset || lock.length != length) continue;
        lock.owner = -1;
        mirror_lock(open_files[file].fd, offset, length, F_UNLCK);
        return true;
    }
    *error = PLAT_ERROR_NOT_LOCKED;
    return false;
}
