// Dispatch against real guest code: the routine in RAM and its twin compiled by g++ as a shard.
// A native run must leave registers, RAM and the cycle count exactly as the interpreter does, and
// every change of the guest bytes must send the address back to the interpreter.
#include "loader_fixture.h"

namespace ovltest {
namespace {

class dispatch_native : public Loader {
  protected:
    void load_twin(int delta = 0) {
        install_twin(tag(), place_routine(), delta);
        init();
        ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
    }
};

TEST_F(dispatch_native, TheTwinRunsWithTheInterpretersRegistersRamAndCycles) {
    load_twin();
    CPUState interp, native;
    prepare_ctx(interp);
    overlay_loader_set_native_exec(0);
    const u64 interp_cycles = call(interp);
    std::vector<u8> interp_ram(ram + 0xB0000, ram + 0xB0040);
    std::memset(ram + 0xB0000, 0, 0x40);

    overlay_loader_set_native_exec(1);
    prepare_ctx(native);
    const u64 before = counter_native();
    const u64 native_cycles = call(native);
    EXPECT_EQ(counter_native(), before + 1) << last();
    EXPECT_EQ(0, std::memcmp(interp.gpr, native.gpr, sizeof interp.gpr));
    EXPECT_EQ(interp.pc, native.pc);
    EXPECT_EQ(0, std::memcmp(interp_ram.data(), ram + 0xB0000, interp_ram.size()));
    EXPECT_EQ(interp_cycles, native_cycles);
    EXPECT_NE(word(kBuffer + 28), 0u);
}

TEST_F(dispatch_native, AByteWriteMakesItStaleAndRestoringTheByteRevalidates) {
    load_twin();
    CPUState c;
    prepare_ctx(c);
    call(c);
    const u64 ran = counter_native();
    const u32 original = word(kEntry + 4);
    psx_host_write_word(kEntry + 4, original ^ 0x100u); // srl t1, a2, 3 -> 7
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), ran) << "stale code ran natively";
    psx_host_write_word(kEntry + 4, original);
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), ran + 1);
    u32 r[8] = {};
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &r[0]);
    EXPECT_EQ(r[0], 1u) << "one revalidation";
}

TEST_F(dispatch_native, AKseg1JumpWithOnlyAKseg0ShardIsInterpretedAsASegmentAlias) {
    load_twin();
    CPUState c;
    prepare_ctx(c);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0xA00A0000u), 0);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 1u);
    EXPECT_EQ(counter_native(), 0u);
}

TEST_F(dispatch_native, AMissStaysCachedUntilACodeWrite) {
    const std::string manifest = place_routine();
    const u32 good = word(kEntry + 8);
    put(kEntry + 8, good ^ 1u); // the shard's bytes are not in RAM yet
    install_twin(tag(), manifest);
    init();
    CPUState c;
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), 0u);
    put(kEntry + 8, good); // behind the bus: no code write is noted
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), 0u) << "the cached miss still answers";
    psx_host_write_word(kEntry + 8, good);
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), 1u) << "a code write retries the address: " << last();
}

TEST_F(dispatch_native, ASelfModifyingStoreInsideANativeCallBlacklists) {
    // the twin's one store lands on its own first word
    load_twin();
    CPUState c;
    prepare_ctx(c);
    c.gpr[A0] = kEntry;
    c.gpr[A1] = 1;
    call(c);
    ASSERT_EQ(counter_native(), 1u) << last();
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_NE(last().find("blacklist self-mod entry 0x800A0000 (write 0x000A0000)"), std::string::npos)
        << last();
    prepare_ctx(c);
    const u64 ran = counter_native();
    call(c);
    EXPECT_EQ(counter_native(), ran) << "a blacklisted candidate never runs again";
}

TEST_F(dispatch_native, AfterARestoreTheNextDispatchRehashes) {
    load_twin();
    CPUState c;
    prepare_ctx(c);
    call(c);
    const u64 fast0 = overlay_loader_gen_fastpath();
    u32 rehash0 = 0, rehash1 = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehash0, nullptr, nullptr);
    overlay_loader_resync_validation_after_restore();
    prepare_ctx(c);
    call(c);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehash1, nullptr, nullptr);
    EXPECT_EQ(rehash1, rehash0 + 1);
    EXPECT_EQ(overlay_loader_gen_fastpath(), fast0);
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(overlay_loader_gen_fastpath(), fast0 + 1) << "then the generation fast path again";
}

