// What the runtime asks of the operating system, in plain functions. Everything that
// talks to Linux or X11 lives behind this header in platform/, one file per facility;
// the rest of the runtime includes no X11 or POSIX-device header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Process (platform/process_posix.cpp) ----

// Ends the process from any thread: flushes the standard streams and calls _exit,
// so no destructor runs under another thread's feet.
[[noreturn]] void plat_exit_process(int code);

// Called first by plat_exit_process when set. Unit tests set it so that an
// unexpected end of the process (a fatal error ends with code 0) fails loudly.
extern void (*plat_exit_hook)(int code);

// Names the calling thread (shown by ps, top and debuggers; at most 15 characters).
void plat_name_thread(const char* name);

// Sleeps the calling thread; 0 only yields the processor.
void plat_sleep_ms(int ms);

// The full path of the running executable, or "" when it cannot be read.
std::string plat_executable_path();

// Changes the current directory; false when that fails.
bool plat_change_directory(const std::string& path);

// Number of entries in the process environment.
int32_t plat_environment_count();

// True when an X display can be opened (DISPLAY set and the server answers).
bool plat_display_available();

// Makes Xlib safe for the runtime's threads and installs the one process-wide X
// error handler, which records errors instead of ending the process, and the one
// handler of a lost connection (any connection the runtime opens): it writes one
// line on standard error and ends the process with exit code 1. Called once,
// before any other X call.
void plat_x11_init();

// The last X error code recorded by that handler (0 none), cleared by reading.
int plat_x11_take_error();

// ---- Time (platform/time_posix.cpp) ----

// Milliseconds on the monotonic clock since an arbitrary fixed point.
int64_t plat_monotonic_ms();

// Calendar time in seconds, and the local time of day of such a time in
// milliseconds since midnight (-1 when it cannot be converted).
int64_t plat_calendar_seconds();
int64_t plat_local_ms_of_day(int64_t calendar_seconds);

// Sleeps until the calendar time moves past `from_seconds` (the start of the next
// whole second), without spinning; at most 1.1 s, so that a wall clock that stands
// still cannot hold the caller.
void plat_sleep_until_next_second(int64_t from_seconds);

// The local calendar fields of a calendar time; false when it cannot be converted.
struct PlatLocalTime {
    int32_t year;    // e.g. 2014
    int32_t month;   // 1 to 12
    int32_t day;     // 1 to 31
    int32_t hour;    // 0 to 23
    int32_t minute;  // 0 to 59
    int32_t second;  // 0 to 60 (a leap second)
};
bool plat_local_time(int64_t calendar_seconds, PlatLocalTime* out);

// ---- Waiting on a word (platform/wait_futex.cpp) ----

// Sleeps up to `timeout_ms` while `word` holds `expected`; returns at once when it
// does not, and early when another thread calls plat_wake_word on it (or on a
// signal). Callers test their own condition again after it returns.
void plat_wait_word(std::atomic<int32_t>& word, int32_t expected, int timeout_ms);
// Wakes every thread sleeping in plat_wait_word on `word`.
void plat_wake_word(std::atomic<int32_t>& word);

// ---- Message boxes (platform/message_box_x11.cpp) ----

enum PlatBoxButtons { PLAT_BOX_OK = 0, PLAT_BOX_YES_NO = 1 };
enum PlatBoxAnswer { PLAT_ANSWER_OK = 1, PLAT_ANSWER_YES = 6, PLAT_ANSWER_NO = 7 };

// Shows a modal box of our own (usable from any thread) and waits for the answer.
// The caption is the window name; the text is drawn and also stored in the window
// property RT_MESSAGE_TEXT. Keys: Y, N, Enter (the default button, Yes or OK), Esc
// (No, or OK). Without a display the box goes to standard error and the default
// answer is taken. `system_modal` keeps the box above every window of the program.
// `give_up`, when given, is polled while the box waits; when it returns true the box
// closes and the answer is No (or OK), so that a stopping process never waits on it.
PlatBoxAnswer plat_message_box(const char* caption, const char* text, PlatBoxButtons buttons,
                               bool system_modal, bool (*give_up)() = nullptr);

