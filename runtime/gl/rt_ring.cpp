// The render thread's command ring: a single-producer single-consumer byte ring of 16-byte
// aligned records, the render thread that consumes it, the park protocol by which the producer
// borrows the context, the frames-ahead limit and the counters. There is one ring per process.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() ((void)0)
#endif

#include "platform.h"
#include "rt_ring.h"

namespace {

constexpr u64 kMinRing = 1ull << 20;
constexpr u64 kWakeBytes = 128 * 1024; // a sleeping consumer is woken this often, at frame
constexpr u64 kWakeRecords = 256;      // ends, and whenever the producer has to wait
constexpr int kSpinPolls = 4096;
constexpr int kCatchUpPauses = 128; // about 5 us: a hundred records of a producer that only records
constexpr int kLogSize = 64;

// Counters any thread may copy. Most have one writer; relaxed atomics keep the copies clean
// without costing the writer more than a plain store.
struct Counter {
    std::atomic<u64> v{0};
    void add(u64 n) { v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    void set(u64 n) { v.store(n, std::memory_order_relaxed); }
    u64 get() const { return v.load(std::memory_order_relaxed); }
};

struct LogEntry {
    std::atomic<u64> frame{0}, ns{0};
    std::atomic<const char *> reason{nullptr};
};

// write_pos and read_pos count bytes ever published and consumed; only the producer writes the
// first, only the render thread the second, each published with release order, so the bytes of a
// record are visible once its end is. The two threads look at each other's position as seldom as
// they can (the producer keeps its last look in read_cache, the consumer takes the records up to
// one look at write_pos), since each look moves a cache line between their cores; a full fence
// stands before every look at the other side's sleeping or waiting flag. Every sleep and wake
// goes through `lock`.
struct RtRing {
    u8 *base = nullptr;
    u64 capacity = 0, mask = 0;
    i32 frames_ahead = 1;
    RtExecFn exec = nullptr;
    RtSetCurrentFn set_current = nullptr;
    void *user = nullptr;
    RtTickFn tick = nullptr;
    u64 tick_deadline = 0; // render thread only

    alignas(64) std::atomic<u64> write_pos{0};
    u64 read_cache = 0; // producer only: read_pos when it last looked
    alignas(64) std::atomic<u64> read_pos{0};
    Counter busy_ns, idle_ns; // render thread only
    alignas(64) std::atomic<u64> frames_produced{0}, frames_consumed{0};
    std::atomic<i32> consumer_sleeping{0}, producer_waiting{0}, running{0};

    std::mutex lock;
    std::condition_variable consumer_cv;                // work, park released, stop
    std::condition_variable producer_cv;                // space freed, record consumed, parked
    i32 park_request = 0, stop_request = 0, parked = 0; // under `lock`

    // Producer only.
    u64 open_pos = 0, open_size = 0;
    i32 record_open = 0;
    u64 bytes_since_wake = 0, records_since_wake = 0;
    u32 seq = 0;
    std::atomic<i32> held{0};
    u64 generation = 0; // which start the producer's thread-local mark belongs to

    alignas(64) Counter records, bytes, acquires, releases, dropped, frame_waits, space_waits, frame_wait_ns,
        space_wait_ns, acquire_ns, max_queued;
    std::atomic<u64> backpressure{0};

    // The acquire log is written by the producer and read anywhere under an even/odd counter.
    LogEntry log[kLogSize];
    std::atomic<u64> log_count{0};
    std::atomic<u64> log_seq{0};

