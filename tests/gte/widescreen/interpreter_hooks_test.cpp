// The interpreter's widescreen hooks, called as the interpreter's hooked path calls them: site
// rows on ALU results, branches and loads, the keep rule, and the backdrop recogniser with its
// per-PC cache over hand-assembled code in guest RAM.
#include <cstring>
#include <string>
#include <vector>

#include "core/code_change.h"
#include "core/memory.h"
#include "interpreter_widescreen.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

// Encodings.
enum : u32 { T0 = 8, T1, T2, T3, T4, A0 = 4, A1, V0 = 2, V1 };
// The register arguments come target first, the reverse of their order in the word, where rs sits
// above rt. The mask keeps a negative immediate out of the rt field: -64 arrives as 0xFFFFFFC0 and
// only 0xFFC0 goes in.
constexpr u32 itype(u32 op, u32 rt, u32 rs, u32 imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr u32 lui(u32 rt, u32 imm) { return itype(0x0F, rt, 0, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return itype(0x0D, rt, rs, imm); }
constexpr u32 addiu(u32 rt, u32 rs, u32 imm) { return itype(0x09, rt, rs, imm); }
constexpr u32 slti(u32 rt, u32 rs, u32 imm) { return itype(0x0A, rt, rs, imm); }
constexpr u32 lh(u32 rt, u32 base, u32 off) { return itype(0x21, rt, base, off); }
constexpr u32 mult(u32 rs, u32 rt) { return (rs << 21) | (rt << 16) | 0x18u; }
constexpr u32 mfhi(u32 rd) { return (rd << 11) | 0x10u; }
constexpr u32 sra(u32 rd, u32 rt, u32 sa) { return (rt << 16) | (rd << 11) | (sa << 6) | 0x03u; }
// BLTZ shares opcode 1 with other branches and is told apart by the rt field, which stays 0 here.
constexpr u32 bltz(u32 rs, u32 off) { return (1u << 26) | (rs << 21) | (off & 0xFFFFu); }
constexpr u32 beq(u32 rs, u32 rt, u32 off) { return itype(0x04, rt, rs, off); }
constexpr u32 kNop = 0;

// The backdrop computation: angle / 10 by the reciprocal 0x66666667, >> 5, then two edges. The
// tracers stop short of the window's first word, so the code starts one word in.
std::vector<u32> backdrop_code(u32 shift, i32 left, i32 right, u32 camera = 0x0176) {
    // Positions matter: the tests pass 6 for the MULT, 9 and 10 for the two edges and overwrite 5,
    // so an instruction added here shifts them all. The LUI of 0x1F80 and the load offset together
    // give the camera's address, 0x1F800176 by default.
    return {kNop,
            lui(T0, 0x6666),
            ori(T0, T0, 0x6667),
            lui(T1, 0x1F80),
            lh(T2, T1, camera),
            kNop,
            mult(T2, T0),
            mfhi(T3),
            sra(T4, T3, shift),
            addiu(A0, T4, static_cast<u32>(left)),
            addiu(A1, T4, static_cast<u32>(right)),
            kNop};
}
// Counted from the leading NOP. The left edge therefore lies at kCode + 36, the 80040024 that the
// ring's JSON text shows.
constexpr int kLeftIndex = 9, kRightIndex = 10;

constexpr u32 kCode = 0x80040000u;

// Copies straight into the RAM array, past the memory write functions, so the code generation does
// not move. Tests that want the change noticed raise g_dirty_ram_code_gen themselves.
void place(const std::vector<u32> &words, u32 at = kCode) {
    std::memcpy(g_psx_ram + (at & 0x1FFFFFu), words.data(), words.size() * 4);
}

class InterpreterHooks : public Layer {
  protected:
    // Every test places its code at the same address, so verdicts cached per PC, a layout left by
    // a test that stopped early and old instructions all have to go. The cleared 0x1000 bytes also
    // cover kCode + 0x100, where the automatic cull test must find no height compare at first.
    void SetUp() override {
        Layer::SetUp();
        psx_ws_interp_caches_reset();
        psx_ws_set_backdrop_layout(nullptr);
        ctx = CPUState{};
        ctx.read32 = psx_read_word;
        std::memset(g_psx_ram + (kCode & 0x1FFFFFu), 0, 0x1000);
    }
    CPUState ctx{};
};

// The kind is 1 for the left edge, 2 for the right and 0 for no backdrop. The smaller immediate is
// the left edge whichever comes first in the code, and delta is the distance between the two, 200
// - 10 = 190.
TEST_F(InterpreterHooks, BackdropPairIsRecognised) {
    const struct {
        const char *what;
        u32 shift;
        i32 left, right;
        int left_kind, right_kind, delta;
    } cases[] = {
        {"edges 10 and 200", 5, 10, 200, 1, 2, 190},
        {"edges reversed", 5, 200, 10, 2, 1, 190},
        {"an SRA by 4", 4, 10, 200, 0, 0, 0},
        {"equal immediates", 5, 10, 10, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const std::vector<u32> w = backdrop_code(c.shift, c.left, c.right);
        // Starts at a value no case expects, so the 0 wanted for a rejected pair must really have
        // been written.
        int delta = -1;
        EXPECT_EQ(psx_ws_bd_classify(w.data(), static_cast<int>(w.size()), kLeftIndex, &delta), c.left_kind)
            << c.what;
        EXPECT_EQ(delta, c.delta) << c.what;
        EXPECT_EQ(psx_ws_bd_classify(w.data(), static_cast<int>(w.size()), kRightIndex, &delta), c.right_kind)
            << c.what;
        // Index 3 is the LUI of the camera base, which is not an edge even inside a valid backdrop
        // computation.
        EXPECT_EQ(psx_ws_bd_classify(w.data(), static_cast<int>(w.size()), 3, &delta), 0) << c.what;
    }
}

TEST_F(InterpreterHooks, TracersFollowConstantsAndTheCamera) {
    const std::vector<u32> w = backdrop_code(5, 10, 200);
    const int n = static_cast<int>(w.size());
    u32 k = 0;
    // Asks for the value T0 holds at the MULT. The tracer has to go back through the ORI to the
    // LUI and join 0x66660000 with 0x6667.
    ASSERT_EQ(psx_ws_bd_constant(w.data(), n, 6, 0, static_cast<int>(T0), 4, &k), 1);
    EXPECT_EQ(k, 0x66666667u);
    EXPECT_EQ(psx_ws_bd_constant(w.data(), n, 6, 0, static_cast<int>(T2), 4, &k), 0)
        << "a load is no constant";
    EXPECT_EQ(psx_ws_bd_constant(w.data(), n, 6, 0, static_cast<int>(T0), 1, &k), 0)
        << "ORI needs one more level";
    EXPECT_EQ(psx_ws_bd_camera(w.data(), n, 6, 0, static_cast<int>(T2), 8), 1);
    EXPECT_EQ(psx_ws_bd_camera(w.data(), n, 6, 0, static_cast<int>(T0), 8), 0);
    // A call between the constant and its use loses a temporary register.
    std::vector<u32> call = w;
    // Replaces the NOP after the load. T0 is set at 1 and 2 and read at 6, so the call falls in
    // between, and a callee need not preserve T0.
    call[5] = 0x0C000000u; // jal 0
    EXPECT_EQ(psx_ws_bd_constant(call.data(), n, 6, 0, static_cast<int>(T0), 4, &k), 0);
}

TEST_F(InterpreterHooks, BackdropEdgesMoveAndTheCacheFollowsCodeChanges) {
    wide(2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    ASSERT_EQ(g_psx_ws_sites_live, 1);
    place(backdrop_code(5, 10, 200));
    const u32 left_pc = kCode + 4 * kLeftIndex, right_pc = kCode + 4 * kRightIndex;
    // Both edges add to T4, so their unwidened results are 100 + 10 = 110 and 100 + 200 = 300. The
    // hook moves them apart by the shift, to 78 and 332.
    ctx.gpr[T4] = 100;
    // shift = ceil(53 * 190 / 320) = 32
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, addiu(A0, T4, 10), 110), 78u);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, right_pc, addiu(A1, T4, 200), 300), 332u);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, kCode + 4 * 11, kNop, 0), 0u) << "no site";

    // Another SRA: the cached verdict stands until the code generation says code changed.
    std::vector<u32> changed = backdrop_code(4, 10, 200);
    place(changed);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, addiu(A0, T4, 10), 110), 78u) << "cached";
    // Stands in for the notice of a code change; without it the verdict for the old SRA would
    // still be used.
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, addiu(A0, T4, 10), 110), 110u) << "classified again";
    // A new word at the PC itself also misses the cache.
    place(backdrop_code(5, 10, 200));
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, addiu(A0, T4, 10), 110), 78u);
    const u32 other = addiu(A0, T4, 12);
    // The generation is deliberately not raised here: the changed instruction word alone must
    // cause a new classification. The shift is ceil(53 * 188 / 320) = 32, and 112 - 32 = 80.
    std::memcpy(g_psx_ram + (left_pc & 0x1FFFFFu), &other, 4);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, other, 112), 80u) << "12 vs 200: delta 188, shift 32";

    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, right_pc, addiu(A1, T4, 200), 300), 300u) << "squash: no recogniser";
}

