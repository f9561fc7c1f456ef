// Array descriptors, the index check, LBOUND and UBOUND. Compiled code allocates and
// frees the data itself; this file only describes and checks it. Relies on the
// static pool for descriptors, the lock records for their kind-4 lock, the rounding
// helpers for index values and core/errors for error 9.
#include "core/arrays.h"

#include "core/checked.h"
#include "core/errors.h"
#include "core/rounding.h"
#include "core/static_pool.h"

namespace {

constexpr int32_t kSubscriptOutOfRange = 9;

// The record of dimension d (1-based) of an n-dimension array, or null after error 9.
const ArrayDimension* dimension_record(const ArrayDescriptor* array, int32_t d, int32_t n) {
    if (d <= 0 || d > n || (array->flags & ARR_DIMENSIONED) == 0) {
        rt_raise_error(kSubscriptOutOfRange);
        return nullptr;
    }
    return &arr_dimensions(array)[n - d];
}

}  // namespace

ArrayDescriptor* arr_new_descriptor(int32_t dimensions, uint8_t* empty_data) {
    if (dimensions < 1) dimensions = 1;
    int64_t bytes = static_cast<int64_t>(sizeof(ArrayDescriptor)) +
                    static_cast<int64_t>(sizeof(ArrayDimension)) * dimensions;
    auto* array = static_cast<ArrayDescriptor*>(mem_alloc_static(bytes));
    array->data = empty_data;
    array->flags = 0;
    array->dimension_count = dimensions;
    mem_new_lock();
    array->lock = mem_current_lock;
    array->lock->kind = MEM_LOCK_ARRAY;
    for (int32_t i = 0; i < dimensions; ++i)
        arr_dimensions(array)[i] = ArrayDimension{ARR_UNSET_LOWER_BOUND, 0, 0};
    return array;
}

int64_t arr_check_index(int64_t offset, int64_t count) {
    if (offset >= 0 && offset < count) return offset;
    rt_raise_error(kSubscriptOutOfRange);
    return 0;
}

int64_t arr_element_offset(const ArrayDescriptor* array, long double index) {
    const ArrayDimension& dimension = arr_dimensions(array)[0];
    int64_t offset;
    // An index beyond the 64-bit range rounds to the most negative value; the
    // subtraction must not wrap that back into the array.
    if (!rt_checked_add(num_round_extended_to_quad(index), -int64_t{dimension.lower_bound},
                        &offset))
        offset = -1;
    return arr_check_index(offset, dimension.element_count);
}

int32_t basic_lbound(const ArrayDescriptor* array, int32_t d, int32_t n) {
    const ArrayDimension* dimension = dimension_record(array, d, n);
    return dimension ? dimension->lower_bound : 0;
}

int32_t basic_ubound(const ArrayDescriptor* array, int32_t d, int32_t n) {
    const ArrayDimension* dimension = dimension_record(array, d, n);
    if (!dimension) return 0;
    int64_t upper = int64_t{dimension->lower_bound} + dimension->element_count - 1;
    if (upper < INT32_MIN || upper > INT32_MAX) {
        rt_raise_error(6);
        return 0;
    }
    return static_cast<int32_t>(upper);
}
