// The determinism self-check, a developer switch (PSX_RB_SELFCHECK): now and then it snapshots the
// machine at a safe point, records a window of frames (the pads and per-part digests after each),
// then reloads the snapshot and replays the recorded input several times, comparing the digests
// frame by frame: the recording against the first counted replay (restore drift), the first against
// the second (cold) and the second against the third (warm). Each window ends in one PASS or FAIL
// line on standard error; differences are reported, never fatal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "debug.h"
#include "gpu.h"
#include "host.h"
#include "overlays.h"
#include "spu.h"
#include "state_internal.h"

extern u32 g_dirty_safe_resume_pc; // owned by the dirty-RAM dispatcher

using namespace psx_state;

namespace {

enum Phase { kOff = 0, kWaiting = 1, kArmedSnap = 2, kRecording = 3, kArmedReload = 4, kReplaying = 5 };

struct Row {
    PsxNetPad pads[8];
    NetplayCoreDigest core;
    u32 av, aux, cd, spad, dma;
    NetplaySioDigest sio;
};
static_assert(sizeof(PsxNetPad) == 8 && sizeof(Row) == 132, "a recorded row is 132 bytes");

struct RegsAt {
    u32 gpr[32];
    u64 cycles;
    u32 csv, pc;
};

struct Settings {
    u32 interval = 600, span = 32, prime = 1, rate = 75, seed = 12648430;
    bool fault = false, mash = false;
} s_cfg;

int s_phase;
u32 s_boundary, s_next_window, s_arm_deadline, s_window, s_snap_boundary;
u8 *s_snap;
size_t s_snap_len;
u32 s_snap_csv;
u64 s_snap_frame; // the debug frame counter, all 64 bits
CPUState *s_cpu;
u32 s_bios, s_entry;
PsxNetPad s_staged[8];
std::vector<Row> s_rows, s_ref;
std::vector<RegsAt> s_ref_regs;
int s_pass;
u32 s_replay_idx, s_prime_left;
bool s_warming, s_reload_after_present;
Row s_post1;
RegsAt s_post1_regs;

// Window counters.
u32 s_drifts, s_drift_first, s_cold, s_cold_first, s_warm, s_warm_first, s_passed, s_failed;
char s_drift_parts[128];

// Input generator.
u16 s_mash_word = 0xFFFF;
u32 s_gen, s_hold, s_mash_changes;
i64 s_mash_boundary = -1;

bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && v[0] != '0';
}

u32 env_u32(const char *name, u32 fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    const unsigned long long n = std::strtoull(v, nullptr, 10);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
}

u32 xorshift(u32 x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

void drop_snap() {
    std::free(s_snap);
    s_snap = nullptr;
    s_snap_len = 0;
}

void back_to_waiting() {
    drop_snap();
    overlay_loader_set_load_freeze(0);
    s_reload_after_present = false;
    s_warming = false;
    s_phase = kWaiting;
    s_next_window = s_boundary + s_cfg.interval;
}

void abort_window(const char *why) {
    std::fprintf(stderr, "velkaroth: selfcheck win#%u aborted (%s)\n", s_window, why);
    back_to_waiting();
}

void arm_reload() {
    s_phase = kArmedReload;
    s_reload_after_present = true;
    s_arm_deadline = s_boundary + 10;
}

void capture_row(Row &r) {
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &r.core);
    r.av = netplay_av_digest();
    r.aux = netplay_aux_digest();
    r.cd = netplay_cdrom_digest();
    r.spad = netplay_spad_digest();
    r.dma = netplay_dma_digest();
    netplay_sio_digest_parts(&r.sio);
}

RegsAt regs_now() {
    RegsAt r;
    std::memcpy(r.gpr, s_cpu->gpr, sizeof r.gpr);
    r.cycles = psx_cycle_count;
    r.csv = interrupts_get_cycles_since_vblank();
    r.pc = s_cpu->pc;
    return r;
}

