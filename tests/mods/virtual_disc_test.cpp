// The virtual disc: the plan's sector patches on each stream a read gets, overlays across sectors,
// a failing guard that stops all patching, the installation's checks against the stock image,
// extents appended behind the image and CD-audio tracks of the mods' own, as the disc-image
// layer serves them.
#include "runtime_fixture.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "disc.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;
using modrt::SessionTest;

ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> guard,
                                std::vector<uint8_t> bytes) {
    ModResolution::Write w;
    w.target = target;
    w.address = offset;
    w.guard = std::move(guard);
    w.bytes = std::move(bytes);
    w.package = "disc.pkg";
    w.feature = "f";
    return w;
}

uint8_t user_byte(size_t i) { return uint8_t(i * 7 + 3); }

// A raw sector whose data area holds the user pattern.
std::vector<uint8_t> raw_sector(uint8_t mode, uint8_t submode, size_t length = 2352) {
    std::vector<uint8_t> s(length, 0xEE);
    for (size_t i = 24; i < std::min<size_t>(length, 2352); ++i)
        s[i] = user_byte(i - 24);
    s[15] = mode;
    s[16] = s[20] = 0;
    s[18] = s[22] = submode;
    return s;
}

std::vector<uint8_t> user_sector() {
    std::vector<uint8_t> s(2048);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = user_byte(i);
    return s;
}

std::function<void()> g_activation;

class VirtualDisc : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Refused when an earlier test registered it already; the registry tests may clear it.
        mod_register_activation_plugin("disc.activate", [] {
            if (g_activation) g_activation();
        });
        ASSERT_TRUE(init()) << error_;
    }
    void TearDown() override {
        g_activation = nullptr;
        SessionTest::TearDown();
    }
    // Runs fn as the activation callback of a plan plugin whose feature owns the resource.
    void activate(std::function<void()> fn) {
        g_activation = std::move(fn);
        mod_runtime_activate_plugin_for_test("disc.activate");
        g_activation = nullptr;
    }
    static ModResolution with_resource(ModResolution r, std::vector<uint8_t> bytes) {
        r.plugins.push_back({"disc.activate", "disc.pkg", "f"});
        ModResolution::Resource res;
        res.package = "disc.pkg";
        res.feature = "f";
        res.id = "sectors";
        res.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        r.resources.push_back(res);
        return r;
    }
    // A sparse image of that many zero sectors of 2048 bytes.
    fs::path blank_image(uint32_t sectors) {
        const fs::path p = tmp_.path() / ("blank" + std::to_string(sectors) + ".iso");
        std::ofstream(p).close();
        fs::resize_file(p, uint64_t(sectors) * 2048);
        return p;
    }
    // count stored sectors, each filled with its index and with equal subheader copies.
    static std::vector<uint8_t> stored_sectors(uint32_t count) {
        std::vector<uint8_t> b(size_t(count) * 2336);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i / 2336 * 16 + i % 13);
        for (uint32_t n = 0; n < count; ++n)
            std::memcpy(&b[n * 2336 + 4], &b[n * 2336], 4);
        return b;
    }
};

