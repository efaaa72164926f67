// Guest time: the 64-bit cycle counter, the device deadline and the lazy device catch-up that
// brings every timed device up to the counter, the slow commit path (conservative stepping,
// frozen time, lockstep replay), the idle-event distance, and the resets at boot and after a
// restore. Also the one out-of-line copy of the inline commit, charge and flush.
#include <cstdlib>

#include "cdrom.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/slicing.h"
#include "core/timeline.h"
#include "core/timers.h"
#include "cycles_internal.h"
#include "debug.h"
#include "sio.h"
#include "spu.h"

// [SECTION] State ---------------------------------------------------------------------------

// Outside frozen time the deadline lies 1..PSX_SERVICE_CAP cycles after the counter each time
// it is computed; after a service s_devices_synced_cycle equals the counter it saw.
u64 psx_cycle_count;
u64 psx_next_service_cycle;
PSX_SWITCH_DEFINE(psx_in_device_service);
u64 g_psx_cycle_fast_limit;
u32 g_psx_cyc_batch;
u32 g_psx_cyc_batch_limit;
u32 g_psx_exit_plain;
u64 g_psx_exit_quiet;
void (*g_psx_entry_body)(CPUState *ctx);
u32 g_psx_entry_plain;
i32 g_psx_cyc_bb_defer;
PSX_SWITCH_DEFINE(g_psx_cyc_local_acc);
PSX_SWITCH_DEFINE(g_event_step_conservative);
u32 psx_cycle_sample_period;
void (*psx_cycle_sample_hook)(u64 now, u32 periods);
i32 g_plp_cycle_diag;
u64 g_plp_svc_calls;
int g_boot_state_cpu_timing_restored;
u64 g_psx_slice_event_at;    // slicing's remembered next event; forgotten here when devices move
int g_psx_slice_event_valid;

static u64 s_devices_synced_cycle; // every device has been advanced up to here
static u64 s_next_cycle_sample;    // 0 = not yet armed
static u64 s_next_watchdog;
static u64 s_next_pc_sample;

static const u32 kWatchdogPeriod = 65536;
static const u32 kPcSamplePeriod = 1048576;
static const u32 kNoEvent = 0xFFFFFFFFu;

// [SECTION] Device helpers ------------------------------------------------------------------

static inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Nearest device event for the catch-up and the deadline; 0xFFFFFFFF when nothing is scheduled.
static inline u32 devices_next_event(void) { return psx_timeline_next_event(); }

// The counter moves first so that the SPU sample event sees the new cycle. 1 when a device moved.
static inline int devices_advance(u32 k) { return psx_timeline_advance(k); }

static void frozen_deadline(void) {
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_CAP;
    g_psx_cycle_fast_limit = 0;
    psx_cycle_freeze_limit_check();
}

// Arms the next sample, or takes the one due (true).
[[gnu::noinline]] static bool sample_hook_run(u64 now) {
    const u64 p = psx_cycle_sample_period;
    if (s_next_cycle_sample == 0 || s_next_cycle_sample > now + p) {
        s_next_cycle_sample = now + p;
    } else if (now >= s_next_cycle_sample) {
        const u64 k = (now - s_next_cycle_sample) / p + 1;
        s_next_cycle_sample += k * p;
        psx_cycle_sample_hook(now, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(k));
        return true;
    }
    return false;
}

// True when the hook ran. Asked at every service and register sync, where a hook is rarely set:
// that test stays inline.
static inline bool sample_hook_due(u64 now) {
    return psx_cycle_sample_period && psx_cycle_sample_hook && sample_hook_run(now);
}

// A sample the service would take at now.
static inline bool sample_hook_pending(u64 now) {
    return psx_cycle_sample_period && psx_cycle_sample_hook && s_next_cycle_sample != 0 &&
           now >= s_next_cycle_sample;
}

// [SECTION] Service and deadline ------------------------------------------------------------

// The deadline from the distance to the nearest device event.
PSX_CYC_ALWAYS_INLINE u32 set_deadline(u32 dist) {
    if (dist == 0) dist = 1;
    if (dist > PSX_SERVICE_CAP) dist = PSX_SERVICE_CAP;
    if (psx_cycle_sample_period && s_next_cycle_sample > psx_cycle_count) {
        const u64 left = s_next_cycle_sample - psx_cycle_count;
        if (left < dist) dist = static_cast<u32>(left);
    }
    psx_next_service_cycle = psx_cycle_count + dist;
    psx_timeline_note(PSX_TL_EV_DEADLINE, dist);
    return dist;
}

