// Plan installation: the resolver's errors, the stock bytes under overlays checked against Python
// on raw, user-data and CHD images, the texture-pack check, cancellation at the last report, what
// the switch resets, and the disc indexes.
#include "runtime_fixture.h"

#include <fstream>

#include "disc.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;
using modrt::SessionTest;

// Builds an overlay with a filler payload. The length also sets how many stock bytes the digest
// covers, and an empty digest means that they are not checked. The package and feature names come
// back in the checksum error.
ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, size_t length, std::string expected) {
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(length, 0x5A);
    o.expected_sha256 = std::move(expected);
    o.package = "ov.pkg";
    o.feature = "f";
    return o;
}

TEST_F(SessionTest, AFailedResolutionReportsEveryErrorAfterTheImplicitLines) {
    ASSERT_TRUE(init()) << error_;
    // A first plan has to be running, so that the last check can show its fingerprint surviving
    // the failed install.
    ASSERT_TRUE(install(plan('1')));
    ModResolution r;
    r.errors = {"first", "second", "third"};
    r.implicit_features.push_back({"b.pkg", "core", "a.pkg", "extra"});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(install(r));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: mod feature b.pkg/core activated implicitly (required by a.pkg/extra)\n");
    // The errors are joined by newlines with none at the end. They go to the caller and to
    // last_error, while standard output carries only the implicit activation line.
    EXPECT_EQ(error_, "first\nsecond\nthird");
    EXPECT_EQ(state().last_error, error_);
    EXPECT_EQ(state().last_resolution.errors.size(), 3u) << "kept for the launcher's diagnostics";
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, '1'));
}

// Positions of the stock bytes under an overlay: the user-data bytes of a raw Mode 2 image sit 24
// bytes into each 2,352-byte sector, so user offsets 2,047 and 2,048 are file positions 2,071 and
// 2,376. The CHD copy of the same disc gives the same bytes.
TEST_F(SessionTest, StockRangesAreReadWhereTheBytesAre) {
    const fs::path &bin = modrt::kDonorBin;
    const uint64_t size = fs::file_size(bin);
    // The digest covers the listed (offset, length) pieces one after another: here the last user
    // byte of sector 0 and the first of sector 1, which are neighbours in user data but 305 bytes
    // apart in the file.
    const std::string user = modrt::python_sha256(bin, {{2071, 1}, {2376, 1}}, tmp_.path());
    const std::string tail = modrt::python_sha256(bin, {{size - 4, 4}}, tmp_.path());
    // 3,000 user bytes from offset 2,000 split into the last 48 of sector 0, all 2,048 of sector 1
    // and the first 904 of sector 2.
    const std::string wide =
        modrt::python_sha256(bin, {{24 + 2000, 48}, {2352 + 24, 2048}, {2 * 2352 + 24, 904}}, tmp_.path());
    // A SHA-256 digest is 64 hex characters. Any other length means the script gave no digest, and
    // its output is printed instead.
    ASSERT_EQ(user.size(), 64u) << user;
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(modrt::kDonorChd.string()));
    // A CHD is compressed, so its file size says nothing about where the image ends; the end is
    // the sector count times 2,352. The row that uses it starts 2 bytes before that point and asks
    // for 4.
    const uint64_t chd_end = uint64_t(chd.GetSectorCount()) * 2352;
    const std::string exceeds = "overlay expected range exceeds stock image";
    const struct {
        const char *name;
        fs::path disc;
        ModResolution::Overlay o;
        std::string error; // empty: installs
    } cases[] = {
        {"user bytes across a sector, cue sheet", modrt::kDonorCue,
         overlay(ModPatchTarget::disc_user, 2047, 2, user), ""},
        {"user bytes across a sector, CHD", modrt::kDonorChd,
         overlay(ModPatchTarget::disc_user, 2047, 2, user), ""},
        {"three sectors of user data", modrt::kDonorCue, overlay(ModPatchTarget::disc_user, 2000, 3000, wide),
         ""},
        {"three sectors of user data, CHD", modrt::kDonorChd,
         overlay(ModPatchTarget::disc_user, 2000, 3000, wide), ""},
        {"another digest", modrt::kDonorCue, overlay(ModPatchTarget::disc_user, 2047, 2, tail),
         "ov.pkg/f: stock overlay range checksum failed"},
        {"raw range ending at the end", bin, overlay(ModPatchTarget::disc_raw, size - 4, 4, tail), ""},
        {"raw range one byte past the end", bin, overlay(ModPatchTarget::disc_raw, size - 3, 4, tail),
         exceeds},
        {"raw range past the end of a CHD", modrt::kDonorChd,
         overlay(ModPatchTarget::disc_raw, chd_end - 2, 4, tail), "overlay expected range exceeds stock CHD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting afresh for each row matters: a failed install keeps the running plan, so the
        // fingerprint of an earlier successful row would otherwise still be there and spoil the
        // last check.
        ASSERT_TRUE(init()) << error_;
        ASSERT_TRUE(commit(c.disc)) << error_;
        ModResolution r = plan('2');
        r.overlays = {c.o};
        EXPECT_EQ(install(r), c.error.empty());
        EXPECT_EQ(error_, c.error);
        EXPECT_EQ(mod_runtime_fingerprint() == std::string(64, '2'), c.error.empty());
    }
}

