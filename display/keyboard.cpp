// The key model. Every key goes through one press routine and one release routine:
// they keep the held keys, the key-event ring, the emulated BIOS keyboard buffer and
// flags in ConventionalMemory and the port-&H60 scan-code queue, and on the way act
// on Break and Pause, count key traps (core/event_traps) and type soft keys. The
// freeglut callbacks, the window hook and the housekeeping thread's lock-key polling
// call them holding kbd_lock; the program thread reads the BIOS buffer and the ring
// without it (one reader each, separate indices) and the held keys and the port
// queue with it. Lock-key states come from the platform (Xkb on a private
// connection); the translation table is display/key_translation.cpp.
#include "display/keyboard.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "screen/key_bar.h"

std::mutex kbd_lock;
void (*kbd_after_trap_count_hook)() = nullptr;
int32_t kbd_pending_companion = 0;

namespace {

// ---- Held keys: codes and their companions, grown one entry at a time ----
struct HeldKeyList {
    int32_t* codes;
    int32_t* companions;
    int32_t count;
    int32_t capacity;
};
HeldKeyList held_keys{};

// ---- Key-event ring: one reader (program thread), one writer (kbd_lock holder) ----
constexpr int32_t kRingEntries = 8192;
constexpr int32_t kRingMask = 0x1FFF;
struct KeyEventEntry {
    std::atomic<int32_t> code;    // KeyCode pressed, negated when released
    std::atomic<int32_t> keypad;  // 1 when the key came from the numeric keypad
};
KeyEventEntry key_event_ring[kRingEntries];
std::atomic<int32_t> ring_write{0};
std::atomic<int32_t> ring_read{0};

// ---- Port &H60 queue ----
struct ScanCodeBuffer {
    uint8_t bytes[256];
    int32_t count;
};
ScanCodeBuffer scan_queue{};

// ---- Keys whose press a trap or a soft key consumed: their release is consumed
// too. One entry per key however often it repeats, so a held trapped key cannot
// fill the list nor swallow later releases. ----
constexpr int32_t kSwallowedEntries = 256;
int32_t swallowed_releases[kSwallowedEntries];
int32_t swallowed_top = -1;

bool unicode_input_mark = false;
// The code-page byte of the character beyond ASCII that the next press types, 0 when
// it types none; taken by each press like the Unicode-input mark.
uint8_t symbol_input_mark = 0;
bool typing_soft_key = false;
// Modifiers reported by the window hook's event for the next press.
bool forced_shift = false;
bool forced_ctrl = false;
// Scroll Lock state last read from the system: followed only when it changes, since
// many X servers never light the indicator while the key still toggles our state.
int32_t seen_scroll_lock = -1;
// Counts every change of the held-key list (written under kbd_lock). The lock-key
// resynchronisation takes the lock only when this or the system's lock states
// changed since its last look: an idle pass costs no lock.
std::atomic<uint32_t> held_changes{0};
uint32_t resync_seen_changes = 0;
PlatKeyboardState resync_seen_state{};
bool resync_seen_valid = false;

// ---- The emulated BIOS keyboard buffer and flags ----
constexpr uint32_t kBiosBase = 0x400;
constexpr uint32_t kBiosHead = 0x41A;
constexpr uint32_t kBiosTail = 0x41C;
constexpr uint8_t kBufferFirst = 30;  // offsets of the first and last cell from 0x400
constexpr uint8_t kBufferLast = 60;
constexpr uint32_t kFlags1 = 0x417;
constexpr uint32_t kFlags2 = 0x418;
constexpr uint32_t kFlags3 = 0x496;

// Beside each cell, out of the emulated memory: the code-page byte of a character
// typed beyond ASCII that the cell holds, 0 for any other key. The BIOS bytes of such
// a character are those of the key with its byte (♪ is 13 with Enter's make code),
// so only this tells the line editor that it is a character and not a command.
// Written with the cell before the tail moves on, read with it before the head does.
std::atomic<uint8_t> symbol_cells[16];
// Key waits of the program thread running now (kbd_begin_key_wait), and the clock
// when the last one ended.
std::atomic<int32_t> key_waits{0};
std::atomic<int64_t> key_wait_ended_ms{INT64_MIN / 2};
// A key wait that ended this recently still holds keys back: a program that reads
// one key at a time (INPUT$(1) in a loop) is back in the next wait long before, and
// keys handed over in between would meet a full buffer and be dropped.
constexpr int64_t kKeyWaitGraceMs = 100;
// The program's requests that the window thread hand over every key it holds back
// (kbd_hand_over_held_keys), and the last request it answered.
std::atomic<int32_t> hand_over_requests{0};
std::atomic<int32_t> hand_over_answered{0};
// 1 from the start of a hand-over with keys queued until one leaves the window's
// queue empty: while it is 0 no key is held back.
std::atomic<int32_t> keys_in_window_queue{0};
// An INKEY$ that finds the buffer empty while keys are held back asks for one
// hand-over that begins after its look; each hand-over answers, at its end, the
// requests made before it began. Counts that wrap: compared by their difference.
std::atomic<uint32_t> inkey_requests{0};
std::atomic<uint32_t> inkey_answered{0};
// Window thread: the requests the running hand-over answers.
uint32_t inkey_requests_seen = 0;
// The thread handing over a queued press that may wait in its queue for room in the
// buffer (kbd_begin_room_checked_press), and whether the key model refused it.
thread_local bool room_checked_press = false;
thread_local bool press_refused = false;

std::atomic_ref<uint8_t> bios_byte(uint32_t offset) {
    return mem_shared_byte(&mem_conventional[offset]);
}

// A head or tail that a POKE put outside the cells (or between two) is taken as the
// first cell, so neither side ever reads or writes past the buffer.
uint8_t buffer_cursor(uint32_t offset, std::memory_order order) {
    uint8_t value = bios_byte(offset).load(order);
    return value < kBufferFirst || value > kBufferLast ? kBufferFirst
                                                       : static_cast<uint8_t>(value & ~1u);
}

uint8_t next_cell(uint8_t cursor) {
    return cursor + 2 > kBufferLast ? kBufferFirst : static_cast<uint8_t>(cursor + 2);
}

std::atomic<uint8_t>& symbol_cell(uint8_t cursor) {
    return symbol_cells[(cursor - kBufferFirst) / 2];
}

static_assert(KBD_BUFFER_CELLS == kBiosBase + kBufferFirst &&
              KBD_BUFFER_CELL_BYTES == kBufferLast + 2 - kBufferFirst);

// True while keys are held back for room in the buffer (a key wait runs, or one
// ended a moment ago) and the buffer has room for fewer than `cells` more keys.
bool short_of_room(int32_t cells) {
    if (key_waits.load() == 0) {
        int64_t since = sys_get_ticks_ms() - key_wait_ended_ms.load();
        if (since < 0 || since >= kKeyWaitGraceMs) return false;
    }
    uint8_t tail = buffer_cursor(kBiosTail, std::memory_order_relaxed);
    uint8_t head = buffer_cursor(kBiosHead, std::memory_order_acquire);
    int32_t waiting = ((tail - head + KBD_BUFFER_CELL_BYTES) % KBD_BUFFER_CELL_BYTES) / 2;
    return 15 - waiting < cells;
}

// Program thread, outside its own key waits, when INKEY$ found the buffer empty: keys
// the window thread holds back for room were typed before that look, so they go
// over before the answer. Asks for a hand-over that begins after the look and waits
// for its end (or for the window's queue to be empty, or the stop); that hand-over
// leaves the buffer full or nothing held back. True when it waited.
bool wait_for_held_keys() {
    if (keys_in_window_queue.load() == 0 || key_waits.load() != 0) return false;
    uint32_t request = inkey_requests.fetch_add(1) + 1;
    for (;;) {
        int32_t seen = sys_wake_count();
        if (rt_stopping() || keys_in_window_queue.load() == 0 ||
            inkey_answered.load() - request < 0x80000000u)
            return true;
        sys_sleep_unless_woken(seen, kSysWaitStepMs);
    }
}

// Stores one key; a full buffer (15 keys waiting) drops it. `symbol`: the code-page
// byte of a character typed beyond ASCII, 0 for any other key.
void store_bios_key(int32_t ascii, int32_t scan, uint8_t symbol = 0) {
    uint8_t tail = buffer_cursor(kBiosTail, std::memory_order_relaxed);
    uint8_t head = buffer_cursor(kBiosHead, std::memory_order_acquire);
    uint8_t next = next_cell(tail);
    if (next == head) return;
    bios_byte(kBiosBase + tail).store(static_cast<uint8_t>(ascii), std::memory_order_relaxed);
    bios_byte(kBiosBase + tail + 1).store(static_cast<uint8_t>(scan), std::memory_order_relaxed);
    symbol_cell(tail).store(ascii != 0 ? symbol : 0, std::memory_order_relaxed);
    bios_byte(kBiosTail).store(next, std::memory_order_release);
}

// ---- Codes ----
bool is_character(int32_t c) {
    return c >= 1 && c <= 255;
}
bool is_keypad(int32_t c) {
    return (c >= KBD_KEYPAD_NUM_0 && c <= KBD_KEYPAD_ENTER) ||
           (c >= KBD_KEYPAD_NAV_0 && c <= KBD_KEYPAD_NAV_0 + 10);
}
bool is_extended(int32_t c) {
    return c >= 256 && c <= 0xFFFF;
}

// The table row of a keypad or extended code.
int32_t key_row(int32_t c) {
    if (c >= KBD_KEYPAD_NUM_0 && c <= KBD_KEYPAD_ENTER) return 512 + (c - KBD_KEYPAD_NUM_0);
    if (c >= KBD_KEYPAD_NAV_0 && c <= KBD_KEYPAD_NAV_0 + 10) return 512 + (c - KBD_KEYPAD_NAV_0);
    return 256 + (c >> 8);
}

// The make code of a character, keypad or extended key whatever it stores; 0 else.
int32_t make_code_of(int32_t c) {
    if (is_character(c)) return kbd_key_table[c].v[1];
    if (is_keypad(c) || is_extended(c)) return kbd_key_table[key_row(c)].v[1];
    return 0;
}

// Modifier and lock keys: make code, class (trap flag bits) and extended flag.
struct ModifierKey {
    int32_t code;
    int32_t scan;
    int32_t key_class;
    bool extended;
};
constexpr ModifierKey kModifierKeys[] = {
    {KBD_LEFT_SHIFT, 42, 3, false},      {KBD_RIGHT_SHIFT, 54, 3, false},
    {KBD_LEFT_ALT, 56, 8, false},        {KBD_RIGHT_ALT, 56, 8, true},
    {KBD_LEFT_CTRL, 29, 4, false},       {KBD_RIGHT_CTRL, 29, 4, true},
    {KBD_NUM_LOCK, 69, 32, false},       {KBD_CAPS_LOCK, 58, 64, false},
    {KBD_SCROLL_LOCK_KEY, 70, 0, false},
};

const ModifierKey* find_modifier(int32_t c) {
    for (const ModifierKey& key : kModifierKeys)
        if (key.code == c) return &key;
    return nullptr;
}

// The keys of the grey block (and keypad / and Enter) that a PC marks as extended.
constexpr int32_t kExtendedMarked[] = {0x4B00, 0x4800, 0x4D00,           0x5000,
                                       0x5200, 0x4700, 0x4900,           0x5300,
                                       0x4F00, 0x5100, KBD_KEYPAD_SLASH, KBD_KEYPAD_ENTER};

// Keypad codes as the key-event ring gives them.
constexpr int32_t kKeypadNumTranslation[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', '.', '/', '*', '-', '+', 13};
constexpr int32_t kKeypadNavTranslation[11] = {0x5200, 0x4F00, 0x5000, 0x5100, 0x4B00, 0x4C00,
                                               0x4D00, 0x4700, 0x4800, 0x4900, 0x5300};

struct Translated {
    int32_t code;
    int32_t keypad;
};

Translated translate(int32_t c) {
    if (c >= KBD_KEYPAD_NUM_0 && c <= KBD_KEYPAD_ENTER)
        return {kKeypadNumTranslation[c - KBD_KEYPAD_NUM_0], 1};
    if (c >= KBD_KEYPAD_NAV_0 && c <= KBD_KEYPAD_NAV_0 + 10)
        return {kKeypadNavTranslation[c - KBD_KEYPAD_NAV_0], 1};
    return {c, 0};
}

// The keypad twin of a character or extended key, for the held-key lookup; 0 none.
int32_t keypad_alias(int32_t c) {
    switch (c) {
        case 13:
            return KBD_KEYPAD_ENTER;
        case '*':
            return KBD_KEYPAD_STAR;
        case '+':
            return KBD_KEYPAD_PLUS;
        case '-':
            return KBD_KEYPAD_MINUS;
        case '.':
            return KBD_KEYPAD_NUM_POINT;
        case '/':
            return KBD_KEYPAD_SLASH;
        default:
            break;
    }
    if (c >= '0' && c <= '9') return KBD_KEYPAD_NUM_0 + (c - '0');
    if (is_extended(c)) {
        // Scans 71 to 83 in order; 74 and 78 (keypad - and +) have no twin here.
        constexpr int32_t kNavNumber[13] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0, 10};
        int32_t scan = c >> 8;
        if (scan >= 71 && scan <= 83 && kNavNumber[scan - 71] >= 0)
            return KBD_KEYPAD_NAV_0 + kNavNumber[scan - 71];
    }
    return 0;
}

int32_t held_index(int32_t c) {
    for (int32_t i = 0; i < held_keys.count; ++i)
        if (held_keys.codes[i] == c) return i;
    return -1;
}

bool held(int32_t c) {
    return held_index(c) >= 0;
}

// The modifier state a press sees.
struct Modifiers {
    bool shift, ctrl, alt, num_lock, caps_lock;
};

Modifiers current_modifiers() {
    return Modifiers{held(KBD_LEFT_SHIFT) || held(KBD_RIGHT_SHIFT) || forced_shift,
                     held(KBD_LEFT_CTRL) || held(KBD_RIGHT_CTRL) || forced_ctrl,
                     held(KBD_LEFT_ALT) || held(KBD_RIGHT_ALT), held(KBD_NUM_LOCK),
                     held(KBD_CAPS_LOCK)};
}

void append_key_event(int32_t code, int32_t keypad) {
    int32_t write = ring_write.load(std::memory_order_relaxed);
    int32_t next = (write + 1) & kRingMask;
    if (next == ring_read.load()) {  // full: the oldest event is dropped
        int32_t read = next;
        ring_read.compare_exchange_strong(read, (read + 1) & kRingMask);
    }
    key_event_ring[write].code.store(code, std::memory_order_relaxed);
    key_event_ring[write].keypad.store(keypad, std::memory_order_relaxed);
    ring_write.store(next, std::memory_order_release);
}

void remember_swallowed(int32_t c) {
    for (int32_t i = 0; i <= swallowed_top; ++i)
        if (swallowed_releases[i] == c) return;  // a repeat of a key already remembered
    for (int32_t i = 0; i <= swallowed_top; ++i) {
        if (swallowed_releases[i] == 0) {
            swallowed_releases[i] = c;
            return;
        }
    }
    if (swallowed_top < kSwallowedEntries - 1) swallowed_releases[++swallowed_top] = c;
}

bool take_swallowed(int32_t c) {
    for (int32_t i = 0; i <= swallowed_top; ++i) {
        if (swallowed_releases[i] == c) {
            swallowed_releases[i] = 0;
            while (swallowed_top >= 0 && swallowed_releases[swallowed_top] == 0) --swallowed_top;
            return true;
        }
    }
    return false;
}

// Step 9: the first armed KeySlot that the key matches, or -1.
int32_t match_key_trap(int32_t c, const Translated& t, int32_t scan, int32_t key_class,
                       bool extended, const Modifiers& m) {
    auto armed = [](const KeySlot& slot) {
        return slot.head.state.load() != RT_TRAP_OFF && slot.head.handler.load() != 0;
    };
    if (scan != 0) {
        for (int32_t i = 0; i < 32; ++i) {
            const KeySlot& slot = rt_key_slots[i];
            if (slot.scan_code != scan || !armed(slot)) continue;
            uint8_t flags = slot.shift_flags;
            if (!(key_class & 3) && ((flags & 3) != 0) != m.shift) continue;
            if (!(key_class & 4) && ((flags & 4) != 0) != m.ctrl) continue;
            if (!(key_class & 8) && ((flags & 8) != 0) != m.alt) continue;
            if (!(key_class & 32) && (flags & 32) && !m.num_lock) continue;
            if (!(key_class & 64) && (flags & 64) && !m.caps_lock) continue;
            if (((flags & 128) != 0) != extended) continue;
            return i;
        }
    }
    for (int32_t i = 0; i < 32; ++i) {
        const KeySlot& slot = rt_key_slots[i];
        if (armed(slot) && (slot.key_code == t.code || slot.alt_key_code == c)) return i;
    }
    return -1;
}

// Step 10: true when the key is bound to a soft-key text (which is then typed).
bool type_soft_key(int32_t c, const Translated& t) {
    if (typing_soft_key) return false;  // a soft-key text never types another one
    for (int32_t i = 0; i < 32; ++i) {
        const KeySlot& slot = rt_key_slots[i];
        if (slot.key_code != t.code && slot.alt_key_code != c) continue;
        uint8_t text[15];
        int32_t length = kbd_soft_key_text(i, text);
        if (length <= 0) continue;
        // A text that does not fit waits in the window's queue with the keys after
        // it, as a press that finds the buffer full does.
        if (room_checked_press && short_of_room(length)) {
            press_refused = true;
            return true;
        }
        remember_swallowed(c);
        typing_soft_key = true;
        for (int32_t k = 0; k < length; ++k) {
            kbd_char_down(text[k]);
            kbd_char_up(text[k]);
        }
        typing_soft_key = false;
        return true;
    }
    return false;
}

// The value of a table column: 0 stores nothing; a high byte makes an extended key.
void store_table_value(int32_t value, int32_t scan, uint8_t symbol = 0) {
    if (value == 0) return;
    if (value > 0xFF)
        store_bios_key(0, (value >> 8) & 0xFF);
    else
        store_bios_key(value, scan, symbol);
}

// Step 12: the BIOS buffer and the port queue. `symbol`: the code-page byte of a
// character typed beyond ASCII that the press types, else 0.
void store_press(int32_t c, bool unicode, uint8_t symbol, bool ins_was_held, bool scroll_was_held,
                 const Modifiers& m) {
    if (c == KBD_NUL) c = 0;
    if (c >= 0 && c <= 255) {
        const KeyTranslationRow& row = kbd_key_table[c];
        int32_t scan = row.v[1];
        if (scan == 0) {
            store_bios_key(c, 0, symbol);
            return;
        }
        kbd_push_scan_code(scan);
        int32_t column = 2;
        if (m.shift) column = 3;
        if (m.ctrl) column = 4;
        if (m.alt) column = 5;
        bool alt_gr = held(KBD_LEFT_CTRL) && held(KBD_RIGHT_ALT) && !held(KBD_LEFT_ALT) &&
                      !held(KBD_RIGHT_CTRL);
        if (unicode && alt_gr) column = 2;
        store_table_value(row.v[column], scan, symbol);
        return;
    }
    if (is_keypad(c) || is_extended(c)) {
        const KeyTranslationRow& row = kbd_key_table[key_row(c)];
        if (row.v[2] == 0) {
            store_bios_key(0, (c >> 8) & 0xFF);
            return;
        }
        kbd_push_scan_code(row.v[1]);
        if (c == 0x5200 && !ins_was_held && !m.shift && !m.ctrl && !m.alt) {
            if (held(KBD_INSERT_ON))
                kbd_remove_held_key(KBD_INSERT_ON);
            else
                kbd_add_held_key(KBD_INSERT_ON);
            kbd_update_bios_flags();
        }
        bool numeric_keypad = c >= KBD_KEYPAD_NUM_0 && c <= KBD_KEYPAD_NUM_POINT;
        int32_t column = 2;
        if (m.shift) column = 3;
        if (numeric_keypad) column = m.shift ? 9 : 6;
        if (m.ctrl) column = 4;
        if (m.alt) column = 5;
        store_table_value(row.v[column], row.v[1]);
        return;
    }
    if (const ModifierKey* key = find_modifier(c)) {
        kbd_push_scan_code(key->scan);
        if (c == KBD_SCROLL_LOCK_KEY && !scroll_was_held && !m.ctrl) {
            if (held(KBD_SCROLL_LOCK_ON))
                kbd_remove_held_key(KBD_SCROLL_LOCK_ON);
            else
                kbd_add_held_key(KBD_SCROLL_LOCK_ON);
        }
        kbd_update_bios_flags();
    }
}

// Steps 3 to 12 of a press. Returns true when a key trap took the press, which has
// set the wake word then; otherwise the caller sets it afterwards.
bool press_steps(int32_t c, bool unicode, uint8_t symbol, bool ins_was_held, bool scroll_was_held) {
    Modifiers m = current_modifiers();
    // Break.
    if (c == KBD_BREAK || (m.ctrl && (c == KBD_SCROLL_LOCK_KEY || c == KBD_BREAK_WITH_CTRL))) {
        if (run_control.exit_trapped.load())
            run_control.exit_request.fetch_or(2);
        else
            run_control.quit_requested.store(1);
        return false;
    }
    // Pause, and the key that ends it.
    if (c == KBD_PAUSE || (c == KBD_NUM_LOCK && m.ctrl)) {
        run_control.pause_flag.fetch_or(1);
        run_control.event_flag.store(1);
        return false;
    }
    if (run_control.pause_flag.load() & 1) {
        run_control.pause_flag.fetch_and(static_cast<uint8_t>(~1u));
        return false;
    }
    if (c == 13 && m.alt) return false;

    Translated t = translate(c);
    int32_t scan = 0;
    if (is_character(c)) {
        scan = kbd_key_table[c].v[1];
    } else if (is_keypad(c) || is_extended(c)) {
        const KeyTranslationRow& row = kbd_key_table[key_row(c)];
        if (row.v[2] != 0) scan = row.v[1];
    }
    int32_t key_class = 0;
    bool extended = false;
    if (const ModifierKey* key = find_modifier(c)) {
        scan = key->scan;
        key_class = key->key_class;
        extended = key->extended;
    }
    for (int32_t marked : kExtendedMarked)
        if (c == marked) extended = true;

    if (!typing_soft_key) {
        int32_t slot = match_key_trap(c, t, scan, key_class, extended, m);
        if (slot >= 0) {
            // The wake comes before the trap is counted, and not again after it: the
            // handler may start as soon as it is counted, and a SLEEP in the handler
            // must not end on the press that ran it. The SLEEP that the handler
            // interrupts ends on it once the handler returns.
            sys_sleep_wake.store(1);
            if (rt_count_key_trap(slot)) {
                remember_swallowed(c);
                if (kbd_after_trap_count_hook) kbd_after_trap_count_hook();
                return true;
            }
        }
    }
    if (type_soft_key(c, t)) return false;
    append_key_event(t.code, t.keypad);
    store_press(c, unicode, symbol, ins_was_held, scroll_was_held, m);
    return false;
}

void on_key_press(int32_t c) {
    if (c == 0) c = KBD_NUL;
    bool unicode = unicode_input_mark;
    unicode_input_mark = false;
    uint8_t symbol = symbol_input_mark;
    symbol_input_mark = 0;
    bool ins_was_held = c == 0x5200 && held(0x5200);
    bool scroll_was_held = c == KBD_SCROLL_LOCK_KEY && held(KBD_SCROLL_LOCK_KEY);
    bool was_held = held(c);
    kbd_add_held_key(c);
    bool trapped = press_steps(c, unicode, symbol, ins_was_held, scroll_was_held);
    forced_shift = forced_ctrl = false;
    if (press_refused) {
        // Refused before anything of it happened: it comes again from the queue.
        if (!was_held) kbd_remove_held_key(c);
        return;
    }
    if (!trapped) sys_sleep_wake.store(1);
    sys_wake_waits();
}

// The held code a release lets go of: the code itself when held, else a held key
// with the same make code ('A' pressed with Shift is released as 'a' once Shift went
// up first), so that no key stays held after its release.
int32_t released_code(int32_t c) {
    if (held(c)) return c;
    int32_t make = make_code_of(c);
    if (make == 0) return c;
    for (int32_t i = 0; i < held_keys.count; ++i)
        if (make_code_of(held_keys.codes[i]) == make) return held_keys.codes[i];
    return c;
}

void on_key_release(int32_t c) {
    if (c == 0) c = KBD_NUL;
    c = released_code(c);
    kbd_remove_held_key(c);
    Translated t = translate(c);
    if (take_swallowed(c)) return;
    append_key_event(-t.code, t.keypad);
    if (is_character(c)) {
        const KeyTranslationRow& row = kbd_key_table[c];
        if (row.v[2] != 0) kbd_push_release_scan_code(row.v[1]);
    } else if (is_keypad(c) || is_extended(c)) {
        const KeyTranslationRow& row = kbd_key_table[key_row(c)];
        if (row.v[2] != 0) {
            kbd_push_release_scan_code(row.v[1]);
            if (c == 0x5200) kbd_update_bios_flags();
        }
    } else if (const ModifierKey* key = find_modifier(c)) {
        kbd_push_release_scan_code(key->scan);
        kbd_update_bios_flags();
    }
}

void push_port_byte(uint8_t value) {
    if (scan_queue.count > 0 && scan_queue.bytes[scan_queue.count - 1] == value) return;
    if (scan_queue.count == 256) {
        memmove(scan_queue.bytes, scan_queue.bytes + 1, 255);
        --scan_queue.count;
    }
    scan_queue.bytes[scan_queue.count++] = value;
}

// freeglut special keys and the KeyCodes they stand for (111 is keypad Del with Num
// Lock off).
struct SpecialKey {
    int key;
    int32_t code;
};
constexpr SpecialKey kSpecialKeys[] = {
    {1, 0x3B00},          {2, 0x3C00},           {3, 0x3D00},           {4, 0x3E00},
    {5, 0x3F00},          {6, 0x4000},           {7, 0x4100},           {8, 0x4200},
    {9, 0x4300},          {10, 0x4400},          {11, 0x8500},          {12, 0x8600},
    {100, 0x4B00},        {101, 0x4800},         {102, 0x4D00},         {103, 0x5000},
    {104, 0x4900},        {105, 0x5100},         {106, 0x4700},         {107, 0x4F00},
    {108, 0x5200},        {111, 0x5300},         {112, KBD_LEFT_SHIFT}, {113, KBD_RIGHT_SHIFT},
    {114, KBD_LEFT_CTRL}, {115, KBD_RIGHT_CTRL}, {116, KBD_LEFT_ALT},   {117, KBD_RIGHT_ALT},
};

void on_glut_char(unsigned char key, bool down) {
    std::lock_guard<std::mutex> hold(kbd_lock);
    int32_t k = key;
    // freeglut on X11 reports Caps Lock as Shift: the held keys say what is down.
    Modifiers m = current_modifiers();
    if (m.ctrl) {
        if (k == 10)
            k = 13;
        else if (k >= 1 && k <= 26)
            k += m.shift ? 64 : 96;
    }
    if (k == 127) {
        if (down)
            kbd_code_down(0x5300);
        else
            kbd_code_up(0x5300);
    } else if (down) {
        kbd_char_down(k);
    } else {
        kbd_char_up(k);
    }
}

void on_glut_special(int key, bool down) {
    for (const SpecialKey& special : kSpecialKeys) {
        if (special.key != key) continue;
        std::lock_guard<std::mutex> hold(kbd_lock);
        if (down)
            kbd_code_down(special.code);
        else
            kbd_code_up(special.code);
        return;
    }
}

// Presses or releases a lock key so that its held state follows the system's.
void follow_lock(int32_t code, int32_t companion, bool on) {
    if (on == held(code)) return;
    kbd_pending_companion = companion;
    if (on)
        kbd_code_down(code);
    else
        kbd_code_up(code);
    kbd_pending_companion = 0;
    kbd_update_bios_flags();
}

}  // namespace

