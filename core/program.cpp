// The runtime side of a compiled routine: its entry, its variable cells, dynamic
// arrays, and the PRINT, PRINT USING and INPUT statements as compiled code makes
// them. Relies on the static pool for cells, the memory locks for the program scope,
// the string storage, STR$, the PRINT USING engine, text output and the keyboard
// INPUT editor, and on the file slots for a statement that runs again; the line
// protocol and the jumps are inline in core/program.h.
#include "core/program.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/chain.h"
#include "core/checked.h"
#include "core/memory.h"
#include "core/number_text.h"
#include "core/print_using.h"
#include "core/static_pool.h"
#include "devices/files.h"
#include "display/input_editor.h"
#include "platform/platform.h"
#include "screen/text_output.h"

int32_t rt_print_using_error_save;

namespace {

std::atomic<int> precision_set{0};

constexpr int32_t kDuplicateDefinition = 10;
constexpr int32_t kOutOfMemory = 257;

// A statement's string literal: a read-only temporary over the constant text.
BasicString* literal(const char* text) {
    return bstr_new_from_chars(text, static_cast<int32_t>(strlen(text)));
}

// The value an item prints: a number as its STR$ text and one blank.
BasicString* item_value(const PrintItem& item) {
    switch (item.kind) {
        case PrintItem::LITERAL:
            return literal(item.literal);
        case PrintItem::STRING:
            return item.string;
        case PrintItem::SINGLE:
            return bstr_concat(basic_str_str_single(item.single), bstr_new_from_cstr(" "));
        case PrintItem::INTEGER:
            return bstr_concat(basic_str_str_int16(item.integer), bstr_new_from_cstr(" "));
    }
    return bstr_empty;
}

}  // namespace

bool rt_statement_check_events(int32_t index) {
    // The statement that ends here moved files under this serial. It ends before the
    // check reports an error, so that statements an error handler runs are others.
    bool moved_files = rt_statement_moved_files != 0;
    uint64_t ended = rt_statement_serial;
    rt_statement_end();
    // Only that end was asked for: no event came, no error is pending (raising one
    // sets the flag to 1), so the check has nothing to look at.
    int32_t only_the_end = RT_EVENT_STATEMENT_END;
    if (run_control.event_flag.compare_exchange_strong(only_the_end, 0)) return false;
    rt_check_events(index);
    if (error_state.retry.load(std::memory_order_relaxed) == 0) return false;
    // Run again, the statement starts every file it moved where it found it, as if
    // its first run had not happened (bytes it wrote stay in the file).
    if (moved_files) file_rerun_statement(ended);
    return true;
}

void rt_line_check_events(int32_t index) {
    rt_statement_end();  // a line reached by a jump ends the statement that jumped
    rt_check_events(index);
    error_state.retry.store(0, std::memory_order_relaxed);
}

IfWay rt_if_way_events(int32_t value, int32_t index) {
    // The condition failed: its error is reported here, and the IF runs again (RESUME)
    // or is passed over whole (RESUME NEXT, the box's Yes).
    if (rt_error_pending()) return rt_statement_check_events(index) ? IF_AGAIN : IF_PAST;
    if (value != 0) return rt_statement_check_events(index) ? IF_AGAIN : IF_THEN;
    // The ELSE branch has no check before it, but it is a statement of its own.
    rt_statement_end();
    return IF_ELSE;
}

uint32_t rt_program_enter(MemLock*& scope_lock, void (*allocate_variables)()) {
    if (!precision_set.exchange(1)) plat_set_extended_precision();
    plat_install_fpe_handler(rt_handle_sigfpe);
    uint32_t mark = bstr_temp_mark();
    if (!scope_lock) {
        mem_new_lock();
        scope_lock = mem_current_lock;
        scope_lock->kind = MEM_LOCK_SCOPE;
    }
    if (allocate_variables) allocate_variables();
    // A program without an error handler entered by error dispatch ends here.
    if (error_state.handler_jump.load() != 0) {
        error_state.handler_jump.store(0);
        plat_exit_process(99);
    }
    // A program started by CHAIN takes over the screen state its chain file carries
    // (nothing happens when the command line names no chain file).
    rt_receive_chain();
    return mark;
}

void rt_program_enter() {
    static MemLock* scope_lock;
    rt_program_enter(scope_lock, nullptr);
}

RoutineMark rt_routine_enter() {
    RoutineMark entry{bstr_temp_mark(),    mem_static_pool.next,     ds_string_area.descriptor_top,
                      rt_statement_serial, rt_statement_moved_files, ++rt_routine_ids_given,
                      rt_routine_running};
    rt_routine_running = entry.routine;
    rt_statement_end();
    file_enter_routine(entry.caller_serial, entry.caller_moved_files != 0, entry.routine,
                       entry.outer_routine != 0);
    if (entry.caller_moved_files) {
        // The caller is still running, above the routine's statements (their port
        // readings keep its own, as a handler's at a wait inside it do). The end that
        // its transfer asked for is its own check's to make.
        ++rt_statements_interrupted;
        int32_t end_only = RT_EVENT_STATEMENT_END;
        run_control.event_flag.compare_exchange_strong(end_only, 0);
    }
    return entry;
}

