/* Stand-in for the inline helper set, for running generated fixture code in tests: the same
 * names and signatures, out of line, so the test can observe flushes and serve loads from its
 * own RAM. Timing is not modelled here. */
#ifndef PSX_TESTS_CODEGEN_FAKE_CYC_INLINE_H
#define PSX_TESTS_CODEGEN_FAKE_CYC_INLINE_H

#include "cpu_state.h"

/* Declares the helpers that generated code calls as ordinary C functions, so that a test can link
   its own bodies and see the calls. State travels through CPUState and through words that the
   caller owns and passes by pointer: issue, plain, quiet and bt. The answers given by
   run_machine.cpp keep the shortcuts closed: hit tests and idle tests give 0, while slice and edge
   calls go through to functions that record an event. The declarations come before core/gen_slow.h
   is included, because its steps are built on these names. */
PSX_EXTERN_C_BEGIN
void psx_cyc_step(CPUState *ctx, u32 touched);
/* The caller owns the word behind issue. The deferred and settled loads and psx_cyc_charge_issue
   set it to 0; the two deferred steps leave it as it was. */
void psx_cyc_step_deferred(CPUState *ctx, u32 touched, u32 *issue);
void psx_cyc_step_settled_deferred(CPUState *ctx, u32 touched, u32 *issue);
void psx_cyc_charge_issue(u32 *issue);
void psx_cold_path(void);
int psx_icache_hit(u32 pc);
u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 dest, u32 read);
u32 psx_cyc_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);
u32 psx_cyc_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);
u16 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read);
u16 psx_cyc_load_half_gen(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc);
void psx_cyc_batch_flush(void);
void psx_gen_leave(void);
/* Both leave forms count g_psx_cyc_bb_defer down and flush once it is 0; plain and quiet do not
   change that. */
void psx_gen_leave_pq(u32 plain, u64 quiet);
void psx_cyc_exit_flush(void);
void psx_cyc_exit_flush_p(u32 *plain);
/* The stay forms end with ctx->pc at 0, whereas psx_edge_check keeps the pc that the check left
   behind. */
void psx_edge_check_stay_p(CPUState *ctx, u32 target, u32 *plain);
void psx_edge_check_stay_q(CPUState *ctx, u32 target, u32 *plain, u64 *quiet);
int psx_edge_check_stay_qf(CPUState *ctx, u32 target, u32 *plain, u64 *quiet); /* always the full check */
/* Blocks charged whole: the gate stays shut here, so only the per-instruction path runs. */
u32 psx_cyc_gen_plain(void);
/* Besides returning the plain value, this writes *quiet, so the caller's variable need not be set
   beforehand. */
u32 psx_cyc_gen_plain_entry_q(void (*self)(CPUState *ctx), u64 *quiet);
int psx_slice_may(const CPUState *ctx, u32 n); /* always 1: every slicing call is seen */
u64 psx_slice_quiet(const CPUState *ctx);
int psx_slice_gen(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n); /* always asks the slice */
int psx_slice_gen_cover(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n, u32 cover); /* as psx_slice_gen */
int psx_icache_tag_is(u32 pc);
int psx_ld_tail_is(const CPUState *ctx, u64 mask, u64 value);
int psx_ld_counter_is(const CPUState *ctx, u32 k, u32 value);
int psx_ld_byte_is(const CPUState *ctx, u32 k, u32 mask, u32 value);
int psx_slice_quiet_bt(u64 quiet, u32 bt, u32 n);
int psx_ld_absorber_in(const CPUState *ctx, u32 regs);
int psx_cyc_commit_gen(u32 n);
int psx_cyc_commit_gen_due(u32 n);
int psx_store_word_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);
int psx_store_half_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);
int psx_store_byte_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);
/* Loop-local copy of the RAM mask. It is a snapshot: a later change of g_psx_ram_mask shows only
   after another psx_loop_bus_read. */
typedef struct PsxLoopBus {
    u32 mask;
} PsxLoopBus;
void psx_loop_bus_read(PsxLoopBus *b, const CPUState *ctx);
/* An answer of 0 from these three means nothing was written, so the value still has to be stored
   by another call. */
