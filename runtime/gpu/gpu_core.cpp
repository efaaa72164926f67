// The GPU's register model as the guest sees it: VRAM, the GP0 word state machine that
// collects commands, uploads, downloads and poly-lines, the GP1 display-control port, and the
// GPUSTAT and GPUREAD read ports. Complete commands go to the decoder in gp0_decoder.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "debug.h"
#include "gpu_diag.h"
#include "gpu_internal.h"
#include "gpu_widescreen.h"
#include "host.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
GpuRegs g_gpu;
// Depth-24 display bookkeeping written by GP1 05h-08h neighbours below: a depth change or a new
// display height clears upload_x1, and the height change also sets present_hold. A state reset
// replaces it whole.
GpuDepth24State g_d24;
// Row-major, 1024 pixels of 16 bits per row, so pixel (x, y) sits at y * 1024 + x. Any direct
// write here must also mark the row dirty when dirty tracking is on, as store_upload_pixel does.
alignas(64) u16 g_gpu_vram[1024 * 512];
u32 g_gpustat_poll_count;
u64 g_gp0_write_count;

static int s_power_on_video_mode;
static GpuHaltHook s_halt_hook;
static int s_pollhack = -1; /* PSX_POLLHACK_VBLANK, read once */
static u64 s_pollhack_vblank_count;
i32 ws_fb_base[4]; /* recent distinct display x origins, oldest first */
int ws_fb_n;

/* ---------------------------------------------------------------------------------------
 * Helpers
 * ------------------------------------------------------------------------------------- */
void gpu_halt(const char *message) {
    // The hook runs first and may unwind out of here, in which case psx_fatal_halt is not reached.
    if (s_halt_hook) s_halt_hook(message);
    psx_fatal_halt(message);
}

// Coordinates wrap at the VRAM edges instead of running past the array: start x 1020 with column 6
// gives 1026 & 1023 = 2, still on the same row.
static void store_upload_pixel(u16 value) {
    GpuRegs &r = g_gpu;
    int x = (r.vram_write_x + r.vram_write_col) & 1023;
    int y = (r.vram_write_y + r.vram_write_row) & 511;
    // With mask checking on, a pixel whose bit 15 is already set is left alone. The cursor is
    // moved separately by advance_upload, so a protected pixel still uses up its place in the
    // upload.
    if (!(r.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        g_gpu_vram[y * 1024 + x] = r.set_mask_bit ? (u16)(value | 0x8000) : value;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
    }
}

/* Advances the upload cursor; returns 1 when the last row has been passed. */
static int advance_upload(void) {
    GpuRegs &r = g_gpu;
    if (++r.vram_write_col >= r.vram_write_w) {
        r.vram_write_col = 0;
        if (++r.vram_write_row >= r.vram_write_h) return 1;
    }
    return 0;
}

// Reads the pixel under the cursor, then advances. After the last pixel it ends the download and
// sets *ended; it never writes 0 there, so the caller must initialise the flag.
static u16 read_download_pixel(int *ended) {
    GpuRegs &r = g_gpu;
    u16 p = gr_vram_read((r.vram_read_x + r.vram_read_col) & 1023, (r.vram_read_y + r.vram_read_row) & 511);
    if (++r.vram_read_col >= r.vram_read_w) {
        r.vram_read_col = 0;
        if (++r.vram_read_row >= r.vram_read_h) {
            r.vram_read_active = 0;
            *ended = 1;
        }
    }
    return p;
}

static void polyline_vertex(u32 word, i32 *x, i32 *y) {
    parse_vertex(word, x, y);
    *x += g_gpu.draw_offset_x;
    *y += g_gpu.draw_offset_y;
}

// A segment is dropped whole, not clipped, when it spans more than 1023 pixels across or 511 down:
// (0,0) to (1023,511) is drawn, (0,0) to (1024,0) is not.
static int segment_in_range(i32 x0, i32 y0, i32 x1, i32 y1) {
    i32 dx = x1 - x0, dy = y1 - y0;
    return (dx < 0 ? -dx : dx) <= 1023 && (dy < 0 ? -dy : dy) <= 511;
}

/* ---------------------------------------------------------------------------------------
 * Word-count table
 * ------------------------------------------------------------------------------------- */
extern "C" int gp0_command_word_count(u8 op) {
    // A positive result is the packet length including the command word, -1 marks a poly-line
    // whose length is unknown in advance, and 0 marks an opcode that gpu_write_gp0 halts on.
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x3F) {
        // Indexed by opcode bits 2 to 4. Opcode 0x2C gives (0x2C >> 2) & 7 = 3, so 9 words. The
        // largest entry, 12, must stay within the 16-word command buffer.
        static const int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return kPoly[(op >> 2) & 7];
    }
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x7F) {
        // Same indexing as polygons: 0x64 gives index 1 and 4 words, 0x68 gives index 2 and 2
        // words.
        static const int kRect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return kRect[(op >> 2) & 7];
    }
    if (op <= 0x9F) return 4;
    // For uploads this counts only the three header words; the pixel words that follow are
    // consumed by state 2 of gpu_write_gp0.
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    if (op <= 0xFE) return 0;
    return 1;
}

