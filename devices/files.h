// Files and devices opened by the program: the file-slot layer over the OS file
// layer, the file-number map, OPEN, CLOSE and FREEFILE, the sequential statements
// (PRINT #, the byte readers, INPUT # and LINE INPUT #, INPUT$) and the position
// queries (LOF, EOF, SEEK, LOC).
//
// The slot layer (devices/file_slots.cpp) raises no errors: it answers FileResult
// codes, which the statements (devices/files.cpp, devices/sequential_files.cpp) map to
// error numbers. RANDOM records, FIELD and LOCK build on this layer elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/number_scan.h"
#include "platform/platform.h"

struct BasicString;

// ---- The slot layer ----

// FileResult: the slot layer's answers (0 or a slot index on success).
constexpr int32_t FILE_SHORT_WRITE = -1;
constexpr int32_t FILE_BAD_SLOT = -2;
constexpr int32_t FILE_WRONG_ACCESS = -3;  // also a failed seek or size query
constexpr int32_t FILE_NEGATIVE = -4;      // a negative position, count or bound
constexpr int32_t FILE_OPEN_FAILED = -5;
constexpr int32_t FILE_PATH_NOT_FOUND = -6;
constexpr int32_t FILE_DENIED = -7;  // access denied, sharing or lock violation
constexpr int32_t FILE_NOT_READY = -8;
constexpr int32_t FILE_IO_FAILED = -9;
constexpr int32_t FILE_SHORT_READ = -10;  // not a failure: the rest was zero-filled
constexpr int32_t FILE_BAD_COM_OPTIONS = -11;
// An open that would empty a file in which another opener holds a lock (the file is
// left as it was).
constexpr int32_t FILE_LOCKED = -12;

// A position of -1: at the slot's current position.
constexpr int64_t FILE_CURRENT_POSITION = -1;

// Slot modes.
constexpr uint8_t FILE_MODE_NONE = 0;  // opened without a file number (fonts)
constexpr uint8_t FILE_MODE_RANDOM = 1;
constexpr uint8_t FILE_MODE_BINARY = 2;
constexpr uint8_t FILE_MODE_INPUT = 3;
constexpr uint8_t FILE_MODE_OUTPUT = 4;  // also APPEND

// The end-of-file mark of sequential files.
constexpr int32_t FILE_EOF_MARK = 26;

// File numbers above this are error 52: the number map stays small whatever number a
// program asks about.
constexpr int32_t FILE_NUMBER_MAX = 32767;

// Open dispositions of file_open_slot.
constexpr int32_t FILE_OPEN_EXISTING = 0;
constexpr int32_t FILE_OPEN_OR_CREATE = 1;
constexpr int32_t FILE_CREATE_EMPTY = 2;
constexpr int32_t FILE_OPEN_FALLBACK = 3;  // like 1, then read-only, then write-only

// Serial-port options of a COM slot; `port` is 0 for every other slot.
struct ComOptions {
    uint8_t port;
    int32_t speed;
    uint8_t parity;
    uint8_t data_bits;
    uint8_t stop_bits;  // in tenths
    uint8_t ascii;
    uint8_t lf;
    uint8_t rs;
    int32_t cd_ms;
    int32_t cs_ms;
    int32_t ds_ms;
    int32_t op_ms;
};

// Where the running statement found a slot, noted at the slot's first transfer in
// that statement (a statement of another serial finds it stale): a statement run
// again starts there. A field that a rerun must put back is added here and copied
// in start_statement_here and back_to_statement_start (devices/file_slots.cpp).
struct StatementStart {
    uint64_t statement;  // rt_statement_serial of that statement; 0 none
    int64_t position;
    uint8_t end_reached;
    uint8_t line_end_partner;
    int64_t print_column;
    uint8_t position_chosen;
    int64_t written;        // bytes that statement has written to the slot since
    uint64_t written_hash;  // of those bytes in order (a PRINT # file's, else unkept)
    uint64_t written_tail;  // the bytes of the last 8 not yet in written_hash
    // The file's size then (a PRINT # file's, else unkept); -1 when it could not be had.
    int64_t size;
};