// ---- Floating point (platform/float_x86.cpp) ----

// Sets the x87 precision control to a 64-bit mantissa (extended precision).
void plat_set_extended_precision();
// Installs `handler` for the floating-point exception signal.
void plat_install_fpe_handler(void (*handler)(int));

// ---- Terminal (platform/terminal_posix.cpp) ----

// Sets the title of the terminal on standard output (nothing when it is not one).
void plat_set_terminal_title(const char* text);

// One byte of standard input when one is ready now; -1 when none is (nothing typed
// yet, or the end of the input), without waiting.
int plat_read_stdin_byte();

// ---- Keyboard state (platform/keyboard_x11.cpp) ----

// The lock states (Xkb indicators) and which modifier keys are down, read on a
// private display connection. Used by start-up and then by the housekeeping thread
// only, one caller at a time.
struct PlatKeyboardState {
    bool caps_lock_on, num_lock_on, scroll_lock_on;
    bool scroll_lock_down;
    bool left_shift_down, right_shift_down;
    bool left_ctrl_down, right_ctrl_down;
    bool left_alt_down, right_alt_down;
};
// False when there is no display to ask. `with_keys` also reads the keys that are
// down (a second request); without it those fields stay false.
bool plat_keyboard_state(PlatKeyboardState* state, bool with_keys);
// Called on a thread of the keyboard state's own each time the states of the locks
// change, so that whoever follows them need not poll; set before the first
// plat_keyboard_state call.
extern void (*plat_lock_change_hook)();

// ---- Files (platform/file_os.cpp) ----
//
// Files opened the way the file statements expect of a PC system: each call answers
// with a Windows error number on failure, so the statements' tables stay as they are.
// Share modes and byte-range locks follow Windows' rules (mandatory, no overlaps,
// unlock only an exact locked range), kept in an in-process table per file (device
// and inode); locks and each open's access and denied sharing are mirrored with
// open-file-description locks, so other processes of this runtime meet the same
// rules (programs that do not use this layer are not bound). Every descriptor is
// close-on-exec; transfers are positional (pread, pwrite) and loop over short and
// interrupted calls. Program thread only.

// The Windows error numbers this layer answers.
constexpr int32_t PLAT_ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t PLAT_ERROR_PATH_NOT_FOUND = 3;
constexpr int32_t PLAT_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr int32_t PLAT_ERROR_ACCESS_DENIED = 5;
constexpr int32_t PLAT_ERROR_WRITE_FAULT = 29;
constexpr int32_t PLAT_ERROR_READ_FAULT = 30;
constexpr int32_t PLAT_ERROR_GEN_FAILURE = 31;
constexpr int32_t PLAT_ERROR_SHARING_VIOLATION = 32;
constexpr int32_t PLAT_ERROR_LOCK_VIOLATION = 33;
constexpr int32_t PLAT_ERROR_DISK_FULL = 112;
constexpr int32_t PLAT_ERROR_NOT_LOCKED = 158;

// Access and share bits of an open.
constexpr uint32_t PLAT_FILE_READ = 1;
constexpr uint32_t PLAT_FILE_WRITE = 2;

enum PlatFileCreation {
    PLAT_OPEN_EXISTING = 0,      // the file must exist
    PLAT_OPEN_ALWAYS = 1,        // created when missing
    PLAT_TRUNCATE_EXISTING = 2,  // must exist; emptied (needs write access)
};

// An open file of this layer: a small index, -1 for none.
using PlatFile = int32_t;
constexpr PlatFile PLAT_NO_FILE = -1;

// Opens `path` (a terminated Linux path) with the access bits, sharing the share bits
// with other openers. A folder cannot be opened, nor a named pipe or a socket (never
// waiting for a pipe's other end: PLAT_ERROR_ACCESS_DENIED); a regular file without
// write bits cannot be opened for writing, also by root. PLAT_TRUNCATE_EXISTING leaves a file in
// which another opener (here or in another process) holds a lock as it was, and
// fails with PLAT_ERROR_LOCK_VIOLATION. On failure answers PLAT_NO_FILE and stores
// the Windows error number in *error.
PlatFile plat_file_open(const char* path, uint32_t access, uint32_t share,
                        PlatFileCreation creation, int32_t* error);
