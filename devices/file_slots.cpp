// The file-slot layer: the table of FileSlots with its parallel OS handles, the
// freed-slot stack, the file-number map, and every slot operation (open, seek, tell,
// read, write, size, end tests, lock, unlock) with its FileResult codes.
//
// Relies on the OS file layer (platform/file_os.cpp) for the files themselves and on
// the serial-port layer for COM names. Transfers go straight to the file at the
// kept position, except that files opened FOR INPUT read ahead within one reading
// statement (see ReadCache). Each slot notes where the running statement found it, so
// that a statement run again after an error starts there (StatementStart). A COM
// slot's position only counts the bytes moved: a port cannot seek, so its transfers
// and seeks ignore positions, bytes given back (file_unread_slot) are kept by the
// port for its next reads, its size is 0 and its end is the end flag of the last read
// alone. It raises no errors: the statements above map its codes. Program thread only
// (the exit sequence closes files after that thread has parked). A table that cannot
// grow is the fatal "Out of memory".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "devices/files.h"
#include "devices/serial.h"

FileSlot* file_slot_table;
PlatFile* file_os_handles;
int32_t file_slot_count;
uint64_t file_slot_serial = 1;
int32_t* file_number_map;
int32_t file_number_map_size;

namespace {

constexpr int32_t kOutOfMemory = 257;

int32_t slot_capacity;

// The read cache of slots opened FOR INPUT, whose readers take one byte per read: a
// block of the file read ahead, parallel to the slot table. A cached block serves
// only the reading statement that read it (file_slot_begin_reading ends it), and only
// while nothing in this process has written, locked, unlocked, opened or closed a
// file since (the change generation), and only for reads that lie wholly inside it;
// reads near the end of the file go to the file itself. The OS layer checks the
// block's bytes for other descriptions' locks as it reads them, so a statement hands
// out nothing that another program had locked, or changed, when it began: no sign
// that every such program shares with this one tells when a block read earlier has
// gone out of date.
struct ReadCache {
    uint8_t* bytes;
    int64_t start;
    int64_t length;
    uint64_t generation;   // 0: nothing held
    bool statement_start;  // no block read yet in the running statement
};
constexpr int64_t kCacheBytes = 4096;
// A statement's first block: most INPUT # items and many lines end within it, and each
// statement reads its bytes anew, so a full block there would mostly be read in vain.
constexpr int64_t kFirstBlockBytes = 256;
ReadCache* read_caches;
uint64_t change_generation = 1;
int32_t* free_slots;
int32_t free_slot_count;
int32_t free_slot_capacity;
int64_t last_read_count;

// Transfers are cut into pieces the OS layer moves in one call.
constexpr int64_t kPieceBytes = 0xFFFFFFFF;

// The hash of no bytes.
constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;

void* grow_or_die(void* block, size_t bytes) {
    void* grown = realloc(block, bytes);
    if (!grown) rt_raise_error(kOutOfMemory);  // fatal: never returns
    return grown;
}

int32_t transfer_code(int32_t os_error) {
    return os_error == PLAT_ERROR_ACCESS_DENIED || os_error == PLAT_ERROR_LOCK_VIOLATION
               ? FILE_DENIED
               : FILE_IO_FAILED;
}

int32_t open_code(int32_t os_error) {
    switch (os_error) {
        case PLAT_ERROR_PATH_NOT_FOUND:
            return FILE_PATH_NOT_FOUND;
        case PLAT_ERROR_TOO_MANY_OPEN_FILES:
        case PLAT_ERROR_WRITE_FAULT:
        case PLAT_ERROR_READ_FAULT:
            return FILE_IO_FAILED;
        case PLAT_ERROR_LOCK_VIOLATION:  // only emptying a file meets a lock at open
            return FILE_LOCKED;
        case PLAT_ERROR_ACCESS_DENIED:
        case 19:  // write protected
        case PLAT_ERROR_SHARING_VIOLATION:
            return FILE_DENIED;
        case 15:  // invalid drive
        case 21:  // not ready
            return FILE_NOT_READY;
        default:
            return FILE_OPEN_FAILED;
    }
}

// Makes the map hold entries 0 to n.
void grow_number_map(int32_t n) {
    if (n < file_number_map_size) return;
    int32_t wanted = n + 1;
    file_number_map = static_cast<int32_t*>(
        grow_or_die(file_number_map, sizeof(int32_t) * static_cast<size_t>(wanted)));
    for (int32_t i = file_number_map_size; i < wanted; ++i) file_number_map[i] = -1;
    file_number_map_size = wanted;
}

uint32_t share_of(int32_t deny) {
    uint32_t share = PLAT_FILE_READ | PLAT_FILE_WRITE;
    if (deny & 1) share &= ~PLAT_FILE_READ;
    if (deny & 2) share &= ~PLAT_FILE_WRITE;
    return share;
}

void cut_failed_run(int32_t slot);

// The size of a PRINT # file when a statement starts on it, which a rerun does not
// cut below. An APPEND file that follows the end has just been placed there
// (place_append_write); at a place the program chose, its size is asked. A FOR
// OUTPUT file asks the system once, where the position has been further before (a
// SEEK back, a rerun), and keeps the answer, which its own writes move; a statement
// that starts where the program's bytes end starts at the end of the file as the
// program made it, without asking. Where another slot of the program
// has written to the file since, it may reach past those bytes: asked again, so a
// rerun does not cut what that slot added before the statement.
int64_t size_at_statement_start(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    if (s.mode != FILE_MODE_OUTPUT) return -1;
    if (s.append && !s.position_chosen) {
        s.known_end = std::max(s.known_end, s.position);
        return s.position;
    }
    // An APPEND file's end moves with every program that appends to it: at a place
    // the program chose, it is asked at each statement, as place_append_write asks
    // at each write at the end.
    bool known = !s.append && !s.end_unknown && (s.position >= s.known_end || s.end_asked);
    s.known_end = std::max(s.known_end, s.position);
    if (known) return s.known_end;
    int64_t size = file_slot_size(slot);
    if (size < 0) return -1;
    // The file's end as it stands, which only the slot's own writes move from here
    // while no other slot writes: the next statements take it without asking. It
    // replaces the end noted before, which another number of the program may have
    // cut since (an OPEN FOR OUTPUT that emptied the file, a rerun's cut).
    s.end_unknown = 0;
    s.end_asked = 1;
    s.known_end = size;
    return size;
}

// A write through `slot` may have made the file longer than the other slots of the
// program that have it open know, and an emptying open or a rerun's cut shorter.
void note_end_moved(int32_t slot) {
    if (!file_slot_table[slot].shares_file) return;
    for (int32_t other = 0; other < file_slot_count; ++other) {
        FileSlot& o = file_slot_table[other];
        if (other != slot && o.open && o.com.port == 0 &&
            plat_file_same(file_os_handles[slot], file_os_handles[other]))
            o.end_unknown = 1;
    }
}

// Where the running statement finds the slot: the note its first transfer makes.
inline void start_statement_here(int32_t slot, FileSlot& s, uint64_t statement) {
    s.statement_start.size = size_at_statement_start(slot);
    s.statement_start.statement = statement;
    s.statement_start.position = s.position;
    s.statement_start.end_reached = s.end_reached;
    s.statement_start.line_end_partner = s.line_end_partner;
    s.statement_start.print_column = s.print_column;
    // A rerun's place over its failed run's bytes is no choice of the program's: should
    // the rerun fail too, its own rerun checks those bytes afresh.
    s.statement_start.position_chosen = s.position_chosen && s.own_bytes_end == 0;
    s.statement_start.written = 0;
    s.statement_start.written_hash = kHashStart;
    s.statement_start.written_tail = 0;
}

// A rerun's first look at its file through another number of the program (a read, a
// write, LOF) comes after the cut of its failed run's bytes, since a first run finds
// the file without them: the cuts planned for the other slots on the file whose
// reruns are running are made first.
void cut_for_other_numbers(int32_t slot) {
    for (int32_t other = 0; other < file_slot_count; ++other) {
        FileSlot& o = file_slot_table[other];
        if (other != slot && o.open && o.rerun_cut_end != 0 && o.com.port == 0 &&
            file_running_within(o.rerun_cut_statement) &&
            plat_file_same(file_os_handles[slot], file_os_handles[other]))
            cut_failed_run(other);
    }
}

// The slots that the statements of a running SUB or FUNCTION moved, for the statement
// that called it: whatever the routine does is part of that statement's run, and a
// rerun of it starts each of those files where the call, or the statement before the
// call, found it. The routine's statements note the slots as their own (for their own
// reruns); the first such note in a routine keeps the note it replaced and where the
// routine found the slot, and both count the bytes written after. At the exit
// (file_leave_routine) a slot that the caller had noted gets its note back, and one
// that it had not takes the routine's start as the caller's. One frame per routine.
// A handler or trap run at an event check inside a routine is no part of it, nor of
// its caller: its statements, and the routines they call, see none of the frames
// below (running_frames).
struct KeptNote {
    int32_t slot;
    uint64_t slot_serial;    // tells a reused slot from the one noted
    StatementStart caller;   // the note the routine's first move of the slot replaced
    StatementStart routine;  // where the routine's statements found the slot
};
struct RoutineFrame {
    uint64_t caller;       // the calling statement's serial
    uint8_t caller_moved;  // whether it had moved files (else its serial is a stale one)
    size_t first_note;     // the frame's notes in kept_notes start here
    uint64_t routine;      // the routine's id (rt_routine_running)
    uint8_t in_routine;    // called by a statement of the routine of the frame below
};
std::vector<RoutineFrame> routine_frames;
std::vector<KeptNote> kept_notes;

int32_t slot_index(const FileSlot& s) {
    return static_cast<int32_t>(&s - file_slot_table);
}

// The first of the frames that the running statement is part of: the innermost
// routine's when the statement is that routine's own (not one of a handler or trap
// run at an event check inside it), and those of the routines that called it, out to
// one called by a statement outside any routine, or by a handler's or a trap's.
// routine_frames.size() when there is none.
size_t running_frames() {
    size_t count = routine_frames.size();
    if (count == 0 || rt_routine_running == 0 ||
        routine_frames.back().routine != rt_routine_running)
        return count;
    size_t first = count - 1;
    while (first > 0 && routine_frames[first].in_routine) --first;
    return first;
}

bool in_running_routine() {
    return running_frames() < routine_frames.size();
}

// The kept note of the slot in the frames' notes from `first` to `last`, else null.
KeptNote* kept_note_of(int32_t slot, uint64_t serial, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i)
        if (kept_notes[i].slot == slot && kept_notes[i].slot_serial == serial)
            return &kept_notes[i];
    return nullptr;
}

