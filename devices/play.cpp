// PLAY: reads a music string character by character, renders its notes and rests
// into one buffer of stereo frames with the tone wave of devices/sound, and hands the
// buffer to the tone stream. Variable references read the DS segment of the emulated
// memory (core/memory); values are rounded with core/rounding. Numbers are read in
// 64 bits and saturate, so no string can overflow them.
//
// The wait of a foreground MB runs trap handlers (the wait helper's event check), and
// a handler may grow or pack the string heap, free the string or the array it lies
// in: before that wait the rest of the string is copied, and the statement goes on
// reading its copy. A handler's own PLAY changes the settings kept between
// statements; after the wait the rest of the string goes on with them.
#include "devices/play.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "devices/sound.h"

PlayState play_settings = {120, 4, 50, 0.125, 4, 0};

void play_reset_state() {
    play_settings = {120, 4, 50, 0.125, 4, 0};
}

namespace {

constexpr int32_t kIllegalFunctionCall = 5;
constexpr int32_t kOutOfMemory = 257;
// Numbers saturate here: every range check fails long before.
constexpr int64_t kNumberCeiling = INT64_C(1) << 40;

enum class Number { none, digits, reference };

struct Render {
    PlaySink sink;
    // The music string: the caller's bytes until a wait that runs handlers, then a
    // copy of its own (`own_text`, malloc).
    const uint8_t* text = nullptr;
    int64_t length = 0;
    uint8_t* own_text = nullptr;
    uint8_t* buffer = nullptr;  // stereo 16-bit frames
    int64_t size = 0;           // bytes
    int64_t offset = 0;         // write offset
    bool holds_sound = false;

    // The pending command and its argument.
    char command = 0;
    Number number = Number::none;
    int64_t value = 0;
    int32_t dots = 0;
    bool sign_applied = false;
    int64_t pitch = 0;  // k of a pending letter note
    double default_seconds = 0;

