/* The table of runtime entry points and data addresses handed to every native overlay shard and
 * native BIOS module: shards are built apart from the program, so every service their code needs
 * reaches them through this table, in a fixed slot order. Included by shards: it needs nothing but
 * the guest types.
 *
 * Index
 *   [SECTION] Slot types
 *   [SECTION] The table
 *   [SECTION] What a shard exports
 *   [SECTION] What a shard reads
 */
#ifndef PSX_OVERLAY_HOST_H
#define PSX_OVERLAY_HOST_H

#include "cpu_state.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Slot types -------------------------------------------------------------------- */

/* Precise-geometry hooks, in this order (slot 43 points at one). */
typedef struct OverlayPgxpHooks {
    void (*load)(CPUState *ctx, u32 insn, u32 addr, u32 loaded);
    void (*store)(CPUState *ctx, u32 insn, u32 addr, u32 stored);
    void (*alu)(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b);
    void (*muldiv)(CPUState *ctx, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
    void (*cop2)(CPUState *ctx, u32 insn, u32 value, u32 addr);
} OverlayPgxpHooks;

/* [SECTION] The table --------------------------------------------------------------------- */

/* 54 pointer-sized slots; the program fills every one the same way at every fill and never
 * changes them after. Slot 7 is reserved and always 0. The three counters of slots 9 to 11 and the
 * store pc of slot 46 are the runtime's own variables: slot 9 is read only (a guest call must
 * unwind while it is non-zero). */
typedef struct OverlayHostCallbacks {
    int (*dispatch_call)(CPUState *ctx, u32 target, u32 return_pc); /*  0 guest call until return_pc */
    void (*check_interrupts)(CPUState *ctx);                        /*  1 interrupt check at a block exit */
    void (*check_interrupts_at)(CPUState *ctx, u32 resume_pc);      /*  2 the same with its resume pc */
    void (*cpu_charge)(u32 cycles);                                 /*  3 charge guest cycles */
    void (*gte_execute)(CPUState *ctx, u32 command);                /*  4 */
    int (*syscall)(CPUState *ctx, u32 code);                        /*  5 */
    void (*unknown_dispatch)(CPUState *ctx, u32 pc, u32 key);       /*  6 */
    void *reserved7;                                                /*  7 always 0 */
    void (*restore_state_escape)(void);                             /*  8 */
    const int *call_bail;                                           /*  9 read only */
    u64 *bail_first;                                                /* 10 */
    u64 *bail_resolved;                                             /* 11 */
    i32 (*ws_backdrop_x)(i32 x);                                    /* 12 */
    int (*ws_x_margin)(void);                                       /* 13 */
    void (*ws_sprite_tag)(CPUState *ctx);                           /* 14 */
    i32 (*ws_backdrop_value)(i32 v, int right_edge, i32 constant);  /* 15 */
    void (*native_bad_entry)(CPUState *ctx, u32 owner, u32 addr);   /* 16 see below */
    u32 (*cyc_load_word_slow)(CPUState *ctx, u32 addr, u32 rt, u32 regmask);           /* 17 */
    u16 (*cyc_load_half_slow)(CPUState *ctx, u32 addr, u32 rt, u32 regmask);           /* 18 */
    u8 (*cyc_load_byte)(CPUState *ctx, u32 addr, u32 rt, u32 regmask);                 /* 19 */
    u32 (*cyc_lwc2_read)(CPUState *ctx, u32 addr);                                     /* 20 */
    void (*icache_fetch)(CPUState *ctx, u32 pc);                                       /* 21 */
    void (*muldiv_set)(CPUState *ctx, u32 latency);                                    /* 22 */
    void (*muldiv_stall)(CPUState *ctx);                                               /* 23 */
    u32 (*mult_latency_s)(i32 x);                                                      /* 24 */
    u32 (*mult_latency_u)(u32 x);                                                      /* 25 */
    void (*gte_stall)(CPUState *ctx);                                                  /* 26 */
    void (*gte_read)(CPUState *ctx, u32 reg);                                          /* 27 */
    int (*slice_block)(CPUState *ctx, u32 block_pc, u32 block_insns, int force);       /* 28 */
    u32 (*gte_read_data)(CPUState *ctx, u32 reg);                                      /* 29 */
    u32 (*gte_read_ctrl)(CPUState *ctx, u32 reg);                                      /* 30 */
    void (*gte_write_data)(CPUState *ctx, u32 reg, u32 value);                         /* 31 */
    void (*gte_write_ctrl)(CPUState *ctx, u32 reg, u32 value);                         /* 32 */
    void (*rfe_mark_escape)(void);                                                     /* 33 */
    i32 (*ws_player_x_bound)(i32 v);                                                   /* 34 */
    void (*gte_precision_store_word)(u32 addr, u32 reg);                               /* 35 */
    i32 (*ws_depth_bound)(i32 v);                                                      /* 36 */
    i32 (*ws_plane_nx)(i32 nx);                                                        /* 37 */
    i32 (*ws_xclip_bound)(i32 v);                                                      /* 38 */
    int (*ws_cull_keep_result)(int native, int forced);                                /* 39 */
    int (*ws_aspect_cone_result)(u32 pc, int native, u32 object, i32 x, i32 z, i32 y); /* 40 */
    u32 (*ws_angle_widen)(u32 angle);                                                  /* 41 */
    int (*game_text_native_ok)(u32 pc);                                                /* 42 */
    const OverlayPgxpHooks *pgxp;                                                      /* 43 */
    i32 (*ws_screen_x_bound)(i32 v);                                                   /* 44 */
    int (*mod_function_entry)(CPUState *ctx, u32 pc);                                  /* 45 */
    u32 *last_store_pc;                                                   /* 46 written before every store */
    int (*ws_masked_reject)(u32 outcode, u32 mask);                       /* 47 */
    int (*ws_nclip_branch)(u32 pc, u32 insn, u32 value, int native);      /* 48 */
    i32 (*ws_cull_scale)(i32 v, i32 half_extent);                         /* 49 */
    int (*gte_nclip_exact_sign)(i32 mac0, u32 site);                      /* 50 */
    void (*mod_instruction)(CPUState *ctx, u32 pc, u32 insn);             /* 51 */
    u32 (*mod_memory_address)(CPUState *ctx, u32 pc, u32 insn, u32 addr); /* 52 */
    int (*mod_immediate_select)(u32 group);                               /* 53 */
} OverlayHostCallbacks;

/* The bad-entry contract: a function entered at a resume address where it cannot resume calls
 * slot 16 first, before any guest state changes, and returns; the address is then interpreted. */

/* [SECTION] What a shard exports ---------------------------------------------------------- */

#define PSX_OVERLAY_SHARD_ABI 34
/* int overlay_abi(void)                       PSX_OVERLAY_SHARD_ABI
 * void overlay_init(const OverlayHostCallbacks *)   once, before any function runs
 * void overlay_flush_cycles(void)             charge the cycles counted but not yet charged
 * u64 overlay_pair_id(void)                   exactly when the manifest has a P record
 * void func_XXXXXXXX(CPUState *)              one per F record, the entry as written */

/* [SECTION] What a shard reads ------------------------------------------------------------ */

/* The loader's key for a register jump that stays inside the shard function running: 0 where
 * the jump must come back to the loader, else the key the function took at its entry while the
 * loader's answers stand; with the execution core's native key as the loader found it. */
extern u32 g_overlay_stay_key;
extern u32 g_overlay_stay_native;

PSX_EXTERN_C_END

#endif
