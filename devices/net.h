// TCP/IP handles.
#pragma once

#include <cstdint>

struct BasicString;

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
// GET # and PUT # of a negative number: PUT sends the bytes; GET of a fixed size
// fills `length` bytes (left unchanged when fewer are waiting); GET of a
// variable-length string takes everything waiting. A number that names no stream
// raises 52.
void net_put_bytes(int32_t handle, const void* data, int64_t length);
void net_get_bytes(int32_t handle, void* buffer, int64_t length);
void net_get_all(int32_t handle, BasicString* variable);