// Only an overlay that names the stock bytes reads them: with the disc gone, one without a digest
// still installs.
TEST_F(SessionTest, AnOverlayWithoutADigestIsNeverRead) {
    // A private copy, because the test deletes the disc after it has been committed.
    const fs::path disc = tmp_.path() / "disc.bin";
    fs::copy_file(modrt::kDonorBin, disc);
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(commit(disc)) << error_;
    fs::remove(disc);
    ModResolution r = plan('3');
    r.overlays = {overlay(ModPatchTarget::disc_raw, 0, 16, "")};
    EXPECT_TRUE(install(r)) << error_;
    // With a digest the stock bytes have to be read, so the install now fails on opening the file,
    // before there is anything to compare.
    r.overlays = {overlay(ModPatchTarget::disc_raw, 0, 16, std::string(64, '0'))};
    EXPECT_FALSE(install(r));
    EXPECT_EQ(error_, "cannot open stock image range: " + disc.string());
}

// A package whose hd-textures feature has no pack installed: the validator refuses it unless the
// feature's replacements are switched off.
TEST_F(SessionTest, TheTextureCheckRunsUnlessReplacementsAreOff) {
    const std::string body =
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n"
        "[[option]]\nfeature = \"f\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
        "default = \"true\"\n\n"
        "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
        "texture_game_id = \"TEST-00001\"\n\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n";
    modtest::put_package(root_, "installed", "tex", "1.0.0", body);
    modtest::write_text(root_ / "state.toml",
                        "format_version = 2\n\n[[package]]\nid = \"tex\"\nenabled = true\n");
    ASSERT_TRUE(init()) << error_;
    ModResolution r = plan('4');
    r.plugins.push_back({"psx.hd-textures", "tex", "f"});
    // Only failure and some message are required, so the validator may change its wording without
    // breaking the test.
    EXPECT_FALSE(install(r));
    EXPECT_FALSE(error_.empty());
    EXPECT_NE(mod_runtime_fingerprint(), std::string(64, '4'));
    // Nothing but the option changes between the two installs, and the same resolution is used
    // again, so the option alone decides whether the pack is checked.
    ASSERT_TRUE(state().manager.set_feature_option("tex", "f", "replacements", "false", &error_)) << error_;
    EXPECT_TRUE(install(r)) << error_;
}

