// The debug server's transport and hand-off: a listener on 127.0.0.1 served by the I/O thread
// "psx-dbg-io", one request line per connection, handed to the emulation thread, which runs the
// command at its next safe point (debug_server_poll) and leaves the reply for the I/O thread to
// send before it closes the connection. Also start-up and shutdown, and the status getters.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/lockstep.h"
#include "core/scheduler.h"
#include "debug_internal.h"
#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The hand-off: idle -> waiting (the I/O thread handed a request over) -> running (the emulation
// thread took it) -> ready (its reply is in the reply buffer) -> idle (the I/O thread sent it).
enum : int { kIdle = 0, kWaiting = 1, kReady = 2, kRunning = 3 };

constexpr size_t kLineMax = 8191;      // request bytes read; the rest is dropped
constexpr size_t kSendChunk = 1048576; // bytes per send
constexpr u32 kSendTimeoutMs = 2000;   // per send
constexpr u64 kSendCapMs = 15000;      // per reply
constexpr size_t kDrainMax = 65536;    // bytes read after the reply, so the close is not a reset
constexpr int kDrainMs = 100;
const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = 4370;
PsxSocket s_listen = PSX_SOCKET_NONE;
std::atomic<int> s_listen_err{0};
std::atomic<int> s_listening{0};
std::atomic<int> s_io_running{0};
std::atomic<int> s_io_state{kIdle}; // written under the mutex; the safe point's fast path reads it alone
std::atomic<u64> s_tcp_send_stall_ms{0};
// Made once and never freed, so that a thread still running at process exit finds them alive.
std::mutex *s_io_mutex;
std::condition_variable *s_io_req_cv, *s_io_resp_cv;
std::thread *s_io_thread;

char s_io_req[kLineMax + 1]; // the waiting request, under the mutex
// The I/O thread gave up on the running request: its reply is dropped. One request is handed
// over at a time and the next only once the slot is idle again, so the flag names it alone.
bool s_io_discard;
bool s_in_command; // a handler runs: a safe point it reaches returns at once

CPUState *s_cpu;
std::atomic<int> s_exit_requested{0};

// Waits of the hand-off and the read deadline; the tests shorten them.
std::atomic<u32> s_give_up_waits{31}, s_wait_ms{1000}, s_read_deadline_ms{5000}, s_handler_delay_ms{0};

u64 now_ms() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// On a connection as the accept loop leaves it: blocking, with its time-out per send.
u64 send_all_blocking(PsxSocket c, const char *data, size_t len) {
    const u64 start = now_ms();
    size_t sent = 0;
    while (sent < len && now_ms() - start <= kSendCapMs) {
        const size_t chunk = len - sent < kSendChunk ? len - sent : kSendChunk;
        int err = 0;
        const i64 n = psx_sock_send(c, data + sent, chunk, &err);
        if (n < 0 && err == EINTR) continue;
        if (n <= 0) break; // a time-out or a vanished peer: the rest is lost
        sent += static_cast<size_t>(n);
        starvation_watchdog_heartbeat();
    }
    const u64 elapsed = now_ms() - start;
    s_tcp_send_stall_ms.fetch_add(elapsed, std::memory_order_relaxed);
    return elapsed;
}

// [SECTION] Connections --------------------------------------------------------------------
// Every open connection is polled at once, each with its own buffer and deadline, so a client
// that has sent its line is served while others are still silent. Lines go to the emulation
// thread one at a time, in the order they were completed.

// One connection. Reading until its line is complete (a line break, a NUL, 8,191 bytes, or the
// peer's end of sending after some bytes) or its deadline passes; then queued for the hand-off;
// after its reply, draining until the peer closes or the drain's deadline passes.
struct Conn {
    PsxSocket sock = PSX_SOCKET_NONE; // PSX_SOCKET_NONE: the slot is free
    enum : u8 { reading, queued, draining } phase = reading;
    u64 deadline = 0; // reading: the line's; draining: the drain's end
    u64 order = 0;    // queued: when the line was completed
    size_t got = 0;   // reading: bytes in line; draining: bytes read away
    char line[kLineMax + 1];
};

constexpr int kConnMax = 64;    // more wait in the listener's backlog
constexpr int kBusyPollMs = 20; // how often open connections are looked at while a request runs