/* ---------------------------------------------------------------------------------------
 * Public entry points
 * ------------------------------------------------------------------------------------- */
extern "C" {

void gpu_set_halt_hook(GpuHaltHook hook) { s_halt_hook = hook; }

int gpu_gp0_command_word_count(int opcode) { return gp0_command_word_count((u8)opcode); }
u16 *gpu_get_vram(void) { return g_gpu_vram; }
u16 *gpu_get_vram_ptr(void) { return g_gpu_vram; }
int gpu_get_vram_bytes(void) { return (int)sizeof(g_gpu_vram); }

u16 gpu_vram_peek(int x, int y) {
    // The unsigned casts turn negative coordinates into huge values, so one comparison per axis
    // rejects both ends. Outside VRAM the result is 0, which a caller cannot tell from a pixel
    // holding 0.
    if ((unsigned)x >= 1024u || (unsigned)y >= 512u) return 0;
    return gr_vram_read(x, y);
}

void gpu_get_draw_area(GpuDrawArea *out) {
    if (!out) return;
    out->left = g_gpu.draw_area_left;
    out->top = g_gpu.draw_area_top;
    out->right = g_gpu.draw_area_right;
    out->bottom = g_gpu.draw_area_bottom;
    out->offset_x = g_gpu.draw_offset_x;
    out->offset_y = g_gpu.draw_offset_y;
}

void gpu_ws_frame_state_reset(void) {
    ws_reset_frame_state(s_frame_count);
    gpu_bookkeeping_reset(s_frame_count);
    ws_split_reset();
    ws_fmv_reset();
}

const u32 *gpu_current_packet(int *words, u32 *source) {
    const GpuRegs &r = g_gpu;
    if (words) *words = r.gp0_words_needed < 0 ? 0 : (r.gp0_words_needed > 16 ? 16 : r.gp0_words_needed);
    if (source) *source = r.gp0_cmd_source_addr;
    return r.gp0_cmd_buf;
}

// With clear set, VRAM is zeroed and marked dirty; otherwise its contents survive, which is what
// GP1 00h relies on.
void gpu_reset_state(int clear) {
    ws_reset_frame_state(s_frame_count);
    gpu_bookkeeping_reset(s_frame_count);
    if (clear) {
        std::memset(g_gpu_vram, 0, sizeof(g_gpu_vram));
        gpu_vram_dirty_mark_all();
    }
    gr_init(g_gpu_vram);
    GpuRegs &r = g_gpu;
    // Wipes every register at once, so the non-default values below have to be assigned after this
    // line.
    r = GpuRegs{};
    r.gp0_next_source_addr = r.gp0_cmd_source_addr = 0xFFFFFFFFu;
    gr_set_dither(0);
    ws_split_reset();
    psx_video_timing_set_pal(0);
    r.display_disabled = 1;
    r.h_display_x1 = 0x200;
    r.h_display_x2 = 0xC00;
    r.v_display_y1 = 0x10;
    r.v_display_y2 = 0x100;
    g_gpustat_poll_count = 0;
    ws_fmv_reset();
    g_d24 = GpuDepth24State{};
}

void gpu_init(void) {
    gpu_reset_state(1);
    // Has to follow the reset, which wipes the registers and sets the timing to non-PAL.
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(s_power_on_video_mode);
}

// Takes effect at once and is also remembered for the next gpu_init, so it works whether called
// before or after it.
void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal ? 1 : 0;
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(s_power_on_video_mode);
}