// Before a routine's statement replaces the slot's note: the routine's first move of
// the slot keeps the note. True when it did.
bool keep_caller_note(const FileSlot& s) {
    int32_t slot = slot_index(s);
    if (kept_note_of(slot, s.serial, routine_frames.back().first_note, kept_notes.size()))
        return false;
    kept_notes.push_back(KeptNote{slot, s.serial, s.statement_start, {}});
    return true;
}

// The slot's first transfer in a statement notes where the statement found it, for a
// rerun of the statement (file_rerun_statement). Called before the transfer seeks.
// A rerun's first transfer first cuts away its failed run's bytes (cut_failed_run).
inline void note_statement_start(int32_t slot, FileSlot& s) {
    uint64_t statement = rt_transfer_statement();
    if (s.statement_start.statement == statement) return;
    if (s.rerun_cut_end != 0) cut_failed_run(slot);
    if (s.shares_file) cut_for_other_numbers(slot);
    bool kept = in_running_routine() && keep_caller_note(s);
    start_statement_here(slot, s, statement);
    if (kept) kept_notes.back().routine = s.statement_start;
}

// A hash of the bytes written, which a rerun compares with the bytes it would write
// over (own_bytes_unchanged); not against a foe, only to see another writer's bytes.
// It takes them 8 at a time, counted from where the statement began, each word mixed
// with its place and added on its own, so that the words do not wait for each other
// and it costs little beside the write: `done` bytes are in it so far, the last
// done % 8 of them still in `tail`, and the answer does not depend on how the bytes
// were cut.
struct WrittenHash {
    uint64_t hash;
    uint64_t tail;
};