    std::thread thread;
};

RtRing s;
thread_local int t_render_thread = 0;
thread_local u64 t_producer_generation = 0;
int s_fail_thread_for_test = 0;

u64 now_ns() { return psx_wait_clock_now_ns(); }

// Caught up with the producer in a run of records, the render thread looks at write_pos again only
// after a short pause: a look after every record would pull each ring line over while the producer
// still fills it, moving it between the two cores several times (most of the recording's cost when
// their cores share no cache). A producer waiting for the run's end is not kept waiting.
void catch_up_pause() {
    for (int i = 0; i < kCatchUpPauses; ++i)
        RT_PAUSE();
}

void wake_consumer() {
    std::atomic_thread_fence(std::memory_order_seq_cst); // the last publish before the look
    if (s.consumer_sleeping.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> g(s.lock);
        s.consumer_cv.notify_all();
    }
}

void wake_consumer_for_wait() {
    s.bytes_since_wake = 0;
    s.records_since_wake = 0;
    wake_consumer();
}

// Sleeps the producer until `done` holds; the consumer wakes it after every record it ran.
template <class Done> void producer_sleep(Done done) {
    wake_consumer_for_wait();
    std::unique_lock<std::mutex> g(s.lock);
    s.producer_waiting.store(1);
    while (!done())
        s.producer_cv.wait(g);
    s.producer_waiting.store(0);
}

bool room_for(u64 end) {
    if (end - s.read_cache <= s.capacity) return true;
    s.read_cache = s.read_pos.load(std::memory_order_acquire);
    return end - s.read_cache <= s.capacity;
}

// The queued high-water, looked at where the producer looks at read_pos anyway: every 128 KiB or
// 256 records and at every frame end.
void note_queued(u64 w) {
    s.read_cache = s.read_pos.load(std::memory_order_acquire);
    if (w - s.read_cache > s.max_queued.get()) s.max_queued.set(w - s.read_cache);
}

// Wakes a producer that waits for space, a drain or a frame: after the consumer's last publish.
void tell_producer() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s.producer_waiting.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> g(s.lock);
        s.producer_cv.notify_all();
    }
}

void wait_for_room(u64 end, bool counted) {
    const u64 t0 = counted ? now_ns() : 0;
    if (counted) s.space_waits.add(1);
    if (!room_for(end)) producer_sleep([end] { return room_for(end); });
    if (counted) {
        s.space_wait_ns.add(now_ns() - t0);
        s.backpressure.fetch_add(1);
    }
}

void write_header(u64 pos, u32 size, i16 op, i16 arg, u32 payload, u32 seq) {
    RtCommandHeader h{size, op, arg, payload, seq};
    std::memcpy(s.base + (pos & s.mask), &h, sizeof h);
}

