// The GPU register snapshot (the GPU's part of a save state, a packed 288-byte little-endian
// record), the render-pass checkpoint built on it, and the 64-bit hash of the GPU state that
// render passes compare.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "gpu_internal.h"
#include "gpu_widescreen.h"
#include "host.h"

namespace {

/* Walks the snapshot's fields in order with a cursor; a null cursor only counts. A field that
 * would not fit stops the walk with failure. */
struct SnapCursor {
    u8 *out;
    const u8 *in;
    int pos, end;
    bool ok;
};

template <typename T> void snap_field(SnapCursor &c, T &v) {
    const int n = (int)sizeof(T);
    if (!c.ok || c.pos + n > c.end) {
        c.ok = false;
        return;
    }
    u64 bits = 0;
    if (c.out) {
        std::memcpy(&bits, &v, n);
        for (int i = 0; i < n; i++)
            c.out[c.pos + i] = (u8)(bits >> (8 * i));
    } else if (c.in) {
        for (int i = 0; i < n; i++)
            bits |= (u64)c.in[c.pos + i] << (8 * i);
        std::memcpy(&v, &bits, n);
    }
    c.pos += n;
}

/* The field list, in snapshot order, each field with the range its register holds: the width of
 * the command field that sets it, or what the word state machine can reach. The cosim text dump
 * walks the same lists; kAnyWord marks a field that holds any 32-bit word. */
constexpr long long kAnyWord = 0xFFFFFFFFll;
// clang-format off
#define GPU_SNAP_FIELDS_HEAD(X)                                                                 \
    X(texpage_x, 0, 15) X(texpage_y, 0, 1) X(semi_transparency, 0, 3) X(texpage_colors, 0, 3)   \
    X(dither_enabled, 0, 1) X(draw_to_display, 0, 1) X(texture_disable, 0, 1)                   \
    X(texture_window_value, 0, 0xFFFFF) X(set_mask_bit, 0, 1) X(check_mask_bit, 0, 1)           \
    X(interlace_field, 0, 1) X(reverse_flag, 0, 1)                                              \
    X(draw_area_left, 0, 1023) X(draw_area_top, 0, 1023) X(draw_area_right, 0, 1023)            \
    X(draw_area_bottom, 0, 1023) X(draw_offset_x, -1024, 1023) X(draw_offset_y, -1024, 1023)    \
    X(hres1, 0, 3) X(hres2, 0, 1) X(vres, 0, 1) X(video_mode, 0, 1) X(display_depth, 0, 1)      \
    X(vertical_interlace, 0, 1) X(display_disabled, 0, 1) X(irq1_flag, 0, 1)                    \
    X(dma_direction, 0, 3) X(lcf, 0, 1) X(display_area_x, 0, 1023) X(display_area_y, 0, 511)    \
    X(h_display_x1, 0, 0xFFF) X(h_display_x2, 0, 0xFFF) X(v_display_y1, 0, 0x3FF)               \
    X(v_display_y2, 0, 0x3FF) X(gpuread_latch, 0, kAnyWord) X(gp0_state, 0, 4)
/* A poly-line vertex is an 11-bit coordinate plus the 11-bit drawing offset. A transfer column
 * wraps to 0 at the width, and the row reaches the height when the transfer ends. */
#define GPU_SNAP_FIELDS_TAIL(X)                                                                 \
    X(gp0_words_collected, 0, 16) X(gp0_words_needed, 0, 16)                                    \
    X(gp0_next_source_addr, 0, kAnyWord) X(gp0_cmd_source_addr, 0, kAnyWord)                    \
    X(polyline_color, 0, 0x7FFF) X(polyline_prev_x, -2048, 2046) X(polyline_prev_y, -2048, 2046) \
    X(polyline_prev_c, 0, 0x7FFF) X(polyline_semi_trans, 0, 1) X(polyline_has_prev, 0, 3)       \
    X(vram_write_x, 0, 1023) X(vram_write_y, 0, 511) X(vram_write_w, 0, 1024)                   \
    X(vram_write_h, 0, 512) X(vram_write_col, 0, 1023) X(vram_write_row, 0, 512)                \
    X(vram_write_remaining, 0, 512 * 1024 / 2) X(vram_read_active, 0, 1)                        \
    X(vram_read_x, 0, 1023) X(vram_read_y, 0, 511) X(vram_read_w, 0, 1024)                      \
    X(vram_read_h, 0, 512) X(vram_read_col, 0, 1023) X(vram_read_row, 0, 512)
// clang-format on

void snap_walk(SnapCursor &c, GpuRegs &r, GpuDepth24State &d) {
#define SNAP_ONE(name, lo, hi) snap_field(c, r.name);
    GPU_SNAP_FIELDS_HEAD(SNAP_ONE)
    for (u32 &w : r.gp0_cmd_buf)
        snap_field(c, w);
    GPU_SNAP_FIELDS_TAIL(SNAP_ONE)
#undef SNAP_ONE
    snap_field(c, d.upload_x1);
    u32 hold = d.present_hold & 0xFF;
    if (c.out) hold |= (d.present_skip ? 1u << 8 : 0) | 1u << 9;
    snap_field(c, hold);
    if (c.in) {
        d.present_hold = hold & 0xFF;
        d.present_skip = (hold & (1u << 9)) ? (hold >> 8) & 1 : (hold & 0x1FF) != 0;
        if (hold >> 10) c.ok = false; // bits above the marker are never written
    }
    snap_field(c, d.prev_disp_h);
}

int snap_size(void) {
    GpuRegs r{};
    GpuDepth24State d{};
    SnapCursor c{nullptr, nullptr, 0, 1 << 30, true};
    snap_walk(c, r, d);
    return c.pos;
}

bool rect_ok(int w, int h, int col, int row) {
    return w >= 1 && w <= 1024 && h >= 1 && h <= 512 && col < w && row < h;
}

bool within(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

/* A restored state keeps every field within its register, and the command being collected and
 * every open transfer's cursor inside their buffers. */
bool regs_ok(const GpuRegs &r) {
#define SNAP_RANGE(name, lo, hi)                                                                             \
    if (!within((long long)r.name, lo, hi)) return false;
    GPU_SNAP_FIELDS_HEAD(SNAP_RANGE)
    GPU_SNAP_FIELDS_TAIL(SNAP_RANGE)
#undef SNAP_RANGE
    if (r.gp0_state == 1 && !(r.gp0_words_collected >= 1 && r.gp0_words_collected < r.gp0_words_needed))
        return false;
    if (r.gp0_state == 2 && !rect_ok(r.vram_write_w, r.vram_write_h, r.vram_write_col, r.vram_write_row))
        return false;
    if (r.vram_read_active && !rect_ok(r.vram_read_w, r.vram_read_h, r.vram_read_col, r.vram_read_row))
        return false;
    return true;
}

/* Parses into temporaries and commits only a snapshot whose every field is in range. */
bool restore_registers(const u8 *buf, int size) {
    if (!buf || size != snap_size()) return false;
    GpuRegs r = g_gpu;
    GpuDepth24State d = g_d24;
    SnapCursor c{nullptr, buf, 0, size, true};
    snap_walk(c, r, d);
    // The 24-bit span end is a VRAM column (exclusive) or 0; a display height is y2 - y1.
    if (!c.ok || !regs_ok(r) || d.upload_x1 > 1024 || d.prev_disp_h > 1023) return false;
    g_gpu = r;
    g_d24 = d;
    return true;
}

u8 s_pass_regs[512];
int s_pass_regs_len;
u32 s_pass_poll_count;
i32 s_pass_doff[3];
GpuBookkeeping s_pass_bookkeeping;

} // namespace

extern "C" {

int gpu_snapshot_bytes(void) { return snap_size(); }

void gpu_snapshot_write(u8 *buf) {
    if (!buf) return;
    SnapCursor c{buf, nullptr, 0, gpu_snapshot_bytes(), true};
    snap_walk(c, g_gpu, g_d24);
}

int gpu_snapshot_read(const u8 *buf, int size) {
    if (!restore_registers(buf, size)) return 0;
    psx_video_timing_set_pal(g_gpu.video_mode & 1);
    gpu_ws_frame_state_reset();
    gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right,
                     g_gpu.draw_area_bottom);
    gr_set_dither(g_gpu.dither_enabled);
    gr_vram_upload_set_open(g_gpu.gp0_state == 2);
    ws_nw_sync_target();
    return 1;
}

int gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }

