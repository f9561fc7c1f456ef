// Sound: the OpenAL device and context, the triangle tone wave, SOUND and BEEP, the
// raw sample streams and the service pass of the housekeeping thread that feeds them
// to OpenAL. Relies on core/handle_list for the handles, core/clock for the clock and
// the waits, core/errors for error 5. The sample handles (devices/sound_handles) build
// on the handle list, the mutex and the record declared in the header; their data is
// released by snd_release_sample when a sample handle is freed.
#include "devices/sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/handle_list.h"
#include "devices/sound_handles.h"
#include "platform/platform.h"

HandleList* snd_handle_list;
std::mutex snd_handle_mutex;
std::atomic_flag snd_stream_busy = ATOMIC_FLAG_INIT;
std::atomic<int32_t> snd_tone_stream{0};
std::atomic<int32_t> snd_raw_default_stream{0};

namespace {

constexpr int32_t kIllegalFunctionCall = 5;
constexpr int32_t kOutOfMemory = 257;
constexpr double kBeepFrequency = 783.99;
constexpr double kBeepSeconds = 0.2;
constexpr int64_t kIdleFlushMs = 20;
constexpr int64_t kCloseDelayMs = 3000;
// The largest frame count a buffer may have: its byte size must fit 32 bits.
constexpr int64_t kMaxFrames = INT32_MAX / SND_FRAME_BYTES;

ALCdevice* snd_device;
ALCcontext* snd_context;

// Pausing the device while nothing sounds: OpenAL Soft's mixer thread otherwise wakes
// every few milliseconds for ever to mix silence. The service pass pauses it after
// kPauseAfterSilenceMs without sound (time for the output's own buffer to drain);
// snd_sound_starting resumes it. The two meet without missing each other: the
// starter writes the wake word and then reads the paused word, the pauser writes the
// paused word and then reads the wake word (both sequentially consistent), so at
// least one of them sees the other; the lock only orders the two device calls.
constexpr int64_t kPauseAfterSilenceMs = 1000;
LPALCDEVICEPAUSESOFT device_pause = nullptr;
LPALCDEVICERESUMESOFT device_resume = nullptr;
std::atomic<bool> device_paused{false};
std::mutex device_pause_lock;

// Set by every start of sound and every block entering a ring; taken by the service
// pass. Starts set: the first pass looks at everything.
std::atomic<int32_t> service_wake{1};
// Housekeeping thread only: the last pass found nothing sounding and nothing to do,
// and since when the sound has been quiet.
bool service_idle = false;
int64_t quiet_since_ms = -1;
// A pass while idle still walks the handles this often, in case a change came
// without a wake.
constexpr int64_t kIdleWalkMs = 1000;
int64_t last_walk_ms = 0;

std::atomic<int64_t> snd_tone_last_write_ms{0};
std::atomic<int32_t> snd_tone_pending{0};
std::atomic<int32_t> snd_tone_silence_first{0};

[[noreturn]] void out_of_memory() {
    rt_raise_error(kOutOfMemory);
    abort();  // not reached: the error is fatal
}

void* zeroed_or_die(size_t count, size_t each) {
    void* p = calloc(count, each);
    if (!p) out_of_memory();
    return p;
}

int32_t wrap_ring(int32_t index) {
    return index >= SND_RING_CAPACITY ? 1 : index + 1;
}

SoundHandle* record_of(int32_t handle) {
    if (!snd_handle_list) return nullptr;
    return static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, handle));
}

// An open stream of this handle, or null (no error raised).
SoundHandle* open_stream(int32_t handle) {
    SoundHandle* rec = record_of(handle);
    if (!rec || rec->closed || rec->kind != SND_KIND_STREAM) return nullptr;
    return rec;
}

void take_busy() {
    while (snd_stream_busy.test_and_set(std::memory_order_acquire)) plat_sleep_ms(0);
}

void release_busy() {
    snd_stream_busy.clear(std::memory_order_release);
}

