// The chain-file reader under random files: no crash, no memory fault, no overflow,
// no allocation beyond what the file's size can justify; every refusal is error 5,
// and the file is deleted whatever it held.
//
// Input: the whole chain file. Each run starts from the start-up screen (SCREEN 0,
// WIDTH 80, 25, the default palette, no images).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/chain.h"
#include "core/errors.h"
#include "core/program_end.h"
#include "fuzz/fuzz_input.h"
#include "screen/image_handles.h"
#include "tests/support/test_startup.h"

namespace {

std::string chain_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    chain_path = "/tmp/rt-chain-fuzz-" + std::to_string(getpid()) + "-chain123.tmp";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(chain_path.c_str(), "wb");
    fuzz_check(file != nullptr, "cannot write the chain file");
    if (size > 0) fwrite(data, 1, size, file);
    fclose(file);
    std::string directory;
    bool read = rt_read_chain_file(chain_path.c_str(), &directory);
    int32_t pending = rt_get_pending_error();
    // Refusals are 5; a page the memory cannot hold is 7; a font of the file that no
    // text page can show is 5 or 258.
    fuzz_check(read || pending == 5 || pending == 7 || pending == 258 || pending == 52,
               "the reader raised an unexpected error");
    fuzz_check(directory.size() <= static_cast<size_t>(CHAIN_MAX_DIRECTORY),
               "folder text too long");
    fuzz_check(access(chain_path.c_str(), F_OK) != 0, "the chain file was left behind");
    // Back to the start-up screen for the next run (the full start-up again would
    // remake the static pool each time).
    rt_test_clear_errors();
    rt_reset_program_state();
    img_free_all();
    rt_test_clear_errors();
    return 0;
}
