// Sequential files and the position queries: PRINT # with its print zones, the byte
// readers and line-end rules that INPUT # and LINE INPUT # read through, the INPUT #
// field scanners themselves (over the item grammar of core/number_scan.cpp), INPUT$
// from files and from the keyboard, and LOF, EOF, SEEK and LOC.
//
// Relies on the slot layer for every byte (one slot read per byte, as the readers
// step back over a peeked byte by giving it back), on INKEY$ for the keyboard, and on
// rt_raise_error. A read that meets the byte 26 in a file stops on it: the position
// stays on the mark, so every later read meets it again. A port is a stream: there
// the byte 26 is data unless the port was opened ASC (then it ends the read and is
// used up), the look past a line end takes only a byte that has already arrived, and
// the bytes that a failed field took go back to the port for the next read, those of
// the statement's earlier fields when it runs again.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checked.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/net.h"
#include "devices/serial.h"
#include "display/keyboard.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kPrintZone = 14;
// The answer that INPUT$ of a port opened FOR INPUT starts with; it grows as bytes
// come.
constexpr int64_t kFirstInputPiece = 4096;
constexpr int32_t kPadBytes = 32;
uint8_t pad_buffer[kPadBytes];

constexpr int32_t kEnd = -1;     // the end of the file, or the mark 26
constexpr int32_t kError = -2;   // the reader raised an error
constexpr int32_t kLocked = -3;  // a look met another opener's lock (nothing raised), or
                                 // found no byte yet on a port

bool is_line_end(int32_t b) {
    return b == '\r' || b == '\n';
}

bool is_port(int32_t slot) {
    return file_slot_table[slot].com.port != 0;
}

// The bytes that reading statements took from a port, in order: the port cannot take
// them back. A field that fails hands its own bytes to the port's keeping
// (give_back_port_bytes), so that the next read meets them first. The bytes that a
// statement's earlier fields took are kept until it is known whether the statement
// runs again: a rerun (file_give_back_port_reads) hands them to the port in front of
// the failed field's, so that it reads them all again, in order; a statement that is
// not run again has used them up. One record per port and statement; a later
// statement that reads a port drops the records of the others, except that the
// statements of an error handler keep those of the statements before the handler,
// one of which the handler may run again (RESUME), and that those of a handler or
// trap run inside a statement (a wait in one of its functions) keep the records of
// the statement they interrupted, which goes on after them. The statements of a
// running SUB or FUNCTION keep each other's records: at its exit they become the
// calling statement's (file_hand_port_reads_to_caller), whose rerun calls the routine
// again; a long-running routine keeps them only up to kRoutineKeptBytes in all, those
// of its statements that have ended joined in one record per port.
struct PortReading {
    int32_t slot;
    uint64_t slot_serial;  // tells a reused slot from the port that the bytes came from
    uint64_t statement;    // rt_transfer_statement of the statement that took them
    int32_t depth;         // rt_statements_interrupted when the statement took them
    bool in_handler;       // taken by a statement of an error handler
    uint64_t routine;      // rt_routine_running when the statement took them
    std::string taken;     // what the statement took and has not given back
    size_t field_start;    // where the running field's bytes begin in `taken`
};
std::vector<PortReading> port_readings;
// What the records of running routines may hold in all before they are used up as
// any other statement's are: a routine that reads a port for as long as the program
// runs must not hold every byte it read.
constexpr size_t kRoutineKeptBytes = 1 << 20;
int32_t running_reading = -1;  // the record of the running field's port; -1 none

bool is_current_port(const PortReading& r) {
    return file_slot_is_open(r.slot) && file_slot_table[r.slot].serial == r.slot_serial;
}

