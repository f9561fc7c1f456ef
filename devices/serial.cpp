// Serial ports. Placeholder until the serial-port layer is built: a COM name is
// recognised (so it is never opened as a disk file of that name), but no port can be
// opened yet, which OPEN reports as "Device unavailable".
#include "devices/serial.h"

#include "devices/files.h"

int32_t dev_parse_com_options(const uint8_t* name, int32_t length, int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    s.com.port = 0;
    if (length <= 3) return 0;
    if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return 0;
    int32_t at = 3;
    int32_t port = 0;
    int32_t digits = 0;
    for (; at < length && name[at] != ':'; ++at) {
        if (name[at] < '0' || name[at] > '9' || (digits == 0 && name[at] == '0')) return 0;
        if (port <= 255) port = port * 10 + (name[at] - '0');
        ++digits;
    }
    if (at == length) return 0;
    if (port < 1 || port > 255) return -1;
    s.com.port = static_cast<uint8_t>(port);
    return port;
}

bool dev_open_com_port(int32_t) {
    return false;
}

int64_t dev_com_bytes_waiting(int32_t) {
    return 0;
}