// Each bit of the word and its place reaches every bit of the term (two rounds of
// multiply and shift): with one round, a change in the high byte of two words (a
// letter raised in one and lowered in the other, the high bit set in both) stayed
// in few bits of their terms, and the sum often came out the same.
inline uint64_t mix_word(uint64_t word, int64_t index) {
    uint64_t term = word + static_cast<uint64_t>(index) * 0x9e3779b97f4a7c15ULL;
    term = (term ^ (term >> 30)) * 0xbf58476d1ce4e5b9ULL;
    term = (term ^ (term >> 27)) * 0x94d049bb133111ebULL;
    return term ^ (term >> 31);
}

void hash_bytes(WrittenHash& h, int64_t done, const uint8_t* bytes, int64_t count) {
    int32_t fill = static_cast<int32_t>(done & 7);
    int64_t index = done >> 3;
    int64_t i = 0;
    for (; fill != 0 && i < count; ++i) {
        h.tail |= static_cast<uint64_t>(bytes[i]) << (8 * fill);
        fill = (fill + 1) & 7;
        if (fill == 0) {
            h.hash += mix_word(h.tail, index++);
            h.tail = 0;
        }
    }
    for (; count - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);  // the order in which the tail takes bytes
#endif
        h.hash += mix_word(word, index++);
    }
    for (; i < count; ++i, ++fill) h.tail |= static_cast<uint64_t>(bytes[i]) << (8 * fill);
}

// `count` bytes written after those that the note counts; `hashed` for a PRINT #
// file, whose rerun reads its bytes back.
inline void add_written(StatementStart& start, bool hashed, const uint8_t* bytes, int64_t count) {
    if (hashed) {
        WrittenHash h{start.written_hash, start.written_tail};
        hash_bytes(h, start.written, bytes, count);
        start.written_hash = h.hash;
        start.written_tail = h.tail;
    }
    start.written += count;
}

// A write moved `count` bytes for the running statement; for a statement that called
// the running routine, the routine's bytes are that statement's too.
inline void note_written(FileSlot& s, const uint8_t* bytes, int64_t count) {
    bool hashed = s.mode == FILE_MODE_OUTPUT;
    add_written(s.statement_start, hashed, bytes, count);
    if (kept_notes.empty()) return;
    size_t first = running_frames();
    if (first == routine_frames.size()) return;
    int32_t slot = slot_index(s);
    for (size_t i = routine_frames[first].first_note; i < kept_notes.size(); ++i) {
        KeptNote& kept = kept_notes[i];
        if (kept.slot != slot || kept.slot_serial != s.serial) continue;
        add_written(kept.caller, hashed, bytes, count);
        add_written(kept.routine, hashed, bytes, count);
    }
}

// Reads back the file's bytes from `start` to `end` and hashes them as a note that
// began at `start` counts them: all of them into `whole`, those before `split` into
// `head`. False when they cannot all be read back.
bool hash_file_bytes(int32_t slot, int64_t start, int64_t end, int64_t split, WrittenHash& whole,
                     WrittenHash& head) {
    uint8_t buffer[4096];
    for (int64_t at = start; at < end;) {
        uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(sizeof buffer, end - at));
        if (!plat_file_read_back(file_os_handles[slot], at, buffer, piece)) return false;
        hash_bytes(whole, at - start, buffer, piece);
        if (at < split) hash_bytes(head, at - start, buffer, std::min<int64_t>(piece, split - at));
        at += piece;
    }
    return true;
}

// True when the bytes from where the statement began to `end` (where its failed run
// left the slot) are still those that it wrote: another opener may have written
// others over them, or emptied the file and written as many again, leaving the end
// where it was.
bool own_bytes_unchanged(int32_t slot, int64_t end) {
    const StatementStart& start = file_slot_table[slot].statement_start;
    WrittenHash h{kHashStart, 0};
    WrittenHash unused{kHashStart, 0};
    return hash_file_bytes(slot, start.position, end, start.position, h, unused) &&
           h.hash == start.written_hash && h.tail == start.written_tail;
}

// Where the rerun of an APPEND file's PRINT # writes. One that the failed run began
// at a position of the program's own goes back there, like any file. One that began
// at the end writes again over its own bytes, so as not to write them twice, only
// while they are still the file's end, one run of bytes that ends where the failed
// run left it; when the end has moved (another opener appended, or emptied and
// rewrote the file), the bytes there are not its own to write over, and going back
// could leave a gap of zero bytes past a shorter end: it writes at the end as it
// stands.
void back_to_append_start(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    const StatementStart& start = s.statement_start;
    if (start.position_chosen) {
        s.position = start.position;
        s.position_chosen = 1;
        s.own_bytes_end = 0;
        return;
    }
    bool own_end = s.position != start.position && s.position - start.position == start.written &&
                   file_slot_size(slot) == s.position && own_bytes_unchanged(slot, s.position);
    // Past its own bytes the rerun follows the end again (place_append_write), as
    // the first run did: the next PRINT # goes after what another opener appends.
    s.own_bytes_end = own_end ? s.position : 0;
    // The rerun starts here (the check that asked for it has ended the failed run):
    // its serial, given now, names the one statement that the choice is for.
    s.own_bytes_statement = own_end ? rt_transfer_statement() : 0;
    if (own_end) s.position = start.position;
    s.position_chosen = own_end ? 1 : 0;
}