void begin_reading(int32_t slot) {
    file_slot_begin_reading(slot);
    running_reading = -1;
    if (!file_slot_is_open(slot) || !is_port(slot)) return;
    uint64_t statement = rt_transfer_statement();
    bool in_handler = error_state.in_handler.load(std::memory_order_relaxed) != 0;
    int32_t depth = rt_statements_interrupted;
    auto used_up = [&](const PortReading& r) {
        return r.statement != statement && r.depth >= depth && !(in_handler && !r.in_handler);
    };
    size_t routines_keep = 0;  // the bytes of a running routine's records used up here
    for (const PortReading& r : port_readings)
        if (r.routine != 0 && is_current_port(r) && used_up(r)) routines_keep += r.taken.size();
    bool routines_too = routines_keep > kRoutineKeptBytes;
    // A routine's used-up readings of a port join the first of them, which keeps them
    // in order for its caller: one record per routine and port however many of its
    // statements read (a loop of INPUT$(1, #n) would make one per byte, which every
    // later read goes over). The joined ones go below (slot -1 is no open slot).
    for (size_t i = 0; !routines_too && i < port_readings.size(); ++i) {
        PortReading& r = port_readings[i];
        if (r.routine == 0 || !is_current_port(r) || !used_up(r)) continue;
        for (size_t j = 0; j < i; ++j) {
            PortReading& first = port_readings[j];
            if (first.routine == r.routine && first.slot == r.slot &&
                first.slot_serial == r.slot_serial && used_up(first)) {
                first.taken += r.taken;
                r.slot = -1;
                break;
            }
        }
        // No statement's serial is 0: no rerun gives back the joined bytes alone.
        if (r.slot >= 0) r.statement = 0;
    }
    std::erase_if(port_readings, [&](const PortReading& r) {
        if (!is_current_port(r)) return true;
        return used_up(r) && (r.routine == 0 || routines_too);
    });
    uint64_t serial = file_slot_table[slot].serial;
    size_t at = 0;
    while (at < port_readings.size() &&
           (port_readings[at].slot != slot || port_readings[at].statement != statement))
        ++at;
    if (at == port_readings.size())
        port_readings.push_back(
            PortReading{slot, serial, statement, depth, in_handler, rt_routine_running, {}, 0});
    port_readings[at].field_start = port_readings[at].taken.size();
    running_reading = static_cast<int32_t>(at);
}

// The record of the running field when it reads `slot`, else null.
PortReading* running_port(int32_t slot) {
    if (running_reading < 0) return nullptr;
    PortReading& r = port_readings[static_cast<size_t>(running_reading)];
    return r.slot == slot ? &r : nullptr;
}

// True when the slot is a port: every byte that the running field took has gone back.
bool give_back_port_bytes(int32_t slot) {
    if (!file_slot_is_open(slot) || !is_port(slot)) return false;
    PortReading* r = running_port(slot);
    if (r && r->taken.size() > r->field_start) {
        file_unread_slot(slot, r->taken.data() + r->field_start,
                         static_cast<int64_t>(r->taken.size() - r->field_start));
        r->taken.resize(r->field_start);
    }
    return true;
}

// Gives back the byte just read.
void step_back(int32_t slot) {
    if (!is_port(slot)) {
        file_seek_slot(slot, file_slot_table[slot].position - 1);
        return;
    }
    PortReading* r = running_port(slot);
    if (!r || r->taken.size() <= r->field_start) return;
    uint8_t byte = static_cast<uint8_t>(r->taken.back());
    r->taken.pop_back();
    file_unread_slot(slot, &byte, 1);
}

// The slot of an open file number, or -1 after raising 52.
int32_t bound_slot(int32_t number) {
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) rt_raise_error(52);
    return slot;
}

// The checks of INPUT # and LINE INPUT #: bound (52), open for INPUT (54), readable
// (75). The slot, or -1 after raising; the statement that asks starts reading there.
int32_t input_slot(int32_t number) {
    int32_t slot = bound_slot(number);
    if (slot < 0) return -1;
    if (file_slot_table[slot].mode != FILE_MODE_INPUT) {
        rt_raise_error(54);
        return -1;
    }
    if (!file_slot_table[slot].can_read) {
        rt_raise_error(75);
        return -1;
    }
    begin_reading(slot);
    return slot;
}

// Where a reading statement began. A statement that fails on the file (another
// opener's lock, say) goes back there, so that, retried once the cause is gone, it
// reads the same bytes and none is lost. A port cannot give back what it took, so
// its count of bytes moved stays (the bytes themselves go back to it, see
// PortReading).
struct ReadStart {
    int32_t slot;  // -1: nothing to go back to
    int64_t position;
    uint8_t end_reached;
    uint8_t line_end_partner;
};

