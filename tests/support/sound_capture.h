// Sound tests in a process of their own: the test's body runs in a forked child that
// opens the audio device through OpenAL Soft's `null` or `wave` back end (the WAV
// file written in a fresh folder), with a service thread standing in for the
// housekeeping thread's sound pass; the parent waits for the child and reads the
// child's report and the WAV it left. One process per capture, because OpenAL reads
// its configuration once per process and the sound state (tone stream, handles)
// lives as long as the process.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "devices/sound.h"
#include "platform/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"
#include "tests/support/wav_file.h"

namespace sound_capture {

using wav_file::parse_wav;
using wav_file::read_file;
using wav_file::Wav;

// What a child left behind.
struct Result {
    bool finished = false;  // ended by itself, with code 0, within the time allowed
    int exit_code = -1;
    std::string report;  // the body's report
    Wav wav;             // with the wave back end
};

struct Options {
    bool wave = true;       // the wave back end (else null)
    bool service = true;    // run the sound service pass every 16 ms
    int32_t tail_ms = 500;  // after the body: time for queued sound to play out
    int32_t timeout_ms = 30000;
};

inline std::string make_temp_dir() {
    std::string made = rt_test_make_temp_folder("rt_sound");
    return made.empty() ? "/tmp" : made;
}

// The audio device's clock in output frames: the frames it has mixed so far. With
// the wave back end that is the position in the WAV file of the next frame mixed, so
// a position read at a statement shows in the capture where the statement ran. -1
// without the device-clock extension. (In the child, with the device open.)
inline int64_t device_clock_frames() {
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context ? alcGetContextsDevice(context) : nullptr;
    if (!device || !alcIsExtensionPresent(device, "ALC_SOFT_device_clock")) return -1;
    auto get =
        reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    if (!get) return -1;
    ALCint64SOFT nanoseconds = 0;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &nanoseconds);
    return static_cast<int64_t>(nanoseconds) * SND_OUTPUT_RATE / 1000000000;
}

// Waits (up to `limit_ms`) until the service has paused the device for silence.
inline bool wait_device_paused(int32_t limit_ms) {
    for (int32_t waited = 0; waited < limit_ms && !snd_device_paused(); waited += 10)
        plat_sleep_ms(10);
    return snd_device_paused();
}

// Runs `body` in a child process with the audio device open; the body appends what
// it saw to its report. The child closes the device (which completes the WAV file)
// and ends; the parent returns the report and the parsed WAV.
inline Result run(const std::function<void(std::string& report)>& body, Options options = {}) {
    Result result;
    std::string dir = make_temp_dir();
    std::string wav_path = dir + "/out.wav";
    std::string conf_path = dir + "/alsoft.conf";
    std::string report_path = dir + "/report.txt";
    wav_file::write_openal_conf(conf_path, wav_path, options.wave);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSOFT_CONF", conf_path.c_str(), 1);
        setenv("ALSOFT_DRIVERS", options.wave ? "wave" : "null", 1);
        plat_exit_hook = nullptr;
        rt_test_startup();
        snd_init_device();
        std::atomic<bool> stop{false};
        std::thread service;
        if (options.service)
            service = std::thread([&stop] {
                while (!stop.load()) {
                    snd_update();
                    plat_sleep_ms(16);
                }
            });
        std::string report;
        body(report);
        plat_sleep_ms(options.tail_ms);
        stop.store(true);
        if (service.joinable()) service.join();
        snd_close_device();
        FILE* out = fopen(report_path.c_str(), "w");
        if (out) {
            fputs(report.c_str(), out);
            fclose(out);
        }
        _exit(0);
    }
    if (pid < 0) return result;
    int status = 0;
    int64_t waited = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (waited >= options.timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
        waited += 10;
    }
    result.report = read_file(report_path);
    if (options.wave) result.wav = parse_wav(read_file(wav_path));
    std::remove(wav_path.c_str());
    std::remove(conf_path.c_str());
    std::remove(report_path.c_str());
    rmdir(dir.c_str());
    return result;
}

}  // namespace sound_capture