// The render thread: ticks, records, a short spin, then sleeps; parks and stops when asked and
// the ring is empty.
void render_main() {
    t_render_thread = 1;
    bool own = true;
    s.set_current(s.user, 1);
    u64 rd = s.read_pos.load();
    for (;;) {
        if (s.tick && s.tick_deadline != 0) {
            const u64 now = now_ns();
            if (s.tick_deadline <= now) {
                s.tick_deadline = 0;
                const u64 r = s.tick(s.user, now);
                if (r != 0 && (s.tick_deadline == 0 || r < s.tick_deadline)) s.tick_deadline = r;
                s.busy_ns.add(now_ns() - now);
            }
        }
        u64 w = s.write_pos.load(std::memory_order_acquire);
        if (w != rd) {
            // A run of records is timed as one, counted at every frame end and when it ends: a
            // clock read per record would cost more than most records do, and a render thread
            // that never catches up is still seen busy. A waiting producer hears of progress
            // every 64 records, at every frame end and when the run ends.
            u64 t0 = now_ns();
            int unheard = 0;
            for (;;) {
                const auto *h = reinterpret_cast<const RtCommandHeader *>(s.base + (rd & s.mask));
                const bool frame_end = h->op == 0 && h->arg < 0;
                if (h->op != 0)
                    s.exec(s.user, h, reinterpret_cast<const u8 *>(h) + sizeof *h);
                else if (frame_end) {
                    s.frames_consumed.fetch_add(1);
                    const u64 t1 = now_ns();
                    s.busy_ns.add(t1 - t0);
                    t0 = t1;
                }
                rd += h->size;
                s.read_pos.store(rd, std::memory_order_release);
                if (frame_end || ++unheard == 64) {
                    unheard = 0;
                    tell_producer();
                }
                if (rd == w) {
                    if (!s.producer_waiting.load(std::memory_order_relaxed)) catch_up_pause(); // a drain waits on this
                    if ((w = s.write_pos.load(std::memory_order_acquire)) == rd) break;
                }
                if (s.tick_deadline != 0) break; // a record asked for a tick: see whether it is due
            }
            tell_producer();
            s.busy_ns.add(now_ns() - t0);
            continue;
        }
        int polls = 0;
        while (polls < kSpinPolls && s.write_pos.load(std::memory_order_acquire) == rd) {
            RT_PAUSE();
            ++polls;
        }
        if (polls < kSpinPolls) continue;

        const u64 idle0 = now_ns();
        std::unique_lock<std::mutex> g(s.lock);
        s.consumer_sleeping.store(1);
        while (s.write_pos.load() == rd && !s.stop_request && !s.park_request) {
            if (s.tick && s.tick_deadline != 0) {
                const u64 now = now_ns();
                if (s.tick_deadline <= now) break;
                u64 ms = (s.tick_deadline - now + 999999) / 1000000;
                if (ms < 1) ms = 1;
                const u32 wait = psx_wait_clock_wait_ms(ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ms);
                s.consumer_cv.wait_for(g, std::chrono::milliseconds(wait));
            } else {
                s.consumer_cv.wait(g);
            }
        }
        s.consumer_sleeping.store(0);
        if (s.park_request && s.write_pos.load() == rd) {
            g.unlock();
            s.set_current(s.user, 0);
            own = false;
            g.lock();
            s.parked = 1;
            s.producer_cv.notify_all();
            while (s.park_request && !s.stop_request)
                s.consumer_cv.wait(g);
            s.parked = 0;
            // Parked until a stop: the context now belongs to the stopping thread.
            if (!s.stop_request) {
                g.unlock();
                s.set_current(s.user, 1);
                own = true;
                g.lock();
            }
        }
        if (s.stop_request && s.write_pos.load() == rd) {
            g.unlock();
            s.idle_ns.add(now_ns() - idle0);
            if (own) s.set_current(s.user, 0);
            t_render_thread = 0;
            return;
        }
        g.unlock();
        s.idle_ns.add(now_ns() - idle0);
    }
}

bool from_producer() { return t_producer_generation == s.generation; }

void log_acquire(u64 frame, u64 ns, const char *reason) {
    const u64 n = s.log_count.load(std::memory_order_relaxed);
    LogEntry &e = s.log[n % kLogSize];
    s.log_seq.fetch_add(1, std::memory_order_acq_rel); // odd: an entry is being written
    e.frame.store(frame, std::memory_order_relaxed);
    e.ns.store(ns, std::memory_order_relaxed);
    e.reason.store(reason ? reason : "?", std::memory_order_relaxed);
    s.log_count.store(n + 1, std::memory_order_relaxed);
    s.log_seq.fetch_add(1, std::memory_order_release);
}

} // namespace