// Moves the fill buffer into the ring (a full ring drops it) and starts a fresh,
// zeroed one. snd_stream_busy is held.
void push_fill_buffer(RawSampleStream& s) {
    uint8_t* full = s.fill_buffer;
    s.fill_buffer = static_cast<uint8_t*>(zeroed_or_die(1, SND_BLOCK_BYTES));
    snd_store(s.fill_bytes, 0);
    int32_t write = snd_load(s.ring_write);
    int32_t next = wrap_ring(write);
    if (next == snd_load(s.ring_read)) {
        free(full);
        return;
    }
    s.ring[write] = full;
    snd_store(s.ring_write, next);
    if (snd_load(s.ring_read) == 0) snd_store(s.ring_read, 1);
    // After the block is in the ring: a service pass that looked before sees it next.
    service_wake.store(1);
}

// Pads a partly filled block with silence and pushes it. snd_stream_busy is held.
void flush_fill_buffer(RawSampleStream& s) {
    int32_t filled = snd_load(s.fill_bytes);
    if (filled <= 0) return;
    memset(s.fill_buffer + filled, 0, static_cast<size_t>(SND_BLOCK_BYTES - filled));
    push_fill_buffer(s);
}

// The 16-bit sample of a float in [-1, 1]; outside values are clamped, NaN is 0.
int16_t sample_of(float value) {
    double v = value;
    if (!(v >= -1.0)) v = std::isnan(v) ? 0.0 : -1.0;
    if (v > 1.0) v = 1.0;
    return static_cast<int16_t>(std::trunc(v * 32767.0));
}

// Appends frames to a stream, taking snd_stream_busy once per block.
// `frames` holds `count` pairs of floats (left, right).
void write_frames(SoundHandle* rec, int32_t handle, const float* frames, int64_t count) {
    RawSampleStream& s = rec->stream;
    bool tone = handle == snd_tone_stream.load();
    snd_sound_starting();
    int64_t done = 0;
    while (done < count) {
        take_busy();
        if (tone) snd_tone_last_write_ms.store(sys_get_ticks_ms());
        int32_t filled = snd_load(s.fill_bytes);
        int64_t room = (SND_BLOCK_BYTES - filled) / SND_FRAME_BYTES;
        int64_t n = std::min(room, count - done);
        auto* out = reinterpret_cast<int16_t*>(s.fill_buffer + filled);
        for (int64_t i = 0; i < n; ++i) {
            out[2 * i] = sample_of(frames[2 * (done + i)]);
            out[2 * i + 1] = sample_of(frames[2 * (done + i) + 1]);
        }
        done += n;
        filled += static_cast<int32_t>(n * SND_FRAME_BYTES);
        snd_store(s.fill_bytes, filled);
        if (filled >= SND_BLOCK_BYTES) push_fill_buffer(s);
        release_busy();
    }
}

// Writes `count` frames of 16-bit stereo samples through the float path (each
// sample / 32768), in chunks so that no large float copy is made.
void write_samples(SoundHandle* rec, int32_t handle, const int16_t* samples, int64_t count) {
    constexpr int64_t kChunk = SND_BLOCK_FRAMES;
    static float chunk[2 * kChunk];
    for (int64_t at = 0; at < count; at += kChunk) {
        int64_t n = std::min(kChunk, count - at);
        for (int64_t i = 0; i < 2 * n; ++i) chunk[i] = samples[2 * at + i] / 32768.0f;
        write_frames(rec, handle, chunk, n);
    }
}

double queued_seconds_of(SoundHandle* rec) {
    RawSampleStream& s = rec->stream;
    int32_t read = snd_load(s.ring_read);
    if (read == 0) return 0.0;
    int32_t write = snd_load(s.ring_write);
    int64_t blocks = write - read;
    if (blocks < 0) blocks += SND_RING_CAPACITY;
    for (int32_t b = 0; b < SND_STREAM_BUFFERS; ++b)
        if (snd_load(s.buffer_state[b]) == 1) ++blocks;
    return static_cast<double>(blocks) * SND_BLOCK_FRAMES / SND_OUTPUT_RATE;
}

// The tone stream, made again when there is none (or it is gone).
SoundHandle* tone_stream() {
    SoundHandle* rec = open_stream(snd_tone_stream.load());
    if (rec) return rec;
    int32_t handle = snd_new_raw_stream();
    snd_tone_stream.store(handle);
    snd_tone_silence_first.store(1);
    return record_of(handle);
}

