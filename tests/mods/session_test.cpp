// The mod session: a commit before any initialisation, the save-state scope's texts and its
// fixed-immediates digest against Python, the texture-pack folder defaults, when the disc is
// measured, cancellation, and the program image's fingerprint.
#include "runtime_fixture.h"

#include <stdexcept>

#include "core/patch_sites.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;
using modrt::SessionTest;

// Records of one stage appended since total_before.
unsigned stage_records_since(uint64_t total_before, HostLaunchStage stage) {
    std::vector<HostLaunchTimingRecord> r(256);
    uint64_t total = 0;
    r.resize(host_launch_timing_snapshot(r.data(), 256, &total, nullptr));
    unsigned n = 0;
    for (const HostLaunchTimingRecord &rec : r)
        if (rec.seq > total_before && rec.stage == uint32_t(stage)) ++n;
    return n;
}
uint64_t timing_total() {
    uint64_t total = 0;
    host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
    return total;
}

// In a process of its own, so that no test before it has started a session.
// What an untouched session answers: a commit does nothing, and the scope fits any save state.
int fresh_session_exit_code() {
    std::string error = "x", scope = "y";
    const bool committed = mod_runtime_commit("/nowhere/disc.cue", &error, true);
    const bool scoped = mod_runtime_savestate_scope(scope, &error);
    const bool as_it_was = !state().plan_installed && mod_runtime_fingerprint().empty();
    return committed && scoped && scope.empty() && error.empty() && as_it_was ? 0 : 1;
}

// In a process of its own, so that no test before it has started a session.
TEST(ModSessionFresh, ACommitBeforeInitialisationDoesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(fresh_session_exit_code()), ::testing::ExitedWithCode(0), "");
}

// A new session starts without the network-play plan a session before it had: its guest hooks run.
TEST_F(SessionTest, ANewSessionLeavesTheLastOnesNetplayPlanBehind) {
    ASSERT_TRUE(init()) << error_;
    VelkarothV4::mod_runtime_set_netplay_plan_for_test(true);
    EXPECT_FALSE(VelkarothV4::guest_hooks_gate_open());
    ASSERT_TRUE(init()) << error_;
    EXPECT_TRUE(VelkarothV4::guest_hooks_gate_open());
}

TEST_F(SessionTest, TheSaveStateScopeSaysWhyItCannotBeGiven) {
    std::string scope, why;
    fs::create_directories(root_ / "state.toml"); // a folder where the selections should be
    ASSERT_FALSE(init());
    EXPECT_FALSE(mod_runtime_initialized());
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &why));
    EXPECT_EQ(why, "Save-state mod catalog is unavailable");
    EXPECT_TRUE(commit(modrt::kDonorCue)) << "an uninitialised session commits nothing";
    EXPECT_FALSE(state().plan_installed);

    fs::remove(root_ / "state.toml");
    ASSERT_TRUE(init()) << error_;
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &why));
    EXPECT_EQ(why, "Save-state content plan has not been committed");

    ModPackage isolated;
    isolated.id = "iso.pkg";
    isolated.save_compatibility = "isolated";
    ModResolution r = plan('c');
    r.packages = {&isolated};
    r.resources.push_back({"iso.pkg", "f", "pack", "/x", "file", std::string(64, 'd'), nullptr});
    ASSERT_TRUE(install(r)) << error_;
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &why));
    EXPECT_EQ(why, "Isolated save states require a verified content plan");

    r.resources.clear();
    ASSERT_TRUE(install(r)) << error_;
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &why)) << why;
    EXPECT_EQ(scope, std::string(64, 'c'));
    EXPECT_TRUE(why.empty());

    ASSERT_TRUE(install(plan('e')));
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &why));
    EXPECT_EQ(scope, "") << "no isolated package: any save state fits";
}