// ---- Start-up and housekeeping ----

void kbd_init_scan_code_buffer() {
    std::lock_guard<std::mutex> hold(kbd_lock);
    memset(&scan_queue, 0, sizeof scan_queue);
    scan_queue.bytes[0] = 0x81;  // the release code of Esc
    if (!held_keys.codes) {
        held_keys.codes = static_cast<int32_t*>(malloc(1));
        held_keys.companions = static_cast<int32_t*>(malloc(1));
    }
    held_keys.count = 0;
    held_changes.fetch_add(1);
    memset(swallowed_releases, 0, sizeof swallowed_releases);
    swallowed_top = -1;
    unicode_input_mark = typing_soft_key = forced_shift = forced_ctrl = false;
    symbol_input_mark = 0;
    kbd_pending_companion = 0;
    seen_scroll_lock = -1;
}

void kbd_copy_lock_states() {
    // A lock's change wakes the housekeeping thread, which follows it (step 15 of
    // its pass) even while it sleeps through idle passes. Set once, before the first
    // look starts the thread that calls it.
    if (!plat_lock_change_hook) plat_lock_change_hook = sys_wake_housekeeping;
    PlatKeyboardState state{};
    bool known = plat_keyboard_state(&state, true);
    std::lock_guard<std::mutex> hold(kbd_lock);
    if (known) {
        seen_scroll_lock = state.scroll_lock_on;
        if (state.scroll_lock_on) kbd_add_held_key(KBD_SCROLL_LOCK_ON);
        struct DownKey {
            bool down;
            int32_t companion;
            int32_t code;
        };
        const DownKey keys[] = {
            {state.scroll_lock_down, 302, KBD_SCROLL_LOCK_KEY},
            {state.left_shift_down, 304, KBD_LEFT_SHIFT},
            {state.right_shift_down, 303, KBD_RIGHT_SHIFT},
            {state.left_ctrl_down, 306, KBD_LEFT_CTRL},
            {state.right_ctrl_down, 305, KBD_RIGHT_CTRL},
            {state.left_alt_down, 308, KBD_LEFT_ALT},
            {state.right_alt_down, 307, KBD_RIGHT_ALT},
            {state.caps_lock_on, 301, KBD_CAPS_LOCK},
            {state.num_lock_on, 300, KBD_NUM_LOCK},
        };
        for (const DownKey& key : keys) {
            if (!key.down) continue;
            kbd_pending_companion = key.companion;
            kbd_code_down(key.code);
        }
        kbd_pending_companion = 0;
    }
    kbd_update_bios_flags();
}

