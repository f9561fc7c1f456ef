// The key model: key codes, held keys, the key-event ring, the emulated BIOS
// keyboard buffer and flags and the scan-code queue of port &H60, fed by the window
// thread's callbacks and hook and by the housekeeping thread's lock-key polling;
// and the program thread's readers: INKEY$, the key-event function, the key-down
// function and the port read.
#pragma once

#include <cstdint>
#include <mutex>

struct BasicString;

// ---- KeyCodes beyond the characters (1-255) and extended keys (scan x 256) ----
constexpr int32_t KBD_PAUSE = 100019;
constexpr int32_t KBD_KEYPAD_NUM_0 = 100256;  // keypad 0-9 with Num Lock on: 100256-100265
constexpr int32_t KBD_KEYPAD_NUM_POINT = 100266;
constexpr int32_t KBD_KEYPAD_SLASH = 100267;
constexpr int32_t KBD_KEYPAD_STAR = 100268;
constexpr int32_t KBD_KEYPAD_MINUS = 100269;
constexpr int32_t KBD_KEYPAD_PLUS = 100270;
constexpr int32_t KBD_KEYPAD_ENTER = 100271;
constexpr int32_t KBD_BREAK_WITH_CTRL = 100296;  // Break when a Ctrl is held
constexpr int32_t KBD_NUM_LOCK = 100300;         // held while Num Lock is on
constexpr int32_t KBD_CAPS_LOCK = 100301;        // held while Caps Lock is on
constexpr int32_t KBD_SCROLL_LOCK_KEY = 100302;
constexpr int32_t KBD_RIGHT_SHIFT = 100303;
constexpr int32_t KBD_LEFT_SHIFT = 100304;
constexpr int32_t KBD_RIGHT_CTRL = 100305;
constexpr int32_t KBD_LEFT_CTRL = 100306;
constexpr int32_t KBD_RIGHT_ALT = 100307;
constexpr int32_t KBD_LEFT_ALT = 100308;
constexpr int32_t KBD_SYS_REQ = 100317;
constexpr int32_t KBD_BREAK = 100318;
constexpr int32_t KBD_KEYPAD_NAV_0 = 200000;    // keypad with Num Lock off: 200000-200010
constexpr int32_t KBD_SCROLL_LOCK_ON = 200011;  // pseudo key
constexpr int32_t KBD_INSERT_ON = 200012;       // pseudo key
constexpr int32_t KBD_NUL = 200013;             // the NUL character inside the routines

// ---- The key translation table ----
// Rows: characters 0-255, 256 + the scan byte of an extended key, 512-527 the keypad
// keys 0-9 . / * - + Enter. Columns: 0 key id, 1 make code, BIOS values 2 plain,
// 3 Shift, 4 Ctrl, 5 Alt, 6 Num Lock (keypad), 7 and 8 unused, 9 Num Lock with Shift.
constexpr int32_t KBD_KEY_TABLE_ROWS = 528;
struct KeyTranslationRow {
    int32_t v[10];
};
extern const KeyTranslationRow* const kbd_key_table;

// ---- Start-up and the housekeeping thread ----
// Start-up: the scan-code queue (empty, first byte &H81) and an empty key model (no
// held keys, nothing swallowed, not typing).
void kbd_init_scan_code_buffer();
// Start-up: copies the lock and modifier key states into the key model.
void kbd_copy_lock_states();
// Start-up: empties the key-event ring and the BIOS keyboard buffer.
void kbd_reset_queues();
// Housekeeping pass: resynchronises Scroll, Caps and Num Lock with the keyboard.
// Takes kbd_lock itself.
void kbd_resync_lock_keys();

// Serialises the key-press and key-release routines between the window thread and
// the housekeeping thread (taken only at the outer entry points), and guards the
// soft-key texts that KEY n, text replaces.
extern std::mutex kbd_lock;

// ---- Press and release (the caller holds kbd_lock) ----
void kbd_char_down(int32_t code);
void kbd_char_up(int32_t code);
// Any KeyCode (the window hook's Pause, Break, Scroll Lock and Shift+Tab arrive here).
void kbd_code_down(int32_t code);
void kbd_code_up(int32_t code);
// A Unicode character, turned into a code-page byte where one shows it (the window
// hook's road for typed characters beyond ASCII).
void kbd_unicode_char_down(uint32_t code_point);
void kbd_unicode_char_up(uint32_t code_point);
// The modifiers that a key's own event reports (they may have gone down while
// another window had the focus) count as held for that key's press.
void kbd_note_event_modifiers(bool shift, bool ctrl);
// The window lost the keyboard focus: every held Shift, Ctrl and Alt is released as
// its release would (held keys, BIOS flags, key-event ring, port queue), since
// their releases go to the other window.
void kbd_release_held_modifiers();

