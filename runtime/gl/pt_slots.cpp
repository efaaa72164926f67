// The present thread's slot hand-over: the producer owns one slot at a time and queues it for
// the worker, which shows slots in order through the present callback and hands each result
// back to the producer when it takes that slot again. One lock and one condition variable
// serve every wait.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"
#include "pt_slots.h"

namespace {

// Runs a ring of slots between a producer and one worker thread. A slot goes from kHeld to kQueued
// in pt_submit, to kPresenting and then kFree in present_main, and back to kHeld when the producer
// takes it again. pt_start must succeed before pt_submit does anything, and pt_stop lets the queue
// empty before it joins the worker.
enum SlotState : i32 { kFree = 0, kHeld = 1, kQueued = 2, kPresenting = 3 };
constexpr int kMaxSlots = 4;

struct Slot {
    i32 state = kFree;
    // Zero in result means there is nothing to hand back or dispose of.
    u64 payload = 0, result = 0;
};

// Everything below `lock` is guarded by it; the present callback runs outside it.
struct PtState {
    PtConfig config{};
    std::mutex lock;
    std::condition_variable cv;
    std::thread thread;
    i32 running = 0, stop_request = 0;
    i32 started = 0, start_ok = 0;
    Slot slot[kMaxSlots];
    // Ring of slot numbers. A slot is queued at most once at a time, so kMaxSlots entries cannot
    // overflow.
    i32 fifo[kMaxSlots] = {};
    i32 head = 0, count = 0;
    i32 current = -1;
    PtStats stats{};
};

PtState p;

u64 now_ns() { return psx_wait_clock_now_ns(); }

void present_main() {
    Velkaroth::platform::set_current_thread_priority(Velkaroth::platform::ThreadPriority::above_normal);
    // The context is taken and released on this thread. The outcome goes to pt_start through
    // started and start_ok.
    const int ok = p.config.context(p.config.user, 1) != 0;
    std::unique_lock<std::mutex> g(p.lock);
    p.started = 1;
    p.start_ok = ok;
    p.cv.notify_all();
    if (!ok) return;
    for (;;) {
        while (p.count == 0 && !p.stop_request)
            p.cv.wait(g);
        if (p.count == 0) break; // queued slots are still shown after a stop request
        const int slot = p.fifo[p.head];
        p.head = (p.head + 1) % kMaxSlots;
        p.count -= 1;
        p.slot[slot].state = kPresenting;
        const u64 payload = p.slot[slot].payload;
        p.slot[slot].payload = 0;
        // Presenting without the lock lets the producer go on submitting; kPresenting keeps it
        // from taking this slot meanwhile.
        g.unlock();
        const u64 t0 = now_ns();
        const u64 result = p.config.present(p.config.user, slot, payload);
        const u64 ns = now_ns() - t0;
        g.lock();
        p.stats.presents += 1;
        p.stats.present_ns_total += ns;
        if (ns > p.stats.present_ns_max) p.stats.present_ns_max = ns;
        p.slot[slot].result = result;
        p.slot[slot].state = kFree;
        p.cv.notify_all();
    }
    // Results the producer never collected are disposed of while the context is still held.
    for (Slot &s : p.slot) {
        if (s.result && p.config.dispose) p.config.dispose(p.config.user, s.result);
        s.result = 0;
    }
    g.unlock();
    p.config.context(p.config.user, 0);
}

} // namespace

extern "C" {

int pt_start(const PtConfig *config) {
    if (!config || !config->context || !config->present || config->slots < 2 || config->slots > kMaxSlots)
        return 0;
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (p.running) return 0;
        p.config = *config;
        p.head = p.count = 0;
        p.current = 0;
        for (Slot &s : p.slot)
            s = Slot{};
        // The producer owns slot 0 from the start, so its first frame needs no wait.
        p.slot[0].state = kHeld;
        p.stats = PtStats{};
        p.stats.slots = config->slots;
        p.stop_request = 0;
        p.started = p.start_ok = 0;
    }
    try {
        p.thread = std::thread(present_main);
    } catch (...) {
        return 0;
    }
    std::unique_lock<std::mutex> g(p.lock);
    // Blocks until the worker reports on its context, so a return of 1 means presenting can begin.
    while (!p.started)
        p.cv.wait(g);
    if (!p.start_ok) {
        g.unlock();
        p.thread.join();
        p.current = -1;
        return 0;
    }
    p.running = 1;
    return 1;
}

void pt_stop(void) {
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.running) return;
        p.stop_request = 1;
        p.cv.notify_all();
    }
    // Joined without the lock, which the worker needs to finish the queue.
    p.thread.join();
    std::lock_guard<std::mutex> g(p.lock);
    p.running = 0;
    p.current = -1;
}

int pt_submit(u64 payload, u64 *out_prev_result, u64 *out_wait_ns) {
    if (out_prev_result) *out_prev_result = 0;
    if (out_wait_ns) *out_wait_ns = 0;
    std::unique_lock<std::mutex> g(p.lock);
    if (!p.running) return -1;
    const int cur = p.current;
    p.slot[cur].payload = payload;
    p.slot[cur].state = kQueued;
    // Appends behind the queued entries: head 3 with count 2 writes index 5 % 4 = 1.
    p.fifo[(p.head + p.count) % kMaxSlots] = cur;
    p.count += 1;
    p.stats.submits += 1;
    if (p.count > p.stats.queued_high) p.stats.queued_high = p.count;
    p.cv.notify_all();

    const int n = p.config.slots;
    int next = -1;
    u64 t0 = 0;
    bool waited = false;
    for (;;) {
        // The search starts after the submitted slot and reaches that slot last: with 3 slots and
        // cur = 2 it tries 0, 1, 2.
        for (int i = 0; i < n && next < 0; ++i)
            if (p.slot[(cur + 1 + i) % n].state == kFree) next = (cur + 1 + i) % n;
        if (next >= 0) break;
        if (!waited) {
            waited = true;
            p.stats.waits += 1;
            t0 = now_ns();
        }
        // Waiting releases the lock, so the worker can free a slot and signal.
        p.cv.wait(g);
    }
    const u64 waited_ns = waited ? now_ns() - t0 : 0;
    p.stats.wait_ns += waited_ns;
    if (out_wait_ns) *out_wait_ns = waited_ns;
    p.slot[next].state = kHeld;
    p.current = next;
    const u64 prev = p.slot[next].result;
    // Cleared on hand-over, so a result is returned or disposed of once.
    p.slot[next].result = 0;
    if (out_prev_result)
        *out_prev_result = prev;
    else if (prev && p.config.dispose)
        p.config.dispose(p.config.user, prev);
    return next;
}

int pt_current(void) {
    std::lock_guard<std::mutex> g(p.lock);
    return p.running ? p.current : -1;
}

void pt_drain_for_test(void) {
    std::unique_lock<std::mutex> g(p.lock);
    auto busy = [] {
        if (p.count > 0) return true;
        for (const Slot &s : p.slot)
            if (s.state == kPresenting) return true;
        return false;
    };
    // Every finished present signals the condition variable, so this wakes to test again; a held
    // slot does not count as busy.
    while (p.running && busy())
        p.cv.wait(g);
}

int pt_running_for_test(void) {
    std::lock_guard<std::mutex> g(p.lock);
    return p.running;
}

void pt_get_stats(PtStats *out) {
    if (!out) return;
    std::lock_guard<std::mutex> g(p.lock);
    *out = p.stats;
}

} // extern "C"
