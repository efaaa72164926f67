// The plan's boot-executable writes: applied at the first dispatch of the boot entry in any
// segment, all guards before any byte, the tracer's slot held while one waits, and again after a
// machine-state load with the tolerant check (also after a rejected boot), never for netplay.
#include "runtime_fixture.h"

#include <cstring>
#include <fstream>

#include "core/code_change.h"
#include "core/memory.h"
#include "fntrace_hooks.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;

// Each test plays the host: it calls init, installs a plan, then dispatches an address or reports
// a machine-state load, and compares emulated RAM, the printed text and fntrace_mod_patch_pending
// with what it expects. The fixture lays down stock bytes that match the guards of two_writes, so
// a test breaks a guard simply by changing one byte. The savestate callback reports through
// file-level variables. Both addresses lie in the 24 stock bytes, at RAM offsets 0x20000 and
// 0x20010.
constexpr uint32_t kDense = 0x80020000u, kSparse = 0x80020010u;

// The guard and the replacement may differ in length: a sparse write passes no bytes here and gets
// its fields afterwards. The package and feature set here come back in the "boot.pkg/f" error
// text.
ModResolution::Write exe_write(uint32_t address, std::vector<uint8_t> guard, std::vector<uint8_t> bytes) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.address = address;
    w.guard = std::move(guard);
    w.bytes = std::move(bytes);
    w.package = "boot.pkg";
    w.feature = "f";
    return w;
}

// Kept at file scope because the callback, once registered, outlives the fixture object of the
// test that registered it. It captures nothing, so it holds no pointer to a finished test.
int g_savestate_calls = 0;
std::string g_savestate_seen;

class BootPatches : public SessionTest {
  protected:
    // Must be repeatable within one test, as the segment loop calls it again to get stock bytes
    // back.
    void SetUp() override {
        SessionTest::SetUp();
        // Clears the marks of earlier writes, so a mark found later comes from the patch under
        // test.
        dirty_ram_reset_for_memory_init();
        ram_ = memory_get_ram_ptr();
        std::memset(ram_ + 0x20000, 0, 64);
        // Offsets 0 to 3 hold the dense write's guard and offsets 16 to 23 the sparse one's; the
        // zeros between belong to neither.
        const uint8_t stock[] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(ram_ + 0x20000, stock, sizeof stock);
        g_savestate_calls = 0;
        g_savestate_seen.clear();
        // Refused when an earlier test registered it already; the registry tests may clear it.
        mod_register_savestate_plugin("boot.savestate", [] {
            ++g_savestate_calls;
            const RuntimeMods &s = state();
            // The name stays empty if the callback runs outside a plugin's scope, which the later
            // comparison would then show.
            if (s.callback_context.plugin) g_savestate_seen = s.callback_context.plugin->package;
        });
    }
    // A dense write of four bytes and a sparse one of two fields inside an eight-byte guard.
    ModResolution two_writes() {
        ModResolution r = plan('b');
        r.writes.push_back(exe_write(kDense, {0x11, 0x22, 0x33, 0x44}, {0xAA, 0xBB, 0xCC, 0xDD}));
        // Field offsets count from the write's address: offset 1 turns 2 into E1, and offsets 5
        // and 6 turn 6 and 7 into E5 and E6. The guard still covers all eight bytes, including
        // those that stay.
        ModResolution::Write sparse = exe_write(kSparse, {1, 2, 3, 4, 5, 6, 7, 8}, {});
        sparse.fields = {{1, {0xE1}}, {5, {0xE5, 0xE6}}};
        r.writes.push_back(sparse);
        r.plugins.push_back({"boot.savestate", "boot.pkg", "f"});
        return r;
    }
    // The mask drops the segment bits and folds the address into 2 MB, so 0x80020010 reads offset
    // 0x20010. The range does not wrap, so it must end within RAM.
    std::vector<uint8_t> bytes(uint32_t at, size_t n) const {
        return std::vector<uint8_t>(ram_ + (at & 0x1FFFFFu), ram_ + (at & 0x1FFFFFu) + n);
    }
    static std::vector<uint8_t> patched() { return {0xAA, 0xBB, 0xCC, 0xDD}; }
    static std::vector<uint8_t> sparse_patched() { return {1, 0xE1, 3, 4, 5, 0xE5, 0xE6, 8}; }
    uint8_t *ram_ = nullptr;
};