extern "C" void psx_devices_service_to_now(void) {
    g_psx_slice_event_valid = 0; // devices move: the remembered next event goes
    if (g_psx_guest_time_frozen) {
        frozen_deadline();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    const u64 now = psx_cycle_count;
    // After a step that moved no device and reached no event, every distance is the one asked
    // before it less the step, and the scheduled events have just been looked at: neither is
    // asked again.
    u32 known = 0;
    bool have_known = false;
    const u64 event = psx_timeline_known_event();
    if (event && s_devices_synced_cycle < now && now < event && !g_event_step_conservative) {
        // Nothing is due up to now and every device only counts down: the one step the loop
        // would take moves only the devices' time and the vblank count, and every distance it
        // would then ask is the known one less the step.
        psx_timeline_pass(static_cast<u32>(now - s_devices_synced_cycle));
        s_devices_synced_cycle = now;
        known = static_cast<u32>(event - now);
        have_known = true;
    } else if (s_devices_synced_cycle < now) {
        psx_cycle_count = s_devices_synced_cycle;
        for (;;) {
            if (!have_known) interrupts_service_scheduled_events();
            if (psx_cycle_count >= now) break;
            // the first step's question is the one the last service or deadline asked, at the
            // same cycles, unless something moved since
            u32 dist = have_known ? known : psx_timeline_next_event_again();
            have_known = false;
            if (dist == 0) dist = 1;
            const u64 gap = now - psx_cycle_count;
            const u32 remaining = gap > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(gap);
            const u32 step = min_u32(dist, remaining);
            if (step >= 2 && dist <= remaining) {
                // cross the event with a one-cycle advance, so devices see it on its cycle
                devices_advance(dist - 1);
                devices_advance(1);
            } else if (!devices_advance(step) && step < dist) {
                known = dist - step;
                have_known = true;
            }
        }
        s_devices_synced_cycle = now;
    }
    // the sample hook may reach anything: ask afresh after it
    const bool sampled = sample_hook_due(now);
    set_deadline(have_known ? known : sampled ? devices_next_event() : psx_timeline_next_event_again());
    psx_in_device_service = 0;
    if (now >= s_next_watchdog) {
        s_next_watchdog = now + kWatchdogPeriod;
        starvation_watchdog_check();
    }
    if (now >= s_next_pc_sample) {
        s_next_pc_sample = now + kPcSamplePeriod;
        starvation_ring_pc_sample();
    }
}

extern "C" u32 psx_devices_recompute_deadline(void) {
    const u64 event = psx_timeline_known_event();
    if (event && event > g_psx_tl_cycle) return set_deadline(static_cast<u32>(event - g_psx_tl_cycle));
    return set_deadline(devices_next_event());
}

// The register sync's common case: nothing due up to now and every device only counting down
// (the known event lies ahead). The service would then move the devices' time and the vblank
// count and set the deadline from that event; the post-load probe's count watches every
// service, and a cycle sample due is taken by the service.
static bool quiet_sync(u64 now) {
    const u64 event = psx_timeline_known_event();
    if (!event || now >= event || psx_in_device_service || g_event_step_conservative || g_plp_cycle_diag ||
        sample_hook_pending(now))
        return false;
    if (s_devices_synced_cycle != now) {
        psx_timeline_pass(static_cast<u32>(now - s_devices_synced_cycle));
        s_devices_synced_cycle = now;
        g_psx_cycle_fast_limit = 0;
        sample_hook_due(now); // may arm the next sample; takes none (none is pending)
        if (now >= s_next_watchdog) {
            s_next_watchdog = now + kWatchdogPeriod;
            starvation_watchdog_check();
        }
        if (now >= s_next_pc_sample) {
            s_next_pc_sample = now + kPcSamplePeriod;
            starvation_ring_pc_sample();
        }
    }
    set_deadline(event - now < PSX_SERVICE_CAP ? static_cast<u32>(event - now) : PSX_SERVICE_CAP);
    return true;
}

extern "C" void psx_devices_mmio_sync(void) {
    g_psx_slice_event_valid = 0; // the access that follows may reschedule a device
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_deadline();
        return;
    }
    if (quiet_sync(psx_cycle_count)) return;
    if (s_devices_synced_cycle == psx_cycle_count)
        psx_devices_recompute_deadline();
    else
        psx_devices_service_to_now();
}

// Events that can raise an interrupt the guest has enabled; no cap, since idle skipping wants
// to jump the whole way.
extern "C" u32 devices_cycles_to_next_idle_event(void) {
    psx_timeline_sync_all(); // the table holds no distances under I_MASK: the devices answer them
    u32 d = interrupts_cycles_to_vblank();
    d = min_u32(d, timers_cycles_to_irq(i_mask));
    d = min_u32(d, cdrom_cycles_to_irq(i_mask));
    d = min_u32(d, dma_cycles_to_deliverable_irq(i_mask));
    d = min_u32(d, sio_cycles_to_irq(i_mask));
    if (i_mask & 0x200u) d = min_u32(d, psx_spu_sample_event_cycles_to_next());
    return d ? d : 1;
}

