// The widescreen site tests the interpreter runs per instruction while sites are live: with every
// registry full (256 sites of each sorted kind, 256 records of each paired kind, 64 SXY chains,
// 256 cone sites), for instructions that are no site (the common case: one filter probe) and for
// instructions that are sites of their kind (registry searches and the widening itself).
#include <benchmark/benchmark.h>

#include <vector>

#include "../runtime/core/interpreter_widescreen.h"
#include "gpu.h"
#include "gpu_widescreen.h"

namespace {

// Packs an immediate-form MIPS word. The mask keeps a wide or sign-extended immediate from
// spilling into the rt field; I(0x09, 4, 8, 16) gives 0x24880010.
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
// Packs a register-form word, leaving the opcode and shift-amount fields zero: R(8, 9, 10, 0x2A)
// gives 0x0109502A. Arguments are not masked, so each register number must stay below 32.
constexpr u32 R(u32 rs, u32 rt, u32 rd, u32 fn) { return rs << 21 | rt << 16 | rd << 11 | fn; }

// One instruction fed to the site tests. Nothing executes insn: value is a fixed input, passed as
// the result for Alu, the taken flag for Branch and the loaded word for Load.
struct Step {
    enum Kind { Alu, Branch, Load } kind;
    u32 insn, value;
};

// A culling loop's instruction mix.
const Step kMix[] = {
    {Step::Alu, I(0x09, 4, 8, 16), 116},  {Step::Alu, I(0x0A, 8, 9, 320), 1},
    {Step::Alu, I(0x0B, 8, 9, 320), 1},   {Step::Alu, R(8, 9, 10, 0x2A), 0},
    {Step::Alu, R(8, 9, 10, 0x2B), 0},    {Step::Alu, I(0x0F, 0, 11, 0xFFC0), 0xFFC00000u},
    {Step::Alu, R(8, 9, 10, 0x24), 0},    {Step::Branch, I(0x01, 8, 0, 4), 0},
    {Step::Branch, I(0x05, 10, 0, 4), 1}, {Step::Load, I(0x23, 4, 12, 0), 320},
    {Step::Alu, R(8, 9, 10, 0x21), 0},    {Step::Alu, R(4, 0, 10, 0x25), 0},
};
// The two ranges must not overlap. The lists built from kSites end at 0x801030FC, well below
// kElsewhere, so a pass starting there meets no registered address.
constexpr u32 kSites = 0x80100000u, kElsewhere = 0x80120000u;

// Builds n ascending, word-spaced addresses; 256 from kSites end at 0x801003FC.
std::vector<u32> addresses(u32 base, int n) {
    std::vector<u32> v;
    for (int i = 0; i < n; ++i)
        v.push_back(base + 4u * static_cast<u32>(i));
    return v;
}

// Registers the same address list with nearly every kind of site, so one pc can belong to many
// registries at once.
void fill_registries() {
    const std::vector<u32> a = addresses(kSites, 256);
    std::vector<u32> words(256), masks(256, 0xCu), ops(256, 1u), flags(256, 1u);
    std::vector<i32> results(256, 0), halves(256, 160), cosines(256, 870);
    gpu_ws_set_cull_screen_x_sites(a.data(), 256);
    gpu_ws_set_explicit_cull_sites(a.data(), 256, a.data(), 256, a.data(), 256);
    gpu_ws_set_bias_lower_cull_sites(a.data(), 256);
    gpu_ws_set_slti_lower_cull_sites(a.data(), 256);
    gpu_ws_set_negsub_cull_sites(a.data(), 256);
    gpu_ws_set_vxrange_cull_sites(a.data(), 256);
    gpu_ws_set_depth_cull_sites(a.data(), 256);
    gpu_ws_set_plane_nx_sites(a.data(), 256);
    gpu_ws_set_xclip_load_sites(a.data(), 256);
    gpu_ws_set_branch_cull_sites(a.data(), 256, a.data(), 256, a.data(), 256);
    gpu_ws_set_clip_edge_x_load_sites(a.data(), 256, 320);
    gpu_ws_set_signed_x_bound_sites(a.data(), words.data(), 64);
    gpu_ws_set_masked_reject_sites(a.data(), words.data(), masks.data(), 256);
    gpu_ws_set_packed_x_sites(a.data(), words.data(), 256);
    gpu_ws_set_cull_keep_sites(a.data(), words.data(), results.data(), 256);
    gpu_ws_set_cull_scale_sites(a.data(), words.data(), ops.data(), halves.data(), 256);
    gpu_ws_set_angle_sites(a.data(), words.data(), 256);
    gpu_ws_set_aspect_cone(a.data(), words.data(), cosines.data(), nullptr, nullptr, nullptr, nullptr,
                           flags.data(), 256, 0x80010000u, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    std::vector<u32> counts(64, 3u), folds(256), fold_words(256, 1u), regs(256, 4u), consumers(64),
        cwords(64, 1u);
    // Folds and consumers get ranges of their own, from 0x80102000 and 0x80103000, clear of the
    // addresses the timed loop visits.
    for (u32 i = 0; i < 256; ++i)
        folds[i] = kSites + 0x2000u + 4 * i;
    for (u32 i = 0; i < 64; ++i)
        consumers[i] = kSites + 0x3000u + 4 * i;
    gpu_ws_set_sxy_cull_sites(counts.data(), folds.data(), fold_words.data(), regs.data(), consumers.data(),
                              cwords.data(), 64);
}

void BM_SiteTests(benchmark::State &state) {
    gpu_init();
    // Sets the horizontal display range to 0x260..0xC60, which is 2560 video clocks. At the 8
    // clocks per pixel of the mode set next, that makes 320 pixels.
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x08000001u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Done before the timed loop, so filling the registries does not count towards the result.
    fill_registries();
    const u32 base = state.range(0) ? kSites + 4 * 128 : kElsewhere; // in the middle of every list
    CPUState ctx{};
    // Register 8, the first operand of most steps in kMix, holds 360, which is 40 past a 320-pixel
    // width.
    ctx.gpr[8] = 360;
    ctx.gpr[9] = 320;
    u64 acc = 0;
    for (auto _ : state) {
        // Restarting at base makes each iteration cover the same 12 addresses; with sites on,
        // these are 0x80100200 to 0x8010022C.
        u32 pc = base;
        for (const Step &s : kMix) {
            switch (s.kind) {
            case Step::Alu:
                acc += psx_ws_interp_alu(&ctx, pc, s.insn, s.value);
                break;
            case Step::Branch:
                acc += static_cast<u32>(psx_ws_interp_branch(&ctx, pc, s.insn, static_cast<int>(s.value)));
                break;
            case Step::Load:
                acc += psx_ws_interp_load(pc, s.insn, s.value);
                break;
            }
            pc += 4;
        }
    }
    // Using the sum keeps the compiler from discarding the calls' results.
    benchmark::DoNotOptimize(acc);
    // Counts 12 items per iteration, so the reported rate is per instruction, not per pass over
    // kMix.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (sizeof kMix / sizeof kMix[0])));
    state.SetLabel(state.range(0) ? "every instruction a site" : "no instruction a site");
}
BENCHMARK(BM_SiteTests)->Arg(0)->Arg(1);

} // namespace