// Names of the parts that differ, joined by ","; whether any does.
bool compare_rows(const Row &a, const Row &b, std::string &parts) {
    const struct {
        const char *name;
        u32 x, y;
    } f[] = {{"cpu", a.core.cpu, b.core.cpu},       {"clk", a.core.clk, b.core.clk},
             {"tim", a.core.tim, b.core.tim},       {"ram", a.core.ram, b.core.ram},
             {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
             {"aux", a.aux, b.aux},                 {"cd", a.cd, b.cd},
             {"spad", a.spad, b.spad},              {"dma", a.dma, b.dma},
             {"sioR", a.sio.part[0], b.sio.part[0]}, {"sioP", a.sio.part[1], b.sio.part[1]},
             {"sioM", a.sio.part[2], b.sio.part[2]}, {"sioT", a.sio.part[3], b.sio.part[3]}};
    parts.clear();
    for (const auto &p : f)
        if (p.x != p.y) {
            if (!parts.empty()) parts += ",";
            parts += p.name;
        }
    return !parts.empty();
}

int print_gpr_diff(const char *label, const u32 *ref, const u32 *cur) {
    std::string list;
    int n = 0;
    for (int i = 0; i < 32 && n < 12; ++i)
        if (ref[i] != cur[i]) {
            char one[40];
            std::snprintf(one, sizeof one, "%sr%d=%08x/%08x", n ? " " : "", i, ref[i], cur[i]);
            list += one;
            ++n;
        }
    std::fprintf(stderr, "velkaroth: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list.c_str() : "(none)",
                 n == 12 ? " ..." : "");
    return n;
}

bool snapshot_pc_ok(u32 pc) {
    if (!resume_pc_usable(pc)) return false;
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
    const u32 phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys < memory_get_ram_bytes();
}

void take_snapshot(CPUState *cpu, u32 resume_pc) {
    const u32 cand[5] = {resume_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    u32 pc = 0;
    for (u32 c : cand)
        if (snapshot_pc_ok(c)) {
            pc = c;
            break;
        }
    if (!pc) return; // the arm deadline may cancel the window
    CPUState copy = *cpu;
    copy.pc = pc;
    drop_snap();
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_snap, &s_snap_len)) {
        abort_window("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_frame = s_frame_count;
    s_phase = kRecording;
    std::fprintf(stderr, "velkaroth: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window, s_snap_boundary, pc, s_snap_len, s_cfg.span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_frame), pc != resume_pc ? " (picked)" : "");
}

void reset_window_counters() {
    s_drifts = s_drift_first = s_cold = s_cold_first = s_warm = s_warm_first = 0;
    s_drift_parts[0] = 0;
}

// Reloads the snapshot for the next pass; the pc to resume at, 0 when the window was given up.
u32 reload(const char *via) {
    if (!s_cpu) {
        abort_window("load with null cpu");
        return 0;
    }
    if (!s_snap) {
        abort_window("no snap blob");
        return 0;
    }
    s_reload_after_present = false;
    PsxKernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "velkaroth: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
                 g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
                 static_cast<unsigned long long>(g_irqctx_seq), g_ls_suppress_record, g_ls_mode.value(), g_idle_skip_enabled.value(),
                 overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
                 static_cast<unsigned long long>(kb.verified), static_cast<unsigned long long>(kb.changed));
    if (!boot_state_load_buffer(s_snap, s_snap_len, s_bios, s_entry, s_cpu)) {
        abort_window("snap load failed");
        return 0;
    }
    psx_cycles_resync_after_restore(s_cpu);
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    s_phase = kReplaying;
    if (s_warming) {
        std::fprintf(stderr, "velkaroth: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window,
                     s_cpu->pc, s_cfg.span, via);
        return s_cpu->pc;
    }
    if (s_pass == 0) reset_window_counters();
    ++s_pass;
    Row post{};
    {
        CPUState copy = *s_cpu;
        copy.pc = 0;
        netplay_core_digest_parts(&copy, &post.core);
    }
    const RegsAt regs = regs_now();
    if (s_pass == 1) {
        s_post1 = post;
        s_post1_regs = regs;
        std::fprintf(stderr,
                     "velkaroth: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window, regs.pc, s_cfg.span, post.core.core, post.core.ram, post.core.cpu, post.core.clk,
                     static_cast<unsigned long long>(regs.cycles), static_cast<unsigned long long>(s_frame_count),
                     overlay_loader_registered_count(), overlay_loader_load_frozen());
    } else {
        std::string parts;
        const bool differ = compare_rows(s_post1, post, parts);
        std::fprintf(stderr,
                     "velkaroth: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                     "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                     "freeze=%d\n",
                     s_window, s_pass, regs.pc, s_cfg.span, differ ? "MISMATCH" : "MATCH", differ ? parts.c_str() : "-",
                     s_post1.core.core, post.core.core, s_post1.core.ram, post.core.ram, s_post1.core.cpu, post.core.cpu,
                     s_post1.core.clk, post.core.clk, static_cast<unsigned long long>(s_post1_regs.cycles),
                     static_cast<unsigned long long>(regs.cycles), static_cast<unsigned long long>(s_post1_regs.cycles),
                     static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(),
                     overlay_loader_load_frozen());
        char label[48];
        if (differ) {
            std::snprintf(label, sizeof label, "win#%u post_load", s_window);
            print_gpr_diff(label, s_post1_regs.gpr, regs.gpr);
        } else if (std::memcmp(s_post1_regs.gpr, regs.gpr, sizeof regs.gpr) != 0) {
            std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window);
            print_gpr_diff(label, s_post1_regs.gpr, regs.gpr);
        }
        if (regs.pc != s_post1_regs.pc)
            std::fprintf(stderr, "velkaroth: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window, regs.pc,
                         s_post1_regs.pc);
    }
    return s_cpu->pc;
}

void report() {
    char drift[200];
    if (s_drifts)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drifts, s_cfg.span,
                      s_drift_first, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_cfg.span);
    if (s_warm) {
        ++s_failed;
        std::fprintf(stderr,
                     "velkaroth: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window, s_warm, s_cfg.span, s_warm_first, s_cold, s_cfg.span, s_cold_first, drift, s_passed,
                     s_failed);
    } else {
        ++s_passed;
        std::fprintf(stderr,
                     "velkaroth: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window, s_cfg.span, s_cfg.span, s_cold, s_cfg.span, drift, s_passed, s_failed);
    }
    if (s_cfg.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_changes);
    std::fputc('\n', stderr);
    overlay_loader_set_load_freeze(0);
}

// One replayed frame: its recorded pads go in, its digests are compared.
void replay_row() {
    const u32 idx = s_replay_idx;
    for (const PsxNetPad &p : s_rows[idx].pads)
        if (p.valid) {
            PsxNetPad pad = p;
            if (pad.type > 3) pad.type = 0;
            psx_pad_apply_to_sio(static_cast<int>(&p - s_rows[idx].pads), &pad);
        }
    Row now{};
    capture_row(now);
    std::string parts;
    char label[48];
    if (!s_warming) {
        if (s_pass == 1) {
            s_ref[idx] = now;
            s_ref_regs[idx] = regs_now();
            if (compare_rows(s_rows[idx], now, parts) && s_drifts++ == 0) {
                s_drift_first = idx;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts.c_str());
            }
        } else if (s_pass == 2) {
            if (compare_rows(s_ref[idx], now, parts) && s_cold++ == 0) {
                s_cold_first = idx;
                std::fprintf(stderr, "velkaroth: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window, idx,
                             parts.c_str(), s_ref_regs[idx].pc, s_cpu->pc);
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window, idx);
                print_gpr_diff(label, s_ref_regs[idx].gpr, s_cpu->gpr);
            }
            s_ref[idx] = now;
            s_ref_regs[idx] = regs_now();
        } else if (compare_rows(s_ref[idx], now, parts)) {
            const Row &r = s_ref[idx];
            const RegsAt &rr = s_ref_regs[idx];
            const RegsAt cur = regs_now();
            if (s_warm++ == 0) s_warm_first = idx;
            std::fprintf(stderr,
                         "velkaroth: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                         "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                         "host_f=%llu raw_pc=%08x/%08x\n",
                         s_window, idx, parts.c_str(), r.core.core, now.core.core, r.core.ram, now.core.ram, r.core.cpu,
                         now.core.cpu, r.core.clk, now.core.clk, r.av, now.av, r.cd, now.cd, r.sio.part[3],
                         now.sio.part[3], static_cast<unsigned long long>(rr.cycles),
                         static_cast<unsigned long long>(cur.cycles), static_cast<long long>(cur.cycles - rr.cycles), rr.csv,
                         cur.csv, static_cast<unsigned long long>(s_frame_count), rr.pc, cur.pc);
            if (s_warm == 1) {
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window, idx);
                print_gpr_diff(label, rr.gpr, cur.gpr);
            }
        }
    }
    if (++s_replay_idx < s_cfg.span) return;

    if (s_warming) {
        if (s_prime_left) --s_prime_left;
        if (s_prime_left) {
            std::fprintf(stderr, "velkaroth: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window, s_prime_left);
        } else {
            std::fprintf(stderr, "velkaroth: selfcheck win#%u ambient-prime done — starting counted resims\n", s_window);
            s_warming = false;
            s_pass = 0;
        }
        arm_reload();
        return;
    }
    if (s_pass == 1 && s_cfg.fault) {
        s_ref[s_cfg.span / 2].core.ram ^= 1u;
        std::fprintf(stderr, "velkaroth: selfcheck win#%u fault injected idx=%u\n", s_window, s_cfg.span / 2);
    }
    if (s_pass < 3) {
        arm_reload();
        return;
    }
    report();
    drop_snap();
    s_reload_after_present = false;
    s_phase = kWaiting;
    s_next_window = s_boundary + s_cfg.interval;
}

} // namespace