void kbd_reset_queues() {
    ring_read.store(ring_write.load());
    bios_byte(kBiosHead).store(kBufferFirst);
    bios_byte(kBiosTail).store(kBufferFirst);
}

void kbd_resync_lock_keys() {
    PlatKeyboardState state{};
    if (!plat_keyboard_state(&state, false)) return;
    uint32_t changes = held_changes.load();
    if (resync_seen_valid && changes == resync_seen_changes &&
        state.caps_lock_on == resync_seen_state.caps_lock_on &&
        state.num_lock_on == resync_seen_state.num_lock_on &&
        state.scroll_lock_on == resync_seen_state.scroll_lock_on)
        return;  // nothing changed on either side since the last look
    std::lock_guard<std::mutex> hold(kbd_lock);
    if (state.scroll_lock_on != seen_scroll_lock) {
        seen_scroll_lock = state.scroll_lock_on;
        if (state.scroll_lock_on != held(KBD_SCROLL_LOCK_ON)) {
            if (state.scroll_lock_on)
                kbd_add_held_key(KBD_SCROLL_LOCK_ON);
            else
                kbd_remove_held_key(KBD_SCROLL_LOCK_ON);
            kbd_update_bios_flags();
        }
    }
    follow_lock(KBD_CAPS_LOCK, 301, state.caps_lock_on);
    follow_lock(KBD_NUM_LOCK, 300, state.num_lock_on);
    // What this look left behind, its own changes included.
    resync_seen_state = state;
    resync_seen_changes = held_changes.load();
    resync_seen_valid = true;
}

