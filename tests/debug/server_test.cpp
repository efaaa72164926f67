// The debug server over real loopback connections: the liveness answer of the I/O thread, the
// request line's limits, the envelope, the hand-off's time-out answer, the quit request, a busy
// backlog of clients, the status getters and a port another listener holds.
#include "debug_harness.h"

#include <cstdio>

namespace {

using namespace debug_test;

class DebugServer : public ServerTest {};

TEST_F(DebugServer, TheIoThreadAnswersPingEvenWhileTheEmulationStandsStill) {
    emu_->block(1500);
    const auto t0 = Clock::now();
    const std::string reply = ask(R"({"cmd":"ping","id":5})");
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(reply.size(), 48u);
}

TEST_F(DebugServer, LinesReachTheirCommandsAsTheirSpellingSays) {
    s_frame_count = 1234;
    struct Case {
        const char *raw;  // sent as it stands
        const char *want; // the whole reply
    } const cases[] = {
        {"ping\n",
         "{\"id\":0,\"ok\":true,\"frame\":1234,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"
         "\"segment_miss_total\":0}\n"},
        {"frame\r\n", "{\"id\":0,\"ok\":true,\"frame\":1234}\n"},
        {"frame   \n", "{\"id\":0,\"ok\":true,\"frame\":1234}\n"},
        {"{\"cmd\":\"frame\",\"id\":7}\n", "{\"id\":7,\"ok\":true,\"frame\":1234}\n"},
        // The peer ends its sending before a line break: what it sent is the line.
        {"{\"cmd\":\"frame\",\"id\":7}", "{\"id\":7,\"ok\":true,\"frame\":1234}\n"},
        {"frame\r", "{\"id\":0,\"ok\":true,\"frame\":1234}\n"},
        {"read_ram 0x80010000\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"hello\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"Frame\",\"id\":2}\n", "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"frame\"\n",
         "{\"id\":0,\"ok\":false,\"error\":\"malformed request (not a JSON object)\"}\n"},
        {"\n", ""},
        {"{\"cmd\":\"synth_recurse\",\"id\":3}\n", ""},
        {"{\"cmd\":\"pad_status\",\"id\":1}\n", nullptr}, // own line break: checked below
    };
    for (const Case &c : cases) {
        const std::string reply = round_trip(port_, c.raw);
        if (c.want) {
            EXPECT_EQ(reply, c.want) << c.raw;
        } else {
            ASSERT_GE(reply.size(), 3u) << c.raw;
            EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n") << c.raw;
        }
    }
    const std::string nul("frame\0garbage\n", 14);
    EXPECT_EQ(round_trip(port_, nul), "{\"id\":0,\"ok\":true,\"frame\":1234}\n") << "a NUL ends the line";
}

TEST_F(DebugServer, ALineIsAtMost8191BytesAndTheRestIsDropped) {
    std::string exact = "{\"cmd\":\"frame\",\"id\":9,\"pad\":\"";
    exact += std::string(8191 - exact.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), 8191u);
    s_frame_count = 5;
    // Exactly 8,191 bytes and no line break: the line is processed.
    EXPECT_EQ(round_trip(port_, exact), "{\"id\":9,\"ok\":true,\"frame\":5}\n");
    // Far more than that: the first 8,191 count, the rest is read away and the reply arrives whole.
    const std::string longer = exact + std::string(50000, 'z') + "\n";
    EXPECT_EQ(round_trip(port_, longer), "{\"id\":9,\"ok\":true,\"frame\":5}\n");
    // One byte more inside the object: its end is cut off, so it is no longer an object.
    std::string over = exact.substr(0, exact.size() - 2) + "q\"}\n";
    EXPECT_EQ(parse_line(round_trip(port_, over))["error"], "malformed request (not a JSON object)");
}

TEST_F(DebugServer, AnEmulationThatNeverComesBackGetsTheTimeOutAnswer) {
    debug_server_timing_for_test(1, 300, 0, 0); // give up after one 300 ms wait
    emu_->block(1500);
    const std::string reply = ask(R"({"cmd":"turbo","enabled":1,"id":4})");
    EXPECT_EQ(reply, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(reply.size(), 40u);
    // Once the emulation is back the next request is answered, and the given-up one never ran.
    debug_server_timing_for_test(0, 0, 0, 0);
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":8})"), "{\"id\":8,\"ok\":true,\"enabled\":0}\n");
}

TEST_F(DebugServer, QuitAnswersAndAsksTheRunToEnd) {
    EXPECT_EQ(debug_server_exit_requested(), 0);
    EXPECT_EQ(ask(R"({"cmd":"quit","id":11})"), "{\"id\":11,\"ok\":true}\n");
    EXPECT_EQ(debug_server_exit_requested(), 1);
}

TEST_F(DebugServer, SixtyFourClientsAtOnceEachGetTheirOwnReply) {
    constexpr int kClients = 64;
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(
            [&, i] { replies[i] = ask("{\"cmd\":\"frame\",\"id\":" + std::to_string(1000 + i) + "}"); });
    for (std::thread &t : clients)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(parse_line(replies[i])["id"], 1000 + i) << replies[i];
}

TEST_F(DebugServer, StatusGettersReportTheListenerAndTheTimeSpentSending) {
    int listening = 0, port = 0, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(err, 0);
    debug_server_get_status(nullptr, nullptr, nullptr);
    EXPECT_EQ(debug_server_is_connected(), 0);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80012345u;
    EXPECT_EQ(debug_server_set_cpu(&cpu), 4096) << "the guest cycle profile installed at its default period";
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(debug_guest_ra(), 0u);
    debug_server_shutdown();
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(psx_sock_connect_loopback_for_test(static_cast<u16>(port_), nullptr), PSX_SOCKET_NONE)
        << "the listener is closed";
}

TEST(DebugServerStart, APortHeldByAnotherListenerLeavesTheServerOff) {
    const PsxSocket other = psx_sock_tcp(nullptr);
    ASSERT_EQ(psx_sock_bind_loopback(other, 0, nullptr), 0);
    ASSERT_EQ(psx_sock_listen(other, 4, nullptr), 0);
    const int port = psx_sock_local_port_for_test(other);
    testing::internal::CaptureStdout();
    debug_server_init(static_cast<u16>(port));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: debug server bind(" + std::to_string(port) + ") FAILED\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("LISTENING"), std::string::npos);
    int listening = 1, err = 0;
    debug_server_get_status(&listening, nullptr, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_NE(err, 0);
    debug_server_poll(); // off: returns at once
    psx_sock_close(other);
    debug_server_shutdown();
}

} // namespace
