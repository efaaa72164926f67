/* Presentation effects: the render-pass services the bus calls. */
#ifndef PSX_PRESENT_H
#define PSX_PRESENT_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* One guest store of a render transaction. */
typedef struct RenderPassStoreContext {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int isolated;
    void (*device_write)(u32 addr, u32 value, int width);
} RenderPassStoreContext;

/* 1 when the device read may go ahead; 0 refuses it (and may end the pass by a long jump). */
int render_pass_mmio_read_allowed(u32 addr, int width);
/* -1 when carried out or nothing to do; else the refusal class 0..5. */
int render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width);

PSX_EXTERN_C_END

#endif
