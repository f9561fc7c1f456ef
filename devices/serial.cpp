// Serial ports: the option text of a COM name, the port behind a COM slot, and the
// transfers and queue query that the slot layer routes to it.
//
// Relies on the serial layer of platform/ for the device itself and on the run
// control's stop word, which ends every wait on a port. The slot layer
// (devices/file_slots.cpp) keeps the position, the end flag and the error codes;
// this file keeps each port's handle and the bytes given back to it (taken by a read
// that failed, or looked at and stepped back over), in a table parallel to the slot
// table. Program thread only.
#include "devices/serial.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/run_control.h"
#include "devices/files.h"

namespace {

// The parity a port gets when its name gives none.
constexpr uint8_t kParityEven = PLAT_PARITY_EVEN;

constexpr int64_t kOptionNumberMax = 65535;

// A port cannot give bytes back to the device, so the bytes given back wait here and
// reach the next reads before anything from the device: a stack, the next byte last.
struct ComPort {
    PlatSerial handle;
    uint8_t* held;
    int64_t held_count;
    int64_t held_capacity;
};
constexpr ComPort kNoPort{PLAT_NO_SERIAL, nullptr, 0, 0};
ComPort* com_ports;
int32_t com_port_capacity;

ComPort& port_of(int32_t slot) {
    if (slot >= com_port_capacity) {
        int32_t wanted = slot + 16;
        auto* grown = static_cast<ComPort*>(
            realloc(com_ports, sizeof(ComPort) * static_cast<size_t>(wanted)));
        if (!grown) rt_raise_error(257);  // fatal: the table cannot grow
        for (int32_t i = com_port_capacity; i < wanted; ++i) grown[i] = kNoPort;
        com_ports = grown;
        com_port_capacity = wanted;
    }
    return com_ports[slot];
}

bool stopping() {
    return rt_stopping();
}

// One comma-separated field of the option text.
struct Field {
    const uint8_t* text;
    int32_t length;
};

// A field split into its keyword (letters first, at most 3) and its number (digits
// after them); false when the field breaks the grammar.
struct Parsed {
    char keyword[4];
    bool has_number;
    int64_t number;  // saturates above kOptionNumberMax's range, which no field allows
};

bool split_field(const Field& field, Parsed* out) {
    int32_t at = 0;
    int32_t letters = 0;
    memset(out->keyword, 0, sizeof out->keyword);
    while (at < field.length && field.text[at] >= 'A' && field.text[at] <= 'Z') {
        if (letters == 3) return false;
        out->keyword[letters++] = static_cast<char>(field.text[at++]);
    }
    out->has_number = at < field.length;
    out->number = 0;
    int32_t first_digit = at;
    for (; at < field.length; ++at) {
        uint8_t c = field.text[at];
        if (c < '0' || c > '9') return false;  // a blank, a '.', or a letter after a digit
        if (c == '0' && at == first_digit && at + 1 < field.length) return false;  // leading 0
        if (out->number <= INT32_MAX) out->number = out->number * 10 + (c - '0');
    }
    return true;
}

bool keyword_is(const Parsed& parsed, const char* word) {
    return strcmp(parsed.keyword, word) == 0;
}

// The settings while the text is read: -1 until a field or option gives one.
struct Settings {
    int64_t speed = -1;
    int32_t parity = -1, data_bits = -1, stop_bits = -1;
    int32_t ascii = -1, lf = -1, rs = -1;
    int64_t cd = -1, cs = -1, ds = -1, op = -1;
    bool rb = false, tb = false;
};

bool parse_positional(int32_t index, const Field& field, Settings* s) {
    if (field.length == 0) return true;  // empty: the default
    if (index == 3) {                    // stop bits: the whole field is the keyword
        static const struct {
            const char* text;
            int32_t tenths;
        } kStops[] = {{"1", 10}, {"1.5", 15}, {"2", 20}};
        for (const auto& stop : kStops) {
            if (static_cast<size_t>(field.length) == strlen(stop.text) &&
                memcmp(field.text, stop.text, strlen(stop.text)) == 0) {
                s->stop_bits = stop.tenths;
                return true;
            }
        }
        return false;
    }
    Parsed parsed;
    if (!split_field(field, &parsed)) return false;
    switch (index) {
        case 0:  // speed: a number above 0, with no letters; it must fit the option word
            if (parsed.keyword[0] || !parsed.has_number || parsed.number <= 0 ||
                parsed.number > INT32_MAX)
                return false;
            s->speed = parsed.number;
            return true;
        case 1: {
            static const char* const kParities[] = {"N", "E", "O", "S", "M", "PE"};
            if (parsed.has_number) return false;
            for (int32_t code = 0; code < 6; ++code) {
                if (keyword_is(parsed, kParities[code])) {
                    s->parity = code;
                    return true;
                }
            }
            return false;
        }
        default:  // data bits
            if (parsed.keyword[0] || parsed.number < 5 || parsed.number > 8) return false;
            s->data_bits = static_cast<int32_t>(parsed.number);
            return true;
    }
}

bool parse_option(const Field& field, Settings* s) {
    if (field.length == 0) return false;
    Parsed parsed;
    if (!split_field(field, &parsed)) return false;
    struct Flag {
        const char* word;
        int32_t Settings::*slot;
    };
    static const Flag kFlags[] = {{"RS", &Settings::rs}, {"LF", &Settings::lf}};
    for (const Flag& flag : kFlags) {
        if (!keyword_is(parsed, flag.word)) continue;
        if (parsed.has_number || s->*flag.slot != -1) return false;
        s->*flag.slot = 1;
        return true;
    }
    if (keyword_is(parsed, "ASC") || keyword_is(parsed, "BIN")) {
        if (parsed.has_number || s->ascii != -1) return false;  // one of the two, once
        s->ascii = keyword_is(parsed, "ASC") ? 1 : 0;
        return true;
    }
    struct Buffer {
        const char* word;
        bool Settings::*seen;
    };
    static const Buffer kBuffers[] = {{"RB", &Settings::rb}, {"TB", &Settings::tb}};
    for (const Buffer& buffer : kBuffers) {
        if (!keyword_is(parsed, buffer.word)) continue;
        if (s->*buffer.seen) return false;  // the size itself changes nothing here
        s->*buffer.seen = true;
        return true;
    }
    struct Time {
        const char* word;
        int64_t Settings::*slot;
        int64_t empty;
    };
    static const Time kTimes[] = {{"CD", &Settings::cd, 0},
                                  {"CS", &Settings::cs, 1000},
                                  {"DS", &Settings::ds, 1000},
                                  {"OP", &Settings::op, 10000}};
    for (const Time& time : kTimes) {
        if (!keyword_is(parsed, time.word)) continue;
        if (s->*time.slot != -1 || parsed.number > kOptionNumberMax) return false;
        s->*time.slot = parsed.has_number ? parsed.number : time.empty;
        return true;
    }
    return false;
}

// Parses the text after the ':' into `s`; false when it is malformed.
bool parse_options(const uint8_t* text, int32_t length, Settings* s) {
    int32_t index = 0;
    int32_t start = 0;
    while (start < length) {
        int32_t end = start;
        while (end < length && text[end] != ',') ++end;
        Field field{text + start, end - start};
        bool ok = index < 4 ? parse_positional(index, field, s) : parse_option(field, s);
        if (!ok) return false;
        ++index;
        // A comma that ends the text ends it: one trailing comma is allowed.
        start = end + 1;
    }
    return true;
}

// The index of the ':' after "COM" and the port's digits (no leading zero), or -1
// when the name is no COM name.
int32_t com_name_colon(const uint8_t* name, int32_t length) {
    if (length <= 3) return -1;
    if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return -1;
    for (int32_t at = 3; at < length; ++at) {
        if (name[at] == ':') return at;
        if (name[at] < '0' || name[at] > '9' || (at == 3 && name[at] == '0')) return -1;
    }
    return -1;
}

}  // namespace