extern "C" {

void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 entry_pc) {
    if (!env_on("PSX_RB_SELFCHECK")) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "velkaroth: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    Settings c;
    c.interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600);
    if (c.interval <= 120) c.interval = 120;
    if (c.interval > 1000000) c.interval = 1000000;
    c.span = env_u32("PSX_RB_SELFCHECK_SPAN", 32);
    if (c.span < 5) c.span = 4;
    if (c.span > 120) c.span = 120;
    c.fault = env_u32("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    c.prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1);
    if (c.prime > 4) c.prime = 4;
    c.mash = env_u32("PSX_RB_SELFCHECK_MASH", 0) != 0;
    c.rate = env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75);
    if (c.rate == 0) c.rate = 1;
    if (c.rate > 100) c.rate = 100;
    c.seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    if (c.seed == 0) c.seed = 1;
    s_cfg = c;
    s_cpu = cpu;
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_rows.assign(c.span, Row{});
    s_ref.assign(c.span, Row{});
    s_ref_regs.assign(c.span, RegsAt{});
    s_mash_word = 0xFFFF;
    s_gen = c.seed;
    s_hold = 0;
    s_mash_boundary = -1;
    s_mash_changes = 0;
    s_boundary = 0;
    s_window = 0;
    s_passed = s_failed = 0;
    s_phase = kWaiting;
    s_next_window = 900;
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::fprintf(stderr, "velkaroth: selfcheck — idle_skip forced off\n");
    }
    std::fprintf(stderr, "velkaroth: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 c.interval, c.span, c.fault ? 1 : 0, c.prime, c.mash ? 1 : 0, c.rate, c.seed);
}

