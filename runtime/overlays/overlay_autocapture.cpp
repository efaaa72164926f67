// Automatic capture: once a frame, when enough new code ran in the interpreter, the disc is quiet
// and the compiler idle, a snapshot of the whole RAM is written on a thread of its own and the
// code provider is asked to compile it. Samples and snapshots are spaced, failed writes and refused
// requests retried, and a request that would compile the same store again backs off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cdrom.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug.h"
#include "overlay_capture.h"
#include "overlays.h"
#include "platform.h"

namespace platform = Velkaroth::platform;

namespace ovl {
namespace {

// Tells at which step the last tick stopped. The values index the name table in
// overlay_autocapture_gate_name, so a new one needs its name at the same position there.
enum Gate { kNone, kWriteJoin, kWriteRetry, kProviderPending, kDisabled, kWriteBusy, kInterval };

u64 steady_ms() {
    using namespace std::chrono;
    return static_cast<u64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct State {
    bool enabled = false;
    std::atomic<int> writer{0}; // 0 no writer, 1 writing, 2 written (by the writer thread)
    // Held from the snapshot until its write succeeds. The writer thread works through a raw
    // pointer to it, so it may be reset or moved only when no writer is running.
    std::unique_ptr<CaptureSnapshot> job;
    ModuleThread thread;
    u64 sample_frame = 0, sample_ms = 0, debug_sample_ms = 0;
    bool sampled = false;
    u64 seen_dispatches = 0, seen_insns = 0, dispatch_delta = 0, insns_delta = 0;
    u64 snap_frame_limit = 0, snap_ms_limit = 0;
    // pending_sig is the result of a written snapshot that still has to be requested; zero means
    // there is none.
    u64 pending_sig = 0, request_frame = 0;
    u32 request_attempts = 0;
    u64 accepted_sig = 0;
    int accepted_valid = -1;
    u32 accepted = 0, futile = 0, backoff = 1;
    Gate gate = kNone;
};
State s;
u64 (*s_clock)() = steady_ms;

void write_thread_main(CaptureSnapshot *job) {
    psx_thread_set_name("overlay-capture-write");
    platform::set_current_thread_priority(platform::ThreadPriority::below_normal);
    job->result = write_and_commit_snapshot(*job, "autocap");
    // Must stay the last step: when the tick reads 2 it joins this thread and uses job->result.
    s.writer.store(2);
}

void count_retry(u64 f) {
    ++s.job->retries;
    // Retries wait 6, 12, 18 frames and so on, and 60 from the tenth on.
    s.job->retry_frame = f + std::min<u64>(6ull * s.job->retries, 60);
}

bool start_writer() {
    // Set before the thread starts: a quick writer could otherwise store 2 first, and a later 1
    // would hide that it had finished.
    s.writer.store(1);
    try {
        s.thread = std::thread(write_thread_main, s.job.get());
    } catch (const std::exception &) {
        s.writer.store(0);
        return false;
    }
    return true;
}

void request_try(const CodeProviderOps *p, u64 f) {
    if (!s.pending_sig || f < s.request_frame) return;
    if (p->busy && p->busy()) return;
    const int n = overlay_loader_registered_count();
    // The last accepted request had this same signature and the loader's count has not changed, so
    // no new compile is asked for. The first such case doubles backoff to 2, which holds snapshots
    // back for 600 frames or 10 seconds; the ceiling of 128 gives 38400 frames or 640 seconds.
    if (s.pending_sig == s.accepted_sig && n == s.accepted_valid) {
        ++s.futile;
        if (s.backoff < 128) s.backoff *= 2;
        s.snap_frame_limit = f + u64{s.backoff} * 300;
        s.snap_ms_limit = s_clock() + u64{s.backoff} * 5000;
        s.pending_sig = 0;
        return;
    }
    if (p->request && p->request()) {
        s.backoff = 1;
        s.accepted_sig = s.pending_sig;
        // This count was taken before the compile, so a shard registered later makes the next
        // comparison differ.
        s.accepted_valid = n;
        ++s.accepted;
        s.pending_sig = 0;
        s.request_attempts = 0;
        return;
    }
    ++s.request_attempts;
    s.request_frame = f + std::min<u64>(6ull * s.request_attempts, 60);
}

} // namespace

// Waits for a running write, then gives the job to the caller; the result is null when there was
// none.
std::unique_ptr<CaptureSnapshot> autocapture_take_job() {
    if (s.thread.joinable()) s.thread.join();
    s.writer.store(0);
    return std::move(s.job);
}

} // namespace ovl

using namespace ovl;

extern "C" {

void overlay_autocapture_set_enabled(int on) { s.enabled = on != 0; }

void overlay_autocapture_tick(void) {
    const u64 f = s_frame_count;
    const CodeProviderOps *p = code_provider_active();
    const int writer = s.writer.load();
    if (writer == 2) {
        s.gate = kWriteJoin;
        s.thread.join();
        s.writer.store(0);
        // A zero result is a failed write: the job is kept, with its RAM contents, and written
        // again later.
        if (s.job->result) {
            s.pending_sig = s.job->result;
            s.request_frame = f;
            s.request_attempts = 0;
            s.job.reset();
            request_try(p, f);
        } else {
            count_retry(f);
        }
        return;
    }
    // A job without a finished writer is either still being written or waiting for its retry
    // frame; the gate reads write-retry for both.
    if (s.job) {
        s.gate = kWriteRetry;
        if (writer != 0 || f < s.job->retry_frame) return;
        s.job->result = 0;
        if (!start_writer()) count_retry(f);
        return;
    }
    if (s.pending_sig) {
        s.gate = kProviderPending;
        request_try(p, f);
        return;
    }
    // Switching capture off stops new snapshots only, since a held job and a pending request are
    // served above.
    if (!s.enabled || !capture_active()) {
        s.gate = kDisabled;
        return;
    }
    if (writer != 0) {
        s.gate = kWriteBusy;
        return;
    }
    const u64 now = s_clock();
    // The next sample is due after 120 frames or 2000 ms, whichever comes first.
    if (s.sampled && f - s.sample_frame <= 119 && now - s.sample_ms <= 1999) {
        s.gate = kInterval;
        return;
    }
    s.sampled = true;
    s.sample_frame = f;
    s.sample_ms = s.debug_sample_ms = now;
    s.gate = kNone;
    s.dispatch_delta = g_dirty_window_dispatches - s.seen_dispatches;
    s.insns_delta = g_dirty_ram_insns_run - s.seen_insns;
    // Moved forward even if the checks below refuse, so work counted during a disc load is not
    // carried into the next sample.
    s.seen_dispatches = g_dirty_window_dispatches;
    s.seen_insns = g_dirty_ram_insns_run;
    if ((s.dispatch_delta < 128 && s.insns_delta < 100000) || cdrom_load_in_progress() ||
        (p->busy && p->busy()))
        return;
    // Both limits must lie ahead to hold a snapshot back; the first one reached frees it.
    if (f < s.snap_frame_limit && now < s.snap_ms_limit) return;
    // Set before the snapshot exists, so a failed creation or thread start also waits before the
    // next try.
    s.snap_frame_limit = f + 300;
    s.snap_ms_limit = now + 5000;
    s.job = capture_snapshot_create(0, g_psx_ram_size);
    if (!s.job) return;
    if (!start_writer()) {
        s.job.reset();
        return;
    }
    // Reached only with a writer started; the early returns above leave the evidence for a later
    // snapshot.
    capture_clear_all_evidence();
}

void overlay_autocapture_shutdown(void) {
    // With state 0 a failed job may still be waiting for its retry, and it is left in place.
    if (s.writer.load() == 0) return;
    if (s.thread.joinable()) s.thread.join();
    // A write that failed, also a retry still running when the run ended, stays for the preserve
    // writer (overlay_capture_wait_pending takes it); only a written snapshot is done with.
    if (s.job && s.job->result) s.job.reset();
    s.writer.store(0);
}

void overlay_autocapture_get_status(i32 *enabled, u32 *requests, u64 *last_dispatch_delta) {
    if (enabled) *enabled = s.enabled;
    if (requests) *requests = s.accepted;
    if (last_dispatch_delta) *last_dispatch_delta = s.dispatch_delta;
}

u64 overlay_autocapture_last_insns_delta(void) { return s.insns_delta; }

void overlay_autocapture_get_futility(u32 *backoff, u32 *futile) {
    if (backoff) *backoff = s.backoff;
    if (futile) *futile = s.futile;
}

const char *overlay_autocapture_gate_name(void) {
    static const char *const names[] = {"none",     "write-join", "write-retry", "provider-pending",
                                        "disabled", "write-busy", "interval"};
    return names[s.gate];
}

u64 overlay_autocapture_ms_since_sample(void) {
    if (!s.sampled) return 0;
    const u64 now = s_clock();
    // A clock that reads earlier than the sample gives 0 instead of a wrapped unsigned difference.
    return now >= s.debug_sample_ms ? now - s.debug_sample_ms : 0;
}

void overlay_autocapture_get_gates(i32 *active, i32 *writer_state, i32 *job_pending, u32 *job_retries,
                                   i32 *request_pending, u32 *request_attempts) {
    if (active) *active = capture_active();
    if (writer_state) *writer_state = s.writer.load();
    if (job_pending) *job_pending = s.job != nullptr;
    if (job_retries) *job_retries = s.job ? s.job->retries : 0;
    if (request_pending) *request_pending = s.pending_sig != 0;
    if (request_attempts) *request_attempts = s.request_attempts;
}

void overlay_autocapture_reset_for_test(u64 (*clock)(void)) {
    autocapture_take_job();
    s.enabled = false;
    s.sampled = false;
    // The global counters run on, so the first sample after a reset counts from here.
    s.seen_dispatches = g_dirty_window_dispatches;
    s.seen_insns = g_dirty_ram_insns_run;
    s.dispatch_delta = s.insns_delta = 0;
    s.snap_frame_limit = s.snap_ms_limit = 0;
    s.pending_sig = s.request_frame = 0;
    s.request_attempts = 0;
    s.accepted_sig = 0;
    s.accepted_valid = -1;
    s.accepted = s.futile = 0;
    s.backoff = 1;
    s.gate = kNone;
    s_clock = clock ? clock : steady_ms;
}

} // extern "C"