bool is_liveness_check(const char *line) {
    char cmd[64];
    return debug_request_shape(line) == DEBUG_REQ_OBJECT && json_get_str(line, "cmd", cmd, sizeof cmd) &&
           std::strcmp(cmd, "ping") == 0;
}

class IoLoop {
  public:
    void run() {
        while (s_io_running.load()) {
            const u64 now = now_ms();
            const int polled = build_poll_set();
            const bool busy = in_flight_ >= 0 || next_queued() >= 0;
            psx_sock_wait_any(ready_, polled, busy ? 0 : wait_budget(now));
            if (!s_io_running.load()) break;
            if (listener_polled_ && ready_[0].ready) accept_all();
            for (int i = listener_polled_ ? 1 : 0; i < polled; ++i)
                if (ready_[i].ready) on_readable(polled_conn_[i]);
            expire(now_ms());
            if (in_flight_ >= 0 || next_queued() >= 0) serve_slot();
        }
        stop();
    }

  private:
    // The sockets to wait on: the listener while there is room, and every connection that reads
    // its line or drains. Returns their number.
    int build_poll_set() {
        int n = 0;
        listener_polled_ = open_ < kConnMax;
        if (listener_polled_) ready_[n++] = PsxSockReady{s_listen, 0};
        for (int i = 0; i < kConnMax; ++i)
            if (conns_[i].sock != PSX_SOCKET_NONE && conns_[i].phase != Conn::queued) {
                polled_conn_[n] = i;
                ready_[n++] = PsxSockReady{conns_[i].sock, 0};
            }
        return n;
    }

    // Until the nearest deadline, at most 200 ms so that a stop is seen.
    int wait_budget(u64 now) const {
        u64 wait = 200;
        for (const Conn &c : conns_)
            if (c.sock != PSX_SOCKET_NONE && c.phase != Conn::queued)
                wait = c.deadline <= now ? 0 : std::min<u64>(wait, c.deadline - now);
        return static_cast<int>(wait);
    }

