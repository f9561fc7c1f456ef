// PLAY: the music macro language. A music string is rendered into one buffer of
// stereo 16-bit frames (triangle notes, silent rests) and queued on the tone stream;
// the settings it changes persist from one PLAY to the next.
#pragma once

#include <cstdint>

struct BasicString;

// Process-wide settings, kept between statements.
struct PlayState {
    double tempo;         // quarter notes per minute, 32 .. 255
    double note_length;   // default length as a fraction denominator, 1 .. 64
    double volume;        // amplitude factor x 100
    double gap_fraction;  // silent end of each note: 0.125, 0 or 0.25
    int32_t octave;       // 0 .. 6 (a variable reference may set it below 0)
    double background;    // 0 foreground (PLAY waits), 1 background
};

extern PlayState play_settings;

// The settings at load.
void play_reset_state();

// Where rendered sound goes: a buffer (malloc) of stereo frames that the sink
// takes over and frees, and whether the statement waits for it.
using PlaySink = void (*)(int16_t* buffer, int32_t bytes, bool wait);

// Renders and queues a music string of `length` bytes into `sink`. A syntax or range
// error raises error 5 and ends the string: what MB had already queued stays queued,
// the rest is dropped, and the settings changed before the error keep their values.
// `text` is read only until the first wait of the statement (the foreground MB's),
// which runs trap handlers that may move or free it: the rest is read from a copy
// taken before that wait.
void play_music(const uint8_t* text, int64_t length, PlaySink sink);

// PLAY music$: releases closed sound handles, then plays the string on the tone
// stream (it does not look at a pending error).
void basic_play(const BasicString* music);
