// The render-pass transaction engine: decides whether a pass may run now, checkpoints the machine,
// freezes guest time, runs the mod's callback, rolls the renderer and the machine back, proves the
// restore when asked to, and switches passes off after repeated faults. Emulation thread only.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug.h"
#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host.h"
#include "host_diag.h"
#include "netplay.h"
#include "overlays.h"
#include "passes_internal.h"
#include "platform.h"
#include "state.h"

// [SECTION] State -----------------------------------------------------------------------------

int s_open_generation, s_plan_period;
u64 s_plan_serial;

namespace {

// This is both the default budget and the exclusive upper bound for the environment override, so
// the override can only lower it.
constexpr u64 kWatchdogCycles = 8000000;
constexpr u64 kSpanBudget = 1000000;
// It is compared with the sum of four fault counters, not with the number of passes rolled back.
constexpr u64 kFaultLimit = 8;

// It is set before time is frozen and cleared only after the restore and the thaw. Meanwhile
// transaction_status answers 6, so a callback cannot start a second transaction over the single
// static s_freeze, s_escape and abort buffer.
int s_nesting;                // a transaction is running
PsxCycleWindowState s_freeze; // the frozen-time window of the running transaction
// The machine as the last restore left it: the next transaction may reuse the renderer's
// backups when nothing moved since.
int s_restored_valid;
// Plan serial, guest cycle and guest store count at the last restore. All three must still match
// before the renderer's backups are reused.
u64 s_restored_plan, s_restored_cycle, s_restored_stores;
// s_watchdog_hit carries the overrun from the watchdog callback to the end of the transaction,
// where it selects the fault reason.
int s_local_scope, s_watchdog_hit;
u64 s_restore_mismatches; // restores that did not verify: faults like the others
int s_verify = -1;        // PSX_RENDER_PASS_VERIFY, read once
u64 s_watchdog;           // the budget, 0 until read
// Frame-trace sub-stages of a traced stereo eye; -1: none open.
int s_sub_eye = -1;
// Stages 0 to 28 have a slot each; the begin and end entry points check the index against that
// range.
u8 s_sub_open[29];
u64 s_sub_ticks[29];
double s_us_per_tick, s_ms_per_tick;

// The core's escape points as they were when the callback was armed. Guest code inside the pass
// may take an exception whose delivery rearms them; a jump out of it would leave them pointing into
// unwound frames, so the abort path puts them back.
struct EscapePoints {
    jmp_buf exception;
    u64 epoch;
    int nest_depth, pending_longjmp, rfe_pending;
    u8 in_exc, in_scheduler_run;
    u32 escape_reason;
    PsxFiber *owner;
    jmp_buf scheduler;
};
EscapePoints s_escape;

// The jump buffers are copied with memcpy because jmp_buf is an array type and cannot be assigned.
void escape_save(EscapePoints &e) {
    std::memcpy(&e.exception, &exception_jmpbuf, sizeof e.exception);
    std::memcpy(&e.scheduler, &g_scheduler_jmpbuf, sizeof e.scheduler);
    e.epoch = g_exc_setjmp_epoch;
    e.nest_depth = exception_nest_depth;
    e.pending_longjmp = g_pending_exception_longjmp;
    e.rfe_pending = g_rfe_escape_pending;
    e.in_exc = in_exception;
    e.in_scheduler_run = g_in_scheduler_run;
    e.escape_reason = g_exc_escape_reason;
    e.owner = g_exception_owner_fiber;
}

// Mirrors escape_save field by field. A field added to one has to be added to the other, or an
// abort leaves that part of the core as the unwound guest code set it.
void escape_restore(const EscapePoints &e) {
    std::memcpy(&exception_jmpbuf, &e.exception, sizeof e.exception);
    std::memcpy(&g_scheduler_jmpbuf, &e.scheduler, sizeof e.scheduler);
    g_exc_setjmp_epoch = e.epoch;
    exception_nest_depth = e.nest_depth;
    g_pending_exception_longjmp = e.pending_longjmp;
    g_rfe_escape_pending = e.rfe_pending;
    in_exception = e.in_exc;
    g_in_scheduler_run = e.in_scheduler_run;
    g_exc_escape_reason = e.escape_reason;
    g_exception_owner_fiber = e.owner;
}

// The factor is computed once. A frequency of 0 yields 0 ms and is asked for again on the next
// call. At 10 MHz a tick is 0.0001 ms, so 25000 ticks give 2.5 ms.
double ms_of(u64 ticks) {
    if (s_ms_per_tick <= 0) {
        const u64 f = gl_renderer_perf_frequency();
        s_ms_per_tick = f ? 1000.0 / static_cast<double>(f) : 0.0;
        s_us_per_tick = s_ms_per_tick * 1000.0;
    }
    return static_cast<double>(ticks) * s_ms_per_tick;
}

// The first sample seeds the average, since 0 means no history. After that a new sample weighs a
// tenth: average 2.0 and sample 4.0 give 0.4 + 1.8 = 2.2.
void ema(double &avg, double sample) { avg = avg > 0 ? 0.1 * sample + 0.9 * avg : sample; }

// Selector -1 is an ordinary pass (type 0), -2 a local view (type 2), and anything else a stereo
// eye (type 1), where 0 is the first eye and nonzero the second.
int type_of(int selector) { return selector == -1 ? 0 : selector == -2 ? 2 : 1; }

// Only the first character counts: unset, empty, "0" and "01" are off, while "1" and "no" are both
// on.
bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

u64 us_of(u64 ticks) {
    ms_of(0); // caches the factors
    return static_cast<u64>(static_cast<double>(ticks) * s_us_per_tick);
}

// Clamps instead of wrapping, so a count of 0x100000000 is traced as 0xFFFFFFFF and not as 0.
u32 sat32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// With s_sub_eye at -1 the stage entry points ignore their calls. Clearing the open flags as well
// keeps a stage that an abort left open from being ended in a later eye.
void close_sub_stages() {
    s_sub_eye = -1;
    std::memset(s_sub_open, 0, sizeof s_sub_open);
}

// Refuses the running attempt before guest code ran: nothing of the machine was touched.
int refuse(const char *reason, int status) {
    close_sub_stages();
    s_attempt.status = status;
    pass_record_failure(reason);
    return 0;
}

// What a traced eye made the renderer do: primitives drawn, textured ones, VRAM pixels uploaded.
struct EyeWork {
    u64 prims, tex_prims, upload_pixels;
};

// The counters are running totals, so the caller samples them before and after an eye and
// subtracts. The wait for the render thread is why this is done for traced eyes only.
EyeWork eye_work() {
    EyeWork w{};
    gl_renderer_scene_prim_counts(&w.prims, &w.tex_prims); // waits for the render thread first
    GlRendererRuntimeDiag rt{};
    gl_renderer_runtime_diag(&rt);
    w.upload_pixels = rt.pixels;
    return w;
}

// The environment is read and the message printed on first use only; the cached value stays until
// render_pass_reread_env_for_test zeroes it.
u64 watchdog_cycles() {
    if (s_watchdog) return s_watchdog;
    s_watchdog = kWatchdogCycles;
    const char *text = std::getenv("PSX_RENDER_PASS_WATCHDOG");
    if (!text || !*text) return s_watchdog;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // The whole text must be a number in range: "5000" is accepted, while "5000x", "500" and
    // "8000000" are refused. A value too large for strtoll saturates and fails the upper bound.
    if (end != text && *end == '\0' && v >= 1000 && v < static_cast<long long>(kWatchdogCycles)) {
        s_watchdog = static_cast<u64>(v);
        std::printf(
            "velkaroth: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
            static_cast<unsigned long long>(s_watchdog));
    } else {
        std::printf("velkaroth: render pass watchdog PSX_RENDER_PASS_WATCHDOG=%s ignored (1000..7999999); "
                    "keeping %llu guest cycles\n",
                    text, static_cast<unsigned long long>(kWatchdogCycles));
    }
    return s_watchdog;
}

// Called by the core when the frozen window used up the budget; leaves by the abort point when armed.
void watchdog_overrun(u64) {
    // The counter and the flag are set before the abort, because nothing after the jump would run.
    ++s_stats.watchdog;
    s_watchdog_hit = 1;
    if (s_stats.watchdog <= 4 && s_pass_cpu)
        std::fprintf(
            stderr, "velkaroth: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
            s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    pass_abort_if_armed(); // no return while armed
}

// Counts and reports one rollback or failed restore check. Only the first four are printed, but
// every call checks the limit. Once set, disabled stays until render_pass_reset_session clears the
// statistics.
void note_fault(const char *reason) {
    ++s_stats.aborted;
    if (s_stats.aborted <= 4)
        std::fprintf(stderr, "velkaroth: render pass rolled back (%s%s%s)\n", reason,
                     s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
    // Cleared once reported, so that a later fault without an abort does not print the exits of
    // this one.
    s_abort_detail[0] = '\0';
    // Each leak counts by itself, so one pass with eight leaks reaches the limit at once. A failed
    // arena store is reported through this function but is not part of the sum.
    const u64 faults = s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads + s_restore_mismatches;
    if (faults >= kFaultLimit && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "velkaroth: render passes disabled for this session after %u faults\n",
                     static_cast<unsigned>(kFaultLimit));
    }
}

} // namespace

// Returns 0 when a transaction of this type may run, otherwise the first reason that applies: 3
// switched off, 4 excluded by the session's mode, 5 skipped for speed, the renderer's own code, or
// 6 busy. The order matters to callers, since a lasting reason hides a passing one.
int transaction_status(int type) {
    if (s_stats.disabled) return 3;
    const int netplay = psx_netplay_active();
    // A local view needs netplay to be active. The other types are refused during netplay unless
    // the mod has allowed them through psx_mod_set_render_pass_netplay.
    if (type == 2 ? !netplay : netplay && !s_netplay_allowed) return 4;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
        g_ls_replay_active)
        return 4;
    if (psx_presentation_fast_forward()) return 5;
    if (type == 2 && psx_netplay_local_view_shed()) return 5;
    const int backend = type == 2   ? gl_renderer_local_view_unavailable()
                        : type == 1 ? gl_renderer_stereo_unavailable()
                                    : gl_renderer_pass_unavailable();
    if (backend) return backend;
    // Besides a running transaction, this refuses to start inside a frozen window, an exception or
    // a linked-list DMA.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return 6;
    return 0;
}