bool dev_is_com_name(const uint8_t* name, int32_t length) {
    return com_name_colon(name, length) >= 0;
}

int32_t dev_parse_com_options(const uint8_t* name, int32_t length, int32_t slot) {
    FileSlot& slot_record = file_slot_table[slot];
    slot_record.com.port = 0;
    int32_t at = com_name_colon(name, length);
    if (at < 0) return 0;
    int32_t port = 0;
    for (int32_t digit = 3; digit < at && port <= 255; ++digit)
        port = port * 10 + (name[digit] - '0');
    if (port < 1 || port > 255) return -1;

    int32_t rest = length - at - 1;
    auto* upper = static_cast<uint8_t*>(malloc(rest > 0 ? static_cast<size_t>(rest) : 1));
    if (!upper) return -1;
    for (int32_t i = 0; i < rest; ++i) {
        uint8_t c = name[at + 1 + i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
    }
    Settings s;
    bool ok = parse_options(upper, rest, &s);
    free(upper);
    if (!ok) return -1;

    if (s.speed == -1) s.speed = 300;
    if (s.parity == -1) s.parity = kParityEven;
    if (s.data_bits == -1) s.data_bits = 7;
    if (s.stop_bits == -1) s.stop_bits = s.speed <= 110 ? (s.data_bits == 5 ? 15 : 20) : 10;
    if (s.ascii == -1) s.ascii = 0;
    if (s.lf == -1 || s.ascii == 0) s.lf = 0;
    if (s.rs == -1) s.rs = 0;
    if (s.cd == -1) s.cd = 0;
    if (s.cs == -1) s.cs = 1000;
    if (s.ds == -1) s.ds = 1000;
    if (s.op == -1) {
        int64_t larger = s.cd > s.ds ? s.cd : s.ds;
        s.op = 10 * larger > kOptionNumberMax ? kOptionNumberMax : 10 * larger;
    }

    ComOptions& com = slot_record.com;
    com.port = static_cast<uint8_t>(port);
    com.speed = static_cast<int32_t>(s.speed);
    com.parity = static_cast<uint8_t>(s.parity);
    com.data_bits = static_cast<uint8_t>(s.data_bits);
    com.stop_bits = static_cast<uint8_t>(s.stop_bits);
    com.ascii = static_cast<uint8_t>(s.ascii);
    com.lf = static_cast<uint8_t>(s.lf);
    com.rs = static_cast<uint8_t>(s.rs);
    com.cd_ms = static_cast<int32_t>(s.cd);
    com.cs_ms = static_cast<int32_t>(s.cs);
    com.ds_ms = static_cast<int32_t>(s.ds);
    com.op_ms = static_cast<int32_t>(s.op);
    return port;
}

PlatSerialSettings dev_com_settings(const ComOptions& options) {
    return PlatSerialSettings{options.speed, options.parity, options.data_bits, options.stop_bits,
                              options.rs};
}

std::string dev_com_device_path(int32_t port) {
    std::string variable = "RT_COM" + std::to_string(port);
    const char* named = getenv(variable.c_str());
    if (named && named[0]) return named;
    return "/dev/ttyS" + std::to_string(port - 1);
}

bool dev_open_com_port(int32_t slot) {
    const FileSlot& s = file_slot_table[slot];
    ComPort& port = port_of(slot);
    uint32_t access = (s.can_read ? PLAT_FILE_READ : 0) | (s.can_write ? PLAT_FILE_WRITE : 0);
    std::string path = dev_com_device_path(s.com.port);
    free(port.held);
    port = kNoPort;
    port.handle = plat_serial_open(path.c_str(), access, dev_com_settings(s.com));
    return port.handle != PLAT_NO_SERIAL;
}

void dev_close_com_port(int32_t slot) {
    if (slot < 0 || slot >= com_port_capacity) return;
    plat_serial_close(com_ports[slot].handle);
    free(com_ports[slot].held);
    com_ports[slot] = kNoPort;
}

int64_t dev_com_read(int32_t slot, void* buffer, int64_t count) {
    ComPort& port = port_of(slot);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < count && port.held_count > 0) out[got++] = port.held[--port.held_count];
    if (got < count) {
        int64_t moved = plat_serial_read(port.handle, out + got, count - got,
                                         file_slot_table[slot].com.ds_ms, stopping);
        if (moved < 0 && got == 0) return -1;
        if (moved > 0) got += moved;
    }
    return got;
}

int64_t dev_com_write(int32_t slot, const void* data, int64_t count) {
    ComPort& port = port_of(slot);
    return plat_serial_write(port.handle, data, count, file_slot_table[slot].com.cs_ms, stopping);
}

void dev_com_unread(int32_t slot, const void* data, int64_t count) {
    ComPort& port = port_of(slot);
    if (count <= 0) return;
    if (port.held_count + count > port.held_capacity) {
        int64_t wanted = port.held_count + count;
        if (wanted < 2 * port.held_capacity) wanted = 2 * port.held_capacity;
        if (wanted < 64) wanted = 64;
        auto* grown = static_cast<uint8_t*>(realloc(port.held, static_cast<size_t>(wanted)));
        if (!grown) rt_raise_error(257);  // fatal: a byte taken from the port cannot be kept
        port.held = grown;
        port.held_capacity = wanted;
    }
    // The first byte given back is the next one read: it goes on top.
    const auto* in = static_cast<const uint8_t*>(data);
    for (int64_t i = count - 1; i >= 0; --i) port.held[port.held_count++] = in[i];
}

int64_t dev_com_bytes_waiting(int32_t slot) {
    ComPort& port = port_of(slot);
    return plat_serial_waiting(port.handle) + port.held_count;
}