// Closes the file and drops its locks; nothing for PLAT_NO_FILE.
void plat_file_close(PlatFile file);
// Moves `count` bytes at byte `position`; *moved is what moved (fewer than asked at
// the end of a file). False with *error set when a call failed (a range another
// opener locked gives PLAT_ERROR_LOCK_VIOLATION).
bool plat_file_read(PlatFile file, int64_t position, void* buffer, uint32_t count, uint32_t* moved,
                    int32_t* error);
bool plat_file_write(PlatFile file, int64_t position, const void* data, uint32_t count,
                     uint32_t* moved, int32_t* error);
// Makes the file hold exactly the `count` bytes of `data`, in place: the file itself,
// its name, rights and links stay. The room for the bytes is made sure of before any
// byte changes, so that a full disk or a file-size limit (PLAT_ERROR_DISK_FULL) leaves
// the earlier content as it was; a lock of any opener (here or in another process)
// anywhere in the file fails with PLAT_ERROR_LOCK_VIOLATION and changes nothing. A
// device is written from its start. Needs write access.
bool plat_file_replace(PlatFile file, const void* data, uint32_t count, int32_t* error);
// Takes back the end of a write: cuts the file down to `size` bytes when it holds
// exactly `expected` bytes now (nothing was written past them) and no other opener,
// here or in another process, holds a lock over the bytes that go. Other processes of
// this layer cannot write past the end while the cut is made. False, with the file as
// it was, otherwise, and for a file that is no regular file or a cut of more than
// 4 GB. Needs write access.
bool plat_file_cut(PlatFile file, int64_t expected, int64_t size);
// The size of the file in bytes; false with *error set when it cannot be read.
bool plat_file_size(PlatFile file, int64_t* size, int32_t* error);
// Reads `count` bytes at `position` of a file that may be open for writing only, to
// compare them with bytes written there before: through a description of its own,
// which reads and then closes. False unless all of them were read (another opener's
// lock over them, no right to read the file, or fewer bytes there).
bool plat_file_read_back(PlatFile file, int64_t position, void* buffer, uint32_t count);
// True when two open files are one file (the same device and inode).
bool plat_file_same(PlatFile a, PlatFile b);
// True when this program holds the file at `path` open through this layer (same
// device and inode). Other processes' open files cannot be seen.
bool plat_file_is_open(const char* path);
// Before a deletion or a rename of the file at `path`: false when a program of this
// runtime, this one or another process, holds it open. On true, *claim (-1 when
// there is nothing to hold) keeps other processes' opens of the file out, as an open
// that shares nothing would, until plat_file_release(*claim).
bool plat_file_claim(const char* path, int* claim);
void plat_file_release(int claim);
// Locks or unlocks `length` bytes from `offset` (a length of all ones: through any
// end). Locks of one file may not overlap; an unlock must name a range this file
// locked exactly (else PLAT_ERROR_NOT_LOCKED).
bool plat_file_lock(PlatFile file, uint64_t offset, uint64_t length, int32_t* error);
bool plat_file_unlock(PlatFile file, uint64_t offset, uint64_t length, int32_t* error);

// ---- Programs (platform/process_posix.cpp) ----

// Splits a command into words: blanks and tabs separate, double quotes group a word
// with blanks (the quotes themselves are dropped).
std::vector<std::string> plat_split_command(const char* command);

// Starts a program from a command line (the program's name, then its arguments,
// split at blanks; double quotes group words) without a shell and without waiting.
// False when the command names no program or it could not be started.
bool plat_start_program(const char* command);

// ---- Printer (platform/printer.cpp) ----

// Reads the printer choice once, at start-up: RT_PRINT_DIR names a folder that
// takes each page as a PNG file of RT_PRINT_SIZE ("WxH", 4800x6600 when unset or
// malformed) pixels without margins; otherwise the default CUPS destination prints.
// A relative folder name is fixed against the current folder at this call.
void plat_printer_read_environment();
// The page folder for a program that this one starts in its place (CHAIN, RUN): the
// folder fixed at start-up, so that the new program, which starts in another folder,
// prints where this one prints. False when pages do not go to files, or when the
// program has changed RT_PRINT_DIR since (ENVIRON): the new program then reads the
// variable as it stands.
bool plat_printer_folder_for_successor(std::string* folder);