// Holds the address for the next GP0 word. gpu_write_gp0 copies it when a packet's first word
// arrives, so it must be set before that word is written.
void gpu_set_gp0_source(u32 source) { g_gpu.gp0_next_source_addr = source; }

u32 gpu_read_gpustat(void) {
    GpuRegs &r = g_gpu;
    // On every 1000th poll, if PSX_POLLHACK_VBLANK starts with '1', the field bit flips and
    // interrupt 0 (vblank) is raised, so a guest spinning on GPUSTAT sees something change. The
    // environment is consulted only when the first such threshold is reached.
    if (++g_gpustat_poll_count >= 1000) {
        g_gpustat_poll_count = 0;
        if (s_pollhack < 0) {
            const char *v = std::getenv("PSX_POLLHACK_VBLANK");
            s_pollhack = (v && v[0] == '1') ? 1 : 0;
        }
        if (s_pollhack) {
            s_pollhack_vblank_count++;
            r.lcf ^= 1;
            psx_irq_raise(0, 0);
            event_ring_record_aux(10, 16, 0xFFFFFFFFu);
        }
    }
    // Each field is masked to its width before shifting, so an out-of-range register cannot spill
    // into its neighbours.
    u32 s = 0;
    s |= (u32)(r.texpage_x & 15);
    s |= (u32)(r.texpage_y & 1) << 4;
    s |= (u32)(r.semi_transparency & 3) << 5;
    s |= (u32)(r.texpage_colors & 3) << 7;
    s |= (u32)(r.dither_enabled & 1) << 9;
    s |= (u32)(r.draw_to_display & 1) << 10;
    s |= (u32)(r.set_mask_bit & 1) << 11;
    s |= (u32)(r.check_mask_bit & 1) << 12;
    s |= (u32)(r.interlace_field & 1) << 13;
    s |= (u32)(r.reverse_flag & 1) << 14;
    s |= (u32)(r.texture_disable & 1) << 15;
    s |= (u32)(r.hres2 & 1) << 16;
    s |= (u32)(r.hres1 & 3) << 17;
    s |= (u32)(r.vres & 1) << 19;
    s |= (u32)(r.video_mode & 1) << 20;
    s |= (u32)(r.display_depth & 1) << 21;
    s |= (u32)(r.vertical_interlace & 1) << 22;
    s |= (u32)(r.display_disabled & 1) << 23;
    s |= (u32)(r.irq1_flag & 1) << 24;
    s |= (u32)((r.dma_direction & 3) != 0) << 25;
    // Bits 26 and 28, the ready bits for commands and DMA, are constant because GP0 words are
    // handled as they are written. Together with bit 23 for a disabled display they make
    // 0x14800000.
    s |= 1u << 26;
    s |= (u32)(r.vram_read_active & 1) << 27;
    s |= 1u << 28;
    s |= (u32)(r.dma_direction & 3) << 29;
    s |= (u32)(r.lcf & 1) << 31;
    return s;
}

