// TCP/IP handles.
#pragma once

// Start-up: the handle lists of special handles, streams and connections.
void net_init_handle_lists();