// ---- Press and release ----

void kbd_char_down(int32_t code) {
    on_key_press(code);
}
void kbd_char_up(int32_t code) {
    on_key_release(code);
}
void kbd_code_down(int32_t code) {
    on_key_press(code);
}
void kbd_code_up(int32_t code) {
    on_key_release(code);
}

namespace {
int32_t unicode_to_key(uint32_t code_point) {
    if (code_point < 128) return static_cast<int32_t>(code_point);
    int32_t byte = kbd_unicode_to_codepage(code_point);
    if (byte != 0) return byte;
    if (code_point >= 0xFF01 && code_point <= 0xFF5E)
        return static_cast<int32_t>(code_point - 0xFEE0);
    if (code_point == 0x3000) return 32;
    return static_cast<int32_t>(code_point | 0x40000000u);
}
}  // namespace

void kbd_unicode_char_down(uint32_t code_point) {
    unicode_input_mark = true;
    int32_t key = unicode_to_key(code_point);
    // Beyond ASCII the character is what was typed, whatever its byte's key does.
    if (code_point >= 128 && is_character(key)) symbol_input_mark = static_cast<uint8_t>(key);
    kbd_code_down(key);
}

void kbd_unicode_char_up(uint32_t code_point) {
    kbd_code_up(unicode_to_key(code_point));
}

