// Guest memory: the backing stores of RAM, scratchpad and BIOS ROM, the decode of a guest address
// into a region, and the six bus accessors with the observers that hook into them (lockstep, data
// shards, render passes, code-change notes, cache isolation). The raw store path also carries the
// few store fix-ups that the SCPH-1001 BIOS and this game's own image need.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/zero_pages.h"
#include "memory_internal.h"
#include "debug.h"
#include "gte.h"
#include "overlays.h"
#include "platform.h"
#include "present.h"

static_assert(std::endian::native == std::endian::little, "guest memory is stored as it lies");

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

// Backing stores. RAM is always 8 MiB so that either active size is one array; every offset
// handed to these arrays is masked inside its store and aligned down to the access width, so no
// access, however misaligned the caller, reaches past the end.
alignas(64) u8 g_psx_ram[PSX_RAM_MAX];
static u8 *const ram = g_psx_ram;
static u8 scratchpad[PSX_SCRATCHPAD_SIZE];
u8 g_psx_bios_rom[PSX_BIOS_SIZE];
static u8 (&bios_rom)[PSX_BIOS_SIZE] = g_psx_bios_rom;
static u32 cache_ctrl; // guest 0xFFFE0130, word accesses only
// COP0 SR inside the host's CPU context; without one a word that stays 0 (stores never isolated),
// so that the store tests read it without asking for null first.
static const u32 s_no_sr = 0;
u32 *g_psx_store_sr = const_cast<u32 *>(&s_no_sr);
static u32 *&sr_ptr = g_psx_store_sr;

constinit PsxNativeKeyed<u32> g_psx_ram_size{0x200000u};
u32 g_psx_ram_mask = 0x1FFFFFu;
u64 g_guest_store_count;
int g_psx_track_last_store;
u32 g_guest_last_store_addr;
u32 g_guest_last_store_val;
PSX_SWITCH_DEFINE(g_host_store_depth);
u32 g_debug_last_store_pc;
u64 g_d44_seq;
PsxD44Record g_d44_ring[32];

static u8 s_ls_op_active;                 // lockstep recording re-entrancy guard
static u32 s_bios_checksum;               // wrapping sum of the image's little-endian words
static int s_ram_8mb_requested;           // takes effect at the next memory_init
static int s_game_fixups;                 // this game's image is running: its store fix-ups apply
static PsxStoreRewrite s_store_rewrite;   // the store sites' rewrite; null: none
static int s_keld_card_evcb_protect = -1; // -1 until the environment has been read

static constexpr u32 kD44Addr = 0x79D44u;
static constexpr u32 kScph1001Crc = 0x37157331u;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

template <u32 S> static inline u32 cut(u32 v) {
    if constexpr (S == 4)
        return v;
    else if constexpr (S == 2)
        return v & 0xFFFFu;
    else
        return v & 0xFFu;
}

