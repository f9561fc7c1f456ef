// A file-size limit on the test process, as a full disk would stop a write.
#pragma once

#include <signal.h>
#include <sys/resource.h>

// A file-size limit on this process, with the signal it sends ignored: a write that
// crosses it stops at the limit, and the write after that fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit cap = {bytes, saved_.rlim_max};
        set = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set = false;

private:
    struct rlimit saved_ = {};
    void (*previous_)(int) = SIG_DFL;
};
