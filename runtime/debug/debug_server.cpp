// The debug server's transport and hand-off: a listener on 127.0.0.1 served by the I/O thread
// "psx-dbg-io", one request line per connection, handed to the emulation thread, which runs the
// command at its next safe point (debug_server_poll) and leaves the reply for the I/O thread to
// send before it closes the connection. Also start-up and shutdown, and the status getters.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
int s_fmv_quiet;
int s_fmv_allowed = -1; // PSX_DEBUG_FMV_QUIET, read at the first call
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

// Ends a connection so that the reply arrives whole: the peer sees end of file, and what it sent
// beyond the line is read away first, since closing over unread bytes resets the connection.
void finish(PsxSocket c) {
    psx_sock_shutdown_write(c);
    char scratch[4096];
    size_t drained = 0;
    const u64 end = now_ms() + kDrainMs;
    for (u64 t; drained < kDrainMax && (t = now_ms()) < end;) {
        if (psx_sock_wait(c, 0, static_cast<int>(end - t)) <= 0) break;
        const i64 n = psx_sock_recv(c, scratch, sizeof scratch, nullptr);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    psx_sock_close(c);
}

// Reads the request line within the read deadline: up to a line break or a NUL, or 8,191 bytes.
// false when the peer closed, failed or ran out of time, or the server stops.
bool read_line(PsxSocket c, char *line) {
    size_t got = 0;
    const u64 deadline = now_ms() + s_read_deadline_ms.load();
    while (got < kLineMax) {
        if (!s_io_running.load()) return false;
        const u64 t = now_ms();
        if (t >= deadline) return false;
        const u64 left = deadline - t;
        const int r = psx_sock_wait(c, 0, static_cast<int>(left < 200 ? left : 200));
        if (r < 0) return false;
        if (r == 0) continue;
        int err = 0;
        const i64 n = psx_sock_recv(c, line + got, kLineMax - got, &err);
        if (n == 0) return false;
        if (n < 0) {
            if (psx_sock_error_retryable(err)) continue;
            return false;
        }
        for (size_t i = got; i < got + static_cast<size_t>(n); ++i)
            if (line[i] == '\n' || line[i] == '\0') {
                line[i] = '\0';
                return true;
            }
        got += static_cast<size_t>(n);
    }
    line[kLineMax] = '\0';
    return s_io_running.load() != 0;
}

bool is_liveness_check(const char *line) {
    char cmd[64];
    return debug_request_shape(line) == DEBUG_REQ_OBJECT && json_get_str(line, "cmd", cmd, sizeof cmd) &&
           std::strcmp(cmd, "ping") == 0;
}

// Hands the line over and waits for its reply; the reply, the time-out answer or nothing (a
// request that ran and appended no line) goes to the peer.
void hand_over(PsxSocket c, const char *line) {
    std::unique_lock<std::mutex> lock(*s_io_mutex);
    u32 timeouts = 0;
    const auto wait = [&](std::condition_variable &cv, int want) {
        while (s_io_state.load() != want && s_io_running.load() && timeouts < s_give_up_waits)
            if (cv.wait_for(lock, std::chrono::milliseconds(s_wait_ms.load())) == std::cv_status::timeout &&
                s_io_state.load() != want)
                ++timeouts;
        return s_io_state.load() == want;
    };
    // A request given up before may still run; the slot is free once it ends.
    if (!wait(*s_io_resp_cv, kIdle)) {
        lock.unlock();
        send_all_blocking(c, kBusy, sizeof kBusy - 1);
        return;
    }
    std::memcpy(s_io_req, line, kLineMax + 1);
    s_io_discard = false;
    s_io_state.store(kWaiting);
    s_io_req_cv->notify_one();
    if (wait(*s_io_resp_cv, kReady)) {
        size_t len = 0;
        const char *text = debug_reply_text(&len);
        lock.unlock(); // the safe point never waits behind a slow peer
        if (len > 0) send_all_blocking(c, text, len);
        lock.lock();
        s_io_state.store(kIdle);
        s_io_resp_cv->notify_all();
        return;
    }
    // Given up, or the server stops: a request not yet taken never runs, and the reply of one
    // that runs is dropped, so that it can never answer a later connection.
    if (s_io_state.load() == kWaiting)
        s_io_state.store(kIdle);
    else if (s_io_state.load() == kRunning)
        s_io_discard = true;
    lock.unlock();
    send_all_blocking(c, kBusy, sizeof kBusy - 1);
}

void serve(PsxSocket c) {
    char line[kLineMax + 1];
    if (!read_line(c, line)) {
        psx_sock_close(c);
        return;
    }
    const size_t len = std::strlen(line);
    if (len && line[len - 1] == '\r') line[len - 1] = '\0';
    if (is_liveness_check(line))
        send_all_blocking(c, kPong, sizeof kPong - 1);
    else
        hand_over(c, line);
    finish(c);
}

void io_thread_main() {
    psx_thread_set_name("psx-dbg-io");
    while (s_io_running.load()) {
        const int r = psx_sock_wait(s_listen, 0, 200);
        if (!s_io_running.load()) break;
        if (r == 0) continue;
        int err = 0;
        const PsxSocket c = r > 0 ? psx_sock_accept(s_listen, &err) : PSX_SOCKET_NONE;
        if (c == PSX_SOCKET_NONE) {
            if (r < 0 || !psx_sock_error_retryable(err))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Blocking, with the time-out of each send set once for the connection.
        if (psx_sock_set_nonblocking(c, 0, nullptr) != 0 ||
            psx_sock_set_send_timeout(c, kSendTimeoutMs) != 0) {
            psx_sock_close(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        serve(c);
    }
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

int debug_server_set_fmv_quiet(int quiet) {
    if (s_fmv_allowed < 0) {
        const char *v = std::getenv("PSX_DEBUG_FMV_QUIET");
        s_fmv_allowed = !v || v[0] != '0';
    }
    s_fmv_quiet = quiet && s_fmv_allowed ? 1 : 0;
    return s_fmv_quiet;
}
int debug_server_fmv_quiet(void) { return s_fmv_quiet != 0; }
int debug_server_check_watchpoints(void) { return s_fmv_quiet; }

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
