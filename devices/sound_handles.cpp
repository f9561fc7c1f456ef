// Sample handles: the sample creator (PCM in, SoundData and a handle out), and the
// statements and functions that play, loop, pause, stop, place, seek, limit, copy and
// close them. Each handle owns one OpenAL buffer and one source, made when it is first
// played and dropped by the refresh once the sound has stopped; copies share one
// SoundData, counted by references.
//
// Relies on devices/sound for the handle list, snd_handle_mutex, the reap and the
// service pass (which stops samples whose limit ran out and marks closed samples due
// once they stop), core/handle_list, core/clock, core/errors. Every operation holds
// snd_handle_mutex once for its whole work, so the service pass never sees a record
// half changed; only the program thread frees handles.
#include "devices/sound_handles.h"

#include <AL/al.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/checked.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/handle_list.h"
#include "devices/sound.h"

HandleList* snd_data_list;

namespace {

static_assert(std::endian::native == std::endian::little,
              "16-bit PCM is read as little-endian words");

constexpr int32_t kIllegalFunctionCall = 5;
constexpr int32_t kOutOfMemory = 7;
constexpr int32_t kMinRate = 8000;
constexpr int32_t kMaxRate = 192000;
// A limit or deadline beyond this many milliseconds (about 31,000 years) is held
// there, so that the deadline cannot overflow the clock's 64 bits.
constexpr double kMaxLimitMs = 1e15;

SoundHandle* record_of(int32_t handle) {
    if (!snd_handle_list) return nullptr;
    return static_cast<SoundHandle*>(rt_get_handle_record(snd_handle_list, handle));
}

// The open handle an operation may use, or null after raising error 5: missing,
// closed, not a sample when `sample_only`, or without the capability bits `needs`.
SoundHandle* usable(int32_t handle, bool sample_only, uint8_t needs) {
    SoundHandle* rec = record_of(handle);
    bool ok = rec && !rec->closed &&
              (rec->kind == SND_KIND_SAMPLE || (!sample_only && rec->kind == SND_KIND_STREAM)) &&
              (rec->capabilities & needs) == needs;
    if (!ok) {
        rt_raise_error(kIllegalFunctionCall);
        return nullptr;
    }
    return rec;
}

// The statement prologue: nothing while an error is pending, due handles released,
// nothing for handle 0. True when the operation goes on.
bool begin(int32_t handle) {
    if (rt_error_pending()) return false;
    snd_reap_closed_handles();
    return handle != 0;
}

uint8_t source_state(uint32_t source) {
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return 1;
    if (state == AL_PAUSED) return 2;
    return 0;
}

void delete_source_and_buffer(SoundHandle* rec) {
    if (rec->al_source) alDeleteSources(1, &rec->al_source);
    if (rec->al_buffer) alDeleteBuffers(1, &rec->al_buffer);
    rec->al_source = 0;
    rec->al_buffer = 0;
}

// Distance of the position the program set, as the balance gain uses it: below 1
// counts as 0 (as does a NaN), above 1000 as 1000.
double balance_distance(const SoundHandle* rec) {
    double x = rec->x, y = rec->y, z = rec->z;
    double d = std::sqrt(x * x + y * y + z * z);
    if (!(d >= 1)) return 0;
    return d > 1000 ? 1000 : d;
}

// A sample plays in 3-D when it was positioned and its data has a mono copy, or
// when its data has no stereo copy at all.
bool in_3d(const SoundHandle* rec) {
    return (rec->positioned && rec->data->mono16) || !rec->data->stereo16;
}

int64_t deadline_after(double seconds) {
    double ms = seconds * 1000;
    if (ms > kMaxLimitMs) ms = kMaxLimitMs;
    return sys_get_ticks_ms() + static_cast<int64_t>(ms);
}

// Polls the source and applies what the program changed. A stopped sound loses its
// source and buffer (the next play makes them again and reapplies gain and
// position), unless a play is in progress or a seek waits for the next play.
void snd_refresh_handle(SoundHandle* rec, bool in_play) {
    if (rec->kind == SND_KIND_STREAM) {
        uint32_t source = rec->stream.stream_source;
        snd_store(rec->play_state, source ? source_state(source) : static_cast<uint8_t>(0));
        return;
    }
    if (rec->al_source) {
        uint8_t state = source_state(rec->al_source);
        snd_store(rec->play_state, state);
        if (state == 0 && !in_play && !rec->seek_applied) {
            delete_source_and_buffer(rec);
            rec->volume_dirty = 1;
            rec->position_dirty = 1;
        }
    }
    if (snd_load(rec->limit_state) == 2 && snd_load(rec->play_state) != 1)
        snd_store(rec->limit_state, static_cast<uint8_t>(0));
    if (!rec->al_source) return;

    // The distance gain is taken from the position the program set in both paths:
    // the applied position is only written in 3-D mode, so after a stereo balance it
    // would still be the origin and a new volume would lose the balance.
    if (rec->position_dirty) {
        rec->position_dirty = 0;
        if (rec->y != 0 || rec->z != 0) rec->positioned = 1;
        if (in_3d(rec)) {
            rec->applied_x = rec->x / 100;
            rec->applied_y = rec->y / 100;
            rec->applied_z = -rec->z / 100;
            alSource3f(rec->al_source, AL_POSITION, rec->applied_x, rec->applied_y, rec->applied_z);
        } else {
            double gain = rec->volume * (1000 - balance_distance(rec)) / 1000;
            alSourcef(rec->al_source, AL_GAIN, static_cast<float>(gain));
            rec->volume_dirty = 0;
        }
    }
    if (rec->volume_dirty) {
        rec->volume_dirty = 0;
        double gain = rec->volume;
        if (rec->x != 0 && rec->data->stereo16 && !(in_3d(rec) && rec->data->mono16))
            gain = rec->volume * (1000 - balance_distance(rec)) / 1000;
        alSourcef(rec->al_source, AL_GAIN, static_cast<float>(gain));
    }
    uint8_t state = snd_load(rec->play_state);
    if (rec->seek_applied && state != 0) rec->seek_applied = 0;
    if (rec->seek_requested) {
        rec->seek_requested = 0;
        alSourcef(rec->al_source, AL_SEC_OFFSET, rec->seek_seconds);
        rec->seek_applied = 1;
    }
}

// Makes the data's mono copy once: each sample is (left + right) / 2, toward zero.
// False after raising 7 when the memory cannot be had.
bool snd_make_mono_data(SoundData* data) {
    if (data->mono16 || !data->stereo16) return true;
    int32_t frames = data->stereo16_bytes / 4;
    auto* mono = static_cast<int16_t*>(malloc(static_cast<size_t>(frames > 0 ? frames : 1) * 2));
    if (!mono) {
        rt_raise_error(kOutOfMemory);
        return false;
    }
    for (int32_t i = 0; i < frames; ++i)
        mono[i] = static_cast<int16_t>((data->stereo16[2 * i] + data->stereo16[2 * i + 1]) / 2);
    data->mono16 = mono;
    data->mono16_bytes = frames * 2;
    return true;
}

// A new OpenAL name, or 0 when OpenAL could not make one (for example past its
// source limit): the handle then plays nothing rather than use a stale name.
uint32_t new_name(void (*generate)(ALsizei, ALuint*)) {
    ALuint name = 0;
    alGetError();
    generate(1, &name);
    if (alGetError() != AL_NO_ERROR) return 0;
    return name;
}

// Uploads the data into a new buffer: mono when the data has no stereo copy or
// already has a mono copy, else stereo.
void upload(SoundHandle* rec) {
    uint32_t buffer = new_name(alGenBuffers);
    if (!buffer) return;
    const SoundData* data = rec->data;
    bool mono = !data->stereo16 || data->mono16;
    rec->al_format = mono ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    rec->data_ptr = mono ? static_cast<const void*>(data->mono16) : data->stereo16;
    rec->data_bytes = mono ? data->mono16_bytes : data->stereo16_bytes;
    rec->frequency = SND_OUTPUT_RATE;
    alBufferData(buffer, rec->al_format, rec->data_ptr, rec->data_bytes, rec->frequency);
    rec->al_buffer = buffer;
}

// Gives back the sources of samples that have stopped but were not refreshed since
// (the refresh that any statement on them would make drops them), so that sound
// that ended long ago does not hold OpenAL's limited sources.
void reclaim_stopped_sources() {
    int32_t issued = snd_handle_list->handles_issued;
    for (int32_t h = 1; h <= issued; ++h) {
        SoundHandle* rec = record_of(h);
        if (!rec || rec->kind != SND_KIND_SAMPLE || !rec->al_source || rec->seek_applied) continue;
        if (source_state(rec->al_source) != 0) continue;
        delete_source_and_buffer(rec);
        snd_store(rec->play_state, static_cast<uint8_t>(0));
        rec->volume_dirty = 1;
        rec->position_dirty = 1;
    }
}

void make_source(SoundHandle* rec) {
    uint32_t source = snd_new_source();
    if (!source) return;
    alSourcef(source, AL_REFERENCE_DISTANCE, 0.01f);
    alSourcef(source, AL_MAX_DISTANCE, 10.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(rec->al_buffer));
    rec->al_source = source;
    // A new source has OpenAL's defaults: the gain and position the program set
    // (or the creator's volume) are applied by the refresh that follows.
    rec->volume_dirty = 1;
    rec->position_dirty = 1;
}

void play(SoundHandle* rec, bool loop) {
    for (;;) {
        if (!rec->al_buffer) upload(rec);
        if (!rec->al_buffer) return;
        if (!rec->al_source) make_source(rec);
        if (!rec->al_source) return;
        snd_refresh_handle(rec, true);
        if (snd_load(rec->play_state) == 1) {
            // Playing again starts over (from the beginning, or a waiting seek).
            alSourceStop(rec->al_source);
            snd_refresh_handle(rec, true);
        }
        if (snd_load(rec->play_state) != 0 || !rec->positioned || rec->data->mono16) break;
        // Positioned stereo data: make the mono copy and play that in 3-D. The stereo
        // buffer and source go here (a refresh keeps them while a seek waits), and a
        // seek handed to the stereo source is handed to the mono one instead.
        if (!snd_make_mono_data(rec->data)) return;
        if (rec->seek_applied) {
            rec->seek_applied = 0;
            rec->seek_requested = 1;
        }
        delete_source_and_buffer(rec);
        rec->volume_dirty = 1;
        rec->position_dirty = 1;
    }
    alSourcei(rec->al_source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    snd_sound_starting();  // resumes a device paused for silence
    alSourcePlay(rec->al_source);
    snd_store(rec->play_state, static_cast<uint8_t>(1));
    uint8_t limit = snd_load(rec->limit_state);
    if (limit == 2) {
        snd_store(rec->limit_state, static_cast<uint8_t>(0));
    } else if (limit == 1) {
        snd_store(rec->limit_deadline_ms, deadline_after(rec->limit_seconds));
        snd_store(rec->limit_state, static_cast<uint8_t>(2));
    }
}

bool valid_volume(double volume) {
    if (volume >= 0) return true;  // NaN fails too
    rt_raise_error(kIllegalFunctionCall);
    return false;
}

// The volume statement on a record: false after raising 5.
bool set_volume(int32_t handle, double volume) {
    SoundHandle* rec = usable(handle, false, SND_CAP_VOLUME);
    if (!rec || !valid_volume(volume)) return false;
    rec->volume = static_cast<float>(volume);
    rec->volume_dirty = 1;
    snd_refresh_handle(rec, false);
    return true;
}

// A copy of a sample sharing its data, or 0 after raising 5. The new handle is
// issued under the mutex the caller holds.
int32_t copy_handle(int32_t handle) {
    SoundHandle* rec = usable(handle, true, 0);
    if (!rec) return 0;
    if (rec->no_copy) {
        rt_raise_error(kIllegalFunctionCall);
        return 0;
    }
    snd_refresh_handle(rec, false);
    int32_t copy = rt_alloc_handle(snd_handle_list);
    SoundHandle* dup = record_of(copy);
    *dup = *rec;  // records never move, so `rec` is still the original's
    dup->al_buffer = 0;
    dup->al_source = 0;
    dup->volume_dirty = 1;
    dup->position_dirty = 1;
    dup->play_state = 0;
    // The copy is not playing: a running limit of the original is not its own, and
    // a seek waiting on the original's source waits for the copy's first play.
    if (dup->limit_state == 2) dup->limit_state = 0;
    if (dup->seek_applied) {
        dup->seek_applied = 0;
        dup->seek_requested = 1;
    }
    ++dup->data->references;
    return copy;
}

void close_handle(int32_t handle, SoundHandle* rec) {
    if (rec->kind == SND_KIND_STREAM) {
        snd_close_stream(handle);
        return;
    }
    snd_refresh_handle(rec, false);
    rec->closed = 1;
    if (snd_load(rec->play_state) == 1) {
        // Freed by the service once it stops. A looping sound ends with its current
        // pass: nothing could stop it once its handle is closed.
        alSourcei(rec->al_source, AL_LOOPING, AL_FALSE);
        snd_store(rec->close_state, static_cast<uint8_t>(1));
    } else {
        snd_free_handle_locked(handle);
    }
}

// Sample `channel` of `frame` as a 16-bit value.
int32_t input_sample(const uint8_t* pcm, int32_t bits, int32_t channels, int64_t frame,
                     int32_t channel) {
    int64_t index = frame * channels + channel;
    if (bits == 8) return (static_cast<int32_t>(pcm[index]) - 128) * 256;
    int16_t value;
    memcpy(&value, pcm + 2 * index, 2);
    return value;
}

// The input as 16-bit samples at 44100 frames per second, by linear interpolation
// between the two nearest input frames.
void convert(const uint8_t* pcm, int64_t frames, int32_t channels, int32_t rate, int32_t bits,
             int16_t* out, int64_t out_frames) {
    for (int64_t i = 0; i < out_frames; ++i) {
        int64_t at = i * rate;
        int64_t from = at / SND_OUTPUT_RATE;
        int64_t weight = at % SND_OUTPUT_RATE;
        if (from >= frames) from = frames - 1;
        int64_t next = from + 1 < frames ? from + 1 : from;
        for (int32_t c = 0; c < channels; ++c) {
            int64_t a = input_sample(pcm, bits, channels, from, c);
            int64_t b = input_sample(pcm, bits, channels, next, c);
            double value =
                static_cast<double>(a * (SND_OUTPUT_RATE - weight) + b * weight) / SND_OUTPUT_RATE;
            out[i * channels + c] = static_cast<int16_t>(std::lround(value));
        }
    }
}

}  // namespace

int32_t snd_create_sample(const void* pcm, int64_t frames, int32_t channels, int32_t rate,
                          int32_t bits, uint8_t capabilities, double volume, bool no_copy) {
    if (rt_error_pending()) return 0;
    snd_reap_closed_handles();
    if (!pcm || frames < 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) ||
        rate < kMinRate || rate > kMaxRate || !(volume >= 0)) {
        rt_raise_error(kIllegalFunctionCall);
        return 0;
    }
    int64_t loaded_bytes = 0, out_bytes = 0;
    int64_t out_frames = frames;
    bool sized =
        rt_checked_mul(frames, channels * (bits / 8), &loaded_bytes) && loaded_bytes <= INT32_MAX;
    if (sized && rate != SND_OUTPUT_RATE) {
        // Nearest whole frame count at 44100, at least one; `frames` is below 2^31
        // here, so the product fits.
        out_frames = (frames * SND_OUTPUT_RATE + rate / 2) / rate;
        if (out_frames < 1) out_frames = 1;
    }
    sized = sized && rt_checked_mul(out_frames, 2 * channels, &out_bytes) && out_bytes <= INT32_MAX;
    if (!sized) {
        rt_raise_error(kOutOfMemory);
        return 0;
    }