extern "C" {

int rt_producer_check(const char *what) {
    if (!s.running.load() || from_producer()) return 1;
    std::fprintf(stdout, "velkaroth: render thread: %s called off the emulation thread; refused\n",
                 what ? what : "?");
    std::fflush(stdout);
    return 0;
}

void rt_fail_thread_start_for_test(int fail) { s_fail_thread_for_test = fail; }

int rt_start(const RtConfig *config) {
    if (!config || s.running.load() || !config->exec || !config->set_current) return 0;
    const u64 n = config->ring_bytes;
    if (n < kMinRing || (n & (n - 1)) != 0) return 0;
    u8 *buffer = new (std::align_val_t(64), std::nothrow) u8[n];
    if (!buffer) return 0;
    s.base = buffer;
    s.capacity = n;
    s.mask = n - 1;
    s.frames_ahead = config->frames_ahead < 2 ? 1 : config->frames_ahead;
    s.exec = config->exec;
    s.set_current = config->set_current;
    s.user = config->user;
    s.tick = config->tick;
    s.tick_deadline = 0;
    s.write_pos.store(0);
    s.read_pos.store(0);
    s.read_cache = 0;
    s.frames_produced.store(0);
    s.frames_consumed.store(0);
    s.consumer_sleeping.store(0);
    s.producer_waiting.store(0);
    s.park_request = s.stop_request = s.parked = 0;
    s.open_pos = s.open_size = 0;
    s.record_open = 0;
    s.bytes_since_wake = s.records_since_wake = 0;
    s.seq = 0;
    s.held.store(0);
    for (Counter *c :
         {&s.records, &s.bytes, &s.acquires, &s.releases, &s.dropped, &s.frame_waits, &s.space_waits,
          &s.frame_wait_ns, &s.space_wait_ns, &s.acquire_ns, &s.max_queued, &s.busy_ns, &s.idle_ns})
        c->set(0);
    s.backpressure.store(0);
    for (LogEntry &e : s.log) {
        e.frame.store(0);
        e.ns.store(0);
        e.reason.store(nullptr);
    }
    s.log_count.store(0);
    s.generation += 1;
    t_producer_generation = s.generation;

    s.set_current(s.user, 0);
    s.running.store(1);
    bool started = false;
    if (!s_fail_thread_for_test) {
        try {
            s.thread = std::thread(render_main);
            started = true;
        } catch (...) {
        }
    }
    if (!started) {
        s.running.store(0);
        s.set_current(s.user, 1);
        ::operator delete[](buffer, std::align_val_t(64));
        s.base = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    if (!s.running.load()) return;
    const bool was_held = s.held.load() != 0;
    if (!was_held) rt_drain();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.park_request = 0;
        s.stop_request = 1;
        s.consumer_cv.notify_all();
    }
    s.thread.join();
    s.running.store(0);
    s.held.store(0);
    if (!was_held) s.set_current(s.user, 1);
    ::operator delete[](s.base, std::align_val_t(64));
    s.base = nullptr;
    s.record_open = 0;
}

void *rt_cmd_begin(i16 op, i16 arg, u32 payload_bytes) {
    if (op == 0 || !s.running.load(std::memory_order_relaxed) || s.record_open) return nullptr;
    if (!from_producer()) {
        rt_producer_check("recording");
        return nullptr;
    }
    const u64 size = ((u64)payload_bytes + 31) & ~15ull; // 64 bits: a payload near 4 GiB must not wrap
    if (size > s.capacity / 2) {
        s.dropped.add(1);
        return nullptr;
    }
    const u64 w = s.write_pos.load(std::memory_order_relaxed);
    const u64 off = w & s.mask;
    const u64 filler = off + size > s.capacity ? s.capacity - off : 0;
    const u64 start = w + filler;
    const u64 end = start + size;
    if (!room_for(end)) wait_for_room(end, true);
    if (filler) write_header(w, (u32)filler, 0, 0, 0, 0);
    write_header(start, (u32)size, op, arg, payload_bytes, s.seq++);
    s.open_pos = start;
    s.open_size = size;
    s.record_open = 1;
    return s.base + (start & s.mask) + sizeof(RtCommandHeader);
}

void rt_cmd_commit(void) {
    if (!s.record_open) return;
    s.record_open = 0;
    const u64 w = s.open_pos + s.open_size;
    s.write_pos.store(w, std::memory_order_release);
    s.records.add(1);
    s.bytes.add(s.open_size);
    s.bytes_since_wake += s.open_size;
    s.records_since_wake += 1;
    if (s.bytes_since_wake >= kWakeBytes || s.records_since_wake >= kWakeRecords) {
        s.bytes_since_wake = s.records_since_wake = 0;
        note_queued(w);
        wake_consumer();
    }
}

void rt_frame_end(void) {
    if (!s.running.load() || !rt_producer_check("frame end")) return;
    s.frames_produced.fetch_add(1);
    if (s.held.load()) {
        s.frames_consumed.fetch_add(1);
        return;
    }
    const u64 w = s.write_pos.load(std::memory_order_relaxed);
    if (!room_for(w + 16)) wait_for_room(w + 16, false);
    write_header(w, 16, 0, RT_FRAME_END_ARG, 0, s.seq++);
    s.write_pos.store(w + 16, std::memory_order_release);
    note_queued(w + 16);
    wake_consumer_for_wait();

    auto within = [] { return s.frames_produced.load() - s.frames_consumed.load() <= (u64)s.frames_ahead; };
    if (!within()) {
        s.frame_waits.add(1);
        const u64 t0 = now_ns();
        if (!within()) producer_sleep(within);
        s.frame_wait_ns.add(now_ns() - t0);
        s.backpressure.fetch_add(1);
    }
}

void rt_drain(void) {
    if (!s.running.load() || s.held.load() || !rt_producer_check("drain")) return;
    const u64 w = s.write_pos.load();
    if (w == s.read_pos.load()) return;
    producer_sleep([w] { return s.read_pos.load() == w; });
}

void rt_acquire(const char *reason) {
    if (!s.running.load() || s.held.load() || !rt_producer_check("context hand-over")) return;
    const u64 t0 = now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.park_request = 1;
        s.consumer_cv.notify_all();
    }
    producer_sleep([] { return s.parked != 0; }); // under the lock
    s.set_current(s.user, 1);
    s.held.store(1);
    const u64 ns = now_ns() - t0;
    s.acquires.add(1);
    s.acquire_ns.add(ns);
    log_acquire(s.frames_produced.load(), ns, reason);
}