// Which streams each kind of read gets: a raw Form 1 sector both, a raw Form 2 or Mode 1 sector
// the raw one only, a user read the user one; a longer raw buffer the same bytes and no more.
TEST_F(VirtualDisc, EachReadGetsItsStreamsPatches) {
    const uint32_t lba = 5;
    ModResolution r = plan('5');
    r.writes = {
        disc_write(ModPatchTarget::disc_raw, lba * 2352 + 30, {user_byte(6), user_byte(7)}, {0xA0, 0xA1}),
        disc_write(ModPatchTarget::disc_user, lba * 2048 + 100, {user_byte(100)}, {0xB0})};
    r.writes[1].bytes.clear();
    r.writes[1].guard = {user_byte(100), user_byte(101), user_byte(102)};
    r.writes[1].fields = {{0, {0xB0}}, {2, {0xB2}}};
    ASSERT_TRUE(install(r)) << error_;
    mod_runtime_enable_disc_patches();
    const struct {
        const char *name;
        std::vector<uint8_t> buffer;
        int raw;
        bool raw_patch, user_patch;
    } cases[] = {
        {"raw form 1", raw_sector(2, 0x08), 1, true, true},
        {"raw form 1, 2400 bytes", raw_sector(2, 0x08, 2400), 1, true, true},
        {"raw form 2", raw_sector(2, 0x28), 1, true, false},
        {"raw mode 1", raw_sector(1, 0), 1, true, false},
        {"user", user_sector(), 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> want = c.buffer, got = c.buffer;
        const size_t user_at = c.raw ? 24 : 0;
        if (c.raw_patch) want[30] = 0xA0, want[31] = 0xA1;
        if (c.user_patch) want[user_at + 100] = 0xB0, want[user_at + 102] = 0xB2;
        mod_runtime_patch_disc_sector(int(lba), c.raw, got.data(), int(got.size()));
        EXPECT_EQ(got, want);
        got = c.buffer;
        mod_runtime_patch_disc_sector(int(lba + 1), c.raw, got.data(), int(got.size()));
        EXPECT_EQ(got, c.buffer) << "another sector";
    }
    EXPECT_FALSE(state().disc_plan_rejected);
}

// An overlay over three sectors patches the tail of the first, the second whole and the head of
// the third, each on its own read, and wins over a write under it.
TEST_F(VirtualDisc, AnOverlayPatchesEachSectorItTouches) {
    ModResolution r = plan('6');
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    o.offset = 10 * 2048 + 2000;
    for (size_t i = 0; i < 2148; ++i)
        o.payload.push_back(uint8_t(0x80 | (i & 0x3F)));
    r.overlays = {o};
    r.writes = {disc_write(ModPatchTarget::disc_user, 11 * 2048 + 4, {user_byte(4)}, {0x01}),
                disc_write(ModPatchTarget::disc_user, 12 * 2048 + 60, {user_byte(60)}, {0x02})};
    ASSERT_TRUE(install(r)) << error_;
    mod_runtime_enable_disc_patches();
    for (uint32_t lba = 9; lba <= 13; ++lba) {
        SCOPED_TRACE(lba);
        std::vector<uint8_t> got = user_sector(), want = user_sector();
        for (size_t i = 0; i < 2048; ++i) {
            const uint64_t at = uint64_t(lba) * 2048 + i;
            if (at >= o.offset && at < o.offset + o.payload.size()) want[i] = o.payload[at - o.offset];
        }
        if (lba == 12) want[60] = 0x02;
        mod_runtime_patch_disc_sector(int(lba), 0, got.data(), 2048);
        EXPECT_EQ(got, want);
    }
}

// A guard that fails on a read: said once, the sector as read, and nothing patched after it.
// Before patching is enabled nothing is asked of the plan at all.
TEST_F(VirtualDisc, AFailedGuardStopsEveryPatch) {
    ModResolution r = plan('7');
    r.writes = {disc_write(ModPatchTarget::disc_user, 3 * 2048 + 8, {0x77}, {0x01}),
                disc_write(ModPatchTarget::disc_user, 4 * 2048 + 8, {user_byte(8)}, {0x02})};
    ASSERT_TRUE(install(r)) << error_;
    std::vector<uint8_t> got = user_sector();
    mod_runtime_patch_disc_sector(4, 0, got.data(), 2048);
    EXPECT_EQ(got, user_sector()) << "not enabled yet";
    mod_runtime_enable_disc_patches();
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(3, 0, got.data(), 2048);
    mod_runtime_patch_disc_sector(3, 0, got.data(), 2048);
    mod_runtime_patch_disc_sector(4, 0, got.data(), 2048);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: disc mod plan " + std::string(64, '7') +
                  " rejected at LBA 3+8 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(got, user_sector());
    EXPECT_TRUE(state().disc_plan_rejected);
}

// Installation holds a new plan's disc patches to the image the session mounts: a guard the
// stock sector does not hold, or a patch past the image, fails it and the plan before stays; a
// good plan then installs and patches again, also after a rejection.
TEST_F(VirtualDisc, InstallationChecksDiscPatchesAgainstTheImage) {
    ASSERT_TRUE(commit(modrt::kDonorCue)) << error_;
    PS1::ISOReader stock;
    PS1::ISOFileEntry file;
    ASSERT_TRUE(stock.Open(modrt::kDonorCue.string()));
    ASSERT_TRUE(stock.FindFile("DATA/LBA.BIN", file));
    const uint32_t lba = file.lba, sectors = stock.GetSectorCount();
    // The file's words are (lba << 10) | index: word 2 of its first sector.
    const std::vector<uint8_t> word2 = {2, uint8_t(lba << 2), uint8_t(lba >> 6), uint8_t(lba >> 14)};
    const uint64_t user = uint64_t(lba) * 2048 + 8, raw = uint64_t(lba) * 2352 + 24 + 8;
    const std::string fp(64, 'c');
    const auto past = [&](uint32_t at) {
        return "disc.pkg/f: disc patch past the end of the image (LBA " + std::to_string(at) +
               ", the image has " + std::to_string(sectors) + " sectors)";
    };
    ModResolution::Overlay tail;
    tail.target = ModPatchTarget::disc_raw;
    tail.offset = uint64_t(sectors) * 2352 - 2;
    tail.payload = {1, 2, 3};
    tail.package = "disc.pkg";
    tail.feature = "f";
    const struct {
        const char *name;
        std::vector<ModResolution::Write> writes;
        std::vector<ModResolution::Overlay> overlays;
        std::string error;
    } cases[] = {
        {"user guard",
         {disc_write(ModPatchTarget::disc_user, user, {9, 9, 9, 9}, {0, 0, 0, 0})},
         {},
         "disc mod plan " + fp + " rejected at LBA " + std::to_string(lba) +
             "+8 (expected-byte guard failed)"},
        {"raw guard",
         {disc_write(ModPatchTarget::disc_raw, raw, {2, 9}, {0, 0})},
         {},
         "disc mod plan " + fp + " rejected at LBA " + std::to_string(lba) +
             "+32 (expected-byte guard failed)"},
        {"write past",
         {disc_write(ModPatchTarget::disc_user, uint64_t(sectors) * 2048, {0}, {1})},
         {},
         past(sectors)},
        {"overlay past", {}, {tail}, past(sectors)},
        {"good", {disc_write(ModPatchTarget::disc_user, user, word2, {0xD0, 0xD1, 0xD2, 0xD3})}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(install(plan('1')));
        state().disc_plan_rejected = true;
        ModResolution r = plan('c');
        r.writes = c.writes;
        r.overlays = c.overlays;
        EXPECT_EQ(install(r), c.error.empty());
        EXPECT_EQ(error_, c.error);
        EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, c.error.empty() ? 'c' : '1'));
    }
    EXPECT_FALSE(state().disc_plan_rejected) << "a new plan starts unrejected";
    mod_runtime_enable_disc_patches();
    IsoDisc *disc = iso_open(modrt::kDonorCue.string().c_str());
    ASSERT_NE(disc, nullptr);
    uint8_t sector[2352];
    ASSERT_EQ(iso_read_sector(disc, int(lba), sector, 2048), 1);
    EXPECT_EQ(std::vector<uint8_t>(sector + 8, sector + 12), (std::vector<uint8_t>{0xD0, 0xD1, 0xD2, 0xD3}));
    ASSERT_EQ(iso_read_raw_sector(disc, int(lba), sector, 2352), 1);
    EXPECT_EQ(std::vector<uint8_t>(sector + 32, sector + 36), (std::vector<uint8_t>{0xD0, 0xD1, 0xD2, 0xD3}));
    iso_close(disc);
}

