// Port helpers of the network-play dialogs: whether a UDP port can be bound now, the first free
// one of a range, the guest's bind address, and the port of an "address:port" text. A probe binds
// and closes at once: it sends nothing and holds no port, so the answer is advice the network
// back end still checks when it binds for real.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher_services.h"
#include "platform.h"

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kGuestFirst = 7778, kGuestLast = 7809;
constexpr size_t kHostMax = 63;

u32 s_probe_address = 0; // 0.0.0.0: every interface, as the back end will bind

bool port_in_range(int port) { return port >= 1 && port <= 65535; }

} // namespace

extern "C" {

void launcher_udp_set_probe_address_for_test(uint32_t ipv4_host_order) { s_probe_address = ipv4_host_order; }

uint32_t launcher_udp_probe_address_for_test(void) { return s_probe_address; }

int launcher_udp_port_available(int port) {
    if (!port_in_range(port)) return 0;
    return psx_udp_port_bindable(static_cast<u16>(port), s_probe_address);
}

int launcher_udp_find_free_port(int start, int count) {
    if (count <= 0) count = 32;
    if (!port_in_range(start)) start = kDefaultPort;
    for (int i = 0; i < count && start + i <= 65535; ++i)
        if (launcher_udp_port_available(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char *out, size_t size) {
    int port = -1;
    for (int p = kGuestFirst; p <= kGuestLast && port < 0; ++p)
        if (launcher_udp_port_available(p)) port = p;
    if (port < 0 || !out || size < 16) return -1;
    const int n = std::snprintf(out, size, "0.0.0.0:%d", port);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

int launcher_endpoint_port(const char *endpoint) {
    if (!endpoint || !*endpoint) return kDefaultPort;
    const char *colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kDefaultPort;
    // Read as a decimal number: blanks and a sign first, then the leading digits; the rest is
    // ignored. A run long enough to overflow is out of range anyway.
    const char *p = colon + 1;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)) && value <= 65535; ++p)
        value = value * 10 + (*p - '0');
    return negative || !port_in_range(static_cast<int>(value)) ? kDefaultPort : static_cast<int>(value);
}

int launcher_endpoint_set_port(char *endpoint, size_t size, int port) {
    if (size < 4 || !endpoint || !port_in_range(port)) return -1;
    const char *colon = std::strrchr(endpoint, ':');
    size_t host_len = colon ? static_cast<size_t>(colon - endpoint) : std::strlen(endpoint);
    if (host_len > kHostMax) host_len = kHostMax;
    char host[kHostMax + 1];
    std::memcpy(host, endpoint, host_len);
    host[host_len] = '\0';
    char text[kHostMax + 8];
    const int n = std::snprintf(text, sizeof text, "%s:%d", host_len ? host : "0.0.0.0", port);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    std::memcpy(endpoint, text, static_cast<size_t>(n) + 1);
    return 0;
}

} // extern "C"
