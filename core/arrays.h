// Arrays: the descriptor that compiled code builds, dimensions and indexes, the index
// check every element access goes through, LBOUND and UBOUND. An access that fails
// the check raises error 9 and proceeds with element 0, so an undimensioned array's
// accesses touch only the reserved zero bytes its data points at.
#pragma once

#include <cstdint>

#include "core/mem_blocks.h"

constexpr uint32_t ARR_DIMENSIONED = 1;   // data allocated
constexpr uint32_t ARR_STATIC = 2;        // ERASE only zeroes it; DIM again is error 10
constexpr uint32_t ARR_CONVENTIONAL = 4;  // data lives in the ConventionalMemory heap
constexpr int32_t ARR_UNSET_LOWER_BOUND = 2147483647;

struct ArrayDimension {
    int32_t lower_bound;    // ARR_UNSET_LOWER_BOUND before DIM
    int32_t element_count;  // 0 before DIM
    int32_t multiplier;     // elements per index step; 1 for one dimension
};

// Followed in memory by `dimension_count` ArrayDimension records, the last dimension
// first.
struct ArrayDescriptor {
    uint8_t* data;
    uint32_t flags;
    int32_t dimension_count;
    MemLock* lock;  // kind 4, made with the descriptor
};

inline ArrayDimension* arr_dimensions(ArrayDescriptor* array) {
    return reinterpret_cast<ArrayDimension*>(array + 1);
}
inline const ArrayDimension* arr_dimensions(const ArrayDescriptor* array) {
    return reinterpret_cast<const ArrayDimension*>(array + 1);
}

// A descriptor from the static pool for an array of `dimensions` dimensions, not yet
// dimensioned: its data is `empty_data` (the reserved zero bytes of the string area),
// its lock a new one of kind 4.
ArrayDescriptor* arr_new_descriptor(int32_t dimensions, uint8_t* empty_data);

// offset when 0 <= offset < count; otherwise error 9 and 0. Taken in 64 bits so that
// an index far outside the array cannot wrap into it.
int64_t arr_check_index(int64_t offset, int64_t count);

// The checked element offset of a one-dimensional array for an index value: rounded
// to the nearest integer (ties to even), minus the lower bound, checked.
int64_t arr_element_offset(const ArrayDescriptor* array, long double index);

// LBOUND(array, d) and UBOUND(array, d) of an array with n dimensions: error 9 and 0
// for d outside 1 to n or an undimensioned array. Neither tests for a pending error.
int32_t basic_lbound(const ArrayDescriptor* array, int32_t d, int32_t n);
int32_t basic_ubound(const ArrayDescriptor* array, int32_t d, int32_t n);