template <u32 S> static inline u32 load_le(const u8 *p) {
    if constexpr (S == 4) {
        u32 v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (S == 2) {
        return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8;
    } else {
        return p[0];
    }
}

template <u32 S> static inline void store_le(u8 *p, u32 v) {
    if constexpr (S == 4)
        std::memcpy(p, &v, 4);
    else if constexpr (S == 2) {
        p[0] = static_cast<u8>(v);
        p[1] = static_cast<u8>(v >> 8);
    } else {
        p[0] = static_cast<u8>(v);
    }
}

static inline u32 ram_word(u32 off) { return load_le<4>(ram + (off & (PSX_RAM_MAX - 4))); }

// The arena byte run [phys, +s) when all of it lies inside an arena's used part, else null.
static inline u8 *arena_at(u32 phys, u32 s) {
    if ((phys & 0x1F800000u) == 0x800000u) {
        const u32 used = mod_gpu_dma_memory_used;
        const u32 o = phys - 0x800000u;
        if (used <= PSX_MOD_GPU_DMA_CAP && o <= used && s <= used - o)
            return psx_mod_gpu_dma_memory_ptr() + o;
        return nullptr;
    }
    if (phys >= 0x1F000000u) {
        const u32 used = mod_memory_used;
        const u32 o = phys - 0x1F000000u;
        if (used <= PSX_MOD_MEMORY_CAP && o <= used && s <= used - o) return psx_mod_memory_ptr() + o;
    }
    return nullptr;
}

static inline bool is_expansion1(u32 phys) { return (phys & 0x1F800000u) == 0x1F000000u; }
static inline bool is_scratchpad(u32 phys) { return (phys & 0x1FFFFC00u) == 0x1F800000u; }
static inline bool is_device(u32 phys) { return phys >= 0x1F801000u && phys <= 0x1F803FFFu; }
static inline bool is_bios(u32 phys) { return (phys & 0x1FF80000u) == 0x1FC00000u; }

static inline bool dma_executing() { return g_dma_exec_depth > 0; }

bool psx_memory_store_isolated() {
    return (*sr_ptr & PSX_SR_ISC) && !dma_executing() && g_host_store_depth == 0;
}

void psx_memory_isolated_store(u32 addr, u32 value, u32 width) {
    if (g_ls_mode == 1) ls_shadow_record_unreplayable();
    psx_icache_isc_store(cache_ctrl, addr, value);
    if ((cache_ctrl & 0x81u) == 0x80u)
        for (u32 i = 0; i < width; ++i)
            scratchpad[(addr + i) & 0x3FFu] = static_cast<u8>(value >> (8 * i));
}

static bool keld_card_evcb_protect() {
    if (s_keld_card_evcb_protect < 0) {
        const char *v = std::getenv("PSX_KELD_CARD_EVCB_PROTECT");
        s_keld_card_evcb_protect = (v && v[0] == '1') ? 1 : 0;
    }
    return s_keld_card_evcb_protect != 0;
}

// Word stores that must not land. The game rows drop null-pointer stores to physical 0 that this
// game makes (from its own code and through BIOS calls); they apply only while the host runs this
// game's image. The SCPH-1001 rows guard that BIOS's relocated kernel and shell code and are told
// by the image's CRC and the RAM code itself. All of them wait for the game to start.
static bool word_fixup_drops(u32 off, u32 value) {
    const u32 pc = g_debug_last_store_pc;
    if (off == 0) {
        switch (pc) {
        case 0x80012434u:
        case 0x800125ACu:
        case 0xBFC04E90u:
        case 0xBFC04EF0u:
        case 0xBFC05164u:
        case 0xBFC0D634u:
            return s_game_fixups && fntrace_is_game_started();
        case 0x80056EB4u:
        case 0x800585E4u:
        case 0x80058788u:
        case 0x80059C50u:
            return fntrace_is_game_started() && scph1001_relocated_store(pc);
        default:
            break;
        }
    }
    if (pc == 0x00000F00u) return off <= 0xFu && fntrace_is_game_started() && scph1001_relocated_store(pc);
    if (pc == 0x00001CE4u && value == 0x2000u && off >= 4 && off <= 0x7FFFF7u) {
        // Memory-card event control block: class, status, event kind, mode. The store would flip the
        // status from 0x4000 to 0x2000 under the kernel's feet.
        if (ram_word(off) != 0x4000u || ram_word(off - 4) != 0xF0000011u || ram_word(off + 8) != 0x2000u)
            return false;
        const u32 kind = ram_word(off + 4);
        if (kind != 4 && kind != 0x100u && kind != 0x200u && kind != 0x2000u && kind != 0x8000u) return false;
        return keld_card_evcb_protect() && fntrace_is_game_started() && scph1001_relocated_store(pc);
    }
    return false;
}

static void d44_note(u32 value) {
    PsxD44Record &r = g_d44_ring[g_d44_seq & 31];
    r.seq = g_d44_seq++;
    r.new_value = value;
    r.old_value = ram_word(kD44Addr);
    r.pc = g_debug_last_store_pc;
    r.dma_depth = static_cast<u32>(g_dma_exec_depth);
    r.dma_channel = g_dma_cur_ch;
    r.dma_addr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = s_frame_count;
}

// ---------------------------------------------------------------------------------------------
// Raw decode
// ---------------------------------------------------------------------------------------------

template <u32 S> static inline u32 mmio_read(u32 phys) {
    if constexpr (S == 4)
        return mmio_read32(phys);
    else if constexpr (S == 2)
        return mmio_read16(phys);
    else
        return mmio_read8(phys);
}

template <u32 S> static inline void mmio_write(u32 phys, u32 value) {
    if constexpr (S == 4)
        mmio_write32(phys, value);
    else if constexpr (S == 2)
        mmio_write16(phys, value);
    else
        mmio_write8(phys, value);
}

template <u32 S> static inline u32 raw_read(u32 addr) {
    if constexpr (S == 4)
        if (addr == PSX_CACHE_CTRL_ADDR) return cache_ctrl;
    if (addr >= 0xC0000000u) return 0;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys < PSX_RAM_MAX) {
        const u32 off = phys & g_psx_ram_mask & ~(S - 1);
        const u32 v = load_le<S>(ram + off);
        if constexpr (S == 4)
            if (g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
        return v;
    }
    if (const u8 *a = arena_at(phys, S)) return load_le<S>(a);
    if (is_expansion1(phys)) return cut<S>(0xFFFFFFFFu);
    if (is_scratchpad(phys)) return load_le<S>(scratchpad + (phys & 0x3FFu & ~(S - 1)));
    if (is_device(phys)) return mmio_read<S>(phys);
    if (is_bios(phys)) return load_le<S>(bios_rom + (phys & 0x7FFFFu & ~(S - 1)));
    return 0;
}

template <u32 S> static inline void raw_write(u32 addr, u32 value) {
    value = cut<S>(value);
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        if constexpr (S == 4) {
            g_guest_last_store_addr = addr;
            g_guest_last_store_val = value;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    if (psx_memory_store_isolated()) {
        psx_memory_isolated_store(addr, value, S);
        return;
    }
    if constexpr (S == 4)
        if (addr == PSX_CACHE_CTRL_ADDR) {
            cache_ctrl = value;
            return;
        }
    if (addr >= 0xC0000000u) return;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys < PSX_RAM_MAX) {
        const u32 off = phys & g_psx_ram_mask & ~(S - 1);
        if (s_store_rewrite && !dma_executing() && g_host_store_depth == 0 && ram_store_rewrite_page(off))
            value = cut<S>(s_store_rewrite(g_debug_last_store_pc, off, value, S));
        if constexpr (S == 4) {
            if (word_fixup_drops(off, value)) return;
            if (off == kD44Addr) d44_note(value);
        }
        const u32 pc = (dma_executing() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        parity_trace_note_write(off, S, pc);
        card_data_writes_check(off, value, static_cast<u8>(S));
        dirty_ram_mark_kernel_write(off);
        text_guard_note_write(off, value, S);
        overlay_watch_note_write(off, S);
        if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(off);
        store_le<S>(ram + off, value);
        return;
    }
    if (u8 *a = arena_at(phys, S)) {
        store_le<S>(a, value);
        return;
    }
    if (is_expansion1(phys)) return;
    if (is_scratchpad(phys)) {
        const u32 off = phys & 0x3FFu & ~(S - 1);
        if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(0x1F800000u | off);
        store_le<S>(scratchpad + off, value);
        return;
    }
    if (is_device(phys)) mmio_write<S>(phys, value);
    // BIOS ROM and everything unmapped: dropped.
}

// ---------------------------------------------------------------------------------------------
// Guest accessors: the observers, in a fixed order, around the raw paths
// ---------------------------------------------------------------------------------------------

static inline bool ls_recording_now() {
    return g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0;
}

template <u32 S> static inline u32 guest_read(u32 addr) {
    if (g_ls_mode == 2) return cut<S>(ls_read_hook(addr, S, 0));
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(addr, S);
    if (ls_recording_now()) {
        s_ls_op_active = 1;
        const u32 v = raw_read<S>(addr);
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(addr, S, v);
        return v;
    }
    return raw_read<S>(addr);
}

template <u32 S> static inline void guest_write(u32 addr, u32 value) {
    value = cut<S>(value);
    // A store no observer needs takes the shortcut generated code takes inline.
    if (psx_ram_store_plain(addr) && (S != 4 || psx_ram_word_store_plain_pc())) {
        psx_ram_store_plain_do(addr, value, S);
        return;
    }
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, S);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(addr, S, value);
        return;
    }
    if (g_ds_recording) {
        if (dma_executing())
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(addr, S);
    }
    if (ls_recording_now()) {
        if (!psx_get_in_exception()) ls_write_hook(addr, S, value);
        s_ls_op_active = 1;
        raw_write<S>(addr, value);
        s_ls_op_active = 0;
        return;
    }
    raw_write<S>(addr, value);
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

u32 psx_read_word(u32 addr) { return guest_read<4>(addr); }
u16 psx_read_half(u32 addr) { return static_cast<u16>(guest_read<2>(addr)); }
u8 psx_read_byte(u32 addr) { return static_cast<u8>(guest_read<1>(addr)); }
void psx_write_word(u32 addr, u32 value) { guest_write<4>(addr, value); }
void psx_write_half(u32 addr, u32 value) { guest_write<2>(addr, value); }
void psx_write_byte(u32 addr, u32 value) { guest_write<1>(addr, value); }

u32 psx_read_word_raw(u32 addr) { return raw_read<4>(addr); }
u16 psx_read_half_raw(u32 addr) { return static_cast<u16>(raw_read<2>(addr)); }
void psx_write_word_raw(u32 addr, u32 value) { raw_write<4>(addr, value); }
void psx_write_half_raw(u32 addr, u32 value) { raw_write<2>(addr, value); }
void psx_write_byte_raw(u32 addr, u32 value) { raw_write<1>(addr, value); }
u32 psx_peek_word_untraced(u32 addr) { return raw_read<4>(addr); }

void psx_host_write_word(u32 addr, u32 value) {
    ++g_host_store_depth;
    psx_write_word(addr, value);
    --g_host_store_depth;
}
void psx_host_write_half(u32 addr, u32 value) {
    ++g_host_store_depth;
    psx_write_half(addr, value);
    --g_host_store_depth;
}
void psx_host_write_byte(u32 addr, u32 value) {
    ++g_host_store_depth;
    psx_write_byte(addr, value);
    --g_host_store_depth;
}

int psx_peek_word(u32 addr, u32 *out) {
    if (addr >= 0xC0000000u || (addr & 3u)) return 0;
    const u32 phys = addr & 0x1FFFFFFFu;
    u32 v;
    if (phys < PSX_RAM_MAX)
        v = load_le<4>(ram + (phys & g_psx_ram_mask));
    else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu)
        v = load_le<4>(scratchpad + (phys - 0x1F800000u));
    else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu)
        v = load_le<4>(bios_rom + (phys - 0x1FC00000u));
    else
        return 0;
    if (out) *out = v;
    return 1;
}