// 1 when the KeyCode is held (or its keypad twin is), else 0.
int32_t kbd_is_key_held(int32_t code);
// Held-key list changes used by the lock-key polling; the companion (a modifier id
// 300-308, or 0) set before an add is stored with the key.
extern int32_t kbd_pending_companion;
void kbd_add_held_key(int32_t code);
void kbd_remove_held_key(int32_t code);
void kbd_release_by_companion(int32_t id);
// Rewrites the BIOS keyboard flags (&H417, &H418, &H496) from the held keys.
void kbd_update_bios_flags();
// Port &H60 queue: a make code, and a break code (scan + 128).
void kbd_push_scan_code(int32_t scan);
void kbd_push_release_scan_code(int32_t scan);

// The soft-key text of KeySlot `slot` (up to 15 bytes copied to `out`); returns its
// length, 0 when the slot has none. The caller holds kbd_lock.
int32_t kbd_soft_key_text(int32_t slot, uint8_t out[15]);

// ---- freeglut callbacks (main thread; each takes kbd_lock) ----
void kbd_on_glut_char_down(unsigned char key, int x, int y);
void kbd_on_glut_char_up(unsigned char key, int x, int y);
void kbd_on_glut_special_down(int key, int x, int y);
void kbd_on_glut_special_up(int key, int x, int y);

// The cells of the BIOS keyboard buffer in the emulated memory: 16 cells of two bytes
// (ASCII, scan) from &H41E.
constexpr uint32_t KBD_BUFFER_CELLS = 0x41E;
constexpr uint32_t KBD_BUFFER_CELL_BYTES = 32;

// ---- Program thread ----
// INKEY$: the next key of the BIOS buffer as a temporary string of 0, 1 or 2 bytes.
// Outside the program's own key waits, a look that finds the buffer empty while the
// window thread holds keys back for room in it waits until the window thread has
// handed them over (as many as the buffer takes) and looks again: no key typed
// before an empty answer comes after it. With nothing held back it never waits.
BasicString* basic_inkey_str();
// INKEY$ for a reader that must tell a character typed beyond ASCII from the key of
// the same byte: ♪ is stored as byte 13, as Enter is. `*symbol` gets the code-page
// byte of such a character (a character to show as its glyph, never a command), 0
// for every other key and when none waits.
BasicString* kbd_inkey_symbol_str(uint8_t* symbol);
// The program's side (POKE, BLOAD, the x86 emulator, memory-block copies and fills,
// through mem_note_write) wrote the bytes `first` to `last` of the emulated memory,
// all inside the buffer's cells: each cell touched holds what the program put there,
// no character typed beyond ASCII.
void kbd_note_cells_written(uint32_t first, uint32_t last);
// The program reads the keyboard in a wait of its own (the INPUT editor, INPUT$, the
// key wait of END) from begin to end: meanwhile, and for a moment after (until the
// program is back in its next wait), the window thread hands a key over only when
// the BIOS buffer has room for it, so that a quick burst of keys is not cut at 15.
// At other times a key that finds the buffer full is dropped.
void kbd_begin_key_wait();
void kbd_end_key_wait();
// Window thread, before it hands over a key press: true when a key wait runs and the
// BIOS buffer is full, so the press and every key after it wait in its own queue.
bool kbd_hold_keys_back();
// Window thread, around the hand-over of a queued press that may wait for room (one
// that kbd_hold_keys_back let through): the end is true when the key model refused
// the press, which then did nothing at all and goes over again later. A soft key
// whose text does not fit the room left in the buffer is refused while keys are
// held back, rather than have the rest of its text dropped.
void kbd_begin_room_checked_press();
bool kbd_end_room_checked_press();
// Program thread, before it empties the BIOS buffer of keys typed before it waits
// for a new one (END), and before SLEEP begins to wait for a press: has the window
// thread hand over every key it holds back now (they go through the key model, and
// the full buffer drops what does not fit) and returns once it has, or when the
// threads are being stopped; with nothing held back it returns at once. Keys that
// come later are not held back until the next key wait begins.
void kbd_hand_over_held_keys();
// Window thread, around a hand-over of the keys in its queue: begin before the first
// look at kbd_hold_keys_back, true when the program asked for every queued key to
// go over now; end with whether keys were left in the queue. The end also answers
// every INKEY$ that found the buffer empty before the hand-over began, and, when no
// key is left, every one that found it empty since.
bool kbd_begin_hand_over();
void kbd_end_hand_over(bool keys_left);
// The next key event: a KeyCode pressed, its negation released, 0 when none waits.
int32_t kbd_pop_key_event();
// -1 when the KeyCode is held, else 0; a code of 0 or less is error 5.
int32_t kbd_test_key_held(int32_t code);
// Test hook: when set, the pressing thread calls it (holding kbd_lock) once a press
// has been counted for a key trap, before the press ends.
extern void (*kbd_after_trap_count_hook)();
// INP(&H60): the oldest code of the scan-code queue, or the last one read again when
// the queue is empty.
int32_t kbd_read_scan_port();