    ~Render() {
        free(buffer);
        free(own_text);
    }
};

bool is_note_letter(char c) {
    return c >= 'A' && c <= 'G';
}

bool takes_number(char c) {
    return is_note_letter(c) || c == 'N' || c == 'P' || c == 'L' || c == 'T' || c == 'O' ||
           c == 'V';
}

double seconds_for_length(double length) {
    return (60.0 / play_settings.tempo) * (4.0 / length);
}

void update_default(Render& r) {
    r.default_seconds = seconds_for_length(play_settings.note_length);
}

double dotted(double t, int32_t dots) {
    double total = t, add = t;
    for (int32_t i = 0; i < dots; ++i) {
        add /= 2;
        total += add;
    }
    return total;
}

// Grows the buffer to `bytes`, new bytes zero.
void grow(Render& r, int64_t bytes) {
    if (bytes <= r.size) return;
    auto* grown = static_cast<uint8_t*>(realloc(r.buffer, static_cast<size_t>(bytes)));
    if (!grown) {
        rt_raise_error(kOutOfMemory);
        abort();  // not reached: the error is fatal
    }
    memset(grown + r.size, 0, static_cast<size_t>(bytes - r.size));
    r.buffer = grown;
    r.size = bytes;
}

// Places a wave (or silence when `wave` is null) of `bytes` at the write offset:
// appended at the end, else mixed into what is there (a chord) with each sum clamped.
bool place(Render& r, const int16_t* wave, int64_t bytes, bool chord) {
    int64_t end;
    if (!rt_checked_add(r.offset, bytes, &end)) return false;
    bool at_end = r.offset == r.size;
    grow(r, end);
    auto* target = reinterpret_cast<int16_t*>(r.buffer + r.offset);
    if (wave) {
        int64_t samples = bytes / 2;
        if (at_end) {
            memcpy(target, wave, static_cast<size_t>(bytes));
        } else {
            for (int64_t i = 0; i < samples; ++i) {
                int32_t sum = target[i] + wave[i];
                if (sum > 32767) sum = 32767;
                if (sum < -32767) sum = -32767;
                target[i] = static_cast<int16_t>(sum);
            }
        }
    }
    r.holds_sound = true;
    if (!chord) r.offset = end;
    return true;
}

bool render_note(Render& r, int64_t pitch, double seconds, bool chord) {
    double frequency = 440.0 * std::pow(2.0, static_cast<double>(pitch) / 12.0);
    double gap = play_settings.gap_fraction;
    int32_t wave_bytes = 0;
    int16_t* wave =
        snd_make_tone_wave(frequency, (1 - gap) * seconds, play_settings.volume / 100, &wave_bytes);
    int64_t total = wave_bytes;
    if (gap > 0) {
        int32_t silence = snd_bytes_for_duration(seconds * gap);
        auto* longer = static_cast<int16_t*>(realloc(wave, static_cast<size_t>(total + silence)));
        if (!longer) {
            free(wave);
            rt_raise_error(kOutOfMemory);
            abort();
        }
        wave = longer;
        memset(reinterpret_cast<uint8_t*>(wave) + total, 0, static_cast<size_t>(silence));
        total += silence;
    }
    bool placed = place(r, wave, total, chord);
    free(wave);
    return placed;
}

// The length argument of a note or rest: 0 (notes only) or none is the default.
bool length_seconds(Render& r, bool zero_is_default, double* seconds) {
    if (r.number == Number::none || (zero_is_default && r.value == 0)) {
        *seconds = r.default_seconds;
        return true;
    }
    if (r.value < 1 || r.value > 64) return false;
    *seconds = seconds_for_length(static_cast<double>(r.value));
    return true;
}

// The required number of a command within [low, high].
bool required(const Render& r, int64_t low, int64_t high, int64_t* n) {
    *n = r.value;
    return r.number != Number::none && r.value >= low && r.value <= high;
}

// Completes the pending command; `chord` when it was ended by a comma. False on a
// missing or out-of-range number.
bool complete(Render& r, bool chord) {
    char c = r.command;
    r.command = 0;
    int64_t n = 0;
    double t = 0;
    constexpr int64_t kNoLow = INT64_MIN;  // a reference may give any negative value
    switch (c) {
        case 0:
            return true;
        case 'N':
            if (!required(r, kNoLow, 84, &n)) return false;
            return render_note(r, n - 33, dotted(r.default_seconds, r.dots), chord);
        case 'P':
            if (!length_seconds(r, false, &t)) return false;
            return place(r, nullptr, snd_bytes_for_duration(dotted(t, r.dots)), chord);
        case 'L':
            if (!required(r, 1, 64, &n)) return false;
            play_settings.note_length = static_cast<double>(n);
            update_default(r);
            return true;
        case 'T':
            if (!required(r, 32, 255, &n)) return false;
            play_settings.tempo = static_cast<double>(n);
            update_default(r);
            return true;
        case 'O':
            if (!required(r, kNoLow, 6, &n)) return false;
            play_settings.octave = static_cast<int32_t>(n);
            return true;
        case 'V':
            if (!required(r, kNoLow, 100, &n)) return false;
            play_settings.volume = static_cast<double>(n);
            return true;
        case 'M':
            return false;  // M without its letter
        default:           // a note letter
            if (!length_seconds(r, true, &t)) return false;
            return render_note(r, r.pitch, dotted(t, r.dots), chord);
    }
}

void start_command(Render& r, char c) {
    r.command = c;
    r.number = Number::none;
    r.value = 0;
    r.dots = 0;
    r.sign_applied = false;
    if (is_note_letter(c)) {
        static const int32_t kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A .. G
        // 64-bit: a variable reference may have set any 32-bit octave.
        r.pitch = kSemitone[c - 'A'] + INT64_C(12) * play_settings.octave - 33;
    }
}

template <typename T>
T read_as(const uint8_t* at) {
    T x;
    memcpy(&x, at, sizeof x);
    return x;
}

// An 80-bit extended value, the processor's long double.
long double read_extended(const uint8_t* at) {
    long double x = 0;
    memcpy(&x, at, 10);
    return x;
}

// The value of a variable reference: a type byte and a 16-bit offset into the DS
// segment of the emulated memory. False for an unknown type or a value outside the
// 32-bit range.
bool reference_value(uint8_t type, uint16_t offset, int64_t* out) {
    const uint8_t* at = mem_conventional + MEM_DEFAULT_SEGMENT * 16 + offset;
    long double v = 0;
    if (type & 0x40) {
        int32_t bits = type & 0x3F;
        if (bits > 56) return false;
        uint64_t word;
        memcpy(&word, at, 8);
        uint64_t mask = (UINT64_C(1) << bits) - 1;
        word &= mask;
        int64_t field = static_cast<int64_t>(word);
        if ((type & 0x80) && bits > 0 && ((word >> (bits - 1)) & 1))
            field = static_cast<int64_t>(word | ~mask);
        v = static_cast<long double>(field);
    } else {
        switch (type) {
            case 1:
                v = read_as<int8_t>(at);
                break;
            case 129:
                v = read_as<uint8_t>(at);
                break;
            case 2:
                v = read_as<int16_t>(at);
                break;
            case 130:
                v = read_as<uint16_t>(at);
                break;
            case 20:
                v = read_as<int32_t>(at);
                break;
            case 148:
                v = read_as<uint32_t>(at);
                break;
            case 5:
                v = static_cast<long double>(read_as<int64_t>(at));
                break;
            case 133:
                v = static_cast<long double>(read_as<uint64_t>(at));
                break;
            case 4:
                v = read_as<float>(at);
                break;
            case 8:
                v = read_as<double>(at);
                break;
            case 6:
                v = read_extended(at);
                break;
            default:
                return false;
        }
    }
    if (!(v <= 2147483647.0L && v >= -2147483648.0L)) return false;  // NaN too
    *out = num_round_extended_to_quad(v);
    return true;
}

// Hands the rendered buffer to the sink (in pieces that fit its 32-bit size) and
// starts an empty one.
void queue_rendered(Render& r, bool wait) {
    constexpr int64_t kPiece = INT64_C(1) << 30;
    uint8_t* buffer = r.buffer;
    int64_t size = r.size;
    r.buffer = nullptr;
    r.size = 0;
    r.offset = 0;
    r.holds_sound = false;
    if (size <= kPiece) {
        r.sink(reinterpret_cast<int16_t*>(buffer), static_cast<int32_t>(size), wait);
        return;
    }
    for (int64_t at = 0; at < size; at += kPiece) {
        int64_t n = std::min(kPiece, size - at);
        auto* piece = static_cast<uint8_t*>(malloc(static_cast<size_t>(n)));
        if (!piece) {
            rt_raise_error(kOutOfMemory);
            abort();  // not reached: the error is fatal
        }
        memcpy(piece, buffer + at, static_cast<size_t>(n));
        r.sink(reinterpret_cast<int16_t*>(piece), static_cast<int32_t>(n), wait);
    }
    free(buffer);
}

// Before a wait that runs trap handlers: the statement keeps no pointer into the
// caller's string across it, so it goes on with a copy of the whole string (the
// read position stays valid in it).
void keep_own_text(Render& r) {
    if (r.own_text || r.length == 0) return;
    auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(r.length)));
    if (!copy) {
        rt_raise_error(kOutOfMemory);
        abort();  // not reached: the error is fatal
    }
    memcpy(copy, r.text, static_cast<size_t>(r.length));
    r.own_text = copy;
    r.text = copy;
}

