// GPU diagnostics for the debug server and load probes: the history of the first CPU-to-VRAM
// transfers and a ring of recent VRAM-to-CPU transfers with the guest context that issued
// them, an on-demand capture of shaded quads, and the entry points of the GP0 word ring that
// this edition does not keep.
#include <cstring>

#include "core/memory.h"
#include "debug.h"
#include "gpu_diag.h"
#include "gpu_internal.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
namespace {

/* Filled in order, never overwritten: the first 128 uploads of the run. */
struct A0Record {
    u16 x, y, w, h;
    u32 first[4];
    // Counts every word reported for the upload, not just the four kept in first.
    u32 words;
    u32 func, r29, r31, r17, r18, r4, r5, frame;
    u32 stack[10];
};

/* Ring of 256; record (count mod 256) is the newest. */
struct C0Record {
    u16 x, y, w, h;
    u32 func, r29, r17;
    u32 first[4];
    u32 results;
    u32 frame;
};

A0Record s_a0[128];
int s_a0_count;
// Entry that receives data words, or -1 when the current upload has no record.
int s_a0_slot = -1;
C0Record s_c0[256];
// Never wrapped, so it gives both the number of transfers seen and, modulo 256, the next slot to
// write.
u64 s_c0_total;
int s_c0_slot = -1;
u8 s_sq_armed;
int s_sq_count;
GpuShadedQuadCapture s_sq[32];

// Registers read as 0 while no CPU state is attached, so a record can still be made then.
u32 reg(int i) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[i] : 0; }

} // namespace

/* ---------------------------------------------------------------------------------------
 * Recording (called by the port code and the decoder)
 * ------------------------------------------------------------------------------------- */
void gpu_diag_a0_begin(int x, int y, int w, int h) {
    // The slot is closed before the full check: once 128 records exist, the words of a later
    // upload are dropped instead of being added to record 127.
    s_a0_slot = -1;
    if (s_a0_count >= 128) return;
    A0Record &r = s_a0[s_a0_count];
    r = A0Record{};
    r.x = (u16)x;
    r.y = (u16)y;
    r.w = (u16)w;
    r.h = (u16)h;
    r.func = g_debug_current_func_addr;
    r.r29 = reg(29);
    r.r31 = reg(31);
    r.r17 = reg(17);
    r.r18 = reg(18);
    r.r4 = reg(4);
    r.r5 = reg(5);
    r.frame = s_frame_count;
    if (debug_cpu_ptr) {
        const u32 sp = r.r29;
        // Offset of the stack pointer within RAM, used only for the range test, as the read takes
        // the guest address itself. A word is read only if all four of its bytes lie inside RAM.
        // With the offset 8 bytes below the end, words 0 and 1 are read and the other eight stay
        // 0.
        const u32 base = sp & g_psx_ram_mask & 0x7FFFFFu;
        for (u32 k = 0; k < 10; k++)
            if (base + 4 * (k + 1) <= g_psx_ram_size) r.stack[k] = psx_read_word(sp + 4 * k);
    }
    s_a0_slot = s_a0_count++;
}

void gpu_diag_a0_word(u32 word) {
    if (s_a0_slot < 0) return;
    A0Record &r = s_a0[s_a0_slot];
    if (r.words < 4) r.first[r.words] = word;
    r.words++;
}

void gpu_diag_c0_begin(int x, int y, int w, int h) {
    // The index is taken before the total is raised, so afterwards the newest record sits at
    // (total - 1) mod 256.
    const int i = (int)(s_c0_total % 256);
    C0Record &r = s_c0[i];
    r = C0Record{};
    r.x = (u16)x;
    r.y = (u16)y;
    r.w = (u16)w;
    r.h = (u16)h;
    r.func = g_debug_current_func_addr;
    r.r29 = reg(29);
    r.r17 = reg(17);
    r.frame = s_frame_count;
    s_c0_total++;
    s_c0_slot = i;
}

void gpu_diag_c0_result(u32 value, int ended) {
    if (s_c0_slot < 0) return;
    C0Record &r = s_c0[s_c0_slot];
    if (r.results < 4) r.first[r.results] = value;
    r.results++;
    // The last result closes the record; any further result is ignored until the next transfer
    // begins.
    if (ended) s_c0_slot = -1;
}

