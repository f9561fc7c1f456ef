// A program that sends 64 MB to a TCP/IP peer that never reads (the test's listener
// at 127.0.0.1, port RT_TEST_PORT), so that its PUT # waits for room until the
// process is asked to close.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "devices/net.h"
#include "devices/random_files.h"
#include "tests/programs/test_program.h"

void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    const char* port = getenv("RT_TEST_PORT");
    std::string text = std::string("TCP/IP:") + (port ? port : "0") + ":127.0.0.1";
    BasicString* name = bstr_new(static_cast<int32_t>(text.size()), 1);
    for (size_t i = 0; i < text.size(); ++i) name->text[i] = static_cast<uint8_t>(text[i]);
    int32_t handle = 0;
    RT_STATEMENT(1, handle = net_open_client(name));
    test_report("handle " + std::to_string(handle));
    static std::vector<uint8_t> bytes(64u << 20, 'z');
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(bytes.data()), static_cast<int32_t>(bytes.size()),
                       &block);
    RT_STATEMENT(2, basic_put_file(handle, 0, &block, 0));
    test_report("sent");
    test_idle();
}