    void* loaded = malloc(static_cast<size_t>(loaded_bytes));
    // 16-bit data at the output rate is used as it is; anything else is converted.
    bool shared = bits == 16 && rate == SND_OUTPUT_RATE;
    int16_t* converted =
        shared ? static_cast<int16_t*>(loaded) : static_cast<int16_t*>(malloc(out_bytes));
    if (!loaded || !converted) {
        free(loaded);
        if (!shared) free(converted);
        rt_raise_error(kOutOfMemory);
        return 0;
    }
    memcpy(loaded, pcm, static_cast<size_t>(loaded_bytes));
    if (!shared)
        convert(static_cast<const uint8_t*>(pcm), frames, channels, rate, bits, converted,
                out_frames);

    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    if (!snd_handle_list) snd_handle_list = rt_new_handle_list(sizeof(SoundHandle));
    if (!snd_data_list) snd_data_list = rt_new_handle_list(sizeof(SoundData));
    auto* data = static_cast<SoundData*>(
        rt_get_handle_record(snd_data_list, rt_alloc_handle(snd_data_list)));
    data->loaded = loaded;
    data->loaded_bytes = static_cast<int32_t>(loaded_bytes);
    data->channels = static_cast<uint8_t>(channels);
    // Mono data is kept only as mono, so it always plays in 3-D.
    if (channels == 2) {
        data->stereo16 = converted;
        data->stereo16_bytes = static_cast<int32_t>(out_bytes);
    } else {
        data->mono16 = converted;
        data->mono16_bytes = static_cast<int32_t>(out_bytes);
    }
    data->rate = rate;
    data->bits = bits;
    data->references = 1;