SoundHandle* default_stream() {
    SoundHandle* rec = open_stream(snd_raw_default_stream.load());
    if (rec) return rec;
    int32_t handle = snd_new_raw_stream();
    snd_raw_default_stream.store(handle);
    return record_of(handle);
}

uint8_t play_state_of(uint32_t source) {
    if (!source) return 0;
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return 1;
    if (state == AL_PAUSED) return 2;
    return 0;
}

// Frees everything a stream owns: its OpenAL objects, the blocks still in the ring
// or held by a buffer, the fill buffer and the ring.
void free_stream_resources(RawSampleStream& s) {
    if (s.stream_source) alDeleteSources(1, &s.stream_source);
    for (int32_t b = 0; b < SND_STREAM_BUFFERS; ++b) {
        if (s.al_buffers[b]) alDeleteBuffers(1, &s.al_buffers[b]);
        free(s.buffer_block[b]);
        s.buffer_block[b] = nullptr;
        s.al_buffers[b] = 0;
    }
    s.stream_source = 0;
    int32_t read = snd_load(s.ring_read);
    if (read != 0 && s.ring) {
        for (int32_t i = read; i != snd_load(s.ring_write); i = wrap_ring(i)) {
            free(s.ring[i]);
            s.ring[i] = nullptr;
        }
    }
    free(s.ring);
    s.ring = nullptr;
    free(s.fill_buffer);
    s.fill_buffer = nullptr;
}

// Idle flush of the tone stream: a tone that ended in a partly filled block is
// padded with silence and queued once no frame came for 20 ms.
void idle_flush(RawSampleStream& s, int64_t now) {
    if (snd_load(s.ring_read) != snd_load(s.ring_write)) return;
    if (snd_load(s.fill_bytes) <= 0) return;
    if (now - snd_tone_last_write_ms.load() <= kIdleFlushMs) return;
    if (snd_stream_busy.test_and_set(std::memory_order_acquire)) return;
    if (snd_tone_pending.exchange(0) != 0) {
        flush_fill_buffer(s);
        snd_tone_silence_first.store(1);
    }
    release_busy();
}

// Frees the blocks waiting in the ring: they are taken as played.
void drop_waiting_blocks(RawSampleStream& s) {
    int32_t read = snd_load(s.ring_read);
    int32_t write = snd_load(s.ring_write);
    for (; read != write; read = wrap_ring(read)) {
        free(s.ring[read]);
        s.ring[read] = nullptr;
    }
    snd_store(s.ring_read, write);
}

