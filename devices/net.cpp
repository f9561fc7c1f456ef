// TCP/IP. Placeholder until TCP/IP is built: no handle list is needed before the
// first connection statement exists.
#include "devices/net.h"

void net_init_handle_lists() {}
