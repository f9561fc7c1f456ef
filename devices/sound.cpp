// Sound: the OpenAL device and context. Tones, streams and sound handles build on
// these; until they exist the service pass has nothing to feed.
#include "devices/sound.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>

#include "platform/platform.h"

namespace {
ALCdevice* snd_device;
ALCcontext* snd_context;
}  // namespace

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
}

void snd_close_device() {
    if (snd_device) alcCloseDevice(snd_device);
}

// Placeholder until tones and streams are built: nothing is queued to service.
void snd_update() {}