TEST_F(InterpreterHooks, TheBackdropLayoutIsTheGamesOwn) {
    wide(2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    place(backdrop_code(5, 10, 200, 0x0100)); // the camera angle kept at 0x1F800100
    const u32 left_pc = kCode + 4 * kLeftIndex, insn = addiu(A0, T4, 10);
    ctx.gpr[T4] = 100;
    // The code matches in all but the camera address, so this shows that the address takes part in
    // the recognition.
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, insn, 110), 110u) << "not where this game keeps it";

    const WsBackdropLayout other = {0x1F800100u, A1, T2, T3};
    // Neither the instruction nor the code generation changes between the calls before and after
    // this one, so the new layout alone must overturn the earlier refusal.
    psx_ws_set_backdrop_layout(&other);
    psx_write_half(0x1F800100u, 0x0123);
    const u32 table = 0x80050000u, list = 0x80050800u;
    // Entry 3 of the table, picked by the layer count in A1. Its 0x40 is added to table + 0x400 to
    // give the upper bound checked below.
    psx_write_word(table + 4 * 3, 0x40);
    // Memory is little-endian, so the top byte of this word, 7, is the one at list + 3. It comes
    // back as cnt in the ring entry.
    psx_write_word(list, 0x07000000u); // the byte at list + 3
    ctx.gpr[A1] = 3;                   // three layers
    ctx.gpr[T2] = table;
    ctx.gpr[T3] = list;
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, insn, 110), 78u);
    EXPECT_EQ(g_ws_backdrop_lo, table);
    EXPECT_EQ(g_ws_backdrop_hi, table + 0x400u + 0x40u);
    std::string text(1 << 16, '\0');
    text.resize(static_cast<size_t>(psx_ws_backdrop_ring_json(text.data(), static_cast<int>(text.size()))));
    // o and fin are the result before and after the shift, wc is the distance between the edges,
    // and cam is 0x123 in decimal. Only the end of the text is compared, so earlier ring entries
    // do not matter.
    const std::string last = "{\"f\":5000,\"pc\":\"80040024\",\"k\":1,\"wc\":190,\"o\":110,\"fin\":78,"
                             "\"ext\":3,\"cam\":291,\"cnt\":7,\"base\":\"80050000\",\"dl\":\"80050800\"}]";
    // Stops the test before the subtraction below can wrap around when the text is too short.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the interpreter's entry, with its context";

    psx_ws_set_backdrop_layout(nullptr);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, left_pc, insn, 110), 110u) << "back to this game's camera";
}