ReadStart read_start(int32_t slot) {
    if (slot < 0 || is_port(slot)) return ReadStart{-1, 0, 0, 0};
    const FileSlot& s = file_slot_table[slot];
    return ReadStart{slot, s.position, s.end_reached, s.line_end_partner};
}

void back_to_start(const ReadStart& start) {
    if (start.slot < 0) return;
    file_seek_slot(start.slot, start.position);
    file_slot_table[start.slot].end_reached = start.end_reached;
    file_slot_table[start.slot].line_end_partner = start.line_end_partner;
}

// A reading statement that fails: a file goes back to where the statement began, a
// port keeps the bytes that the statement took for the next read.
void undo_reading(const ReadStart& start, int32_t slot) {
    back_to_start(start);
    give_back_port_bytes(slot);
}

// One byte at the slot's position, as file_read_char answers it. A peek meets
// another opener's lock without an error (kLocked): the position stays before the
// byte, which the next read meets. The partner of a line end that an earlier read
// could not look at is skipped when it comes first.
int32_t read_byte(int32_t slot, bool peek) {
    uint8_t byte = 0;
    int32_t result = file_read_slot(slot, FILE_CURRENT_POSITION, &byte, 1);
    if (result == 0) {
        FileSlot& s = file_slot_table[slot];
        if (s.line_end_partner != 0) {
            bool partner = byte == s.line_end_partner;
            s.line_end_partner = 0;
            if (partner) return read_byte(slot, peek);
        }
        if (s.com.port == 0) {
            if (byte != FILE_EOF_MARK) return byte;
            step_back(slot);
            s.end_reached = 1;
            return kEnd;
        }
        if (byte == FILE_EOF_MARK && s.com.ascii) {
            s.end_reached = 1;  // used up: what follows it reaches the next read
            return kEnd;
        }
        if (PortReading* r = running_port(slot)) r->taken.push_back(static_cast<char>(byte));
        return byte;
    }
    if (result == FILE_SHORT_READ) return kEnd;
    if (peek && result == FILE_DENIED) return kLocked;
    rt_raise_error(file_error_of_result(result));
    return kError;
}

// An APPEND file's PRINT # writes at the file's end as it stands when it writes, so
// that programs that append to one file in turn (each under its LOCK) never write
// over each other; at the kept position only when the program chose it itself
// (position_chosen).
void place_append_write(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    if (!s.append || s.com.port != 0) return;
    // A rerun's going back over its failed run's bytes holds while it writes within
    // them and they are still the file's end, and only for that rerun: once it has
    // written them all, or another opener has written past them (the rerun failed
    // again before it wrote, say), or another statement writes (the handler's, or the
    // one after a RESUME NEXT), the PRINT # follows the end again, as the first run did.
    // A SUB or FUNCTION that the rerun calls writes as part of it.
    if (s.own_bytes_end != 0 &&
        (s.position >= s.own_bytes_end || !file_running_within(s.own_bytes_statement) ||
         file_slot_size(slot) != s.own_bytes_end)) {
        s.position_chosen = 0;
        s.own_bytes_end = 0;
    }
    if (s.position_chosen) return;
    int64_t size = file_slot_size(slot);
    if (size >= 0) file_seek_slot(slot, size);
}

// The byte after a line end, looked at without waiting for it: on a port only one
// that has already arrived is taken (kLocked when none has).
int32_t look_past(int32_t slot) {
    if (is_port(slot) && dev_com_bytes_waiting(slot) == 0) return kLocked;
    return read_byte(slot, true);
}

BasicString* assign_bytes(BasicString* variable, const std::string& bytes) {
    BasicString* text = bstr_new_from_chars(
        bytes.data(), static_cast<int32_t>(bytes.size() > INT32_MAX ? INT32_MAX : bytes.size()));
    return bstr_assign(variable, text);
}

}  // namespace