TEST_F(BootPatches, TheBootEntryInEverySegmentAppliesThePlanOnce) {
    // The three addresses are the cached, user and uncached views of physical 0x10000.
    for (const uint32_t entry : {0x80010000u, 0x00010000u, 0xA0010000u}) {
        SCOPED_TRACE(entry);
        // The previous round left patched bytes behind, which would no longer equal the stock the
        // next round starts from.
        SetUp();
        ASSERT_TRUE(init()) << error_;
        // The slot is already held after init, before a plan exists.
        EXPECT_EQ(fntrace_mod_patch_pending(), 1);
        ASSERT_TRUE(install(two_writes())) << error_;
        EXPECT_EQ(fntrace_mod_patch_pending(), 1);
        mod_runtime_on_dispatch(0x80010004u);
        EXPECT_EQ(bytes(kDense, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44})) << "not the entry";
        testing::internal::CaptureStdout();
        mod_runtime_on_dispatch(entry);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "velkaroth: applied mod plan " + std::string(64, 'b') + "\n");
        EXPECT_EQ(fntrace_mod_patch_pending(), 0);
        EXPECT_EQ(bytes(kDense, 4), patched());
        EXPECT_EQ(bytes(kSparse, 8), sparse_patched()) << "bytes between the fields stay";
        // 0x20000 / 4096 is page 32, whose bit sits in word 32 / 32 = 1 of the bitmap.
        EXPECT_NE(dirty_ram_get_bitmap_word(0x20000 / 4096 / 32), 0u) << "the written range is marked";
        // One stock byte is put back by hand; applying the plan again would turn it into 0xAA.
        ram_[0x20000] = 0x11;
        mod_runtime_on_dispatch(entry);
        EXPECT_EQ(ram_[0x20000], 0x11) << "a second dispatch of the entry writes nothing";
    }
    ASSERT_TRUE(init()) << error_;
    EXPECT_EQ(fntrace_mod_patch_pending(), 1) << "a new session waits for its boot again";
    // The zero stands where a boot entry would be given, so nothing can trigger the executable
    // writes, and the installation warns instead of failing.
    ASSERT_TRUE(mod_runtime_initialize(root_, "TEST-00001", 0, {}, &error_)) << error_;
    EXPECT_EQ(fntrace_mod_patch_pending(), 0) << "no boot entry to wait for";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(install(two_writes())) << error_;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: mod plan " + std::string(64, 'b') +
                  " writes into the boot executable, but without a game description its entry is unknown: "
                  "those writes are not applied\n");
    // A good session comes first, so that the failing one has a held slot to release.
    ASSERT_TRUE(init()) << error_;
    // The array is never closed, so the file is not valid TOML and init fails.
    std::ofstream(root_ / "state.toml") << "format_version = [\n";
    EXPECT_FALSE(init());
    EXPECT_EQ(fntrace_mod_patch_pending(), 0) << "no session, nothing waits";
}