// A PRINT # whose failed run wrote bytes, each where the one before ended, from where
// it began to where it left the slot (`end`): its rerun is to cut away those that
// the run added to the file (cut_failed_run). Whether they still end the file is
// asked at the rerun's first write, just before it would cut.
void plan_rerun_cut(int32_t slot, int64_t end) {
    FileSlot& s = file_slot_table[slot];
    const StatementStart& start = s.statement_start;
    bool planned = s.mode == FILE_MODE_OUTPUT && s.com.port == 0 && start.written > 0 &&
                   end - start.position == start.written && start.size >= 0 && end > start.size;
    s.rerun_cut_end = planned ? end : 0;
    // The rerun starts here (the check that asked for it has ended the failed run).
    s.rerun_cut_statement = planned ? rt_transfer_statement() : 0;
}

// A note kept for a statement that called the running routines, and what it counts
// once the failed run's bytes from `from` on are cut.
struct Recount {
    StatementStart* note;
    WrittenHash head;
};

// The notes kept for the statements that called the running routines count the
// failed run's bytes among theirs where their own bytes run on into them: once those
// bytes are cut (from `from` to `end`), each counts its bytes up to `from`, so that
// its own rerun finds them as they stand and cuts them in turn. Asked before the cut,
// while the bytes are there to read back: a note whose bytes another opener has
// changed is left as it is (its rerun then cuts nothing and writes over nothing).
std::vector<Recount> recount_kept_notes(int32_t slot, int64_t from, int64_t end) {
    std::vector<Recount> recounts;
    const FileSlot& s = file_slot_table[slot];
    for (KeptNote& kept : kept_notes) {
        if (kept.slot != slot || kept.slot_serial != s.serial) continue;
        for (StatementStart* note : {&kept.caller, &kept.routine}) {
            if (note->written < s.statement_start.written || note->position + note->written != end)
                continue;
            WrittenHash whole{kHashStart, 0};
            WrittenHash head{kHashStart, 0};
            if (hash_file_bytes(slot, note->position, end, from, whole, head) &&
                whole.hash == note->written_hash && whole.tail == note->written_tail)
                recounts.push_back(Recount{note, head});
        }
    }
    return recounts;
}

// The rerun of a PRINT # that wrote bytes at the file's end and failed: at its first
// transfer on the slot (before it writes, and before that transfer notes its own
// start), the bytes its failed run added to the file go, so that a rerun that writes
// fewer leaves none of them behind, as a first run would, FOR OUTPUT and FOR APPEND
// alike. Only while they still end the file as that run left them and read back the
// same (the checks of back_to_append_start): bytes of another opener, over them or
// after them, and the file as another opener emptied and rewrote it, stay; so do
// bytes that another opener holds a lock over (plat_file_cut). Bytes that the failed
// run wrote over, those the file held before it, stay in the file too. Any other
// statement's transfer on the slot (the handler's, the one after a RESUME NEXT)
// leaves them, as without a rerun.
void cut_failed_run(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    int64_t end = s.rerun_cut_end;
    s.rerun_cut_end = 0;
    const StatementStart& start = s.statement_start;  // still the failed run's
    // The rerun's own transfer, or one of a routine that the rerun called. Another
    // statement's (the rerun failed again before it wrote here): the failed run's
    // bytes stay, and a FOR OUTPUT file that the rerun put back before them, and the
    // program has not placed since (a SEEK forgets the note), goes on after them, as
    // after the first failure, so that this statement writes over none of them. An
    // APPEND file's PRINT # goes to the end itself (place_append_write).
    if (!file_running_within(s.rerun_cut_statement)) {
        if (!s.append && start.statement != 0 && s.position == start.position) s.position = end;
        return;
    }
    int64_t from = std::max(start.position, start.size);
    if (file_slot_size(slot) != end || !own_bytes_unchanged(slot, end)) return;
    std::vector<Recount> recounts = recount_kept_notes(slot, from, end);
    if (!plat_file_cut(file_os_handles[slot], end, from)) return;
    ++change_generation;
    note_end_moved(slot);
    for (const Recount& r : recounts) {
        r.note->written = from - r.note->position;
        r.note->written_hash = r.head.hash;
        r.note->written_tail = r.head.tail;
    }
    s.known_end = from;
    // An APPEND rerun's place over its own bytes: they are gone, the end is where it
    // writes. One placed at the end before the cut goes there too, leaving no gap.
    if (s.own_bytes_end != 0) {
        s.own_bytes_end = 0;
        s.position_chosen = 0;
    }
    s.position = std::min(s.position, from);
}