TEST_F(InterpreterHooks, SiteRowsAndTheKeepRule) {
    const u32 slti_pc = kCode, branch_pc = kCode + 4, beq_pc = kCode + 8, lui_pc = kCode + 12,
              bias_pc = kCode + 16;
    gpu_ws_set_explicit_cull_sites(&bias_pc, 1, &slti_pc, 1, nullptr, 0);
    gpu_ws_set_cull_screen_x_sites(&lui_pc, 1);
    const u32 bltz_sites[] = {branch_pc}, keep_sites[] = {branch_pc, beq_pc};
    gpu_ws_set_branch_cull_sites(bltz_sites, 1, nullptr, 0, keep_sites, 2);
    // 360 lies between the limits 320 and 373, so the margin changes its verdict. -60 lies beyond
    // -53, so the widened BLTZ still rejects it and only the keep rule can save the object.
    ctx.gpr[V0] = 360;
    ctx.gpr[A0] = static_cast<u32>(-60);
    // Margin 0 leaves the site rows live but without effect, so each hook must hand back the plain
    // result it was given.
    for (int m : {0, 53}) {
        gpu_ws_set_margin_override(m);
        ASSERT_EQ(g_psx_ws_sites_live, 1);
        EXPECT_EQ(psx_ws_interp_alu(&ctx, slti_pc, slti(V1, V0, 320), 0), m ? 1u : 0u);
        EXPECT_EQ(psx_ws_interp_alu(&ctx, slti_pc + 0x20, slti(V1, V0, 320), 0), 0u) << "not a site";
        // The margin is taken from the upper half, where the screen x sits: 0xFFC0 is -64, and -64
        // - 53 = -117.
        EXPECT_EQ(psx_ws_interp_alu(&ctx, lui_pc, lui(V1, 0xFFC0), 0xFFC00000u),
                  m ? static_cast<u32>(-117 * 65536) : 0xFFC00000u);
        // The bias site adds the margin to the finished sum: 365 + 53 = 418.
        EXPECT_EQ(psx_ws_interp_alu(&ctx, bias_pc, addiu(V1, V0, 5), 365), m ? 418u : 365u);
        // bltz a0 at a BLTZ site that is also a keep site: taken at 0 (-60 < 0); at 53 -60 < -53
        // is still taken, and the keep rule turns it into not taken.
        EXPECT_EQ(psx_ws_interp_branch(&ctx, branch_pc, bltz(A0, 4), 1), m ? 0 : 1);
        EXPECT_EQ(psx_ws_interp_branch(&ctx, beq_pc, beq(0, 0, 4), 1), m ? 0 : 1) << "BEQ keeps";
        // The keep rule only turns a taken branch into an untaken one; a branch that already falls
        // through stays as it is.
        EXPECT_EQ(psx_ws_interp_branch(&ctx, beq_pc, beq(0, 0, 4), 0), 0);
    }
}

