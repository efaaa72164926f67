// The UDP port probes against ports the test holds on the loopback address (the probes are kept
// there too), and the endpoint texts of network play.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher_services.h"

namespace {

// UDP sockets bound on 127.0.0.1 for the length of a test; a port someone else holds counts as
// held too.
struct Held {
    std::vector<int> fds;
    // Closing the sockets gives their ports back, so leaving the scope of a Held is what frees
    // them.
    ~Held() {
        for (int fd : fds)
            ::close(fd);
    }
    // Returns the port now held. Port 0 lets the system pick a free one. When the bind fails, the
    // number asked for comes back and no descriptor is kept, so a failed request for port 0
    // returns 0.
    int hold(int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            fds.push_back(fd);
            // The address still carries the port asked for, so the real one is read back from the
            // socket; this matters when 0 was asked.
            socklen_t n = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
            return ntohs(a.sin_port);
        }
        if (fd >= 0) ::close(fd);
        return port;
    }
    void hold_range(int first, int last) {
        for (int p = first; p <= last; ++p)
            hold(p);
    }
};

// The probe address is global state, so TearDown puts back the value that UdpDefaults expects,
// whatever order the tests run in. It is passed in host byte order, unlike sin_addr above.
struct Udp : testing::Test {
    void SetUp() override { launcher_udp_set_probe_address_for_test(INADDR_LOOPBACK); }
    void TearDown() override { launcher_udp_set_probe_address_for_test(INADDR_ANY); }
};

// A plain TEST, because the SetUp of the Udp fixture would replace the default being checked.
TEST(UdpDefaults, ProbesBindEveryInterfaceUnlessTestsSayOtherwise) {
    EXPECT_EQ(launcher_udp_probe_address_for_test(), static_cast<uint32_t>(INADDR_ANY));
}

TEST_F(Udp, AHeldPortIsBusyAndAFreeOneAvailable) {
    int port = 0;
    {
        Held held;
        port = held.hold(0);
        ASSERT_GT(port, 0);
        EXPECT_EQ(launcher_udp_port_available(port), 0);
    }
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    for (int bad : {0, -1, 65536, 70000})
        EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;
}

TEST_F(Udp, SearchesStayInsideTheirRanges) {
    Held held;
    held.hold_range(65530, 65535);
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1); // never past 65535
    held.hold_range(7777, 7807);
    // A start of 0 and a count of 0 select 7777 and 32 ports. With 7777..7807 held, only the last
    // port of that range, 7808, is left.
    EXPECT_EQ(launcher_udp_find_free_port(0, 0), 7808);      // 7777..7808
    EXPECT_EQ(launcher_udp_find_free_port(70000, -3), 7808); // the same defaults
    // 31 ports from 7777 end at 7807, so the free 7808 must not be offered.
    EXPECT_EQ(launcher_udp_find_free_port(7777, 31), -1);
    held.hold(7808);
    EXPECT_EQ(launcher_udp_find_free_port(0, 0), -1);

    char out[32] = "unchanged";
    held.hold(7809);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), -1); // 7778..7809 all held
    Held fewer;
    // Frees every port early. The list must then be cleared, or the destructor would close the
    // same descriptor numbers again after the system may have reused them for the sockets of
    // fewer.
    for (int fd : held.fds)
        ::close(fd);
    held.fds.clear();
    fewer.hold_range(7778, 7790);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
    EXPECT_STREQ(out, "0.0.0.0:7791");
    // The text above needs 13 bytes with its terminator, yet 15 are refused: the call demands more
    // room than this one result takes.
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

TEST(UdpEndpoints, PortsAreReadAfterTheLastColon) {
    // Digits count up to the first other character, and a leading space is skipped. A port that is
    // missing, zero, negative, above 65535 or too large for an integer gives the default 7777.
    struct Row {
        const char *endpoint;
        int port;
    } rows[] = {{"0.0.0.0:7777", 7777},
                {"host:8000", 8000},
                {"host:8000x", 8000},
                {":", 7777},
                {"host:0", 7777},
                {"host:70000", 7777},
                {"host", 7777},
                {"", 7777},
                {nullptr, 7777},
                {"[::1]:9000", 9000},
                {"fe80::1", 1},
                {"h:-5", 7777},
                {"h:99999999999999999999", 7777},
                {"h: 42", 42},
                {"h:65535", 65535}};
    for (const Row &row : rows)
        EXPECT_EQ(launcher_endpoint_port(row.endpoint), row.port) << (row.endpoint ? row.endpoint : "null");
}

TEST(UdpEndpoints, SetPortKeepsTheHostBeforeTheLastColon) {
    // Longer than the host part that is kept: 80 characters go in and 63 come out before the new
    // port.
    const std::string long_host(80, 'h');
    struct Row {
        std::string before;
        size_t size;
        int port, result;
        std::string after;
    } rows[] = {
        {"example.org:7777", 64, 8000, 0, "example.org:8000"},
        {":7777", 64, 8000, 0, "0.0.0.0:8000"},
        {"", 64, 9, 0, "0.0.0.0:9"},
        {"bare-host", 64, 1234, 0, "bare-host:1234"},
        {"fe80::1:7777", 64, 7778, 0, "fe80::1:7778"},
        {long_host + ":1", 128, 2, 0, std::string(63, 'h') + ":2"},
        {"host:1", 64, 0, -1, "host:1"},
        {"host:1", 64, 65536, -1, "host:1"},
        {"host:1", 3, 5, -1, "host:1"},
        {"longer-host:1", 8, 5, -1, "longer-host:1"}, // does not fit: unchanged
    };
    for (const Row &row : rows) {
        // The buffer holds the whole text even when the size passed to the call is smaller, so a
        // refused call can be checked for leaving every character in place.
        std::vector<char> buf(std::max(row.size, row.before.size() + 1), '\0');
        std::copy(row.before.begin(), row.before.end(), buf.begin());
        EXPECT_EQ(launcher_endpoint_set_port(buf.data(), row.size, row.port), row.result) << row.before;
        EXPECT_EQ(std::string(buf.data()), row.after) << row.before;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

} // namespace
