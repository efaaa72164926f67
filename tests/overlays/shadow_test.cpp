// The shadow comparison: in diff mode a candidate's call is interpreted for real with its memory
// accesses recorded, then the twin runs on a copy with them replayed and the two end states are
// compared. Also the fingerprint file of native calls.
#include <nlohmann/json.hpp>

#include "core/bios.h"
#include "loader_fixture.h"

namespace ovltest {
namespace {

using Json = nlohmann::json;

// Fingerprinting is read once a process: on before any test runs.
[[maybe_unused]] const bool s_fp_on = (setenv("PSX_OVERLAY_FP_LOG", "1", 1), true);

// The reflected CRC-32 (polynomial 0xEDB88320), bit by bit.
u32 crc32_of(const u8 *p, size_t n) {
    // The register starts as all ones and is inverted at the end, so empty input gives 0. For each
    // bit, the lowest one is shifted out, and the polynomial is applied if it was set.
    u32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::string hex(u32 v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

class shadow : public Loader {
  protected:
    // The recording interprets through the BIOS's dispatcher, as in the program.
    void SetUp() override {
        Loader::SetUp();
        // The active BIOS is a global, so the previous one is kept here and put back in TearDown
        // for the tests that follow.
        prev_bios_ = psx_bios_active;
        psx_bios_activate(psx_bios_bundled());
    }
    void TearDown() override {
        // Diff mode belongs to the loader and outlives the fixture object, so it is switched off
        // by hand.
        overlay_loader_set_diff_mode(0);
        psx_bios_active = prev_bios_;
        Loader::TearDown();
    }
    // The twin loaded, and the interpreter's own run of the routine: its end state and cycles.
    void load(int delta) {
        // delta is how far the native twin's v0 is off: 0 builds a correct shard, 1 one whose v0
        // is too high by one.
        install_twin(tag(), place_routine(), delta);
        init();
        // Candidates are looked up by physical address: the mask turns 0x800A0000 into 0x000A0000.
        ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
        // Native execution is off for the reference run, so interp_ and interp_cycles_ come from
        // the interpreter alone.
        overlay_loader_set_native_exec(0);
        prepare_ctx(interp_);
        interp_cycles_ = call(interp_);
        overlay_loader_set_native_exec(1);
        // Clears sixteen words at 0xB0000 after the reference run, so that the runs to be compared
        // start from the same memory there.
        std::memset(ram + 0xB0000, 0, 0x40);
        // Switched on last, so that the reference run is not counted: the tests expect
        // shadow_calls() to start from zero.
        overlay_loader_set_diff_mode(1);
    }
    u64 shadow_calls() const {
        u64 n = 0;
        overlay_loader_get_shadow_summary(&n, nullptr, nullptr);
        return n;
    }
    // The 64 KiB buffer is static and reused by each call, but the result is a copy of its first n
    // bytes, so earlier results stay intact.
    static std::string text(int (*dump)(char *, int)) {
        static char buf[64 << 10];
        const int n = dump(buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n));
    }
    static Json candidates() { return Json::parse(text(overlay_loader_dump_candidates)); }

    CPUState interp_{};
    u64 interp_cycles_ = 0;
    const PsxBiosBackend *prev_bios_ = nullptr;
};

TEST_F(shadow, ACorrectShardPassesThirtyTwoRunsThenRunsWithoutComparison) {
    load(0);
    CPUState c;
    for (int i = 0; i < 32; ++i) {
        prepare_ctx(c);
        EXPECT_EQ(call(c), interp_cycles_);
        ASSERT_EQ(c.gpr[V0], interp_.gpr[V0]);
    }
    EXPECT_EQ(shadow_calls(), 32u);
    EXPECT_EQ(counter_native(), 0u) << "each of those was interpreted for real";
    EXPECT_EQ(candidates()[0]["diff_passes"], 32);
    // The thirty-third call goes native: the shadow count stays at 32 while the native count moves
    // from 0 to 1.
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(shadow_calls(), 32u);
    EXPECT_EQ(counter_native(), 1u);
    EXPECT_EQ(0, std::memcmp(c.gpr, interp_.gpr, sizeof c.gpr));
    // Starts at 1 so that the 0 expected below must have been written by the call.
    u64 divergences = 1;
    overlay_loader_get_shadow_summary(nullptr, &divergences, nullptr);
    EXPECT_EQ(divergences, 0u);
}

TEST_F(shadow, AShardOneRegisterOffIsHeldBackWithItsRegisterInTheDumps) {
    load(1);
    CPUState c;
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(0, std::memcmp(c.gpr, interp_.gpr, sizeof c.gpr)) << "the interpreter's run is the real one";
    const u32 v0 = interp_.gpr[V0];
    const std::string cycles = std::to_string(interp_cycles_);
    // The whole text is pinned, field order included. The sides differ in register 2 alone, v0 + 1
    // against v0; cycles agree, and all 8 recorded accesses were replayed.
    EXPECT_EQ(
        text(overlay_loader_dump_shadow),
        "{\"diff_mode\":1,\"shadow_calls\":1,\"divergences\":1,\"skipped_device\":0,\"interior_gated\":0,"
        "\"in_shadow\":0,\"native_exec\":1,\"escapes\":0,\"escapes_native\":0,\"records\":[{\"seq\":1,"
        "\"addr\":\"0x800A0000\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"" +
            hex(v0 + 1) + "\",\"reg_interp\":\"" + hex(v0) +
            "\",\"hi\":0,\"lo\":0,\"ram_off\":-1,\"ram_native\":\"0x00000000\",\"ram_interp\":"
            "\"0x00000000\",\"cycle_native\":" +
            cycles + ",\"cycle_interp\":" + cycles +
            ",\"trace_ops\":8,\"replay_ops\":8,\"trace_kind\":0,\"trace_pc\":\"0x00000000\","
            "\"trace_addr\":\"0x00000000\",\"trace_expected\":\"0x00000000\",\"trace_actual\":"
            "\"0x00000000\"}]}");
    // The register list holds just those that differ, here v0, while hi and lo appear even though
    // they are equal.
    EXPECT_EQ(text(overlay_loader_dump_shadow_detail),
              "{\"captured\":1,\"addr\":\"0x800A0000\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"" +
                  hex(v0 + 1) + "\",\"interp\":\"" + hex(v0) +
                  "\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":"
                  "\"0x00000000\",\"interp\":\"0x00000000\"}}");
    EXPECT_FALSE(Json::parse(text(overlay_loader_dump_shadow)).is_discarded());
    // held back for good: interpreted, never compared again
    for (int i = 0; i < 2; ++i) {
        prepare_ctx(c);
        call(c);
    }
    // Three calls have been made by now, but the first one, which diverged, is still the only one
    // compared.
    EXPECT_EQ(shadow_calls(), 1u);
    EXPECT_EQ(counter_native(), 0u);
    // Turning the comparison off must not release the shard to run natively.
    overlay_loader_set_diff_mode(0);
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), 0u) << "also with the comparison off";
    char at[1024];
    overlay_loader_dump_candidates_at(kEntry, at, sizeof at);
    // The hold shows up in the candidate's device_touch field.
    EXPECT_EQ(Json::parse(at)[0]["device_touch"], 1);
}

TEST_F(shadow, AnUnreplayableRecordingIsSkippedWithItsPassesUnchanged) {
    load(0);
    CPUState c;
    prepare_ctx(c);
    call(c);
    // One pass on record first, so that the check at the end can tell an unchanged count from one
    // that was reset to 0 or raised to 2.
    ASSERT_EQ(candidates()[0]["diff_passes"], 1);
    // one store more than the recording holds
    prepare_ctx(c);
    c.gpr[A1] = 65537;
    call(c);
    // Word 65536, counted from zero, is the target of the 65,537th store, so a nonzero value there
    // shows that the routine ran to its end although its recording had overflowed.
    EXPECT_NE(word(kBuffer + 4 * 65536), 0u) << "the call itself ran";
    const Json dump = Json::parse(text(overlay_loader_dump_shadow));
    // The skipped call still counts as a shadow call, making two, but neither as a divergence nor
    // as a pass.
    EXPECT_EQ(dump["shadow_calls"], 2);
    EXPECT_EQ(dump["skipped_device"], 1);
    EXPECT_EQ(dump["divergences"], 0);
    EXPECT_EQ(candidates()[0]["diff_passes"], 1);
}

TEST_F(shadow, AFingerprintFileOfAHundredCallsHoldsThemAllOldestFirst) {
    // load() is not used here: diff mode stays off, so all the calls run natively and each leaves
    // a fingerprint.
    install_twin(tag(), place_routine());
    init();
    CPUState c;
    for (u32 i = 0; i < 100; ++i) {
        prepare_ctx(c);
        // A different A2 for each call, 0x100 to 0x163, ties each record in the file to the call
        // that made it.
        c.gpr[A2] = 0x100 + i;
        call(c);
    }
    ASSERT_EQ(counter_native(), 100u);
    const fs::path file = tmp.path() / "fp.json";
    ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 100);
    const Json fp = Json::parse(shards::slurp(file));
    ASSERT_EQ(fp.size(), 100u);
    for (u32 i = 0; i < 100; ++i) {
        const Json &r = fp[i];
        ASSERT_EQ(r["seq"], i);
        EXPECT_EQ(r["addr"], "0x000A0000");
        EXPECT_EQ(r["native"], 1);
        EXPECT_EQ(r["in_regs"][A2], hex(0x100 + i)) << "oldest first";
        // Rebuilds the 34 output values from their hex text. The fingerprint covers 33 of them,
        // 132 bytes, starting at index 1, so register 0 is left out.
        u32 regs[34];
        for (int k = 0; k < 34; ++k)
            regs[k] = static_cast<u32>(std::stoul(r["out_regs"][k].get<std::string>(), nullptr, 16));
        EXPECT_EQ(r["out"], hex(crc32_of(reinterpret_cast<const u8 *>(regs + 1), 33 * 4)));
    }
    // c still holds the state after the last call, which must match the newest record.
    EXPECT_EQ(fp[99]["out_regs"][V0], hex(c.gpr[V0]));
}

} // namespace
} // namespace ovltest