// A rerun's move back to where its statement found the slot: the one place where a
// rerun moves a slot, a move of the program's own, like a SEEK. What was read ahead
// is read again, as the file stands now. An APPEND file: back_to_append_start.
// The bytes that a running routine's statement wrote in its failed run no longer
// count for the calling statements (the kept notes): its rerun writes them again.
// They end each kept note's bytes (nothing else wrote to the slot meanwhile), so each
// note's count goes back by as many, and their share of its hash comes out: the hash
// adds one term per 8 bytes, and the terms of the words that reach into them are
// worked out again from the bytes as the file holds them; a word not yet in the hash
// is cut down in the note's tail, which holds the bytes as written. Bytes another
// opener wrote over them meanwhile leave a hash that no longer matches
// (own_bytes_unchanged then fails, as it would for the caller's own bytes).
void take_rerun_from_kept_notes(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    const StatementStart& rerun = s.statement_start;
    size_t first = running_frames();
    if (first == routine_frames.size() || rerun.written <= 0) return;
    bool hashed = s.mode == FILE_MODE_OUTPUT;
    for (size_t i = routine_frames[first].first_note; i < kept_notes.size(); ++i) {
        KeptNote& kept = kept_notes[i];
        if (kept.slot != slot || kept.slot_serial != s.serial) continue;
        for (StatementStart* note : {&kept.caller, &kept.routine}) {
            if (note->written < rerun.written) continue;
            int64_t before = note->written - rerun.written;
            int64_t lead = before & 7;
            bool in_tail = (before & ~int64_t{7}) == (note->written & ~int64_t{7});
            note->written = before;
            if (!hashed) continue;
            if (in_tail) {
                // The word is not in the hash yet: the note's tail holds the bytes
                // before the rerun's as the statements wrote them (the file may hold
                // another opener's there now, which must not become the note's).
                note->written_tail &= lead == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * lead);
                continue;
            }
            // The bytes from the start of the word that holds the first rerun byte.
            int64_t from = rerun.position - lead;
            int64_t count = lead + rerun.written;
            WrittenHash rerun_part{0, 0};
            uint64_t lead_tail = 0;
            uint8_t buffer[4096];
            bool read = from >= 0;
            for (int64_t done = 0; read && done < count;) {
                uint32_t piece =
                    static_cast<uint32_t>(std::min<int64_t>(sizeof buffer, count - done));
                read = plat_file_read_back(file_os_handles[slot], from + done, buffer, piece);
                if (!read) break;
                for (uint32_t b = 0; b < piece && done + b < lead; ++b)
                    lead_tail |= static_cast<uint64_t>(buffer[b]) << (8 * (done + b));
                hash_bytes(rerun_part, (before & ~int64_t{7}) + done, buffer, piece);
                done += piece;
            }
            // Unread, the hash is left as it is: it then holds bytes that the file no
            // longer has there, and the caller's own-bytes check fails.
            if (!read) continue;
            note->written_hash -= rerun_part.hash;
            note->written_tail = lead_tail;
        }
    }
}

void back_to_statement_start(int32_t slot) {
    FileSlot& s = file_slot_table[slot];
    take_rerun_from_kept_notes(slot);
    s.known_end = std::max(s.known_end, s.position);
    plan_rerun_cut(slot, s.position);
    if (s.append)
        back_to_append_start(slot);
    else
        s.position = s.statement_start.position;
    s.end_reached = s.statement_start.end_reached;
    s.line_end_partner = s.statement_start.line_end_partner;
    s.print_column = s.statement_start.print_column;
    read_caches[slot].generation = 0;
}

// Copies `count` bytes at the slot's position from its cache, reading a new block
// first when the cache does not hold them; false when the bytes must come from the
// file itself (near its end, or when the block cannot be read or held).
bool read_from_cache(int32_t slot, void* buffer, int64_t count) {
    ReadCache& cache = read_caches[slot];
    int64_t position = file_slot_table[slot].position;
    auto inside = [&] {
        return cache.generation == change_generation && position >= cache.start &&
               position - cache.start + count <= cache.length;
    };
    if (!inside()) {
        if (!cache.bytes) cache.bytes = static_cast<uint8_t*>(malloc(kCacheBytes));
        if (!cache.bytes) return false;
        uint32_t moved = 0;
        int32_t os_error = 0;
        cache.generation = 0;
        int64_t block =
            cache.statement_start && count <= kFirstBlockBytes ? kFirstBlockBytes : kCacheBytes;
        cache.statement_start = false;
        if (!plat_file_read(file_os_handles[slot], position, cache.bytes,
                            static_cast<uint32_t>(block), &moved, &os_error))
            return false;  // a lock of another opener, say: the direct read decides
        cache.start = position;
        cache.length = moved;
        cache.generation = change_generation;
        if (!inside()) return false;
    }
    memcpy(buffer, cache.bytes + (position - cache.start), static_cast<size_t>(count));
    return true;
}

}  // namespace

int32_t file_alloc_slot() {
    int32_t slot;
    if (free_slot_count > 0) {
        slot = free_slots[--free_slot_count];
    } else {
        if (file_slot_count == slot_capacity) {
            int32_t wanted = slot_capacity == 0 ? 16 : slot_capacity * 2;
            file_slot_table = static_cast<FileSlot*>(
                grow_or_die(file_slot_table, sizeof(FileSlot) * static_cast<size_t>(wanted)));
            file_os_handles = static_cast<PlatFile*>(
                grow_or_die(file_os_handles, sizeof(PlatFile) * static_cast<size_t>(wanted)));
            read_caches = static_cast<ReadCache*>(
                grow_or_die(read_caches, sizeof(ReadCache) * static_cast<size_t>(wanted)));
            slot_capacity = wanted;
        }
        slot = file_slot_count++;
    }
    memset(&file_slot_table[slot], 0, sizeof(FileSlot));
    file_os_handles[slot] = PLAT_NO_FILE;
    read_caches[slot] = ReadCache{nullptr, 0, 0, 0, false};
    file_slot_table[slot].serial = file_slot_serial++;
    return slot;
}

bool file_slot_is_open(int32_t slot) {
    return slot >= 0 && slot < file_slot_count && file_slot_table[slot].open;
}

int32_t file_number_in_use(int32_t n) {
    if (n < 1 || n > FILE_NUMBER_MAX) return FILE_BAD_SLOT;
    grow_number_map(n);
    return file_number_map[n] >= 0 ? 1 : 0;
}

int32_t file_slot_of_number(int32_t n) {
    if (n < 1 || n >= file_number_map_size) return -1;
    return file_number_map[n];
}

int32_t file_lowest_free_number() {
    for (int32_t n = 1; n < file_number_map_size; ++n)
        if (file_number_map[n] < 0) return n;
    return file_number_map_size < 1 ? 1 : file_number_map_size;
}