// Hands the stream's waiting blocks to its free OpenAL buffers.
void feed_stream(SoundHandle* rec, bool tone, int64_t now) {
    RawSampleStream& s = rec->stream;
    for (;;) {
        if (tone) idle_flush(s, now);
        int32_t read = snd_load(s.ring_read);
        if (read == snd_load(s.ring_write)) return;
        // A stream that got no source (every one was in use) asks again whenever it
        // has blocks to play. While none can be had its blocks are dropped: they
        // could only sound late, and the stream stays ready for the next ones.
        if (!s.stream_source) s.stream_source = snd_new_source();
        if (!s.stream_source) {
            drop_waiting_blocks(s);
            return;
        }

        ALint processed = 0;
        alGetSourcei(s.stream_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) {
            ALuint names[SND_STREAM_BUFFERS] = {};
            if (processed > SND_STREAM_BUFFERS) processed = SND_STREAM_BUFFERS;
            alSourceUnqueueBuffers(s.stream_source, processed, names);
            for (ALint i = 0; i < processed; ++i) {
                for (int32_t b = 0; b < SND_STREAM_BUFFERS; ++b) {
                    if (names[i] == 0 || names[i] != s.al_buffers[b]) continue;
                    free(s.buffer_block[b]);
                    s.buffer_block[b] = nullptr;
                    snd_store(s.buffer_state[b], static_cast<uint8_t>(2));
                }
            }
        }

        int32_t chosen = -1;
        for (int32_t b = 0; b < SND_STREAM_BUFFERS && chosen < 0; ++b)
            if (s.buffer_state[b] == 0) chosen = b;
        for (int32_t b = 0; b < SND_STREAM_BUFFERS && chosen < 0; ++b)
            if (s.buffer_state[b] == 2) chosen = b;
        if (chosen < 0) return;

        uint8_t* block = s.ring[read];
        s.ring[read] = nullptr;
        alBufferData(s.al_buffers[chosen], AL_FORMAT_STEREO16, block, SND_BLOCK_BYTES,
                     SND_OUTPUT_RATE);
        alSourceQueueBuffers(s.stream_source, 1, &s.al_buffers[chosen]);
        ALint state = AL_STOPPED;
        alGetSourcei(s.stream_source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(s.stream_source);
        s.buffer_slot[chosen] = read;
        s.buffer_block[chosen] = block;
        snd_store(s.buffer_state[chosen], static_cast<uint8_t>(1));
        snd_store(s.ring_read, wrap_ring(read));
    }
}

bool source_playing(uint32_t source) {
    return play_state_of(source) == 1;
}

// What a handle asks of the service passes: kNeedsService while the service has work
// to do for it, kSounds while it sounds or has sound waiting to be handed on.
constexpr int kNeedsService = 1;
constexpr int kSounds = 2;

// A sample's steps of the service pass: the play-time limit and a pending close.
int service_sample(SoundHandle* rec, int64_t now) {
    if (snd_load(rec->limit_state) == 2 && now >= snd_load(rec->limit_deadline_ms)) {
        snd_store(rec->limit_state, static_cast<uint8_t>(0));
        if (rec->al_source) alSourceStop(rec->al_source);
        snd_store(rec->play_state, static_cast<uint8_t>(0));
    }
    if (snd_load(rec->close_state) == 1) {
        uint8_t state = play_state_of(rec->al_source);
        snd_store(rec->play_state, state);
        if (state != 1) snd_store(rec->close_state, static_cast<uint8_t>(2));
    }
    uint8_t close_state = snd_load(rec->close_state);
    if (close_state == 2) return 0;
    int wants = source_playing(rec->al_source) ? kSounds : 0;
    if (snd_load(rec->limit_state) == 2 || close_state == 1) wants |= kNeedsService;
    return wants;
}

// The service's steps for a stream: feeding its blocks to OpenAL and freeing it once
// closed and played out.
int service_stream(int32_t handle, SoundHandle* rec, int64_t now) {
    RawSampleStream& s = rec->stream;
    uint8_t close_state = snd_load(rec->close_state);
    bool tone = handle == snd_tone_stream.load();
    if (close_state != 2 && snd_load(s.ring_read) != 0) feed_stream(rec, tone, now);
    if (close_state == 1 && now - s.close_time_ms > kCloseDelayMs) {
        uint8_t state = play_state_of(s.stream_source);
        snd_store(rec->play_state, state);
        if (state != 1) {
            free_stream_resources(s);
            snd_store(rec->close_state, static_cast<uint8_t>(2));
        }
    }
    close_state = snd_load(rec->close_state);
    if (close_state == 2) return 0;
    int wants = close_state == 1 ? kNeedsService : 0;
    int32_t read = snd_load(s.ring_read);
    if (read == 0) return wants;  // never had a block: nothing queued, nothing sounds
    if (read != snd_load(s.ring_write)) wants |= kSounds | kNeedsService;
    // A tone that ended inside a block waits for its idle flush.
    if (tone && snd_load(s.fill_bytes) > 0 && snd_tone_pending.load() != 0)
        wants |= kSounds | kNeedsService;
    if (source_playing(s.stream_source)) wants |= kSounds;
    return wants;
}

void resume_device() {
    std::lock_guard<std::mutex> hold(device_pause_lock);
    if (!device_paused.load()) return;
    device_resume(snd_device);
    device_paused.store(false);
}

// Pauses the device unless a start of sound came in meanwhile (see above).
void pause_device_for_silence() {
    if (!device_pause || device_paused.load()) return;
    std::lock_guard<std::mutex> hold(device_pause_lock);
    device_paused.store(true);
    if (service_wake.load() != 0) {
        device_paused.store(false);
        return;
    }
    device_pause(snd_device);
}

}  // namespace