// Overlapping writes never reach the disc: the commit fails with the plan checks' text and the
// sector reads stock.
TEST_F(VirtualDisc, OverlappingWritesNeverReachTheDisc) {
    const fs::path pkg = root_ / "installed" / "twice.pkg" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"twice.pkg\"\nversion = \"1.0.0\"\nname = "
           "\"Twice\"\n\n[[target]]\ngame_id = "
           "\"*\"\n\n[[patch]]\ntarget = \"disc_user\"\noffset = 40\nexpected = \"0000\"\nreplace = "
           "\"0101\"\n\n"
           "[[patch]]\ntarget = \"disc_user\"\noffset = 41\nexpected = \"00\"\nreplace = \"02\"\n";
    std::ofstream(root_ / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"twice.pkg\"\nenabled = true\n";
    ASSERT_TRUE(init()) << error_;
    EXPECT_FALSE(commit(modrt::kDonorCue));
    EXPECT_NE(error_.find("disc_user:0x29"), std::string::npos) << error_;
    EXPECT_TRUE(state().plan.writes.empty());
    mod_runtime_enable_disc_patches();
    std::vector<uint8_t> got(2048, 0), zero(2048, 0);
    mod_runtime_patch_disc_sector(0, 0, got.data(), 2048);
    EXPECT_EQ(got, zero);
}

// Extents behind a 200,000-sector image as the disc-image layer serves them.
TEST_F(VirtualDisc, ExtentsAreServedBehindTheImage) {
    const fs::path image = blank_image(200000);
    state().measured_disc_path = image;
    ASSERT_TRUE(install(with_resource(plan('e'), stored_sectors(20)))) << error_;
    uint32_t first = 7;
    EXPECT_EQ(psx_mod_append_disc_extent("sectors", 0, 10, &first), 0) << "outside activation";
    EXPECT_EQ(first, 0u);
    uint32_t second = 0;
    activate([&] {
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 2336 * 10 + 1, 10, &first), 0) << "too few bytes";
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 2336 * 21, 1, &first), 0)
            << "offset past the resource";
        EXPECT_EQ(psx_mod_append_disc_extent("other", 0, 1, &first), 0) << "not its resource";
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 0, 10, &first), 1);
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 2336 * 10, 5, &second), 1);
    });
    EXPECT_EQ(first, 200000u);
    EXPECT_EQ(second, 200010u);
    IsoDisc *disc = iso_open(image.string().c_str());
    ASSERT_NE(disc, nullptr);
    const int tracks = iso_track_count(disc);
    EXPECT_EQ(iso_sector_count(disc), 200000u) << "nothing shows before patching is enabled";
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 200000u);
    EXPECT_EQ(iso_sector_count(disc), 200015u);
    EXPECT_EQ(iso_track_count(disc), tracks + 1);
    const std::vector<uint8_t> stored = stored_sectors(20);
    uint8_t sector[2352];
    ASSERT_EQ(iso_read_raw_sector(disc, 200003, sector, 2352), 1);
    const uint8_t head[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0,    0x44, 0x28, 0x53, 2};
    EXPECT_EQ(std::memcmp(sector, head, 16), 0);
    EXPECT_EQ(std::memcmp(sector + 16, &stored[3 * 2336], 2336), 0);
    ASSERT_EQ(iso_read_sector(disc, 200003, sector, 2048), 1);
    EXPECT_EQ(std::memcmp(sector, &stored[3 * 2336 + 8], 2048), 0);
    ASSERT_EQ(iso_read_sector(disc, 200012, sector, 2048), 1);
    EXPECT_EQ(std::memcmp(sector, &stored[12 * 2336 + 8], 2048), 0) << "the second extent";
    EXPECT_EQ(mod_runtime_read_disc_extent(199999, 0, sector, 2048), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(200015, 0, sector, 2048), 0);
    iso_close(disc);
}

