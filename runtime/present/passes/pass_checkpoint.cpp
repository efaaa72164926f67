// The checkpoint of a render pass: everything guest code run inside a pass may change, saved before
// it runs and put back after, with the hash that proves the machine came back to where it was and
// the check that host-side nesting is balanced again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "debug.h"
#include "gpu.h"
#include "gte.h"
#include "mdec.h"
#include "mods.h"
#include "overlays.h"
#include "passes_internal.h"
#include "sio.h"
#include "spu.h"

namespace {

// Keeps one static record, s_ck, with heap copies of RAM and DMA state beside it. checkpoint_save
// fills them and starts the GPU and GTE precision checkpoints; checkpoint_restore writes
// everything back and depends on an earlier successful save. state_hash reduces the live machine
// to 64 bits for comparing two moments. nesting_balanced and nesting_describe take a fresh nesting
// snapshot and compare it with s_ck, so they belong between the guest code and the restore. With a
// single record, checkpoints cannot be nested.
constexpr u64 kBasis = 0x14650FB0739D0383ull;
constexpr u64 kPrime = 0x100000001B3ull;

// The machine as the pass found it. The RAM and DMA copies live beside it, allocated once.
struct Checkpoint {
    CPUState cpu;
    u8 scratchpad[PSX_SCRATCHPAD_SIZE];
    u32 icache[1024];
    u32 i_stat, i_mask;
    u32 since_vblank;
    u16 timer_counts[3], timer_targets[3];
    u32 timer_modes[3], timer_toggles[3], timer_fracs[3];
    // Sizes at the time of the save. The restore copies back exactly this much, and a baseline is
    // reused only while both still match.
    u32 dma_bytes, ram_bytes;
    u64 stores, mmio;
    u32 last_store_pc, func_addr;
    int dispatch_depth, call_bail;
    // Host-side nesting: the call and DMA depths the core keeps while it runs guest code.
    int call_unit_depth, dma_exec_depth, host_store_depth;
    u32 dma_cur_ch, dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
    int dirty_interp, exec_phase, precise;
    PsxLdDelayRecord ld;
    int shard_depth;
    u32 shard_unit;
    void (*flush_hook)(void);
    u8 mod_entry[32]; // depth (int), owner, CPU context, completion word
    u32 host_call_depth;
    RenderPose pose;
    u32 span_lo, span_hi;
};

Checkpoint s_ck;
// These buffers only grow and are kept between passes, so their capacity may exceed what the last
// save filled; s_ck holds the valid lengths.
u8 *s_ram_copy;
u64 s_ram_copy_cap;
u8 *s_dma_copy;
u32 s_dma_copy_size;

struct Hash {
    u64 h = kBasis;
    // Xor first, then multiply, which makes the result depend on the order of the calls as well as
    // on the values.
    void mix(u64 v) { h = (h ^ v) * kPrime; }
    // Takes eight bytes a step and the tail singly: 20 bytes make two word steps and four byte
    // steps. bytes makes 20 steps of the same data and reaches another hash, so the two cannot be
    // swapped on one side of a comparison. The memcpy allows unaligned data.
    void blob(const void *data, size_t n) {
        const u8 *p = static_cast<const u8 *>(data);
        for (; n >= 8; n -= 8, p += 8) {
            u64 w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        for (; n; --n)
            mix(*p++);
    }
    void bytes(const void *data, size_t n) {
        const u8 *p = static_cast<const u8 *>(data);
        for (; n; --n)
            mix(*p++);
    }
    void bytes4(u32 v) {
        for (int i = 0; i < 4; ++i)
            mix((v >> (8 * i)) & 0xFFu);
    }
};

// A device's snapshot mixed in when it has one and a buffer for it could be had.
template <class Bytes, class Write> void mix_device(Hash &h, Bytes bytes, Write write) {
    const u64 n = bytes();
    if (!n) return;
    u8 *buf = static_cast<u8 *>(std::malloc(n));
    if (!buf) return;
    write(buf);
    h.blob(buf, n);
    std::free(buf);
}

// The mod entry record's words as offset and size: the bytes between them are padding of no
// fixed value, so comparisons look only at these.
constexpr struct { int at, size; } kModDepth{0, 4}, kModOwner{8, 8}, kModContext{16, 9};

// kModDepth covers bytes 0 to 3 and kModOwner bytes 8 to 15, so bytes 4 to 7 never take part.
bool mod_word_equal(const u8 *a, const u8 *b, decltype(kModDepth) w) {
    return std::memcmp(a + w.at, b + w.at, static_cast<size_t>(w.size)) == 0;
}

// Shared by checkpoint_save and both nesting checks, so saved and current values come from the
// same sources. A new field needs a line here, one in checkpoint_restore and, if a difference in
// it should count as imbalance, one in each check.
void save_nesting(Checkpoint &c) {
    c.call_unit_depth = g_call_unit_depth;
    c.dma_exec_depth = g_dma_exec_depth;
    c.dma_cur_ch = g_dma_cur_ch;
    c.host_store_depth = g_host_store_depth;
    c.dma_cur_madr = g_dma_cur_madr;
    c.dma_cur_bcr = g_dma_cur_bcr;
    c.dma_initiator_pc = g_dma_initiator_pc;
    c.dirty_interp = g_dirty_interp_active;
    c.exec_phase = g_exec_phase;
    c.precise = g_precise_mode;
    dirty_ram_ld_delay_save(&c.ld);
    overlay_loader_native_nesting(&c.shard_depth, &c.shard_unit);
    c.flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(c.mod_entry);
    c.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&c.pose);
    dirty_ram_span_get(&c.span_lo, &c.span_hi);
}

} // namespace