TEST_F(InterpreterHooks, AutomaticCullsNeedAScreenCullInTheFunction) {
    const u32 slti_w = slti(V1, V0, 320), sltiu_h = itype(0x0B, V1, A1, 241);
    place({kNop, slti_w, bltz(A0, 4), slti(V1, V0, 320)});
    gpu_ws_set_auto_hooks(1, 0);
    wide(1);
    // Both values are off the 320-pixel picture but inside a 53-pixel margin, so any change in a
    // verdict comes from the automatic hooks.
    ctx.gpr[V0] = 360;
    ctx.gpr[A0] = static_cast<u32>(-40);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, kCode + 4, slti_w, 0), 0u) << "no height compare nearby";
    EXPECT_EQ(psx_ws_interp_branch(&ctx, kCode + 8, bltz(A0, 4), 1), 1);
    const u32 h = sltiu_h;
    // A compare with 241 serves as the height test. It sits 0x100 bytes after the start of the
    // code with only NOPs before it, so the search has to reach that far.
    std::memcpy(g_psx_ram + ((kCode + 0x100) & 0x1FFFFFu), &h, 4);
    ++g_dirty_ram_code_gen; // the detectors' caches follow code changes
    EXPECT_EQ(psx_ws_interp_alu(&ctx, kCode + 4, slti_w, 0), 1u) << "360 < 320 + 53";
    EXPECT_EQ(psx_ws_interp_branch(&ctx, kCode + 8, bltz(A0, 4), 1), 0) << "-40 is inside the margin";
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(psx_ws_interp_alu(&ctx, kCode + 4, slti_w, 0), 0u);
}

TEST_F(InterpreterHooks, LoadsAndHalfwordStores) {
    const u32 edge_pc = kCode, xclip_pc = kCode + 4, backdrop_pc = kCode + 8;
    gpu_ws_set_clip_edge_x_load_sites(&edge_pc, 1, 320);
    gpu_ws_set_xclip_load_sites(&xclip_pc, 1);
    psx_ws_set_backdrop_sites(&backdrop_pc, 1);
    const u32 lw = itype(0x23, V0, A0, 0), lhu = itype(0x25, V0, A0, 0), sh = itype(0x29, V0, A0, 0);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_interp_load(edge_pc, lhu, 320), 320u);
    EXPECT_EQ(psx_ws_interp_load(xclip_pc, lw, 100), 100u);
    // -1 lifts the override, so the margin again follows from the display set up by wide(1).
    gpu_ws_set_margin_override(-1);
    wide(1);
    EXPECT_EQ(psx_ws_interp_load(edge_pc, lhu, 320), 373u);
    // A clip edge moves outwards on its own side: 320 becomes 373, while 0 becomes -53.
    EXPECT_EQ(psx_ws_interp_load(edge_pc, lhu, 0), static_cast<u32>(-53));
    // The bound becomes the largest positive signed word, so no signed x can exceed it.
    EXPECT_EQ(psx_ws_interp_load(xclip_pc, lw, 100), 0x7FFFFFFFu);
    EXPECT_EQ(psx_ws_interp_load(xclip_pc, lhu, 100), 100u) << "an LHU at an LW site";
    EXPECT_EQ(psx_ws_interp_store_half(backdrop_pc, 0), 40u);
    EXPECT_EQ(psx_ws_interp_store_half(backdrop_pc + 4, 0), 0u);
    (void)sh;
}

} // namespace
