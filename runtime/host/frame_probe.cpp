// Two diagnostics at the end of the host frame: the stack the emulation thread uses (its latest
// and largest depth, and a ring sample every 128th frame), and the post-load probe that follows
// the 300 vblanks after a save-state load and names the frames in which the guest sent the GPU
// nothing.
//
// The probe reads what exists: the CPU context, the interrupt and exception counters, the
// display, the GPU command count, the drive's state, idle skipping and dirty-RAM work. The present
// probe, overlay call-ins, VSync-query horizons and the guest's own words read 0 until their
// subsystems come; headless there is no present to reach.
#include <cstdio>
#include <cstdlib>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "cpu_state.h"
#include "debug.h"
#include "gpu.h"
#include "host.h"
#include "host_diag.h"
#include "overlays.h"
#include "platform.h"

// Records how deep the host stack is at each frame tick, and watches a fixed run of vblanks after
// arming for frames in which the GPU command count stands still. Arming stores a first sample as
// both the base and the previous one; afterwards the destructor of a scope object takes a sample
// per frame and hands it to the frame step. That step works on differences to the previous sample,
// tracks the start and end of each stall, and prints lines, address tables and final totals. All
// probe state lives in one file-wide object without locking, so arming, sampling and dumping
// belong on one thread.
StackProfileSample g_stack_prof[512];
// g_stack_prof_seq counts the samples ever written, not a slot: the next slot is its value modulo
// 512.
u32 g_stack_prof_seq, g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb;