void snd_sound_starting() {
    service_wake.store(1);
    if (device_paused.load()) resume_device();
}

bool snd_device_paused() {
    return device_paused.load();
}

void snd_init_device() {
    snd_device = alcOpenDevice(nullptr);
    if (!snd_device) {
        fprintf(stderr,
                "No audio output device could be opened. "
                "Set ALSOFT_DRIVERS=null to run without sound.\n");
        plat_exit_process(111);
    }
    snd_context = alcCreateContext(snd_device, nullptr);
    if (!snd_context || !alcMakeContextCurrent(snd_context)) {
        fprintf(stderr, "No audio context could be created on the output device.\n");
        plat_exit_process(222);
    }
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    // OpenAL Soft's wave back end (chosen with ALSOFT_DRIVERS=wave to capture the
    // output in a file) rewinds into its file's header when a paused device resumes
    // and writes the samples over it: that device is left running.
    const char* drivers = getenv("ALSOFT_DRIVERS");
    bool wave_file = drivers && strncmp(drivers, "wave", 4) == 0;
    if (!wave_file && alcIsExtensionPresent(snd_device, "ALC_SOFT_pause_device")) {
        device_pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(
            alcGetProcAddress(snd_device, "alcDevicePauseSOFT"));
        device_resume = reinterpret_cast<LPALCDEVICERESUMESOFT>(
            alcGetProcAddress(snd_device, "alcDeviceResumeSOFT"));
        if (!device_pause || !device_resume) device_pause = nullptr;
    }
}

void snd_close_device() {
    if (snd_device) alcCloseDevice(snd_device);
}

int32_t snd_bytes_for_duration(double seconds) {
    double frames = std::trunc(SND_OUTPUT_RATE * seconds);
    if (!(frames >= 1)) frames = 1;  // NaN too
    if (frames > kMaxFrames) frames = kMaxFrames;
    return static_cast<int32_t>(frames) * SND_FRAME_BYTES;
}

int16_t* snd_make_tone_wave(double frequency, double seconds, double volume, int32_t* bytes) {
    double exact = std::trunc(SND_OUTPUT_RATE * seconds);
    int64_t frames = 1;
    if (exact > kMaxFrames)
        frames = kMaxFrames;
    else if (exact >= 1)
        frames = static_cast<int64_t>(exact);
    auto* wave = static_cast<int16_t*>(malloc(static_cast<size_t>(frames) * SND_FRAME_BYTES));
    if (!wave) out_of_memory();

    // A volume outside 0..1 (a negative PLAY volume from a variable) is held to what
    // 16 bits can carry; NaN is silence.
    double amplitude = std::isnan(volume) ? 0 : std::clamp(volume * 32767, -32767.0, 32767.0);
    double step = exact >= 1 ? 4 * frequency / SND_OUTPUT_RATE : 0;
    if (!std::isfinite(step)) step = 0;
    double value = 0;
    bool rising = true;
    int32_t previous = 1;
    bool first_rise_seen = false;
    int64_t last_rise = 0;
    for (int64_t i = 0; i < frames; ++i) {
        auto sample = static_cast<int16_t>(std::trunc(value * amplitude));
        wave[2 * i] = sample;
        wave[2 * i + 1] = sample;
        // The first rise is the tone's own start; only a later one ends a period.
        if (sample > 0 && previous <= 0) {
            if (first_rise_seen) last_rise = i;
            first_rise_seen = true;
        }
        previous = sample;
        value += rising ? step : -step;
        // Reflect at the peaks until the value is back in [-1, 1]: a step above 2
        // (a frequency above 22050 Hz) passes both peaks in one frame.
        for (;;) {
            if (rising && value >= 1) {
                value = 2 - value;
                rising = false;
            } else if (!rising && value <= -1) {
                value = -2 - value;
                rising = true;
            } else {
                break;
            }
        }
    }
    if (last_rise != 0) frames = last_rise;
    *bytes = static_cast<int32_t>(frames * SND_FRAME_BYTES);
    return wave;
}