u32 gpu_read_gpuread(void) {
    GpuRegs &r = g_gpu;
    // With no download running, the port repeats the latch: either a GP1 10h answer or the last
    // word downloaded.
    if (!r.vram_read_active) return r.gpuread_latch;
    int ended = 0;
    u32 v = read_download_pixel(&ended);
    // Two pixels per word, the first in the low half. If the first ended the transfer, the high
    // half stays 0: a 3x1 download takes two reads and the second carries one pixel.
    if (!ended) v |= (u32)read_download_pixel(&ended) << 16;
    gpu_diag_c0_result(v, ended);
    r.gpuread_latch = v;
    return v;
}

namespace {
/* Marks GP0 processing for event rings and samplers; restored however the word ends, including
 * a halt hook that unwinds. */
struct ExecPhaseScope {
    int saved;
    ExecPhaseScope() : saved(g_exec_phase) { g_exec_phase = 4; }
    ~ExecPhaseScope() { g_exec_phase = saved; }
    // Not copyable, because a second destructor would write the saved phase back again at the
    // wrong time.
    ExecPhaseScope(const ExecPhaseScope &) = delete;
    ExecPhaseScope &operator=(const ExecPhaseScope &) = delete;
};
} // namespace

// Feeds one word to a state machine: 0 expects a command, 1 collects parameters, 2 takes upload
// pixels, 3 and 4 take flat and shaded poly-lines. A word's meaning depends wholly on the state
// left by earlier words, so callers must deliver them in order.
void gpu_write_gp0(u32 word) {
    GpuRegs &r = g_gpu;
    const ExecPhaseScope phase;
    g_gp0_write_count++;
    switch (r.gp0_state) {
    case 0: {
        u8 op = (u8)(word >> 24);
        int n = gp0_command_word_count(op);
        if (n == 0) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
            gpu_halt(msg);
        }
        // Poly-lines are drawn vertex by vertex as words arrive, since their length is unknown.
        // Bit 28 picks the state: 0x48 goes to 3 (flat), 0x58 to 4 (shaded).
        if (n < 0) {
            r.polyline_semi_trans = (word >> 25) & 1;
            r.polyline_color = r.polyline_prev_c = gpu_color15(word);
            r.polyline_has_prev = 0;
            gr_set_semi_transparency(r.polyline_semi_trans, r.semi_transparency);
            r.gp0_state = (word & (1u << 28)) ? 4 : 3;
            // Counted here because a poly-line never reaches gp0_execute_command.
            g_gp0_draw_count++;
            g_gp0_opcode_count[op]++;
            return;
        }
        r.gp0_cmd_buf[0] = word;
        r.gp0_cmd_source_addr = r.gp0_next_source_addr;
        if (n == 1) {
            r.gp0_words_collected = r.gp0_words_needed = 1;
            gp0_execute_command();
        } else {
            r.gp0_state = 1;
            r.gp0_words_collected = 1;
            r.gp0_words_needed = n;
        }
        return;
    }
    case 1:
        // The & 15 keeps the index inside the 16-word buffer.
        r.gp0_cmd_buf[r.gp0_words_collected++ & 15] = word;
        if (r.gp0_words_collected >= r.gp0_words_needed) {
            // Return to idle before executing, so that gp0_execute_command can select another
            // state without it being overwritten afterwards.
            r.gp0_state = 0;
            gp0_execute_command();
        }
        return;
    case 2: {
        gpu_diag_a0_word(word);
        store_upload_pixel((u16)word);
        int done = advance_upload();
        // The high half is used only if the low pixel did not finish the rectangle. For a 3x1
        // upload the second word stores column 2 and its upper half is padding.
        if (!done) {
            store_upload_pixel((u16)(word >> 16));
            done = advance_upload();
        }
        // Counts whole words as a second stop condition beside the cursor, so the upload is
        // committed by whichever runs out first.
        if (!done && --r.vram_write_remaining <= 0) done = 1;
        if (done) gp0_commit_cpu_to_vram();
        return;
    }
    case 3: {
        // The end marker, for example 0x55555555, is recognised only after two vertices; before
        // that the same word is taken as a vertex.
        if (r.polyline_has_prev >= 2 && (word & 0xF000F000u) == 0x50005000u) {
            r.gp0_state = 0;
            return;
        }
        i32 x, y;
        polyline_vertex(word, &x, &y);
        if (r.polyline_has_prev && segment_in_range(r.polyline_prev_x, r.polyline_prev_y, x, y))
            gr_draw_line(r.polyline_prev_x, r.polyline_prev_y, x, y, r.polyline_color);
        // Updated even when the segment was too long to draw, so the next segment starts from this
        // vertex.
        r.polyline_prev_x = x;
        r.polyline_prev_y = y;
        if (r.polyline_has_prev < 2) r.polyline_has_prev++;
        return;
    }
    case 4: {
        // Here polyline_has_prev is a step counter: 0 awaits the first vertex, whose colour came
        // with the command; 1 awaits a colour; 2 awaits a vertex; 3 awaits a colour or the end
        // marker. A line therefore runs 0, 1, 2, 3, 2, 3 and so on, and can end only after a
        // segment.
        switch (r.polyline_has_prev) {
        case 0:
            polyline_vertex(word, &r.polyline_prev_x, &r.polyline_prev_y);
            r.polyline_prev_c = r.polyline_color;
            r.polyline_has_prev = 1;
            return;
        case 2: {
            i32 x, y;
            polyline_vertex(word, &x, &y);
            if (segment_in_range(r.polyline_prev_x, r.polyline_prev_y, x, y))
                gr_draw_shaded_line(r.polyline_prev_x, r.polyline_prev_y, r.polyline_prev_c, x, y,
                                    r.polyline_color);
            r.polyline_prev_x = x;
            r.polyline_prev_y = y;
            r.polyline_prev_c = r.polyline_color;
            r.polyline_has_prev = 3;
            return;
        }
        case 3:
            if ((word & 0xF000F000u) == 0x50005000u) {
                r.gp0_state = 0;
                return;
            }
            [[fallthrough]];
        default:
            r.polyline_color = gpu_color15(word);
            r.polyline_has_prev = 2;
            return;
        }
    }
    default:
        r.gp0_state = 0;
        return;
    }
}