void rt_routine_exit(const RoutineMark& entry) {
    bstr_free_temporaries(entry.temporaries, 0);
    mem_restore_static_mark(entry.pool_cursor);
    ds_string_area.descriptor_top = entry.descriptor_top;
    rt_statement_end();
    rt_statement_serial = entry.caller_serial;
    rt_statement_moved_files = entry.caller_moved_files;
    if (entry.caller_moved_files) {
        --rt_statements_interrupted;
        // The caller's own check must still come to end it.
        int32_t idle = 0;
        run_control.event_flag.compare_exchange_strong(idle, RT_EVENT_STATEMENT_END);
    }
    // The port bytes that the routine's statements took are the caller's, for a rerun.
    rt_routine_running = entry.outer_routine;
    file_hand_port_reads_to_caller(entry.routine);
    // The files the routine moved are the caller's too (a transfer there gives the
    // caller a serial and asks for its end when it had none).
    file_leave_routine();
}

float* rt_new_single_cell() {
    auto* cell = static_cast<float*>(mem_alloc_static(sizeof(float)));
    *cell = 0.0f;
    return cell;
}

int16_t* rt_new_integer_cell() {
    auto* cell = static_cast<int16_t*>(mem_alloc_static(sizeof(int16_t)));
    *cell = 0;
    return cell;
}

BasicString* rt_new_string_cell() {
    return bstr_new(0, 0);
}

uint8_t* rt_empty_array_data() {
    return ds_string_area.base + (BSTR_DS_SIZE - 8);
}

ArrayDescriptor* rt_new_dynamic_array() {
    return arr_new_descriptor(1, rt_empty_array_data());
}

void rt_dim_dynamic(ArrayDescriptor* array, long double upper_bound) {
    if (array->flags & (ARR_STATIC | ARR_DIMENSIONED)) {
        rt_raise_error(kDuplicateDefinition);
        return;
    }
    ArrayDimension& dimension = arr_dimensions(array)[0];
    // The count and its byte size are taken in 64 bits: a count that the descriptor's
    // 32 bits cannot hold, or a size that wrapped, would let the index check admit
    // elements that were never allocated.
    int64_t count;
    int64_t bytes;
    if (!rt_checked_add(num_round_extended_to_quad(upper_bound), 1, &count) || count < 0 ||
        count > INT32_MAX || !rt_checked_mul(count, 4, &bytes)) {
        rt_raise_error(kOutOfMemory);
        return;
    }
    uint8_t* data;
    if (array->flags & ARR_CONVENTIONAL) {
        data = bytes <= UINT32_MAX ? mem_alloc_conventional(static_cast<uint32_t>(bytes)) : nullptr;
        if (data) memset(data, 0, static_cast<size_t>(bytes));
    } else {
        // One byte at least, so that an empty array still owns a block of its own.
        data = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes ? bytes : 1), 1));
    }
    if (!data) {
        rt_raise_error(kOutOfMemory);
        return;
    }
    dimension.lower_bound = 0;
    dimension.element_count = static_cast<int32_t>(count);
    dimension.multiplier = 1;
    array->data = data;
    array->flags |= ARR_DIMENSIONED;
}

void rt_release_array(ArrayDescriptor* array) {
    if (!(array->flags & ARR_DIMENSIONED)) return;
    ArrayDimension& dimension = arr_dimensions(array)[0];
    if (array->flags & ARR_STATIC) {
        memset(array->data, 0, static_cast<size_t>(dimension.element_count) * 4);
        return;
    }
    if (array->flags & ARR_CONVENTIONAL)
        mem_free_conventional(array->data);
    else
        free(array->data);
    array->flags &= ~ARR_DIMENSIONED;
    dimension.lower_bound = ARR_UNSET_LOWER_BOUND;
    dimension.element_count = 0;
    dimension.multiplier = 0;
    array->data = rt_empty_array_data();
}

bool rt_print_item(const PrintItem& item) {
    BasicString* text = bstr_new(0, 0);
    bstr_assign(text, item_value(item));
    bool go_on = !rt_error_pending();
    if (go_on) {
        scr_wrap_if_needed(text);
        scr_print_string(text, 0);
    }
    bstr_free(text);
    return go_on;
}

void rt_print(uint32_t mark, PrintEnd end, std::initializer_list<PrintItem> items) {
    bool complete = true;
    for (const PrintItem& item : items) {
        if (!rt_print_item(item)) {
            complete = false;
            break;
        }
    }
    if (complete && end == PRINT_LINE_END) scr_print_string(bstr_empty, 1);
    bstr_free_temporaries(mark, 0);
}

void rt_print_using_single(uint32_t mark, const char* mask_text, float value, PrintEnd end) {
    BasicString* output = bstr_new(0, 0);
    int32_t position = 0;
    BasicString* mask = bstr_new(0, 0);
    bstr_assign(mask, literal(mask_text));
    if (!rt_error_pending()) position = basic_print_using_single(mask, value, position, output);
    (void)position;
    if (rt_error_pending()) {
        // What was formatted before the error is shown; the error stays for the check.
        rt_print_using_error_save = error_state.pending.load();
        error_state.pending.store(0);
        scr_print_string(output, 0);
        error_state.pending.store(rt_print_using_error_save);
    } else {
        scr_print_string(output, end == PRINT_SEMICOLON ? 0 : 1);
    }
    bstr_free(output);
    bstr_free(mask);
    bstr_free_temporaries(mark, 0);
}

void rt_input_question() {
    scr_print_string(bstr_new_from_cstr("? "), 0);
}

void rt_input(uint32_t mark, int32_t count) {
    basic_input(count, 1);
    if (rt_stopping()) rt_park_program_thread();
    bstr_free_temporaries(mark, 0);
}
