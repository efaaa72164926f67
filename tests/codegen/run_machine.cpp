// The recording stand-in runtime of run_machine.h. Every entry point that the generated units
// and the dispatch unit reference is defined here, with the least behaviour the tests need.
#include "run_machine.h"

#include "image.h"

#include "core/cycles.h"
#include "core/cyc_inline.h"
#include "core/memory.h"
// the out-of-line steps of the per-instruction path over the stand-ins below
#define PSX_GEN_SLOW_DEFINE
#include "core/gen_slow.h"

#include <cstring>

extern "C" {
// Runs generated blocks against a private 2 MB RAM and records their flushes, fetches, checks,
// slices and escapes as an ordered event list. A test calls reset first, which wires the bus
// pointers and clears RAM, then load, then enters a block; g_settings, changed after reset, steers
// what checks, slices and native tests answer. Helpers that only model timing do nothing or return
// a fixed value, mostly 0, which keeps generated code on the paths where the recorded calls
// happen. Everything is shared global state, so one machine exists at a time.
u32 g_psx_last_fn_entry;
int g_psx_precise_slice;
int g_psx_cps_mode;
i32 g_psx_cyc_bb_defer;
u32 g_debug_last_store_pc;
// Named by the fast versions of blocks, which the shut gate never runs here.
u32 g_psx_cyc_batch;
u32 g_psx_ram_mask;
// Separate from s_ram below: the bus functions and the load helpers work on s_ram, so data placed
// here is not what they return.
u8 g_psx_ram[PSX_RAM_MAX];
// The dispatch unit's in-place test of a remembered native answer: no slot ever holds generation 1
// here, so every question reaches dirty_ram_text_native_ok_ranges_cached below.
u32 g_dirty_ram_native_key[4] = {1, 0, 0, 0};
constinit PsxNativeKeyed<u32> g_overlay_region_floor{0}, g_text_image_lo{0}, g_psx_ram_size{0};
}

namespace run_machine {

// Kept in call order, so a test can check that a flush comes before a check and not only that both
// occurred.
std::vector<Event> g_events;
Settings g_settings;

static u8 s_ram[0x200000];
// Borrowed from the last reset, not owned: the CPUState must outlive the run, since log and the
// bulk stores go through this pointer.
static CPUState *s_ctx;

// Drops the segment bits, wraps at 2 MB and aligns down to a word: 0x80010006 becomes 0x010004.
// Mirrored addresses therefore reach the same bytes, and a 4-byte copy from the result cannot run
// past the end of s_ram.
static u32 phys(u32 addr) { return addr & 0x1FFFFC; }

u32 ram_word(u32 addr)
{
    // memcpy avoids an aliasing or alignment problem on the byte array; the bytes are taken in
    // host order.
    u32 v;
    memcpy(&v, s_ram + phys(addr), 4);
    return v;
}

void set_ram_word(u32 addr, u32 value) { memcpy(s_ram + phys(addr), &value, 4); }

static u32 bus_read32(u32 addr) { return ram_word(addr); }
static void bus_write32(u32 addr, u32 value) { set_ram_word(addr, value); }
// Picks the half out of its aligned word: for 0x80010006 the word is at 0x010004 and addr & 2
// gives a shift of 16, so the upper half is returned. Bit 0 of the address is ignored.
static u16 bus_read16(u32 addr) { return (u16)(ram_word(addr) >> (8 * (addr & 2))); }
// Copies the first two bytes of value, which are its low half on a little-endian host. The mask
// clears bit 0, so the copy stays inside s_ram even at the last half-word.
static void bus_write16(u32 addr, u32 value) { memcpy(s_ram + (addr & 0x1FFFFE), &value, 2); }
static u8 bus_read8(u32 addr) { return s_ram[addr & 0x1FFFFF]; }
static void bus_write8(u32 addr, u32 value) { s_ram[addr & 0x1FFFFF] = (u8)value; }

// Must come before load, because it zeroes RAM and would wipe a loaded image. It also puts
// g_settings back to defaults, so a test sets its choices afterwards.
void reset(CPUState &ctx)
{
    ctx = CPUState{};
    ctx.read32 = bus_read32;
    ctx.write32 = bus_write32;
    ctx.read16 = bus_read16;
    ctx.write16 = bus_write16;
    ctx.read8 = bus_read8;
    ctx.write8 = bus_write8;
    s_ctx = &ctx;
    memset(s_ram, 0, sizeof s_ram);
    g_events.clear();
    g_settings = Settings{};
    g_psx_last_fn_entry = 0;
    g_psx_precise_slice = 0;
    g_psx_cyc_bb_defer = 0;
}

// Reads and parses the whole ELF before touching s_ram, so a failure returns false with RAM
// unchanged and the reason in err. It does not clear RAM: bytes outside the segments keep their
// earlier contents.
bool load(const std::string &elf_path, std::string &err)
{
    std::vector<uint8_t> bytes;
    codegen::Image img;
    if (!codegen::read_file(elf_path, bytes, err) || !codegen::load_elf(bytes, img, err))
        return false;
    // Each byte address is masked by itself, so a segment linked at 0x80010000 lands at 0x010000,
    // and one that crosses the 2 MB end wraps to the start.
    for (const codegen::Segment &s : img.segments)
        for (size_t i = 0; i < s.bytes.size(); ++i)
            s_ram[(s.addr + i) & 0x1FFFFF] = s.bytes[i];
    return true;
}

// Captures pc and the defer count as they are at the call, so callers log before they change
// either if the old value matters. Without a context from reset, pc is recorded as 0.
static void log(Kind k, u32 addr) { g_events.push_back({k, addr, s_ctx ? s_ctx->pc : 0, g_psx_cyc_bb_defer}); }

} // namespace run_machine

