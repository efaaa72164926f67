/* Recording side of the GPU diagnostics: what the port code and the decoder tell the
 * histories. Nothing outside runtime/gpu includes this file. */
#ifndef PSX_GPU_DIAG_H
#define PSX_GPU_DIAG_H

#include "gpu.h"

void gpu_diag_a0_begin(int x, int y, int w, int h); /* a CPU-to-VRAM transfer opens */
void gpu_diag_a0_word(u32 word);                    /* one data word of it */
void gpu_diag_c0_begin(int x, int y, int w, int h); /* a VRAM-to-CPU transfer opens */
void gpu_diag_c0_result(u32 value, int ended);      /* one GPUREAD result of it */
void gpu_diag_shaded_quad(const i32 x[4], const i32 y[4], const u32 colours[4]);

#endif