void file_bind_number(int32_t n, int32_t slot) {
    grow_number_map(n);
    file_number_map[n] = slot;
    file_slot_table[slot].file_number = n;
}

void file_unbind_number(int32_t n) {
    if (n >= 1 && n < file_number_map_size) file_number_map[n] = -1;
}

int32_t file_free_slot(int32_t slot) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    FileSlot& s = file_slot_table[slot];
    s.open = 0;
    if (s.file_number > 0 && file_slot_of_number(s.file_number) == slot)
        file_unbind_number(s.file_number);
    if (free_slot_count == free_slot_capacity) {
        int32_t wanted = free_slot_capacity + 1;
        free_slots = static_cast<int32_t*>(
            grow_or_die(free_slots, sizeof(int32_t) * static_cast<size_t>(wanted)));
        free_slot_capacity = wanted;
    }
    free_slots[free_slot_count++] = slot;
    return 0;
}

int32_t file_close_slot(int32_t slot) {
    int32_t freed = file_free_slot(slot);
    if (freed != 0) return freed;
    FileSlot& s = file_slot_table[slot];
    free(s.record_buffer);
    s.record_buffer = nullptr;
    free(s.field_strings);
    s.field_strings = nullptr;
    s.field_count = 0;
    if (s.com.port != 0)
        dev_close_com_port(slot);
    else
        plat_file_close(file_os_handles[slot]);
    file_os_handles[slot] = PLAT_NO_FILE;
    free(read_caches[slot].bytes);
    read_caches[slot] = ReadCache{nullptr, 0, 0, 0, false};
    ++change_generation;
    return 0;
}

int32_t file_open_slot(const char* name, int32_t access, int32_t deny, int32_t disposition) {
    ++change_generation;  // an open may empty a file
    int32_t slot = file_alloc_slot();
    {
        FileSlot& s = file_slot_table[slot];
        s.can_read = (access & 1) != 0;
        s.can_write = (access & 2) != 0;
        s.deny_read = (deny & 1) != 0;
        s.deny_write = (deny & 2) != 0;
        s.position = 0;
    }
    // A slot is "open" for the free routines only once it holds a handle; until then
    // it goes back to the stack through this path.
    auto give_back = [slot](int32_t code) {
        file_slot_table[slot].open = 1;
        file_free_slot(slot);
        return code;
    };

    size_t name_length = strlen(name);
    int32_t com = dev_parse_com_options(reinterpret_cast<const uint8_t*>(name),
                                        static_cast<int32_t>(name_length), slot);
    if (com < 0) return give_back(FILE_BAD_COM_OPTIONS);
    if (com > 0 && file_slot_table[slot].com.port != 0) {
        if (!dev_open_com_port(slot)) return give_back(FILE_NOT_READY);
        file_slot_table[slot].open = 1;
        return slot;
    }

    uint32_t want = (access & 1 ? PLAT_FILE_READ : 0) | (access & 2 ? PLAT_FILE_WRITE : 0);
    uint32_t share = share_of(deny);
    PlatFileCreation creation =
        disposition == FILE_OPEN_EXISTING ? PLAT_OPEN_EXISTING : PLAT_OPEN_ALWAYS;
    int32_t os_error = 0;
    PlatFile file = plat_file_open(name, want, share, creation, &os_error);
    if (file != PLAT_NO_FILE && disposition == FILE_CREATE_EMPTY) {
        int64_t size = 0;
        if (!plat_file_size(file, &size, &os_error) || size != 0) {
            plat_file_close(file);
            file = plat_file_open(name, want, share, PLAT_TRUNCATE_EXISTING, &os_error);
        }
    }
    if (file == PLAT_NO_FILE && disposition == FILE_OPEN_FALLBACK) {
        file = plat_file_open(name, PLAT_FILE_READ, share, PLAT_OPEN_ALWAYS, &os_error);
        if (file != PLAT_NO_FILE) {
            file_slot_table[slot].can_read = 1;
            file_slot_table[slot].can_write = 0;
        } else {
            file = plat_file_open(name, PLAT_FILE_WRITE, share, PLAT_OPEN_ALWAYS, &os_error);
            if (file != PLAT_NO_FILE) {
                file_slot_table[slot].can_read = 0;
                file_slot_table[slot].can_write = 1;
            }
        }
    }
    if (file == PLAT_NO_FILE) return give_back(open_code(os_error));
    file_os_handles[slot] = file;
    file_slot_table[slot].open = 1;
    for (int32_t other = 0; other < file_slot_count; ++other) {
        FileSlot& o = file_slot_table[other];
        if (other != slot && o.open && o.com.port == 0 &&
            plat_file_same(file, file_os_handles[other])) {
            o.shares_file = 1;
            file_slot_table[slot].shares_file = 1;
        }
    }
    if (disposition == FILE_CREATE_EMPTY) note_end_moved(slot);
    return slot;
}

int32_t file_seek_slot(int32_t slot, int64_t position) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    if (position < 0) return FILE_NEGATIVE;
    // On a port this sets the count alone: nothing in its stream moves.
    file_slot_table[slot].position = position;
    return 0;
}

int32_t file_unread_slot(int32_t slot, const void* data, int64_t count) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    FileSlot& s = file_slot_table[slot];
    if (count < 0) return FILE_NEGATIVE;
    if (s.com.port == 0) return file_seek_slot(slot, s.position - count);
    // A SEEK may have set the count below what was read since: it stops at 0.
    dev_com_unread(slot, data, count);
    s.position = s.position > count ? s.position - count : 0;
    return 0;
}

int64_t file_tell_slot(int32_t slot) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    return file_slot_table[slot].position;
}

