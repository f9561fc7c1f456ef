// Sound output through OpenAL: the device, the tone wave, SOUND and BEEP, the raw
// sample streams that carry every generated or program-written frame to OpenAL, the
// sound-handle list shared with the sample handles, and the housekeeping thread's
// service pass that feeds the streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct HandleList;

// Output format: 44100 stereo frames per second, 4 bytes a frame (left then right,
// signed 16-bit little-endian), blocks of 4096 frames.
constexpr int32_t SND_OUTPUT_RATE = 44100;
constexpr int32_t SND_FRAME_BYTES = 4;
constexpr int32_t SND_BLOCK_BYTES = 16384;
constexpr int32_t SND_BLOCK_FRAMES = SND_BLOCK_BYTES / SND_FRAME_BYTES;
constexpr int32_t SND_RING_CAPACITY = 65536;  // ring indexes 1 .. capacity
constexpr int32_t SND_STREAM_BUFFERS = 4;     // OpenAL buffers per stream

// Kinds of sound handle.
constexpr uint8_t SND_KIND_STREAM = 1;
constexpr uint8_t SND_KIND_SAMPLE = 2;

// The stream part of a sound handle. The program thread fills `fill_buffer` and
// pushes full blocks at `ring_write` under snd_stream_busy; the housekeeping thread
// hands the block at `ring_read` to one of the stream's OpenAL buffers and frees it
// when that buffer comes back processed. Each buffer keeps the block it was filled
// from (`buffer_block`), because the ring slot it came from may be written again
// before the buffer returns.
struct RawSampleStream {
    uint8_t* fill_buffer;
    int32_t fill_bytes;
    uint8_t** ring;  // ring_capacity + 1 block pointers, 1 .. capacity used
    int32_t ring_capacity;
    int32_t ring_read;  // 0 until the first block entered the ring
    int32_t ring_write;
    uint32_t stream_source;
    uint32_t al_buffers[SND_STREAM_BUFFERS];
    uint8_t buffer_state[SND_STREAM_BUFFERS];   // 0 never used, 1 queued, 2 processed
    int32_t buffer_slot[SND_STREAM_BUFFERS];    // ring index each buffer was filled from
    uint8_t* buffer_block[SND_STREAM_BUFFERS];  // the block itself, freed on return
    int64_t close_time_ms;
};

struct SoundData;

// The words of a record that the other thread reads (ring_read, ring_write,
// fill_bytes, close_state, play_state, limit words) are read and written as single
// atomic words through these; the record itself stays plain, so it can be copied.
template <typename T>
inline T snd_load(T& word) {
    return std::atomic_ref<T>(word).load();
}
template <typename T>
inline void snd_store(T& word, T value) {
    std::atomic_ref<T>(word).store(value);
}

// One record of snd_handle_list: a stream (kind 1) or a sample (kind 2). Zeroed
// when issued.
struct SoundHandle {
    uint8_t closed;  // set by the close statement; refused by every statement
    uint8_t kind;
    uint8_t no_copy;
    SoundData* data;
    uint32_t al_buffer;
    int32_t al_format;
    int32_t data_bytes;
    int32_t frequency;
    int32_t spare;
    const void* data_ptr;
    uint32_t al_source;
    float volume;
    uint8_t volume_dirty;
    uint8_t positioned;
    uint8_t close_state;  // 0 open, 1 free once due, 2 release
    uint8_t limit_state;  // 0 none, 1 armed, 2 running
    double limit_seconds;
    int64_t limit_deadline_ms;
    uint8_t seek_applied;
    uint8_t seek_requested;
    float seek_seconds;
    float x, y, z;
    uint8_t position_dirty;
    float applied_x, applied_y, applied_z;
    RawSampleStream stream;
    uint8_t capabilities;
    uint8_t play_state;  // 0 initial or stopped, 1 playing, 2 paused
};

// Every sound handle. Allocation and release of handles, and each service pass that
// walks the list from the housekeeping thread, hold snd_handle_mutex, so the walk
// never meets a list that is growing under it.
extern HandleList* snd_handle_list;
extern std::mutex snd_handle_mutex;