struct FileSlot {
    uint64_t serial;  // from file_slot_serial; tells a reused index from its previous owner
    uint8_t open;
    uint8_t can_read;
    uint8_t can_write;
    uint8_t deny_read;
    uint8_t deny_write;
    int64_t position;  // the next transfer's byte offset, kept here
    uint8_t spare;
    uint8_t end_reached;  // the last read was short, or a mark 26 ended a sequential read
    // A sequential read ended a line on a lone CR or LF and could not look at the byte
    // after it (another opener's lock, or a port where none had arrived): that line
    // end's partner (LF or CR), which the next sequential read skips when it meets it
    // first. 0 when none. Cleared by the next byte read and by SEEK.
    uint8_t line_end_partner;
    int32_t file_number;  // 0 when none
    uint8_t mode;         // FILE_MODE_*
    int64_t record_length;
    uint8_t* record_buffer;       // RANDOM only; owned by the slot
    BasicString** field_strings;  // the FIELD list, owned by the slot
    int32_t field_count;
    int64_t print_column;  // 1-based column of the next PRINT # character
    uint8_t append;        // opened FOR APPEND: PRINT # writes at the file's end as it stands
    // The program set the position itself (SEEK, or going back to where a statement
    // began) since its last line written: an APPEND file's PRINT # writes there.
    uint8_t position_chosen;
    // An APPEND rerun that went back over its own bytes: the end they reach, up to
    // which that choice holds. 0 for a choice of the program's own (or none).
    int64_t own_bytes_end;
    // The serial of the rerun whose choice that is: no other statement (the handler's
    // after the rerun failed again, the one after a RESUME NEXT) writes there.
    uint64_t own_bytes_statement;
    // A PRINT # rerun whose failed run's bytes ended the file: at the rerun's first
    // transfer on the slot (rerun_cut_statement names it), the bytes that run added
    // go, up to rerun_cut_end, if they still end the file as that run left them, so
    // that a shorter rerun leaves none of them behind. 0 when none.
    int64_t rerun_cut_end;
    uint64_t rerun_cut_statement;
    // The furthest the position has been at a statement's start, a SEEK or a rerun's
    // move back: where the bytes the program wrote through the slot end, as far as it
    // knows (a PRINT # file's; a statement that starts there starts at the file's end).
    int64_t known_end;
    // Another slot of the program has had the same file open with this one.
    uint8_t shares_file;
    // Another slot has written to the file since this one last asked for its size: the
    // end may lie past known_end, and the next statement asks.
    uint8_t end_unknown;
    // known_end holds the file's end as the system gave it, and as the slot's writes
    // moved it since: a statement that starts before it asks no more (FOR OUTPUT).
    uint8_t end_asked;
    ComOptions com;
    StatementStart statement_start;  // not kept for a COM port: it cannot go back
};

extern FileSlot* file_slot_table;
extern PlatFile* file_os_handles;  // parallel to the slot table
extern int32_t file_slot_count;
extern uint64_t file_slot_serial;  // the next serial to stamp
extern int32_t* file_number_map;   // entry n: slot of file number n, or -1
extern int32_t file_number_map_size;