namespace {

// frames_left above 0 is what marks the probe as armed; there is no separate flag.
PostLoadProbe s_probe;
// Borrowed, not owned: the bound CPU must outlive every sample. While it is null the register
// fields of a sample stay 0.
const CPUState *s_probe_cpu;

// The differences a printed line shows; absolute values are printed as they are.
void print_frame(FILE *out, int n, const ProbeSample &s, const ProbeSample &d) {
    // s is the sample itself and d its differences. Registers, flags and positions come from s and
    // running counters from d; swapping them would still compile but print misleading numbers.
    std::fprintf(out,
                 "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                 "idle=%d unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                 "rect_dirty=%d fb=%dx%d@%d,%d dis=%d d24=%d gp0=%llu cd=%d/%d/%d/%d/%d/%d/%d/%d exc=%llu cool=%llu "
                 "istat=0x%03X imask=0x%03X vb=%llu/%llu/%llu tcb=0x%08X gp9f8=0x%08X gpA48=0x%08X dirty_blks=%u "
                 "dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%u im2=%u cause=0x%08X cyc=%llu host_ms=%llu "
                 "chk=%llu/%llu/%llu/%llu/%llu/%llu ci=%llu/%llu/%llu/%llu/%llu/%llu adv=%llu/%llu/%llu/%llu "
                 "idle_skip=%llu/%llu hz=%llu/%llu\n",
                 n, s.live, s.ra, s.irq_pc, s.resume, s.func, s.store, s.idle, s.unit, s.disp, s.turbo, s.reached,
                 static_cast<unsigned long long>(d.swap), static_cast<unsigned long long>(d.skip),
                 static_cast<unsigned long long>(d.dirty_marks), s.force, s.rect_dirty, s.fb_w, s.fb_h, s.fb_x, s.fb_y,
                 s.dis, s.d24, static_cast<unsigned long long>(d.gp0), s.cd[0], s.cd[1], s.cd[2], s.cd[3], s.cd[4],
                 s.cd[5], s.cd[6], s.cd[7], static_cast<unsigned long long>(d.exc),
                 static_cast<unsigned long long>(d.cool), s.istat, s.imask, static_cast<unsigned long long>(d.vb[0]),
                 static_cast<unsigned long long>(d.vb[1]), static_cast<unsigned long long>(d.vb[2]), s.tcb, s.gp9f8,
                 s.gpA48, s.dirty_blks, static_cast<unsigned long long>(d.dins), static_cast<unsigned long long>(d.dpump),
                 static_cast<unsigned long long>(d.stores), s.sr, s.sr & 1u, (s.sr >> 10) & 1u, s.cause,
                 static_cast<unsigned long long>(d.cyc), static_cast<unsigned long long>(d.host_ms),
                 static_cast<unsigned long long>(d.chk[0]), static_cast<unsigned long long>(d.chk[1]),
                 static_cast<unsigned long long>(d.chk[2]), static_cast<unsigned long long>(d.chk[3]),
                 static_cast<unsigned long long>(d.chk[4]), static_cast<unsigned long long>(d.chk[5]),
                 static_cast<unsigned long long>(d.ci[0]), static_cast<unsigned long long>(d.ci[1]),
                 static_cast<unsigned long long>(d.ci[2]), static_cast<unsigned long long>(d.ci[3]),
                 static_cast<unsigned long long>(d.ci[4]), static_cast<unsigned long long>(d.ci[5]),
                 static_cast<unsigned long long>(d.adv[0]), static_cast<unsigned long long>(d.adv[1]),
                 static_cast<unsigned long long>(d.adv[2]), static_cast<unsigned long long>(d.adv[3]),
                 static_cast<unsigned long long>(d.idle_skip[0]), static_cast<unsigned long long>(d.idle_skip[1]),
                 static_cast<unsigned long long>(d.hz[0]), static_cast<unsigned long long>(d.hz[1]));
}

// Taking arrays by reference lets the compiler insist that all three have the same length.
template <typename T, size_t N> void diff(T (&out)[N], const T (&now)[N], const T (&before)[N]) {
    for (size_t i = 0; i < N; ++i) out[i] = now[i] - before[i];
}

ProbeSample differences(const ProbeSample &now, const ProbeSample &before) {
    // Starting from a copy keeps the fields that are states, not counters, at their current
    // values. A counter newly added to ProbeSample must get its own line below, or it would print
    // as a running total.
    ProbeSample d = now;
    d.swap = now.swap - before.swap;
    d.skip = now.skip - before.skip;
    d.dirty_marks = now.dirty_marks - before.dirty_marks;
    d.gp0 = now.gp0 - before.gp0;
    d.exc = now.exc - before.exc;
    d.cool = now.cool - before.cool;
    diff(d.vb, now.vb, before.vb);
    d.dins = now.dins - before.dins;
    d.dpump = now.dpump - before.dpump;
    d.stores = now.stores - before.stores;
    d.cyc = now.cyc - before.cyc;
    d.host_ms = now.host_ms - before.host_ms;
    diff(d.chk, now.chk, before.chk);
    diff(d.ci, now.ci, before.ci);
    diff(d.adv, now.adv, before.adv);
    diff(d.idle_skip, now.idle_skip, before.idle_skip);
    diff(d.hz, now.hz, before.hz);
    return d;
}

// One more hit of pc in a table of up to 8 distinct addresses.
void count_pc(PostLoadProbe::Live (&table)[8], int *count, u32 pc) {
    int i = 0;
    while (i < *count && table[i].pc != pc)
        ++i;
    // Once eight addresses are stored, a ninth distinct one is dropped, while hits on the known
    // eight still count.
    if (i < *count) ++table[i].count;
    else if (*count < 8) table[(*count)++] = {pc, 1};
}

// Replaces the whole state, so arming again during a run drops the old run, an open stall
// included, without a closing line. base stays fixed for the totals; prev moves on with each
// frame.
void arm(FILE *log, const ProbeSample &now) {
    s_probe = PostLoadProbe{};
    s_probe.log = log;
    s_probe.frames_left = PostLoadProbe::kFrames;
    s_probe.base = s_probe.prev = now;
}

// Prints nothing at all for an empty table, so the absence of a line means no stalled frame was
// counted.
void dump_pcs(const char *what, const char *label, const PostLoadProbe::Live *table, int count) {
    if (count <= 0) return;
    FILE *out = s_probe.log ? s_probe.log : stderr;
    std::fprintf(out, "post_load_probe %s (%s):", what, label ? label : "");
    for (int i = 0; i < count; ++i)
        std::fprintf(out, " 0x%08X\xC3\x97%u", table[i].pc, table[i].count);
    std::fputc('\n', out);
}

// Both address tables under one label.
void dump_tables(const char *label) {
    post_load_probe_stall_pc_dump(label);
    post_load_probe_live_pc_dump(label);
}

} // namespace