void file_give_back_port_reads(uint64_t statement) {
    for (PortReading& r : port_readings)
        if (r.statement == statement && !r.taken.empty() && is_current_port(r))
            file_unread_slot(r.slot, r.taken.data(), static_cast<int64_t>(r.taken.size()));
    std::erase_if(port_readings, [&](const PortReading& r) { return r.statement == statement; });
    running_reading = -1;
}

void file_hand_port_reads_to_caller(uint64_t routine) {
    std::vector<PortReading> routines;
    for (const PortReading& r : port_readings)
        if (r.routine == routine && is_current_port(r) && !r.taken.empty()) routines.push_back(r);
    std::erase_if(port_readings, [&](const PortReading& r) { return r.routine == routine; });
    running_reading = -1;
    if (routines.empty()) return;
    uint64_t caller = rt_transfer_statement();
    bool in_handler = error_state.in_handler.load(std::memory_order_relaxed) != 0;
    for (PortReading& taken : routines) {
        auto mine =
            std::find_if(port_readings.begin(), port_readings.end(), [&](const PortReading& r) {
                return r.slot == taken.slot && r.slot_serial == taken.slot_serial &&
                       r.statement == caller;
            });
        if (mine == port_readings.end()) {
            port_readings.push_back(PortReading{taken.slot,
                                                taken.slot_serial,
                                                caller,
                                                rt_statements_interrupted,
                                                in_handler,
                                                rt_routine_running,
                                                {},
                                                0});
            mine = port_readings.end() - 1;
        }
        mine->taken += taken.taken;
        mine->field_start = mine->taken.size();
    }
}

size_t file_port_records() {
    return port_readings.size();
}

void file_init_pad_buffer() {
    memset(pad_buffer, ' ', sizeof pad_buffer);
}

// ---- Byte readers ----

int32_t file_read_char(int32_t slot) {
    return read_byte(slot, false);
}

void file_skip_line_end(int32_t slot, int32_t line_end) {
    if (!file_slot_is_open(slot)) return;
    int32_t partner = line_end == '\r' ? '\n' : '\r';
    int32_t next = look_past(slot);
    if (next == kLocked) {
        // The line is whole without the byte after it, which cannot be looked at now
        // (another opener's lock, or not yet arrived on a port). Should it be this
        // line end's partner, the next read takes it as the rest of the line end.
        file_slot_table[slot].line_end_partner = static_cast<uint8_t>(partner);
        return;
    }
    if (next < 0) return;
    if (next == partner) {
        // Look one byte further, so that a mark or the end right after the line
        // sets end_reached. A byte that another opener has locked is neither: the
        // line is complete without it, and the next read meets the lock.
        int32_t peeked = look_past(slot);
        if (peeked < 0) return;
    }
    step_back(slot);
}

void file_skip_field_end(int32_t slot, int32_t ended_by) {
    if (slot < 0) return;
    int32_t b = ended_by;
    for (;;) {
        if (b == kEnd || b == kError || b == ',') return;
        if (is_line_end(b)) {
            file_skip_line_end(slot, b);
            return;
        }
        if (b == ' ') {
            int32_t next = file_read_char(slot);
            if (next < 0) return;
            if (next == ' ' || next == ',' || is_line_end(next)) {
                b = next;
                continue;
            }
            step_back(slot);  // the next field starts here
            return;
        }
        b = file_read_char(slot);
        if (b == kError) return;
    }
}

// ---- PRINT # ----

