// The renderer's smaller services against hand-made pictures: the display read back at internal
// resolution (its refusals before any GL call, the capacity rule, alpha, row order and the GL
// state it leaves as it found it), mod texture banks sampled instead of VRAM through a fake bank
// source, and the diagnostic getters.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "mods.h"
#include "gpu/gpu_test_support.h"
#include "gpu/textures_fake.h"

namespace {

using gputest::gp0;
using gputest::xy;

void start_gl(int scale) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
}

// Four fills whose channels are 0 or 31, so both surface encodings give bytes 0 or 255: the
// top-left quarter red, top-right green, bottom-left blue, bottom-right white, of (0,0)-(320,240).
void quarters() {
    gr_fill_rect(0, 0, 160, 120, 0x001F);
    gr_fill_rect(160, 0, 160, 120, 0x03E0);
    gr_fill_rect(0, 120, 160, 120, 0x7C00);
    gr_fill_rect(160, 120, 160, 120, 0x7FFF);
    // One pixel with its mask bit set, which the read must not show as alpha.
    const u16 masked = 0x801F;
    gr_vram_transfer_in(10, 10, 1, 1, &masked);
}

u32 quarter_colour(int vx, int vy) {
    if (vy < 120) return vx < 160 ? 0xFFFF0000u : 0xFF00FF00u;
    return vx < 160 ? 0xFF0000FFu : 0xFFFFFFFFu;
}

TEST(GlReadback, CapacityAlphaRowsAndRestoredState) {
    start_gl(3);
    quarters();
    constexpr int S = 3, W = 320 * S, H = 240 * S;
    std::vector<u32> px((size_t)W * H, 0x12345678u);
    int ow = 0, oh = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), W * H - 1, &ow, &oh), 0);
    EXPECT_EQ(px[0], 0x12345678u) << "a refused read writes nothing";
    // The pixel-store state a caller had is the state it keeps.
    glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), W * H, &ow, &oh), W * H);
    EXPECT_EQ(ow, W);
    EXPECT_EQ(oh, H);
    GLint row = 0, align = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(align, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int vx = x / S, vy = y / S;
            // The uploaded pixel keeps its 5-bit channel as k·8 (31 → 248).
            const u32 want = vx == 10 && vy == 10 ? 0xFFF80000u : quarter_colour(vx, vy);
            if (px[(size_t)y * W + x] != want && wrong++ < 4)
                ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << px[(size_t)y * W + x] << " want " << want;
        }
    EXPECT_EQ(wrong, 0);
    // A wider stride leaves the gap between rows alone.
    std::vector<u32> sub((size_t)(2 * S + 1) * 2 * S, 0xAAAAAAAAu);
    const int stride = (2 * S + 1) * 4;
    EXPECT_EQ(gl_read_display_argb(159, 119, 2, 2, sub.data(), stride, (int)sub.size(), nullptr, nullptr), 4 * S * S);
    for (int y = 0; y < 2 * S; ++y) {
        for (int x = 0; x < 2 * S; ++x)
            EXPECT_EQ(sub[(size_t)y * (2 * S + 1) + x], quarter_colour(159 + x / S, 119 + y / S)) << x << "," << y;
        EXPECT_EQ(sub[(size_t)y * (2 * S + 1) + 2 * S], 0xAAAAAAAAu);
    }
    gputest::reset_gpu(nullptr);
}

// Every bad argument is refused before GL is touched, and nothing is written.
TEST(GlReadback, BadArgumentsAreRefused) {
    start_gl(1);
    std::vector<u32> px(1024 * 512, 0x5A5A5A5Au);
    const int cap = (int)px.size();
    struct Row {
        const char *name;
        int x, y, w, h, stride, capacity;
        bool null_dst;
    };
    const Row rows[] = {
        {"negative x", -1, 0, 4, 4, 16, cap, false},    {"negative y", 0, -1, 4, 4, 16, cap, false},
        {"zero width", 0, 0, 0, 4, 16, cap, false},     {"negative height", 0, 0, 4, -2, 16, cap, false},
        {"past the right", 1021, 0, 4, 4, 16, cap, false}, {"past the bottom", 0, 509, 4, 4, 16, cap, false},
        {"null buffer", 0, 0, 4, 4, 16, cap, true},     {"stride not whole pixels", 0, 0, 4, 4, 18, cap, false},
        {"stride short", 0, 0, 4, 4, 12, cap, false},   {"capacity short", 0, 0, 4, 4, 16, 15, false},
        {"capacity negative", 0, 0, 4, 4, 16, -1, false},
    };
    for (const Row &r : rows) {
        gl_drain_errors();
        int ow = -7, oh = -7;
        u32 *dst = r.null_dst ? nullptr : px.data();
        EXPECT_EQ(gl_read_display_argb(r.x, r.y, r.w, r.h, dst, r.stride, r.capacity, &ow, &oh), 0) << r.name;
        EXPECT_EQ(ow, -7) << r.name;
        EXPECT_EQ(px[0], 0x5A5A5A5Au) << r.name;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << r.name;
    }
    // The tight form: capacity in pixels of w x h at the scale.
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 4, 4, px.data(), 15, nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 4, 4, px.data(), 16, nullptr, nullptr), 16);
    EXPECT_EQ(gl_renderer_read_display_hires(1020, 508, 4, 4, px.data(), 16, nullptr, nullptr), 16);
    gputest::reset_gpu(nullptr);
}

