// GPU linked-list DMA: a generic walker that steps through a chain of ordering-table nodes one
// step per cycle of device time and hands every header and word to a callback table, and the
// GPU glue around it: the callbacks that feed GP0, the start from channel 2, the cancel, and the
// hold that keeps the guest waiting while the devices consume the list (and lets the walk run
// ahead to its end in one advance, each step still on its own cycle).
#include <chrono>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "debug.h"
#include "dma_internal.h"
#include "gpu.h"
#include "host.h"

PsxGpuLinkedListWalk gpu_linked_list;

static constexpr u32 kEndLink = 0xFFFFFFu;

// [SECTION] Walker --------------------------------------------------------------------------

static inline u32 resolve(const PsxGpuLinkedListOps *ops, void *ctx, u32 a) {
    return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

static void walk_finish(PsxGpuLinkedListWalk *w, const PsxGpuLinkedListOps *ops, void *ctx, bool abort) {
    if (abort) w->aborted = 1;
    w->active = 0;
    w->phase = 0;
    w->countdown = 0;
    if (ops->complete) ops->complete(ctx, w->aborted != 0);
}

// One step; returns the cost in cycles of the step after it.
static u32 walk_step(PsxGpuLinkedListWalk *w, const PsxGpuLinkedListOps *ops, void *ctx) {
    switch (w->phase) {
    case 1: {
        if (w->nodes >= w->node_limit) {
            walk_finish(w, ops, ctx, true);
            return 0;
        }
        w->node = resolve(ops, ctx, w->node);
        const u32 header = ops->read_word(ctx, w->node);
        if (ops->observe_header) ops->observe_header(ctx, w->node, header);
        w->count = header >> 24;
        w->index = 0;
        w->next = header & kEndLink;
        ++w->nodes;
        ++w->steps;
        if (w->count) {
            w->phase = 2;
            w->node_enabled = 1;
            return 0;
        }
        ++w->empty_nodes;
        w->node_enabled = ops->begin_node ? ops->begin_node(ctx, w->node, 0) != 0 : 1;
        if (w->next == kEndLink) {
            walk_finish(w, ops, ctx, false);
            return 0;
        }
        w->node = resolve(ops, ctx, w->next);
        return 1;
    }
    case 2:
        w->node_enabled = ops->begin_node ? ops->begin_node(ctx, w->node, w->count) != 0 : 1;
        w->phase = 3;
        return 1;
    case 3: {
        const u32 a = resolve(ops, ctx, w->node + 4u + 4u * w->index);
        if (w->node_enabled) {
            const u32 word = ops->read_word(ctx, a);
            if (ops->emit_word) ops->emit_word(ctx, a, word);
        }
        ++w->index;
        ++w->steps;
        if (w->index >= w->count) {
            if (w->next == kEndLink) {
                walk_finish(w, ops, ctx, false);
                return 0;
            }
            w->phase = 1;
            w->node = resolve(ops, ctx, w->next);
        }
        return 1;
    }
    default:
        walk_finish(w, ops, ctx, true);
        return 0;
    }
}

extern "C" {

void dma_gpu_ll_start(PsxGpuLinkedListWalk *w, u32 head, u32 node_limit) {
    *w = PsxGpuLinkedListWalk{};
    w->active = 1;
    w->phase = 1;
    w->start = w->node = head;
    w->countdown = 1;
    w->node_limit = node_limit;
    w->empty_nodes = -1;
}

void dma_gpu_ll_cancel(PsxGpuLinkedListWalk *w) { *w = PsxGpuLinkedListWalk{}; }

u32 dma_gpu_ll_cycles_to_event(const PsxGpuLinkedListWalk *w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->countdown ? w->countdown : 1u;
}

void dma_gpu_ll_advance(PsxGpuLinkedListWalk *w, u32 cycles, const PsxGpuLinkedListOps *ops, void *ctx) {
    if (!ops || !ops->read_word || !cycles || !w->active) return;
    if (cycles < w->countdown) {
        w->countdown -= cycles;
        return;
    }
    const bool unlimited = cycles == 0xFFFFFFFFu;
    u32 budget = cycles;
    u32 cost = w->countdown; // of the pending step; the budget covers it
    for (;;) {
        if (!unlimited) budget -= cost;
        w->countdown = 0;
        cost = walk_step(w, ops, ctx);
        if (!w->active) break;
        w->countdown = cost;
        if (!unlimited && budget < cost) break;
    }
}

} // extern "C"

// [SECTION] GPU callbacks -------------------------------------------------------------------

static u32 gpu_ll_resolve_address(void *, u32 addr) { return psx_mod_gpu_dma_resolve_address(addr); }
static u32 gpu_ll_read_word(void *, u32 addr) { return psx_read_word(addr); }
static void gpu_ll_observe_header(void *, u32 node, u32 header) {
    gpu_ws_validate_linked_list_header(node, header);
}

static int gpu_ll_begin_node(void *, u32 node, u32 count) {
    gpu_ws_validate_linked_list_node(node, count);
    gpu_set_gp0_linked_list_node(node, count);
    return 1;
}

static void gpu_ll_emit_word(void *, u32 addr, u32 word) {
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

static void gpu_ll_complete(void *, int aborted) {
    const PsxGpuLinkedListWalk &w = gpu_linked_list;
    dma_diag_ot_walk_completed();
    gpu_timeline_note(5, w.nodes, w.steps);
    dma_channels[2].madr = aborted ? w.node : kEndLink;
    gpu_ws_end_linked_list();
    dma_complete_transfer(2);
}

const PsxGpuLinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                        gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

// [SECTION] Channel 2 start, hold and cancel ------------------------------------------------

static inline bool walk_can_run() {
    return gpu_linked_list.active && (dma_channels[2].chcr & kChcrBusy) && dma_channel_enabled(2);
}

// While the hold keeps the guest waiting and no other channel moves words into RAM, nothing
// writes the list before the walk reads it: its end can be read ahead from the headers, and
// the walk's next event is its end (no step between sees or is seen by another device).
static bool s_holding;
static u64 s_ahead_end;    // the timeline cycle of the walk's end (or of a step short of it)
static u64 s_ahead_events; // the events noted when it was read; any event reads it again
static bool s_ahead_valid;

// Read ahead this far at most; a longer walk is read again from where it has got to. Short,
// since every event (an SPU pump among them) reads it again.
static constexpr u32 kAheadCap = 2048;

static inline bool run_ahead_allowed() {
    return s_holding && !g_event_step_conservative && !g_dma_mdec_stepped && !dma_mdec_async[0].active &&
           !dma_mdec_async[1].active && !dma_cdrom_async.active;
}

// The walker's steps replayed on the headers alone: cycles from now to the step that ends the
// walk, or to a step short of it when the list runs on past kAheadCap cycles or a header lies
// outside the memory a peek reads. The words' addresses and values do not move the steps.
static u32 cycles_to_walk_end(const PsxGpuLinkedListWalk &w) {
    u32 t = w.countdown ? w.countdown : 1u; // the pending step
    u32 phase = w.phase, node = w.node, next = w.next, count = w.count, index = w.index, nodes = w.nodes;
    for (;;) {
        if (t >= kAheadCap) return t;
        switch (phase) {
        case 1: {
            if (nodes >= w.node_limit) return t;
            node = psx_mod_gpu_dma_resolve_address(node);
            u32 header = 0;
            if (!psx_peek_word(node, &header)) return t;
            count = header >> 24;
            next = header & kEndLink;
            index = 0;
            ++nodes;
            if (count) {
                phase = 2; // on the same cycle
                break;
            }
            if (next == kEndLink) return t;
            node = psx_mod_gpu_dma_resolve_address(next);
            ++t;
            break;
        }
        case 2:
            phase = 3;
            ++t;
            break;
        case 3:
            if (index >= count) return t;
            t += count - index - 1; // the node's last word
            if (next == kEndLink) return t;
            phase = 1;
            node = psx_mod_gpu_dma_resolve_address(next);
            ++t;
            break;
        default:
            return t;
        }
    }
}

u32 dma_gpu_ll_channel_cycles_to_event(void) {
    const PsxGpuLinkedListWalk &w = gpu_linked_list;
    if (!w.active || !run_ahead_allowed() || g_psx_tl[PSX_TL_DMA].synced != g_psx_tl_cycle)
        return dma_gpu_ll_cycles_to_event(&w);
    const u64 now = g_psx_tl_cycle;
    if (!s_ahead_valid || s_ahead_events != g_psx_tl_counters.events || now >= s_ahead_end) {
        s_ahead_end = now + cycles_to_walk_end(w);
        s_ahead_events = g_psx_tl_counters.events;
        s_ahead_valid = true;
    }
    return static_cast<u32>(s_ahead_end - now);
}

void dma_gpu_ll_channel_advance(u32 cycles) {
    PsxGpuLinkedListWalk &w = gpu_linked_list;
    if (cycles <= 1 || !s_holding) {
        dma_gpu_ll_advance(&w, cycles, &gpu_ll_ops, nullptr);
        return;
    }
    if (!w.active) return;
    if (cycles < w.countdown) {
        w.countdown -= cycles;
        return;
    }
    // the walker's own loop, with the counter set to each step's cycle (it stands at the
    // advance's end), as when the walk moves a cycle a service
    const u64 end = psx_cycle_count;
    u64 at = end - cycles;
    u32 left = cycles;
    u32 cost = w.countdown;
    for (;;) {
        left -= cost;
        at += cost;
        psx_cycle_count = at;
        w.countdown = 0;
        cost = walk_step(&w, &gpu_ll_ops, nullptr);
        if (!w.active) break;
        w.countdown = cost;
        if (left < cost) break;
    }
    psx_cycle_count = end;
}

static inline void service_if_due() {
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// The guest waits while guest time runs ahead to each walker event and the devices consume the
// list; it ends when the walk ends or stops making progress.
static void hold(void) {
    PsxGpuLinkedListWalk &w = gpu_linked_list;
    const u64 start_cycle = psx_cycle_count;
    const auto t0 = std::chrono::steady_clock::now();
    const u32 steps0 = w.steps;
    u32 polls = 0;
    s_holding = true;
    s_ahead_valid = false;
    while (walk_can_run()) {
        const u32 before = w.steps;
        u32 d = dma_gpu_ll_channel_cycles_to_event();
        if (g_psx_cyc_batch) {
            const u32 batch = g_psx_cyc_batch;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            if (static_cast<u64>(d) + batch <= 0xFFFFFFFFull) {
                d += batch;
            } else {
                psx_cycle_count += batch;
                service_if_due();
            }
        }
        if (d) {
            if (g_event_step_conservative || g_ls_replay_active) {
                psx_advance_cycles_slow(d);
            } else {
                psx_cycle_count += d;
                service_if_due();
            }
        }
        psx_devices_service_to_now();
        ++polls;
        if (w.active && w.steps == before) break;
    }
    s_holding = false;
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const u32 steps = w.steps >= steps0 ? w.steps - steps0 : w.steps;
    dma_diag_hold_record(start_cycle, psx_cycle_count - start_cycle, steps, polls,
                         static_cast<u64>(us.count()), psx_get_in_exception(), w.active);
}

void dma_gpu_ll_channel_start(void) {
    PsxGpuLinkedListWalk &w = gpu_linked_list;
    if (w.active) {
        dma_diag_ot_restart();
    } else {
        const u32 head = psx_mod_gpu_dma_resolve_address(dma_channels[2].madr);
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(head);
        dma_gpu_ll_start(&w, head, PSX_GPU_LL_NODE_LIMIT);
        gpu_timeline_note(4, head, 0);
        event_ring_record_aux(8, 2, dma_channels[2].chcr);
        dma_diag_ot_walk_started();
    }
    while (g_psx_render_pass_active && w.active)
        dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    hold();
}

void dma_gpu_ll_channel_cancel(void) {
    if (!gpu_linked_list.active) return;
    dma_diag_ot_walk_cancelled();
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&gpu_linked_list);
}