int32_t file_write_slot(int32_t slot, int64_t position, const void* data, int64_t count) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    FileSlot& s = file_slot_table[slot];
    if (!s.can_write) return FILE_WRONG_ACCESS;
    if (count < 0) return FILE_NEGATIVE;
    if (s.com.port != 0) {
        int64_t moved = count > 0 ? dev_com_write(slot, data, count) : 0;
        if (moved < 0) return FILE_IO_FAILED;
        s.position += moved;
        return moved < count ? FILE_SHORT_WRITE : 0;
    }
    note_statement_start(slot, s);
    if (position != FILE_CURRENT_POSITION) {
        int32_t sought = file_seek_slot(slot, position);
        if (sought != 0) return sought;
    }
    ++change_generation;
    if (count > 0) note_end_moved(slot);
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0) {
        int64_t piece = count > kPieceBytes ? kPieceBytes : count;
        uint32_t moved = 0;
        int32_t os_error = 0;
        if (!plat_file_write(file_os_handles[slot], s.position, in, static_cast<uint32_t>(piece),
                             &moved, &os_error)) {
            // A write that the system stopped partway (a full disk, a file-size
            // limit): the bytes it put in the file are passed, so that the next write
            // follows them instead of writing over them.
            s.position += moved;
            note_written(s, in, moved);
            return transfer_code(os_error);
        }
        s.position += moved;
        note_written(s, in, moved);
        in += moved;
        count -= moved;
        if (moved < piece) return FILE_SHORT_WRITE;
    }
    return 0;
}

int32_t file_replace_slot(int32_t slot, const void* data, int64_t count) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    FileSlot& s = file_slot_table[slot];
    if (!s.can_write || s.com.port != 0) return FILE_WRONG_ACCESS;
    if (count < 0) return FILE_NEGATIVE;
    if (count > kPieceBytes) return FILE_IO_FAILED;
    ++change_generation;
    note_end_moved(slot);
    int32_t os_error = 0;
    if (!plat_file_replace(file_os_handles[slot], data, static_cast<uint32_t>(count), &os_error))
        return os_error == PLAT_ERROR_LOCK_VIOLATION ? FILE_LOCKED : transfer_code(os_error);
    s.position = count;
    return 0;
}

void file_slot_begin_reading(int32_t slot) {
    if (slot < 0 || slot >= file_slot_count) return;
    read_caches[slot].generation = 0;
    read_caches[slot].statement_start = true;
}

int32_t file_read_slot(int32_t slot, int64_t position, void* buffer, int64_t count) {
    last_read_count = 0;
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    FileSlot& s = file_slot_table[slot];
    if (!s.can_read) return FILE_WRONG_ACCESS;
    if (count < 0) return FILE_NEGATIVE;
    if (s.com.port != 0) {
        int64_t moved = count > 0 ? dev_com_read(slot, buffer, count) : 0;
        if (moved < 0) return FILE_IO_FAILED;
        s.position += moved;
        last_read_count = moved;
        if (moved < count) {
            memset(static_cast<uint8_t*>(buffer) + moved, 0, static_cast<size_t>(count - moved));
            s.end_reached = 1;
            return FILE_SHORT_READ;
        }
        s.end_reached = 0;
        return 0;
    }
    note_statement_start(slot, s);
    if (position != FILE_CURRENT_POSITION) {
        int32_t sought = file_seek_slot(slot, position);
        if (sought != 0) return sought;
    }
    if (s.mode == FILE_MODE_INPUT && count > 0 && count <= kCacheBytes &&
        read_from_cache(slot, buffer, count)) {
        s.position += count;
        last_read_count = count;
        s.end_reached = 0;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t piece = count > kPieceBytes ? kPieceBytes : count;
        uint32_t moved = 0;
        int32_t os_error = 0;
        if (!plat_file_read(file_os_handles[slot], s.position, out, static_cast<uint32_t>(piece),
                            &moved, &os_error))
            return transfer_code(os_error);
        s.position += moved;
        last_read_count += moved;
        if (moved < piece) {
            memset(out + moved, 0, static_cast<size_t>(piece - moved));
            s.end_reached = 1;
            return FILE_SHORT_READ;
        }
        out += moved;
        count -= moved;
    }
    s.end_reached = 0;
    return 0;
}

int64_t file_last_read_count() {
    return last_read_count;
}

int64_t file_peek_slot(int32_t slot, void* buffer, int64_t count) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    const FileSlot& s = file_slot_table[slot];
    if (!s.can_read || s.com.port != 0) return FILE_WRONG_ACCESS;
    if (count < 0 || count > kPieceBytes) return FILE_NEGATIVE;
    uint32_t moved = 0;
    int32_t os_error = 0;
    if (!plat_file_read(file_os_handles[slot], s.position, buffer, static_cast<uint32_t>(count),
                        &moved, &os_error))
        return transfer_code(os_error);
    return moved;
}

void file_note_statement_start(int32_t slot) {
    if (file_slot_is_open(slot) && file_slot_table[slot].com.port == 0)
        note_statement_start(slot, file_slot_table[slot]);
}

void file_cut_before_size(int32_t slot) {
    if (!file_slot_is_open(slot)) return;
    FileSlot& s = file_slot_table[slot];
    if (s.com.port != 0) return;
    if (s.rerun_cut_end != 0 && file_running_within(s.rerun_cut_statement)) cut_failed_run(slot);
    if (s.shares_file) cut_for_other_numbers(slot);
}

void file_rerun_statement(uint64_t statement) {
    for (int32_t slot = 0; slot < file_slot_count; ++slot) {
        FileSlot& s = file_slot_table[slot];
        // A port's slot never notes a start: its stream cannot go back (what a reading
        // statement took is handed back to it below).
        if (!s.open) continue;
        if (s.statement_start.statement == statement) {
            back_to_statement_start(slot);
            continue;
        }
        // A rerun that failed again before it wrote to the file hands on to its own
        // rerun its place over its failed run's bytes (APPEND) and their cut.
        if (s.own_bytes_end != 0 && s.own_bytes_statement == statement)
            s.own_bytes_statement = rt_transfer_statement();
        if (s.rerun_cut_end != 0 && s.rerun_cut_statement == statement)
            s.rerun_cut_statement = rt_transfer_statement();
    }
    file_give_back_port_reads(statement);
}

