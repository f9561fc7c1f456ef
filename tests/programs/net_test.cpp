// TCP/IP seen from outside: a real program blocked in a PUT # to a peer that never
// reads ends within 2 seconds of a close request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/loopback.h"
#include "tests/x11/harness.h"

namespace {

const std::string kNetProgram = std::string(RT_PROGRAM_DIR) + "/net_prog";

TEST(NetProgramTest, ABlockedPutEndsTheProcessOnAClose) {
    int32_t listening_port = 0;
    int listener = loopback_listener(&listening_port, 1);
    ASSERT_GE(listener, 0);
    std::string port = std::to_string(listening_port);

    std::string dir = x11::make_temp_dir();
    std::string out = dir + "/out.txt";
    x11::Xvfb server;
    ASSERT_TRUE(x11::start_xvfb(server));
    x11::Process process =
        x11::spawn(server, kNetProgram, {}, {{"RT_TEST_PORT", port}, {"RT_TEST_OUT", out}});
    Window window = x11::find_window(server.display, "Untitled", 10000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(x11::wait_file_contains(out, "handle -2", 5000));
    int peer = accept(listener, nullptr, nullptr);  // and never reads
    ASSERT_GE(peer, 0);
    // The send fills both socket buffers and then waits for room.
    x11::pause_ms(300);
    EXPECT_EQ(x11::read_file(out).find("sent"), std::string::npos);
    int64_t asked = x11::now_ms();
    x11::send_close_request(server.display, window);
    EXPECT_TRUE(x11::wait_exit(process, 2000));
    EXPECT_LT(x11::now_ms() - asked, 2000);
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(x11::read_file(out).find("sent"), std::string::npos);
    x11::kill_process(process);
    x11::stop_xvfb(server);
    close(peer);
    close(listener);
}

}  // namespace
