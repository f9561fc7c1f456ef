// Sound tests in a process of their own: the test's body runs in a forked child that
// opens the audio device through OpenAL Soft's `null` or `wave` back end (the WAV
// file written in a fresh folder), with a service thread standing in for the
// housekeeping thread's sound pass; the parent waits for the child and reads the
// child's report and the WAV it left. One process per capture, because OpenAL reads
// its configuration once per process and the sound state (tone stream, handles)
// lives as long as the process.
#pragma once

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
#include "tests/support/test_startup.h"

namespace sound_capture {

// A parsed WAV file: interleaved 16-bit samples.
struct Wav {
    bool valid = false;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    std::vector<int16_t> samples;
    int64_t frames() const {
        return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
    int16_t left(int64_t frame) const { return samples[static_cast<size_t>(frame * channels)]; }
    int16_t right(int64_t frame) const {
        return samples[static_cast<size_t>(frame * channels + channels - 1)];
    }
};

inline uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

inline uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

// Reads a RIFF WAVE file of 16-bit PCM; `valid` is false for anything else. The data
// chunk's length is taken from the file when the header still says 0 or too much.
inline Wav parse_wav(const std::string& bytes) {
    Wav wav;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return wav;
    size_t at = 12;
    bool have_format = false;
    while (at + 8 <= bytes.size()) {
        std::string id = bytes.substr(at, 4);
        size_t size = le32(bytes, at + 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            uint16_t format = le16(bytes, body);
            wav.channels = le16(bytes, body + 2);
            wav.rate = static_cast<int32_t>(le32(bytes, body + 4));
            wav.bits = le16(bytes, body + 14);
            // 1 PCM, 0xFFFE extensible (OpenAL Soft writes this for stereo).
            have_format = (format == 1 || format == 0xFFFE) && wav.bits == 16;
        } else if (id == "data") {
            if (!have_format || wav.channels <= 0) return wav;
            if (size == 0 || body + size > bytes.size()) size = bytes.size() - body;
            wav.samples.resize(size / 2);
            memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
            wav.valid = true;
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

// What a child left behind.
struct Result {
    bool finished = false;  // exited by itself within the time allowed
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
    char name[] = "/tmp/rt_sound_XXXXXX";
    const char* made = mkdtemp(name);
    return made ? made : "/tmp";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
    {
        std::ofstream conf(conf_path);
        conf << "drivers = " << (options.wave ? "wave" : "null") << "\n"
             << "sample-type = int16\nchannels = stereo\nfrequency = 44100\n"
             << "dither = false\noutput-limiter = false\n[wave]\nfile = " << wav_path << "\n";
    }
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
            result.finished = WIFEXITED(status);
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

// The first frame whose left or right sample is not 0, or -1.
inline int64_t first_sound(const Wav& wav, int64_t from = 0) {
    for (int64_t f = from; f < wav.frames(); ++f)
        if (wav.left(f) != 0 || wav.right(f) != 0) return f;
    return -1;
}

// The last frame whose left or right sample is not 0, or -1.
inline int64_t last_sound(const Wav& wav) {
    for (int64_t f = wav.frames() - 1; f >= 0; --f)
        if (wav.left(f) != 0 || wav.right(f) != 0) return f;
    return -1;
}

// Upward zero crossings of the left channel in [from, to).
inline int32_t upward_crossings(const Wav& wav, int64_t from, int64_t to) {
    int32_t count = 0;
    for (int64_t f = from + 1; f < to && f < wav.frames(); ++f)
        if (wav.left(f) > 0 && wav.left(f - 1) <= 0) ++count;
    return count;
}

// A generated 16-bit sample as it leaves a stream: through the float path
// (sample / 32768), then x 32767 truncated.
inline int16_t through_stream(int16_t sample) {
    return static_cast<int16_t>(static_cast<double>(sample / 32768.0f) * 32767.0);
}

}  // namespace sound_capture