namespace {

// Closes whichever renderer transaction the selector opened. A commit of 0 discards it, which is
// how the failure paths undo a successful begin. Only an ordinary pass has a use for alpha.
int transaction_end(int selector, u32 alpha_q16, int commit) {
    switch (type_of(selector)) {
    case 1:
        return gl_renderer_stereo_end(selector, commit);
    case 2:
        return gl_renderer_local_view_end(commit);
    default:
        return gl_renderer_pass_end(alpha_q16, commit);
    }
}

// Runs the callback with the abort point armed; 0 when it was left by an abort. Between the
// setjmp and the disarm nothing here owns a destructor or a lock: the jump skips every frame
// between the core's device-read or cycle-charging path and this one.
int run_armed(CPUState *cpu, RenderPassDrawFn draw, void *user, u32 arg, int *aborted) {
    // Saved before setjmp into static storage, so the values are still defined when the jump comes
    // back here.
    escape_save(s_escape);
    if (setjmp(s_abort_jmp) != 0) {
        escape_restore(s_escape);
        *aborted = 1;
        // The callback may return 0 as well, so the caller needs the aborted flag to tell a jump
        // from a deliberate discard.
        return 0;
    }
    s_pass_cpu = cpu;
    // Armed only after setjmp has filled the buffer and disarmed as soon as the callback returns;
    // a jump at any other time would land in a frame that no longer exists.
    s_abort_armed = 1;
    const int result = draw(cpu, user, arg);
    s_abort_armed = 0;
    return result;
}

} // namespace

