/* Geometry coprocessor and precise geometry: the entry points the core calls. */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

void gte_execute(CPUState *ctx, u32 command);      /* command = instruction bits 0..24 */
u32 gte_read_data(CPUState *ctx, u32 reg);
u32 gte_read_ctrl(CPUState *ctx, u32 reg);
void gte_write_data(CPUState *ctx, u32 reg, u32 value);
void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value);
void gte_precision_store_word(u32 addr, u32 reg);

/* Marks the precise value kept for a guest word stale; called for DMA and host stores. */
void pgxp_invalidate_word(u32 phys);

PSX_EXTERN_C_END

#endif