int checkpoint_save(CPUState *cpu, int reuse_baseline) {
    s_checkpoint_failure = nullptr;
    const u32 ram_bytes = memory_get_ram_bytes();
    const u32 dma_bytes = dma_snapshot_bytes();
    // On this path the CPU, RAM, DMA and nesting copies of the earlier save stay, and cpu is not
    // read. The machine must therefore be back in that saved state, or the restore will return it
    // to the older one.
    if (reuse_baseline && s_ram_copy && s_dma_copy && s_ck.ram_bytes == ram_bytes &&
        s_ck.dma_bytes == dma_bytes) {
        if (!gpu_pass_checkpoint_save()) return s_checkpoint_failure = "checkpoint_gpu", 0;
        gte_precision_checkpoint_begin();
        return 1;
    }
    if (s_ram_copy_cap < ram_bytes) {
        // A failed realloc leaves the old block valid, so the pointer and its capacity are
        // replaced only after success.
        void *grown = std::realloc(s_ram_copy, ram_bytes);
        if (!grown) return s_checkpoint_failure = "checkpoint_ram", 0;
        s_ram_copy = static_cast<u8 *>(grown);
        s_ram_copy_cap = ram_bytes;
    }
    if (!s_dma_copy || s_dma_copy_size < dma_bytes) {
        // A size of zero is raised to one byte, because realloc to zero may return null and look
        // like a failure. The non-null pointer also marks for reuse and for state_hash that a DMA
        // copy exists.
        void *fresh = std::realloc(s_dma_copy, dma_bytes ? dma_bytes : 1);
        if (!fresh) return s_checkpoint_failure = "checkpoint_dma", 0;
        s_dma_copy = static_cast<u8 *>(fresh);
        s_dma_copy_size = dma_bytes;
    }
    // Comes before the first write to s_ck, so a failure here leaves the previous record intact.
    if (!gpu_pass_checkpoint_save()) return s_checkpoint_failure = "checkpoint_gpu", 0;
    Checkpoint &c = s_ck;
    c.cpu = *cpu;
    std::memcpy(c.scratchpad, memory_get_scratchpad_ptr(), sizeof c.scratchpad);
    std::memcpy(c.icache, g_psx_icache_tv, sizeof c.icache);
    c.i_stat = i_stat;
    c.i_mask = i_mask;
    c.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.timer_counts, c.timer_modes, c.timer_targets, c.timer_toggles, c.timer_fracs);
    c.dma_bytes = dma_bytes;
    c.ram_bytes = ram_bytes;
    dma_snapshot_write(s_dma_copy);
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_bytes);
    c.stores = g_guest_store_count;
    c.mmio = g_mmio_access_count;
    c.last_store_pc = g_debug_last_store_pc;
    c.func_addr = g_debug_current_func_addr;
    c.dispatch_depth = g_psx_dispatch_depth;
    c.call_bail = g_psx_call_bail;
    save_nesting(c);
    gte_precision_checkpoint_begin();
    return 1;
}

