// The emulated PC memory image (ConventionalMemory): the 1 MB real-mode address
// space plus the segment wrap-around. Segment:offset lies at segment x 16 + offset.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MEM_CONVENTIONAL_SIZE = 1114099;
extern uint8_t mem_conventional[MEM_CONVENTIONAL_SIZE];

// Zeroes the whole image (start-up).
void mem_clear_conventional();