// Runs one transaction and returns nonzero only if its picture was kept. The order is: check
// arguments and status, begin in the renderer, checkpoint the machine, freeze time, run the
// callback, end in the renderer, restore, thaw, verify. A step that fails before the callback
// undoes those already taken and leaves through refuse. The renderer is ended before the machine
// is restored on every path that has both.
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw, void *user,
                       int selector) {
    const int type = type_of(selector);
    s_attempt = RenderPassFailure{};
    s_attempt.attempt = ++s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_cycle_count;
    close_sub_stages();

    // Only the bytes the caller says it filled are read.
    RenderPassRequest r{};
    if (request) std::memcpy(&r.struct_size, &request->struct_size, sizeof r.struct_size);
    s_attempt.struct_size = static_cast<i32>(r.struct_size);
    // A larger struct is accepted and its extra bytes are ignored; a smaller one keeps the zeroed
    // fields and is refused below.
    if (request && r.struct_size >= sizeof r) {
        std::memcpy(&r, request, sizeof r);
        s_attempt.alpha_q16 = static_cast<i32>(r.alpha_q16);
        s_attempt.rect[0] = r.x;
        s_attempt.rect[1] = r.y;
        s_attempt.rect[2] = r.w;
        s_attempt.rect[3] = r.h;
    }
    // Alpha is a 16-bit fraction strictly between two real frames, so 32768 is halfway and the
    // ends 0 and 65536 are refused. Eyes and local views have no phase, so theirs is not checked.
    if (!request || !cpu || !draw || r.struct_size < sizeof r || !r.w || !r.h ||
        (type == 0 && (r.alpha_q16 < 1 || r.alpha_q16 > 65535))) {
        ++s_stats.argument_refused;
        return refuse("arguments", transaction_status(type));
    }
    // The callback receives this value as its argument, so eyes and local views see 0 whatever the
    // caller filled in.
    if (type != 0) r.alpha_q16 = 0;
    if (const int status = transaction_status(type)) {
        ++s_stats.status_refused;
        return refuse("status", status);
    }

    // Cycles still pending are charged before the counter is sampled. Otherwise they would fall
    // into the pass, and the comparison with s_restored_cycle would use an outdated count.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    s_attempt.guest_cycle = psx_cycle_count;
    const u64 t0 = gl_renderer_perf_ticks();
    const int eye = type == 1 ? (selector ? 1 : 0) : -1;
    // A capture pair's eyes are the mod's own pictures, not frames the trace follows.
    const bool traced = eye >= 0 && !s_capture_only && psx_frame_trace_enabled();
    EyeWork work_before{};
    if (traced) {
        // This waits for the render thread after t0 was taken, so a traced eye's begin time
        // includes the wait.
        work_before = eye_work();
        s_sub_eye = eye;
    }
    // The first pass after a successful plan opens the generation. The flag is dropped only once
    // the renderer has begun, so a refused begin leaves the task to the next pass.
    const int opens_generation = type == 0 && s_open_generation;
    // Backups are reused only if no plan, guest cycle or guest store came since the last restore.
    // Local views and passes that open a generation take new ones.
    const int reuse = (type == 1 || (type == 0 && !opens_generation)) && s_restored_valid &&
                      s_restored_plan == s_plan_serial && s_restored_cycle == psx_cycle_count &&
                      s_restored_stores == g_guest_store_count;
    const int began =
        type == 1   ? gl_renderer_stereo_begin(r.x, r.y, r.w, r.h, reuse)
        : type == 2 ? gl_renderer_local_view_begin(r.x, r.y, r.w, r.h)
                    : gl_renderer_pass_begin(r.x, r.y, r.w, r.h, opens_generation, s_plan_period, reuse);
    if (!began) {
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        ++s_stats.begin_refused;
        return refuse(s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin", s_attempt.gl.status);
    }
    s_open_generation = 0;
    // The leak counter is a running total; the unsigned difference taken after the callback
    // belongs to this pass, even across a wrap.
    const u32 leaks_before = gl_renderer_pass_leaks();

    // The second eye of a pair starts from the machine the first eye's restore left.
    const int baseline =
        type == 1 && s_baseline_ready && baseline_reuse_enabled() && !s_capture_only && !s_capture_pair;
    if (!checkpoint_save(cpu, baseline)) {
        // The renderer's diagnosis is read before transaction_end gets a chance to change it.
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        ++s_stats.checkpoint_refused;
        transaction_end(selector, 0, 0);
        return refuse(s_checkpoint_failure ? s_checkpoint_failure : "checkpoint", transaction_status(type));
    }
    // An eye draws through the precise geometry's projective scope; a capture pair does not.
    const int projective = eye >= 0 && !s_capture_only;
    // Both the renderer transaction and the checkpoint exist by now, so a refusal has to undo
    // both.
    if (projective && !gpu_render_projective_begin()) {
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        transaction_end(selector, 0, 0);
        checkpoint_restore(cpu);
        return refuse("projective_pgxp", transaction_status(type));
    }
    const int verify = render_pass_verification_enabled();
    // Taken after the checkpoint and before the callback, so it describes the state that the
    // restore has to reproduce.
    const u64 hash_before = verify ? state_hash(cpu) : 0;
    if (eye >= 0) {
        if (baseline) {
            ++s_stereo.checkpoint_reuses;
        } else {
            ++s_stereo.checkpoint_saves;
            s_stereo.checkpoint_ram_bytes += memory_get_ram_bytes();
        }
        s_eye_cycle[eye] = psx_cycle_count;
        s_eye_hash[eye] = hash_before;
    }
    const u64 t1 = gl_renderer_perf_ticks();

    s_nesting = 1;
    // Both fault flags start clear, so only what this callback does can block its commit.
    s_device_read_fault = 0;
    g_render_pass_store_failed = 0;
    const u64 start_cycle = psx_cycle_count;
    // Without the frozen window no watchdog would limit the callback, so a failure here undoes
    // everything and refuses as busy.
    if (!psx_cycle_freeze_begin(&s_freeze, watchdog_cycles(), watchdog_overrun)) {
        // The status check saw no open window; whatever opened one since, no guest code runs.
        transaction_end(selector, 0, 0);
        if (projective) gpu_render_projective_end();
        checkpoint_restore(cpu);
        s_nesting = 0;
        return refuse("status", 6);
    }
    if (type == 2) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    int aborted = 0;
    int result = run_armed(cpu, draw, user, r.alpha_q16, &aborted);
    if (!aborted) {
        // A callback that returns 0 discards its own picture. With no leak, watchdog hit or other
        // failure this is not counted as a fault.
        if (!result) ++s_stats.discarded;
        if (verify && !nesting_balanced()) {
            ++s_stats.verify_mismatch;
            std::fprintf(
                stderr,
                "velkaroth: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            // Unbalanced nesting costs an eye its picture, while other passes keep theirs and only
            // raise the mismatch count.
            if (eye >= 0) result = 0;
        }
    } else {
        // The jump may have skipped the flush of pending cycles, so they are charged here to be
        // included in guest_cycles_last.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        if (nesting_describe(s_freeze.bb_defer)) ++s_stats.nesting_repairs;
        // Copied before note_fault clears the text. The bound is the size of s_abort_detail, so
        // the field in the statistics must be at least as large.
        std::snprintf(s_stats.last_abort_detail, sizeof s_abort_detail, "%s", s_abort_detail);
        result = 0;
    }
    s_stats.guest_cycles_last = psx_cycle_count - start_cycle;
    close_sub_stages();
    if (eye >= 0) gte_render_view_get(s_eye_view[eye]);
    const u64 t2 = gl_renderer_perf_ticks();
    // From here on an overrun has no CPU to describe; the callback and its abort handling are
    // over.
    s_pass_cpu = nullptr;

    const u32 leaks = gl_renderer_pass_leaks() - leaks_before;
    const int store_failed = g_render_pass_store_failed;
    // The callback's consent is not enough: a single leak, uncheckpointed device read or
    // unjournaled store discards the picture. With two leaks and a result of 1, the pass ends with
    // commit 0 and alpha 0.
    const int commit = !leaks && !s_device_read_fault && !store_failed && result;
    s_stats.vram_leaks += leaks;
    const int ended = transaction_end(selector, commit ? r.alpha_q16 : 0, commit);
    // The renderer can still fail to end the transaction, so a requested commit counts only if it
    // succeeded.
    int committed = ended && commit;
    if (eye >= 0 && commit && !ended) s_stereo_failure = "eye_capture";

    const u64 t3 = gl_renderer_perf_ticks();
    if (type == 2) {
        s_local_scope = 0;
        gpu_ws_set_local_view_scope(0);
    }
    if (projective) gpu_render_projective_end();
    // The machine is restored while guest time is still frozen, and s_nesting is released last, so
    // no other transaction can start on a half-restored machine.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    s_nesting = 0;
    g_render_pass_store_failed = 0;
    // After a committed local view the next transaction must take its own backups. The keys below
    // are sampled after the restore and the thaw, since that is the state a successor will compare
    // with.
    s_restored_valid = !(type == 2 && committed);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_cycle_count;
    s_restored_stores = g_guest_store_count;
    const u64 t4 = gl_renderer_perf_ticks();

    ema(s_stats.avg_begin_ms, ms_of(t1 - t0));
    ema(s_stats.avg_guest_ms, ms_of(t2 - t1));
    ema(s_stats.avg_end_ms, ms_of(t3 - t2));
    ema(s_stats.avg_restore_ms, ms_of(t4 - t3));

    if (traced) {
        // The first eye fills trace stages 2 to 5 and the second 6 to 9, in the order begin,
        // callback, end, restore.
        const int stage = eye == 0 ? 2 : 6;
        psx_frame_trace_add(stage, us_of(t1 - t0));
        psx_frame_trace_add(stage + 1, us_of(t2 - t1));
        psx_frame_trace_add(stage + 2, us_of(t3 - t2));
        psx_frame_trace_add(stage + 3, us_of(t4 - t3));
        const EyeWork work = eye_work();
        psx_frame_trace_draw(eye, sat32(work.prims - work_before.prims),
                             sat32(work.tex_prims - work_before.tex_prims));
        psx_frame_trace_eye_cycles(eye, sat32(s_stats.guest_cycles_last));
        // Uploaded pixels are 16-bit VRAM words.
        psx_frame_trace_gpu(2 * (work.upload_pixels - work_before.upload_pixels), leaks);
        if (baseline) psx_frame_trace_flag(PSX_FRAME_TRACE_BASELINE_REUSED);
    }

    bool mismatch = false;
    if (verify) {
        const u64 hash_after = state_hash(cpu);
        ++s_stats.verify_checks;
        // The machine hash does not stand for VRAM, which is checked separately and only if the
        // hashes agree.
        if (hash_after != hash_before || !gl_renderer_pass_verify_vram()) {
            mismatch = true;
            ++s_stats.verify_mismatch;
            // The renderer has already ended the eye, but a failed check still turns its result
            // into 0 and, if it started from a baseline, turns baseline reuse off.
            if (eye >= 0) {
                s_stereo_failure = "restore_verify";
                committed = 0;
                if (baseline) baseline_reuse_disable();
            }
            if (s_stats.verify_mismatch <= 8)
                std::fprintf(stderr, "velkaroth: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             static_cast<unsigned long long>(hash_before),
                             static_cast<unsigned long long>(hash_after));
        }
    }
    // The next eye may start from this restore only if this one was a committed, matching eye
    // outside any capture.
    s_baseline_ready = eye >= 0 && committed && !mismatch && !s_capture_only && !s_capture_pair;
    const u64 t_end = gl_renderer_perf_ticks();
    s_stats.last_pass_ms = ms_of(t_end - t0);
    ema(s_stats.avg_pass_ms, s_stats.last_pass_ms);
    // The cost runs to t_end, so with verification on it includes both the hashing and the VRAM
    // check.
    if (type == 0) gl_renderer_pass_note_cost(t_end - t0);

    // A restore that left the machine elsewhere keeps the result, but counts towards switching
    // passes off, so that one corrupting the game does not go on doing so.
    if (mismatch) ++s_restore_mismatches;
    // Committed local views leave early: they have their own counter and do not count as passes.
    if (type == 2 && committed) {
        ++s_stats.local_views;
        psx_netplay_local_view_clear();
        if (mismatch) note_fault("restore verification mismatch");
        s_watchdog_hit = 0;
        return 1;
    }
    if (committed) ++s_stats.passes;
    // One reason is reported per transaction, the first that matches. A pass that both leaks and
    // overruns is reported as a leak, though both counters have already risen.
    if (!committed && leaks)
        note_fault("VRAM write outside the pass rect");
    else if (!committed && s_watchdog_hit)
        note_fault("guest-cycle watchdog");
    else if (!committed && s_device_read_fault)
        note_fault("read from an uncheckpointed device");
    else if (!committed && store_failed)
        note_fault("mod arena store not journaled");
    else if (mismatch)
        note_fault("restore verification mismatch");
    s_watchdog_hit = 0;
    // Reached whether or not the pass was kept, but not by attempts refused earlier.
    if (type == 0) gl_renderer_pass_service_presents();
    return committed;
}

namespace {

bool in_range(i32 v, i32 lo, i32 hi) { return v >= lo && v <= hi; }
bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

bool pose_valid(const RenderPose &p) {
    // The field named enable is compared with the struct size, so a plain 1 fails.
    if (p.enable < sizeof(RenderPose)) return false;
    // In the GTE's fixed point 4096 is 1.0, so each entry must lie between -1.0 and 1.0.
    for (i32 v : p.rotation)
        if (!in_range(v, -4096, 4096)) return false;
    for (i32 v : p.view)
        if (!in_range(v, -65536, 65536)) return false;
    if (p.projective_gate != 0 && p.projective_gate != 1) return false;
    if (p.projective_gate == 1 && (p.projective_xscale <= 0 || p.projective_yscale <= 0)) return false;
    // The cast turns negative values into huge ones, so one comparison enforces 0 to 65535.
    if (static_cast<u32>(p.projective_divisor) > 65535u) return false;
    if (p.projective_matrix_enable != 0 && p.projective_matrix_enable != 1) return false;
    if (p.projective_matrix_enable == 1) {
        // The margin above 1.0 lets a rounded entry such as 1.0004 pass, while 1.01 is refused.
        for (double v : p.matrix)
            if (!finite_within(v, 1.001)) return false;
        for (double v : p.translation)
            if (!finite_within(v, 65536.0)) return false;
    }
    return true;
}

bool pass_running() { return s_nesting && g_psx_render_pass_active; }

} // namespace

// [SECTION] Mod-facing entry points -----------------------------------------------------------

extern "C" {

int psx_mod_render_pass_status(void) { return transaction_status(0); }
// A pair in progress answers busy before anything else is checked, even if passes are switched
// off.
int psx_mod_render_stereo_status(void) { return s_pair_busy ? 6 : transaction_status(1); }
int psx_mod_render_local_view_status(void) { return transaction_status(2); }

int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw, void *user) {
    return render_transaction(cpu, request, draw, user, -1);
}

int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw,
                              void *user) {
    ++s_stats.local_attempts;
    RenderPassRequest r{};
    if (request) std::memcpy(&r.struct_size, &request->struct_size, sizeof r.struct_size);
    if (request && r.struct_size >= sizeof r) std::memcpy(&r, request, sizeof r);
    // The rectangle must lie inside the 1024 by 512 VRAM: x 704 with width 320 ends exactly at the
    // edge and passes, x 705 does not.
    if (!request || r.struct_size < sizeof r || r.x + r.w > 1024 || r.y + r.h > 512) {
        ++s_stats.argument_refused;
        // render_transaction is not reached on this path, so the attempt record is reset and
        // filled here.
        s_attempt = RenderPassFailure{};
        s_attempt.struct_size = static_cast<i32>(r.struct_size);
        s_attempt.rect[0] = r.x;
        s_attempt.rect[1] = r.y;
        s_attempt.rect[2] = r.w;
        s_attempt.rect[3] = r.h;
        return refuse("arguments", transaction_status(2));
    }
    r.alpha_q16 = 0;
    return render_transaction(cpu, &r, draw, user, -2);
}

int psx_mod_run_guest_span(CPUState *cpu, u32 start, u32 stop) {
    // Outside a running pass the call does nothing and is not counted as a span failure.
    if (!pass_running()) return 0;
    const int ok = dirty_ram_run_span(cpu, start, stop, kSpanBudget);
    ++(ok ? s_stats.spans : s_stats.span_failures);
    return ok;
}

int psx_mod_render_view_offset(i32 x, i32 y, i32 z) {
    if (!pass_running()) return 0;
    const i32 view[3] = {x, y, z};
    gte_render_view_set(view);
    return 1;
}

int psx_mod_render_view(const RenderPose *pose) {
    if (!pass_running() || !pose) return 0;
    u32 size = 0;
    std::memcpy(&size, pose, sizeof size);
    if (size < sizeof(RenderPose)) return 0;
    RenderPose p;
    // The pose is checked and applied from this copy, and a refused pose leaves the current view
    // as it was.
    std::memcpy(&p, pose, sizeof p);
    if (!pose_valid(p)) return 0;
    gte_render_pose_set(&p);
    return 1;
}

int psx_mod_local_view_scope(void) { return s_local_scope; }

int psx_mod_set_render_pass_netplay(int on) {
    s_netplay_allowed = on != 0;
    return 1;
}

void psx_mod_frame_trace_note(const char *text) {
    if (!text) return;
    psx_frame_trace_note(text);
    psx_frame_trace_flag(32);
}

void psx_mod_frame_trace_stage_begin(int index) {
    if (s_sub_eye < 0 || index < 0 || index > 28) return;
    // A second begin for the same index restarts its timing.
    s_sub_open[index] = 1;
    s_sub_ticks[index] = gl_renderer_perf_ticks();
}

void psx_mod_frame_trace_stage_end(int index) {
    // An end without a matching begin is ignored, as is any stage outside a traced eye.
    if (s_sub_eye < 0 || index < 0 || index > 28 || !s_sub_open[index]) return;
    s_sub_open[index] = 0;
    psx_frame_trace_add(index, us_of(gl_renderer_perf_ticks() - s_sub_ticks[index]));
}

int render_pass_verification_enabled(void) {
    if (s_verify < 0) s_verify = env_on("PSX_RENDER_PASS_VERIFY");
    return s_verify;
}

// Clearing the statistics also lifts the switch-off after faults and restarts the averages. The
// cached environment settings for verification and watchdog are kept.
void render_pass_reset_session(void) {
    psx_mod_set_render_projective(0);
    psx_projection_reset_session();
    s_netplay_allowed = 0;
    s_stats = RenderPassStats{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    s_attempt = RenderPassFailure{};
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_restore_mismatches = 0;
    s_watchdog_hit = 0;
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(psx_host_mono_ms);
    psx_frame_trace_reset();
    stereo_reset_session();
}

void render_pass_reread_env_for_test(void) {
    s_verify = -1;
    s_watchdog = 0;
}

} // extern "C"
