// PLAY under random music strings: no crash, no hang, no memory fault, no overflow;
// every rendered buffer is whole frames, every error is 5, and the settings stay in
// their ranges (apart from what a variable reference may set).
//
// Input: the first byte seeds 16 bytes of the data segment at offset 0 (what the
// variable references read), the rest is the music string, at most 128 bytes long, so
// that no input renders more than a few hundred seconds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "devices/play.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

void checking_sink(int16_t* buffer, int32_t bytes, bool) {
    fuzz_check(bytes > 0 && bytes % 4 == 0, "a queued buffer is not whole frames");
    free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 129) return 0;
    uint8_t* ds = mem_conventional + MEM_DEFAULT_SEGMENT * 16;
    for (int32_t i = 0; i < 16; ++i) ds[i] = static_cast<uint8_t>(data[0] * (i + 1) + i);
    play_reset_state();
    play_music(data + 1, static_cast<int64_t>(size - 1), checking_sink);
    int32_t pending = rt_get_pending_error();
    fuzz_check(pending == 0 || pending == 5, "PLAY raised an error other than 5");
    fuzz_check(play_settings.tempo >= 32 && play_settings.tempo <= 255, "tempo out of range");
    fuzz_check(play_settings.note_length >= 1 && play_settings.note_length <= 64,
               "length out of range");
    fuzz_check(play_settings.octave <= 6 && play_settings.volume <= 100,
               "octave or volume too high");
    rt_test_clear_errors();
    return 0;
}
