// Sound output through OpenAL: the device, and the service pass of the
// housekeeping thread.
#pragma once

// Opens the default audio device and its context once, before the threads start.
// No device ends the process with exit code 111, no context with 222.
void snd_init_device();
// Closes the audio device (exit sequence).
void snd_close_device();
// The housekeeping thread's sound service pass.
void snd_update();