// Save states carry this digest, so the tag and the text it is made from never change.
TEST_F(SessionTest, FixedImmediatesScopeIsTheDigestPythonComputes) {
    ASSERT_TRUE(init()) << error_;
    ModPackage isolated;
    isolated.id = "iso.pkg";
    isolated.save_compatibility = "isolated";
    ModResolution r = plan('7');
    r.packages = {&isolated};
    ASSERT_TRUE(install(r)) << error_;

    ZIDUraImmediateSite site{};
    site.address = 0x80010000u;
    site.group = 3;
    site.value_count = 2;
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
    psx_mod_immediate_end_activation();
    ASSERT_NE(g_psx_mod_immediate_live, 0);

    const std::string tag = "velkaroth.fixed-immediates.v1";
    ASSERT_EQ(tag.size(), 29u);
    std::string text = tag + "\n" + std::string(64, '7') + "\n";
    for (int i = 0; i < 64; ++i)
        text += (i == 3 ? "2" : "0") + std::string(",");
    const std::vector<std::string> want =
        modtest::hashlib_sha256({text, tag + "\n\n" + text.substr(tag.size() + 66)}, tmp_.path());
    ASSERT_EQ(want.size(), 2u);

    std::string scope, why;
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &why)) << why;
    EXPECT_EQ(scope, want[0]);
    ASSERT_TRUE(install(plan('8')));
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &why)) << why;
    EXPECT_EQ(scope, want[1]) << "without an isolated package the scope inside is empty";

    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
}

// A hd-textures pack without a folder of its own gets one under texture-packs, named after the
// game id, with its two subfolders.
TEST_F(SessionTest, TexturePacksGetAFolderNamedAfterTheGame) {
    const std::string body =
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n"
        "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
        "texture_game_id = \"TEST-00001\"\n\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n";
    modtest::put_package(root_, "installed", "tex", "1.0.0", body);
    modtest::write_text(root_ / "state.toml",
                        "format_version = 2\n\n[[package]]\nid = \"tex\"\nenabled = true\n");
    const struct {
        std::string game_id, folder;
    } cases[] = {
        {"SLUS-01234", "SLUS-01234"}, {"a b/c.d", "a_b_c_d"}, {"", "game"}, {"\xC3\xA9t\xC3\xA9", "__t__"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.game_id);
        ASSERT_TRUE(init(c.game_id)) << error_;
        const fs::path pack = root_ / "texture-packs" / c.folder;
        EXPECT_TRUE(fs::is_directory(pack / "replacements"));
        EXPECT_TRUE(fs::is_directory(pack / "dumps"));
        EXPECT_EQ(state().manager.feature_resource_path("tex", "f", "pack").lexically_normal(),
                  pack.lexically_normal());
    }
    // A pack that already has a folder gets nothing made.
    fs::remove_all(root_ / "texture-packs");
    fs::create_directories(tmp_.path() / "mine");
    ASSERT_TRUE(state().manager.set_feature_resource_path("tex", "f", "pack", tmp_.path() / "mine", &error_))
        << error_;
    ASSERT_TRUE(state().manager.save_state(&error_)) << error_;
    ASSERT_TRUE(init("SLUS-01234")) << error_;
    EXPECT_FALSE(fs::exists(root_ / "texture-packs"));
}

// A local commit of the disc already measured keeps its digest; any other commit measures.
TEST_F(SessionTest, TheDiscIsMeasuredOnlyWhenItMustBe) {
    ASSERT_TRUE(init()) << error_;
    const std::string want = modrt::python_sha256(modrt::kDonorBin, {}, tmp_.path());
    uint64_t before = timing_total();
    ASSERT_TRUE(commit(modrt::kDonorCue)) << error_;
    EXPECT_EQ(stage_records_since(before, HostLaunchStage::disc_hash), 1u);
    EXPECT_EQ(state().disc_sha256, want) << "a cue sheet is measured by its data file";
    EXPECT_TRUE(state().plan_installed);
    before = timing_total();
    ASSERT_TRUE(commit(modrt::kDonorCue)) << error_;
    EXPECT_EQ(stage_records_since(before, HostLaunchStage::disc_hash), 0u);
    EXPECT_EQ(stage_records_since(before, HostLaunchStage::commit), 1u);
    before = timing_total();
    ASSERT_TRUE(commit(modrt::kDonorCue, false)) << error_;
    EXPECT_EQ(stage_records_since(before, HostLaunchStage::disc_hash), 1u);
    EXPECT_EQ(state().disc_sha256, want);

    // A disc that cannot be read fails the commit with the measuring text and no digest.
    const fs::path gone = tmp_.path() / "gone.bin";
    EXPECT_FALSE(commit(gone));
    EXPECT_EQ(error_, "cannot fingerprint image: " + gone.string());
    EXPECT_EQ(state().last_error, error_);
    EXPECT_EQ(state().disc_sha256, "");
    EXPECT_EQ(state().measured_disc_path, gone);
}

