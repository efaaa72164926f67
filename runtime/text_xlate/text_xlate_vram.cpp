// VRAM glyph patches: after every CPU-to-VRAM upload, each patch lying wholly inside the uploaded
// rectangle whose pixels are still the expected source pixels gets its replacement pixels, read
// and written through the renderer facade so that the back ends and texture replacement see it.
#include "gpu.h"
#include "xlate_internal.h"

namespace text_xlate_detail {

namespace {

bool source_stands(const VramPatch &p) {
    for (i32 row = 0; row < p.h; ++row)
        for (i32 col = 0; col < p.w; ++col)
            if (gr_vram_read(p.x + col, p.y + row) != p.src[size_t(row) * size_t(p.w) + size_t(col)])
                return false;
    return true;
}

} // namespace

int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
    int written = 0;
    const i64 right = i64(x) + w, bottom = i64(y) + h;
    for (VramPatch &p : g_vram_patches) {
        if (!force && (p.x < x || p.y < y || p.x + p.w > right || p.y + p.h > bottom)) continue;
        if (!source_stands(p)) continue;
        for (i32 row = 0; row < p.h; ++row)
            for (i32 col = 0; col < p.w; ++col)
                gr_vram_write(p.x + col, p.y + row, p.repl[size_t(row) * size_t(p.w) + size_t(col)]);
        ++p.applied;
        ++written;
    }
    return written;
}

} // namespace text_xlate_detail

using namespace text_xlate_detail;

extern "C" void text_xlate_vram_upload(int x, int y, int w, int h) {
    if (g_vram_patch_n <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}
