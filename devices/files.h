// Files and devices opened by the program.
#pragma once

// Start-up: the blank buffer that PRINT # pads fields with.
void file_init_pad_buffer();
// Closes every open file and TCP/IP stream, whether or not an error is pending
// (the exit sequence and CLOSE without numbers).
void file_close_all();
