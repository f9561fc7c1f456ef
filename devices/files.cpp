// Files. Placeholder until the file statements and the file-slot layer are built:
// no file can be open yet, so there is nothing to close and nothing can be read, and
// every PRINT # column is the start of a line.
#include "devices/files.h"

void file_init_pad_buffer() {}
void file_close_all() {}

bool file_read_whole(const uint8_t*, size_t, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    return false;
}

int32_t file_print_column(int32_t) {
    return 1;
}
