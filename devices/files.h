// Files and devices opened by the program.
#pragma once

#include <cstddef>
#include <cstdint>

// Start-up: the blank buffer that PRINT # pads fields with.
void file_init_pad_buffer();
// Closes every open file and TCP/IP stream, whether or not an error is pending
// (the exit sequence and CLOSE without numbers).
void file_close_all();

// Reads a whole file through the file-slot layer into a block the caller frees;
// false when it cannot be opened, sized or read.
bool file_read_whole(const uint8_t* name, size_t name_length, uint8_t** data, size_t* size);

// The PRINT # column of an open file (1 at the start of a line); 1 for a number that
// names no open file.
int32_t file_print_column(int32_t file_number);
