// The devices' side of the host interface for plugin code: the sound processor, VRAM image
// uploads, the display size, texture packs, CD-ROM DMA and resident CD reads. Each entry checks its
// arguments, refuses with 0 inside a host-output scope and forwards to the owning device.
#include <cstdio>

#include "cdrom.h"
#include "core/dma.h"
#include "core/memory.h"
#include "gpu.h"
#include "mod_runtime_internal.h"
#include "spu.h"
#include "textures.h"

namespace VelkarothV4 {
namespace {

struct ResidentRead {
    u32 guest_addr;
    u32 bytes;
    u32 lba;
    const u8 *data;
};
int resident_cd_copy(void *user) {
    if (in_host_output_scope()) return 0;
    const auto *r = static_cast<const ResidentRead *>(user);
    return dma_host_cdrom_write(r->guest_addr, r->data, r->bytes, i32(r->lba));
}

} // namespace
} // namespace VelkarothV4

using VelkarothV4::in_host_output_scope;
using VelkarothV4::ram_range_ok;

extern "C" {

// [SECTION] CD-ROM DMA ----------------------------------------------------------------------

// The bytes land as if the CD-ROM DMA channel had delivered them (tag: the LBA for the log, or -1).
int psx_mod_dma_write_ram(u32 addr, const void *data, u32 len, int tag) {
    if (in_host_output_scope()) return 0;
    return dma_host_cdrom_write(addr, data, len, tag);
}

// [SECTION] Sound processor -----------------------------------------------------------------

int psx_mod_spu_sample_bank(u32 bank, const void *data, u32 len) {
    return in_host_output_scope() ? 0 : spu_register_sample_bank(bank, static_cast<const u8 *>(data), len);
}
int psx_mod_spu_bind_voice_bank(u32 voice, u32 bank) {
    return in_host_output_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}
int psx_mod_spu_private_voice_play(u32 voice, u32 bank, const void *params, u32 mode) {
    return in_host_output_scope()
               ? 0
               : spu_private_voice_play(voice, bank, static_cast<const u16 *>(params), mode);
}
void psx_mod_spu_private_voice_stop(u32 voice_mask) {
    if (!in_host_output_scope()) spu_private_voice_stop(voice_mask);
}
int psx_mod_spu_private_voice_volume(u32 voice, i16 left, i16 right) {
    return in_host_output_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}
u32 psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(u32 spu_addr, u32 guest_addr, u32 bytes, int restore) {
    if (in_host_output_scope() || (guest_addr & 3u) || (spu_addr & 7u) || spu_addr > 0x7FFFFu ||
        bytes > 0x80000u || (bytes & 3u) || !ram_range_ok(guest_addr, bytes))
        return 0;
    spu_write(0x1F801DA6u, spu_addr / 8);
    const u32 ctrl = spu_ctrl_read() & 0xFFCFu;
    spu_write(0x1F801DAAu, ctrl | 0x20u); // transfer mode 2: DMA write
    for (u32 offset = 0; offset < bytes; offset += 4)
        spu_dma_write(psx_mod_read_word(guest_addr + offset));
    if (restore) spu_write(0x1F801DAAu, ctrl);
    return 1;
}

// [SECTION] GPU and display -----------------------------------------------------------------

int psx_mod_psyq_load_image(u32 x, u32 y, u32 w, u32 h, u32 addr) {
    if (in_host_output_scope() || (addr & 3u) || w == 0 || h == 0 || (x | (w - 1)) > 1023u ||
        (y | (h - 1)) > 511u || addr > 0xBFFFFFFFu)
        return 0;
    const u32 size = memory_get_ram_bytes();
    const u32 p = addr & 0x1FFFFFFCu;
    const u32 words = (w * h + 1) / 2;
    if (p >= size || 4 * words > size - p) return 0;
    gpu_set_gp0_source(addr);
    gpu_write_gp1(0x04000000u); // DMA direction off
    gpu_write_gp0(0x01000000u); // clear the texture cache
    gpu_write_gp0(0xA0000000u); // copy a rectangle to VRAM
    gpu_write_gp0(x | (y << 16));
    gpu_write_gp0(w + (h << 16));
    for (u32 i = 0; i < words; ++i) {
        gpu_set_gp0_source(addr + 4 * i);
        gpu_write_gp0(psx_mod_read_word(addr + 4 * i));
    }
    if (w * h > 30) gpu_write_gp1(0x04000002u); // DMA direction CPU to GP0, as the SDK leaves it
    return 1;
}

u32 psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return u32(info.width);
}
u32 psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return u32(info.height);
}

// [SECTION] Texture replacement -------------------------------------------------------------

int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping) {
    char path[4096];
    if (!psx_mod_current_resource_path(resource, path, sizeof path)) {
        std::fprintf(stderr, "velkaroth: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = "";
    if (!gpu_hd_textures_configure(path, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "velkaroth: HD textures: %s\n", error);
        return 0;
    }
    std::printf("velkaroth: HD textures: %s (replacements %s, dumping %s)\n", path,
                replacements ? "on" : "off", dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !diag.root[0]) return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = "";
    if (const int r = gpu_hd_textures_reload(error, sizeof error)) return r;
    std::fprintf(stderr, "velkaroth: HD textures: %s\n", error);
    return 0;
}

// [SECTION] Resident CD service -------------------------------------------------------------

int psx_mod_resident_cd_read(u32 guest_addr, const u8 *data, u32 lba, u32 count) {
    if ((guest_addr & 3u) || count == 0 || count > 0x1FFFFFu || !data || in_host_output_scope()) return 0;
    VelkarothV4::ResidentRead request{guest_addr, count * 2048u, lba, data};
    return cdrom_resident_complete_read(lba, count, data + u64(count - 1) * 2048u,
                                        VelkarothV4::resident_cd_copy, &request);
}

int psx_mod_resident_cd_sector(u32 lba, const u8 sector[2048]) {
    return in_host_output_scope() ? 0 : cdrom_resident_feed_sector(lba, sector);
}
}