void kbd_note_event_modifiers(bool shift, bool ctrl) {
    forced_shift = shift;
    forced_ctrl = ctrl;
}

void kbd_release_held_modifiers() {
    for (int32_t code : {KBD_RIGHT_SHIFT, KBD_LEFT_SHIFT, KBD_RIGHT_CTRL, KBD_LEFT_CTRL,
                         KBD_RIGHT_ALT, KBD_LEFT_ALT})
        if (held(code)) on_key_release(code);
    forced_shift = forced_ctrl = false;
}

int32_t kbd_is_key_held(int32_t code) {
    if (held(code)) return 1;
    int32_t alias = keypad_alias(code);
    return alias != 0 && held(alias) ? 1 : 0;
}

void kbd_add_held_key(int32_t code) {
    int32_t companion = kbd_pending_companion;
    kbd_pending_companion = 0;
    if (held(code)) return;  // an auto-repeat: the key is held once
    if (held_keys.count == held_keys.capacity) {
        size_t bytes = (static_cast<size_t>(held_keys.capacity) + 1) * sizeof(int32_t);
        auto* codes = static_cast<int32_t*>(realloc(held_keys.codes, bytes));
        if (!codes) return;
        held_keys.codes = codes;
        auto* companions = static_cast<int32_t*>(realloc(held_keys.companions, bytes));
        if (!companions) return;
        held_keys.companions = companions;
        ++held_keys.capacity;
    }
    held_keys.codes[held_keys.count] = code;
    held_keys.companions[held_keys.count] = companion;
    ++held_keys.count;
    held_changes.fetch_add(1);
}