void snd_queue_samples(int16_t* buffer, int32_t bytes, bool wait) {
    snd_reap_closed_handles();
    SoundHandle* rec = tone_stream();
    int32_t handle = snd_tone_stream.load();
    int64_t frames = bytes / SND_FRAME_BYTES;

    int64_t before = 0;
    if (wait) {
        double ms = std::trunc(queued_seconds_of(rec) * 1000);
        before = static_cast<int64_t>(std::trunc(ms * 0.95)) - 250;
        if (before < 0) before = 0;
    }
    if (snd_tone_silence_first.exchange(0) != 0) {
        int64_t silence = SND_BLOCK_FRAMES - frames;
        if (silence > 0) {
            static const float zeros[2 * SND_BLOCK_FRAMES] = {};
            write_frames(rec, handle, zeros, silence);
        }
    }
    write_samples(rec, handle, buffer, frames);
    snd_tone_pending.store(1);
    free(buffer);

    if (wait) {
        int64_t own = static_cast<int64_t>(
                          std::trunc(static_cast<double>(frames * 1000 / SND_OUTPUT_RATE) * 0.95)) -
                      250;
        if (own > 0) sys_wait_seconds(static_cast<double>(own + before) / 1000);
    }
}

void snd_queue_tone(double frequency, double seconds, bool wait) {
    snd_reap_closed_handles();
    int32_t bytes = 0;
    int16_t* wave = snd_make_tone_wave(frequency, seconds, 1.0, &bytes);
    snd_queue_samples(wave, bytes, wait);
}

void basic_sound(double frequency, double ticks) {
    snd_reap_closed_handles();
    if (rt_error_pending()) return;
    bool frequency_ok = frequency == 0 || (frequency >= 37 && frequency <= 32767);
    if (!frequency_ok || !(ticks >= 0 && ticks <= 65535)) {
        rt_raise_error(kIllegalFunctionCall);
        return;
    }
    if (ticks == 0) return;
    snd_queue_tone(frequency, ticks / 18.2, true);
}

void basic_beep() {
    snd_reap_closed_handles();
    snd_queue_tone(kBeepFrequency, kBeepSeconds, false);
    sys_wait_seconds(0.25);
}

int32_t snd_get_rate() {
    return SND_OUTPUT_RATE;
}

int32_t snd_new_raw_stream() {
    int32_t handle;
    SoundHandle* rec;
    {
        std::lock_guard<std::mutex> lock(snd_handle_mutex);
        if (!snd_handle_list) snd_handle_list = rt_new_handle_list(sizeof(SoundHandle));
        handle = rt_alloc_handle(snd_handle_list);
        rec = record_of(handle);
        // Filled before the service pass can see it: the pass holds the mutex.
        rec->closed = 0;
        rec->kind = SND_KIND_STREAM;
        RawSampleStream& s = rec->stream;
        s.fill_buffer = static_cast<uint8_t*>(zeroed_or_die(1, SND_BLOCK_BYTES));
        s.fill_bytes = 0;
        s.ring_capacity = SND_RING_CAPACITY;
        s.ring = static_cast<uint8_t**>(zeroed_or_die(SND_RING_CAPACITY + 1, sizeof(uint8_t*)));
        s.ring_read = 0;
        s.ring_write = 1;
        // 0 when every source is in use: the service pass asks again (feed_stream).
        s.stream_source = snd_new_source();
        alGenBuffers(SND_STREAM_BUFFERS, s.al_buffers);
    }
    return handle;
}

SoundHandle* snd_stream_record(int32_t handle) {
    SoundHandle* rec = open_stream(handle);
    if (!rec) rt_raise_error(kIllegalFunctionCall);
    return rec;
}

void snd_raw_write_frame(float left, float right, int32_t handle, int32_t flags) {
    snd_reap_closed_handles();
    if (rt_error_pending()) return;
    SoundHandle* rec;
    if (flags & 2) {
        if (handle == 0) return;
        rec = snd_stream_record(handle);
        if (!rec) return;
    } else {
        rec = default_stream();
        handle = snd_raw_default_stream.load();
    }
    float frame[2] = {left, (flags & 1) ? right : left};
    write_frames(rec, handle, frame, 1);
}