int psx_selfcheck_enabled(void) { return s_phase != kOff; }
int psx_selfcheck_defer_present(void) { return s_phase >= kArmedSnap; }
int psx_selfcheck_resim_active(void) { return s_phase >= kRecording; }
int psx_selfcheck_replay_input(void) { return s_phase >= kArmedReload; }
int psx_selfcheck_input_locked(void) { return s_phase >= kRecording; }

void psx_selfcheck_note_pad(int port, u16 buttons, u8 a0, u8 a1, u8 a2, u8 a3, u8 type) {
    if ((s_phase != kArmedSnap && s_phase != kRecording) || port < 0 || port > 7) return;
    s_staged[port] = {buttons, {a0, a1, a2, a3}, type, 1};
}

int psx_selfcheck_mash_override(u16 *pad) {
    if (!s_cfg.mash || s_phase < kWaiting || s_phase > kRecording || !pad) return 0;
    if (s_mash_boundary != static_cast<i64>(s_boundary)) {
        s_mash_boundary = s_boundary;
        const u16 before = s_mash_word;
        if (s_hold > 0) {
            --s_hold;
        } else {
            static const u16 k_buttons[12] = {0x10,   0x40,   0x80,  0x20,  0x1000, 0x2000,
                                              0x4000, 0x8000, 0x400, 0x800, 0x100,  0x200};
            const u32 g = xorshift(s_gen);
            u32 l = xorshift(g);
            s_mash_word = 0xFFFF;
            s_hold = l % 3;
            if (g % 100 < s_cfg.rate) {
                u16 mask = 0;
                u32 t = l;
                for (u32 k = 0, n = 1 + l % 3; k < n; ++k) {
                    t = xorshift(t);
                    mask |= k_buttons[t % 12];
                }
                const u32 v = xorshift(t);
                l = xorshift(v);
                if (v % 100 <= 7) mask |= 0x8;
                s_mash_word = static_cast<u16>(~mask);
                s_hold = l % 3 + 1;
            }
            s_gen = l;
        }
        if (s_mash_word != before) ++s_mash_changes;
    }
    *pad = s_mash_word;
    return 1;
}

