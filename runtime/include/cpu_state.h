/* The guest CPU context: one R3000A with its coprocessor-0 and GTE registers, the six bus slots
 * through which every guest load and store passes, and the per-register timing state of the
 * cycle model. There is exactly one instance; the host shell owns it and passes it to the
 * scheduler, and from there to every generated function, interpreter step, trap and hook. */
#ifndef PSX_CPU_STATE_H
#define PSX_CPU_STATE_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Plain record: no constructor, no owned resources. The first 131 words (gpr .. gte_ctrl) are
 * the save-state block and must stay contiguous and in this order. */
typedef struct CPUState {
    u32 gpr[32];      /* r0 reads as 0; wholesale loads store 0 back into gpr[0] */
    u32 pc;           /* on entry: resume PC (0 = top of function); on leaving: next guest PC */
    u32 hi;
    u32 lo;
    u32 cop0[32];     /* 12 SR, 13 CAUSE, 14 EPC */
    u32 gte_data[32];
    u32 gte_ctrl[32]; /* 31 is FLAG */
    u32 (*read32)(u32 addr);
    void (*write32)(u32 addr, u32 value);
    u16 (*read16)(u32 addr);
    void (*write16)(u32 addr, u32 value); /* keeps the low 16 bits */
    u8 (*read8)(u32 addr);
    void (*write8)(u32 addr, u32 value);  /* keeps the low 8 bits */
    u64 muldiv_ready;      /* cycle at which HI/LO become available */
    u64 gte_ready;         /* cycle at which the GTE is free */
    u8 load_counters[33];  /* free cycles per register; [32] is the "no register" sink */
    u8 absorbing_reg;      /* register whose counter pays for issue cycles */
    u8 last_load_reg;      /* destination of the most recently committed load */
    u8 pending_load_reg;   /* load issued by the previous instruction; 32 = none */
    u32 pending_delay;     /* low byte: free cycles granted when the pending load commits */
} CPUState;

enum {
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_CPU_SAVE_WORDS = 131,
    PSX_CPU_SAVE_BYTES = PSX_CPU_SAVE_WORDS * 4,
};

#define PSX_RESET_VECTOR 0xBFC00000u
#define PSX_SR_BEV 0x00400000u
#define PSX_SR_ISC 0x00010000u
#define PSX_EXCEPTION_SENTINEL 0x80000048u

/* The three forms of the SR mode stack (bits 0..5). */
static inline u32 psx_sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2); }
/* Load from a thread control block, or close a handler that returned without RFE: clears 4..5. */
static inline u32 psx_sr_pop_load(u32 value) { return (value & ~0x3Fu) | ((value >> 2) & 0x0Fu); }
/* RFE: keeps bits 4..5. */
static inline u32 psx_sr_rfe(u32 sr) { return (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu); }

/* Zero-fill, pc = reset vector, SR = BEV, and the six bus accessors installed. */
void psx_cpu_prepare(CPUState *ctx);
/* The 524-byte little-endian save block: gpr, pc, hi, lo, cop0, gte_data, gte_ctrl. */
void psx_cpu_save_block(const CPUState *ctx, u8 out[PSX_CPU_SAVE_BYTES]);
/* Restores the registers of the block; bus slots and timing fields are left alone. */
void psx_cpu_load_block(CPUState *ctx, const u8 in[PSX_CPU_SAVE_BYTES]);

PSX_EXTERN_C_END

#endif
