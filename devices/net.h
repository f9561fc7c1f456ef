// TCP/IP handles.
#pragma once

#include <cstdint>

// Start-up: the handle lists of special handles, streams and connections.
void net_init_handle_lists();

// What the file statements ask of TCP/IP stream handles (negative file numbers).
// CLOSE without numbers: closes every stream handle of the special-handle list.
void net_close_all_streams();
// CLOSE of a negative number: closes it when it names a stream; anything else is
// left alone without an error.
void net_close_stream(int32_t handle);
// LOF and EOF of a negative number: the stream's received bytes and its short-GET
// flag; a number that names no stream raises 52 and answers 0.
int64_t net_lof(int32_t handle);
int32_t net_eof(int32_t handle);