// One page of a document on the printer: the printable area in pixels, and where
// it lies on the whole sheet.
struct PlatPrintPage {
    int32_t width, height;
    int32_t paper_width, paper_height;
    int32_t offset_x, offset_y;
};
struct PlatPrintJob;
// Opens a one-page document named `document`; null when there is no printer or it
// cannot be reached. *width and *height: the printable area at full resolution.
PlatPrintJob* plat_print_open(const char* document, int64_t* width, int64_t* height);
// Starts the page at 1/divisor of the full resolution; false when that fails.
bool plat_print_begin_page(PlatPrintJob* job, int32_t divisor, PlatPrintPage* page);
// The next row of the printable area, top first: page width words 0xAARRGGBB
// (alpha not printed).
bool plat_print_write_row(PlatPrintJob* job, const uint32_t* row);
// Ends the document and frees the job: `complete` (every row written) sends it or
// publishes the page file, otherwise it is abandoned.
void plat_print_close(PlatPrintJob* job, bool complete);
// 32-bit pixels 0xAARRGGBB to 8-bit RGB, three bytes a pixel.
void plat_print_rgb_row(const uint32_t* row, int32_t width, uint8_t* rgb);

// ---- Folders (platform/directory_posix.cpp) ----

// The current folder as an absolute path; false when it cannot be read (it was
// deleted, say).
bool plat_current_directory(std::string* path);

struct PlatDirEntry {
    std::string name;
    bool is_directory;  // a folder, or a link to one
};
// Every entry of the folder `path`, "." and ".." included, in the order the OS gives
// them; false when the folder cannot be read.
bool plat_list_directory(const char* path, std::vector<PlatDirEntry>* entries);

// The bytes free to unprivileged users on the file system that holds `path` (blocks
// available times the fragment size, saturated); false when it cannot be asked.
bool plat_free_bytes(const char* path, uint64_t* bytes);

// What a path names, following links.
enum PlatPathKind { PLAT_PATH_MISSING = 0, PLAT_PATH_FILE = 1, PLAT_PATH_DIRECTORY = 2 };
PlatPathKind plat_path_kind(const char* path);
// Whether two paths name the same file or folder as the system resolves them (the
// same device and inode, links followed), however each is written; false when either
// cannot be reached.
bool plat_same_path(const char* a, const char* b);
// The absolute path of what `path` names with every link followed, as the system
// itself records a started program's file; "" when it cannot be reached.
std::string plat_real_path(const char* path);
// Makes a new empty file, never opening or replacing anything that has the name (a
// dangling link included): 0, EEXIST when the name is taken, or another errno value.
int plat_create_new_file(const char* path);

// The same from words already split: words[0] names the program (a name without a
// slash is searched on PATH). The program gets a session of its own, so it outlives
// this process, and this one's environment with the page folder of
// plat_printer_folder_for_successor.
bool plat_start_program_words(const std::vector<std::string>& words);

// ---- Child processes (platform/child_posix.cpp) ----
//
// Children of SHELL: started with posix_spawn, every signal at its default (also those
// this process ignores) and an empty signal mask; the runtime's own descriptors are
// close-on-exec, so a child inherits only the standard streams.

