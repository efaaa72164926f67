// Texupload VRAM-to-VRAM copies: a copy is a write into its destination, except that with
// ConvertCopiesToWrites a copy landing wholly inside an upload re-captures that upload's whole
// area once the copy is done, so that the texture is tracked as the game patched it.
#include "texupload_pack.h"

extern "C" {

// Runs before the copy touches VRAM: dump usage of the uploads it overlaps is finalized, and with
// ConvertCopiesToWrites the areas to capture again are noted for texupload_pack_end_copy, which
// must follow once VRAM holds the result. Returns 0 when the arguments are refused or finalizing
// fails.
int texupload_pack_begin_copy(TexuploadPack *pack, u16 src_x, u16 src_y, u16 dst_x, u16 dst_y, u16 w, u16 h,
                              const u16 *vram, u64 vram_halfwords) {
    if (!pack || !vram || vram_halfwords < TEXUPLOAD_VRAM_HALFWORDS) return 0;
    pack->copy_updates.clear();
    pack->copy_pending = false;
    // Sums are widened to u32 so they cannot wrap at 16 bits. A copy past the 1024x512 edge, such
    // as dst_x 1000 with w 64, only invalidates its destination and leaves nothing pending.
    if (w == 0 || h == 0 || u32(src_x) + w > 1024 || u32(src_y) + h > 512 || u32(dst_x) + w > 1024 ||
        u32(dst_y) + h > 512) {
        texupload_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 0;
    }
    if (!texupload::tracks_uploads(*pack)) {
        texupload_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 1;
    }
    try {
        if (pack->settings.convert_copies_to_writes) {
            const auto inside = [&](const TexuploadPack::Upload &u) {
                return u.x <= dst_x && u.y <= dst_y && dst_x + w <= u.x + u.w && dst_y + h <= u.y + u.h;
            };
            for (const TexuploadPack::Upload &u : pack->uploads) {
                if (!(dst_x < u.x + u.w && u.x < u32(dst_x) + w && dst_y < u.y + u.h && u.y < u32(dst_y) + h))
                    continue;
                // Usage must be dumped before the upload is erased below, because its records
                // describe the texels as they were before the copy.
                if (!texupload::finalize_source(*pack, *u.source, false)) {
                    pack->copy_updates.clear();
                    return 0;
                }
                // Plain numbers are kept rather than the source itself, as the source may be
                // retired before the copy ends.
                if (inside(u))
                    pack->copy_updates.push_back(TexuploadPack::CopyUpdate{
                        u.source->x, u.source->y, u.source->w, u.source->h, u.x, u.y, u.w, u.h, u.splits});
            }
            if (!pack->copy_updates.empty()) {
                std::erase_if(pack->uploads, inside);
                texupload::index_uploads(*pack);
                // The removed uploads' sources go with the invalidation below, or here.
                texupload::retire_unused(*pack);
            }
        }
    } catch (...) {
        pack->copy_updates.clear();
        return 0;
    }
    texupload_pack_invalidate(pack, dst_x, dst_y, w, h);
    // Set last, so texupload_pack_end_copy does nothing after an early return, including the
    // untracked one that answers 1.
    pack->copy_pending = true;
    return 1;
}

int texupload_pack_end_copy(TexuploadPack *pack, const u16 *vram, u64 vram_halfwords) {
    if (!pack || !vram || vram_halfwords < TEXUPLOAD_VRAM_HALFWORDS || !pack->copy_pending) return 0;
    pack->copy_pending = false;
    try {
        for (const TexuploadPack::CopyUpdate &c : pack->copy_updates) {
            // The whole source rectangle is read again from the changed VRAM, while the upload
            // keeps its own rectangle and split count, since the two areas are stored separately.
            TexuploadPack::SourceRef s = texupload::capture_source(*pack, c.src_x, c.src_y, c.src_w, c.src_h,
                                                                   vram, TEXUPLOAD_KIND_UPLOAD);
            if (!s) {
                pack->copy_updates.clear();
                return 0;
            }
            pack->uploads.push_back(TexuploadPack::Upload{std::move(s), c.x, c.y, c.w, c.h, c.splits});
            texupload::index_upload(*pack, pack->uploads.back());
        }
    } catch (...) {
        pack->copy_updates.clear();
        return 0;
    }
    pack->copy_updates.clear();
    ++pack->fast_match_generation;
    ++pack->revision;
    return 1;
}

} // extern "C"