// Must be called once per vblank: each call uses up one of the remaining frames and counts as one
// vblank in the stall lengths. Unarmed, it does nothing.
void post_load_probe_frame(const ProbeSample &now) {
    PostLoadProbe &p = s_probe;
    if (p.frames_left <= 0) return;
    FILE *log = p.log ? p.log : stderr;
    ++p.frame_no;
    --p.frames_left;
    const ProbeSample d = differences(now, p.prev);
    // An unchanged command count since the previous sample is the only sign of a stall that is
    // used.
    const bool no_gpu = d.gp0 == 0;
    if (no_gpu) {
        // The first silent frame opens a stall. The live table is emptied here and counts every
        // frame of this stall, whereas stall_pcs gets one hit per stall and collects starting
        // addresses over the whole run.
        if (!p.stalled) {
            p.stalled = true;
            p.stall_start = p.frame_no;
            p.stall_at = now;
            p.live_count = 0;
            count_pc(p.stall_pcs, &p.stall_pc_count, now.live);
        }
        ++p.stall_count;
        count_pc(p.live, &p.live_count, now.live);
    } else if (p.stalled) {
        // The addresses printed are those from the start of the stall. If frames 10 to 14 were
        // silent and 15 sends commands, this reports an end at #15 after 5 vblanks.
        std::fprintf(
            log,
            "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
            "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
            p.frame_no, p.frame_no - p.stall_start, p.stall_at.irq_pc, p.stall_at.resume, p.stall_at.func,
            p.stall_at.live, p.stall_at.ra, p.stall_at.unit, p.stall_at.disp);
        dump_tables("end");
        p.stalled = false;
    }
    // Prints every silent frame, the first 32, then each 15th and the last one, which keeps the
    // log short while the guest runs normally.
    if (no_gpu || p.frame_no < 33 || p.frame_no % 15 == 0 || p.frames_left == 0)
        print_frame(log, p.frame_no, now, d);
    // Moves on even when nothing was printed, so a printed line shows the work of a single frame
    // and not of all frames since the last line.
    p.prev = now;
    if (p.frames_left == 0) {
        // A stall still open at the last frame never reaches the branch that reports its end, so
        // its tables are dumped here.
        if (p.stalled) dump_tables("done-still-stalled");
        // Measured against the sample taken at arming, so the totals cover the whole run,
        // including frames that were not printed.
        const ProbeSample t = differences(now, p.base);
        std::fprintf(
            log, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
            p.frame_no, static_cast<unsigned long long>(t.swap), static_cast<unsigned long long>(t.skip),
            static_cast<unsigned long long>(t.dirty_marks), static_cast<unsigned long long>(t.gp0));
    }
}

// Not a pure read: it takes the renderer's probe counts and adds them to static totals. Fields
// that are not set here stay 0.
ProbeSample post_load_probe_sample() {
    ProbeSample s{};
    if (const CPUState *cpu = s_probe_cpu) {
        s.live = cpu->pc;
        s.ra = cpu->gpr[31];
        s.sr = cpu->cop0[PSX_COP0_SR];
        s.cause = cpu->cop0[PSX_COP0_CAUSE];
    }
    // The sequence number is one past the newest entry, hence the minus 1. The mask works as a
    // modulo only while PSX_IRQCTX_RING is a power of two. At sequence 0 no entry is looked up.
    if (g_irqctx_seq) s.irq_pc = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)].take_pc;
    s.resume = g_async_rfe_resume_pc;
    s.func = g_debug_current_func_addr;
    s.store = g_debug_last_store_pc;
    s.idle = g_idle_skip_enabled > 0;
    s.unit = g_call_unit_depth;
    s.disp = g_psx_dispatch_depth;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s.fb_w = info.width;
    s.fb_h = info.height;
    s.fb_x = info.display_x;
    s.fb_y = info.display_y;
    s.dis = info.disabled;
    s.d24 = info.depth24;
    s.gp0 = gpu_get_gp0_count();
    s.cd[0] = cdrom_load_in_progress();
    s.cd[3] = cdrom_data_read_active();
    s.cd[5] = cdrom_xa_stream_active();
    s.cd[6] = cdrom_savestate_cd_wait_active();
    s.cd[7] = cdrom_savestate_boost_vblanks_remaining();
    s.exc = exception_entries_total;
    s.cool = s_skip_cooldown;
    s.istat = i_stat;
    s.imask = i_mask;
    s.vb[0] = g_vblank_raise_count;
    s.vb[1] = g_vblank_deliver_count;
    s.vb[2] = g_vblank_ack_count;
    s.dins = g_dirty_ram_insns_run;
    s.stores = g_guest_store_count;
    s.cyc = psx_cycle_count;
    s.host_ms = psx_host_mono_ms();
    psx_irq_path_fold();
    const u64 chk[6] = {s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_need_defer, s_irq_path_eval, s_need_irq};
    for (int i = 0; i < 6; ++i) s.chk[i] = chk[i];
    s.idle_skip[0] = g_idle_skip_count;
    s.idle_skip[1] = g_idle_skip_cycles;
    // The renderer's present probe clears as it is taken: its totals since the arming are kept here.
    static u64 s_present[3];
    // Zero by default, so without a renderer hook the totals simply stand still and the
    // differences are 0.
    u64 skips = 0, swaps = 0, marks = 0;
    i32 force = 0;
    if (g_host_renderer_hooks.present_probe_take) g_host_renderer_hooks.present_probe_take(&skips, &swaps, &marks, &force);
    // The running total is stored, not the amount just taken, because differences subtracts two
    // samples. Takes of 3 and then 5 give totals of 3 and 8, hence 5 for the second frame; storing
    // the raw amounts would give 2. Only differences count, so the value the totals start from
    // does not matter.
    s.skip = s_present[0] += skips;
    s.swap = s_present[1] += swaps;
    s.dirty_marks = s_present[2] += marks;
    s.force = force;
    return s;
}