void file_forget_statement_start(int32_t slot) {
    if (!file_slot_is_open(slot)) return;
    FileSlot& s = file_slot_table[slot];
    if (in_running_routine() && keep_caller_note(s)) {
        // A routine's SEEK: for its caller the routine found the slot here.
        StatementStart noted = s.statement_start;
        start_statement_here(slot, s, 0);
        kept_notes.back().routine = s.statement_start;
        s.statement_start = noted;
    }
    s.statement_start.statement = 0;
}

void file_enter_routine(uint64_t caller, bool caller_moved, uint64_t routine, bool in_routine) {
    routine_frames.push_back(RoutineFrame{caller, caller_moved ? uint8_t{1} : uint8_t{0},
                                          kept_notes.size(), routine,
                                          in_routine ? uint8_t{1} : uint8_t{0}});
}

bool file_running_within(uint64_t statement) {
    if (rt_transfer_statement() == statement) return true;
    for (size_t i = running_frames(); i < routine_frames.size(); ++i)
        if (routine_frames[i].caller_moved && routine_frames[i].caller == statement) return true;
    return false;
}

void file_leave_routine() {
    if (routine_frames.empty()) return;
    RoutineFrame frame = routine_frames.back();
    routine_frames.pop_back();
    size_t outer_first = routine_frames.empty() ? 0 : routine_frames.back().first_note;
    size_t kept_to = frame.first_note;  // the notes before it stay kept
    for (size_t i = frame.first_note; i < kept_notes.size(); ++i) {
        KeptNote kept = kept_notes[i];
        if (!file_slot_is_open(kept.slot) || file_slot_table[kept.slot].serial != kept.slot_serial)
            continue;
        FileSlot& s = file_slot_table[kept.slot];
        if (frame.caller_moved && kept.caller.statement == frame.caller) {
            s.statement_start = kept.caller;
        } else {
            // The caller had not moved the slot: it starts where the routine found it
            // (its first move, given a serial now when it had none).
            s.statement_start = kept.routine;
            s.statement_start.statement = rt_transfer_statement();
        }
        // A routine called by another routine's statement: for the outer routine's
        // caller, the slot's first move within the outer routine is this one, unless
        // the outer routine had moved it before.
        if (frame.in_routine && !routine_frames.empty() &&
            !kept_note_of(kept.slot, kept.slot_serial, outer_first, frame.first_note))
            kept_notes[kept_to++] = kept;
    }
    kept_notes.resize(kept_to);
}

int64_t file_slot_size(int32_t slot) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    if (file_slot_table[slot].com.port != 0) return 0;  // a port holds no bytes of its own
    int64_t size = 0;
    int32_t os_error = 0;
    if (!plat_file_size(file_os_handles[slot], &size, &os_error)) return FILE_WRONG_ACCESS;
    return size;
}

int32_t file_slot_at_eof(int32_t slot) {
    if (file_slot_is_open(slot) && file_slot_table[slot].com.port != 0)
        return file_slot_table[slot].end_reached ? 1 : 0;
    int64_t size = file_slot_size(slot);
    if (size == FILE_BAD_SLOT) return FILE_BAD_SLOT;
    if (size < 0) return static_cast<int32_t>(size);
    return file_slot_table[slot].position >= size ? 1 : 0;
}

int32_t file_slot_short_read(int32_t slot) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    return file_slot_table[slot].end_reached ? 1 : 0;
}

namespace {

// The byte range of a lock or unlock: first -1 is 0, last -1 through any end.
int32_t lock_range(int64_t first, int64_t last, uint64_t* offset, uint64_t* length) {
    if (first == -1) first = 0;
    if (first < 0 || (last < 0 && last != -1)) return FILE_NEGATIVE;
    *offset = static_cast<uint64_t>(first);
    *length = last == -1 ? ~uint64_t{0} : static_cast<uint64_t>(last) - *offset + 1;
    return 0;
}

int32_t lock_code(int32_t os_error) {
    return os_error == PLAT_ERROR_ACCESS_DENIED || os_error == PLAT_ERROR_LOCK_VIOLATION ||
                   os_error == PLAT_ERROR_NOT_LOCKED
               ? FILE_DENIED
               : FILE_IO_FAILED;
}

}  // namespace

namespace {

// LOCK or UNLOCK of bytes first to last of a slot's file.
int32_t change_slot_lock(int32_t slot, int64_t first, int64_t last, bool lock) {
    if (!file_slot_is_open(slot)) return FILE_BAD_SLOT;
    uint64_t offset, length;
    int32_t range = lock_range(first, last, &offset, &length);
    if (range != 0) return range;
    ++change_generation;
    int32_t os_error = 0;
    bool done = lock ? plat_file_lock(file_os_handles[slot], offset, length, &os_error)
                     : plat_file_unlock(file_os_handles[slot], offset, length, &os_error);
    return done ? 0 : lock_code(os_error);
}

}  // namespace

int32_t file_lock_slot_range(int32_t slot, int64_t first, int64_t last) {
    return change_slot_lock(slot, first, last, true);
}

int32_t file_unlock_slot_range(int32_t slot, int64_t first, int64_t last) {
    return change_slot_lock(slot, first, last, false);
}

int32_t file_error_of_result(int32_t result) {
    switch (result) {
        case FILE_BAD_SLOT:
            return 258;
        case FILE_WRONG_ACCESS:
            return 54;
        case FILE_NEGATIVE:
            return 5;
        case FILE_DENIED:
        case FILE_LOCKED:
            return 70;
        default:
            return 75;
    }
}