void gpu_diag_shaded_quad(const i32 x[4], const i32 y[4], const u32 colours[4]) {
    // Capture stops at 32 quads but stays armed until the result is fetched.
    if (!s_sq_armed || s_sq_count >= 32) return;
    GpuShadedQuadCapture &q = s_sq[s_sq_count++];
    for (int i = 0; i < 4; i++) {
        q.x[i] = x[i];
        q.y[i] = y[i];
        // Keeps the 24 colour bits and drops the top byte of the word.
        q.colour[i] = colours[i] & 0xFFFFFF;
    }
}

/* ---------------------------------------------------------------------------------------
 * Getters
 * ------------------------------------------------------------------------------------- */
extern "C" {

int gpu_get_a0_count(void) { return s_a0_count; }

// Index 0 is the first upload of the run. A bad index returns 0 and leaves the outputs untouched;
// on success each pointer is written without a null test.
int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, int *word0, int *word1, int *words) {
    if (i < 0 || i >= s_a0_count) return 0;
    const A0Record &r = s_a0[i];
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
    *word0 = (int)r.first[0];
    *word1 = (int)r.first[1];
    *words = (int)r.words;
    return 1;
}

int gpu_get_a0_extra(int i, int *func, int *r29, int *r31, int *r17, u8 stack[40]) {
    if (i < 0 || i >= s_a0_count) return 0;
    const A0Record &r = s_a0[i];
    *func = (int)r.func;
    *r29 = (int)r.r29;
    *r31 = (int)r.r31;
    *r17 = (int)r.r17;
    // Lays the words out low byte first whatever the host's byte order: 0x80012345 becomes 45 23
    // 01 80.
    for (int k = 0; k < 10; k++)
        for (int b = 0; b < 4; b++)
            stack[k * 4 + b] = (u8)(r.stack[k] >> (8 * b));
    return 1;
}

int gpu_get_a0_src(int i, int *r18, int *r4, int *r5, int *frame) {
    if (i < 0 || i >= s_a0_count) return 0;
    const A0Record &r = s_a0[i];
    *r18 = (int)r.r18;
    *r4 = (int)r.r4;
    *r5 = (int)r.r5;
    *frame = (int)r.frame;
    return 1;
}

u64 gpu_get_c0_total(void) { return s_c0_total; }
u64 gpu_get_c0_count(void) { return s_c0_total < 256 ? s_c0_total : 256; }

static const C0Record *c0_at(int i) {
    if (i < 0 || (u64)i >= gpu_get_c0_count()) return nullptr;
    // Index 0 is the oldest record still held. After 300 transfers, index 0 gives 300 mod 256 =
    // slot 44, the oldest, and index 255 gives 555 mod 256 = slot 43, the newest.
    return s_c0_total <= 256 ? &s_c0[i] : &s_c0[(s_c0_total + (u64)i) % 256];
}

int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, int *func, int *r29, int *r17, int *result0,
                       int *result1, int *results) {
    const C0Record *r = c0_at(i);
    if (!r) return 0;
    *x = r->x;
    *y = r->y;
    *w = r->w;
    *h = r->h;
    *func = (int)r->func;
    *r29 = (int)r->r29;
    *r17 = (int)r->r17;
    *result0 = (int)r->first[0];
    *result1 = (int)r->first[1];
    *results = (int)r->results;
    return 1;
}

// A bad index returns 0, which a caller cannot tell from a record made in frame 0.
int gpu_get_c0_frame(int i) {
    const C0Record *r = c0_at(i);
    return r ? (int)r->frame : 0;
}

void gpu_arm_shaded_quad_capture(void) {
    s_sq_armed = 1;
    s_sq_count = 0;
}

// Fetching disarms the capture, so the quads stay put while the caller reads them. The pointer
// refers to the static array, which is refilled after the next arming.
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out) {
    s_sq_armed = 0;
    if (out) *out = s_sq;
    return s_sq_count;
}

void gpu_gp0_ring_set_frozen(int) {}
u32 gpu_gp0_ring_total(void) { return 0; }
u32 gpu_gp0_ring_capacity(void) { return 0; }
u32 gpu_gp0_ring_max_words(void) { return 12; }
int gpu_gp0_ring_dump_frame(int, void *, int) { return 0; }
// With no ring kept, the span is reported as frame 0 to 0.
void gpu_gp0_ring_frame_span(int *first, int *last) {
    if (first) *first = 0;
    if (last) *last = 0;
}

} // extern "C"
