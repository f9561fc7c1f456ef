// TCP/IP handles: the three handle lists, the open functions (client, host, accepted
// connection), the connection-address function and its external-address query, and
// the stream layer under the file statements' negative numbers (receive, send,
// GET, PUT, LOF, EOF, CLOSE).
//
// Relies on the socket layer of platform/ (non-blocking sockets, sends that never
// raise SIGPIPE) and on the run control's stop word, which ends every wait here. A
// stream's received bytes wait in its buffer from `receive_offset` on: a GET moves
// the offset, and the bytes move to the front only when a receive needs the room,
// so many small GETs cost no more than the bytes they take. Program thread only.
#include "devices/net.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/handle_list.h"
#include "core/number_scan.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/strings.h"

HandleList* net_special_handles;
HandleList* net_streams;
HandleList* net_connections;

namespace {

constexpr int32_t kBadCall = 5;
constexpr int32_t kNotOpen = 52;
constexpr int32_t kBadHandle = 258;

constexpr uint8_t kKindStream = 1;
constexpr uint8_t kKindHost = 2;
constexpr uint8_t kRoleClient = 1;
constexpr uint8_t kRoleHost = 2;
constexpr uint8_t kRoleAccepted = 3;
constexpr uint8_t kTcpIp = 1;

constexpr int32_t kFirstCapacity = 1024;
constexpr int64_t kQueryMs = 5000;
constexpr double kQueryStepSeconds = 0.1;
constexpr size_t kLongestReply = 65536;
constexpr const char* kNoAddress = "127.0.0.1";
// The longest a CLOSE waits for the peer to take the last bytes sent.
constexpr int64_t kCloseLingerMs = 3000;

bool stopping() {
    return rt_stopping();
}

SpecialHandle* special_of(int32_t handle) {
    if (handle > -2 || !net_special_handles) return nullptr;
    return static_cast<SpecialHandle*>(rt_get_handle_record(net_special_handles, -handle - 1));
}

PlatSocket socket_of(const ConnectionRecord* connection) {
    return connection && connection->socket_cell ? *connection->socket_cell : PLAT_NO_SOCKET;
}

// A new connection record over `socket`; false (and the socket closed) when its cell
// cannot be had.
ConnectionRecord* new_connection(PlatSocket socket, uint8_t role, int32_t port) {
    auto* cell = static_cast<PlatSocket*>(malloc(sizeof(PlatSocket)));
    if (!cell) {
        plat_net_close(socket);
        return nullptr;
    }
    *cell = socket;
    int32_t h = rt_alloc_handle(net_connections);
    auto* connection = static_cast<ConnectionRecord*>(rt_get_handle_record(net_connections, h));
    connection->protocol = kTcpIp;
    connection->role = role;
    connection->socket_cell = cell;
    connection->port = port;
    return connection;
}

// The BASIC handle of a new special handle.
int32_t new_special(uint8_t kind, void* target) {
    int32_t h = rt_alloc_handle(net_special_handles);
    auto* special = static_cast<SpecialHandle*>(rt_get_handle_record(net_special_handles, h));
    special->kind = kind;
    special->target = target;
    return -(h + 1);
}

// A stream handle over a connected socket; 0 when it cannot be made.
int32_t open_stream(PlatSocket socket, uint8_t role, int32_t port) {
    ConnectionRecord* connection = new_connection(socket, role, port);
    if (!connection) return 0;
    int32_t h = rt_alloc_handle(net_streams);
    auto* stream = static_cast<StreamRecord*>(rt_get_handle_record(net_streams, h));
    stream->stream_type = kTcpIp;
    stream->connection = connection;
    return new_special(kKindStream, stream);
}

void close_connection(ConnectionRecord* connection) {
    if (!connection) return;
    if (connection->protocol == kTcpIp && connection->socket_cell) {
        // A connection delivers every byte PUT sent before it closes; a listener just
        // closes.
        if (connection->role == kRoleHost)
            plat_net_close(*connection->socket_cell);
        else
            plat_net_close_delivering(*connection->socket_cell, kCloseLingerMs, stopping);
        free(connection->socket_cell);
        connection->socket_cell = nullptr;
    }
    rt_release_handle(net_connections, rt_get_record_handle(net_connections, connection));
}

// The stream a file statement's negative number names, or null after raising 52.
StreamRecord* stream_or_raise(int32_t handle) {
    StreamRecord* stream = net_stream_of(handle);
    if (!stream) rt_raise_error(kNotOpen);
    return stream;
}

// Takes `count` waiting bytes (count <= bytes_held).
void consume(StreamRecord* stream, int32_t count) {
    stream->bytes_held -= count;
    stream->receive_offset = stream->bytes_held == 0 ? 0 : stream->receive_offset + count;
}

// A connection text split at every ':': the first three fields and the count.
struct Fields {
    const uint8_t* start[3];
    int32_t length[3];
    int32_t count;
};

Fields split_text(const BasicString* text) {
    Fields fields{};
    if (!text) return fields;
    int32_t begin = 0;
    for (int32_t at = 0; at <= text->length; ++at) {
        if (at < text->length && text->text[at] != ':') continue;
        if (fields.count < 3) {
            fields.start[fields.count] = text->text + begin;
            fields.length[fields.count] = at - begin;
        }
        if (++fields.count > 3) break;  // malformed in every mode: no need to count on
        begin = at + 1;
    }
    return fields;
}

bool is_tcp_ip(const uint8_t* text, int32_t length) {
    static const char kWord[] = "TCP/IP";
    if (length != 6) return false;
    for (int32_t i = 0; i < 6; ++i) {
        uint8_t c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        if (c != static_cast<uint8_t>(kWord[i])) return false;
    }
    return true;
}

// The port of a connection text: VAL of the field, rounded ties to even; -1 when it
// lies outside 0 to 65535.
int32_t port_of_field(const uint8_t* text, int32_t length) {
    BasicString* field = bstr_new_from_chars(reinterpret_cast<const char*>(text), length);
    long double value = basic_val(field);
    bstr_free(field);
    int64_t port = num_round_extended_to_quad(value);
    return port < 0 || port > 65535 ? -1 : static_cast<int32_t>(port);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True when `run` (digits and dots) is four groups of 1 to 3 digits, each at most 255.
bool is_address(const std::string& run) {
    int32_t groups = 0;
    size_t at = 0;
    while (at <= run.size()) {
        size_t end = at;
        int32_t value = 0;
        while (end < run.size() && is_digit(run[end]) && end - at < 4) {
            value = value * 10 + (run[end] - '0');
            ++end;
        }
        size_t digits = end - at;
        if (digits < 1 || digits > 3 || value > 255) return false;
        ++groups;
        if (end == run.size()) break;
        if (run[end] != '.') return false;
        at = end + 1;
    }
    return groups == 4;
}

}  // namespace

int32_t net_open_handle(int32_t mode, BasicString* text, int32_t host_handle) {
    if (rt_error_pending()) return 0;
    if (mode == 2) {
        SpecialHandle* special = special_of(host_handle);
        if (!special || special->kind != kKindHost) {
            rt_raise_error(kBadHandle);
            return 0;
        }
        auto* listener = static_cast<ConnectionRecord*>(special->target);
        PlatSocket socket = plat_net_accept(socket_of(listener));
        if (socket == PLAT_NO_SOCKET) return 0;
        return open_stream(socket, kRoleAccepted, listener->port);
    }
    Fields fields = split_text(text);
    int32_t wanted = mode == 0 ? 3 : 2;
    if (fields.count < 2 || !is_tcp_ip(fields.start[0], fields.length[0]) ||
        fields.count != wanted) {
        rt_raise_error(kBadCall);
        return 0;
    }
    int32_t port = port_of_field(fields.start[1], fields.length[1]);
    if (port < 0) return 0;
    if (mode == 1) {
        PlatSocket socket = plat_net_listen(port);
        if (socket == PLAT_NO_SOCKET) return 0;
        ConnectionRecord* connection = new_connection(socket, kRoleHost, port);
        return connection ? new_special(kKindHost, connection) : 0;
    }
    std::string host(reinterpret_cast<const char*>(fields.start[2]),
                     static_cast<size_t>(fields.length[2]));
    if (host.find('\0') != std::string::npos) return 0;
    PlatSocket socket = plat_net_connect(host.c_str(), port, stopping);
    if (socket == PLAT_NO_SOCKET) return 0;
    return open_stream(socket, kRoleClient, port);
}

void net_init_handle_lists() {
    if (net_special_handles) return;  // once per process: listeners live on in them
    net_special_handles = rt_new_handle_list(sizeof(SpecialHandle));
    net_streams = rt_new_handle_list(sizeof(StreamRecord));
    net_connections = rt_new_handle_list(sizeof(ConnectionRecord));
}

int32_t net_open_client(BasicString* text) {
    return net_open_handle(0, text, 0);
}

int32_t net_open_host(BasicString* text) {
    return net_open_handle(1, text, 0);
}

int32_t net_open_connection(int32_t host_handle) {
    return net_open_handle(2, nullptr, host_handle);
}

BasicString* net_connection_address(int32_t host_handle) {
    if (rt_error_pending()) return bstr_new(0, 1);
    SpecialHandle* special = special_of(host_handle);
    auto* connection = special && special->kind == kKindHost
                           ? static_cast<ConnectionRecord*>(special->target)
                           : nullptr;
    if (!connection || connection->protocol != kTcpIp) {
        rt_raise_error(kNotOpen);
        return bstr_new(0, 1);
    }
    std::string address = net_query_external_address();
    if (address.empty()) address = kNoAddress;
    std::string text = "TCP/IP:" + std::to_string(connection->port) + ":" + address;
    BasicString* result = bstr_new(static_cast<int32_t>(text.size()), 1);
    memcpy(result->text, text.data(), text.size());
    return result;
}

std::string net_scan_address(const std::string& reply, bool complete) {
    size_t at = 0;
    while (at < reply.size()) {
        if (!is_digit(reply[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < reply.size() && (is_digit(reply[end]) || reply[end] == '.')) ++end;
        // A run at the very end may go on in the next bytes, unless nothing more comes.
        if (end == reply.size() && !complete) return "";
        std::string run = reply.substr(at, end - at);
        if (is_address(run)) return run;
        at = end;
    }
    return "";
}

std::string net_query_external_address() {
    const char* endpoint = getenv("RT_IP_ENDPOINT");
    if (!endpoint || !endpoint[0]) return "";
    std::string host = endpoint;
    int32_t port = 80;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        std::string digits = host.substr(colon + 1);
        host.resize(colon);
        if (digits.empty() || digits.size() > 5) return "";
        port = 0;
        for (char c : digits) {
            if (!is_digit(c)) return "";
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return "";
    }
    PlatSocket socket = plat_net_connect(host.c_str(), port, stopping);
    if (socket == PLAT_NO_SOCKET) return "";
    // The query's connection is its own, in records of its own outside the handle
    // lists: the program cannot reach it (no handle number names it, CLOSE and LOF do
    // not see it), so a trap handler run at a wait below that closes every connection
    // or opens one of its own leaves the query's alone and never gets it.
    PlatSocket cell = socket;
    ConnectionRecord connection{0, kTcpIp, kRoleClient, &cell, port};
    StreamRecord stream{};
    stream.stream_type = kTcpIp;
    stream.connection = &connection;
    std::string request = "GET /ip.php HTTP/1.1\r\nHost: ";
    request += endpoint;
    request += "\r\n\r\n";
    net_stream_send(&stream, request.data(), static_cast<int64_t>(request.size()));

    std::string reply, address;
    int64_t start = sys_get_ticks_ms();
    while (sys_get_ticks_ms() - start < kQueryMs && !rt_error_pending() && !rt_stopping()) {
        sys_wait_seconds(kQueryStepSeconds);
        net_stream_receive(&stream);
        if (stream.bytes_held > 0)
            reply.append(
                reinterpret_cast<const char*>(stream.receive_buffer) + stream.receive_offset,
                static_cast<size_t>(stream.bytes_held));
        consume(&stream, stream.bytes_held);
        address = net_scan_address(reply, stream.peer_closed != 0);
        // An endpoint that talks on without an address is given up on, too.
        if (!address.empty() || stream.peer_closed || reply.size() > kLongestReply) break;
    }
    plat_net_close_delivering(cell, kCloseLingerMs, stopping);
    free(stream.receive_buffer);
    return address;
}

void net_stream_receive(StreamRecord* stream) {
    PlatSocket socket = socket_of(stream->connection);
    if (socket == PLAT_NO_SOCKET) return;
    if (stream->capacity == 0) {
        stream->receive_buffer = static_cast<uint8_t*>(malloc(kFirstCapacity));
        if (!stream->receive_buffer) return;  // nothing is lost: it waits in the kernel
        stream->capacity = kFirstCapacity;
    }
    for (;;) {
        int32_t end = stream->receive_offset + stream->bytes_held;
        if (end == stream->capacity) {
            bool at_limit = stream->capacity >= NET_RECEIVE_LIMIT;
            if (stream->receive_offset > 0 &&
                (at_limit || stream->receive_offset >= stream->capacity / 2)) {
                memmove(stream->receive_buffer, stream->receive_buffer + stream->receive_offset,
                        static_cast<size_t>(stream->bytes_held));
                stream->receive_offset = 0;
            } else if (!at_limit) {
                int32_t doubled = stream->capacity * 2;
                auto* grown = static_cast<uint8_t*>(
                    realloc(stream->receive_buffer, static_cast<size_t>(doubled)));
                if (!grown) return;
                stream->receive_buffer = grown;
                stream->capacity = doubled;
            } else {
                return;  // full: the rest waits in the kernel
            }
            end = stream->receive_offset + stream->bytes_held;
        }
        int32_t room = stream->capacity - end;
        int64_t got = plat_net_receive(socket, stream->receive_buffer + end, room);
        if (got == 0) stream->peer_closed = 1;
        if (got <= 0) return;
        stream->bytes_held += static_cast<int32_t>(got);
        if (got < room) return;
    }
}

void net_stream_send(StreamRecord* stream, const void* data, int64_t length) {
    const ConnectionRecord* connection = stream->connection;
    if (stream->stream_type != kTcpIp || !connection ||
        (connection->role != kRoleClient && connection->role != kRoleAccepted) || length <= 0)
        return;
    plat_net_send(socket_of(connection), data, length, stopping);
}

void net_close_handle(int32_t list_handle) {
    auto* special =
        static_cast<SpecialHandle*>(rt_get_handle_record(net_special_handles, list_handle));
    if (!special) return;
    if (special->kind == kKindStream) {
        auto* stream = static_cast<StreamRecord*>(special->target);
        close_connection(stream->connection);
        free(stream->receive_buffer);
        stream->receive_buffer = nullptr;
        rt_release_handle(net_streams, rt_get_record_handle(net_streams, stream));
    } else {
        close_connection(static_cast<ConnectionRecord*>(special->target));
    }
    rt_release_handle(net_special_handles, list_handle);
}

void net_close_all_streams() {
    if (!net_special_handles) return;
    // The sockets of the connections are taken out of their records and ended
    // together, so that N stalled peers hold the CLOSE for one linger time, not N.
    // Without the memory to list them, each is ended in turn.
    int32_t issued = net_special_handles->handles_issued;
    auto* sockets =
        static_cast<PlatSocket*>(malloc(sizeof(PlatSocket) * (issued > 0 ? issued : 1)));
    int32_t taken = 0;
    for (int32_t h = 1; h <= issued; ++h) {
        StreamRecord* stream = net_stream_of(-(h + 1));
        ConnectionRecord* connection = stream ? stream->connection : nullptr;
        if (sockets && stream && stream->stream_type == kTcpIp && connection &&
            connection->role != kRoleHost && connection->socket_cell) {
            sockets[taken++] = *connection->socket_cell;
            *connection->socket_cell = PLAT_NO_SOCKET;
        }
        net_close_stream(-(h + 1));
    }
    plat_net_close_all_delivering(sockets, taken, kCloseLingerMs, stopping);
    free(sockets);
}

void net_close_stream(int32_t handle) {
    SpecialHandle* special = special_of(handle);
    if (!special || special->kind != kKindStream) return;
    if (static_cast<StreamRecord*>(special->target)->stream_type != kTcpIp) return;
    net_close_handle(-handle - 1);
}

StreamRecord* net_stream_of(int32_t handle) {
    SpecialHandle* special = special_of(handle);
    if (!special || special->kind != kKindStream) return nullptr;
    return static_cast<StreamRecord*>(special->target);
}

int64_t net_lof(int32_t handle) {
    StreamRecord* stream = stream_or_raise(handle);
    if (!stream) return 0;
    net_stream_receive(stream);
    return stream->bytes_held;
}

int32_t net_eof(int32_t handle) {
    StreamRecord* stream = stream_or_raise(handle);
    if (!stream) return 0;
    return stream->too_few ? -1 : 0;
}

void net_put_bytes(int32_t handle, const void* data, int64_t length) {
    StreamRecord* stream = stream_or_raise(handle);
    if (stream) net_stream_send(stream, data, length);
}

void net_get_bytes(int32_t handle, void* buffer, int64_t length) {
    StreamRecord* stream = stream_or_raise(handle);
    if (!stream) return;
    net_stream_receive(stream);
    if (length < 0) length = 0;
    if (stream->bytes_held < length) {
        stream->too_few = 1;
        return;
    }
    stream->too_few = 0;
    if (length == 0) return;
    memcpy(buffer, stream->receive_buffer + stream->receive_offset, static_cast<size_t>(length));
    consume(stream, static_cast<int32_t>(length));
}

void net_get_all(int32_t handle, BasicString* variable) {
    StreamRecord* stream = stream_or_raise(handle);
    if (!stream) return;
    net_stream_receive(stream);
    stream->too_few = 0;
    int32_t held = stream->bytes_held;
    const char* bytes =
        held > 0 ? reinterpret_cast<const char*>(stream->receive_buffer + stream->receive_offset)
                 : "";
    bstr_assign(variable, bstr_new_from_chars(bytes, held));
    if (held > 0) consume(stream, held);
}

void net_reset_for_test() {
    net_close_all_streams();
    if (net_special_handles) {
        for (int32_t h = 1; h <= net_special_handles->handles_issued; ++h) {
            auto* special =
                static_cast<SpecialHandle*>(rt_get_handle_record(net_special_handles, h));
            if (special && special->kind == kKindHost)
                close_connection(static_cast<ConnectionRecord*>(special->target));
        }
        rt_destroy_handle_list(net_special_handles);
        rt_destroy_handle_list(net_streams);
        rt_destroy_handle_list(net_connections);
        net_special_handles = nullptr;
    }
    net_init_handle_lists();
}