u32 psx_guest_read_word(u32 addr) { return psx_read_word(addr); }
u16 psx_guest_read_half(u32 addr) { return psx_read_half(addr); }
u8 psx_guest_read_byte(u32 addr) { return psx_read_byte(addr); }

int psx_mod_set_main_ram_8mb(int on) {
    s_ram_8mb_requested = on != 0;
    return 1;
}
void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }
void psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
}
u32 memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u; }

u8 *memory_get_ram_ptr(void) { return ram; }
u8 *memory_get_scratchpad_ptr(void) { return scratchpad; }
u8 *memory_get_bios_ptr(void) { return bios_rom; }
u32 memory_get_bios_checksum(void) { return s_bios_checksum; }
void memory_set_sr_ptr(u32 *sr) { sr_ptr = sr ? sr : const_cast<u32 *>(&s_no_sr); }
u32 memory_get_sr(void) { return *sr_ptr; }
void memory_clear_low_boot_scratch(void) { std::memset(ram, 0, 16); }
u32 memory_get_cache_ctrl(void) { return cache_ctrl; }
void psx_memory_set_game_fixups(int on) { s_game_fixups = on != 0; }

void memory_set_store_rewrite(PsxStoreRewrite rewrite, const u32 *addresses, int count) {
    s_store_rewrite = rewrite;
    ram_store_rewrite_pages_set(rewrite ? addresses : nullptr, rewrite ? count : 0);
}