void post_load_probe_bind_cpu(const CPUState *cpu) { s_probe_cpu = cpu; }

void post_load_probe_arm() {
    // The reset comes before the sample, so presents from before the load are not handed over with
    // the first take.
    if (g_host_renderer_hooks.present_probe_reset) g_host_renderer_hooks.present_probe_reset();
    arm(stderr, post_load_probe_sample());
}

// Starts a run from a given sample and log, touching neither the renderer hooks nor the machine's
// state.
void post_load_probe_arm_for_test(FILE *log, const ProbeSample &now) { arm(log, now); }
void post_load_probe_disarm_for_test() { s_probe = PostLoadProbe{}; }

int post_load_probe_frames_left() { return s_probe.frames_left; }
// Refers to the live object, so what the caller sees changes with the next frame or arming.
const PostLoadProbe &post_load_probe_state() { return s_probe; }

void post_load_probe_stall_pc_dump(const char *label) {
    dump_pcs("stall_pcs", label, s_probe.stall_pcs, s_probe.stall_pc_count);
}

void post_load_probe_live_pc_dump(const char *label) {
    dump_pcs("live_pcs", label, s_probe.live, s_probe.live_count);
}

// Working from a destructor makes the probe run on whichever path leaves the enclosing block,
// early returns included. The check comes first so that an unarmed probe does not pay for a
// sample.
PostLoadProbeScope::~PostLoadProbeScope() {
    if (s_probe.frames_left > 0) post_load_probe_frame(post_load_probe_sample());
}

// Assumes a stack that grows downwards, with base at the high end; a position at or above base
// gives 0. Part kilobytes are cut off: 2047 bytes count as 1.
u32 stack_used_kb(uintptr_t base, uintptr_t pos) { return base > pos ? static_cast<u32>((base - pos) / 1024) : 0; }

void stack_profile_tick(u32 frame) {
    uintptr_t base = 0, pos = 0;
    // If the query fails, all earlier values stay, the frame number included.
    if (!psx_host_stack_query(&base, &pos)) return;
    g_stack_frame_now = frame;
    g_stack_used_now_kb = stack_used_kb(base, pos);
    // The maximum is over the depths seen at these ticks; a deeper call between two ticks does not
    // show.
    if (g_stack_used_now_kb > g_stack_used_max_kb) g_stack_used_max_kb = g_stack_used_now_kb;
    // The mask picks frames 0, 128, 256 and so on. With 512 slots the ring reaches back 65536
    // frames before the oldest sample is overwritten.
    if ((frame & 127u) == 0) g_stack_prof[g_stack_prof_seq++ % 512] = {frame, g_stack_used_now_kb};
}