void rt_release(void) {
    if (!s.running.load() || !s.held.load() || !rt_producer_check("context release")) return;
    s.set_current(s.user, 0);
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.park_request = 0;
        s.consumer_cv.notify_all();
    }
    s.held.store(0);
    s.releases.add(1);
}

void rt_tick_at(u64 ns) {
    if (!t_render_thread || ns == 0) return;
    if (s.tick_deadline == 0 || ns < s.tick_deadline) s.tick_deadline = ns;
}

int rt_running(void) { return s.running.load(); }
int rt_held(void) { return s.held.load(); }
int rt_on_render_thread(void) { return t_render_thread; }

int rt_frames_ahead(void) {
    const u64 p = s.frames_produced.load(), c = s.frames_consumed.load();
    return p > c + 1 ? (int)(p - c - 1) : 0;
}

u64 rt_render_idle_ns(void) { return s.idle_ns.get(); }
u64 rt_backpressure_events(void) { return s.backpressure.load(); }
u64 rt_now_ns(void) { return now_ns(); }

void rt_get_stats(RtStats *out) {
    if (!out) return;
    *out = RtStats{};
    out->records = s.records.get();
    out->bytes = s.bytes.get();
    out->frames_produced = s.frames_produced.load();
    out->frames_consumed = s.frames_consumed.load();
    out->acquires = s.acquires.get();
    out->releases = s.releases.get();
    out->dropped_oversize = s.dropped.get();
    out->frame_waits = s.frame_waits.get();
    out->space_waits = s.space_waits.get();
    out->frame_wait_ns = s.frame_wait_ns.get();
    out->space_wait_ns = s.space_wait_ns.get();
    out->acquire_ns = s.acquire_ns.get();
    out->busy_ns = s.busy_ns.get();
    out->idle_ns = s.idle_ns.get();
    out->max_queued_bytes = s.max_queued.get();
    out->frames_ahead_limit = s.frames_ahead;
    out->running = s.running.load();
    out->held = s.held.load();
}

int rt_acquire_events(RtAcquireEvent *out, int max) {
    if (!out || max <= 0) return 0;
    for (;;) {
        const u64 before = s.log_seq.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const u64 count = s.log_count.load(std::memory_order_relaxed);
        u64 n = count < (u64)kLogSize ? count : (u64)kLogSize;
        if (n > (u64)max) n = (u64)max;
        for (u64 i = 0; i < n; ++i) {
            const LogEntry &e = s.log[(count - 1 - i) % kLogSize];
            out[i].frame = e.frame.load(std::memory_order_relaxed);
            out[i].ns = e.ns.load(std::memory_order_relaxed);
            out[i].reason = e.reason.load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.log_seq.load(std::memory_order_relaxed) == before) return (int)n;
    }
}

} // extern "C"
