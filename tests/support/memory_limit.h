// Makes allocations fail on purpose: caps the process's address space a little above
// what it uses now, so that a test (inside a death test's child process) can reach
// the runtime's out-of-memory paths. Not usable under AddressSanitizer, whose shadow
// memory needs a large address space.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

inline bool rt_test_limit_address_space(int64_t headroom_bytes) {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return false;
    long pages = 0;
    int read = fscanf(statm, "%ld", &pages);
    fclose(statm);
    if (read != 1) return false;
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   static_cast<rlim_t>(headroom_bytes);
    struct rlimit cap = {limit, limit};
    return setrlimit(RLIMIT_AS, &cap) == 0;
}