int32_t file_alloc_slot();
bool file_slot_is_open(int32_t slot);
// -2 for n < 1 (or above FILE_NUMBER_MAX); 1 when bound; 0 when free.
int32_t file_number_in_use(int32_t n);
// The slot bound to file number n, or -1.
int32_t file_slot_of_number(int32_t n);
int32_t file_lowest_free_number();
void file_bind_number(int32_t n, int32_t slot);
void file_unbind_number(int32_t n);
int32_t file_free_slot(int32_t slot);
int32_t file_close_slot(int32_t slot);
// `name` is a Linux path (already normalised), terminated.
int32_t file_open_slot(const char* name, int32_t access, int32_t deny, int32_t disposition);
int32_t file_seek_slot(int32_t slot, int64_t position);
int64_t file_tell_slot(int32_t slot);
int32_t file_write_slot(int32_t slot, int64_t position, const void* data, int64_t count);
int32_t file_read_slot(int32_t slot, int64_t position, void* buffer, int64_t count);
// Gives back the last `count` bytes read, so that the next read meets them again:
// a file moves its position back over them; a port, which cannot seek, keeps them
// for its next reads (its count of bytes moved goes back as well).
int32_t file_unread_slot(int32_t slot, const void* data, int64_t count);
// A reading statement (INPUT #, LINE INPUT #, INPUT$) starts on a slot opened FOR
// INPUT: what was read ahead before it is read again, as the file stands now.
void file_slot_begin_reading(int32_t slot);
// Makes a file slot's file hold exactly `count` bytes of `data` (plat_file_replace):
// when the room for them cannot be had, the file stays as it was (FILE_IO_FAILED); a
// lock of another opener gives FILE_LOCKED. Leaves the position after the bytes.
int32_t file_replace_slot(int32_t slot, const void* data, int64_t count);
int64_t file_last_read_count();
// Copies up to `count` bytes at a file slot's position without moving anything: the
// bytes copied, or a FileResult (a port, whose stream cannot be looked into, is
// FILE_WRONG_ACCESS).
int64_t file_peek_slot(int32_t slot, void* buffer, int64_t count);
// Notes where the running statement found the slot, unless it has already: every
// transfer does so first, and PRINT # before it moves its column.
void file_note_statement_start(int32_t slot);
// The statement of serial `statement` runs again: every open file it read or wrote
// goes back to where that statement found it (position, end flag, PRINT # column),
// unless the program has placed the file itself since. The bytes it wrote stay in
// the file, except that the bytes a PRINT # added at the file's end go at the
// rerun's first write while they still end the file as it left them; a COM port
// keeps its count. An APPEND file goes back over the bytes the statement wrote only
// while they are still the file's end.
void file_rerun_statement(uint64_t statement);
// Before LOF or EOF looks at a slot's size: a rerun that asks it before its first
// transfer on the file finds it without its failed run's bytes, as its first run did.
void file_cut_before_size(int32_t slot);
// The program placed the slot itself (SEEK): a rerun of a statement before leaves it
// where the program put it.
void file_forget_statement_start(int32_t slot);
// A SUB or FUNCTION entered inside the statement of serial `caller` (`caller_moved`:
// that statement has moved files; else the serial is a stale one): the files that the
// routine's statements move count as moved by the caller, from where the caller, or
// else the routine, found them, with the bytes they write. file_leave_routine, at the
// routine's exit, after the caller is the running statement again, gives the caller
// those notes (a serial first, when it had none), so that a rerun of the caller
// starts each file where its run began.
// `routine` is the routine's id; `in_routine`: a statement of the routine entered last
// (the frame below) called it, not one of a handler or trap run inside that routine.
void file_enter_routine(uint64_t caller, bool caller_moved, uint64_t routine, bool in_routine);
void file_leave_routine();
// True when the running statement is the one of serial `statement`, or a statement of
// a routine that it called and that has not returned.
bool file_running_within(uint64_t statement);
// Part of that rerun for ports: the bytes that the statement's reading fields took
// from a port go back to it, in order and in front of any others that it keeps, so
// that the statement reads them again.
void file_give_back_port_reads(uint64_t statement);
// At the exit of the routine `routine`, once the caller is the running statement and
// rt_routine_running is the caller's again: the port bytes that the routine's
// statements took become the caller's (a serial first, when it had none), after those
// it took itself, so that a rerun of the caller reads them all again.
void file_hand_port_reads_to_caller(uint64_t routine);
// How many records of port bytes kept for reruns there are (a test counts them).
size_t file_port_records();
int64_t file_slot_size(int32_t slot);
int32_t file_slot_at_eof(int32_t slot);
int32_t file_slot_short_read(int32_t slot);
int32_t file_lock_slot_range(int32_t slot, int64_t first, int64_t last);
int32_t file_unlock_slot_range(int32_t slot, int64_t first, int64_t last);

// The standard mapping of a slot code to an error number (-2 258, -3 54, -4 5,
// -7 and -12 70, every other 75).
int32_t file_error_of_result(int32_t result);

// ---- Names, OPEN, CLOSE, FREEFILE ----

// A file or folder name as a Linux path, the one conversion of every statement that
// takes a name (OPEN, KILL, NAME, FILES, the folder statements, BSAVE, BLOAD, CHAIN,
// the existence tests): the name up to a zero byte, every '\' read as '/', and each
// part between two '/' without its trailing blanks and dots ("DATA.TXT   " and
// "DATA.TXT." are DATA.TXT), except "." and "..", a COM name, and the dot that ends
// a wildcard stem ("*." names the files without an extension). A copy: the name
// itself is never changed.
std::string file_linux_name(const uint8_t* text, int32_t length);
// The same as a terminated copy that the caller frees; null when memory is short.
char* file_normalize_name(const uint8_t* text, int32_t length);
// A command line (a program and its words): only '\' read as '/', up to a zero byte.
char* file_normalize_command(const uint8_t* text, int32_t length);