void kbd_remove_held_key(int32_t code) {
    int32_t i = held_index(code);
    if (i < 0) return;
    for (; i + 1 < held_keys.count; ++i) {
        held_keys.codes[i] = held_keys.codes[i + 1];
        held_keys.companions[i] = held_keys.companions[i + 1];
    }
    --held_keys.count;
    held_changes.fetch_add(1);
}

void kbd_release_by_companion(int32_t id) {
    for (int32_t i = 0; i < held_keys.count; ++i) {
        if (held_keys.companions[i] == id) {
            on_key_release(held_keys.codes[i]);
            return;
        }
    }
}

void kbd_update_bios_flags() {
    auto bit = [](int32_t code, int shift) {
        return static_cast<uint8_t>(kbd_is_key_held(code) << shift);
    };
    uint8_t flags1 = bit(KBD_RIGHT_SHIFT, 0) | bit(KBD_LEFT_SHIFT, 1) |
                     static_cast<uint8_t>(
                         (kbd_is_key_held(KBD_RIGHT_CTRL) | kbd_is_key_held(KBD_LEFT_CTRL)) << 2) |
                     static_cast<uint8_t>(
                         (kbd_is_key_held(KBD_RIGHT_ALT) | kbd_is_key_held(KBD_LEFT_ALT)) << 3) |
                     bit(KBD_SCROLL_LOCK_ON, 4) | bit(KBD_NUM_LOCK, 5) | bit(KBD_CAPS_LOCK, 6) |
                     bit(KBD_INSERT_ON, 7);
    uint8_t flags2 = bit(KBD_LEFT_CTRL, 0) | bit(KBD_LEFT_ALT, 1) | bit(KBD_SYS_REQ, 2) |
                     bit(KBD_PAUSE, 3) | bit(KBD_SCROLL_LOCK_KEY, 4) | bit(0x5200, 7);
    uint8_t flags3 = bit(KBD_RIGHT_CTRL, 0) | bit(KBD_RIGHT_ALT, 1) | 0x10;
    bios_byte(kFlags1).store(flags1);
    bios_byte(kFlags2).store(flags2);
    bios_byte(kFlags3).store(flags3);
}