double snd_raw_queued_seconds(int32_t handle, int32_t handle_given) {
    snd_reap_closed_handles();
    SoundHandle* rec;
    if (handle_given) {
        if (handle == 0) return 0;
        rec = snd_stream_record(handle);
    } else {
        rec = open_stream(snd_raw_default_stream.load());
    }
    return rec ? queued_seconds_of(rec) : 0;
}

void snd_raw_flush(int32_t handle, int32_t handle_given) {
    snd_reap_closed_handles();
    if (rt_error_pending()) return;
    SoundHandle* rec;
    if (handle_given) {
        if (handle == 0) return;
        rec = snd_stream_record(handle);
    } else {
        rec = open_stream(snd_raw_default_stream.load());
    }
    if (!rec || snd_load(rec->stream.fill_bytes) <= 0) return;
    // Held by the housekeeping thread's idle flush: that pass does the same work.
    if (snd_stream_busy.test_and_set(std::memory_order_acquire)) return;
    flush_fill_buffer(rec->stream);
    release_busy();
}

bool snd_is_internal_stream(int32_t handle) {
    return handle != 0 &&
           (handle == snd_tone_stream.load() || handle == snd_raw_default_stream.load());
}

void snd_close_stream(int32_t handle) {
    SoundHandle* rec = snd_stream_record(handle);
    if (!rec) return;
    if (snd_is_internal_stream(handle)) {
        rt_raise_error(kIllegalFunctionCall);
        return;
    }
    rec->closed = 1;
    rec->stream.close_time_ms = sys_get_ticks_ms();
    snd_store(rec->close_state, static_cast<uint8_t>(1));
    service_wake.store(1);
}

void snd_free_handle(int32_t handle) {
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    snd_free_handle_locked(handle);
}

void snd_free_handle_locked(int32_t handle) {
    SoundHandle* rec = record_of(handle);
    if (!rec) return;
    if (rec->kind == SND_KIND_STREAM)
        free_stream_resources(rec->stream);
    else
        snd_release_sample(rec);
    if (handle == snd_tone_stream.load()) snd_tone_stream.store(0);
    if (handle == snd_raw_default_stream.load()) snd_raw_default_stream.store(0);
    rt_release_handle(snd_handle_list, handle);
}

void snd_reap_closed_handles() {
    if (!snd_handle_list) return;
    // The program thread is the only one that issues handles, so the count it reads
    // here cannot grow under it.
    int32_t issued = snd_handle_list->handles_issued;
    for (int32_t h = 1; h <= issued; ++h) {
        SoundHandle* rec = record_of(h);
        if (rec && snd_load(rec->close_state) == 2) snd_free_handle(h);
    }
}

bool snd_service_quiet() {
    return service_idle && service_wake.load() == 0;
}

void snd_update() {
    int64_t now = sys_get_ticks_ms();
    bool woken = service_wake.exchange(0) != 0;
    if (quiet_since_ms < 0 || woken) quiet_since_ms = now;
    // Nothing sounds and nothing changed: no lock, no OpenAL call.
    if (service_idle && !woken && now - last_walk_ms < kIdleWalkMs) {
        if (now - quiet_since_ms >= kPauseAfterSilenceMs) pause_device_for_silence();
        return;
    }
    last_walk_ms = now;
    int wants = 0;
    {
        std::lock_guard<std::mutex> lock(snd_handle_mutex);
        int32_t issued = snd_handle_list ? snd_handle_list->handles_issued : 0;
        for (int32_t h = 1; h <= issued; ++h) {
            SoundHandle* rec = record_of(h);
            if (!rec) continue;
            if (rec->kind == SND_KIND_SAMPLE) wants |= service_sample(rec, now);
            if (rec->kind == SND_KIND_STREAM) wants |= service_stream(h, rec, now);
        }
    }
    service_idle = wants == 0;
    if (wants & kSounds) {
        quiet_since_ms = now;
        // A start of sound always resumes the device itself; this only covers one
        // that lost the race with a pause by more than a whole second.
        if (device_paused.load()) resume_device();
    } else if (now - quiet_since_ms >= kPauseAfterSilenceMs) {
        pause_device_for_silence();
    }
}