int scph1001_relocated_store(u32 pc) {
    if (psx_bios_image.crc32 != kScph1001Crc) return 0;
    const u32 p = pc & 0x1FFFFFFFu;
    u32 rom;
    if (p == 0xF00u || p == 0x1CE4u)
        rom = p + 0xFB00u;
    else if (p >= 0x18000u)
        rom = p - 0x18000u;
    else
        return 0;
    if (p >= PSX_RAM_MAX || rom >= PSX_BIOS_SIZE) return 0;
    return load_le<4>(ram + (p & g_psx_ram_mask & ~3u)) == load_le<4>(bios_rom + (rom & ~3u));
}

void memory_init(const char *bios_path) {
    psx_ram_apply_size_request();
    psx_zero_pages(g_psx_ram, sizeof g_psx_ram); // a fresh process's RAM is clear already
    std::memset(scratchpad, 0, sizeof scratchpad);
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    // A run can end inside a store (the exit code's last byte ends it from the device write), so
    // the recording guard that store raised is dropped with the old machine.
    s_ls_op_active = 0;
    dirty_ram_reset_for_memory_init();

    std::vector<u8> image;
    bool more = false;
    std::string why;
    if (Velkaroth::platform::read_file_head(bios_path, sizeof bios_rom, image, more, why) !=
        Velkaroth::platform::ReadStatus::ok) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", bios_path, why.c_str());
        std::exit(1);
    }
    const size_t got = image.size();
    if (got) std::memcpy(bios_rom, image.data(), got);
    if (got < sizeof bios_rom) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                     static_cast<int>(PSX_BIOS_SIZE));
        std::exit(1);
    }
    u32 sum = 0;
    for (u32 off = 0; off < PSX_BIOS_SIZE; off += 4)
        sum += load_le<4>(bios_rom + off);
    s_bios_checksum = sum;
}

} // extern "C"