int gpu_cosim_snapshot_write(u8 *buf) {
    if (!buf) return 0;
    SnapCursor c{buf, nullptr, 0, gpu_snapshot_bytes(), true};
    snap_walk(c, g_gpu, g_d24);
    return c.ok ? 1 : 0;
}

int gpu_pass_checkpoint_save(void) {
    int n = gpu_snapshot_bytes();
    if (n > (int)sizeof s_pass_regs) return 0;
    gpu_snapshot_write(s_pass_regs);
    s_pass_regs_len = n;
    s_pass_poll_count = g_gpustat_poll_count;
    s_pass_doff[0] = g_doff_min_this;
    s_pass_doff[1] = g_doff_max_this;
    s_pass_doff[2] = g_doff_cnt_this;
    gpu_bookkeeping_save(&s_pass_bookkeeping);
    ws_pass_presentation_save();
    return 1;
}

void gpu_pass_checkpoint_restore(void) {
    if (s_pass_regs_len == 0) return;
    restore_registers(s_pass_regs, s_pass_regs_len);
    g_gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff[0];
    g_doff_max_this = s_pass_doff[1];
    g_doff_cnt_this = s_pass_doff[2];
    gpu_bookkeeping_restore(&s_pass_bookkeeping);
    ws_pass_presentation_restore();
    const GpuRegs &r = g_gpu;
    gr_set_texture_window(r.texture_window_value);
    gr_set_draw_area(r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom);
    gr_set_draw_offset(r.draw_offset_x, r.draw_offset_y);
    gr_set_mask_bits(r.set_mask_bit, r.check_mask_bit);
    gr_set_dither(r.dither_enabled);
    ws_nw_sync_target();
    // Re-deriving the wide target may touch the detectors; put them back as saved.
    gpu_bookkeeping_restore(&s_pass_bookkeeping);
    ws_pass_presentation_restore_scalars();
    s_pass_regs_len = 0;
}

