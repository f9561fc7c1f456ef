// Unaligned loads and stores of the host's byte order (little-endian here, as the
// emulated PC memory, the packed numbers and the image words all are): memcpy keeps
// them defined at any address and compiles to a plain move.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t unaligned_load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t unaligned_load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint64_t unaligned_load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void unaligned_store16(uint8_t* p, uint16_t v) {
    memcpy(p, &v, 2);
}
inline void unaligned_store32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}
inline void unaligned_store64(uint8_t* p, uint64_t v) {
    memcpy(p, &v, 8);
}
