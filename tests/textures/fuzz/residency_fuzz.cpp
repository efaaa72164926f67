// Fuzz target: the residency blob ("PHDR") a save state hands back, loaded into a session over a
// small hash-named pack. A blob taken in saves back byte for byte; a refused one leaves the
// tracking as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hd_session_state.h"

// The renderer is not part of this target.
extern "C" {
void gl_renderer_set_hd_texture_mode(int) {}
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_hd_texture_cached(u64, u64, u32 *, u32 *) { return 0; }
void gl_renderer_render_thread_sync(const char *) {}
}

namespace {

// A session over a pack folder holding the one file "1-2.png", made once per process.
struct Fixture {
    std::filesystem::path root;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-residency-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        std::ofstream(root / "1-2.png") << "x";
        gpu_hd_textures_set_vram(vram.data());
        if (!gpu_hd_textures_configure(root.c_str(), 1, 0, nullptr, 0)) std::abort();
    }
    ~Fixture() {
        gpu_hd_textures_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture fixture;
    gpu_hd_textures_reset_tracking();
    HdTexturePack *pack = hdtex::s_state.session->hd_pack;
    if (!pack) __builtin_trap();
    if (!gpu_hd_textures_residency_load(data, size)) {
        if (hd_texture_pack_tracking_upload_count(pack) != 0) __builtin_trap();
        return 0;
    }
    u8 *blob = nullptr;
    size_t len = 0;
    if (!gpu_hd_textures_residency_save(&blob, &len)) __builtin_trap();
    if (len != size || std::memcmp(blob, data, size) != 0) __builtin_trap();
    std::free(blob);
    gpu_hd_textures_restage();
    return 0;
}
