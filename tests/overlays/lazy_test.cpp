// On-demand loading: the shard that best covers an address is loaded at its first dispatch, a
// shard that fails to load is never chosen again, and image warming can be switched off or race
// the dispatcher for a shard.
#include <chrono>
#include <fstream>
#include <thread>

#include "loader_fixture.h"
#include "overlay_internal.h"

namespace ovltest {
namespace {

class lazy_load : public Loader {};

TEST_F(lazy_load, TheCompleteChoiceLoadsAShardNamedForAnotherRegion) {
    install_twin(tag(), place_routine(), 0, "000b0000_00000001");
    init();
    CPUState c;
    prepare_ctx(c);
    call(c);
    EXPECT_EQ(counter_native(), 1u) << last();
}

TEST_F(lazy_load, AShardThatFailsToLoadIsNeverChosenAgainAlsoAfterARescan) {
    // the library lacks the manifest's function: rejected whole
    shards::install(shards::compile("extern \"C\" void func_800A0100(CPUState *) {}\n"), tag(),
                    "000a0000_00000001", place_routine());
    shards::spit(tag() / ".abi_00000022.ok", "");
    init();
    CPUState c;
    prepare_ctx(c);
    EXPECT_EQ(overlay_loader_dispatch(&c, kEntry), 0);
    EXPECT_NE(last().find("missing func_800A0000"), std::string::npos) << last();
    for (int round = 0; round < 2; ++round) {
        ovl::loader_log("-");
        overlay_loader_clear_lazy_miss();
        EXPECT_EQ(overlay_loader_dispatch(&c, kEntry), 0);
        EXPECT_EQ(last(), "-") << "round " << round << ": the shard was tried again";
        overlay_loader_rescan();
    }
}

TEST_F(lazy_load, WarmingSwitchedOffStartsNoThread) {
    g_overlay_region_floor = 0x20000;
    shards::install(shards::compile("extern \"C\" void func_80010000(CPUState *) {}\n"), tag(),
                    "00010000_00000001", "F 80010000 0\nR 80010000 8\n");
    shards::spit(tag() / ".abi_00000022.ok", "");
    overlay_image_warm_delay_ms_for_test(0);
    setenv("PSX_OVERLAY_IMAGE_WARM", "no", 1);
    init();
    EXPECT_EQ(g_overlay_image_warm_pending, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(g_overlay_image_warm_loaded, 0u);
    EXPECT_FALSE(marker_ran());
}

// The mappings of a file whose first page is mapped: one per loaded library.
int mappings_of(const fs::path &file) {
    const std::string want = fs::canonical(file).string();
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        char perms[8], off[20], dev[16], path[1024] = {};
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %7s %19s %15s %llu %1023[^\n]", perms, off, dev, &inode, path) < 4)
            continue;
        std::string p = path;
        p.erase(0, p.find_first_not_of(' '));
        if (p == want && std::strtoull(off, nullptr, 16) == 0) ++n;
    }
    return n;
}

TEST_F(lazy_load, TheWarmThreadAndAClaimRacingOnOneSlotLeaveOneMapping) {
    constexpr u32 kLow = 0x80010000u; // region 0x10000 below a low floor: a shard to warm
    const std::vector<u32> code = routine();
    char manifest[128];
    const fs::path good =
        shards::compile("extern \"C\" void func_80010000(CPUState *c) { c->pc = c->gpr[31]; }\n");
    const fs::path lacking = shards::compile("extern \"C\" void func_80010100(CPUState *) {}\n");
    u32 crc = 0;
    for (int trial = 0; trial < 24; ++trial) {
        // a shard that loads keeps one mapping; one rejected after the gate keeps none
        const bool loads = trial % 2 == 0;
        overlay_loader_reset_for_test();
        g_overlay_region_floor = 0x20000;
        g_text_image_lo = 0x20000;
        for (size_t i = 0; i < code.size(); ++i)
            put(kLow + 4 * static_cast<u32>(i), code[i]);
        if (!crc) crc = shards::crc(ram + 0x10000, code.size() * 4);
        std::snprintf(manifest, sizeof manifest, "F %08X %08x\nR %08X %zx\n", kLow, crc, kLow,
                      code.size() * 4);
        root = tmp.path() / ("w" + std::to_string(trial)) / "cache";
        shards::make_private_dirs(root);
        const fs::path so = shards::install(loads ? good : lacking, tag(), "00010000_00000001", manifest);
        shards::spit(tag() / ".abi_00000022.ok", "");
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        overlay_image_warm_delay_ms_for_test(0);
        init();
        setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
        // the slot was queued: still pending, or already warmed (the thread may be done by now;
        // pending is read first, and its release makes the count of warmed slots seen)
        const u32 pending = __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_ACQUIRE);
        ASSERT_GE(pending + __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED), 1u) << "trial " << trial;
        // claim at a different moment of the warm thread's work each time
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (trial / 2)));
        CPUState c;
        prepare_ctx(c);
        EXPECT_EQ(overlay_loader_dispatch(&c, kLow), loads ? 1 : 0) << "trial " << trial << ": " << last();
        for (int i = 0; i < 500 && __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_ACQUIRE); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(__atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_ACQUIRE), 0u);
        u32 libraries = 0;
        overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        EXPECT_EQ(libraries, loads ? 1u : 0u) << "trial " << trial;
        EXPECT_EQ(mappings_of(so), loads ? 1 : 0) << "trial " << trial;
    }
    overlay_image_warm_delay_ms_for_test(5000);
}

} // namespace
} // namespace ovltest