    int32_t handle = rt_alloc_handle(snd_handle_list);
    SoundHandle* rec = record_of(handle);
    rec->kind = SND_KIND_SAMPLE;
    rec->no_copy = no_copy ? 1 : 0;
    rec->data = data;
    rec->volume = static_cast<float>(volume);
    rec->capabilities = capabilities;
    return handle;
}

int32_t snd_copy_handle(int32_t handle) {
    if (!begin(handle)) return 0;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    return copy_handle(handle);
}

void snd_set_volume(int32_t handle, double volume) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    set_volume(handle, volume);
}

void snd_pause_handle(int32_t handle) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, SND_CAP_PAUSE);
    if (!rec) return;
    snd_refresh_handle(rec, false);
    if (snd_load(rec->play_state) != 1) return;
    alSourcePause(rec->al_source);
    snd_store(rec->play_state, static_cast<uint8_t>(2));
    if (snd_load(rec->limit_state) == 2) snd_store(rec->limit_state, static_cast<uint8_t>(0));
}

void snd_stop_handle(int32_t handle) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, 0);
    if (!rec) return;
    snd_refresh_handle(rec, false);
    if (snd_load(rec->play_state) == 0) return;
    alSourceStop(rec->al_source);
    snd_store(rec->play_state, static_cast<uint8_t>(0));
    if (snd_load(rec->limit_state) == 2) snd_store(rec->limit_state, static_cast<uint8_t>(0));
}

