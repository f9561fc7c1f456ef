// Files. Placeholder until the file statements are built: no file can be open yet,
// so there is nothing to close.
#include "devices/files.h"

void file_init_pad_buffer() {}
void file_close_all() {}