// A cancel at the last report leaves the running plan and the saved selections as they were.
TEST_F(SessionTest, ACancelAtContentReadyChangesNothing) {
    modtest::put_package(root_, "installed", "p", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n");
    const std::string saved = "format_version = 2\n\n[[package]]\nid = \"p\"\nenabled = true\n";
    modtest::write_text(root_ / "state.toml", saved);
    ASSERT_TRUE(init()) << error_;
    ASSERT_TRUE(install(plan('6')));
    // Returning false cancels. Every earlier report gets true, so the work runs right up to the
    // final one, where the most could already have been changed.
    const ModProgressFn stop_when_ready = [](float p, const std::string &m) {
        return !(p == 1.0f && m == "Content ready");
    };
    EXPECT_FALSE(mod_runtime_prepare_for_launcher(modrt::kDonorCue.string(), &error_, stop_when_ready));
    EXPECT_EQ(error_, "Preparation canceled.");
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, '6'));
    // The saved text is not in the form the writer produces, so even a save of the same selections
    // would show as a difference in the bytes.
    const std::vector<uint8_t> after = modtest::read_bytes(root_ / "state.toml");
    EXPECT_EQ(std::string(after.begin(), after.end()), saved);
    // Without the cancel the selections are saved (in the writer's form) and the plan replaced.
    EXPECT_TRUE(mod_runtime_prepare_for_launcher(modrt::kDonorCue.string(), &error_, {})) << error_;
    EXPECT_NE(mod_runtime_fingerprint(), std::string(64, '6'));
    const std::vector<uint8_t> rewritten = modtest::read_bytes(root_ / "state.toml");
    EXPECT_NE(std::string(rewritten.begin(), rewritten.end()), saved);
}

int request_disc(i32 *) { return 0; }

TEST_F(SessionTest, TheSwitchResetsWhatThePreviousPlanSet) {
    ASSERT_TRUE(init()) << error_;
    // From here on the test plants leftovers of an earlier plan by hand, one for each thing the
    // switch has to clear.
    state().boot_patches_applied = true;
    g_disc_request_provider = request_disc;
    state().extents.push_back({10, 1, nullptr});
    // The key joins its three parts with the byte 0x1F. The literal is split because b and c are
    // hex digits: written in one piece, the escape would take them in and give a different
    // character.
    live_option_values()["a\x1F"
                         "b\x1F"
                         "c"] = "1";
    ASSERT_TRUE(install(plan('7'))) << error_;
    EXPECT_FALSE(state().boot_patches_applied);
    EXPECT_EQ(g_disc_request_provider, nullptr);
    EXPECT_EQ(g_disc_request_owner, nullptr);
    EXPECT_TRUE(state().extents.empty());
    EXPECT_TRUE(live_option_values().empty());
    EXPECT_TRUE(state().plan_installed);
    // Outside a plugin's activation a provider is never taken.
    psx_mod_set_disc_request_provider(request_disc);
    // Still empty, because no plugin call scope is open here and the provider therefore has no
    // owner.
    EXPECT_EQ(g_disc_request_provider, nullptr);
}

TEST_F(SessionTest, TheDiscIndexesListEverySectorTouched) {
    ASSERT_TRUE(init()) << error_;
    ModResolution r = plan('8');
    const auto write = [](ModPatchTarget t, uint64_t address) {
        ModResolution::Write w;
        w.target = t;
        w.address = address;
        return w;
    };
    // An index maps a sector to positions in this list. Raw address 3 * 2352 + 5 is in sector 3;
    // user addresses 4096 and 4100 both divide by 2,048 to sector 2, so that entry lists writes 2
    // and 3 in order. The executable write appears in neither disc index.
    r.writes = {write(ModPatchTarget::main_exe, 0x100), write(ModPatchTarget::disc_raw, 3 * 2352 + 5),
                write(ModPatchTarget::disc_user, 4096), write(ModPatchTarget::disc_user, 4100)};
    // The first overlay covers user bytes 2000 to 4999 and so touches sectors 0, 1 and 2. The
    // second has just two bytes, 2351 and 2352, one on each side of a raw sector boundary. The two
    // empty ones touch no sector and must not be listed.
    r.overlays = {overlay(ModPatchTarget::disc_user, 2000, 3000, ""),
                  overlay(ModPatchTarget::disc_raw, 2351, 2, ""),
                  overlay(ModPatchTarget::disc_user, 0, 0, ""), overlay(ModPatchTarget::disc_raw, 0, 0, "")};
    ASSERT_TRUE(install(r)) << error_;
    using Index = RuntimeMods::SectorIndex;
    EXPECT_EQ(state().raw_write_index, (Index{{3, {1}}}));
    EXPECT_EQ(state().user_write_index, (Index{{2, {2, 3}}}));
    EXPECT_EQ(state().user_overlay_index, (Index{{0, {0}}, {1, {0}}, {2, {0}}}));
    EXPECT_EQ(state().raw_overlay_index, (Index{{0, {1}}, {1, {1}}}));
}

} // namespace