void basic_print_file(int32_t number, BasicString* text, int32_t blank, int32_t zone,
                      int32_t line_end) {
    if (rt_error_pending() || number < 0) return;
    int32_t slot = bound_slot(number);
    if (slot < 0) return;
    if (file_slot_table[slot].mode != FILE_MODE_OUTPUT) {
        rt_raise_error(54);
        return;
    }
    if (!file_slot_table[slot].can_write) {
        rt_raise_error(75);
        return;
    }
    // The APPEND move to the end comes first, so that a rerun of the statement starts
    // where it wrote and not at an older end. Before the column moves: a rerun of the
    // statement starts from its column too.
    place_append_write(slot);
    file_note_statement_start(slot);
    if (text && text->length > 0) {
        int32_t result = file_write_slot(slot, FILE_CURRENT_POSITION, text->text, text->length);
        if (result < 0) {
            rt_raise_error(file_error_of_result(result));
            return;
        }
        int64_t column = file_slot_table[slot].print_column;
        for (int32_t i = 0; i < text->length; ++i) {
            if (text->text[i] == '\r')
                column = 1;
            else if (text->text[i] != '\n')
                ++column;
        }
        file_slot_table[slot].print_column = column;
    }
    FileSlot& s = file_slot_table[slot];
    int32_t blanks = 0;
    if (blank) {
        ++blanks;
        ++s.print_column;
    }
    if (zone) {
        ++blanks;
        ++s.print_column;
        int64_t into_zone = (s.print_column - 1) % kPrintZone;
        if (into_zone != 0) {
            blanks += static_cast<int32_t>(kPrintZone - into_zone);
            s.print_column += kPrintZone - into_zone;
        }
    }
    if (blanks > 0) {
        int32_t result = file_write_slot(slot, FILE_CURRENT_POSITION, pad_buffer, blanks);
        if (result < 0) {
            rt_raise_error(file_error_of_result(result));
            return;
        }
    }
    if (line_end) {
        static const uint8_t kCrLf[2] = {'\r', '\n'};
        int32_t result = file_write_slot(slot, FILE_CURRENT_POSITION, kCrLf, 2);
        file_slot_table[slot].print_column = 1;
        if (result < 0)
            rt_raise_error(file_error_of_result(result));
        else {
            file_slot_table[slot].position_chosen = 0;  // the line is written
            file_slot_table[slot].own_bytes_end = 0;
        }
    }
}

// ---- Position queries ----

int64_t basic_lof(int32_t number) {
    if (number < 0) return net_lof(number);
    int32_t slot = bound_slot(number);
    if (slot < 0) return 0;
    file_cut_before_size(slot);
    int64_t size = file_slot_size(slot);
    if (size >= 0) return size;
    rt_raise_error(size == FILE_BAD_SLOT ? 258 : size == FILE_WRONG_ACCESS ? 54 : 75);
    return 0;
}

namespace {

// A line read whole while another opener's lock hid the byte after its CR or LF
// leaves that byte's possible partner pending (line_end_partner). When the byte
// turns out to be that partner, and after it comes the end or the mark 26, or when
// it is the mark itself, nothing but the line end is left: the file is at its end,
// as after any line end at the end. This is the look past the line end that its
// reader could not make; it moves nothing, and a byte that is still locked tells
// nothing.
bool only_line_end_left(int32_t slot) {
    const FileSlot& s = file_slot_table[slot];
    if (s.line_end_partner == 0 || s.com.port != 0) return false;
    // The mark stops every read, whatever follows it (a lock too): one byte first.
    uint8_t bytes[2] = {};
    if (file_peek_slot(slot, bytes, 1) != 1) return false;
    if (bytes[0] == FILE_EOF_MARK) return true;
    if (bytes[0] != s.line_end_partner) return false;
    int64_t peeked = file_peek_slot(slot, bytes, 2);
    return peeked == 1 || (peeked == 2 && bytes[1] == FILE_EOF_MARK);
}

}  // namespace

int32_t basic_eof(int32_t number) {
    if (number < 0) return net_eof(number);
    int32_t slot = bound_slot(number);
    if (slot < 0) return 0;
    const FileSlot& s = file_slot_table[slot];
    if (s.end_reached) return -1;
    if (s.mode != FILE_MODE_INPUT) return 0;
    file_cut_before_size(slot);
    if (file_slot_at_eof(slot) == 1 || only_line_end_left(slot)) return -1;
    return 0;
}

