// Stream fixtures: GP0/GP1 word streams replayed into the recording back end (the call log is
// compared with a golden log) and into the software back end (VRAM compared by hash, a PNG
// written on mismatch), plus a table of golden VRAM cases across primitive kind, texel depth,
// semi-transparency and mask settings. PSX_GPU_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

std::string hex64(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// Dumps the whole of VRAM as it stands at the call, so it must run before the next reset_gpu wipes
// the failing picture. The name goes into the file name, and a later dump with the same name
// replaces the earlier one.
std::string mismatch_png(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/gpu_" + name + ".png";
    write_png_555(path, gpu_get_vram(), 1024, 512, 1024);
    return path;
}

// Each stream is replayed twice from a reset GPU, first for its call log and then for its pixels.
// A replay error ends the whole test through ASSERT, while a golden mismatch is only noted, so the
// remaining streams still run.
TEST(GpuStreams, CallLogsAndVramHashes) {
    const char *names[] = {"polygons", "rects_lines", "transfers"};
    for (const char *name : names) {
        const std::string text = read_text_file(source_path(std::string("streams/") + name + ".txt"));
        ASSERT_FALSE(text.empty()) << name;

        reset_gpu(recording_backend(), false);
        ASSERT_EQ(replay_stream(text), "") << name;
        std::string log;
        for (const std::string &line : recorded_calls())
            log += line + "\n";
        EXPECT_EQ(check_golden_text(std::string(name) + ".log", log), "") << name;

        reset_gpu(nullptr, false);
        ASSERT_EQ(replay_stream(text), "") << name;
        std::string hash = hex64(vram_hash()) + "\n";
        std::string diff = check_golden_text(std::string(name) + ".hash", hash);
        if (!diff.empty()) diff += "\n  image: " + mismatch_png(name);
        EXPECT_EQ(diff, "") << name;
    }
}

/* The scene every VRAM case draws on: a striped background with some mask bits, a texture
 * page at x 512 (64 x 64 words of pattern), and a 256-entry CLUT at row 480 with a
 * transparent entry 0 and semi-transparent odd entries. */
void build_scene() {
    std::vector<uint16_t> bg(64 * 64), tex(64 * 64), clut(256);
    for (int i = 0; i < 64 * 64; i++) {
        // The mask bit falls on every fifth pixel of the running index. As 64 is not a multiple of
        // 5, the marked columns move right by one each row: 0, 5, 10 in row 0, then 1, 6, 11 in
        // row 1.
        bg[i] = (uint16_t)(((i * 37) & 0x7FFF) | ((i % 5 == 0) ? 0x8000 : 0));
        // The product wraps at 32 bits and its upper half is kept, so i = 1 gives 0x9E37. The same
        // words serve as 4-bit, 8-bit and 15-bit texels.
        tex[i] = (uint16_t)((i * 2654435761u) >> 16);
    }
    // The mask keeps the colour out of bit 15, which is then set by parity alone: entry 1 is
    // 0x8083, entry 2 is 0x0106.
    for (int i = 0; i < 256; i++)
        clut[i] = i == 0 ? 0 : (uint16_t)((i * 131) & 0x7FFF) | ((i & 1) ? 0x8000 : 0);
    upload(0, 0, 64, 64, bg);
    upload(512, 0, 64, 64, tex);
    upload(0, 480, 256, 1, clut);
    // Drawing area (0,0) to (63,63) with no offset, so the cases draw over the striped background
    // and cannot overwrite the texture or the CLUT.
    gp0({0xE3000000u, 0xE4000000u | 63u << 10 | 63u, 0xE5000000u});
}

// The page goes in the upper half of a polygon's second texture word, above the coordinates. Base
// 8 counts in steps of 64 words, giving x 512; depth 2 with mode 3 gives 0x01680000.
uint32_t texpage_word(int depth, int semi) { return (uint32_t)(8 | semi << 5 | depth << 7) << 16; }
const uint32_t kClut = (uint32_t)(480u << 6) << 16;

// Rectangles, sprites, lines and flat polygons carry no page word, so their blend mode and depth
// come from the E1h word sent first. Textured polygons repeat the same values in their own page
// word.
void draw_case(int kind, int depth, int semi_mode, bool semi) {
    const uint32_t sbit = semi ? 0x02000000u : 0;
    gp0({0xE1000008u | (uint32_t)semi_mode << 5 | (uint32_t)depth << 7});
    switch (kind) {
    case 0:
        gp0({0x20001F3Fu | sbit, xy(3, 2), xy(60, 10), xy(20, 58)});
        break;
    case 1:
        gp0({0x30FF0000u | sbit, xy(3, 2), 0x0000FF00u, xy(60, 10), 0x000000FFu, xy(20, 58)});
        break;
    case 2:
        // The texture corners are (0,0), (128,10) and (16,63). At 15-bit depth u counts whole
        // words, so part of the triangle samples beyond the 64-word pattern.
        gp0({0x24806040u | sbit, xy(3, 2), kClut | 0x0000, xy(60, 10),
             texpage_word(depth, semi_mode) | 0x0A80, xy(20, 58), 0x3F10});
        break;
    case 3:
        gp0({0x34FF8040u | sbit, xy(3, 2), kClut | 0x0000, 0x0040FF80u, xy(60, 10),
             texpage_word(depth, semi_mode) | 0x0A80, 0x00FFFFFFu, xy(20, 58), 0x3F10});
        break;
    case 4:
        gp0({0x7C8080FFu | sbit, xy(10, 12), kClut | 0x2004});
        break;
    case 5:
        gp0({0x64C08040u | sbit, xy(5, 30), kClut | 0x1008, xy(50, 20)});
        break;
    case 6:
        gp0({0x60007C1Fu | sbit, xy(7, 9), xy(40, 30)});
        break;
    default:
        gp0({0x50001F00u | sbit, xy(0, 0), 0x00FF00FFu, xy(63, 40)});
        break;
    }
}

// Four untextured kinds at one depth and four textured ones at three, each with 5 blend and 4 mask
// settings, make 320 lines; the extras below add three.
TEST(GpuStreams, GoldenVramCases) {
    const char *kinds[] = {"flat", "gouraud", "tex", "shadedtex", "sprite16", "sprite", "rect", "line"};
    const std::string path = "vram_cases.txt";
    // An empty text, in update mode or when nothing could be read, turns off the per-case search,
    // leaving the verdict to check_golden_text at the end.
    const std::string expected = golden_update_mode() ? "" : read_text_file(source_path("golden/" + path));
    std::string out;
    int png_written = 0;
    for (int kind = 0; kind < 8; kind++) {
        const bool textured = kind >= 2 && kind <= 5;
        for (int depth = 0; depth < (textured ? 3 : 1); depth++)
            for (int semi = -1; semi < 4; semi++)
                for (int mask = 0; mask < 4; mask++) {
                    reset_gpu(nullptr);
                    build_scene();
                    // Sent after build_scene, so this mask setting governs the case's drawing and
                    // not the uploads of the scene.
                    gp0({0xE6000000u | (uint32_t)mask});
                    draw_case(kind, depth, semi < 0 ? 0 : semi, semi >= 0);
                    char name[64];
                    std::snprintf(name, sizeof name, "%s_d%d_s%d_m%d", kinds[kind], depth, semi, mask);
                    const std::string line = std::string(name) + " " + hex64(vram_hash()) + "\n";
                    // The counter moves only on a mismatch, since && stops earlier otherwise. The
                    // first three get an image; later ones show only in the final comparison.
                    if (!expected.empty() && expected.find(line) == std::string::npos && png_written++ < 3)
                        ADD_FAILURE() << "mismatch " << name << ", image: " << mismatch_png(name);
                    out += line;
                }
    }
    // Texture windows and CLUT wrap on the 8-bit sprite.
    struct Extra {
        const char *name;
        uint32_t window;
        uint32_t clut;
    };
    // Window fields count in steps of 8 texels. The first case keeps the low three bits of u and v
    // and adds 24 and 40, repeating one 8x8 tile; the second replaces only bits 3 and 4 of u with
    // 16. The last puts the CLUT at x 1008, so entry 16 already passes the right edge of VRAM.
    const Extra extras[] = {{"window_mask", 0xE2000000u | 0x1Fu | 0x1Fu << 5 | 3u << 10 | 5u << 15, kClut},
                            {"window_off", 0xE2000000u | 0x03u | 0x02u << 10, kClut},
                            {"clut_wrap", 0xE2000000u, (uint32_t)(480u << 6 | 63u) << 16}};
    for (const Extra &e : extras) {
        reset_gpu(nullptr);
        build_scene();
        gp0({0xE1000088u, e.window, 0x64808080u, xy(0, 0), e.clut, xy(60, 60)});
        const std::string line = std::string(e.name) + " " + hex64(vram_hash()) + "\n";
        if (!expected.empty() && expected.find(line) == std::string::npos)
            ADD_FAILURE() << "mismatch " << e.name << ", image: " << mismatch_png(e.name);
        out += line;
    }
    EXPECT_EQ(check_golden_text(path, out), "");
}

} // namespace
