// COM option texts under random names: no crash, no read past the name, and every
// parsed name gives settings inside their ranges, the same on a second parse; the
// termios builder takes every parsed setting without fault and refuses only the
// stop-bit combinations a port cannot make.
//
// Input: the name itself, copied into a block of exactly its size so that a read
// past its end is a memory fault.
#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/files.h"
#include "devices/serial.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

int32_t parse(const uint8_t* name, int32_t length, ComOptions* options) {
    int32_t slot = file_alloc_slot();
    int32_t answer = dev_parse_com_options(name, length, slot);
    *options = file_slot_table[slot].com;
    file_slot_table[slot].open = 1;
    file_free_slot(slot);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto* name = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (size > 0) memcpy(name, data, size);
    int32_t length = static_cast<int32_t>(size);
    ComOptions first{}, second{};
    int32_t answer = parse(name, length, &first);
    int32_t again = parse(name, length, &second);
    free(name);
    fuzz_check(answer == again, "two parses of one name differ");
    fuzz_check(answer >= -1 && answer <= 255, "answer out of range");
    if (answer <= 0) {
        if (answer == 0) fuzz_check(first.port == 0, "a name that is no COM name got a port");
        return 0;
    }
    fuzz_check(memcmp(&first, &second, sizeof first) == 0, "two parses give different settings");
    fuzz_check(first.port == answer, "the port is not the answer");
    fuzz_check(first.speed > 0, "speed not above 0");
    fuzz_check(first.parity <= 5, "parity code out of range");
    fuzz_check(first.data_bits >= 5 && first.data_bits <= 8, "data bits out of range");
    fuzz_check(first.stop_bits == 10 || first.stop_bits == 15 || first.stop_bits == 20,
               "stop bits out of range");
    fuzz_check(first.ascii <= 1 && first.rs <= 1 && first.lf <= first.ascii, "flag out of range");
    for (int32_t ms : {first.cd_ms, first.cs_ms, first.ds_ms, first.op_ms})
        fuzz_check(ms >= 0 && ms <= 65535, "time-out out of range");

    termios t{};
    bool odd_speed = false;
    bool made = plat_serial_make_termios(dev_com_settings(first), &t, &odd_speed);
    bool impossible = (first.stop_bits == 15 && first.data_bits != 5) ||
                      (first.stop_bits == 20 && first.data_bits == 5);
    fuzz_check(made == !impossible,
               "the builder refused a possible setting or took an impossible one");
    if (made) fuzz_check((t.c_lflag & (ICANON | ECHO)) == 0, "the settings are not raw");
    return 0;
}
