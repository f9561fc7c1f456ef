// Serial ports: what the file-slot layer asks of them.
#pragma once

#include <cstdint>

// Recognises a COM name ("COMn:" and options): 0 when the name is not one (the
// slot's port stays 0), -1 when it is one with malformed options, else the port
// number, stored in the slot's ComOptions.
int32_t dev_parse_com_options(const uint8_t* name, int32_t length, int32_t slot);
// Opens and sets up the port of a slot whose ComOptions are filled, storing its
// handle; false when it cannot be opened or set up.
bool dev_open_com_port(int32_t slot);
// Bytes waiting in the port's input queue (LOC of a COM slot).
int64_t dev_com_bytes_waiting(int32_t slot);
