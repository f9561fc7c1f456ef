// WAV files as OpenAL Soft's wave back end writes them (16-bit PCM, stereo, 44100
// frames per second), read back by the sound tests, and the measures the tests take
// of them. No runtime code: the program tests that drive real processes use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace wav_file {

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

inline std::string read_file(const std::string& path) {
    return rt_test_read_file(path);
}

// Writes an OpenAL Soft configuration that selects the wave back end writing
// `wav_path` (or, with `wave` false, the null back end) in the output format of the
// runtime, without dither or limiter, so that samples arrive unchanged. Point
// ALSOFT_CONF at it and set ALSOFT_DRIVERS to match.
inline bool write_openal_conf(const std::string& conf_path, const std::string& wav_path,
                              bool wave = true) {
    std::ofstream conf(conf_path);
    conf << "drivers = " << (wave ? "wave" : "null") << "\n"
         << "sample-type = int16\nchannels = stereo\nfrequency = 44100\n"
         << "dither = false\noutput-limiter = false\n[wave]\nfile = " << wav_path << "\n";
    return static_cast<bool>(conf);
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

}  // namespace wav_file