void checkpoint_restore(CPUState *cpu) {
    const Checkpoint &c = s_ck;
    gpu_pass_checkpoint_restore();
    // Passes the length of the saved snapshot, not s_dma_copy_size, which may be larger after an
    // earlier, bigger one.
    dma_snapshot_read(s_dma_copy, static_cast<int>(c.dma_bytes));
    timers_set_snapshot(c.timer_counts, c.timer_modes, c.timer_targets, c.timer_toggles, c.timer_fracs);
    interrupts_set_cycles_since_vblank(c.since_vblank);
    i_stat = c.i_stat;
    i_mask = c.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, c.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), c.scratchpad, sizeof c.scratchpad);
    std::memcpy(g_psx_icache_tv, c.icache, sizeof c.icache);
    *cpu = c.cpu;
    // On this machine the IP2 bit of Cause follows i_stat and i_mask, so the call has to wait
    // until those two and the CPU registers are back.
    psx_irq_refresh_cause_ip2();
    // Guest stores and I/O accesses made by the pass drop out of the counts.
    g_guest_store_count = c.stores;
    g_mmio_access_count = c.mmio;
    g_debug_last_store_pc = c.last_store_pc;
    g_debug_current_func_addr = c.func_addr;
    g_psx_dispatch_depth = c.dispatch_depth;
    g_psx_call_bail = c.call_bail;
    g_call_unit_depth = c.call_unit_depth;
    g_dma_exec_depth = c.dma_exec_depth;
    g_dma_cur_ch = c.dma_cur_ch;
    g_host_store_depth = c.host_store_depth;
    g_dma_cur_madr = c.dma_cur_madr;
    g_dma_cur_bcr = c.dma_cur_bcr;
    g_dma_initiator_pc = c.dma_initiator_pc;
    g_dirty_interp_active = c.dirty_interp;
    g_exec_phase = c.exec_phase;
    g_precise_mode = c.precise;
    dirty_ram_ld_delay_restore(&c.ld);
    overlay_loader_set_native_nesting(c.shard_depth, c.shard_unit);
    g_overlay_flush_pending_cycles = c.flush_hook;
    mod_runtime_function_entry_context_restore(c.mod_entry);
    psx_snapshot_host_call_restore(c.host_call_depth);
    gte_render_pose_set(&c.pose);
    dirty_ram_span_set(c.span_lo, c.span_hi);
    // s_ck has no copy of the mod arenas or the GTE precision data, so each rolls back through its
    // own call.
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