int psx_loop_store_word_at(PsxLoopBus *b, u32 pc, u32 addr, u32 value);
int psx_loop_store_half(PsxLoopBus *b, u32 addr, u32 value);
int psx_loop_store_byte(PsxLoopBus *b, u32 addr, u32 value);
int psx_loop_store_word_can(const PsxLoopBus *b, u32 addr); /* always 0: no bulk run with accesses */
int psx_loop_store_half_can(const PsxLoopBus *b, u32 addr);
int psx_loop_store_byte_can(const PsxLoopBus *b, u32 addr);
void psx_loop_store_word_bulk(PsxLoopBus *b, u32 addr, u32 value);
void psx_loop_store_half_bulk(PsxLoopBus *b, u32 addr, u32 value);
void psx_loop_store_byte_bulk(PsxLoopBus *b, u32 addr, u32 value);
u32 psx_loop_page_passes(u32 k, u32 addr, i32 step);
/* Loop-local check state. Both read functions overwrite the whole struct with zeros, so nothing
   carries over from an earlier loop. */
typedef struct PsxLoopCheck {
    u32 left, from;
    int sr;
} PsxLoopCheck;
void psx_loop_check_read(PsxLoopCheck *c, const CPUState *ctx);
void psx_loop_check_read_p(PsxLoopCheck *c, const CPUState *ctx, u32 plain);
int psx_loop_pass_quick(PsxLoopCheck *c, int *save, u64 quiet);
int psx_loop_check_quick_save(PsxLoopCheck *c, int save);
u32 psx_loop_bulk_passes(u32 k, u32 bt, u64 room, u32 n); /* 1: one pass at a time */
/* Adds passes * n to *bt: with one pass of 5, a bt of 10 becomes 15. */
void psx_loop_bulk_end(PsxLoopCheck *c, u32 *bt, u32 passes, u32 n);
u32 psx_loop_left_floor(u32 left, u32 bt, u64 room, u32 n); /* left: every back edge asks in full */
void psx_loop_count(PsxLoopBus *b, PsxLoopCheck *c);
int psx_cyc_exit_flush_idle(void);
int psx_cyc_exit_flush_idle_gen(void);
int psx_cyc_exit_flush_idle_gen_bt(u32 bt);
u64 psx_loop_room(void); /* 0: every back edge leaves for the block exit */
u64 psx_loop_room_q(u64 quiet, u32 n); /* 0 too */
u64 psx_quiet_reset(void);
/* Renews both words together, so a caller does not keep a stale quiet beside a fresh plain. */
void psx_regate(u32 *plain, u64 *quiet);
void psx_regate_reading(u32 *plain, u64 *quiet);
u64 psx_loop_now(void);
int psx_cyc_flush_gen_due(void);
u32 psx_mult_latency_s_gen(i32 x);
u32 psx_mult_latency_u_gen(u32 x);
void psx_muldiv_ready_gen(CPUState *ctx, u32 latency);
u32 psx_muldiv_stall_gen(CPUState *ctx);
int psx_cyc_stall_gen_due(u32 s);
int psx_muldiv_set_short_gen(CPUState *ctx, u32 latency); /* always 1 */
int psx_muldiv_stall_short_gen(CPUState *ctx);            /* always 1 */
int psx_check_interrupts_quick(const CPUState *ctx);
u32 psx_jump_in_key(u32 first, u32 last); /* 1 */
int psx_jump_in_open(u32 key); /* the settings' answer */
u32 psx_lwl_merge(u32 rt, u32 w, u32 k);
u32 psx_lwr_merge(u32 rt, u32 w, u32 k);
u32 psx_cyc_ram_word_at(u32 off);
u16 psx_cyc_ram_half_at(u32 off);
/* Stores go through the write pointers in ctx, so those must be set before generated code runs. */
void psx_store_word(CPUState *ctx, u32 addr, u32 value);
void psx_store_half(CPUState *ctx, u32 addr, u32 value);
void psx_store_byte(CPUState *ctx, u32 addr, u32 value);
void psx_store_word_slot(CPUState *ctx, u32 addr, u32 value);
void psx_store_half_slot(CPUState *ctx, u32 addr, u32 value);
void psx_edge_check(CPUState *ctx, u32 target);
void psx_edge_check_p(CPUState *ctx, u32 target, u32 *plain);
void psx_edge_check_stay(CPUState *ctx, u32 target);
/* rt supplies the register bytes that the unaligned load leaves alone; the merged word is
   returned, not written to ctx. */
u32 psx_lwl(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read);
u32 psx_lwr(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read);
void psx_swl(CPUState *ctx, u32 addr, u32 rt);
void psx_swr(CPUState *ctx, u32 addr, u32 rt);
PSX_EXTERN_C_END

#include "core/gen_slow.h"

#endif