void psx_selfcheck_finish_frame(int skip) {
    if (s_phase == kOff) return;
    if (psx_netplay_active()) {
        std::fprintf(stderr, "velkaroth: selfcheck off (netplay active)\n");
        drop_snap();
        overlay_loader_set_load_freeze(0);
        s_phase = kOff;
        return;
    }
    if (s_phase == kReplaying) psx_scheduler_top_level_resume_clear();
    ++s_boundary;
    if (s_phase == kWaiting && !skip && s_boundary >= s_next_window && fntrace_is_game_started() &&
        !gpu_display_is_depth24() && !g_psx_savestate_pending) {
        ++s_window;
        std::memset(s_staged, 0, sizeof s_staged);
        overlay_loader_set_load_freeze(1);
        s_phase = kArmedSnap;
        s_arm_deadline = s_boundary + 10;
    }
    if (s_phase == kArmedSnap) {
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
    }
    if (s_phase == kRecording) {
        if (g_psx_savestate_pending) {
            abort_window("user savestate during record");
        } else {
            const u32 idx = s_boundary - 1 - s_snap_boundary;
            if (idx < s_cfg.span) {
                std::memcpy(s_rows[idx].pads, s_staged, sizeof s_staged);
                capture_row(s_rows[idx]);
            }
            std::memset(s_staged, 0, sizeof s_staged);
            if (s_boundary - s_snap_boundary >= s_cfg.span) {
                s_pass = 0;
                s_prime_left = s_cfg.prime;
                s_warming = s_cfg.prime != 0;
                arm_reload();
            }
        }
    }
    if (s_phase == kArmedReload && s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
    if (s_phase == kReplaying) {
        if (g_psx_savestate_pending)
            abort_window("user savestate during replay");
        else if (s_replay_idx < s_cfg.span)
            replay_row();
    }
}

void psx_selfcheck_poll(CPUState *cpu, u32 resume_pc) {
    if (!cpu) return;
    u32 resume = 0;
    if (s_phase == kArmedSnap)
        take_snapshot(cpu, resume_pc);
    else if (s_phase == kArmedReload && !s_reload_after_present)
        resume = reload("poll");
    // Nothing with a destructor may be alive here: the resume unwinds to the scheduler loop.
    if (resume) psx_scheduler_resume_at(resume);
}

void psx_selfcheck_flush_load(void) {
    if (s_phase != kArmedReload || !s_reload_after_present) return;
    const u32 resume = reload("present");
    if (resume) psx_scheduler_resume_at(resume);
}

void psx_selfcheck_test_support_reset(void) {
    drop_snap();
    s_phase = kOff;
    s_cfg = Settings{};
    s_cpu = nullptr;
    s_boundary = s_window = 0;
    s_passed = s_failed = 0;
    s_rows.clear();
    s_ref.clear();
    s_ref_regs.clear();
}

u32 psx_selfcheck_windows_passed(void) { return s_passed; }
u32 psx_selfcheck_windows_failed(void) { return s_failed; }
u32 psx_selfcheck_cold_mismatches(void) { return s_cold; }
u32 psx_selfcheck_cold_first(void) { return s_cold_first; }
u32 psx_selfcheck_warm_mismatches(void) { return s_warm; }
u32 psx_selfcheck_restore_drifts(void) { return s_drifts; }

} // extern "C"
