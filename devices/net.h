// TCP/IP handles: the functions that open client connections, listening hosts and
// accepted connections, the connection-address function with its external-address
// query, and what the file statements do with a negative file number.
//
// A program sees handle h of the special-handle list as -(h + 1): the first handle
// is -2, and 0 means that nothing was opened. Listening hosts stay open until the
// process ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct BasicString;
struct ConnectionRecord;

struct SpecialHandle {
    uint8_t kind;  // 1 stream, 2 host listener
    void* target;  // the StreamRecord of a stream, the ConnectionRecord of a host
};

struct StreamRecord {
    uint8_t* receive_buffer;
    int32_t bytes_held;   // waiting bytes, from receive_offset on
    int32_t capacity;     // 0: no buffer yet; 1024 at the first receive, then doubled
    uint8_t too_few;      // the last fixed-length GET found fewer bytes than it asked for
    uint8_t stream_type;  // 1 TCP/IP
    ConnectionRecord* connection;
    int32_t receive_offset;  // where the waiting bytes start: a GET moves it, a receive
                             // that needs the room moves the bytes to the front
    uint8_t peer_closed;     // a receive found the peer's side closed
};

struct ConnectionRecord {
    uint8_t spare;
    uint8_t protocol;  // 1 TCP/IP
    uint8_t role;      // 1 client, 2 host listener, 3 accepted connection
    PlatSocket* socket_cell;
    int32_t port;  // the port its connection text named
};

// The receive buffer grows no further: the rest waits in the kernel (and holds the
// sender back) until GETs make room.
constexpr int32_t NET_RECEIVE_LIMIT = 16 * 1024 * 1024;

struct HandleList;
extern HandleList* net_special_handles;
extern HandleList* net_streams;
extern HandleList* net_connections;

// Start-up: the handle lists of special handles, streams and connections.
void net_init_handle_lists();

// The BASIC functions. While an error is pending they answer 0 (or the empty string)
// at once. A malformed connection text raises 5; a connection that cannot be made
// answers 0 without an error.
int32_t net_open_client(BasicString* text);  // "TCP/IP:port:host"
int32_t net_open_host(BasicString* text);    // "TCP/IP:port"
// A waiting connection of a host, or 0 when none waits; 258 when it is no host.
int32_t net_open_connection(int32_t host_handle);
// The common core of the three open functions: mode 0 client, 1 host, 2 accept (of
// `host_handle`; the text is not read then).
int32_t net_open_handle(int32_t mode, BasicString* text, int32_t host_handle);
// "TCP/IP:port:" and the machine's external address ("127.0.0.1" when none is
// found), a new temporary; 52 when the handle is no TCP/IP host.
BasicString* net_connection_address(int32_t host_handle);

// The external address: asks the endpoint named by RT_IP_ENDPOINT ("host" or
// "host:port", port 80 by default) with GET /ip.php, for at most 5 seconds, over a
// connection of its own that no handle list holds (the program's CLOSE, handle
// numbers and LOF never meet it). Empty when the variable is unset (nobody is
// contacted then) or no address came.
std::string net_query_external_address();
// Finds a dotted IPv4 address in a reply: a run of digits and dots ended by another
// character (or by the end of the reply once it is `complete`), of four groups of 1
// to 3 digits, each at most 255. Empty when there is none.
std::string net_scan_address(const std::string& reply, bool complete);

// The stream layer under the file statements.
void net_stream_receive(StreamRecord* stream);
void net_stream_send(StreamRecord* stream, const void* data, int64_t length);
void net_close_handle(int32_t list_handle);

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
// GET # and PUT # of a negative number: PUT sends every byte (a closed peer is not
// reported); GET of a fixed size fills `length` bytes (left unchanged when fewer are
// waiting); GET of a variable-length string takes everything waiting. A number that
// names no stream raises 52.
void net_put_bytes(int32_t handle, const void* data, int64_t length);
void net_get_bytes(int32_t handle, void* buffer, int64_t length);
void net_get_all(int32_t handle, BasicString* variable);

// The stream record of a BASIC handle, or null (tests read its buffer sizes).
StreamRecord* net_stream_of(int32_t handle);
// Tests: closes every stream and listener and starts with empty lists again.
void net_reset_for_test();