using namespace run_machine;

extern "C" {

void psx_cyc_step(CPUState *, u32) {}
void psx_cyc_step_deferred(CPUState *, u32, u32 *) {}
void psx_cyc_step_settled_deferred(CPUState *, u32, u32 *) {}
void psx_cyc_charge_issue(u32 *issue) { *issue = 0; }
void psx_cold_path(void) {}
int psx_icache_hit(u32) { return 0; }
// Word loads read s_ram directly and bypass ctx->read32, unlike the half and byte loads, which go
// through ctx. Replacing read32 in a test would not affect them.
u32 psx_cyc_load_word(CPUState *, u32 addr, u32, u32) { return ram_word(addr); }
u32 psx_cyc_load_word_deferred(CPUState *, u32 addr, u32, u32, u32 *issue, u32)
{
    *issue = 0;
    return ram_word(addr);
}
u32 psx_cyc_load_word_settled(CPUState *, u32 addr, u32, u32, u32 *issue, u32)
{
    *issue = 0;
    return ram_word(addr);
}
u16 psx_cyc_load_half(CPUState *ctx, u32 addr, u32, u32) { return ctx->read16(addr); }
u16 psx_cyc_load_half_gen(CPUState *ctx, u32 addr, u32, u32, u32) { return ctx->read16(addr); }
u8 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32, u32) { return ctx->read8(addr); }
void psx_cyc_batch_flush(void) { log(Kind::Flush, 0); }
// Counts one deferral down and flushes only at 0. From 2, the first leave gives 1 and records
// nothing, and the second gives 0 and flushes; from 0 the count stays put and the flush still
// happens.
void psx_gen_leave(void)
{
    // The guard stops the count from going below 0, where the test for 0 would no longer match and
    // the flush would be lost.
    if (g_psx_cyc_bb_defer > 0)
        --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0)
        psx_cyc_batch_flush();
}
void psx_gen_leave_pq(u32, u64) { psx_gen_leave(); }
// Fills the upper bytes from memory and keeps the lower ones of rt. With w 0x44332211, rt
// 0xAABBCCDD and k 1, w << 16 is 0x22110000 and the mask 0xFFFF keeps 0xCCDD, giving 0x2211CCDD.
u32 psx_lwl(CPUState *, u32 addr, u32 rt, u32, u32)
{
    const u32 w = ram_word(addr), k = addr & 3;
    return k == 3 ? w : (w << (24 - 8 * k)) | (rt & (0xFFFFFFu >> (8 * k)));
}
u32 psx_lwr(CPUState *, u32 addr, u32 rt, u32, u32)
{
    const u32 w = ram_word(addr), k = addr & 3;
    // k of 0 needs its own case, since the mask would be shifted by 32, which is undefined for a
    // 32-bit value. With k 1 and the same w and rt as in the example for psx_lwl, the result is
    // 0xAA443322.
    return k == 0 ? w : (w >> (8 * k)) | (rt & (0xFFFFFFFFu << (32 - 8 * k)));
}
void psx_swl(CPUState *, u32, u32) {}
void psx_swr(CPUState *, u32, u32) {}

void psx_icache_fetch(CPUState *, u32 pc) { log(Kind::Fetch, pc); }