void kbd_push_scan_code(int32_t scan) {
    push_port_byte(static_cast<uint8_t>(scan));
}
void kbd_push_release_scan_code(int32_t scan) {
    push_port_byte(static_cast<uint8_t>(scan + 128));
}

// The soft-key texts are the key bar's private copies, replaced under kbd_lock.
int32_t kbd_soft_key_text(int32_t slot, uint8_t out[15]) {
    if (slot < 0 || slot >= 32) return 0;
    const SoftKeyText& text = scr_soft_key_texts[slot];
    int32_t length = text.length > 15 ? 15 : text.length;
    memcpy(out, text.bytes, static_cast<size_t>(length));
    return length;
}

// ---- freeglut callbacks ----

void kbd_on_glut_char_down(unsigned char key, int, int) {
    on_glut_char(key, true);
}
void kbd_on_glut_char_up(unsigned char key, int, int) {
    on_glut_char(key, false);
}
void kbd_on_glut_special_down(int key, int, int) {
    on_glut_special(key, true);
}
void kbd_on_glut_special_up(int key, int, int) {
    on_glut_special(key, false);
}

// ---- Program thread ----

BasicString* basic_inkey_str() {
    uint8_t symbol = 0;
    return kbd_inkey_symbol_str(&symbol);
}

BasicString* kbd_inkey_symbol_str(uint8_t* symbol) {
    *symbol = 0;
    if (rt_error_pending()) return bstr_new(0, 1);
    plat_sleep_ms(0);  // a program polling INKEY$ lets the other threads run
    uint8_t head = buffer_cursor(kBiosHead, std::memory_order_relaxed);
    uint8_t tail = buffer_cursor(kBiosTail, std::memory_order_acquire);
    if (head == tail) {
        // A program empties the buffer before a question ("Are you sure?") so that
        // no key typed earlier answers it: held-back keys never come after "none".
        if (!wait_for_held_keys()) return bstr_new(0, 1);
        tail = buffer_cursor(kBiosTail, std::memory_order_acquire);
        if (head == tail) return bstr_new(0, 1);
    }
    uint8_t ascii = bios_byte(kBiosBase + head).load(std::memory_order_relaxed);
    uint8_t scan = bios_byte(kBiosBase + head + 1).load(std::memory_order_relaxed);
    // Taken back out, so that a key a POKE puts into this cell later is no symbol.
    *symbol = symbol_cell(head).exchange(0, std::memory_order_relaxed);
    bios_byte(kBiosHead).store(next_cell(head), std::memory_order_release);
    sys_note_key_taken();
    bool extended = ascii == 0 && scan != 0;
    BasicString* result = bstr_new(extended ? 2 : 1, 1);
    if (extended) {
        result->text[0] = 0;
        result->text[1] = scan;
    } else {
        result->text[0] = ascii;
    }
    return result;
}

