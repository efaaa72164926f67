// What the debug server does where a plain reading of its design would fail a client or the game:
// a given-up request's late reply never reaches the next client, a client that never reads does
// not hold up the safe point, an idle or slow connection is let go at its deadline and holds up no
// other client meanwhile, only a ping command is a liveness check, members are found by key,
// strings are escaped, device registers are read and written only on request, cut listings say
// so, and the listener is on the loopback address only.
#include "debug_harness.h"

#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cdrom.h"
#include "core/memory.h"
#include "debug_internal.h"

namespace {

using namespace debug_test;

class DebugMends : public ServerTest {};

TEST_F(DebugMends, AGivenUpRequestsLateReplyNeverReachesTheNextClient) {
    // Give up after one 1 s wait; the first request's handler starts, then takes 2 s.
    debug_server_timing_for_test(1, 1000, 0, 2000);
    const auto t0 = Clock::now();
    EXPECT_EQ(ask(R"({"cmd":"turbo","enabled":1,"id":1})"),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1900)) << "given up before the handler ended";
    debug_server_timing_for_test(0, 0, 0, 0);
    // The next client waits for the late handler to end and gets its own reply, not the late one.
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":2})"), "{\"id\":2,\"ok\":true,\"enabled\":1}\n")
        << "the late request ran, its reply dropped";
    EXPECT_EQ(ask(R"({"cmd":"turbo","enabled":0,"id":3})"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
}

TEST_F(DebugMends, AClientThatNeverReadsDoesNotHoldUpTheSafePoint) {
    for (u32 a = 0; a < 0x200000; a += 4)
        psx_write_word(0x80000000u + a, a * 2654435761u);
    // A client with a small receive window that reads nothing of a 4 MiB reply.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u16>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const u64 stalled_before = debug_server_get_tcp_stall_ms();
    emu_->reset_stats();
    ASSERT_TRUE(send_all(s, "{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152,\"id\":1}\n"));
    // The poll that ran the handler (building the 4 MiB reply) is the one long poll; once it is
    // over, the reply is being sent and the send is stuck.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (emu_->longest_poll_us() < 1000 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emu_->reset_stats();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_GT(emu_->polls(), 100u);
    // A safe point held by the send would wait for its time-out (seconds); a loaded machine's own
    // delays are milliseconds.
    EXPECT_LT(emu_->longest_poll_us(), 250000u) << "a safe point waited behind the stuck send";
    // The client goes away without reading: the send fails (no SIGPIPE), the next client is
    // served, and the time the send was stuck is counted.
    ::close(s);
    EXPECT_EQ(ask_json(R"({"cmd":"frame","id":2})")["id"], 2);
    EXPECT_GE(debug_server_get_tcp_stall_ms() - stalled_before, 1000u);
}

TEST_F(DebugMends, IdleAndSlowConnectionsAreLetGoAtTheirDeadline) {
    debug_server_timing_for_test(0, 0, 300, 0);
    const PsxSocket idle = connect_to(port_);
    const auto t0 = Clock::now();
    EXPECT_EQ(ask_json(R"({"cmd":"frame","id":5})")["id"], 5) << "served once the idle one was let go";
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_EQ(read_all(idle), "") << "closed without a reply";
    psx_sock_close(idle);
    // One byte every 100 ms: the line is not there by the deadline.
    const PsxSocket slow = connect_to(port_);
    for (char c : std::string("frame\n")) {
        send_all(slow, std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(read_all(slow), "");
    psx_sock_close(slow);
    EXPECT_EQ(ask_json(R"({"cmd":"frame","id":6})")["id"], 6);
}

// Silent connections, as many as forty, some with half a line sent, hold up nobody: a client
// whose line is complete is answered at once, long before their deadline lets them go.
TEST_F(DebugMends, IdleConnectionsDoNotHoldUpAClientWithItsLine) {
    debug_server_timing_for_test(0, 0, 30000, 0); // idle ones would hold each slot for 30 s
    std::vector<PsxSocket> idle;
    for (int i = 0; i < 40; ++i) {
        const PsxSocket s = connect_to(port_);
        ASSERT_NE(s, PSX_SOCKET_NONE);
        if (i % 4 == 0) send_all(s, R"({"cmd":"fra)");
        idle.push_back(s);
    }
    s_frame_count = 321;
    for (int id = 1; id <= 3; ++id) {
        const auto t0 = Clock::now();
        EXPECT_EQ(ask(R"({"cmd":"frame","id":)" + std::to_string(id) + "}"),
                  "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"frame\":321}\n");
        // held up, it would wait out the idle ones' 30 s; a loaded machine may take a second or two
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "request " << id;
    }
    // A line finished later is still served; closing the others costs nothing.
    send_all(idle[0], "me\",\"id\":9}\n");
    EXPECT_EQ(read_all(idle[0]), "{\"id\":9,\"ok\":true,\"frame\":321}\n");
    for (PsxSocket s : idle)
        psx_sock_close(s);
    EXPECT_EQ(ask_json(R"({"cmd":"frame","id":4})")["id"], 4);
}

TEST_F(DebugMends, OnlyAPingCommandIsALivenessCheck) {
    s_frame_count = 77;
    // The word ping as a value is an ordinary member: the frame command runs.
    EXPECT_EQ(ask(R"({"cmd":"frame","id":3,"note":"ping"})"), "{\"id\":3,\"ok\":true,\"frame\":77}\n");
    EXPECT_EQ(ask(R"({"note":"\"ping\"","cmd":"frame","id":4})"), "{\"id\":4,\"ok\":true,\"frame\":77}\n");
    EXPECT_EQ(ask(R"({"cmd":"pi\u006eg","id":5})"),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugMends, MembersAreFoundByKeyAndValuesEndAtAnUnescapedQuote) {
    psx_write_word(0x80001000u, 0);
    psx_write_word(0x80000000u, 0x11223344u);
    // "addr" inside a note does not make write_ram write at 0.
    EXPECT_EQ(ask(R"({"cmd":"write_ram","note":"\"addr\":\"0\"","addr":"80001000","val":"5A","id":1})"),
              "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(psx_read_word(0x80001000u), 0x5Au);
    EXPECT_EQ(psx_read_word(0x80000000u), 0x11223344u);
    // An escaped quote does not end the value: the op is 'save\"x', which is no op at all.
    EXPECT_EQ(ask_json(R"({"cmd":"savestate","slot":0,"op":"save\"x","id":2})")["error"],
              "op must be save|load");
}

TEST(DebugMendsReply, StringsFromTheMachineAreEscaped) {
    const std::string path = "cards/\"odd\" name\n.mcd";
    debug_reply_begin(3);
    debug_server_send_error(3, path.c_str());
    debug_server_send_fmt("{\"id\":3,\"ok\":true,\"path\":\"%s\"}", debug_escaped(path.c_str()).c_str());
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    std::istringstream lines(std::string(text, len));
    std::string line;
    std::getline(lines, line);
    const Json error = Json::parse(line);
    EXPECT_EQ(error.size(), 3u) << line;
    EXPECT_EQ(error["error"], path);
    std::getline(lines, line);
    EXPECT_EQ(Json::parse(line)["path"], path);
    char cut[8];
    EXPECT_EQ(debug_json_escape("abcd\x01", cut, sizeof cut), 4u)
        << "an escape that does not fit is left out";
    EXPECT_EQ(debug_escaped("\x01\x7F\t"), "\\u0001\\u007F\\t");
}

TEST(DebugMendsReply, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    const struct {
        const char *text, *escaped;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"}, // kept whole
        {"\xFF" "a", "\\uFFFD" "a"},                 // never a lead byte
        {"\xC3" "a", "\\uFFFD" "a"},                 // a lead byte without its continuation
        {"\xC0\xAF", "\\uFFFD\\uFFFD"},            // overlong
        {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"}, // a surrogate
        {"\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"}, // above U+10FFFF
        {"\x80", "\\uFFFD"},                         // a lone continuation
    };
    for (const auto &c : cases) {
        EXPECT_EQ(debug_escaped(c.text), c.escaped) << c.text;
        EXPECT_TRUE(Json::accept("\"" + debug_escaped(c.text) + "\"")) << c.text;
    }
    char cut[4];
    EXPECT_EQ(debug_json_escape("a\xE2\x82\xAC", cut, sizeof cut), 1u) << "a sequence that does not fit is left out";
    // A request's key with a byte that is not text: the reply is still JSON (a fuzzer's find).
    debug_server_run_line_for_test("{\"cmd\":\"gcp_ring\",\"id\":1,\"key\": \xFF"
                                   "a\",\"frame_lo\":-5}");
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    EXPECT_TRUE(Json::accept(std::string(text ? text : "", len))) << std::string(text ? text : "", len);
}

TEST(DebugMendsReply, CutListingsCloseAndSaySoAndALineTooLargeIsRefused) {
    debug_reply_begin(7);
    DebugListing list;
    debug_list_begin(&list, 120, 16, "{\"id\":7,\"ok\":true,\"counters\":[");
    for (int i = 0; i < 50; ++i)
        if (!debug_list_add(&list, "%s{\"n\":%d}", i ? "," : "", i)) break;
    debug_list_end(&list, 0, "],\"overflow\":%d", 0);
    const std::string huge(DEBUG_REPLY_CAP, 'x');
    debug_server_send_bytes(huge.data(), huge.size());
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    std::istringstream lines(std::string(text, len));
    std::string line;
    std::getline(lines, line);
    const Json cut = Json::parse(line);
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["overflow"], 0);
    EXPECT_LT(cut["counters"].size(), 50u);
    std::getline(lines, line);
    EXPECT_EQ(line, "{\"id\":7,\"ok\":false,\"error\":\"reply too large\"}");
}

TEST_F(DebugMends, DeviceRegistersAreReadOnlyWhenTheRequestSaysSo) {
    emu_->run_on([] { cdrom_init(nullptr); });
    CdromDebugState before{}, after{};
    cdrom_debug_snapshot(&before);
    for (const char *cmd : {R"({"cmd":"read_ram","addr":"1F801801","len":1,"id":1})",
                            R"({"cmd":"mem_words","addr":"1F801800","count":1,"id":2})",
                            R"({"cmd":"read_ram","addr":"807FFFFF","len":2,"id":3})"}) {
        const Json j = ask_json(cmd);
        EXPECT_EQ(j["ok"], false) << cmd;
        EXPECT_EQ(
            j["error"],
            "device registers: pass \"mmio\":1 to read through the guest load (reads have side effects)");
    }
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a refused read moved the drive";
    psx_write_word(0x1F800000u, 0xCAFEF00Du);
    EXPECT_EQ(ask_json(R"({"cmd":"read_ram","addr":"1F800000","len":4,"id":4})")["hex"], "0df0feca")
        << "the scratchpad needs no mmio";
    EXPECT_EQ(ask_json(R"({"cmd":"read_ram","addr":"1F801800","len":1,"mmio":1,"id":5})")["ok"], true);
}

// write_ram answers ok only for a byte that was stored: device registers (the interrupt mask here)
// only with "mmio":1, and never the BIOS ROM or what a byte store does not reach.
TEST_F(DebugMends, WritesAreOkOnlyWhereTheByteLands) {
    const std::string gate =
        "device registers: pass \"mmio\":1 to write through the guest store (writes drive the devices)";
    const std::string nothing = "nothing is mapped there for a byte store: nothing written";
    struct Case {
        const char *addr;
        bool mmio;
        const char *error; // null: written
    } const cases[] = {
        {"80010000", false, nullptr},
        {"A0010001", false, nullptr},
        {"1F8003FF", false, nullptr},
        {"BFC00000", false, "the BIOS ROM is read-only: nothing written"},
        {"1F801074", false, gate.c_str()},
        {"1F801074", true, nullptr},
        {"FFFE0130", false, nothing.c_str()},
        {"FFFE0130", true, nothing.c_str()},
        {"1F000000", true, nothing.c_str()},
        {"1FA00000", true, nothing.c_str()},
    };
    emu_->run_on([] { psx_write_word(0x1F801074u, 0); });
    for (const Case &c : cases) {
        const Json j = ask_json(std::string(R"({"cmd":"write_ram","val":"5A","id":2,"addr":")") + c.addr +
                                "\"" + (c.mmio ? ",\"mmio\":1}" : "}"));
        if (c.error) {
            EXPECT_EQ(j.value("error", ""), c.error) << c.addr << (c.mmio ? " mmio" : "");
        } else {
            EXPECT_EQ(j, Json::parse(R"({"id":2,"ok":true})")) << c.addr << (c.mmio ? " mmio" : "");
        }
    }
    u32 ram = 0, scratch = 0, mask = 0, bios = 0;
    emu_->run_on([&] {
        ram = psx_read_word(0x80010000u);
        scratch = psx_read_word(0x1F8003FCu);
        mask = psx_read_word(0x1F801074u);
        bios = psx_read_word(0xBFC00000u);
    });
    EXPECT_EQ(ram & 0xFFFFu, 0x5A5Au) << "the byte and its mirror in KSEG1";
    EXPECT_EQ(scratch >> 24, 0x5Au);
    EXPECT_EQ(mask & 0xFFu, 0x5Au) << "written once, with mmio";
    EXPECT_NE(bios & 0xFFu, 0x5Au);
}

// The listening socket in /proc/net/tcp (local address, hex, as the kernel shows it).
std::vector<std::string> listeners_on(int port, const char *table) {
    std::ifstream f(table);
    std::vector<std::string> found;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (std::string line; std::getline(f, line);) {
        std::istringstream cols(line);
        std::string slot, local, remote, state;
        cols >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            found.push_back(local);
    }
    return found;
}

TEST_F(DebugMends, TheListenerIsOnTheLoopbackAddressOnly) {
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port_);
    EXPECT_EQ(listeners_on(port_, "/proc/net/tcp"), std::vector<std::string>{want});
    EXPECT_TRUE(listeners_on(port_, "/proc/net/tcp6").empty());
}

} // namespace