// The second letter of an M command.
bool mode(Render& r, char c) {
    switch (c) {
        case 'F':
            play_settings.background = 0;
            return true;
        case 'B':
            if (play_settings.background == 0) {
                play_settings.background = 1;
                if (r.holds_sound) {
                    keep_own_text(r);
                    queue_rendered(r, true);
                    // A handler run by the wait may have played and set another tempo
                    // or note length: the notes of the default length go on with the
                    // settings as they are now, as the others and the octave do.
                    update_default(r);
                }
            }
            return true;
        case 'N':
            play_settings.gap_fraction = 0.125;
            return true;
        case 'L':
            play_settings.gap_fraction = 0;
            return true;
        case 'S':
            play_settings.gap_fraction = 0.25;
            return true;
        default:
            return false;
    }
}

// Takes the character at text[i] (and the bytes of a variable reference after it).
// False on a syntax or range error. The text is read through `r` after every call
// that can wait: it may have become the statement's own copy.
bool dispatch(Render& r, int64_t& i) {
    const uint8_t* text = r.text;
    int64_t length = r.length;
    char c = static_cast<char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    if (r.command == 'M') {
        r.command = 0;
        return mode(r, c);
    }
    if (c >= '0' && c <= '9') {
        if (!takes_number(r.command) || r.dots > 0 || r.number == Number::reference) return false;
        r.number = Number::digits;
        r.value = std::min(r.value * 10 + (c - '0'), kNumberCeiling);
        return true;
    }
    if (c == '.') {
        if (!(is_note_letter(r.command) || r.command == 'N' || r.command == 'P')) return false;
        ++r.dots;
        return true;
    }
    if (c == '+' || c == '#' || c == '-') {
        if (!is_note_letter(r.command) || r.sign_applied) return false;
        r.sign_applied = true;
        r.pitch += c == '-' ? -1 : 1;
        return true;
    }
    if (c == '=') {
        if (!takes_number(r.command) || r.number != Number::none || r.dots > 0) return false;
        if (length - i - 1 < 3) return false;
        uint8_t type = text[i + 1];
        auto offset = static_cast<uint16_t>(text[i + 2] | (text[i + 3] << 8));
        i += 3;
        if (!reference_value(type, offset, &r.value)) return false;
        r.number = Number::reference;
        return true;
    }
    if (c == ',') {
        if (!(is_note_letter(r.command) || r.command == 'P')) return false;
        return complete(r, true);
    }

    if (!complete(r, false)) return false;
    if (takes_number(c) || c == 'M') {
        start_command(r, c);
    } else if (c == '<') {
        if (play_settings.octave > 0) --play_settings.octave;
    } else if (c == '>') {
        if (play_settings.octave < 6) ++play_settings.octave;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void play_music(const uint8_t* text, int64_t length, PlaySink sink) {
    Render r;
    r.sink = sink;
    r.text = text;
    r.length = length;
    update_default(r);
    bool ok = true;
    for (int64_t i = 0; ok && i < length; ++i)
        if (r.text[i] != ' ') ok = dispatch(r, i);
    if (ok) ok = complete(r, false);  // the virtual blank after the last character
    if (!ok) {
        rt_raise_error(kIllegalFunctionCall);
        return;
    }
    if (r.holds_sound) queue_rendered(r, play_settings.background == 0);
}

void basic_play(const BasicString* music) {
    snd_reap_closed_handles();
    if (!music) return;
    play_music(music->text, music->length, snd_queue_samples);
}