void gpu_cosim_dump(char *buf, int size) {
    if (!buf || size < 2) return;
    int pos = 0;
    bool stop = false;
    buf[0] = 0;
    // Each piece goes into the space left; a failed format empties the buffer.
    auto put = [&](const char *name, unsigned long long v) {
        if (stop) return;
        if (size - pos < 2) {
            stop = true;
            return;
        }
        int n = std::snprintf(buf + pos, (size_t)(size - pos), " %s %llx", name, v);
        if (n < 0) {
            buf[0] = 0;
            stop = true;
            return;
        }
        pos = n >= size - pos ? size - 1 : pos + n;
    };
    const GpuRegs &r = g_gpu;
    auto zext = [](auto v) { return (unsigned long long)(std::make_unsigned_t<decltype(v)>)v; };
#define DUMP_ONE(name, lo, hi) put(#name, zext(r.name));
    GPU_SNAP_FIELDS_HEAD(DUMP_ONE)
    for (int i = 0; i < 16 && !stop; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", i);
        if (size - pos < 2) break;
        int n = std::snprintf(buf + pos, (size_t)(size - pos), " gp0_cmd_buf%s %08x", name, r.gp0_cmd_buf[i]);
        if (n < 0) {
            buf[0] = 0;
            return;
        }
        pos = n >= size - pos ? size - 1 : pos + n;
    }
    GPU_SNAP_FIELDS_TAIL(DUMP_ONE)
#undef DUMP_ONE
    if (!stop && size - pos >= 2) std::snprintf(buf + pos, (size_t)(size - pos), "\n");
}

u64 gpu_pass_state_hash(void) {
    int n = gpu_snapshot_bytes();
    if (n > 512) return 0;
    u8 buf[512];
    gpu_snapshot_write(buf);
    const u64 prime = 0x100000001b3ull;
    u64 h = 0x14650fb0739d0383ull;
    for (int i = 0; i < n; i++)
        h = (h ^ buf[i]) * prime;
    return (h ^ (u64)g_gpustat_poll_count) * prime;
}

} // extern "C"