TEST_F(SessionTest, ACancelledCheckKeepsThePlanAndTheCallerCallback) {
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(plan('5'))) << error_;
    std::vector<std::pair<float, std::string>> seen;
    const ModProgressFn cancel = [&](float p, const std::string &m) {
        seen.emplace_back(p, m);
        return false;
    };
    EXPECT_FALSE(mod_runtime_prepare_for_launcher(modrt::kDonorCue.string(), &error_, cancel));
    EXPECT_EQ(error_, "Preparation canceled.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, -1.0f);
    EXPECT_EQ(seen[0].second, "Checking selected content");
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, '5'));
    EXPECT_EQ(active_prepare_progress, nullptr);

    // An exception out of the callback leaves the thread's callback as it was too.
    const ModProgressFn outer = [](float, const std::string &) { return true; };
    active_prepare_progress = &outer;
    const ModProgressFn thrower = [](float, const std::string &) -> bool { throw std::runtime_error("x"); };
    EXPECT_THROW(mod_runtime_prepare_for_launcher(modrt::kDonorCue.string(), &error_, thrower),
                 std::runtime_error);
    EXPECT_EQ(active_prepare_progress, &outer);
    active_prepare_progress = nullptr;

    // Both points of a whole commit reach the launcher's callback.
    seen.clear();
    const ModProgressFn record = [&](float p, const std::string &m) {
        seen.emplace_back(p, m);
        return true;
    };
    EXPECT_TRUE(mod_runtime_prepare_for_launcher(modrt::kDonorCue.string(), &error_, record)) << error_;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().second, "Checking selected content");
    EXPECT_EQ(seen.back(), std::make_pair(1.0f, std::string("Content ready")));
}

TEST_F(SessionTest, TheProgramImageIsFingerprintedAsPythonDoes) {
    const fs::path exe = tmp_.path() / "GAME.EXE";
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + (i >> 9));
    modtest::write_text(exe, bytes);
    ASSERT_TRUE(init("TEST-00001", exe)) << error_;
    EXPECT_EQ(state().image_sha256, modrt::python_sha256(exe, {}, tmp_.path()));
    // Neither a missing image nor a folder fails initialisation or leaves a message.
    for (const fs::path &p : {tmp_.path() / "none.exe", tmp_.path(), fs::path()}) {
        ASSERT_TRUE(init("TEST-00001", p)) << p;
        EXPECT_EQ(state().image_sha256, "") << p;
        EXPECT_EQ(state().last_error, "") << p;
    }
}

// Starting over forgets the plan, its indexes and its derived disc.
TEST_F(SessionTest, InitialisationStartsOver) {
    ASSERT_TRUE(init()) << error_;
    ModResolution r = plan('9');
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.address = 4096;
    r.writes.push_back(w);
    ASSERT_TRUE(install(r)) << error_;
    ASSERT_EQ(state().user_write_index.size(), 1u);
    mod_runtime_set_session_plan_fp(std::string(64, '1'));
    state().effective_disc_path = "/derived.bin";
    ASSERT_TRUE(init()) << error_;
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_FALSE(state().plan_installed);
    EXPECT_TRUE(state().user_write_index.empty());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

} // namespace
