// ConventionalMemory: the emulated real-mode memory image.
#include "core/memory.h"

#include <cstring>

uint8_t mem_conventional[MEM_CONVENTIONAL_SIZE];

void mem_clear_conventional() { memset(mem_conventional, 0, sizeof mem_conventional); }