void basic_seek(int32_t number, int64_t position) {
    if (rt_error_pending()) return;
    int32_t slot = bound_slot(number);
    if (slot < 0) return;
    const FileSlot& s = file_slot_table[slot];
    int64_t byte_position;
    if (position < 1) {
        rt_raise_error(63);
        return;
    }
    if (s.mode == FILE_MODE_RANDOM) {
        if (!rt_checked_mul(position - 1, s.record_length, &byte_position)) {
            rt_raise_error(63);
            return;
        }
    } else {
        byte_position = position - 1;
    }
    // Where the program's bytes end, for a rerun's cut (a PRINT # file's known_end).
    int64_t left = s.position;
    int32_t result = file_seek_slot(slot, byte_position);
    if (result < 0) {
        rt_raise_error(file_error_of_result(result));
        return;
    }
    if (left > file_slot_table[slot].known_end) file_slot_table[slot].known_end = left;
    file_slot_table[slot].position_chosen = 1;
    file_slot_table[slot].own_bytes_end = 0;
    // The program's own place wins over where a statement before it began: a rerun
    // of that statement starts here.
    file_forget_statement_start(slot);
    // A file read from elsewhere no longer follows that line end. A port's stream
    // is not moved by SEEK, so what it waits for stays.
    if (s.com.port == 0) file_slot_table[slot].line_end_partner = 0;
}

int64_t basic_seek_fn(int32_t number) {
    int32_t slot = bound_slot(number);
    if (slot < 0) return 0;
    const FileSlot& s = file_slot_table[slot];
    if (s.mode == FILE_MODE_RANDOM && s.record_length > 0) return s.position / s.record_length + 1;
    return s.position + 1;
}

int64_t basic_loc(int32_t number) {
    int32_t slot = bound_slot(number);
    if (slot < 0) return 0;
    const FileSlot& s = file_slot_table[slot];
    if (s.com.port != 0) return dev_com_bytes_waiting(slot);
    switch (s.mode) {
        case FILE_MODE_RANDOM:
            return s.record_length > 0 ? s.position / s.record_length + 1 : s.position + 1;
        case FILE_MODE_BINARY:
            return s.position;
        default:
            return s.position == 0 ? 1 : (s.position - 1) / 128 + 1;
    }
}

// ---- INPUT$ ----

namespace {

BasicString* string_of(const uint8_t* bytes, int64_t length) {
    BasicString* s = bstr_new(static_cast<int32_t>(length), 1);
    if (length > 0) memcpy(s->text, bytes, static_cast<size_t>(length));
    return s;
}

BasicString* input_from_keyboard(int32_t count) {
    // Keys are collected first and the string made at the end, so a large count
    // costs memory only for the keys that really come.
    std::string keys;
    // Keys typed while INPUT$ reads wait in the window's queue rather than be lost to
    // a full BIOS buffer.
    kbd_begin_key_wait();
    while (static_cast<int32_t>(keys.size()) < count && !rt_stopping()) {
        // The wake count is taken before the key is looked for: a key pressed in
        // between ends the sleep at once. Every key press and the stop of the threads
        // wake the sleep, so it need not poll.
        int32_t seen = sys_wake_count();
        BasicString* key = basic_inkey_str();
        bool got = key->length > 0;
        if (got) keys.push_back(static_cast<char>(key->text[0]));  // 0 for an extended key
        bstr_free(key);
        if (!got) sys_sleep_unless_woken(seen, kSysWaitStepMs);
    }
    kbd_end_key_wait();
    return string_of(reinterpret_cast<const uint8_t*>(keys.data()),
                     static_cast<int64_t>(keys.size()));
}

}  // namespace

void (*file_input_str_sized_hook)();

