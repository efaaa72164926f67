// Device-register decode: every access to 0x1F801000-0x1F803FFF first brings the devices up to
// the current cycle, then goes to the device that owns the register, with the lanes each access
// width may reach. The registers without a device module of their own (memory control, RAM size,
// interrupt status and mask) live here, with the trace of interrupt-mask writes.
#include "cdrom.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/timeline.h"
#include "core/timers.h"
#include "debug.h"
#include "gpu.h"
#include "mdec.h"
#include "present.h"
#include "sio.h"
#include "spu.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

u32 mem_ctrl[16];
u32 ram_size_reg;
u32 i_stat;
u32 i_mask; // always within its low 11 bits
u64 g_mmio_access_count;
PsxMmioQuiet g_mmio_quiet;
u64 g_vblank_ack_count;

// Interrupt-mask write ring: imask_trace_idx is the next slot, imask_trace_count every record
// ever written; once the count passes the capacity the oldest records are overwritten.
static constexpr u32 kImaskTraceCap = 4096;
static PsxImaskTraceRecord imask_trace[kImaskTraceCap];
static u32 imask_trace_idx;
static u32 imask_trace_count;
static u32 imask_bit7_set_count;
static u32 imask_bit7_clear_count;

static constexpr u32 kGp0Port = 0x1F801810u;
static constexpr u32 kGp0PacketPc = 0x80050B1Cu; // BIOS shell loop that feeds GP0 from a packet

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static inline u32 half_shift(u32 addr) { return 8u * (addr & 2u); }
static inline u32 byte_shift(u32 addr) { return 8u * (addr & 3u); }
static inline u32 lane16(u32 word, u32 addr) { return (word >> half_shift(addr)) & 0xFFFFu; }
static inline u32 lane8(u32 word, u32 addr) { return (word >> byte_shift(addr)) & 0xFFu; }
static inline u32 put16(u32 word, u32 addr, u32 v) {
    const u32 s = half_shift(addr);
    return (word & ~(0xFFFFu << s)) | ((v & 0xFFFFu) << s);
}
static inline u32 put8(u32 word, u32 addr, u32 v) {
    const u32 s = byte_shift(addr);
    return (word & ~(0xFFu << s)) | ((v & 0xFFu) << s);
}

static inline u32 &mem_ctrl_word(u32 addr) { return mem_ctrl[((addr - 0x1F801000u) >> 2) & 15u]; }

// I_STAT is read after the serial ports have caught up, so a pending acknowledge shows. Only an
// interrupt raised or acknowledged changes it: quiet, unless the port's catch-up counts this read.
static inline u32 read_i_stat() {
    if (!g_psx_render_pass_active) {
        if (sio_countdown_only()) ++g_mmio_quiet.accesses;
        sio_tick(0);
    }
    return i_stat;
}

static inline u32 read_i_mask() {
    ++g_mmio_quiet.accesses;
    return i_mask;
}

static inline bool in_range(u32 addr, u32 lo, u32 hi) { return addr >= lo && addr <= hi; }

// A write can only clear status bits 0..10, and only where it writes 0 inside its lane.
static void interrupt_ack(u32 x, u32 lane_mask) {
    const u32 old = i_stat;
    i_stat = old & (x | ~lane_mask | 0xFFFFF800u);
    if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

static u32 gp0_source() {
    if (debug_cpu_ptr && g_debug_last_store_pc == kGp0PacketPc && scph1001_relocated_store(kGp0PacketPc))
        return psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4u);
    return kGp0Port;
}

// ---------------------------------------------------------------------------------------------
// Decode tables, one function per width and direction
// ---------------------------------------------------------------------------------------------

static u32 decode_read32(u32 a) {
    if (in_range(a, 0x1F801000u, 0x1F80103Cu)) return mem_ctrl_word(a);
    if (in_range(a, 0x1F801040u, 0x1F80105Fu)) return sio_read(a);
    if (a == 0x1F801060u) return ram_size_reg;
    if (a == 0x1F801070u) return read_i_stat();
    if (a == 0x1F801074u) return read_i_mask();
    if ((a & 0x1F803F80u) == 0x1F801080u) return dma_read(a);
    if (in_range(a, 0x1F801100u, 0x1F80112Fu)) return timers_read(a);
    if ((a & 0x1F803FFCu) == 0x1F801800u) return cdrom_read(a);
    if (a == 0x1F801810u) return gpu_read_gpuread();
    if (a == 0x1F801814u) return gpu_read_gpustat();
    if (a == 0x1F801820u || a == 0x1F801824u) return mdec_read(a);
    if ((a & 0x1F803C00u) == 0x1F801C00u) return spu_read(a);
    return 0;
}