// The program a name leads to: a name with a slash as it is; otherwise a file of that
// name in the current folder, else the first match on PATH. Only executable regular
// files count; "" when there is none.
std::string plat_find_executable(const std::string& name);
// Gives SIGCHLD its default handling, whatever the process was started with, so that
// a wait for a child learns its exit code.
void plat_default_child_signal();
// Ignores SIGXFSZ, so that a write past the file-size limit fails with an error the
// program can handle instead of ending the process.
void plat_ignore_file_size_signal();
// Ignores SIGPIPE, so that a write to a pipe or socket whose reader has gone fails
// with an error (the X connection's then ends the program through its I/O error
// handler) instead of ending the process.
void plat_ignore_broken_pipe_signal();
// True when `path` names a regular file (following links).
bool plat_is_regular_file(const char* path);
// Starts words[0] (a path) with the words as its arguments. `hidden` gives the child
// /dev/null as its standard streams, else it shares the program's. The child's id,
// or -1 when it could not be started.
int32_t plat_spawn_child(const std::vector<std::string>& words, bool hidden);
// Waits up to `timeout_ms` for the child to end. True when it ended (it is reaped):
// *exit_code is its exit status, or 128 + the signal that killed it.
bool plat_wait_child(int32_t pid, int timeout_ms, int32_t* exit_code);
// Leaves the child to run on its own; it is reaped when it ends, so it never stays a
// zombie.
void plat_release_child(int32_t pid);

// ---- File system (platform/file_system_posix.cpp) ----
//
// The folder statements' operations. Each answers 0 or an errno value, which the
// statements map to their error numbers.

// Whether `name` matches the file pattern `pattern`: '*' any run of bytes, '?' one
// byte, every other byte itself (ASCII letters of either case when `ignore_case`); a
// pattern ending in ".*" also matches names without a dot, so "*.*" matches every name,
// and so does one ending in ".", so "*." matches every name without an extension.
bool plat_name_matches(const std::string& pattern, const std::string& name, bool ignore_case);
// The names of the entries of `folder` ("" the current one) that are not folders and
// match `pattern` (case-sensitive). 0 or an errno value.
int plat_list_matching_files(const std::string& folder, const std::string& pattern,
                             std::vector<std::string>* names);
// Deletes a file. EACCES for a file without write bits (also for root), EBUSY for
// a file that a program of this runtime (this one or another process) holds open.
int plat_delete_file(const char* path);
// Renames or moves a file or folder, never replacing an existing name (EEXIST);
// across file systems a file is copied and then deleted. EBUSY for a file that a
// program of this runtime (this one or another process) holds open.
int plat_move_file(const char* from, const char* to);
int plat_make_folder(const char* path);
int plat_remove_folder(const char* path);

// ---- Environment (platform/process_posix.cpp) ----

// The value of an environment variable; false when it does not exist.
bool plat_get_environment(const char* name, std::string* value);
// Entry n (0-based) of the environment as "name=value"; false past the last one.
bool plat_environment_entry(int32_t n, std::string* entry);
// Sets a variable; an empty value removes it. False when the name is refused.
bool plat_set_environment(const char* name, const char* value);

// ---- Clipboard (platform/clipboard_x11.cpp) ----
//
// The clipboard is the X11 CLIPBOARD selection. Setting it keeps a copy and takes
// the selection through a hidden window on a private connection; a clipboard thread,
// started on first use, answers other clients' requests (TARGETS, MULTIPLE,
// UTF8_STRING, STRING) until `stopping` returns true. Texts are Latin-1 bytes; UTF-8 on the wire.

// Takes the clipboard with this text (cut at its first zero byte). Without a display
// the copy stays inside this process.
void plat_clipboard_set(const uint8_t* text, size_t length, bool (*stopping)());
// The clipboard's text as Latin-1 bytes (characters beyond Latin-1 read as "?"): the
// copy while this program owns the selection, else the owner's text, waited for at
// most 1 s and taken up to 16 MB ("" when the wait or the size runs out, or nobody
// owns it).
std::string plat_clipboard_get();
// The program's end (the exit sequence, any thread, once): text this program still
// owns, when it is not empty, is handed to a clipboard manager when one runs (waiting at most 1 s
// for it to save the text); where none does, a copy of the program started in its serving mode
// takes the clipboard over (waited for at most 1 s more) and serves the text until
// another client takes the clipboard or the display goes away.
void plat_clipboard_keep_after_exit();
// The first thing the process does, with its arguments: when it was started to serve
// a clipboard text (above: its one argument and a variable of its environment say
// so, never either alone), it does that and ends without returning; otherwise it
// returns at once.
void plat_clipboard_serve_when_asked(int argc, char** argv);
// Writes all of `bytes` to the non-blocking pipe `fd` by the monotonic `deadline`
// (the text handed to the serving copy). False when time runs out or the reader has
// gone; a reader that has gone never ends the program by SIGPIPE.
bool plat_write_pipe_until(int fd, const std::string& bytes, int64_t deadline);

