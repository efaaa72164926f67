/* Guest memory: backing stores, address decode, the six bus accessors, the device-register
 * decode and the two mod memory arenas.
 *
 * Index
 *   [SECTION] Regions and state
 *   [SECTION] Bus accessors
 *   [SECTION] Set-up and queries
 *   [SECTION] Device-register decode
 *   [SECTION] Mod memory arenas and render-pass stores
 */
#ifndef PSX_CORE_MEMORY_H
#define PSX_CORE_MEMORY_H

#include "psx_types.h"
#include "core/switch_rows.h"
#include "core/native_key.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Regions and state ------------------------------------------------------------- */

#define PSX_RAM_MAX 0x800000u
/* The address bits of which any set keeps a guest access of `size` bytes (1, 2 or 4) off the
 * main-RAM fast paths: a physical address from PSX_RAM_MAX on (a power of two), or one that is not
 * a multiple of the size (the CPU's address error, which the slow ways report). One test of both. */
#define PSX_RAM_FAST_MISS(size) ((0x1FFFFFFFu & ~(PSX_RAM_MAX - 1u)) | ((size) - 1u))
#define PSX_SCRATCHPAD_SIZE 0x400u
#define PSX_BIOS_SIZE 0x80000u
#define PSX_MOD_MEMORY_CAP 0x100000u
#define PSX_MOD_GPU_DMA_CAP 0x800000u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u

/* Main RAM's 8 MiB backing store (the inline fast paths index it directly). */
extern u8 g_psx_ram[PSX_RAM_MAX];
/* The BIOS ROM's 512 KiB (generated BIOS code reads its words directly). */
extern u8 g_psx_bios_rom[PSX_BIOS_SIZE];
extern PsxNativeKeyed<u32> g_psx_ram_size; /* 0x200000 or 0x800000 (core/native_key.h) */
extern u32 g_psx_ram_mask;          /* 0x1FFFFF or 0x7FFFFF */
extern u64 g_guest_store_count;     /* every raw store, dropped ones included */
extern int g_psx_track_last_store;  /* last-store tracker switch (idle skip) */
extern u32 g_guest_last_store_addr; /* word stores: address; narrower: 0xFFFFFFFF */
extern u32 g_guest_last_store_val;
/* g_host_store_depth: a switch (core/switch_rows.h); host stores in progress */
extern u32 g_debug_last_store_pc;   /* guest PC of the last store, set by generated code */
extern u64 g_d44_seq;               /* word-0x79D44 watch */

typedef struct PsxD44Record {
    u64 seq;
    u32 new_value, old_value, pc, dma_depth, dma_channel, dma_addr, dma_bcr, frame;
} PsxD44Record;
extern PsxD44Record g_d44_ring[32];

/* [SECTION] Bus accessors ----------------------------------------------------------------- */

/* The six bus slots, in the order the host stores them in CPUState. */
u32 psx_read_word(u32 addr);
void psx_write_word(u32 addr, u32 value);
u16 psx_read_half(u32 addr);
void psx_write_half(u32 addr, u32 value);
u8 psx_read_byte(u32 addr);
void psx_write_byte(u32 addr, u32 value);

/* Raw paths: no lockstep, shard or render-pass hooks. */
u32 psx_read_word_raw(u32 addr);
u16 psx_read_half_raw(u32 addr);
void psx_write_word_raw(u32 addr, u32 value);
void psx_write_half_raw(u32 addr, u32 value);
void psx_write_byte_raw(u32 addr, u32 value);
u32 psx_peek_word_untraced(u32 addr);

/* Host stores: as guest stores, but never cache-isolated. */
void psx_host_write_word(u32 addr, u32 value);
void psx_host_write_half(u32 addr, u32 value);
void psx_host_write_byte(u32 addr, u32 value);

/* Side-effect-free word peek of RAM, scratchpad or BIOS ROM; 0 for anything else. */
int psx_peek_word(u32 addr, u32 *out);

u32 psx_guest_read_word(u32 addr);
u16 psx_guest_read_half(u32 addr);
u8 psx_guest_read_byte(u32 addr);

/* [SECTION] Set-up and queries ------------------------------------------------------------ */