TEST_F(BootPatches, OneBrokenGuardLeavesTheWholeExecutableStock) {
    ASSERT_TRUE(init()) << error_;
    ModResolution r = two_writes();
    // The dense write comes first in the plan and its guard still holds. Had guards been checked
    // write by write, its bytes would already be patched when this one fails.
    ram_[0x20012] = 0x99; // the sparse write's third guard byte
    ASSERT_TRUE(install(r)) << error_;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: mod plan " + std::string(64, 'b') +
                  " rejected at 0x80020012 (expected-byte guard failed; booting unmodified)\n");
    // The rejection names 0x80020012, the failing byte itself and not the start of its write,
    // 0x80020010.
    EXPECT_EQ(bytes(kDense, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(fntrace_mod_patch_pending(), 0);
}

TEST_F(BootPatches, DiscOnlyPlansPrintAndEmptyPlansStaySilent) {
    ModResolution disc_only = plan('d');
    // A disc write has no place in RAM, yet it makes the plan count as applied when the boot entry
    // is reached.
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_raw;
    w.address = 40;
    disc_only.writes.push_back(w);
    const struct {
        ModResolution plan;
        std::string out;
    } cases[] = {{disc_only, "velkaroth: applied mod plan " + std::string(64, 'd') + "\n"}, {plan('e'), ""}};
    for (const auto &c : cases) {
        ASSERT_TRUE(init()) << error_;
        ASSERT_TRUE(install(c.plan)) << error_;
        testing::internal::CaptureStdout();
        mod_runtime_on_dispatch(0x10000u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(fntrace_mod_patch_pending(), 0);
    }
}

// RAM as a machine state holds it: saved after the boot patches and loaded into a fresh session
// before its boot, from another program, after a rejected boot, and under a netplay plan.
TEST_F(BootPatches, StateLoadsReapplyWhereTheGuardsOrTheirReplacementsHold) {
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(two_writes())) << error_;
    // Copied before the dispatch overwrites it; 24 bytes span both writes.
    const std::vector<uint8_t> stock = bytes(kDense, 24);
    mod_runtime_on_dispatch(0x80010000u);
    const std::vector<uint8_t> saved = bytes(kDense, 24);
    const std::string fp(64, 'b');
    // The marks are cleared after the image is copied in, so a marked page afterwards comes from
    // the reapplication. Both output streams are joined, so one comparison also shows that nothing
    // else was printed.
    const auto load = [&](const std::vector<uint8_t> &image) {
        std::memcpy(ram_ + 0x20000, image.data(), image.size());
        dirty_ram_reset_for_memory_init();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    };

    // A fresh session, its boot still pending.
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(two_writes())) << error_;
    // 0x5A matches neither a guard nor a replacement, so the check fails at the first byte of the
    // first write.
    std::vector<uint8_t> other(24, 0x5A);
    EXPECT_EQ(load(other),
              "velkaroth: mod plan " + fp +
                  " rejected after savestate restore at 0x80020000 (expected-byte guard failed)\n");
    EXPECT_EQ(fntrace_mod_patch_pending(), 1) << "the boot still waits";
    EXPECT_EQ(g_savestate_calls, 0);
    // The saved image holds the replacements instead of the guarded bytes, and the tolerant check
    // accepts those too. This also settles the pending boot.
    EXPECT_EQ(load(saved), "velkaroth: reapplied mod plan " + fp + " after savestate restore\n");
    EXPECT_EQ(bytes(kDense, 4), patched());
    EXPECT_NE(dirty_ram_get_bitmap_word(0x20000 / 4096 / 32), 0u);
    EXPECT_EQ(fntrace_mod_patch_pending(), 0);
    EXPECT_EQ(g_savestate_calls, 1);
    EXPECT_EQ(g_savestate_seen, "boot.pkg") << "the callback runs on behalf of its plugin";
    EXPECT_EQ(state().callback_context.plugin, nullptr);
    // Applied once: any later load writes again without a check.
    EXPECT_EQ(load(other), "velkaroth: reapplied mod plan " + fp + " after savestate restore\n");
    EXPECT_EQ(bytes(kDense, 4), patched());

    // A rejected boot: the stock state it rejected stays unpatched, a patched one applies.
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(two_writes())) << error_;
    std::vector<uint8_t> broken = stock;
    // Offset 2 held 0x33, so both the boot and the later load of this image fail at 0x80020002.
    broken[2] = 0x99;
    std::memcpy(ram_ + 0x20000, broken.data(), broken.size());
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(0x80010000u);
    // The expected rejection is dropped here, and the capture has to end before load starts its
    // own, since GoogleTest allows one per stream at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(load(broken).find("rejected after savestate restore at 0x80020002"), std::string::npos);
    EXPECT_EQ(bytes(kDense, 4), (std::vector<uint8_t>{0x11, 0x22, 0x99, 0x44}));
    EXPECT_EQ(load(saved), "velkaroth: reapplied mod plan " + fp + " after savestate restore\n");

    // Netplay: the loaded RAM is left alone and no plugin hears of it.
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(two_writes())) << error_;
    mod_runtime_set_netplay_plan_for_test(true);
    // The loads above have already raised the counter.
    g_savestate_calls = 0;
    EXPECT_EQ(load(stock), "");
    EXPECT_EQ(bytes(kDense, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(g_savestate_calls, 0);
    mod_runtime_set_netplay_plan_for_test(false);
}

// Executable writes must stay inside the boot executable: the host's extent when it gave one,
// else physical RAM; the previous plan stays.
TEST_F(BootPatches, WritesOutsideTheExecutableFailTheInstallation) {
    // Without an extent the limit is 8 MB: 0x807FFFFC + 4 ends exactly on it, while 0x807FFFFE + 4
    // passes it by two. 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and must still be refused. With
    // 0x1000 bytes from 0x80010000 the end is 0x80011000, and the last case starts one byte too
    // early.
    const struct {
        uint32_t extent_size;
        uint32_t address;
        size_t length;
        bool ok;
    } cases[] = {
        {0, 0x807FFFFCu, 4, true},       {0, 0x807FFFFEu, 4, false},     {0, 0xC0000000u, 1, false},
        {0, 0xFFFFFFFEu, 4, false},      {0x1000, 0x80010FFCu, 4, true}, {0x1000, 0x80010FFEu, 4, false},
        {0x1000, 0x8000FFFFu, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(init()) << error_;
        if (c.extent_size) mod_runtime_set_boot_extent(0x80010000u, c.extent_size);
        // This plan is the one whose fingerprint must survive a refused installation.
        ASSERT_TRUE(install(plan('1')));
        ModResolution r = plan('2');
        r.writes.push_back(
            exe_write(c.address, std::vector<uint8_t>(c.length, 0), std::vector<uint8_t>(c.length, 1)));
        EXPECT_EQ(install(r), c.ok);
        if (!c.ok) {
            char want[128];
            std::snprintf(want, sizeof want,
                          "boot.pkg/f: executable write at 0x%08X+%zu lies outside the boot executable",
                          c.address, c.length);
            EXPECT_EQ(error_, want);
            EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, '1'));
        }
    }
}

} // namespace
