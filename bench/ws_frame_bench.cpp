// Widescreen and census cost per frame of 3,000 primitives: the prepass over the frame's linked
// list, the walker's per-node checks and the GP0 execution of every packet with its source
// address, with widescreen off, in squash mode with the auto-UI, and in squash mode with the
// census recording every primitive.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "gpu.h"
#include "gpu_widescreen.h"

namespace {

u32 xy(int x, int y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }

// 256 ordering-table slots of world triangles, then a HUD of small sprites in the front slot.
std::vector<u32> build_frame(u32 base, int primitives) {
    std::vector<std::vector<u32>> nodes;
    const int hud = 40, world = primitives - hud;
    for (int i = 0; i < world; i++) {
        if (i % 11 == 0) nodes.push_back({});
        const int x = (i * 37) % 300, y = (i * 53) % 200;
        nodes.push_back({0x20404040u, xy(x, y), xy(x + 12, y + 3), xy(x + 4, y + 14)});
    }
    nodes.push_back({});
    for (int i = 0; i < hud; i++)
        nodes.push_back({0x74808080u, xy(8 + (i % 20) * 10, 8 + (i / 20) * 200), 0});
    std::vector<u32> at;
    u32 a = base;
    for (const auto &p : nodes) {
        at.push_back(a);
        a += 4 + 4 * (u32)p.size();
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        const u32 next = i + 1 < nodes.size() ? at[i + 1] & 0xFFFFFFu : 0xFFFFFFu;
        psx_write_word(at[i], ((u32)nodes[i].size() << 24) | next);
        for (size_t k = 0; k < nodes[i].size(); k++)
            psx_write_word(at[i] + 4 + 4 * (u32)k, nodes[i][k]);
    }
    return at;
}

void BM_Frame(benchmark::State &state) {
    const int mode = (int)state.range(0), census = (int)state.range(1);
    gpu_init();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x08000001u);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(mode ? 16 : 4, mode ? 9 : 3, 0, 0, mode);
    gpu_ws_set_auto_ui_squash(mode != 0);
    gpu_ws_census_set(census);
    const std::vector<u32> at = build_frame(0x10000, 3000);
    for (auto _ : state) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(at[0]);
        for (u32 node : at) {
            const u32 h = psx_read_word(node), n = h >> 24;
            gpu_ws_validate_linked_list_header(node, h);
            gpu_ws_validate_linked_list_node(node, n);
            gpu_set_gp0_linked_list_node(node, n);
            gpu_set_gp0_source(node + 4);
            for (u32 i = 0; i < n; i++)
                gpu_write_gp0(psx_read_word(node + 4 + 4 * i));
        }
        gpu_ws_end_linked_list();
    }
    gpu_ws_census_set(0);
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_Frame)->ArgNames({"mode", "census"})->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

} // namespace