// Every event, whatever I_MASK holds: before it, registers that only an event changes keep
// their values. A vblank held for a card exchange fires only at a serial event (the table has
// it) or when the hold runs out, and one due inside a handler only after the handler: the
// service's own vblank distance says which.
extern "C" u32 devices_cycles_to_next_any_event(void) {
    const u32 d = min_u32(interrupts_cycles_to_vblank_service(), psx_timeline_cycles_to_any_event());
    return d ? min_u32(d, psx_spu_sample_event_cycles_to_next()) : 0;
}

extern "C" u32 psx_idle_cycles_to_next_observable_event(void) { return devices_cycles_to_next_idle_event(); }

extern "C" u64 psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

extern "C" u64 psx_get_cycle_count(void) { return psx_cyc_now(); }

// Out of line, so that the call stays in the code that marks a way cold.
extern "C" void psx_cold_path(void) {}

// [SECTION] Slow commit ---------------------------------------------------------------------

extern "C" void psx_advance_cycles_slow(u32 n) {
    if (g_ls_replay_active) {
        // a shadow run only moves time inside its replay window, and never the devices
        if (psx_cycle_replay_is_open()) psx_cycle_count += n;
        return;
    }
    if (!n) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count < psx_next_service_cycle) return;
        frozen_deadline();
        return;
    }
    if (!g_event_step_conservative) {
        psx_cycle_count += n;
        if (psx_cyc_service_due()) psx_devices_service_to_now();
        return;
    }
    if (psx_in_device_service) {
        // a device charging while it is being advanced must not advance the devices again
        psx_cycle_count += n;
        return;
    }
    interrupts_service_scheduled_events();
    for (u32 i = 0; i < n; ++i) {
        devices_advance(1);
        interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
}

// [SECTION] Start-up, resets and restore ----------------------------------------------------

extern "C" void psx_event_step_conservative_env_init(void) {
    const char *e = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (e && e[0] == '1') g_event_step_conservative = 1;
}

// What boot and restore both drop: the slicing event, the accumulator, the open batch, the
// deferral depth, the device deadline and the service flag.
static void drop_pending_time(void) {
    g_psx_slice_event_valid = 0;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
}

extern "C" void psx_cycles_reset_for_boot(void) {
    drop_pending_time();
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_timeline_env_init();
    psx_timeline_reset(0);
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
    psx_load_timing_switches_read();
}

extern "C" void psx_cycles_resync_after_restore(CPUState *ctx) {
    drop_pending_time();
    // the restored counter stays; devices count as synced there
    s_devices_synced_cycle = psx_cycle_count;
    psx_timeline_reset(psx_cycle_count);
    psx_idle_skip_reset_detector(psx_cycle_count);
    if (ctx && !g_boot_state_cpu_timing_restored) {
        ctx->muldiv_ready = psx_cycle_count;
        ctx->gte_ready = psx_cycle_count;
        for (u8 &c : ctx->load_counters)
            c = 0;
        ctx->absorbing_reg = 0;
        ctx->last_load_reg = PSX_CYC_NO_REG;
        ctx->pending_load_reg = PSX_CYC_NO_REG;
        ctx->pending_delay = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

// The starvation targets are empty here; the service keeps their cadence.
extern "C" void psx_cycles_watchdog_fire(void) {}
extern "C" void psx_cycles_pc_sample_fire(void) {}

// [SECTION] Out-of-line forms ---------------------------------------------------------------

extern "C" void psx_advance_cycles_fn(u32 n) { psx_advance_cycles(n); }
extern "C" void psx_cyc_charge_fn(u32 n) { psx_cyc_charge(n); }
extern "C" void psx_cpu_charge_fn(u32 n) { psx_cpu_charge(n); }
extern "C" void psx_cyc_batch_flush_fn(void) { psx_cyc_batch_flush(); }

// [SECTION] Test support --------------------------------------------------------------------

extern "C" void psx_cycles_test_support_reset(void) {
    psx_cycles_reset_for_boot();
    g_event_step_conservative = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    g_plp_cycle_diag = 0;
    g_plp_svc_calls = 0;
    g_boot_state_cpu_timing_restored = 0;
}

extern "C" void psx_guest_time_test_support_reset(void) {
    psx_latency_test_support_reset();
    psx_gcs_test_support_reset();
    psx_load_timing_test_support_reset();
    psx_icache_test_support_reset();
    psx_cycles_test_support_reset();
}
