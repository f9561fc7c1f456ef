// Sample handles: sound data held in memory that the program plays, loops, pauses,
// stops, places in 3-D space, seeks in and limits in time, and copies that share one
// SoundData. The handles live in snd_handle_list (devices/sound.h) beside the
// streams; the data records live in snd_data_list.
//
// Every operation takes a sound handle: 0 makes a statement do nothing and a
// function answer 0; a handle that is missing, closed, of the wrong kind or without
// the capability it needs raises error 5. Each first does nothing (answers 0) while
// an error is pending, and otherwise first releases due handles.
#pragma once

#include <cstdint>

struct HandleList;
struct SoundHandle;

// What a sample handle allows (its `capabilities` byte).
constexpr uint8_t SND_CAP_VOLUME = 0x02;  // volume and balance may be set
constexpr uint8_t SND_CAP_PAUSE = 0x04;
constexpr uint8_t SND_CAP_LENGTH = 0x08;
constexpr uint8_t SND_CAP_SEEK = 0x10;

// The sound data that sample handles share, counted by references. `loaded`,
// `channels`, `rate` and `bits` describe the data as it was given; `stereo16` holds
// 16-bit stereo frames at 44100 frames per second (may be the `loaded` block itself;
// null when the data exists only as mono), `mono16` 16-bit mono samples at 44100
// (null until made from the stereo copy, or the only copy of mono data).
struct SoundData {
    void* loaded;
    int32_t loaded_bytes;
    uint8_t channels;
    int16_t* stereo16;
    int32_t stereo16_bytes;
    int16_t* mono16;
    int32_t mono16_bytes;
    int32_t spare;
    int32_t rate;
    int32_t bits;
    int32_t references;
};

// Every SoundData (made with the first sample, under snd_handle_mutex).
extern HandleList* snd_data_list;

// Makes a sample from `frames` frames of PCM: 8-bit unsigned or 16-bit signed
// little-endian samples, 1 or 2 channels interleaved, at 8000 to 192000 frames per
// second (other rates than 44100 are converted by linear interpolation). The handle
// has the given capabilities and volume (a gain, 0 or more) and may not be copied
// when `no_copy` is set. Bad formats, a rate out of range, fewer than 1 frame or a
// negative volume raise 5; a size that 32-bit byte counts cannot hold, or memory
// that cannot be had, raises 7. Answers the handle, or 0 after an error.
int32_t snd_create_sample(const void* pcm, int64_t frames, int32_t channels, int32_t rate,
                          int32_t bits, uint8_t capabilities, double volume, bool no_copy);

// A new handle sharing the sample's data (not for a `no_copy` sample).
int32_t snd_copy_handle(int32_t handle);
// The gain (0 or more; needs SND_CAP_VOLUME), applied at once.
void snd_set_volume(int32_t handle, double volume);
// Pauses a playing sample (needs SND_CAP_PAUSE).
void snd_pause_handle(int32_t handle);
void snd_stop_handle(int32_t handle);
// Plays once, from the start (or from a waiting seek); a paused sample resumes.
void snd_play_handle(int32_t handle);
// Plays looping.
void snd_loop_handle(int32_t handle);
// -1 when the sample (or stream) is paused, resp. playing; else 0.
int32_t snd_is_paused(int32_t handle);
int32_t snd_is_playing(int32_t handle);
// Seconds of the sample's data (needs SND_CAP_LENGTH).
double snd_get_length(int32_t handle);
// The balance statement (needs SND_CAP_VOLUME): `given` bit 0 y given, bit 1 z given
// (a value not given counts as 0). A y or z given with both 0 places the sample at
// z = 0.001, so it plays in 3-D.
void snd_set_balance(int32_t handle, double x, double y, double z, int32_t given);
// Seconds into the sample's play; 0 while it has no source.
double snd_get_play_position(int32_t handle);
// Seek to `seconds` (0 or more; needs SND_CAP_SEEK): at once when it plays, else at
// the next play.
void snd_set_play_position(int32_t handle, double seconds);
// Stops the sample `seconds` (0 or more) after its play starts (now, when playing;
// else armed for the next play); 0 clears the limit.
void snd_set_play_limit(int32_t handle, double seconds);
// Closes a handle: a stream plays out and is freed later; a playing sample is freed
// once it stops, any other sample at once.
void snd_close_handle(int32_t handle);
// Plays a copy of the sample that frees itself when it ends; with `volume_given`,
// at that volume.
void snd_play_copy(int32_t handle, double volume, int32_t volume_given);

// A new OpenAL source, or 0 when none can be had: past OpenAL's source limit the
// sources of samples that have stopped are given back first, and the request is made
// once more. snd_handle_mutex held.
uint32_t snd_new_source();

// The sample part of freeing a handle: deletes its OpenAL objects and drops its
// reference to the data, freeing the data with the last one. snd_handle_mutex held.
void snd_release_sample(SoundHandle* rec);
