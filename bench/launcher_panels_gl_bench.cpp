// The game panel's cover gallery on a real GL context (run it under an X server): eight
// 1,024 x 1,024 PNG covers decoded and uploaded as the first frame of a disc loads them (target:
// at most 250 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher.h"
#include "launcher_platform.h"
#include "panels.h"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "third_party_begin.h"
#include <stb/stb_image_write.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

bool load(LauncherTexture *t, const char *path) {
    *t = LauncherTexture{};
    launcher_texture_load(t, path);
    return t->tex != 0;
}

void BM_ArtworkGallery(benchmark::State &state) {
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, "Gallery bench", 640, 480)) {
        state.SkipWithError("no window");
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "launcher_gallery_bench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::string> paths;
    std::vector<unsigned char> px(1024 * 1024 * 4);
    for (int i = 0; i < 8; ++i) {
        for (size_t k = 0; k < px.size(); ++k)
            px[k] = static_cast<unsigned char>((k * 131 + size_t(i) * 7) >> 5);
        paths.push_back(tmpl + "/cover" + std::to_string(i) + ".png");
        stbi_write_png(paths.back().c_str(), 1024, 1024, 4, px.data(), 1024 * 4);
    }
    for (auto _ : state) {
        std::vector<LauncherTexture> got = gallery_load_textures(paths, load, launcher_texture_free);
        if (got.size() != 8) state.SkipWithError("a cover did not load");
        state.PauseTiming();
        for (LauncherTexture &t : got)
            launcher_texture_free(&t);
        state.ResumeTiming();
    }
    fs::remove_all(tmpl);
    launcher_platform_close(&platform);
}
BENCHMARK(BM_ArtworkGallery)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
