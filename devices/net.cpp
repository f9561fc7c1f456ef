// TCP/IP. Placeholder until TCP/IP is built: no handle list is needed before the
// first connection statement exists, and since no stream can be opened yet, there is
// no stream to close and every negative number the file statements meet names none.
#include "devices/net.h"

#include "core/errors.h"

void net_init_handle_lists() {}

void net_close_all_streams() {}

void net_close_stream(int32_t) {}

int64_t net_lof(int32_t) {
    rt_raise_error(52);
    return 0;
}

int32_t net_eof(int32_t) {
    rt_raise_error(52);
    return 0;
}

void net_put_bytes(int32_t, const void*, int64_t) {
    rt_raise_error(52);
}

void net_get_bytes(int32_t, void*, int64_t) {
    rt_raise_error(52);
}

void net_get_all(int32_t, BasicString*) {
    rt_raise_error(52);
}