void snd_play_handle(int32_t handle) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, 0);
    if (rec) play(rec, false);
}

void snd_loop_handle(int32_t handle) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, 0);
    if (rec) play(rec, true);
}

int32_t snd_is_paused(int32_t handle) {
    if (!begin(handle)) return 0;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, false, 0);
    if (!rec) return 0;
    snd_refresh_handle(rec, false);
    return snd_load(rec->play_state) == 2 ? -1 : 0;
}

int32_t snd_is_playing(int32_t handle) {
    if (!begin(handle)) return 0;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, false, 0);
    if (!rec) return 0;
    snd_refresh_handle(rec, false);
    return snd_load(rec->play_state) == 1 ? -1 : 0;
}

double snd_get_length(int32_t handle) {
    if (!begin(handle)) return 0;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, SND_CAP_LENGTH);
    if (!rec) return 0;
    const SoundData* data = rec->data;
    int32_t frames = data->loaded_bytes / data->channels / (data->bits / 8);
    return static_cast<double>(frames) / data->rate;
}

void snd_set_balance(int32_t handle, double x, double y, double z, int32_t given) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, false, SND_CAP_VOLUME);
    if (!rec || rec->kind != SND_KIND_SAMPLE) return;
    if (!(given & 1)) y = 0;
    if (!(given & 2)) z = 0;
    // A y or z given as 0 with the other: the sample is placed just in front of the
    // listener, so that it counts as positioned and plays in 3-D.
    if ((given & 3) && y == 0 && z == 0) z = 0.001;
    rec->x = static_cast<float>(x);
    rec->y = static_cast<float>(y);
    rec->z = static_cast<float>(z);
    rec->position_dirty = 1;
    snd_refresh_handle(rec, false);
}