// A fake mod bank source: bank 5 a whole VRAM-sized page image, bank 6 with no pixels, bank 7 of
// no size, bank 8 wider than GL allows; any other bank unknown.
std::vector<u16> &bank5() {
    static std::vector<u16> b(1024 * 512, 0);
    return b;
}
int s_bank_asks;
bool s_netplay_banks;
const u16 *fake_bank(unsigned index, int *w, int *h) {
    ++s_bank_asks;
    static const u16 one = 0;
    switch (index) {
    case 5: *w = 1024, *h = 512; return bank5().data();
    case 6: *w = 1024, *h = 512; return nullptr;
    case 7: *w = 0, *h = 512; return &one;
    case 8: {
        GLint most = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
        *w = most + 1, *h = 1;
        return bank5().data();
    }
    default: return nullptr;
    }
}
int fake_netplay_banks(void) { return s_netplay_banks ? 1 : 0; }

// 4-bit sprite at (100, 100) from page 8 with the palette at (0, 480). VRAM: texel index 2,
// palette 2 blue, palette 1 green. The bank: texel index 1, its own palette 1 red.
u32 bank_sprite() {
    gr_fill_rect(96, 96, 16, 16, 0);
    gp0({0xE1000008u});
    gp0({0x65808080u, xy(100, 100), (u32)(480u << 6) << 16, xy(1, 1)});
    u32 px[4] = {};
    EXPECT_EQ(gl_renderer_read_display_hires(100, 100, 1, 1, px, 4, nullptr, nullptr), 4);
    return px[0];
}

TEST(GlBanks, BankTexelsAndPalettesReplaceVrams) {
    start_gl(2);
    const GlBankSources src = {fake_bank, fake_netplay_banks};
    gl_set_bank_sources_for_test(&src);
    s_bank_asks = 0;
    const u16 texel = 0x0002, pal[3] = {0x0000, 0x03E0, 0x7C00};
    gr_vram_transfer_in(512, 0, 1, 1, &texel);
    gr_vram_transfer_in(0, 480, 3, 1, pal);
    bank5().assign(1024 * 512, 0);
    bank5()[512] = 0x0001;
    bank5()[480 * 1024 + 1] = 0x001F;
    constexpr u32 kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    EXPECT_EQ(bank_sprite(), kBlue) << "no bank: VRAM's texel and palette";
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(bank_sprite(), kRed) << "the bank's texel and palette";
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(5), 1);
    EXPECT_EQ(bank_sprite(), kGreen) << "the bank's texel, VRAM's palette";
    EXPECT_EQ(s_bank_asks, 1) << "a bank is loaded once";
    // Refusals keep the bank selected before them (the live palette is cleared by any select).
    gl_renderer_select_texture_bank_live_clut(5);
    for (unsigned bad : {6u, 7u, 8u, 9u, 0x20009u}) {
        EXPECT_EQ(gl_renderer_select_texture_bank(bad), 0) << bad;
        EXPECT_EQ(bank_sprite(), kRed) << bad;
    }
    // 0x10000 has no bank in its low 16 bits: deselect.
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);
    EXPECT_EQ(bank_sprite(), kBlue);
    // Dual raster refuses banks unless network play asks for them.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
    s_netplay_banks = true;
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    s_netplay_banks = false;
    gl_renderer_set_cpu_auth_dual(0);
    // Replacement-texture authority drops the selection and refuses new ones.
    texfake::reset(true, false);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
    gl_renderer_set_hd_texture_mode(0);
    texfake::reset(false, false);
    gl_renderer_select_texture_bank(0);
    gl_set_bank_sources_for_test(nullptr);
    gputest::reset_gpu(nullptr);
}