// The extent's last sector may be 99:59:74 and no later; every sector's subheader copies agree.
TEST_F(VirtualDisc, ExtentLimits) {
    state().measured_disc_path = blank_image(449000);
    std::vector<uint8_t> bytes = stored_sectors(851);
    bytes[600 * 2336 + 6] ^= 1;
    ASSERT_TRUE(install(with_resource(plan('f'), bytes))) << error_;
    uint32_t first = 0;
    activate([&] {
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 0, 851, &first), 0) << "last sector 449,850";
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 0, 850, &first), 0) << "unequal subheaders";
        EXPECT_TRUE(state().extents.empty());
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 0, 600, &first), 1);
        EXPECT_EQ(psx_mod_append_disc_extent("sectors", 601 * 2336, 250, &first), 1) << "last sector 449,849";
        EXPECT_EQ(first, 449600u);
    });
}

// The mods' CD-audio tracks: PCM from a resource and copies of the image's audio tracks, one
// batch all or nothing, at most 98.
TEST_F(VirtualDisc, AudioTracksFollowEachOtherFrom150) {
    state().measured_disc_path = modrt::kDonorCue;
    std::vector<uint8_t> pcm(2 * 2352);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 5);
    ASSERT_TRUE(install(with_resource(plan('a'), pcm))) << error_;
    PS1::ISOReader donor;
    ASSERT_TRUE(donor.Open(modrt::kDonorCue.string()));
    const uint32_t donor2 = donor.TrackStartLBA(2), length2 = donor.TrackPregapLBA(3) - donor2;
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    activate([&] {
        u32 starts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
        const PsxModCddaTrackSpec bad[3] = {{"sectors", 0, 2, 0}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 0}};
        EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 3, starts, counts), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(starts[i] | counts[i], 0u) << i;
        EXPECT_TRUE(state().audio_tracks.empty()) << "the batch is rolled back";
        const PsxModCddaTrackSpec refused[] = {
            {nullptr, 0, 0, 1},      // a data track
            {nullptr, 0, 0, 4},      // past the last
            {"sectors", 2353, 2, 0}, // too few bytes
            {"sectors", 0, 1, 2},    // PCM naming a donor
        };
        for (const PsxModCddaTrackSpec &spec : refused)
            EXPECT_EQ(psx_mod_append_cdda_tracks(&spec, 1, starts, counts), 0);
        const PsxModCddaTrackSpec good[2] = {{"sectors", 0, 2, 0}, {nullptr, 0, 0, 2}};
        ASSERT_EQ(psx_mod_append_cdda_tracks(good, 2, starts, counts), 1);
        EXPECT_EQ(starts[0], 150u);
        EXPECT_EQ(counts[0], 2u);
        EXPECT_EQ(starts[1], 152u);
        EXPECT_EQ(counts[1], length2);
        std::vector<PsxModCddaTrackSpec> many(97, PsxModCddaTrackSpec{"sectors", 0, 1, 0});
        std::vector<u32> s(97), n(97);
        EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 97, s.data(), n.data()), 0) << "99 tracks";
        EXPECT_EQ(state().audio_tracks.size(), 2u);
    });
    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(3), 152u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 152u + length2);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    uint8_t sector[2352];
    u32 source = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, sector, 2352, &source), 1);
    EXPECT_EQ(std::memcmp(sector, &pcm[2352], 2352), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(155, sector, 2352, &source), 2);
    EXPECT_EQ(source, donor2 + 3);
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, sector, 2352, &source), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(152 + length2, sector, 2352, &source), 0);
}

} // namespace