void gpu_write_gp1(u32 word) {
    GpuRegs &r = g_gpu;
    // Only the low six bits of the command byte count, so 0x40 behaves as 0x00.
    u32 cmd = (word >> 24) & 0x3F;
    u32 p = word & 0xFFFFFF;
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        return;
    case 0x01:
        // Must be tested before the state is cleared, or an interrupted upload would stay open in
        // the renderer. Any partly collected packet or poly-line is dropped.
        if (r.gp0_state == 2) gr_vram_upload_set_open(0);
        r.gp0_state = 0;
        r.gp0_words_collected = r.gp0_words_needed = 0;
        r.vram_write_remaining = 0;
        return;
    case 0x02:
        r.irq1_flag = 0;
        return;
    case 0x03:
        // Switching the display off reveals the margins; clear them so no stale picture shows
        // when it comes back.
        if ((p & 1) && !r.display_disabled && ws_clear_reveal_cfg && ws_mode == 2)
            for (int i = 0; i < ws_fb_n && i < 4; i++)
                gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
        // Stored after the check above, which needs the old value to notice the display going from
        // on to off.
        r.display_disabled = (int)(p & 1);
        return;
    case 0x04:
        r.dma_direction = (int)(p & 3);
        return;
    case 0x05: {
        // X is in the low 10 bits, Y in the next 9: 0x03C140 means x 320, y 240.
        r.display_area_x = (int)(p & 0x3FF);
        r.display_area_y = (int)((p >> 10) & 0x1FF);
        int known = 0;
        for (int i = 0; i < ws_fb_n; i++)
            known |= ws_fb_base[i] == r.display_area_x;
        // Only an unseen x is added; a repeat does not move to the end, so the order is by
        // arrival. When all four slots are full, the oldest is shifted out.
        if (!known) {
            if (ws_fb_n < 4) {
                ws_fb_base[ws_fb_n++] = r.display_area_x;
            } else {
                std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof(ws_fb_base[0]));
                ws_fb_base[3] = r.display_area_x;
            }
        }
        gpu_timeline_note(2, (u32)r.display_area_x, (u32)r.display_area_y);
        return;
    }
    case 0x06:
        r.h_display_x1 = (int)(p & 0xFFF);
        r.h_display_x2 = (int)((p >> 12) & 0xFFF);
        return;
    case 0x07: {
        int y1 = (int)(p & 0x3FF), y2 = (int)((p >> 10) & 0x3FF);
        u32 h = y2 > y1 ? (u32)(y2 - y1) : 0;
        if ((r.display_depth & 1) && g_d24.prev_disp_h && h != g_d24.prev_disp_h) {
            g_d24.upload_x1 = 0;
            g_d24.present_hold = 3;
        }
        r.v_display_y1 = y1;
        r.v_display_y2 = y2;
        // An empty or inverted range is not remembered, so the next change is compared with the
        // last real height.
        if (y2 > y1) g_d24.prev_disp_h = h;
        return;
    }
    case 0x08: {
        r.hres1 = (int)(p & 3);
        r.vres = (int)((p >> 2) & 1);
        r.video_mode = (int)((p >> 3) & 1);
        psx_video_timing_set_pal(r.video_mode);
        int depth = (int)((p >> 4) & 1);
        // Compared before display_depth is overwritten, so only a real depth change clears the
        // extent.
        if (depth != r.display_depth) g_d24.upload_x1 = 0;
        r.display_depth = depth;
        r.vertical_interlace = (int)((p >> 5) & 1);
        if (!r.vertical_interlace) r.interlace_field = 0;
        r.hres2 = (int)((p >> 6) & 1);
        r.reverse_flag = (int)((p >> 7) & 1);
        return;
    }
    case 0x09: {
        // The console accepts this (texture-disable permission); nothing here depends on it.
        static int s_logged;
        if (!s_logged) {
            s_logged = 1;
            std::fprintf(stderr, "velkaroth: GPU GP1(09h) accepted and ignored (word 0x%08X)\n", word);
        }
        return;
    }
    default:
        break;
    }
    // These queries answer through the latch, to be read by gpu_read_gpuread. Unlisted indices
    // leave the previous latch value in place.
    if (cmd >= 0x10 && cmd <= 0x1F) {
        switch (p & 15) {
        case 2:
            r.gpuread_latch = r.texture_window_value;
            break;
        case 3:
            // Y goes above a 10-bit X: top 16 and left 320 give 0x4140.
            r.gpuread_latch = (u32)(r.draw_area_top << 10 | r.draw_area_left);
            break;
        case 4:
            r.gpuread_latch = (u32)(r.draw_area_bottom << 10 | r.draw_area_right);
            break;
        case 5:
            // Offsets are signed and packed as 11-bit two's complement: x -1 and y 2 give 0x7FF |
            // 0x1000 = 0x17FF.
            r.gpuread_latch = ((u32)r.draw_offset_x & 0x7FF) | (((u32)r.draw_offset_y << 11) & 0x3FF800);
            break;
        case 7:
            r.gpuread_latch = 2;
            break;
        case 8:
            r.gpuread_latch = 0;
            break;
        default:
            break;
        }
        return;
    }
    // Reached by 0x0A to 0x0F and 0x20 to 0x3F, after the masking above.
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    gpu_halt(msg);
}

} // extern "C"