void psx_check_interrupts_at(CPUState *ctx, u32 resume_pc)
{
    // Logged first, so the event holds the pc from before the check, with the resume address in
    // addr.
    log(Kind::Check, resume_pc);
    // 0 means that the check leaves pc alone, so a redirect to address 0 cannot be requested.
    if (g_settings.check_leaves_pc)
        ctx->pc = g_settings.check_leaves_pc;
}
void psx_store_word(CPUState *ctx, u32 addr, u32 value) { ctx->write32(addr, value); }
void psx_store_half(CPUState *ctx, u32 addr, u32 value) { ctx->write16(addr, value); }
void psx_store_byte(CPUState *ctx, u32 addr, u32 value) { ctx->write8(addr, value); }
void psx_store_word_slot(CPUState *ctx, u32 addr, u32 value) { ctx->write32(addr, value); }
void psx_store_half_slot(CPUState *ctx, u32 addr, u32 value) { ctx->write16(addr, value); }
void psx_cyc_exit_flush_p(u32 *) { psx_cyc_batch_flush(); }
void psx_edge_check_stay_p(CPUState *ctx, u32 target, u32 *)
{
    psx_check_interrupts_at(ctx, target);
    // Clearing pc comes after the check, so a pc set through check_leaves_pc does not survive the
    // stay forms; only the event shows that the check ran.
    ctx->pc = 0;
}
void psx_edge_check_stay_q(CPUState *ctx, u32 target, u32 *plain, u64 *) { psx_edge_check_stay_p(ctx, target, plain); }
int psx_edge_check_stay_qf(CPUState *ctx, u32 target, u32 *plain, u64 *)
{
    psx_edge_check_stay_p(ctx, target, plain);
    return 0;
}
int psx_slice_quiet_bt(u64, u32, u32) { return 0; }
u32 psx_cyc_gen_plain(void) { return 0; }
u32 psx_cyc_gen_plain_entry_q(void (*)(CPUState *), u64 *quiet)
{
    *quiet = 0;
    return 0;
}
int psx_slice_may(const CPUState *, u32) { return 1; }
u64 psx_slice_quiet(const CPUState *) { return 0; }
int psx_icache_tag_is(u32) { return 0; }
int psx_ld_tail_is(const CPUState *, u64, u64) { return 0; }
int psx_ld_counter_is(const CPUState *, u32, u32) { return 0; }
int psx_ld_byte_is(const CPUState *, u32, u32, u32) { return 0; }
int psx_ld_absorber_in(const CPUState *, u32) { return 0; }
int psx_cyc_commit_gen(u32) { return 0; }
int psx_cyc_commit_gen_due(u32) { return 0; }
void psx_loop_bus_read(PsxLoopBus *b, const CPUState *) { b->mask = g_psx_ram_mask; }
int psx_loop_store_word_at(PsxLoopBus *, u32, u32, u32) { return 0; }
int psx_loop_store_half(PsxLoopBus *, u32, u32) { return 0; }
int psx_loop_store_byte(PsxLoopBus *, u32, u32) { return 0; }
int psx_loop_store_word_can(const PsxLoopBus *, u32) { return 0; }
int psx_loop_store_half_can(const PsxLoopBus *, u32) { return 0; }
int psx_loop_store_byte_can(const PsxLoopBus *, u32) { return 0; }
// The bulk forms get no context argument, so they write through the one remembered by reset.
void psx_loop_store_word_bulk(PsxLoopBus *, u32 addr, u32 value) { psx_store_word(run_machine::s_ctx, addr, value); }
void psx_loop_store_half_bulk(PsxLoopBus *, u32 addr, u32 value) { psx_store_half(run_machine::s_ctx, addr, value); }
void psx_loop_store_byte_bulk(PsxLoopBus *, u32 addr, u32 value) { psx_store_byte(run_machine::s_ctx, addr, value); }
u32 psx_loop_page_passes(u32 k, u32, i32) { return k; }
void psx_loop_check_read(PsxLoopCheck *c, const CPUState *) { *c = PsxLoopCheck{}; }
void psx_loop_check_read_p(PsxLoopCheck *c, const CPUState *, u32) { *c = PsxLoopCheck{}; }
// Writes *save even though the answer is no, so the caller never reads an unset variable.
int psx_loop_pass_quick(PsxLoopCheck *, int *save, u64) {
    *save = 0;
    return 0;
}
int psx_loop_check_quick_save(PsxLoopCheck *, int) { return 0; }
u32 psx_loop_bulk_passes(u32, u32, u64, u32) { return 1; }
void psx_loop_bulk_end(PsxLoopCheck *, u32 *bt, u32 passes, u32 n) { *bt += passes * n; }
u32 psx_loop_left_floor(u32 left, u32, u64, u32) { return left; }
// the quiet value that makes every slicing test ask
u64 psx_quiet_reset(void) { return 0; }
void psx_regate(u32 *plain, u64 *quiet) {
    *plain = psx_gen_plain_again();
    *quiet = psx_quiet_reset();
}
void psx_regate_reading(u32 *plain, u64 *quiet) { psx_regate(plain, quiet); }
void psx_loop_count(PsxLoopBus *, PsxLoopCheck *) {}
// A loop's back edge always leaves for the block exit, where the flush and the check are seen.
int psx_cyc_exit_flush_idle(void) { return 0; }
int psx_cyc_exit_flush_idle_gen(void) { return 0; }
int psx_cyc_exit_flush_idle_gen_bt(u32) { return 0; }
u64 psx_loop_room(void) { return 0; }
u64 psx_loop_room_q(u64, u32) { return 0; }
u64 psx_loop_now(void) { return 0; }
int psx_cyc_flush_gen_due(void) { return 0; }
u32 psx_mult_latency_s_gen(i32) { return 0; }
u32 psx_mult_latency_u_gen(u32) { return 0; }
void psx_muldiv_set(CPUState *, u32) {}
void psx_muldiv_ready_gen(CPUState *, u32) {}
u32 psx_muldiv_stall_gen(CPUState *) { return 0; }
int psx_cyc_stall_gen_due(u32) { return 0; }
int psx_muldiv_set_short_gen(CPUState *, u32) { return 1; }
int psx_muldiv_stall_short_gen(CPUState *) { return 1; }
int psx_check_interrupts_quick(const CPUState *) { return 0; }
u32 psx_jump_in_key(u32, u32) { return 1; }
int psx_jump_in_open(u32) { return g_settings.jump_in; }
// Writes through ctx first, then yields 1 by the comma operator; *plain is not touched.
int psx_store_word_gen_p(CPUState *ctx, u32 *, u32 addr, u32 value) { return psx_store_word(ctx, addr, value), 1; }
int psx_store_half_gen_p(CPUState *ctx, u32 *, u32 addr, u32 value) { return psx_store_half(ctx, addr, value), 1; }
int psx_store_byte_gen_p(CPUState *ctx, u32 *, u32 addr, u32 value) { return psx_store_byte(ctx, addr, value), 1; }
u32 psx_lwl_merge(u32, u32 w, u32) { return w; }
u32 psx_lwr_merge(u32, u32 w, u32) { return w; }
u32 psx_cyc_ram_word_at(u32 off) { return ram_word(off); }
u16 psx_cyc_ram_half_at(u32 off) { return (u16)ram_word(off); }
// The generated edges: the flush and the check as the full calls, so every edge is seen.
void psx_cyc_exit_flush(void) { psx_cyc_batch_flush(); }
void psx_edge_check(CPUState *ctx, u32 target) { psx_check_interrupts_at(ctx, target); }
void psx_edge_check_p(CPUState *ctx, u32 target, u32 *) { psx_check_interrupts_at(ctx, target); }
void psx_edge_check_stay(CPUState *ctx, u32 target)
{
    psx_check_interrupts_at(ctx, target);
    ctx->pc = 0;
}
void psx_check_interrupts_dispatch_entry(CPUState *, u32) {}
// Records the question even when the slice is declined, so a test can see where slices were asked
// for. When slice_takes is set, pc moves to slice_pc and 1 is returned; the event still holds the
// earlier pc.
int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32, int)
{
    log(Kind::Slice, block_pc);
    if (!g_settings.slice_takes)
        return 0;
    ctx->pc = g_settings.slice_pc;
    return 1;
}
int psx_slice_gen(CPUState *ctx, u64 *, u32 *, u32 pc, u32 n) { return psx_slice_block_impl(ctx, pc, n, 0); }
int psx_slice_gen_cover(CPUState *ctx, u64 *, u32 *, u32 pc, u32 n, u32) { return psx_slice_block_impl(ctx, pc, n, 0); }
void psx_restore_state_escape(void) { log(Kind::Escape, 0); }
void psx_rfe_mark_escape(void) {}
int psx_syscall(CPUState *, u32) { return 0; }
void psx_break(CPUState *, u32, u32) {}
int psx_vsync_query_hle_try(CPUState *, u32) { return 0; }
int (*g_psx_game_native_route)(u32, u32 *, void (**)(CPUState *), const u32 **, u32 *);
// Sets pc to resume_pc before the body runs, so the body and any event it logs see that value. The
// query always answers 0 here, so the body is entered each time.
void psx_dispatch_game_enter(CPUState *ctx, u32 pc, u32 resume_pc, void (*body)(CPUState *))
{
    psx_check_interrupts_dispatch_entry(ctx, pc);
    ctx->pc = resume_pc;
    if (!psx_vsync_query_hle_try(ctx, pc))
        body(ctx);
}
int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count)
{
    // The count test comes first so that ranges[0] is not read from an empty list, which is
    // refused. Only the first word is compared, so deny_native turns away a list by its opening
    // value, whatever follows.
    return count != 0 && ranges[0] != g_settings.deny_native;
}
int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count) { return dirty_ram_text_native_ok_ranges_from(ranges, count); }
int dirty_ram_text_native_ok_ranges_cached(const u32 *ranges, u32 count, u32 *)
{
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}
// The dispatch unit's test of a text image: no text image is offered here.
int psx_code_ranges_match(const u32 *, const u32 *, u32, u32, const u8 *, u32, u32 *)
{
    return 0;
}

} // extern "C"
