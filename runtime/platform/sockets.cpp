// TCP sockets on the loopback address over BSD sockets, for the debug server and its tests: the
// listener and the connections are bound to or aimed at 127.0.0.1 and nothing else. Each socket
// is created close-on-exec, and sends pass MSG_NOSIGNAL so a vanished peer never raises SIGPIPE.
// Beside them, a UDP bind probe for network play's port choice, which sends nothing and holds
// nothing.
#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform.h"

namespace {

// Call it straight after the failing call, before anything else can overwrite errno. Its -1 serves
// as the caller's own result.
int fail(int *err) {
    if (err) *err = errno;
    return -1;
}

sockaddr_in loopback(u16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

extern "C" {

// Setting close-on-exec at creation leaves no gap in which another thread's exec could inherit the
// socket.
PsxSocket psx_sock_tcp(int *err) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? fail(err) : s;
}

// Has to come before the bind to have effect there; it lets a restarted listener take its port
// while old connections are still in TIME_WAIT.
int psx_sock_reuse_addr(PsxSocket s, int *err) {
    const int on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : fail(err);
}

// Port 0 lets the kernel pick a free port, which psx_sock_local_port_for_test then reads back.
int psx_sock_bind_loopback(PsxSocket s, u16 port, int *err) {
    const sockaddr_in a = loopback(port);
    return ::bind(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 ? 0 : fail(err);
}

int psx_sock_listen(PsxSocket s, int backlog, int *err) { return ::listen(s, backlog) == 0 ? 0 : fail(err); }

int psx_sock_set_nonblocking(PsxSocket s, int on, int *err) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return fail(err);
    // Changes one bit of the flags just read, so the other status flags survive.
    const int want = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return ::fcntl(s, F_SETFL, want) == 0 ? 0 : fail(err);
}

int psx_sock_local_port_for_test(PsxSocket s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0 || a.sin_family != AF_INET) return -1;
    return ntohs(a.sin_port);
}

int psx_sock_wait_for_test(PsxSocket s, int for_write, int timeout_ms) {
    pollfd p{s, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    // A negative timeout would make poll wait forever, so it becomes 0, a plain check.
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // Errors and hang-ups also wake poll, so 1 means the next call will not wait, not that data is
    // there.
    return r > 0 ? 1 : 0;
}

int psx_sock_wait_any(PsxSockReady *set, int n, int timeout_ms) {
    if (n < 0 || (n > 0 && !set)) return -1;
    // Up to 128 sockets are polled from the stack; 129 or more use the vector.
    pollfd small[128];
    std::vector<pollfd> large;
    if (n > 128) large.resize(static_cast<size_t>(n));
    pollfd *p = n > 128 ? large.data() : small;
    for (int i = 0; i < n; ++i)
        p[i] = pollfd{set[i].sock, POLLIN, 0};
    const int r = ::poll(p, static_cast<nfds_t>(n), timeout_ms < 0 ? 0 : timeout_ms);
    // Runs after a timeout or failure too, so no ready mark from an earlier call survives. A
    // closed or broken peer also counts as ready, and the next receive tells which.
    for (int i = 0; i < n; ++i)
        set[i].ready = r > 0 && p[i].revents != 0;
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r;
}

PsxSocket psx_sock_accept(PsxSocket s, int *err) {
    // Accepted sockets do not inherit close-on-exec or, on Linux, non-blocking mode, so the first
    // is asked for here and the second needs psx_sock_set_nonblocking.
    const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? fail(err) : c;
}

PsxSocket psx_sock_connect_loopback_for_test(u16 port, int *err) {
    const PsxSocket s = psx_sock_tcp(err);
    if (s < 0) return PSX_SOCKET_NONE;
    const sockaddr_in a = loopback(port);
    int r;
    do
        r = ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Saves errno before the close, which could change it.
        fail(err);
        ::close(s);
        return PSX_SOCKET_NONE;
    }
    return s;
}

// A result of 0 for a non-zero size means the peer has finished sending; only -1 fills err.
i64 psx_sock_recv(PsxSocket s, void *buf, size_t size, int *err) {
    const ssize_t n = ::recv(s, buf, size, 0);
    return n < 0 ? fail(err) : n;
}

// May take fewer bytes than asked, so the caller has to send the rest itself.
i64 psx_sock_send(PsxSocket s, const void *data, size_t size, int *err) {
    const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    return n < 0 ? fail(err) : n;
}

int psx_sock_set_send_timeout(PsxSocket s, u32 ms) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 us. A value of 0 means no timeout; an expired one makes the
    // send fail with EAGAIN, which psx_sock_error_retryable accepts.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

// Ends only the sending side: the peer reads end of stream, while replies can still be received.
void psx_sock_shutdown_write(PsxSocket s) { ::shutdown(s, SHUT_WR); }

void psx_sock_close(PsxSocket s) {
    if (s >= 0) ::close(s);
}

int psx_sock_error_retryable(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

int psx_udp_port_bindable(u16 port, u32 ipv4_host_order) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ipv4_host_order);
    // No address reuse is set, so a port already held by another socket fails here. The answer
    // describes this moment only, as the port is released before returning.
    const int bound = ::bind(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return bound;
}

void psx_thread_set_name(const char *name) {
    // Linux allows 15 characters plus the NUL and rejects longer names outright, so
    // "framegen-worker-1" is cut to "framegen-worker".
    char cut[16] = {};
    if (name) std::strncpy(cut, name, sizeof cut - 1);
    ::pthread_setname_np(::pthread_self(), cut);
}

} // extern "C"
