/* The GPU's private interface: the register set shared by the port code, the command decoder,
 * the display code and the snapshot, and the internal operations they call on each other.
 * Nothing outside runtime/gpu includes this file. */
#ifndef PSX_GPU_INTERNAL_H
#define PSX_GPU_INTERNAL_H

#include "gpu.h"
#include "gpu_widescreen.h"

/* The register set as the guest sees it. Field names are the snapshot's field names.
 * Invariants: every field keeps to the range the snapshot's field list gives it (the width of
 * the command field that sets it); gp0_state is 0..4; in state 1, 1 <= gp0_words_collected < gp0_words_needed <= 16;
 * in state 2 the vram_write_* rectangle is 1..1024 x 1..512 with col < w and row < h, and the
 * same holds for vram_read_* while vram_read_active. */
struct GpuRegs {
    i32 texpage_x, texpage_y, semi_transparency, texpage_colors;
    i32 dither_enabled, draw_to_display, texture_disable;
    u32 texture_window_value;
    i32 set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    i32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    i32 draw_offset_x, draw_offset_y;
    i32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
    i32 display_disabled, irq1_flag, dma_direction, lcf;
    i32 display_area_x, display_area_y;
    i32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    u32 gpuread_latch;
    i32 gp0_state; /* 0 command, 1 collecting, 2 upload, 3/4 poly-line */
    u32 gp0_cmd_buf[16];
    i32 gp0_words_collected, gp0_words_needed;
    u32 gp0_next_source_addr, gp0_cmd_source_addr;
    u16 polyline_color;
    i32 polyline_prev_x, polyline_prev_y;
    u16 polyline_prev_c;
    i32 polyline_semi_trans, polyline_has_prev;
    u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    i32 vram_write_remaining;
    i32 vram_read_active;
    u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
};

/* 24-bit movie hold state, carried in the snapshot. */
struct GpuDepth24State {
    u32 upload_x1;    /* right edge (exclusive) of 24-bit uploads since the span reset; 0 none */
    u32 present_hold; /* vblanks left to hold presentation */
    u32 present_skip; /* this vblank is held */
    u32 prev_disp_h;  /* last non-empty display height in 24-bit mode */
};

extern GpuRegs g_gpu;
extern GpuDepth24State g_d24;
extern u16 g_gpu_vram[1024 * 512];
extern u32 g_gpustat_poll_count;
extern i32 g_doff_min_this, g_doff_max_this, g_doff_cnt_this;

/* Kind counters of the decoder (diagnostics). */
extern u64 g_gp0_write_count, g_gp0_nop_count, g_gp0_fill_count, g_gp0_draw_count, g_gp0_env_count,
    g_gp0_copy_count;
extern u32 g_gp0_opcode_count[256];

/* Fatal command error: the hook when installed, else psx_fatal_halt. Never returns. */
[[noreturn]] void gpu_halt(const char *message);

/* 15-bit colour of a 24-bit command colour. */
static inline u16 gpu_color15(u32 c) {
    return (u16)(((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00));
}
static inline i32 gpu_sext11(u32 v) { return (i32)((v & 0x7FF) ^ 0x400) - 0x400; }

/* The decoder's frame-keyed bookkeeping, as a render-pass checkpoint copies it. */
struct GpuBookkeeping {
    u32 bg_phase_frame;
    i32 bg_phase_over;
    u32 ovh[5]; /* ws_ovh_frame, _count, _prev, ws_last_ovh_stamp, ws_sust_ovh_stamp */
    WsBdx bdx;
    i32 shared_ui_copy;
};

extern "C" {
void gpu_bookkeeping_reset(u32 frame); /* detection stamps 1000 frames before frame */
void gpu_bookkeeping_save(GpuBookkeeping *out);
void gpu_bookkeeping_restore(const GpuBookkeeping *in);
/* Widescreen per-frame state, on GPU reset and snapshot load. */
void gpu_ws_frame_state_reset(void);
void gp0_execute_command(void);
void gp0_dispatch_command(u8 opcode);
void gp0_commit_cpu_to_vram(void);
void parse_vertex(u32 word, i32 *x, i32 *y);
int gpu_triangle_rejected(const i32 x[], const i32 y[], unsigned a, unsigned b);
int draw_area_out_bbox(const i32 x[], const i32 y[], int n);
int ws_axis_aligned_quad(const i32 x[4], const i32 y[4]);
int gp0_command_word_count(u8 opcode);
/* Frame generation's source of each of a triangle's vertices from its n[i] (0..2) records: the
 * one record, or of two the one another vertex's single record agrees with by call site, else the
 * one nearer in depth to the first such vertex; null when none is chosen. */
struct GTEFgSource;
void gpu_fg_select_sources(const GTEFgSource rec[3][2], const int n[3], const GTEFgSource *out[3]);
}

#endif