double snd_get_play_position(int32_t handle) {
    if (!begin(handle)) return 0;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, 0);
    if (!rec) return 0;
    snd_refresh_handle(rec, false);
    if (!rec->al_source) return 0;
    ALfloat seconds = 0;
    alGetSourcef(rec->al_source, AL_SEC_OFFSET, &seconds);
    return seconds;
}

void snd_set_play_position(int32_t handle, double seconds) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, SND_CAP_SEEK);
    if (!rec) return;
    if (!(seconds >= 0)) {
        rt_raise_error(kIllegalFunctionCall);
        return;
    }
    rec->seek_seconds = static_cast<float>(seconds);
    rec->seek_requested = 1;
    snd_refresh_handle(rec, false);
}

void snd_set_play_limit(int32_t handle, double seconds) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, true, 0);
    if (!rec) return;
    if (!(seconds >= 0)) {
        rt_raise_error(kIllegalFunctionCall);
        return;
    }
    if (seconds == 0) {
        snd_store(rec->limit_state, static_cast<uint8_t>(0));
        return;
    }
    snd_refresh_handle(rec, false);
    if (snd_load(rec->play_state) == 1) {
        snd_store(rec->limit_deadline_ms, deadline_after(seconds));
        snd_store(rec->limit_state, static_cast<uint8_t>(2));
    } else {
        rec->limit_seconds = seconds;
        snd_store(rec->limit_state, static_cast<uint8_t>(1));
    }
}