// Mode, access and lock codes of OPEN as compiled code passes them.
constexpr int32_t OPEN_RANDOM = 1;
constexpr int32_t OPEN_BINARY = 2;
constexpr int32_t OPEN_INPUT = 3;
constexpr int32_t OPEN_OUTPUT = 4;
constexpr int32_t OPEN_APPEND = 5;
constexpr int32_t OPEN_ACCESS_READ_WRITE = 1;
constexpr int32_t OPEN_ACCESS_READ = 2;
constexpr int32_t OPEN_ACCESS_WRITE = 3;
constexpr int32_t OPEN_LOCK_SHARED = 1;
constexpr int32_t OPEN_LOCK_READ_WRITE = 2;
constexpr int32_t OPEN_LOCK_READ = 3;
constexpr int32_t OPEN_LOCK_WRITE = 4;

// OPEN name FOR mode [ACCESS a] [lock] AS #n [LEN = l].
void basic_open(BasicString* name, int32_t mode, int32_t access, int32_t lock, int32_t number,
                int64_t record_length, int32_t length_given);
// OPEN mode$, #n, name$ [, len].
void basic_open_mode_letter(BasicString* mode, int32_t number, BasicString* name,
                            int64_t record_length, int32_t length_given);
// CLOSE, CLOSE #n, CLOSE of a TCP/IP handle (negative n). Never raises.
void basic_close(int32_t number, int32_t number_given);
int32_t basic_freefile();
// Byte-range transfers on a file number at a 0-based position (-1 current); they
// raise their own errors and answer 0.
int32_t file_put_bytes(int32_t number, int32_t position, const void* data, int32_t count);
int32_t file_get_bytes(int32_t number, int32_t position, void* buffer, int32_t count);

// Start-up: the blank buffer that PRINT # pads fields with.
void file_init_pad_buffer();
// Closes every open file and TCP/IP stream, whether or not an error is pending
// (the exit sequence, END and CLOSE without numbers).
void file_close_all();

// Reads a whole file through the file-slot layer into a block the caller frees;
// false when it cannot be opened, sized or read.
bool file_read_whole(const uint8_t* name, size_t name_length, uint8_t** data, size_t* size);

// The PRINT # column of an open file (1 at the start of a line); 1 for a number that
// names no open file.
int32_t file_print_column(int32_t file_number);

// ---- Sequential files and position queries ----

// Byte readers of the INPUT # scanners (they take a slot index): the next byte, -1 at
// the end of the file (or on the mark 26), -2 after raising an error.
int32_t file_read_char(int32_t slot);
void file_skip_line_end(int32_t slot, int32_t line_end);
void file_skip_field_end(int32_t slot, int32_t ended_by);

// One item of PRINT #n: the text, then a blank, padding to the next zone and CR LF as
// the flags say.
void basic_print_file(int32_t number, BasicString* text, int32_t blank, int32_t zone,
                      int32_t line_end);
// The position queries make no pending-error test.
int64_t basic_lof(int32_t number);
int32_t basic_eof(int32_t number);
void basic_seek(int32_t number, int64_t position);
int64_t basic_seek_fn(int32_t number);
int64_t basic_loc(int32_t number);
// INPUT$(count) from the keyboard, INPUT$(count, #n) from a file: a new temporary.
BasicString* basic_input_str(int32_t count, int32_t number, int32_t file_given);
// Test hook: called by INPUT$ from a file opened FOR INPUT once it has sized its
// answer from the file's length, before it reads; null in a program.
extern void (*file_input_str_sized_hook)();

// INPUT # and LINE INPUT #.
int32_t num_scan_file_field(int32_t number);
long double basic_input_file_num(int32_t number, TypeWord type);
int64_t basic_input_file_int64(int32_t number);
uint64_t basic_input_file_uint64(int32_t number);
void basic_input_file_str(int32_t number, BasicString* variable);
void basic_line_input_file(int32_t number, BasicString* variable);