// The process-wide flag that guards every stream's fill buffer and ring writing
// between the program thread and the housekeeping thread.
extern std::atomic_flag snd_stream_busy;

// Handles of the two internal streams (0 until first use).
extern std::atomic<int32_t> snd_tone_stream;
extern std::atomic<int32_t> snd_raw_default_stream;

// Opens the default audio device and its context once, before the threads start.
// No device ends the process with exit code 111, no context with 222, each after a
// line on standard error.
void snd_init_device();
// Closes the audio device (exit sequence).
void snd_close_device();

// A new buffer (malloc) of stereo 16-bit frames holding a triangle wave of
// `frequency` Hz for `seconds` at `volume` (0..1); *bytes receives its size. The wave
// stays in [-1, 1] for every frequency and ends just before its last upward zero
// crossing after the first (a tone shorter than one period keeps every frame).
// The caller frees the buffer.
int16_t* snd_make_tone_wave(double frequency, double seconds, double volume, int32_t* bytes);

// Bytes of a stereo buffer of `seconds`: 44100 x seconds frames, truncated, at least 1.
int32_t snd_bytes_for_duration(double seconds);

// A full-volume tone on the tone stream.
void snd_queue_tone(double frequency, double seconds, bool wait);
// Queues a generated buffer of stereo frames on the tone stream and frees it; with
// `wait`, returns when about 95% of the queued sound minus 250 ms has played.
void snd_queue_samples(int16_t* buffer, int32_t bytes, bool wait);

// SOUND frequency, duration in clock ticks (18.2 a second).
void basic_sound(double frequency, double ticks);
// BEEP.
void basic_beep();

// The output rate, 44100.
int32_t snd_get_rate();

// A new stream handle.
int32_t snd_new_raw_stream();
// The raw-sample statement: flags bit 0 right given (else left feeds both channels),
// bit 1 handle given (else the default stream, made on first use). Samples outside
// [-1, 1] are clamped; NaN is silence.
void snd_raw_write_frame(float left, float right, int32_t handle, int32_t flags);
// The raw-length function: seconds of a stream's blocks waiting or queued at OpenAL.
double snd_raw_queued_seconds(int32_t handle, int32_t handle_given);
// The raw-done statement: pads a partly filled block with silence and queues it.
void snd_raw_flush(int32_t handle, int32_t handle_given);

// True for the tone stream and the default raw stream, which the program may not close.
bool snd_is_internal_stream(int32_t handle);
// The stream part of the close statement: refuses the internal streams with error 5
// (every later tone would fail otherwise); any other stream is marked closed and is
// freed by the service pass once it has played out for 3 s.
void snd_close_stream(int32_t handle);

// The stream of a handle for the raw-sample statements: null after raising error 5
// for a missing, closed or non-stream handle.
SoundHandle* snd_stream_record(int32_t handle);

// Frees a handle and releases it: a stream's remaining resources, or a sample's
// OpenAL objects and its reference to the data.
void snd_free_handle(int32_t handle);
// The same, for a caller that holds snd_handle_mutex already.
void snd_free_handle_locked(int32_t handle);
// Releases every handle whose close_state is 2.
void snd_reap_closed_handles();

// The housekeeping thread's sound service pass. While nothing sounds and nothing
// waits for it, a pass only tests one word; after a second of silence it pauses the
// audio device (where OpenAL Soft offers pausing), so no mixer runs for silence.
void snd_update();
// True when the sound service has nothing to do until its next idle look (nothing
// sounds, nothing asked for service): the housekeeping thread may then sleep longer
// than a pass between its calls.
bool snd_service_quiet();

// Every start of sound calls this first: each write of frames to a stream (tones,
// PLAY, raw samples) and each play of a sample handle. It resumes a device paused
// for silence and wakes the service pass, so the sound starts no later than on a
// device that never paused. Cheap: two atomic words while the device runs. (The
// close of a stream, which the service must act on while nothing plays, only wakes
// the service.)
void snd_sound_starting();
// True while the device is paused for silence (for the tests).
bool snd_device_paused();