static u32 decode_read16(u32 a) {
    if (in_range(a, 0x1F801000u, 0x1F80103Fu)) return lane16(mem_ctrl_word(a), a);
    if ((a & 0x1F803FFCu) == 0x1F801060u) return lane16(ram_size_reg, a);
    if (in_range(a, 0x1F801040u, 0x1F80105Fu)) return sio_read(a) & 0xFFFFu;
    if (in_range(a, 0x1F801070u, 0x1F801072u)) return lane16(read_i_stat(), a);
    if (in_range(a, 0x1F801074u, 0x1F801076u)) return lane16(read_i_mask(), a);
    if (in_range(a, 0x1F801100u, 0x1F80112Fu)) return timers_read(a) & 0xFFFFu;
    if ((a & 0x1F803F80u) == 0x1F801080u) return lane16(dma_read(a & 0x1F8010FCu), a);
    if ((a & 0x1F803FF8u) == 0x1F801820u) return lane16(mdec_read(a & 0x1F801824u), a);
    if ((a & 0x1F803C00u) == 0x1F801C00u) return spu_read(a);
    return 0; // the GPU and CD-ROM ports answer words and bytes only
}

static u32 decode_read8(u32 a) {
    if (in_range(a, 0x1F801000u, 0x1F80103Fu)) return lane8(mem_ctrl_word(a), a);
    if ((a & 0x1F803FFCu) == 0x1F801060u) return lane8(ram_size_reg, a);
    if (in_range(a, 0x1F801070u, 0x1F801073u)) return lane8(read_i_stat(), a);
    if (in_range(a, 0x1F801074u, 0x1F801077u)) return lane8(read_i_mask(), a);
    if (in_range(a, 0x1F801040u, 0x1F80104Fu)) return sio_read(a) & 0xFFu;
    if ((a & 0x1F803F80u) == 0x1F801080u) return lane8(dma_read(a & 0x1F8010FCu), a);
    if ((a & 0x1F803FF8u) == 0x1F801820u) return lane8(mdec_read(a & 0x1F801824u), a);
    if ((a & 0x1F803FFCu) == 0x1F801800u) return cdrom_read(a);
    if (debug_uart_owns(a)) return debug_uart_read8(a);
    return 0; // root counters, GPU and SPU answer wider accesses only
}

static void decode_write32(u32 a, u32 v) {
    if (in_range(a, 0x1F801000u, 0x1F80103Cu))
        mem_ctrl_word(a) = v;
    else if (in_range(a, 0x1F801040u, 0x1F80105Fu))
        sio_write(a, v);
    else if (a == 0x1F801060u)
        ram_size_reg = v;
    else if (a == 0x1F801070u)
        interrupt_ack(v, 0xFFFFFFFFu);
    else if (a == 0x1F801074u)
        interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
    else if ((a & ~0x7Fu) == 0x1F801080u)
        dma_write(a, v);
    else if (in_range(a, 0x1F801100u, 0x1F80112Fu))
        timers_write(a, v);
    else if ((a & ~3u) == 0x1F801800u)
        cdrom_write(a, v);
    else if (a == kGp0Port) {
        gpu_set_gp0_source(gp0_source());
        gpu_write_gp0(v);
    } else if (a == 0x1F801814u)
        gpu_write_gp1(v);
    else if ((a & ~4u) == 0x1F801820u)
        mdec_write(a, v);
    else if ((a & ~0x3FFu) == 0x1F801C00u)
        spu_write(a, v);
}

static void decode_write16(u32 a, u32 value) {
    const u32 v = value & 0xFFFFu;
    const u32 s = half_shift(a);
    if ((a & ~0x3Fu) == 0x1F801000u)
        mem_ctrl_word(a) = put16(mem_ctrl_word(a), a, v);
    else if ((a & ~3u) == 0x1F801060u)
        ram_size_reg = put16(ram_size_reg, a, v);
    else if ((a & ~0x1Fu) == 0x1F801040u)
        sio_write(a, v);
    else if (in_range(a, 0x1F801070u, 0x1F801072u))
        interrupt_ack(v << s, 0xFFFFu << s);
    else if (in_range(a, 0x1F801074u, 0x1F801076u))
        interrupt_write_mask_masked(v << s, 0xFFFFu << s, 16);
    else if (in_range(a, 0x1F801100u, 0x1F80112Fu))
        timers_write(a, v);
    else if ((a & ~0x7Fu) == 0x1F801080u)
        dma_write_masked(a & 0x1F8010FCu, v << s, 0xFFFFu << s);
    else if ((a & ~7u) == 0x1F801820u) {
        const u32 reg = a & 0x1F801824u;
        mdec_write(reg, put16(mdec_read(reg), a, v));
    } else if ((a & ~0x3FFu) == 0x1F801C00u)
        spu_write(a, v);
}