    void accept_all() {
        while (open_ < kConnMax) {
            int err = 0;
            const PsxSocket c = psx_sock_accept(s_listen, &err);
            if (c == PSX_SOCKET_NONE) {
                if (!psx_sock_error_retryable(err)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
            }
            // Blocking, with the time-out of each send set once: a receive runs only once the
            // socket is known to be readable.
            if (psx_sock_set_nonblocking(c, 0, nullptr) != 0 ||
                psx_sock_set_send_timeout(c, kSendTimeoutMs) != 0) {
                psx_sock_close(c);
                continue;
            }
            for (Conn &slot : conns_)
                if (slot.sock == PSX_SOCKET_NONE) {
                    slot.sock = c;
                    slot.phase = Conn::reading;
                    slot.got = 0;
                    slot.deadline = now_ms() + s_read_deadline_ms.load();
                    ++open_;
                    break;
                }
        }
    }

    void on_readable(int i) {
        Conn &c = conns_[i];
        if (c.phase == Conn::draining) {
            char scratch[4096];
            const i64 n = psx_sock_recv(c.sock, scratch, sizeof scratch, nullptr);
            if (n <= 0 || (c.got += static_cast<size_t>(n)) >= kDrainMax) close(i);
            return;
        }
        int err = 0;
        const i64 n = psx_sock_recv(c.sock, c.line + c.got, kLineMax - c.got, &err);
        if (n < 0 && psx_sock_error_retryable(err)) return;
        if (n <= 0) {
            // The peer's end of sending ends a line it has begun; nothing at all is no request.
            if (n == 0 && c.got > 0) return complete(i, c.got);
            return close(i);
        }
        for (size_t k = c.got; k < c.got + static_cast<size_t>(n); ++k)
            if (c.line[k] == '\n' || c.line[k] == '\0') return complete(i, k);
        c.got += static_cast<size_t>(n);
        if (c.got >= kLineMax) complete(i, kLineMax);
    }

    // The line is c.line[0, len): a carriage return before its end dropped. A ping is answered
    // here at once; any other line is queued for the emulation thread.
    void complete(int i, size_t len) {
        Conn &c = conns_[i];
        c.line[len] = '\0';
        if (len && c.line[len - 1] == '\r') c.line[len - 1] = '\0';
        if (is_liveness_check(c.line)) {
            send_all_blocking(c.sock, kPong, sizeof kPong - 1);
            return drain(i);
        }
        c.phase = Conn::queued;
        c.order = ++completed_;
    }

    // The reply is sent: the peer sees end of file, and what it sent beyond the line is read away
    // before the close, since closing over unread bytes resets the connection and can lose the
    // reply on its way.
    void drain(int i) {
        Conn &c = conns_[i];
        psx_sock_shutdown_write(c.sock);
        c.phase = Conn::draining;
        c.got = 0;
        c.deadline = now_ms() + kDrainMs;
    }

    void close(int i) {
        psx_sock_close(conns_[i].sock);
        conns_[i].sock = PSX_SOCKET_NONE;
        --open_;
    }

    // A connection that has not sent its line by its deadline is closed without a reply.
    void expire(u64 now) {
        for (int i = 0; i < kConnMax; ++i)
            if (conns_[i].sock != PSX_SOCKET_NONE && conns_[i].phase != Conn::queued &&
                now >= conns_[i].deadline)
                close(i);
    }

    int next_queued() const {
        int best = -1;
        for (int i = 0; i < kConnMax; ++i)
            if (conns_[i].sock != PSX_SOCKET_NONE && conns_[i].phase == Conn::queued && i != in_flight_ &&
                (best < 0 || conns_[i].order < conns_[best].order))
                best = i;
        return best;
    }

    // The hand-off: the oldest queued line is handed over once the slot is idle (a request given up
    // before may still run), then its reply awaited for a while before the connections are looked
    // at again. A request whose slot or reply does not come within the give-up time gets the
    // time-out answer.
    void serve_slot() {
        std::unique_lock<std::mutex> lock(*s_io_mutex);
        if (in_flight_ < 0) {
            head_ = head_ >= 0 && conns_[head_].sock != PSX_SOCKET_NONE && conns_[head_].phase == Conn::queued
                        ? head_
                        : -1;
            if (head_ < 0) {
                head_ = next_queued();
                if (head_ < 0) return;
                since_ = now_ms();
            }
            if (s_io_state.load() == kIdle) {
                std::memcpy(s_io_req, conns_[head_].line, kLineMax + 1);
                s_io_discard = false;
                s_io_state.store(kWaiting);
                s_io_req_cv->notify_one();
                in_flight_ = head_;
                head_ = -1;
            }
        }
        const int want = in_flight_ >= 0 ? kReady : kIdle;
        s_io_resp_cv->wait_for(lock, std::chrono::milliseconds(kBusyPollMs),
                               [&] { return s_io_state.load() == want || !s_io_running.load(); });
        if (in_flight_ >= 0 && s_io_state.load() == kReady) return send_reply(lock);
        if (now_ms() - since_ < static_cast<u64>(s_give_up_waits.load()) * s_wait_ms.load()) return;
        // Given up: a request not yet taken never runs, and the reply of one that runs is dropped,
        // so that it can never answer a later connection.
        const int i = in_flight_ >= 0 ? in_flight_ : head_;
        if (in_flight_ >= 0) give_up_in_flight();
        in_flight_ = head_ = -1;
        lock.unlock();
        send_all_blocking(conns_[i].sock, kBusy, sizeof kBusy - 1);
        drain(i);
    }

    void give_up_in_flight() {
        if (s_io_state.load() == kWaiting)
            s_io_state.store(kIdle);
        else if (s_io_state.load() == kRunning)
            s_io_discard = true;
    }

    // The reply, or nothing when the request appended no line; the slot is idle again after.
    void send_reply(std::unique_lock<std::mutex> &lock) {
        const int i = in_flight_;
        size_t len = 0;
        const char *text = debug_reply_text(&len);
        lock.unlock(); // the safe point never waits behind a slow peer
        if (len > 0) send_all_blocking(conns_[i].sock, text, len);
        lock.lock();
        s_io_state.store(kIdle);
        s_io_resp_cv->notify_all();
        lock.unlock();
        in_flight_ = -1;
        drain(i);
    }

    // The server stops: a reply already made still goes out (quit's own), the request in flight
    // otherwise gets the time-out answer, and every connection is closed.
    void stop() {
        if (in_flight_ >= 0) {
            std::unique_lock<std::mutex> lock(*s_io_mutex);
            if (s_io_state.load() == kReady) {
                send_reply(lock);
            } else {
                give_up_in_flight();
                lock.unlock();
                send_all_blocking(conns_[in_flight_].sock, kBusy, sizeof kBusy - 1);
                in_flight_ = -1;
            }
        }
        for (int i = 0; i < kConnMax; ++i)
            if (conns_[i].sock != PSX_SOCKET_NONE) close(i);
    }

    Conn conns_[kConnMax];
    PsxSockReady ready_[kConnMax + 1];
    int polled_conn_[kConnMax + 1] = {};
    bool listener_polled_ = false;
    int open_ = 0;
    u64 completed_ = 0;
    int in_flight_ = -1; // the connection whose request is handed over
    int head_ = -1;      // the queued connection waiting for the slot to be idle
    u64 since_ = 0;      // when the head began to wait for the slot or its reply
};

void io_thread_main() {
    psx_thread_set_name("psx-dbg-io");
    auto loop = std::make_unique<IoLoop>(); // 64 line buffers: off the thread's stack
    loop->run();
}

// The request's command name: its "cmd" member, else the line's first 63 characters without
// trailing blanks and carriage returns (a bare name).
void command_name(const char *req, char *name) {
    if (json_get_str(req, "cmd", name, 64)) return;
    std::strncpy(name, req, 63);
    name[63] = '\0';
    for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r'); --n)
        name[n - 1] = '\0';
}

void run_request(const char *req) {
    debug_reply_begin(0);
    if (req[0] == '\0') { // an empty line gets no reply
        debug_reply_end();
        return;
    }
    if (debug_request_shape(req) == DEBUG_REQ_MALFORMED) {
        debug_server_send_error(0, "malformed request (not a JSON object)");
        debug_reply_end();
        return;
    }
    char name[64];
    command_name(req, name);
    const int id = json_get_int(req, "id", 0);
    debug_reply_begin(id);
    if (DebugHandler handler = debug_command_find(name)) {
        ls_suppress_begin();
        handler(id, req);
        ls_suppress_end();
    } else {
        debug_server_send_error(id, "unknown command");
    }
    debug_reply_end();
}

// A failed step of the set-up: its error kept, the socket closed, the server left off.
bool set_up_fails(int err, PsxSocket s) {
    s_listen_err.store(err);
    std::fflush(stdout);
    psx_sock_close(s);
    s_listen = PSX_SOCKET_NONE;
    return false;
}

// The socket steps and the I/O thread; each failure closes the socket, says which step failed
// and leaves the server off.
bool start_listening() {
    s_listen_err.store(0); // the status tells the last start's outcome
    int err = 0;
    const PsxSocket s = psx_sock_tcp(&err);
    if (s == PSX_SOCKET_NONE) {
        std::printf("velkaroth: debug server socket() FAILED\n");
        return set_up_fails(err, s);
    }
    // SO_REUSEADDR stands for the exclusive option: Linux still refuses a second listener on the
    // port, and a restart binds over connections left in TIME_WAIT.
    if (psx_sock_reuse_addr(s, &err) != 0) {
        std::printf("velkaroth: debug server exclusive socket option FAILED (%d)\n", err);
        return set_up_fails(err, s);
    }
    if (psx_sock_bind_loopback(s, static_cast<u16>(s_port), &err) != 0) {
        std::printf("velkaroth: debug server bind(%d) FAILED\n", s_port);
        return set_up_fails(err, s);
    }
    if (psx_sock_listen(s, 16, &err) != 0) {
        std::printf("velkaroth: debug server listen() FAILED (%d)\n", err);
        return set_up_fails(err, s);
    }
    if (psx_sock_set_nonblocking(s, 1, &err) != 0) {
        std::printf("velkaroth: debug server non-blocking mode FAILED (%d)\n", err);
        return set_up_fails(err, s);
    }
    if (!s_io_mutex) {
        s_io_mutex = new (std::nothrow) std::mutex;
        s_io_req_cv = new (std::nothrow) std::condition_variable;
        s_io_resp_cv = new (std::nothrow) std::condition_variable;
    }
    if (!s_io_mutex || !s_io_req_cv || !s_io_resp_cv || !debug_reply_alloc()) {
        std::printf("velkaroth: debug server hand-off FAILED (out of memory)\n");
        return set_up_fails(ENOMEM, s);
    }
    s_listen = s;
    s_io_state.store(kIdle);
    s_io_running.store(1);
    try {
        s_io_thread = new std::thread(io_thread_main);
    } catch (...) {
        s_io_running.store(0);
        s_io_thread = nullptr;
        std::printf("velkaroth: debug server I/O thread FAILED\n");
        return set_up_fails(EAGAIN, s);
    }
    s_listening.store(1);
    std::printf("velkaroth: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    return true;
}

} // namespace

CPUState *debug_cpu_ptr;

extern "C" {

void debug_server_init(u16 port) {
    if (port > 0) s_port = port;
    debug_startup_read_early_env();
    if (s_listening.load()) return; // already serving
    if (!start_listening()) return;
    debug_startup_after_listen();
}

void debug_server_shutdown(void) {
    s_io_running.store(0);
    if (s_io_thread) {
        {
            std::lock_guard<std::mutex> lock(*s_io_mutex);
            s_io_resp_cv->notify_all();
        }
        s_io_thread->join();
        delete s_io_thread;
        s_io_thread = nullptr;
    }
    psx_sock_close(s_listen);
    s_listen = PSX_SOCKET_NONE;
    s_listening.store(0);
}

void debug_server_poll(void) {
    if (s_io_state.load(std::memory_order_acquire) != kWaiting || s_in_command) {
        // An exit asked for by a signal: no request to answer, the run ends in order here.
        if (__builtin_expect(s_exit_requested.load(std::memory_order_relaxed) == 1, 0) && !s_in_command &&
            g_in_scheduler_run) {
            s_exit_requested.store(2);
            g_sched_escape.code = PSX_ESC_EXIT;
            psx_sched_longjmp();
        }
        return;
    }
    starvation_watchdog_heartbeat();
    char req[kLineMax + 1];
    {
        std::lock_guard<std::mutex> lock(*s_io_mutex);
        if (s_io_state.load() != kWaiting) return;
        std::memcpy(req, s_io_req, sizeof req);
        s_io_state.store(kRunning);
    }
    if (const u32 delay = s_handler_delay_ms.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    s_in_command = true;
    run_request(req);
    s_in_command = false;
    {
        std::lock_guard<std::mutex> lock(*s_io_mutex);
        if (s_io_discard) {
            debug_reply_drop();
            s_io_state.store(kIdle);
        } else {
            s_io_state.store(kReady);
        }
        s_io_resp_cv->notify_all();
    }
    // quit: the reply is published; the run ends through the scheduler, which returns to the
    // host's orderly end (cards and options flushed), and the I/O thread sends the reply meanwhile.
    if (s_exit_requested.load() == 1 && g_in_scheduler_run) {
        s_exit_requested.store(2);
        g_sched_escape.code = PSX_ESC_EXIT;
        psx_sched_longjmp();
    }
}

void debug_server_request_exit(const char *origin) {
    psx_crash_trace_set_exit_origin(origin);
    s_exit_requested.store(1);
}

int debug_server_exit_requested(void) { return s_exit_requested.load() != 0; }

int debug_server_request_exit_from_signal(const char *origin) {
    int expected = 0;
    if (!s_exit_requested.compare_exchange_strong(expected, 1)) return 0;
    psx_crash_trace_set_exit_origin(origin);
    return 1;
}

void debug_server_get_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = s_listening.load();
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err.load();
}

int debug_server_is_connected(void) { return 0; }
u64 debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(); }
u64 debug_server_get_tcp_drops(void) { return 0; }

int debug_server_set_cpu(CPUState *ctx) {
    s_cpu = ctx;
    debug_cpu_ptr = ctx;
    return guest_cycle_profile_install();
}

u32 debug_guest_ra(void) { return s_cpu ? s_cpu->gpr[31] : 0; }
u32 debug_guest_sp(void) { return s_cpu ? s_cpu->gpr[29] : 0; }

void debug_server_wait_if_paused(void) {}

void debug_server_timing_for_test(u32 give_up_waits, u32 wait_ms, u32 read_deadline_ms,
                                  u32 handler_delay_ms) {
    s_give_up_waits = give_up_waits ? give_up_waits : 31;
    s_wait_ms = wait_ms ? wait_ms : 1000;
    s_read_deadline_ms = read_deadline_ms ? read_deadline_ms : 5000;
    s_handler_delay_ms = handler_delay_ms; // the next request only
}

void debug_server_clear_exit_for_test(void) { s_exit_requested.store(0); }

void debug_server_run_line_for_test(const char *line) {
    s_in_command = true;
    run_request(line);
    s_in_command = false;
}

} // extern "C"