BasicString* basic_input_str(int32_t count, int32_t number, int32_t file_given) {
    if (rt_error_pending()) return bstr_new(0, 1);
    if (!file_given) {
        if (count < 0) {
            rt_raise_error(52);
            return bstr_new(0, 1);
        }
        if (count == 0) return bstr_new(0, 1);
        return input_from_keyboard(count);
    }
    int32_t slot = bound_slot(number);
    if (slot < 0) return bstr_new(0, 1);
    const FileSlot& s = file_slot_table[slot];
    if (s.mode == FILE_MODE_RANDOM || s.mode == FILE_MODE_OUTPUT) {
        rt_raise_error(62);
        return bstr_new(0, 1);
    }
    if (!s.can_read) {
        rt_raise_error(75);
        return bstr_new(0, 1);
    }
    if (count < 0) {
        rt_raise_error(52);
        return bstr_new(0, 1);
    }
    if (count == 0) return bstr_new(0, 1);

    // At first never more bytes than the file still holds: a count taken from the
    // program cannot make the runtime allocate what the file could not fill. The
    // answer grows only with bytes that come.
    int64_t want = count;
    int64_t size = s.com.port == 0 ? file_slot_size(slot) : -1;
    if (size >= 0) {
        int64_t left = size - s.position;
        if (left < 0) left = 0;
        if (want > left) want = s.mode == FILE_MODE_INPUT ? left + 1 : left;
    } else if (s.mode == FILE_MODE_INPUT && want > kFirstInputPiece) {
        want = kFirstInputPiece;  // a port tells nothing of what will come
    }
    auto* bytes = static_cast<uint8_t*>(malloc(want > 0 ? static_cast<size_t>(want) : 1));
    if (!bytes) {
        rt_raise_error(7);
        return bstr_new(0, 1);
    }
    int64_t got = 0;
    if (s.mode == FILE_MODE_INPUT) {
        if (file_input_str_sized_hook) file_input_str_sized_hook();
        begin_reading(slot);
        ReadStart start = read_start(slot);
        // Byte by byte, so that the mark 26 ends the text as it ends every
        // sequential read. Reaching the end before `count` bytes is error 62.
        for (int64_t i = 0; i < count; ++i) {
            int32_t b = file_read_char(slot);
            // The bytes that a port takes back are not in the answer too: the next
            // read hands them out once.
            if (b == kEnd) {
                rt_raise_error(62);
                if (give_back_port_bytes(slot)) got = 0;
                break;
            }
            if (b == kError) {
                rt_raise_error(75);
                undo_reading(start, slot);
                if (is_port(slot)) got = 0;
                break;
            }
            if (got == want) {
                // More bytes came than the answer was sized for (a port, or a file
                // that another program appends to): the answer grows too, so that
                // it holds every byte read. Out of memory, the statement leaves the file as it
                // found it.
                int64_t larger = want > count - want ? count : 2 * want;
                auto* grown = static_cast<uint8_t*>(realloc(bytes, static_cast<size_t>(larger)));
                if (!grown) {
                    rt_raise_error(7);
                    undo_reading(start, slot);
                    got = 0;
                    break;
                }
                bytes = grown;
                want = larger;
            }
            bytes[got++] = static_cast<uint8_t>(b);
        }
    } else {
        int32_t result = file_read_slot(slot, FILE_CURRENT_POSITION, bytes, want);
        if (result == 0 || result == FILE_SHORT_READ) {
            got = file_last_read_count();
            // Fewer bytes than the count asked for: a short read, as EOF reports it.
            if (got < count) file_slot_table[slot].end_reached = 1;
        } else {
            rt_raise_error(file_error_of_result(result));
        }
    }
    BasicString* text = string_of(bytes, got);
    free(bytes);
    return text;
}

// ---- INPUT # fields ----

int32_t num_scan_file_field(int32_t number) {
    int32_t slot = -1;  // a negative number fails at its first read, in the slot layer
    if (number >= 0) {
        slot = input_slot(number);
        if (slot < 0) return NUM_SCAN_SYNTAX;
    }
    num_scan_start();
    ReadStart start = read_start(slot);
    auto failed = [&] {
        undo_reading(start, slot);
        return NUM_SCAN_SYNTAX;
    };
    int32_t b = file_read_char(slot);
    while (b == ' ') b = file_read_char(slot);
    if (b == kError) return failed();
    if (b == kEnd) {
        give_back_port_bytes(slot);  // the blanks, which the next read skips again
        return NUM_SCAN_NO_ITEM;
    }
    for (;;) {
        int32_t fed = num_scan_feed(static_cast<uint8_t>(b), 1);
        if (fed == NUM_FEED_TAKEN) {
            b = file_read_char(slot);
            if (b == kError) return failed();
            if (b == kEnd) {
                num_scan_finish();
                return NUM_SCAN_OK;
            }
            continue;
        }
        file_skip_field_end(slot, b);
        if (rt_error_pending()) return failed();
        if (fed == NUM_FEED_TOO_MANY) return NUM_SCAN_TOO_MANY;
        num_scan_finish();
        return NUM_SCAN_OK;
    }
}