void snd_close_handle(int32_t handle) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    SoundHandle* rec = usable(handle, false, 0);
    if (rec) close_handle(handle, rec);
}

void snd_play_copy(int32_t handle, double volume, int32_t volume_given) {
    if (!begin(handle)) return;
    std::lock_guard<std::mutex> lock(snd_handle_mutex);
    int32_t copy = copy_handle(handle);
    if (!copy) return;
    // A copy that cannot take the volume is never played, so nothing would ever
    // close it: it goes at once.
    if (volume_given && !set_volume(copy, volume)) {
        snd_free_handle_locked(copy);
        return;
    }
    SoundHandle* rec = record_of(copy);
    play(rec, false);
    close_handle(copy, rec);
}

uint32_t snd_new_source() {
    uint32_t source = new_name(alGenSources);
    if (!source) {
        reclaim_stopped_sources();
        source = new_name(alGenSources);
    }
    return source;
}

void snd_release_sample(SoundHandle* rec) {
    delete_source_and_buffer(rec);
    SoundData* data = rec->data;
    rec->data = nullptr;
    if (!data || --data->references > 0) return;
    if (data->stereo16 != data->loaded) free(data->stereo16);
    if (data->mono16 != data->loaded && data->mono16 != data->stereo16) free(data->mono16);
    free(data->loaded);
    int32_t data_handle = rt_get_record_handle(snd_data_list, data);
    // The record keeps no pointer to freed blocks while its slot waits for reuse.
    memset(data, 0, sizeof(SoundData));
    rt_release_handle(snd_data_list, data_handle);
}
