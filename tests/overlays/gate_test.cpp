// The load gate: a library's constructors run the moment it is loaded, so every refused file must be
// refused before that, on every road a shard takes into the program (the start-up sweep, the warm
// thread, an on-demand load, a publication). Each shard here writes a marker from its constructor.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "loader_fixture.h"

namespace ovltest {
namespace {

constexpr u32 kLow = 0x80010000u; // region 0x10000: the warm thread's region
// The stem is shared by the library, its manifest and its digest file. Its first group, 00010000,
// is the region holding kLow, so the name alone places the shard there.
const char *const kBase = "00010000_00000001";

enum class Road { preflight, warm, lazy, publication };
const Road kRoads[] = {Road::preflight, Road::warm, Road::lazy, Road::publication};
const char *road_name(Road r) {
    switch (r) {
    case Road::preflight:
        return "preflight";
    case Road::warm:
        return "warm thread";
    case Road::lazy:
        return "lazy load";
    default:
        return "publication";
    }
}

// One way to damage an installed shard. The change is made on disk after installation and before
// init(), so the loader never sees the good state first.
struct Spoil {
    const char *name;
    const char *reason; // in the last message
    void (*apply)(const fs::path &root, const fs::path &shard);
};

// The preflight road must not call this: there, a stamp found after init() is the proof that the
// sweep accepted the shard.
void write_stamp(const fs::path &dir) { shards::spit(dir / ".abi_00000022.ok", ""); }

const Spoil kSpoils[] = {
    {"a world-writable cache folder", "not private",
     [](const fs::path &, const fs::path &so) { chmod(so.parent_path().c_str(), 0777); }},
    {"a folder that is a link out of the root", "outside the cache root",
     [](const fs::path &root, const fs::path &so) {
         // The folder moves beside the cache root and a link takes its place. The shard's path
         // still opens the same bytes, so only a check of the resolved location can refuse it.
         const fs::path dir = so.parent_path(), away = root.parent_path() / "elsewhere";
         fs::rename(dir, away);
         fs::create_directory_symlink(away, dir);
     }},
    {"no digest file", "no digest file",
     [](const fs::path &, const fs::path &so) { fs::remove(fs::path(so).replace_extension(".sha256")); }},
    {"one byte of the library changed", "digest mismatch",
     [](const fs::path &, const fs::path &so) {
         // Flipping one bit in the middle keeps the file's length, and the digest file stays as
         // installed, so only hashing the contents reveals the change.
         std::string bytes = shards::slurp(so);
         bytes[bytes.size() / 2] ^= 1;
         shards::spit(so, bytes);
     }},
    {"a digest file naming another runtime", "built for runtime",
     [](const fs::path &, const fs::path &so) { shards::write_sidecar(so, std::string(64, 'a')); }},
};

class load_gate : public Loader {
  protected:
    // A fresh cache with one shard for kLow, spoiled, then taken along one road; whether it loaded.
    bool take(Road road, const Spoil *spoil, int round) {
        // State of the previous round is dropped first. The marker must be gone before init(),
        // because its presence afterwards is the only sign that a constructor ran.
        overlay_loader_reset_for_test();
        fs::remove(marker);
        // A folder per round keeps an earlier spoil, such as open permissions or a link, from
        // leaking into the next one.
        root = tmp.path() / ("r" + std::to_string(round)) / "cache";
        shards::make_private_dirs(root);
        // Both limits go to 0x20000, so the region at 0x10000 lies below them. The fixture's own
        // text start, 0x10000, would coincide with the region.
        g_overlay_region_floor = 0x20000;
        g_text_image_lo = 0x20000;
        const std::vector<u32> code = routine();
        for (size_t i = 0; i < code.size(); ++i)
            put(kLow + 4 * static_cast<u32>(i), code[i]);
        char manifest[128];
        // The CRC is taken from RAM, so the routine has to be placed first. Its ten instructions
        // are 40 bytes, which the R line gives in hex as 28.
        std::snprintf(manifest, sizeof manifest, "F %08X %08x\nR %08X %zx\n", kLow,
                      shards::crc(ram + 0x10000, code.size() * 4), kLow, code.size() * 4);
        const fs::path so = shards::install(
            shards::compile("extern \"C\" void func_80010000(CPUState *c) { c->pc = c->gpr[31]; }\n"), tag(),
            kBase, manifest);
        if (road != Road::preflight) write_stamp(tag());
        if (spoil) spoil->apply(root, so);
        // The fixture switches warming off through the environment. It is on just for this init(),
        // with no delay, and is switched off again right after so that later rounds start no warm
        // thread.
        if (road == Road::warm) {
            unsetenv("PSX_OVERLAY_IMAGE_WARM");
            overlay_image_warm_delay_ms_for_test(0);
        }
        init();
        setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
        CPUState c;
        prepare_ctx(c);
        switch (road) {
        case Road::preflight:
            return fs::exists(tag() / ".abi_00000022.ok");
        case Road::warm: {
            // Waits at most 500 times 10 ms, about five seconds. Pending is read with acquire
            // before the loaded count, so once it reads zero the relaxed read below sees the
            // thread's final count.
            for (int i = 0; i < 500 && __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_ACQUIRE); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED) == 1;
        }
        case Road::lazy:
            return overlay_loader_dispatch(&c, kLow) == 1;
        default: {
            // A refusal may already show as a null result from prepare, and then commit is not
            // called. A positive commit result counts as loaded.
            OverlayPrepared *p =
                overlay_loader_prepare_published((tag() / (std::string(kBase) + ".so")).c_str());
            const bool ok = p && overlay_loader_commit_published(p) > 0;
            return ok;
        }
        }
    }
};

TEST_F(load_gate, EveryRefusedFileIsRefusedBeforeItsConstructorRunsOnEveryRoad) {
    int round = 0;
    for (const Road road : kRoads) {
        // The unspoiled shard goes first on each road: without a load that works, the refusals
        // below would prove nothing. Four roads with six rounds each use the folders r0 to r23.
        EXPECT_TRUE(take(road, nullptr, round++)) << road_name(road) << ": " << last();
        EXPECT_TRUE(marker_ran()) << road_name(road) << ": a good shard loads";
        for (const Spoil &s : kSpoils) {
            EXPECT_FALSE(take(road, &s, round++)) << road_name(road) << ", " << s.name;
            EXPECT_FALSE(marker_ran()) << road_name(road) << ", " << s.name << ": its constructor ran";
            // the sweep reports its own count of refused shards
            const char *said =
                road == Road::preflight ? "abi preflight: rejected 1 stale DLL(s), kept 0" : s.reason;
            // For the warm thread the message is not compared; its load count and the missing
            // marker decide.
            if (road != Road::warm) {
                EXPECT_NE(last().find(said), std::string::npos)
                    << road_name(road) << ", " << s.name << ": " << last();
            }
        }
    }
}

// The same file is prepared and committed a second time while its first publication is still in
// place, and commit must again return a positive number.
TEST_F(load_gate, AShardPublishedAgainIsInServiceNotAFailure) {
    ASSERT_TRUE(take(Road::publication, nullptr, 0)) << last();
    OverlayPrepared *again = overlay_loader_prepare_published((tag() / (std::string(kBase) + ".so")).c_str());
    ASSERT_NE(again, nullptr) << last();
    EXPECT_GT(overlay_loader_commit_published(again), 0) << last();
}

// Cache and cache are different folders where names are case-sensitive, so a comparison that
// ignores case would let this shard in. Both the publication road and the library opener itself
// are asked.
TEST_F(load_gate, ASiblingFolderDifferingInCaseIsNotTheCache) {
    shards::make_private_dirs(root);
    init();
    const fs::path sibling = root.parent_path() / "Cache" / "TEST";
    const fs::path so = shards::install(shards::compile("extern \"C\" void func_80010000(CPUState *) {}\n"),
                                        sibling, kBase, "F 80010000 0\nR 80010000 4\n");
    EXPECT_EQ(overlay_loader_prepare_published(so.c_str()), nullptr);
    char why[256] = {};
    EXPECT_EQ(overlay_library_open(so.c_str(), root.c_str(), nullptr, nullptr, why, sizeof why), nullptr);
    EXPECT_STREQ(why, "outside the cache root");
    EXPECT_FALSE(marker_ran());
}

} // namespace
} // namespace ovltest