// A mod's triangle from texture-packet memory: the top bytes of its colour words name a bank the
// mod defined, whose texels it shows texel for texel at 1x; with bank 0 the same packet samples VRAM.
TEST(GlBanks, AModTriangleFromPacketMemoryShowsItsBanksTexels) {
    start_gl(1);
    gl_set_bank_sources_for_test(nullptr);
    mod_texture_banks_reset_for_test();
    gr_set_backend(1);
    ASSERT_EQ(gr_backend(), 1);
    // Channels of 0 or 31 only, so the picture's bytes are 0 or 255 whatever the expansion.
    auto texel = [](int x, int y, bool bank) {
        const u16 c =
            static_cast<u16>((x & 1 ? 0x001F : 0) | (y & 1 ? 0x03E0 : 0) | ((x >> 1 & 1) ? 0x7C00 : 0));
        return static_cast<u16>(0x8000 | (bank ? c : c ^ 0x7FFF));
    };
    std::vector<u16> bank(16 * 16), vram(16 * 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bank[y * 16 + x] = texel(x, y, true);
            vram[y * 16 + x] = texel(x, y, false);
        }
    ASSERT_EQ(psx_mod_define_texture_bank(0x0203, 16, 16, bank.data()), 1);
    gr_vram_transfer_in(0, 0, 16, 16, vram.data());
    const u32 arena = psx_mod_alloc_texture_packet_memory(64, 4);
    ASSERT_NE(arena, 0u);
    auto draw = [&](u32 lo, u32 hi) {
        gr_fill_rect(200, 100, 16, 16, 0);
        gpu_set_gp0_source(arena);
        gp0({0x35808080u, xy(200, 100), 0, lo << 24 | 0x808080u, xy(216, 100), 0x01000000u | 16u,
             hi << 24 | 0x808080u, xy(200, 116), 16u << 8});
        std::vector<u32> px(16 * 16);
        EXPECT_EQ(gl_renderer_read_display_hires(200, 100, 16, 16, px.data(), 256, nullptr, nullptr), 256);
        return px;
    };
    auto argb = [](u16 t) {
        return 0xFF000000u | (t & 0x1F ? 0xFF0000u : 0) | (t & 0x3E0 ? 0xFF00u : 0) |
               (t & 0x7C00 ? 0xFFu : 0);
    };
    for (bool with_bank : {true, false}) {
        const std::vector<u32> px = with_bank ? draw(0x03, 0x02) : draw(0, 0);
        int compared = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x + y < 15; x++, compared++)
                ASSERT_EQ(px[y * 16 + x], argb(texel(x, y, with_bank)))
                    << (with_bank ? "bank " : "vram ") << x << "," << y;
        EXPECT_EQ(compared, 120);
    }
    EXPECT_EQ(s_selected_bank_tex, 0u) << "deselected after the draw";
    gr_set_backend(0);
    mod_texture_banks_reset_for_test();
    gl_set_bank_sources_for_test(nullptr);
    gputest::reset_gpu(nullptr);
}

TEST(GlDiagnostics, ScaleInfoCountersQueueAndSwitches) {
    start_gl(2);
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.scale, 2);
    EXPECT_EQ(info.hr_scale, 2);
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.surface_h, 1024);
    EXPECT_EQ(info.hires_window, 0);
    EXPECT_EQ(info.tiles, 0);
    // The ladder by hand: the largest s <= 32 with 1024·s within the size limit and s²·4 MiB
    // within the budget.
    int want = 1;
    for (int s = 1; s <= 32; ++s)
        if ((info.max_dim <= 0 || 1024 * s <= info.max_dim) &&
            (s_vram_budget == 0 || (u64)s * s * 4 * 1048576 <= s_vram_budget))
            want = s;
    EXPECT_EQ(info.max_scale, want);
    EXPECT_GT(info.max_dim, 0);
    EXPECT_EQ(info.budget_mib, (int)(s_vram_budget / 1048576));
    // Primitives: three flat triangles and one textured.
    u64 p0 = 0, t0 = 0, p1 = 0, t1 = 0;
    gl_renderer_scene_prim_counts(&p0, &t0);
    for (int i = 0; i < 3; ++i)
        gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)});
    gp0({0xE1000108u});
    gp0({0x24808080u, xy(0, 0), 0u, xy(10, 0), 0x01000000u | 10, xy(0, 10), 0x0A00u});
    gl_renderer_scene_prim_counts(&p1, &t1);
    EXPECT_EQ(p1 - p0, 4u);
    EXPECT_EQ(t1 - t0, 1u);
    double share = -1.0;
    EXPECT_EQ(gl_renderer_perf_prim_split(&share), p1);
    EXPECT_DOUBLE_EQ(share, (double)t1 / (double)p1);
    // The upload queue's bounding box, then the pack-dirty rectangle GL's drawing left.
    gl_renderer_flush_cpu_uploads();
    const u16 a[4] = {1, 2, 3, 4};
    gr_vram_transfer_in(300, 200, 2, 2, a);
    gr_vram_transfer_in(600, 50, 1, 1, a);
    GlDiagQueue q{};
    GlDiagPack pk{};
    i32 dirty = -1;
    gl_renderer_diag(&dirty, &q, &pk);
    EXPECT_EQ(q.count, 2);
    EXPECT_EQ(q.x0, 300);
    EXPECT_EQ(q.y0, 50);
    EXPECT_EQ(q.x1, 600);
    EXPECT_EQ(q.y1, 201);
    EXPECT_EQ(dirty, s_gpu_dirty);
    EXPECT_EQ(pk.valid, s_pack_dirty.valid);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_diag(nullptr, &q, nullptr);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.x1, 0);
    // The empty aggregate and the ablation switch.
    u8 agg[160];
    std::memset(agg, 0xCC, sizeof agg);
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, agg), 0);
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(agg[i], i < 144 ? 0 : 0xCC) << i;
    EXPECT_EQ(gl_renderer_set_ws_ablate(3), 3);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    gputest::reset_gpu(nullptr);
}

} // namespace