namespace {

// Scans one field for a numeric INPUT #: true when it is ready for a conversion.
bool scan_numeric_field(int32_t number) {
    int32_t scanned = num_scan_file_field(number);
    if (scanned == NUM_SCAN_TOO_MANY) rt_raise_error(6);
    if (scanned == NUM_SCAN_NO_ITEM) rt_raise_error(62);
    return scanned == NUM_SCAN_OK;
}

}  // namespace

long double basic_input_file_num(int32_t number, TypeWord type) {
    if (rt_error_pending()) return 0;
    if (!scan_numeric_field(number)) return 0;
    long double value = 0;
    if (!num_scan_to_float()) {
        rt_raise_error(6);
        return 0;
    }
    value = num_scan.float_value;
    if (!num_fit_to_type(type, num_scan.radix != NUM_RADIX_DECIMAL, &value)) {
        rt_raise_error(6);
        return 0;
    }
    return value;
}

int64_t basic_input_file_int64(int32_t number) {
    if (rt_error_pending()) return 0;
    if (!scan_numeric_field(number)) return 0;
    if (!num_scan_to_int64()) {
        rt_raise_error(6);
        return 0;
    }
    return num_scan.int_value;
}

uint64_t basic_input_file_uint64(int32_t number) {
    if (rt_error_pending()) return 0;
    if (!scan_numeric_field(number)) return 0;
    if (!num_scan_to_uint64()) {
        rt_raise_error(6);
        return 0;
    }
    return num_scan.uint_value;
}

void basic_input_file_str(int32_t number, BasicString* variable) {
    if (rt_error_pending() || number < 0) return;
    int32_t slot = input_slot(number);
    if (slot < 0) return;
    ReadStart start = read_start(slot);
    int32_t b = file_read_char(slot);
    while (b == ' ' || b == '\t') b = file_read_char(slot);
    if (b == kError) return undo_reading(start, slot);
    if (b == kEnd) {
        give_back_port_bytes(slot);
        bstr_assign(variable, bstr_empty);
        rt_raise_error(62);
        return;
    }
    std::string field;
    if (b == '"') {
        for (b = file_read_char(slot); b >= 0 && b != '"'; b = file_read_char(slot))
            field.push_back(static_cast<char>(b));
        if (b == kError) return undo_reading(start, slot);
        // After the closing quote: everything up to the separator is dropped.
        if (b == '"') b = file_read_char(slot);
        while (b >= 0 && b != ',' && !is_line_end(b)) b = file_read_char(slot);
        if (b == kError) return undo_reading(start, slot);
    } else {
        while (b >= 0 && b != ',' && !is_line_end(b)) {
            field.push_back(static_cast<char>(b));
            b = file_read_char(slot);
        }
        if (b == kError) return undo_reading(start, slot);
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    }
    if (is_line_end(b)) file_skip_line_end(slot, b);
    if (rt_error_pending()) return undo_reading(start, slot);
    assign_bytes(variable, field);
}

void basic_line_input_file(int32_t number, BasicString* variable) {
    if (rt_error_pending() || number < 0) return;
    int32_t slot = input_slot(number);
    if (slot < 0) return;
    ReadStart start = read_start(slot);
    int32_t b = file_read_char(slot);
    if (b == kError) return;  // nothing was read
    if (b == kEnd) {
        bstr_assign(variable, bstr_empty);
        rt_raise_error(62);
        return;
    }
    std::string line;
    while (b >= 0 && !is_line_end(b)) {
        line.push_back(static_cast<char>(b));
        b = file_read_char(slot);
    }
    if (b == kError) return undo_reading(start, slot);
    if (is_line_end(b)) file_skip_line_end(slot, b);
    if (rt_error_pending()) return undo_reading(start, slot);
    assign_bytes(variable, line);
}