void kbd_note_cells_written(uint32_t first, uint32_t last) {
    if (first < KBD_BUFFER_CELLS) first = KBD_BUFFER_CELLS;
    if (last > KBD_BUFFER_CELLS + KBD_BUFFER_CELL_BYTES - 1)
        last = KBD_BUFFER_CELLS + KBD_BUFFER_CELL_BYTES - 1;
    for (uint32_t cell = (first - kBiosBase) & ~1u; cell <= last - kBiosBase; cell += 2)
        symbol_cell(static_cast<uint8_t>(cell)).store(0, std::memory_order_relaxed);
}

void kbd_begin_key_wait() {
    key_waits.fetch_add(1);
}

void kbd_end_key_wait() {
    // The time first: a look that sees no wait running sees the time of its end.
    key_wait_ended_ms.store(sys_get_ticks_ms());
    key_waits.fetch_sub(1);
}

bool kbd_hold_keys_back() {
    return short_of_room(1);
}

void kbd_begin_room_checked_press() {
    room_checked_press = true;
    press_refused = false;
}

bool kbd_end_room_checked_press() {
    room_checked_press = false;
    bool refused = press_refused;
    press_refused = false;
    return refused;
}

bool kbd_begin_hand_over() {
    // Stored before the requests and the buffer are looked at: a request that this
    // hand-over does not see finds the mark set and waits for the next one.
    keys_in_window_queue.store(1);
    inkey_requests_seen = inkey_requests.load();
    return hand_over_requests.load() != hand_over_answered.load();
}

void kbd_end_hand_over(bool keys_left) {
    // An INKEY$ that looked before this hand-over began finds what it handed over:
    // keys, or a full buffer when keys are left.
    uint32_t inkey_request = inkey_requests_seen;
    bool answered = false;
    if (!keys_left) {
        keys_in_window_queue.store(0);
        // Every key the window thread had is handed over: that answers every request
        // made so far, also one made after this hand-over began (an INKEY$ that took
        // the last key at once and looked again while a release was still to go
        // over): no press wakes that one any more, so this end must.
        inkey_request = inkey_requests.load();
        int32_t request = hand_over_requests.load();
        if (hand_over_answered.exchange(request) != request) answered = true;
    }
    if (inkey_answered.exchange(inkey_request) != inkey_request) answered = true;
    if (answered) sys_wake_waits();
}

void kbd_hand_over_held_keys() {
    // No grace after the last key wait: a key that comes from now on meets the
    // buffer as it is and is dropped when it is full.
    key_wait_ended_ms.store(INT64_MIN / 2);
    // Nothing held back: no request, since one left unanswered would make the next
    // hand-over with keys hand them all over, a burst in a later key wait with them.
    if (keys_in_window_queue.load() == 0) return;
    int32_t request = hand_over_requests.fetch_add(1) + 1;
    for (;;) {
        int32_t seen = sys_wake_count();
        if (hand_over_answered.load() == request) return;
        if (rt_stopping() || keys_in_window_queue.load() == 0) break;
        sys_sleep_unless_woken(seen, kSysWaitStepMs);
    }
    // The queue emptied without this request being seen (or the threads stop): it is
    // taken back. A hand-over that saw it meanwhile hands everything over, as asked.
    hand_over_answered.store(request);
}

int32_t kbd_pop_key_event() {
    if (rt_error_pending()) return 0;
    int32_t read = ring_read.load();
    if (read == ring_write.load(std::memory_order_acquire)) return 0;
    int32_t code = key_event_ring[read].code.load(std::memory_order_relaxed);
    // A writer that found the ring full may have moved the index meanwhile.
    ring_read.compare_exchange_strong(read, (read + 1) & kRingMask);
    sys_note_key_taken();
    return code;
}

int32_t kbd_test_key_held(int32_t code) {
    if (code <= 0) {
        rt_raise_error(5);
        return 0;
    }
    std::lock_guard<std::mutex> hold(kbd_lock);
    return kbd_is_key_held(code) ? -1 : 0;
}

int32_t kbd_read_scan_port() {
    std::lock_guard<std::mutex> hold(kbd_lock);
    uint8_t value = scan_queue.bytes[0];
    if (scan_queue.count > 0) {
        memmove(scan_queue.bytes, scan_queue.bytes + 1, 255);
        --scan_queue.count;
        // An emptied queue keeps the code just read as its first byte.
        if (scan_queue.count == 0) scan_queue.bytes[0] = value;
    }
    return value;
}