static void decode_write8(u32 a, u32 value) {
    const u32 v = value & 0xFFu;
    const u32 s = byte_shift(a);
    if (debug_uart_owns(a))
        debug_uart_write8(a, v);
    else if ((a & ~0x3Fu) == 0x1F801000u)
        mem_ctrl_word(a) = put8(mem_ctrl_word(a), a, v);
    else if ((a & ~3u) == 0x1F801074u)
        interrupt_write_mask_masked(v << s, 0xFFu << s, 8);
    else if ((a & ~3u) == 0x1F801070u)
        interrupt_ack(v << s, 0xFFu << s);
    else if ((a & ~3u) == 0x1F801060u)
        ram_size_reg = put8(ram_size_reg, a, v);
    else if ((a & ~0x1Fu) == 0x1F801040u)
        sio_write(a & 0x1F80105Cu, v);
    else if ((a & ~0x7Fu) == 0x1F801080u)
        dma_write_masked(a & 0x1F8010FCu, v << s, 0xFFu << s);
    else if (in_range(a, 0x1F801100u, 0x1F80112Fu)) {
        const u32 reg = a & 0x1F80113Cu;
        timers_write(reg, put8(timers_read(reg), a, v));
    } else if ((a & ~7u) == 0x1F801820u) {
        const u32 reg = a & 0x1F801824u;
        mdec_write(reg, put8(mdec_read(reg), a, v));
    } else if ((a & ~3u) == 0x1F801800u)
        cdrom_write(a, v);
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

// Reads pass the render-pass gate first: a refused read costs nothing and counts nothing.
// A read of the DMA registers or of I_STAT and I_MASK changes nothing: the next-event answer
// still holds after it (the serial port's tick before I_STAT, where it moves the port, touches
// it). Most other reads do change something (a FIFO pops, a flag clears).
template <int W> static inline bool read_gate(u32 addr) {
    if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(addr, W)) return false;
    psx_devices_mmio_sync();
    if ((addr & 0x1FFFFF80u) != 0x1F801080u && (addr & 0x1FFFFFF8u) != 0x1F801070u) psx_timeline_changed();
    ++g_mmio_access_count;
    return true;
}

static inline void write_prologue(u32 addr, u32 value, int width) {
    psx_devices_mmio_sync();
    psx_timeline_changed();
    ++g_mmio_access_count;
    debug_server_trace_mmio_write(addr, value, width);
}

// A write can bring a device event nearer (a counter target, a DMA start): the deadline computed
// before the write would serve it late.
static inline void write_epilogue() {
    psx_timeline_changed();
    if (!g_psx_guest_time_frozen && !psx_in_device_service) psx_devices_recompute_deadline();
}

extern "C" {

u32 mmio_read32(u32 phys) {
    if (!read_gate<4>(phys)) return 0;
    const u32 v = decode_read32(phys);
    debug_server_trace_mmio_read(phys, v, 4);
    return v;
}

u16 mmio_read16(u32 phys) {
    if (!read_gate<2>(phys)) return 0;
    const u32 v = decode_read16(phys);
    debug_server_trace_mmio_read(phys, v, 2);
    return static_cast<u16>(v);
}

u8 mmio_read8(u32 phys) {
    if (!read_gate<1>(phys)) return 0;
    const u32 v = decode_read8(phys);
    debug_server_trace_mmio_read(phys, v, 1);
    return static_cast<u8>(v);
}

void mmio_write32(u32 phys, u32 value) {
    write_prologue(phys, value, 4);
    decode_write32(phys, value);
    write_epilogue();
}

void mmio_write16(u32 phys, u32 value) {
    write_prologue(phys, value & 0xFFFFu, 2);
    decode_write16(phys, value);
    write_epilogue();
}

void mmio_write8(u32 phys, u32 value) {
    write_prologue(phys, value & 0xFFu, 1);
    decode_write8(phys, value);
    write_epilogue();
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, u8 source) {
    psx_timeline_changed(); // the serial port's card hand-off follows I_MASK
    const u32 old = i_mask;
    const u32 merged = old ^ (lane_mask & (value ^ old));
    i_mask = merged & 0x7FFu;
    const u8 enabled = (lane_mask & 0x80u) && (value & 0x80u) && !(old & 0x80u);
    const u8 disabled = (old & 0x80u) && !(merged & 0x80u);
    imask_trace[imask_trace_idx] = PsxImaskTraceRecord{old,
                                                       i_mask,
                                                       g_debug_current_func_addr,
                                                       g_debug_last_store_pc,
                                                       source,
                                                       enabled,
                                                       disabled,
                                                       static_cast<u8>(psx_get_in_exception() != 0)};
    if (enabled) ++imask_bit7_set_count;
    if (disabled) ++imask_bit7_clear_count;
    imask_trace_idx = (imask_trace_idx + 1) % kImaskTraceCap;
    ++imask_trace_count;
    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

void render_pass_mmio_write(u32 addr, u32 value, int width) {
    if (width == 2)
        mmio_write16(addr, value);
    else if (width == 4)
        mmio_write32(addr, value);
    else
        mmio_write8(addr, value);
}

const PsxImaskTraceRecord *memory_get_imask_trace(u32 *next_index, u32 *count) {
    if (next_index) *next_index = imask_trace_idx;
    if (count) *count = imask_trace_count;
    return imask_trace;
}

u32 memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
u32 memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

} // extern "C"