// ---- Serial ports (platform/serial_termios.cpp, platform/serial_termios2.cpp) ----
//
// A COM port is a terminal device in raw mode. Transfers wait with poll in steps of
// at most 10 ms and end early when `give_up` (when given) answers true, so that a
// stopping process never waits on a port. Program thread only.

struct termios;

// Parity codes, as the option parser stores them.
constexpr uint8_t PLAT_PARITY_NONE = 0;
constexpr uint8_t PLAT_PARITY_EVEN = 1;
constexpr uint8_t PLAT_PARITY_ODD = 2;
constexpr uint8_t PLAT_PARITY_SPACE = 3;
constexpr uint8_t PLAT_PARITY_MARK = 4;
constexpr uint8_t PLAT_PARITY_CHECKED_EVEN = 5;  // even, and failing bytes are dropped

struct PlatSerialSettings {
    int32_t speed;        // bits per second, above 0
    uint8_t parity;       // PLAT_PARITY_*
    uint8_t data_bits;    // 5 to 8
    uint8_t stop_tenths;  // 10, 15 or 20
    uint8_t clear_rts;    // drop RTS after the open
};

// Turns `t` (the port's present settings) into the raw settings of `settings`:
// no echo, no line editing, no flow control, no character translation, CREAD and
// CLOCAL, and reads that return what is waiting. Only the speed is left alone when
// it is not one of the standard rates (*odd_speed is then true; the open sets it
// separately). False when the settings cannot be made: 1.5 stop bits with 6 to 8
// data bits, 2 stop bits with 5 data bits, data bits outside 5 to 8, a speed of 0
// or less.
bool plat_serial_make_termios(const PlatSerialSettings& settings, struct termios* t,
                              bool* odd_speed);
// Sets a speed that has no standard rate constant on an open port; false when the
// driver refuses it.
bool plat_serial_set_odd_speed(int fd, int32_t speed);

using PlatSerial = int32_t;
constexpr PlatSerial PLAT_NO_SERIAL = -1;

// Opens the device `path` (a terminated Linux path) for the access bits
// (PLAT_FILE_READ, PLAT_FILE_WRITE), alone: an open held by anyone else through
// the same kind of lock fails, and later opens fail while it is held. Applies the
// settings. PLAT_NO_SERIAL when the device is missing, busy, not a terminal or
// refuses the settings.
PlatSerial plat_serial_open(const char* path, uint32_t access, const PlatSerialSettings& settings);
void plat_serial_close(PlatSerial port);
// Reads up to `count` bytes. With `timeout_ms` above 0 it waits until all have come
// or that many milliseconds have passed; with 0 it takes only what is waiting.
// Answers the bytes moved (fewer on a time-out, a hang-up or when `give_up` ends
// it), -1 when the device fails before anything came.
int64_t plat_serial_read(PlatSerial port, void* buffer, int64_t count, int32_t timeout_ms,
                         bool (*give_up)());
// Writes `count` bytes, waiting for room at most `timeout_ms` milliseconds in all
// (0: no time-out). Answers the bytes moved, -1 when the device fails before any
// moved.
int64_t plat_serial_write(PlatSerial port, const void* data, int64_t count, int32_t timeout_ms,
                          bool (*give_up)());
// The bytes waiting in the input queue (0 when it cannot be asked).
int64_t plat_serial_waiting(PlatSerial port);

// ---- TCP/IP (platform/net_sockets.cpp) ----
//
// IPv4 TCP sockets, non-blocking once connected, close-on-exec. Every wait (name
// look-up, connect, room to send) sleeps in steps of at most 10 ms and ends when
// `give_up` (when given) answers true. No send raises SIGPIPE. Program thread only.

using PlatSocket = int32_t;
constexpr PlatSocket PLAT_NO_SOCKET = -1;