TEST_F(dispatch_native, ABadEntryReportTurnsTheRunIntoAnInterpretedOne) {
    load_twin();
    CPUState interp, native;
    prepare_ctx(interp);
    prepare_ctx(native);
    overlay_loader_set_native_exec(0);
    call(interp);
    std::vector<u8> interp_ram(ram + 0xB0000, ram + 0xB0040);
    std::memset(ram + 0xB0000, 0, 0x40);
    overlay_loader_set_native_exec(1);
    // entered at a resume address it cannot take, the twin reports before touching anything
    native.pc = 0x800A0008u;
    EXPECT_EQ(overlay_loader_dispatch(&native, kEntry), 0);
    u32 owner = 0, addr = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(&owner, &addr, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(addr, 0x800A0008u);
    EXPECT_EQ(counter_native(), 0u);
    native.pc = 0;
    overlay_loader_set_native_exec(0);
    call(native);
    EXPECT_EQ(0, std::memcmp(interp.gpr, native.gpr, sizeof interp.gpr));
    EXPECT_EQ(0, std::memcmp(interp_ram.data(), ram + 0xB0000, interp_ram.size()));
}

TEST_F(dispatch_native, TheSixtyFifthNestedCallIsInterpreted) {
    load_twin();
    CPUState c;
    prepare_ctx(c);
    overlay_loader_set_native_nesting(64, 0x800A0000u);
    EXPECT_EQ(overlay_loader_dispatch(&c, kEntry), 0);
    EXPECT_EQ(counter_native(), 0u);
    overlay_loader_set_native_nesting(63, 0x800A0000u);
    EXPECT_EQ(overlay_loader_dispatch(&c, kEntry), 1);
}

// Two functions whose code overlaps, one a part of the other, each resuming only at the return
// sites of its own calls: the range rule picks the inner one (the better tier) for a return site
// of the outer one, which it reports, and the outer one resumes there instead; the next return
// there goes to it at once.
TEST_F(dispatch_native, AReturnSiteTheRangeCandidateCannotResumeAtGoesToTheFunctionThatCan) {
    const char *outer = R"(
extern "C" void func_800A0000(CPUState *ctx) {
    if (ctx->pc == 0x800A0020u) { ctx->gpr[2] = 42; ctx->pc = 0x80001000u; return; }
    if (ctx->pc != 0 && ctx->pc != 0x800A0000u) { T->native_bad_entry(ctx, 0x800A0000u, ctx->pc); return; }
    ctx->gpr[2] = 1; ctx->pc = 0x80001000u;
}
)";
    const char *inner = R"(
extern "C" void func_800A0010(CPUState *ctx) {
    if (ctx->pc != 0 && ctx->pc != 0x800A0010u) { T->native_bad_entry(ctx, 0x800A0010u, ctx->pc); return; }
    ctx->gpr[2] = 2; ctx->pc = 0x80001000u;
}
)";
    for (u32 i = 0; i < 16; ++i)
        put(kEntry + 4 * i, ADDIU(T0, T0, static_cast<u16>(i + 1)));
    auto manifest = [&](u32 entry, u32 len) {
        char m[160];
        std::snprintf(m, sizeof m, "F %08X %08X\nR %08X %X\n", entry,
                      shards::crc(ram + (entry & 0x1FFFFFu), len), entry, len);
        return std::string(m);
    };
    shards::install(shards::compile(outer), tag("tcc"), "000a0000_00000001", manifest(kEntry, 0x40));
    shards::install(shards::compile(inner), tag("gcc"), "000a0000_00000002", manifest(kEntry + 0x10, 0x30));
    init();
    const int cps = g_psx_cps_mode;
    g_psx_cps_mode = 1;
    CPUState c;
    for (const u32 entry : {kEntry + 0x10, kEntry}) { // both loaded, each at its entry
        prepare_ctx(c);
        ASSERT_EQ(overlay_loader_dispatch(&c, entry), 1) << last();
    }
    u64 bad0 = 0, bad1 = 0, bad2 = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &bad0);
    prepare_ctx(c);
    EXPECT_EQ(overlay_loader_dispatch(&c, kEntry + 0x20), 1) << last();
    EXPECT_EQ(c.gpr[2], 42u);
    EXPECT_EQ(c.pc, kReturn);
    overlay_loader_bad_entry_stats(nullptr, nullptr, &bad1);
    EXPECT_EQ(bad1, bad0 + 1) << "the inner function was asked first";
    prepare_ctx(c);
    EXPECT_EQ(overlay_loader_dispatch(&c, kEntry + 0x20), 1);
    EXPECT_EQ(c.gpr[2], 42u);
    overlay_loader_bad_entry_stats(nullptr, nullptr, &bad2);
    EXPECT_EQ(bad2, bad1);
    g_psx_cps_mode = cps;
}

} // namespace
} // namespace ovltest
