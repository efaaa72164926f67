// On-demand loading: the shard that best covers an address is loaded at its first dispatch, a
// shard that fails to load is never chosen again, and image warming can be switched off.
#include <chrono>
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

} // namespace
} // namespace ovltest