// A listener on every local address at `port` (0 to 65535), with address reuse;
// PLAT_NO_SOCKET when it cannot bind or listen.
PlatSocket plat_net_listen(int32_t port);
// Connects to the first IPv4 address of `host` at `port`; PLAT_NO_SOCKET when the
// name does not resolve, the connection is refused or `give_up` ended the wait.
PlatSocket plat_net_connect(const char* host, int32_t port, bool (*give_up)());
// A waiting connection of a listener, or PLAT_NO_SOCKET when none waits.
PlatSocket plat_net_accept(PlatSocket listener);
void plat_net_close(PlatSocket socket);
// Ends a connection so that the peer gets every byte sent: sending is shut down (the
// peer gets the queued bytes, then the end), and what still comes in is read and
// dropped, since a socket closed with unread input resets the connection and throws
// away what was still queued. Closes the socket once the peer has acknowledged every
// byte or closed its side, after `linger_ms`, or when `give_up` answers true.
void plat_net_close_delivering(PlatSocket socket, int64_t linger_ms, bool (*give_up)());
// Ends `count` connections as plat_net_close_delivering does, together: sending is
// shut down on every one of them before any wait, and `linger_ms` bounds the wait for
// all of them at once, not for each in turn. Every socket is closed and its entry set
// to PLAT_NO_SOCKET; entries already PLAT_NO_SOCKET are passed over.
void plat_net_close_all_delivering(PlatSocket* sockets, int32_t count, int64_t linger_ms,
                                   bool (*give_up)());
// The clock (milliseconds, monotonic) that the closes' linger is measured by: the
// system's; a test puts in a clock of its own to see how long a close would wait.
extern int64_t (*plat_net_linger_clock)();
// Sends every byte, waiting for room; stops early on an error (a closed peer among
// them) or when `give_up` answers true. Answers the bytes sent.
int64_t plat_net_send(PlatSocket socket, const void* data, int64_t count, bool (*give_up)());
// Reads what is waiting, at most `count` bytes, without waiting: the bytes read, 0
// when the peer has closed its side (or the connection failed), -1 when nothing is
// waiting.
int64_t plat_net_receive(PlatSocket socket, void* buffer, int64_t count);

// ---- Desktop capture and input injection (platform/desktop_x11.cpp) ----
//
// On a private connection of the program thread, opened at the first call (after
// plat_x11_init) and kept. Program thread only.

// The root window's size as the server has it now; false without a display.
bool plat_desktop_size(int32_t* width, int32_t* height);
// Copies a rectangle of the root (inside it) into `pixels`, width x height words
// 0xAARRGGBB with alpha 255, rows from the top. Uses a shared-memory segment where
// the server offers it (one segment, kept for the next capture of the same size),
// else a plain image request. False when the grab failed; `pixels` is then untouched.
bool plat_capture_desktop(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels);

// True when the server can take injected input (XTest); without it the injection
// calls below do nothing.
bool plat_injection_available();
// Moves the pointer to root pixel (x, y) and clicks the left button there; a
// position beyond the screen stops at its edge, whatever its size.
void plat_inject_click(int32_t x, int32_t y);
// The keys the injection can name.
enum PlatKey {
    PLAT_KEY_TAB,
    PLAT_KEY_BACKSPACE,
    PLAT_KEY_RETURN,
    PLAT_KEY_CONTROL,
    PLAT_KEY_SHIFT,
    PLAT_KEY_LEFT,
    PLAT_KEY_RIGHT,
    PLAT_KEY_UP,
    PLAT_KEY_DOWN,
    PLAT_KEY_INSERT,
    PLAT_KEY_HOME,
    PLAT_KEY_DELETE,
    PLAT_KEY_END,
    PLAT_KEY_PAGE_DOWN,
    PLAT_KEY_PAGE_UP,
};
// The key code of a named key, 0 when the keymap has none.
int32_t plat_named_key(PlatKey key);
// The key code that types a Latin-1 character, 0 when the keymap has none;
// *shifted tells that the character sits at the key's Shift level.
int32_t plat_character_key(uint8_t character, bool* shifted);
// Presses or releases a key code (0 sends nothing).
void plat_inject_key(int32_t key, bool down);
// Sends what was injected and waits until the server has taken it.
void plat_finish_injection();