void memory_init(const char *bios_path); /* exits with status 1 on a bad BIOS file */
int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
u32 memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
u8 *memory_get_ram_ptr(void);        /* 8 MiB backing store */
u8 *memory_get_scratchpad_ptr(void); /* 1 KiB */
u8 *memory_get_bios_ptr(void);       /* 512 KiB */
u32 memory_get_bios_checksum(void);
void memory_set_sr_ptr(u32 *sr);
extern u32 *g_psx_store_sr; /* the SR memory_set_sr_ptr gave (never null); stores test its cache isolation */
u32 memory_get_sr(void);
void memory_clear_low_boot_scratch(void);
u32 memory_get_cache_ctrl(void);
/* 1 when the SCPH-1001 image is active and the RAM code at pc still equals the ROM code it was
 * copied from (kernel at ROM + 0xFB00 for 0xF00 and 0x1CE4, shell at ROM - 0x18000 otherwise). */
int scph1001_relocated_store(u32 pc);

/* Enables the store fix-ups for this game's own image (set by the host from the game
 * description); other programs never have their stores dropped. */
void psx_memory_set_game_fixups(int on);

/* Store sites: the guest's RAM stores to the given addresses (KSEG views alike) pass through
 * rewrite, which gets the store's PC (g_debug_last_store_pc), its RAM offset, value and width in
 * bytes and returns the value to store. Their pages take the bus's store path while it is set, in
 * generated code as interpreted; DMA and host stores are left alone. Null removes it. */
typedef u32 (*PsxStoreRewrite)(u32 pc, u32 off, u32 value, u32 width);
void memory_set_store_rewrite(PsxStoreRewrite rewrite, const u32 *addresses, int count);

/* [SECTION] Device-register decode -------------------------------------------------------- */

extern u32 mem_ctrl[16];
extern u32 ram_size_reg;
extern u32 i_stat;
extern u32 i_mask;
extern u64 g_mmio_access_count;
extern u64 g_vblank_ack_count;

typedef struct PsxImaskTraceRecord {
    u32 old_mask, new_mask, func, last_store_pc;
    u8 source, bit7_enabled, bit7_disabled, in_exception;
} PsxImaskTraceRecord;

u32 mmio_read32(u32 phys);
u16 mmio_read16(u32 phys);
u8 mmio_read8(u32 phys);
void mmio_write32(u32 phys, u32 value);
void mmio_write16(u32 phys, u32 value);
void mmio_write8(u32 phys, u32 value);
void interrupt_write_mask_masked(u32 value, u32 lane_mask, u8 source);
void render_pass_mmio_write(u32 addr, u32 value, int width);
const PsxImaskTraceRecord *memory_get_imask_trace(u32 *next_index, u32 *count);
u32 memory_get_imask_bit7_set_count(void);
u32 memory_get_imask_bit7_clear_count(void);

/* [SECTION] Mod memory arenas and render-pass stores -------------------------------------- */

extern u32 mod_memory_used;
extern u32 mod_gpu_dma_memory_used;
extern u64 g_render_pass_dropped_writes[6];
/* A store into an arena that the journal could not save was dropped: the running pass cannot be
 * undone exactly, so its engine must roll it back instead of committing (and clear the mark). */
extern int g_render_pass_store_failed;
extern u64 g_render_pass_journal_drops; /* such stores, for the whole run */

u32 psx_mod_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_resolve_address(u32 addr);
int psx_mod_gpu_dma_memory_contains(u32 addr, u32 len);
u32 psx_gpu_packet_key(u32 addr);
u8 *psx_mod_memory_ptr(void);         /* backing store of the mod memory arena */
u8 *psx_mod_gpu_dma_memory_ptr(void); /* backing store of the GPU-DMA arena */
u32 psx_mod_memory_snapshot_bytes(void);
u32 psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(u8 *buf);
int psx_mod_memory_snapshot_validate(const u8 *buf, u32 size);
int psx_mod_memory_snapshot_read(const u8 *buf, u32 size);
void render_pass_store(u32 addr, u32 value, u32 width);
void render_pass_mod_arenas_rollback(void);
void render_pass_journal_test_support_limit(u32 entries); /* tests: 0 lifts the limit */
u64 render_pass_mod_arenas_hash(void);

PSX_EXTERN_C_END

#endif