u64 state_hash(const CPUState *cpu) {
    Hash h;
    // Two registers go into each step, so the 32 take 16. The cast before the shift keeps the
    // upper register from being lost in 32 bits.
    for (int i = 0; i < 32; i += 2)
        h.mix(static_cast<u64>(cpu->gpr[i]) | static_cast<u64>(cpu->gpr[i + 1]) << 32);
    for (u32 v : {cpu->hi, cpu->lo})
        h.bytes4(v);
    h.blob(cpu->cop0, sizeof cpu->cop0);
    h.blob(cpu->gte_data, sizeof cpu->gte_data);
    h.blob(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    h.blob(memory_get_ram_ptr(), memory_get_ram_bytes());
    h.blob(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
    h.mix(render_pass_mod_arenas_hash());
    h.blob(g_psx_icache_tv, sizeof g_psx_icache_tv);
    h.bytes4(i_stat);
    h.bytes4(i_mask);
    h.bytes4(interrupts_get_cycles_since_vblank());
    // checkpoint_restore does not write the cycle count or its scale directly. Hashing them makes
    // a pass that left them changed show up as a mismatch.
    h.mix(psx_cycle_count);
    u32 scale[3];
    psx_guest_cycle_scale_snapshot(scale);
    h.mix(static_cast<u64>(scale[0]) | static_cast<u64>(scale[1]) << 32);
    h.bytes4(scale[2]);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    h.bytes(counts, sizeof counts); // the counters have no 64-bit field
    h.bytes(modes, sizeof modes);
    h.bytes(targets, sizeof targets);
    h.bytes(toggles, sizeof toggles);
    h.bytes(fracs, sizeof fracs);
    // Before the first full checkpoint_save there is no DMA copy and the DMA state is left out, so
    // a hash from that time does not compare with a later one.
    if (s_dma_copy) mix_device(h, dma_snapshot_bytes, dma_snapshot_write);
    h.mix(gpu_pass_state_hash());
    // The restore has no direct step for the CD-ROM, SPU, SIO and MDEC either, so a change in
    // their snapshots shows only in this hash.
    mix_device(h, cdrom_snapshot_bytes, cdrom_snapshot_write);
    mix_device(h, spu_snapshot_bytes, spu_snapshot_write);
    mix_device(h, sio_snapshot_bytes, sio_snapshot_write);
    mix_device(h, mdec_snapshot_bytes, mdec_snapshot_write);
    return h.h;
}

// Has to run before checkpoint_restore, which would write the saved values back and make the
// comparison pass trivially. The current DMA channel registers, the load delay record, the shard
// unit and the pose are restored but not compared here.
int nesting_balanced(void) {
    Checkpoint now{};
    save_nesting(now);
    const Checkpoint &c = s_ck;
    return now.call_unit_depth == c.call_unit_depth && now.dma_exec_depth == c.dma_exec_depth &&
           now.host_store_depth == c.host_store_depth && now.dirty_interp == c.dirty_interp &&
           now.exec_phase == c.exec_phase && now.precise == c.precise && now.shard_depth == c.shard_depth &&
           now.flush_hook == c.flush_hook && now.span_lo == c.span_lo && now.span_hi == c.span_hi &&
           mod_word_equal(now.mod_entry, c.mod_entry, kModDepth) &&
           mod_word_equal(now.mod_entry, c.mod_entry, kModOwner) &&
           mod_word_equal(now.mod_entry, c.mod_entry, kModContext) &&
           now.host_call_depth == c.host_call_depth;
}

// Writes the differences as a comma-separated list into s_abort_detail and returns how many it
// found. The caller supplies the earlier cycle deferral because the checkpoint record does not
// hold it.
int nesting_describe(int saved_deferral) {
    Checkpoint now{};
    save_nesting(now);
    const Checkpoint &c = s_ck;
    char *out = s_abort_detail;
    const size_t cap = sizeof s_abort_detail;
    size_t used = 0;
    int items = 0;
    out[0] = '\0';
    char text[64];
    auto add = [&] {
        // snprintf returns the length it wanted. At used 10, adding "call unit +1" with its
        // separator moves used to 24; once text is cut off, used stays at cap - 1 and later items
        // are counted but no longer written.
        const int n = std::snprintf(out + used, cap - used, "%s%s", items ? ", " : "", text);
        used = n > 0 && used + static_cast<size_t>(n) < cap ? used + static_cast<size_t>(n) : cap - 1;
        ++items;
    };
    int mod_depth_now = 0, mod_depth_then = 0;
    // The depth is an int at the start of a plain byte array, so it is copied out instead of read
    // through a cast pointer.
    std::memcpy(&mod_depth_now, now.mod_entry, sizeof mod_depth_now);
    std::memcpy(&mod_depth_then, c.mod_entry, sizeof mod_depth_then);
    if (g_psx_cyc_bb_defer != saved_deferral) {
        std::snprintf(text, sizeof text, "cycle deferral %+d", g_psx_cyc_bb_defer - saved_deferral);
        add();
    }
    if (now.call_unit_depth != c.call_unit_depth) {
        // A positive number means more levels were entered than left: saved 2 and now 3 gives
        // "call unit +1".
        std::snprintf(text, sizeof text, "call unit %+d", now.call_unit_depth - c.call_unit_depth);
        add();
    }
    if (now.shard_depth != c.shard_depth) {
        std::snprintf(text, sizeof text, "shard stack %+d", now.shard_depth - c.shard_depth);
        add();
    }
    if (now.flush_hook != c.flush_hook) {
        std::snprintf(text, sizeof text, "shard cycle hook");
        add();
    }
    if (now.dma_exec_depth != c.dma_exec_depth) {
        std::snprintf(text, sizeof text, "DMA depth %+d", now.dma_exec_depth - c.dma_exec_depth);
        add();
    }
    if (now.host_store_depth != c.host_store_depth) {
        std::snprintf(text, sizeof text, "host store depth %+d", now.host_store_depth - c.host_store_depth);
        add();
    }
    if (now.dirty_interp != c.dirty_interp) {
        std::snprintf(text, sizeof text, "interpreter flag");
        add();
    }
    if (now.precise != c.precise) {
        std::snprintf(text, sizeof text, "precise flag");
        add();
    }
    if (now.exec_phase != c.exec_phase) {
        std::snprintf(text, sizeof text, "exec phase %d->%d", c.exec_phase, now.exec_phase);
        add();
    }
    // Reported here only; nesting_balanced does not compare the load delay record, so a pending
    // load alone does not count as imbalance there.
    if (now.ld.armed != c.ld.armed) {
        std::snprintf(text, sizeof text, "pending load");
        add();
    }
    if (mod_depth_now != mod_depth_then) {
        std::snprintf(text, sizeof text, "mod entries %+d", mod_depth_now - mod_depth_then);
        add();
    }
    if (!mod_word_equal(now.mod_entry, c.mod_entry, kModOwner)) {
        std::snprintf(text, sizeof text, "mod owner");
        add();
    }
    if (!mod_word_equal(now.mod_entry, c.mod_entry, kModContext)) {
        std::snprintf(text, sizeof text, "mod completion context");
        add();
    }
    if (now.host_call_depth != c.host_call_depth) {
        // These depths are unsigned and a drop would wrap as a difference, so both values are
        // printed, the saved one first.
        std::snprintf(text, sizeof text, "host adapter depth %u->%u", c.host_call_depth, now.host_call_depth);
        add();
    }
    if (now.span_hi != c.span_hi) {
        std::snprintf(text, sizeof text, "guest span");
        add();
    }
    return items;
}
