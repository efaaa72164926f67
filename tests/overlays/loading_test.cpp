// Loading one shard: what its manifest and its exports must agree on, identical pairs, the
// candidate table's capacity, and the order of candidates that offer the same entry.
#include "loader_fixture.h"
#include "overlay_internal.h"

namespace ovltest {
namespace {

// Two functions that adjoin without overlapping: each has an F line for its entry and an R line
// with a start and a length of 8, so the first range ends at 800A0008, where the second begins.
const char *const kTwoFuncs = "F 800A0000 0\nR 800A0000 8\nF 800A0008 0\nR 800A0008 8\n";

class loading : public Loader {
  protected:
    // An empty dir stands for tag(). compile() returns the same built library for the same body
    // and abi, but install() copies it and overwrites its target, so two shards in one test need a
    // different base or dir.
    fs::path shard(const std::string &body, const std::string &manifest, int abi = 34,
                   const char *base = "000a0000_00000001", const fs::path &dir = {}) {
        return shards::install(shards::compile(body, abi), dir.empty() ? tag() : dir, base, manifest);
    }
    // A body for candidates that are registered and put in order but not called.
    static void noop(CPUState *) {}
};

TEST_F(loading, AManifestFunctionTheLibraryLacksRejectsItWhole) {
    const fs::path so = shard("extern \"C\" void func_800A0000(CPUState *) {}\n", kTwoFuncs);
    init();
    // The one function the library does export is not kept either: a manifest is taken whole or
    // not at all.
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(last().find("missing func_800A0008 -- rejecting whole DLL"), std::string::npos) << last();
    EXPECT_EQ(ovl::s_cand_n, 0);
}

TEST_F(loading, AnExportWithoutAManifestRecordOnlyCounts) {
    const fs::path so = shard("extern \"C\" void func_800A0000(CPUState *) {}\n"
                              "extern \"C\" void func_800A0008(CPUState *) {}\n"
                              "extern \"C\" void func_800A0100(CPUState *) {}\n",
                              kTwoFuncs);
    init();
    // The result is the number of functions registered. Three exports less two manifest records
    // leaves the single unregistered one counted below.
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 2) << last();
    u32 unregistered = 0;
    overlay_loader_get_counters(nullptr, nullptr, &unregistered, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(unregistered, 1u);
}

TEST_F(loading, AWrongAbiAndAPairMismatchAreNamed) {
    const std::string one = "F 800A0000 0\nR 800A0000 8\n";
    const fs::path old = shard("extern \"C\" void func_800A0000(CPUState *) {}\n", one, 33);
    // The manifest claims pair 42 while the library exports no overlay_pair_id. Its own base name
    // keeps install() from overwriting the first shard.
    const fs::path unpaired =
        shard("extern \"C\" void func_800A0000(CPUState *) {}\n", "P 42\n" + one, 34, "000a0000_00000002");
    init();
    EXPECT_EQ(ovl::load_one_dll(old.c_str(), nullptr), 0);
    // The log gives both numbers in hex: 33 is 0x21 and 34 is 0x22.
    EXPECT_NE(last().find("ABI/flavor mismatch in " + old.string() + ": dll=0x21 runtime=0x22"),
              std::string::npos)
        << last();
    EXPECT_EQ(ovl::load_one_dll(unpaired.c_str(), nullptr), 0);
    EXPECT_NE(last().find("DLL/manifest pair mismatch"), std::string::npos) << last();
}

TEST_F(loading, TheSamePairFromASecondFolderIsAnAliasAndCountsAsLoaded) {
    // The exported id 0x42 agrees with the manifest's "P 42", which is read as hex.
    const std::string body = "extern \"C\" void func_800A0000(CPUState *) {}\n"
                             "extern \"C\" unsigned long long overlay_pair_id(void) { return 0x42; }\n";
    const std::string m = "# velkaroth overlay provenance hosted-v1\nP 42\nF 800A0000 0\nR 800A0000 8\n";
    const fs::path a = shard(body, m),
                   b = shard(body, m, 34, "000a0000_00000001", tmp.path() / "cache" / "other" / "gcc");
    init();
    EXPECT_EQ(ovl::load_one_dll(a.c_str(), nullptr), 1) << last();
    // An alias answers -1, apart from the 0 of a refusal and the positive count of a load. The
    // path is still marked as loaded, and the candidate count stays at 1.
    EXPECT_EQ(ovl::load_one_dll(b.c_str(), nullptr), -1) << last();
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_TRUE(ovl::path_loaded(b.c_str()));
    EXPECT_EQ(ovl::s_cand_n, 1);
}

TEST_F(loading, AFullCandidateTableRefusesAShardBeforeItsLibraryLoads) {
    std::string m;
    std::string body;
    // Ten functions of one word each, at 800A0000, 800A0004 and so on up to 800A0024, so the shard
    // needs ten table slots.
    for (u32 i = 0; i < 10; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", 0x800A0000u + 4 * i, 0x800A0000u + 4 * i);
        m += line;
        std::snprintf(line, sizeof line, "extern \"C\" void func_%08X(CPUState *) {}\n", 0x800A0000u + 4 * i);
        body += line;
    }
    const fs::path so = shard(body, m);
    // The stamp has to be there before init(): the start-up sweep opens libraries in an unstamped
    // folder, and that would run the constructor whose marker is checked below. The name carries
    // ABI 34 in hex.
    shards::spit(tag() / ".abi_00000022.ok", "");
    init();
    // Just the count is moved, no entries are filled in. Eight slots remain for ten functions, so
    // a shard that would fit in part is refused as a whole.
    ovl::s_cand_n = ovl::kCandCap - 8; // 32,760 in use
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(last().find("*** CANDIDATE TABLE SHORTFALL (32768): suppressing"), std::string::npos) << last();
    // The constructor runs as soon as a library is opened, so a missing marker shows that the
    // capacity was checked first.
    EXPECT_FALSE(marker_ran());
    EXPECT_EQ(ovl::s_cache_idx[ovl::cache_find(so.c_str())].suppressed, 1);
    // A sentinel line: if it is still the last one after the second attempt, that attempt logged
    // nothing.
    ovl::loader_log("-");
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_EQ(last(), "-") << "later attempts say nothing";
}

TEST_F(loading, GccHeadsTheChainAndTheNewerOfTwoGccCandidatesComesFirst) {
    init();
    // One record serves all four registrations, so they share an entry and land in the same chain.
    ovl::ManRecord r{};
    r.entry = 0x800A0000u;
    r.valid = 1;
    r.n = 1;
    r.start[0] = 0x800A0000u;
    r.len[0] = 8;
    ASSERT_EQ(ovl::cand_register(0xA0000, noop, &r, 0, 1), 1); // tcc
    ASSERT_EQ(ovl::cand_register(0xA0000, noop, &r, 0, 2), 1); // gcc
    ASSERT_EQ(ovl::cand_register(0xA0000, noop, &r, 0, 1), 1); // tcc, newer
    ASSERT_EQ(ovl::cand_register(0xA0000, noop, &r, 0, 2), 1); // gcc, newer
    std::vector<int> chain;
    for (int ci = ovl::idx_head(0xA0000); ci >= 0; ci = ovl::s_cand[ci].next)
        chain.push_back(ci);
    // Indexes follow registration: 0 and 2 are tcc, 1 and 3 are gcc. The newer tcc candidate 2
    // goes ahead of 0 but stays behind gcc 1, and the newer gcc candidate 3 goes ahead of
    // everything.
    EXPECT_EQ(chain, (std::vector<int>{3, 1, 2, 0}));
}

} // namespace
} // namespace ovltest
