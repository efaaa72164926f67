// Recording fakes of the GPU, CD-ROM, SPU and MDEC entry points the DMA controller calls, with
// inert versions of the rest of their entry points so the runtime group links without them.
#include "dma_fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "mdec.h"
#include "overlays.h"
#include "spu.h"

namespace dmafake {
// The single record behind the fakes: tests fill its inputs and read back what the controller sent
// through dev(). The using declaration below lets the extern "C" functions reach it.
static Devices s_dev;
// The address last announced by gpu_set_gp0_source. It is stamped on each GP0 word that follows
// until another one is announced.
static u32 s_gp0_source;
Devices &dev() { return s_dev; }
void reset() {
    // Assigning a fresh Devices empties the queues and recordings and puts the counters back to
    // their defaults.
    s_dev = Devices{};
    s_gp0_source = 0;
}
} // namespace dmafake

using dmafake::s_dev;

i32 ws_fb_base[4];
int ws_fb_n;
// The conversion wraps, so the stamp starts at 4294966296, which is 1000 below 2 to the 32nd.
u32 ws_sust_ovh_stamp = static_cast<u32>(-1000);

extern "C" {
// GPU
u32 gpu_read_gpuread(void) { return s_dev.gpuread_next++; }
u32 gpu_read_gpustat(void) { return 0; }
void gpu_set_gp0_source(u32 addr) { dmafake::s_gp0_source = addr; }
// Adds one element to each of two lists, so the word at an index in gp0 was written at the cycle
// found at the same index in gp0_cycles.
void gpu_write_gp0(u32 word) {
    s_dev.gp0.push_back({dmafake::s_gp0_source, word});
    s_dev.gp0_cycles.push_back(psx_cycle_count);
}
void gpu_write_gp1(u32) {}
void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
void gpu_vblank_flush_present(void) {}
void gpu_get_display_info(GpuDisplayInfo *info) { std::memset(info, 0, sizeof *info); }
// The debug server's transfer histories: none kept.
int gpu_get_a0_count(void) { return 0; }
int gpu_get_a0_history(int, int *, int *, int *, int *, int *, int *, int *) { return 0; }
int gpu_get_a0_extra(int, int *, int *, int *, int *, u8 *) { return 0; }
int gpu_get_a0_src(int, int *, int *, int *, int *) { return 0; }
u64 gpu_get_c0_total(void) { return 0; }
u64 gpu_get_c0_count(void) { return 0; }
int gpu_get_c0_history(int, int *, int *, int *, int *, int *, int *, int *, int *, int *, int *) { return 0; }
int gpu_get_c0_frame(int) { return 0; }
int gpu_render_projective_enabled(void) { return 0; } // the GTE asks it
// The rest of what the widescreen layer asks: no drawing area, no wide surface, no movie.
void gpu_get_draw_area(GpuDrawArea *out) { *out = GpuDrawArea{}; }
#include "../fakes/gpu_widescreen_stubs.inc"
// The device diagnostics the debug server's device commands read: none kept.
#include "../fakes/debug/debug_cdrom_stubs.inc"
#include "../fakes/debug/debug_sound_stubs.inc"
int mdec_recently_active(int) { return 0; }

// CD-ROM
u8 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}
void cdrom_advance(u32) {}
// The largest u32, so no CD-ROM interrupt ever appears to be near.
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int cdrom_countdown_only(void) { return 0; }
// Takes words in the order the test queued them. An empty queue gives 0, which looks the same as a
// queued zero, so tests that care should use nonzero or numbered words.
u32 cdrom_dma_read(void) {
    if (s_dev.cd_data.empty()) return 0;
    const u32 w = s_dev.cd_data.front();
    s_dev.cd_data.pop_front();
    return w;
}
// Readiness follows from the queue itself: a transfer finds no more data once it is drained, and
// can go on when the test pushes more.
int cdrom_dma_ready(void) { return !s_dev.cd_data.empty(); }
u32 cdrom_dma_words_ready(void) { return static_cast<u32>(s_dev.cd_data.size()); }
u32 cdrom_dma_sector_word_count(void) { return s_dev.cd_sector_words; }
i32 cdrom_get_setloc_lba(void) { return s_dev.cd_lba; }
int cdrom_load_in_progress(void) { return 0; }
i32 cdrom_notify_game_started(void) { return 1; }
void cdrom_debug_snapshot(CdromDebugState *out) { *out = s_dev.cd_debug; }
int cdrom_trace_can_repeat(u32) { return 0; }
void cdrom_trace_repeat(u32, u64, u32) {}
// No disc roster, for the host's disc tray.
i32 cdrom_disc_roster_count(void) { return 0; }
const char *cdrom_disc_roster_path(i32) { return nullptr; }
i32 cdrom_disc_selected(void) { return 0; }
int cdrom_disc_select(i32) { return 0; }
void debug_force_cd_reinsert(void) {}

