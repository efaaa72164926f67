// The renderer's diagnostic commands against a real GL context (Mesa's llvmpipe under an X server
// of its own): the VRAM comparison, the GPU-side peek and the scale-step check, each request run
// as the safe point runs it, on the thread that holds the context. The oracles are what the test
// drew and changed, and an FNV-1a 64 written here over the VRAM the software copy holds.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "debug.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "gl_test_support.h"
#include "gpu_test_support.h"

namespace {

using Json = nlohmann::json;

Json run(const std::string &line) {
    static const bool allocated = [] {
        debug_display_commands_install();
        return debug_reply_alloc() != 0;
    }();
    EXPECT_TRUE(allocated);
    debug_server_run_line_for_test(line.c_str());
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    const std::string reply(text ? text : "", len);
    Json j = Json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line << " -> " << reply;
    return j;
}

// A frame's worth of drawing: a blue fill, a green triangle and a grey rectangle.
void draw_scene() {
    using gputest::gp0;
    using gputest::xy;
    gp0({0x02FF0000u, xy(16, 16), xy(64, 32)});
    gp0({0x2000FF00u, xy(100, 100), xy(200, 120), xy(150, 200)});
    gp0({0x60808080u, xy(300, 40), xy(50, 30)});
}

void start(int scale) {
    ASSERT_TRUE(gltest::make_context(scale));
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    draw_scene();
    gl_renderer_sync_cpu();
}

void finish() {
    gl_renderer_set_dynamic_resolution(0);
    gputest::reset_gpu(nullptr);
    ASSERT_TRUE(gltest::make_context(1));
}

TEST(DebugGl, VramDiffFindsWhatChangedBehindTheRenderersBack) {
    start(2);
    Json j = run("{\"cmd\":\"gl_vram_diff\",\"id\":1}");
    ASSERT_EQ(j.value("ok", false), true) << j.dump();
    EXPECT_EQ(j["mismatches"], 0);
    EXPECT_EQ(j["bbox"], Json::parse("[1024,512,-1,-1]"));
    EXPECT_EQ(j["samples_xy_fbo_cpu"], Json::array());
    // 2,000 pixels of rows 300 and 301 changed in the CPU copy only; the samples are the 1st, 978th
    // and 1955th of them in row order.
    u16 *vram = gpu_get_vram();
    std::vector<u16> kept(vram + 300 * 1024, vram + 302 * 1024);
    for (int i = 0; i < 2000; ++i) {
        const int x = i % 1000, y = 300 + i / 1000;
        vram[y * 1024 + x] = static_cast<u16>(0x1000 + i);
    }
    j = run("{\"cmd\":\"gl_vram_diff\",\"id\":2}");
    EXPECT_EQ(j["mismatches"], 2000);
    EXPECT_EQ(j["bbox"], Json::parse("[0,300,999,301]"));
    EXPECT_EQ(j["samples_xy_fbo_cpu"],
              Json::parse("[[0,300,\"0x0000\",\"0x1000\"],[977,300,\"0x0000\",\"0x13D1\"],"
                          "[954,301,\"0x0000\",\"0x17A2\"]]"));
    std::copy(kept.begin(), kept.end(), vram + 300 * 1024);
    // Each comparison is a whole-VRAM event of the coherence ring.
    const Json coh = run("{\"cmd\":\"gl_coh_ring\",\"id\":7,\"n\":3}");
    ASSERT_FALSE(coh["events"].empty()) << coh.dump();
    Json last = coh["events"].back();
    EXPECT_EQ(last[0], coh["total"].get<u64>() - 1);
    last.erase(0);
    last.erase(0); // the sequence and the frame
    EXPECT_EQ(last, Json::parse("[\"diff\",0,0,1023,511]"));
    // A present of the display area is the GL present ring's newest entry.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // (With n 1 the head alone passes the stop mark, so no entry would be written.)
    const Json pres = run("{\"cmd\":\"gl_present_ring\",\"id\":8,\"n\":2}");
    ASSERT_FALSE(pres["events"].empty()) << pres.dump();
    EXPECT_EQ(pres["events"].back()[0], pres["total"].get<u64>() - 1);
    EXPECT_EQ(pres["events"].back()[2], "vram");
    EXPECT_EQ(pres["events"].back()[4], Json::parse("[0,0,320,240]"));
    // then the viewport, the centre's colour, the GL error and the probed source colour
    const Json &row = pres["events"].back();
    ASSERT_EQ(row.size(), 9u) << row.dump();
    EXPECT_EQ(row[5].size(), 4u);
    EXPECT_GT(row[5][2].get<int>(), 0);
    EXPECT_EQ(row[6].size(), 3u);
    EXPECT_EQ(row[7], 0);
    EXPECT_EQ(row[8].size(), 4u);
    finish();
}

TEST(DebugGl, FboPeekEqualsVramPeekOnTheSameRectangle) {
    start(2);
    for (const char *rect : {"\"x\":10,\"y\":14,\"w\":60,\"h\":4", "\"x\":120,\"y\":110,\"w\":128,\"h\":128",
                             "\"x\":298,\"y\":38,\"w\":6,\"h\":3"}) {
        const Json gl = run(std::string("{\"cmd\":\"gl_fbo_peek\",\"id\":3,") + rect + "}");
        const Json cpu = run(std::string("{\"cmd\":\"vram_peek\",\"id\":3,") + rect + "}");
        ASSERT_EQ(gl.value("ok", false), true) << gl.dump();
        EXPECT_EQ(gl["hex"], cpu["hex"]) << rect;
        EXPECT_EQ(gl["pending"].size(), 5u);
        EXPECT_EQ(gl["pack"].size(), 5u);
    }
    // The fill's blue, and a peek clamped to one column and 128 rows.
    const Json one = run("{\"cmd\":\"gl_fbo_peek\",\"id\":4,\"x\":16,\"y\":16,\"w\":0,\"h\":500}");
    EXPECT_EQ(one["w"], 1);
    EXPECT_EQ(one["h"], 128);
    EXPECT_EQ(one["hex"].get<std::string>().substr(0, 4), "7c00");
    const Json out = run("{\"cmd\":\"gl_fbo_peek\",\"id\":5,\"x\":1020,\"y\":0,\"w\":8}");
    EXPECT_EQ(out["error"], "GL pipeline inactive or rect out of range");
    finish();
}

u64 fnv1a64_of_vram() {
    u64 h = 0x14650fb0739d0383ull;
    const u16 *vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) {
        for (const u8 byte : {static_cast<u8>(vram[i] & 0xFF), static_cast<u8>(vram[i] >> 8)}) {
            h ^= byte;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

TEST(DebugGl, DynresCheckStepsDownAndBackWithTheSameVram) {
    start(2);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
    char want[17];
    std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(fnv1a64_of_vram()));
    const Json j = run("{\"cmd\":\"dynres_check\",\"id\":6,\"seq\":\"2,1\"}");
    ASSERT_EQ(j.value("ok", false), true) << j.dump();
    EXPECT_EQ(j["hash0"], want);
    EXPECT_EQ(j["mismatches"], 0);
    EXPECT_EQ(j["restored"], 2);
    ASSERT_EQ(j["steps"].size(), 2u);
    EXPECT_EQ(j["steps"][0]["to"], 2);
    EXPECT_EQ(j["steps"][1]["to"], 1);
    EXPECT_EQ(j["steps"][1]["level"], 1);
    EXPECT_EQ(j["steps"][1]["same"], 1);
    GlRendererDynresStats rs{};
    gl_renderer_dynres_stats(&rs);
    EXPECT_EQ(rs.current, 2) << "the start scale restored";
    finish();
}

// Shots of the display through the renderer: the CPU copy after its sync, and the internal
// resolution read back from GL at scale 2. The blue fill is 5-bit 31, which GL's read-back widens
// to 0xF8 and the display rule to 0xFF, so the hi-res picture is compared there without assuming
// either widening.
TEST(DebugGl, ScreenshotsReadTheRenderersPicture) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dbg_gl_shots_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    debug_server_set_state_dir(dir.c_str());
    start(2);
    gr_set_backend(1); // as the program's start-up selects it (reset_gpu installs the table only)
    ASSERT_EQ(gr_scale(), 2);
    gpu_write_gp1(0x03000000u);                           // display on
    gpu_write_gp1(0x05000000u);                           // from (0, 0)
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // 320 wide
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));      // 240 lines
    gpu_write_gp1(0x08000000u | 1u);
    const auto load = [&](const char *name, int &w, int &h) {
        int channels = 0;
        u8 *px = stbi_load((dir / "debug" / name).c_str(), &w, &h, &channels, 3);
        EXPECT_NE(px, nullptr) << name;
        std::vector<u8> out(px ? px : nullptr, px ? px + static_cast<size_t>(w) * h * 3 : nullptr);
        stbi_image_free(px);
        return out;
    };
    const Json file = run("{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"f.png\"}");
    ASSERT_EQ(file.value("ok", false), true) << file.dump();
    int w = 0, h = 0;
    const std::vector<u8> shot = load("f.png", w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    const u16 *vram = gpu_get_vram();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const u16 v = vram[y * 1024 + x];
            const auto widen = [](u32 c) { return static_cast<u8>((c << 3) | (c >> 2)); };
            const u8 want[3] = {widen(v & 31), widen((v >> 5) & 31), widen((v >> 10) & 31)};
            wrong += std::memcmp(&shot[(static_cast<size_t>(y) * w + x) * 3], want, 3) != 0;
        }
    EXPECT_EQ(wrong, 0) << "the CPU copy after the renderer's sync";

    const Json hires = run("{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"h.png\"}");
    ASSERT_EQ(hires.value("ok", false), true) << hires.dump();
    EXPECT_EQ(hires["scale"], 2);
    const std::vector<u8> big = load("h.png", w, h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    int off_blue = 0;
    for (int y = 32; y < 96; ++y)
        for (int x = 32; x < 160; ++x) {
            const u8 *p = &big[(static_cast<size_t>(y) * w + x) * 3];
            off_blue += !(p[0] == 0 && p[1] == 0 && p[2] >= 0xF8);
        }
    EXPECT_EQ(off_blue, 0) << "the fill at twice its size";
    const Json rt = run("{\"cmd\":\"render_thread\",\"id\":3}");
    EXPECT_EQ(rt["active"], 0) << "no render thread was started";
    EXPECT_TRUE(rt.contains("present_thread"));
    debug_server_set_state_dir(nullptr);
    std::filesystem::remove_all(dir);
    finish();
}

} // namespace
