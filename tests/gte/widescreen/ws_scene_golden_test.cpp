// One test scene drawn by the software rasteriser in widescreen modes 0 (off), 1 (squash) and 2
// (native-wide, read back from the wide surface): a full-screen fill, a backdrop quad, a few
// shaded triangles, a HUD with one panel tagged to each side, and a split view's black divider.
// The hashes are goldens written by this code itself, so they only catch regressions; they are
// rewritten with PSX_GPU_UPDATE_GOLDEN=1, and on a mismatch the picture is written as a PNG.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

struct Image {
    int width = 0, height = 0;
    std::vector<u32> argb;
};

Image render(int mode) {
    reset_layer();
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    gpu_ws_configure(16, 9, 0, 0, mode);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_backdrop(1);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
    ws_nw_sync_target();
    draw_golden_scene();
    gpu_ws_set_nw_backdrop(0);
    Image img;
    img.height = 240;
    if (mode == 2) {
        img.width = sw_wide_width();
        img.argb.resize((size_t)img.width * 240);
        sw_render_wide_display(img.argb.data(), img.width * 4, 0, 0, 240);
    } else {
        img.width = 320;
        img.argb.resize(320 * 240);
        sw_render_display(img.argb.data(), 320 * 4, 0, 0, 320, 240);
    }
    return img;
}

std::string write_png(const Image &img, const std::string &name) {
    std::vector<uint16_t> px(img.argb.size());
    for (size_t i = 0; i < px.size(); i++) {
        const u32 c = img.argb[i];
        px[i] = (uint16_t)(((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
    }
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name + ".png";
    gputest::write_png_555(path, px.data(), img.width, img.height, img.width);
    return path;
}

TEST(WidescreenScene, GoldenPicturesInEachMode) {
    for (int mode = 0; mode <= 2; mode++) {
        const Image img = render(mode);
        ASSERT_EQ(img.width, mode == 2 ? 426 : 320) << mode;
        char text[64];
        std::snprintf(text, sizeof text, "%dx%d %016llx\n", img.width, img.height,
                      (unsigned long long)gputest::fnv64(img.argb.data(), img.argb.size() * 4));
        const std::string name = "ws_scene_mode" + std::to_string(mode);
        std::string diff = gputest::check_golden_text(name + ".txt", text);
        if (!diff.empty() || gputest::golden_update_mode()) diff += "\n  image: " + write_png(img, name);
        if (gputest::golden_update_mode()) continue;
        EXPECT_EQ(diff, "") << mode;
    }
    reset_layer();
    sw_wide_configure(0, 0);
}

} // namespace