// SPU
u16 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
u16 spu_ctrl_read(void) { return 0; }
int spu_ctrl_changes_forget(void) { return 1; } // it never changes
// Returns consecutive values, so a lost, repeated or reordered read shows up in the data.
u32 spu_dma_read(void) { return s_dev.spu_read_next++; }
void spu_dma_write(u32 word) { s_dev.spu_in.push_back(word); }
void audio_trace_event(u32, i32, u32) {}

// MDEC
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
int mdec_dma_read_ready(void) { return s_dev.mdec_out_left > 0; }
u32 mdec_dma_read_word(void) {
    // The check keeps the unsigned count from wrapping below zero. The word value still advances
    // when nothing is left.
    if (s_dev.mdec_out_left) --s_dev.mdec_out_left;
    return s_dev.mdec_out_next++;
}
// Offers at most one run at a time: with 40 words left and a run of 32 it answers 32, and then 8
// once those are read.
u32 mdec_dma_read_words_left(void) { return std::min(s_dev.mdec_out_left, s_dev.mdec_out_run); }
int mdec_dma_write_ready(void) { return s_dev.mdec_in_ready; }
u32 mdec_dma_write_words_quiet(void) { return s_dev.mdec_in_quiet; }
void mdec_dma_write_word(u32 word) { s_dev.mdec_in.push_back(word); }
// The notes are tagged 1 and 2 for the start and end of input, 3 and 4 for output. Only the end
// notes add a word count, so the counts in mdec_note_words pair with the tags 2 and 4 in order.
void mdec_debug_dma_in_start(u32 addr) { s_dev.mdec_notes.push_back({1, addr}); }
void mdec_debug_dma_in_end(u32 addr, u32 words) {
    s_dev.mdec_notes.push_back({2, addr});
    s_dev.mdec_note_words.push_back(words);
}
void mdec_debug_dma_out_start(u32 addr) { s_dev.mdec_notes.push_back({3, addr}); }
void mdec_debug_dma_out_end(u32 addr, u32 words) {
    s_dev.mdec_notes.push_back({4, addr});
    s_dev.mdec_note_words.push_back(words);
}

// Native overlays: only the capture notes matter here.
void overlay_capture_before_dma(u32 addr, u32 len) { s_dev.captures.push_back({true, addr, len, 0}); }
// Keeps the first word of the data, so a test can tell what the bytes held at the moment of the
// call. At least four bytes must be readable; memcpy lets them have any alignment.
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *bytes) {
    u32 w;
    std::memcpy(&w, bytes, 4);
    s_dev.captures.push_back({false, addr, len, w});
}

// Accepts the whole batch and appends it to the same list as the single-word write, so a test sees
// one stream whichever way the words arrive.
u32 mdec_dma_write_words(const u32 *src, u32 count) {
    s_dev.mdec_in.insert(s_dev.mdec_in.end(), src, src + count);
    return count;
}
}

// The RAM size request is reset and applied before memory is cleared, and the clear covers
// PSX_RAM_MAX whatever the size in use. DPCR is written last, so the channels are enabled on a
// freshly initialised controller.
void DmaTest::SetUp() {
    dmafake::reset();
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_MAX);
    i_stat = 0;
    i_mask = 0;
    psx_cycles_reset_for_boot();
    g_psx_render_pass_active = 0;
    psx_in_device_service = 0;
    dma_init();
    dma_write(kDpcr, kDpcrAllOn);
}

// The render-pass and device-service flags are globals shared by the whole process, so a test that
// sets them must not leave them to the next.
void DmaTest::TearDown() {
    g_psx_render_pass_active = 0;
    psx_in_device_service = 0;
    dma_init();
}

// Writes straight into RAM, past the DMA registers. The mask wraps the address into 2 MB and
// aligns it down to a word: 0x80100013 becomes offset 0x100010.
void DmaTest::poke(u32 addr, u32 value) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFCu), &value, 4); }
// Uses the same mask as poke, so an address reads back the word poked through any of its mirrors.
u32 DmaTest::peek(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFCu), 4);
    return v;
}
// Goes through the controller's own register write, so its side effects happen too: a CHCR value
// can start a transfer, and even finish it, before this returns.
void DmaTest::reg(u32 addr, u32 value) { dma_write(addr, value); }
u32 DmaTest::reg(u32 addr) { return dma_read(addr); }
// Bit 24 of CHCR is set while the channel has a transfer in progress and cleared on completion.
bool DmaTest::busy(int ch) { return (dma_read(kChcr(ch)) >> 24) & 1u; }
