// Serial ports: what the file-slot layer asks of them. A COM slot keeps a logical
// position (the bytes moved so far); the port itself cannot seek, so bytes that a
// reader gives back are kept to be read again, and no position reaches the port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct ComOptions;

// Recognises a COM name ("COMn:" and options): 0 when the name is not one (the
// slot's port stays 0), -1 when it is one with malformed options, else the port
// number, stored in the slot's ComOptions with every default filled in.
int32_t dev_parse_com_options(const uint8_t* name, int32_t length, int32_t slot);
// True when the name has the form of a COM name ("COM", digits, ':'), whether or not
// its port number and options are valid: the parser above takes it, not the disk.
bool dev_is_com_name(const uint8_t* name, int32_t length);
// The port settings that a slot's options ask for.
PlatSerialSettings dev_com_settings(const ComOptions& options);
// The device of port n: the path in the environment variable RT_COM<n> when it is
// set, else /dev/ttyS<n-1>.
std::string dev_com_device_path(int32_t port);
// Opens and sets up the port of a slot whose ComOptions are filled (with the slot's
// access), keeping its handle; false when it cannot be opened or set up.
bool dev_open_com_port(int32_t slot);
void dev_close_com_port(int32_t slot);
// Transfers under the slot's time-outs: a read waits up to ds_ms for all `count`
// bytes (DS0 takes what is waiting), a write up to cs_ms (CS0: no time-out); both
// end when the threads are being stopped. The bytes moved, -1 when the port fails.
int64_t dev_com_read(int32_t slot, void* buffer, int64_t count);
int64_t dev_com_write(int32_t slot, const void* data, int64_t count);
// Keeps `count` bytes that were read from the port, so that the next reads answer
// them again, in order, before any byte from the device.
void dev_com_unread(int32_t slot, const void* data, int64_t count);
// Bytes waiting: the input queue plus the bytes given back (LOC of a COM slot).
int64_t dev_com_bytes_waiting(int32_t slot);
