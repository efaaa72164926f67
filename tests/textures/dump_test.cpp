// Texupload dump authoring: the names and pixels of dumped textures against the Python
// reference (4-bit, 8-bit, 15-bit, thresholds, merged usages, a palette range that reduces,
// bit 15 on a semi-transparent key, forced alpha, page mode), the usage-record budget, the round
// trip from a dump to a replacement that matches and decodes to the same pixels, back-pressure
// at 8 images and 32 MiB while the worker is held, and a failed dump write that stops dumping
// without stopping tracking until dumping is switched on again; the history's bound and its
// sharing with a reloaded pack of the same root.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "textures_test_support.h"

namespace {

using namespace textest;
namespace plat = Velkaroth::platform;

// The file fault seam: every dump waits at its first step while the gate is closed, and fails
// at its write while failing is set.
struct Seam {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    bool fail = false;
};
Seam s_seam;

int seam_hook(plat::FileStep step, const fs::path &) {
    if (step == plat::FileStep::create) {
        std::unique_lock<std::mutex> lock(s_seam.m);
        s_seam.cv.wait(lock, [] { return s_seam.open; });
    }
    std::lock_guard<std::mutex> lock(s_seam.m);
    return s_seam.fail && step == plat::FileStep::write ? ENOSPC : 0;
}

void set_seam(bool open, bool fail) {
    {
        std::lock_guard<std::mutex> lock(s_seam.m);
        s_seam.open = open;
        s_seam.fail = fail;
    }
    s_seam.cv.notify_all();
}

// VRAM with a 4-bit texture at (0, 0) 16 x 64, an 8-bit one using only indices 3..7 at (64, 0)
// 32 x 32, a 15-bit one at (256, 0) 32 x 32, and palettes on rows 480.. holding colour 0 and
// colours with bit 15.
std::vector<u16> dump_vram() {
    std::vector<u16> v = vram_image(21);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) {
            const u32 a = 3 + (x * 3 + y) % 5, b = 3 + (x + y * 7) % 5;
            v[y * 1024 + 64 + x] = u16(a | b << 8);
        }
    for (u32 row = 480; row < 484; ++row)
        for (u32 i = 0; i < 512; i += 3)
            v[row * 1024 + i] = i % 2 ? 0 : u16(0x8000 | v[row * 1024 + i]);
    for (u32 y = 0; y < 32; y += 5)
        v[y * 1024 + 256 + y] = y % 2 ? 0 : 0x8421;
    return v;
}

struct DumpFixture {
    testsupport::TempDir tmp;
    std::vector<u16> vram = dump_vram();
    PackPtr pack;
    std::string spec;
    DumpFixture() {
        spit(tmp.path() / "replacements" / (c16_name(0x77) + ".png"), plain_png(16, 16));
        pack = open_pack(tmp.path());
        texupload_pack_set_dumping(pack.get(), 1);
    }
    void settings(u16 w, u16 h, bool force, bool reduce, bool c16, bool full, bool pages) {
        TexuploadPackConfig &s = pack->settings;
        s.dump_texture_width_threshold = w, s.dump_texture_height_threshold = h;
        s.dump_texture_force_alpha_channel = force, s.reduce_palette_range = reduce;
        s.dump_c16_textures = c16, s.dump_full_texture_pages = full, s.dump_texture_pages = pages;
        spec += "settings " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(force) +
                " " + std::to_string(reduce) + " " + std::to_string(c16) + " " + std::to_string(full) + " " +
                std::to_string(pages) + "\n";
    }
    void upload(u16 x, u16 y, u16 w, u16 h) {
        ASSERT_EQ(texupload_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size()), 1);
        spec += "upload " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h) + "\n";
    }
    int draw(std::array<int, 10> d) {
        const HdTextureDrawQuery q{u16(d[0]), u16(d[1]), u8(d[2]),  u8(d[3]),    u8(d[4]),   u8(d[5]),
                                   u8(d[6]),  u16(d[7]), u16(d[8]), vram.data(), vram.size()};
        spec += "draw";
        for (int v : d)
            spec += " " + std::to_string(v);
        spec += "\n";
        char err[256] = {0};
        const int r = texupload_pack_dump_draw(pack.get(), &q, d[9], err, sizeof err);
        EXPECT_GE(r, 0) << err;
        return r;
    }
    std::vector<std::string> dumped() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(pack->dumps_dir, ec))
            names.push_back(e.path().stem().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Flushes, then checks the dumps against the reference's names and pixels.
    std::vector<std::string> check() {
        char err[256] = {0};
        EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), err, sizeof err), 1) << err;
        write_vram(tmp.path() / "vram.bin", vram);
        spit(tmp.path() / "spec.txt", spec);
        fs::create_directories(tmp.path() / "want");
        std::vector<std::string> want =
            lines(reference(PSX_TEXTURES_TEXUPLOAD_REFERENCE,
                            {"dumps", (tmp.path() / "vram.bin").string(), (tmp.path() / "spec.txt").string(),
                             (tmp.path() / "want").string()}));
        std::erase(want, std::string());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dumped(), want);
        for (const std::string &name : want) {
            const std::string ok = reference({"dumpcheck", (pack->dumps_dir / (name + ".png")).string(),
                                              (tmp.path() / "want" / (name + ".rgba")).string()});
            EXPECT_EQ(ok.substr(0, 2), "ok") << name << ": " << ok;
        }
        return want;
    }
};

using D = std::array<int, 10>; // page_x page_y format u_min u_max v_min v_max clut_x clut_y semi

TEST(TexuploadDump, NamesAndPixelsAgreeWithReference) {
    struct Case {
        const char *what;
        std::array<int, 7> settings; // thresholds, force alpha, reduce, C16, full pages, pages
        std::vector<D> draws;
        size_t dumps;
    };
    const std::vector<Case> cases = {
        {"4-bit: 8 x 8 is below the thresholds, 16 x 16 is dumped",
         {16, 16, 0, 1, 0, 0, 0},
         {{0, 0, 0, 0, 7, 0, 7, 0, 480, 0}, {0, 0, 0, 32, 47, 32, 47, 0, 480, 0}},
         1},
        {"two draws with one palette merge into one 32 x 16 record",
         {16, 16, 0, 1, 0, 0, 0},
         {{0, 0, 0, 0, 15, 0, 15, 0, 480, 0}, {0, 0, 0, 16, 31, 0, 15, 0, 480, 0}},
         1},
        {"two palettes: two records and two dumps; palette x 8 records nothing",
         {16, 16, 0, 1, 0, 0, 0},
         {{0, 0, 0, 0, 15, 0, 15, 0, 480, 0},
          {0, 0, 0, 0, 15, 0, 15, 16, 481, 0},
          {0, 0, 0, 0, 31, 0, 31, 8, 480, 0}},
         2},
        {"8-bit using indices 3..7, reduced",
         {16, 16, 0, 1, 0, 0, 0},
         {{64, 0, 1, 0, 63, 0, 31, 0, 482, 0}},
         1},
        {"8-bit using indices 3..7, not reduced",
         {16, 16, 0, 0, 0, 0, 0},
         {{64, 0, 1, 0, 63, 0, 31, 0, 482, 0}},
         1},
        {"semi-transparent after opaque: ST and alpha 143",
         {16, 16, 0, 1, 0, 0, 0},
         {{0, 0, 0, 0, 31, 0, 31, 0, 483, 0}, {0, 0, 0, 0, 31, 0, 31, 0, 483, 1}},
         1},
        {"forced alpha", {16, 16, 1, 1, 0, 0, 0}, {{0, 0, 0, 0, 31, 0, 31, 0, 483, 1}}, 1},
        {"15-bit off, then on", {16, 16, 0, 1, 0, 0, 0}, {{256, 0, 2, 0, 31, 0, 31, 0, 0, 0}}, 0},
        {"15-bit on", {16, 16, 0, 1, 1, 0, 0}, {{256, 0, 2, 0, 31, 0, 31, 0, 0, 1}}, 1},
        {"lower thresholds", {4, 2, 0, 1, 0, 0, 0}, {{0, 0, 0, 4, 7, 4, 5, 0, 480, 0}}, 1},
        {"page mode",
         {16, 16, 0, 1, 1, 0, 1},
         {{0, 0, 0, 8, 40, 8, 40, 0, 480, 0},
          {0, 0, 0, 20, 60, 30, 35, 0, 480, 1},
          {256, 0, 2, 0, 20, 0, 20, 0, 0, 0}},
         2},
        {"page mode, full pages", {16, 16, 0, 0, 0, 1, 1}, {{64, 0, 1, 0, 40, 0, 40, 0, 482, 0}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DumpFixture f;
        const auto &s = c.settings;
        f.settings(u16(s[0]), u16(s[1]), s[2], s[3], s[4], s[5], s[6]);
        f.upload(0, 0, 16, 64);
        f.upload(64, 0, 32, 32);
        f.upload(256, 0, 32, 32);
        for (const D &d : c.draws)
            f.draw(d);
        const std::vector<std::string> names = f.check();
        EXPECT_EQ(names.size(), c.dumps);
    }
}

// The Part's own examples, by hand: the reduced 8-bit name carries P3-7, the unreduced P0-255;
// the merged record covers 32 x 16; the semi-transparent draw grows nothing but flags the record.
TEST(TexuploadDump, RecordsByHand) {
    DumpFixture f;
    f.upload(0, 0, 16, 64);
    EXPECT_EQ(f.draw({0, 0, 0, 0, 15, 0, 15, 0, 480, 0}), 1);
    EXPECT_EQ(f.draw({0, 0, 0, 16, 31, 0, 15, 0, 480, 0}), 1);
    EXPECT_EQ(f.draw({0, 0, 0, 4, 20, 2, 9, 0, 480, 0}), 0) << "inside the record: nothing grew";
    EXPECT_EQ(f.draw({0, 0, 0, 4, 20, 2, 9, 0, 480, 1}), 1) << "the flag is new";
    EXPECT_EQ(f.draw({0, 0, 0, 4, 20, 2, 9, 8, 480, 0}), 0) << "palette x 8";
    EXPECT_EQ(f.draw({0, 0, 2, 4, 20, 2, 9, 0, 0, 0}), 0) << "15-bit without DumpC16Textures";
    const TexuploadPack::Source &s = *f.pack->uploads[0].source;
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].x, 0u);
    EXPECT_EQ(s.records[0].w * 4, 32u);
    EXPECT_EQ(s.records[0].h, 16u);
    EXPECT_EQ(s.records[0].semi_transparent, 1);
    EXPECT_TRUE(s.sampled && s.pending);
    EXPECT_EQ(f.pack->usage_records, 1u);
    TexuploadPackInfo info{};
    texupload_pack_get_info(f.pack.get(), &info);
    EXPECT_EQ(info.pending_sources, 1u);
    EXPECT_EQ(info.pending_records, 1u);

    f.upload(64, 0, 32, 32);
    f.draw({64, 0, 1, 0, 63, 0, 31, 0, 482, 0});
    const std::vector<std::string> names = f.check();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0].find("-P3-7"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("-ST"), std::string::npos) << names[1];
    EXPECT_EQ(f.pack->usage_records, 0u);
}

// 8,192 usage records at most: the next finalizes the oldest sources first (here below the
// thresholds, so nothing is written), and when that frees nothing the budget is exhausted.
TEST(TexuploadDump, UsageRecordBudget) {
    DumpFixture f;
    f.upload(0, 0, 16, 64);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(f.draw({0, 0, 0, 0, 3, 0, 3, (i % 64) * 16, i / 64, 0}), 1);
    EXPECT_EQ(f.pack->usage_records, 8192u);
    EXPECT_EQ(f.draw({0, 0, 0, 0, 3, 0, 3, 0, 300, 0}), 1);
    EXPECT_EQ(f.pack->usage_records, 1u);
    EXPECT_EQ(f.pack->uploads[0].source->records.size(), 1u);
    f.pack->usage_records += 8192; // records of no source of this pack
    char err[128] = {0};
    const HdTextureDrawQuery q{0, 0, 0, 0, 3, 0, 3, 0, 301, f.vram.data(), f.vram.size()};
    EXPECT_EQ(texupload_pack_dump_draw(f.pack.get(), &q, 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "palette record budget exhausted");
    EXPECT_TRUE(f.dumped().empty());
    f.pack->usage_records = 0;
}

// From a dump to a replacement: a new pack over the dumps matches the same draws, and its parts
// decode to exactly the dumped pixels; a fill over the texture unmatches it.
TEST(TexuploadDump, RoundTripThroughANewPack) {
    DumpFixture f;
    f.upload(0, 0, 16, 64);
    const std::vector<D> draws = {{0, 0, 0, 0, 31, 0, 31, 0, 480, 0}, {0, 0, 0, 32, 63, 16, 63, 16, 481, 0}};
    for (const D &d : draws)
        f.draw(d);
    const std::vector<std::string> names = f.check();
    ASSERT_EQ(names.size(), 2u);

    testsupport::TempDir next;
    fs::create_directories(next.path() / "replacements");
    for (const std::string &n : names)
        fs::copy_file(f.pack->dumps_dir / (n + ".png"), next.path() / "replacements" / (n + ".png"));
    PackPtr pack = open_pack(next.path());
    ASSERT_EQ(pack->entries.size(), 2u);
    ASSERT_EQ(texupload_pack_track_upload(pack.get(), 0, 0, 16, 64, f.vram.data(), f.vram.size()), 1);
    for (const D &d : draws) {
        const HdTextureDrawQuery q{u16(d[0]), u16(d[1]), u8(d[2]),  u8(d[3]),      u8(d[4]),     u8(d[5]),
                                   u8(d[6]),  u16(d[7]), u16(d[8]), f.vram.data(), f.vram.size()};
        TexuploadMatch m{};
        ASSERT_EQ(texupload_pack_match_for_test(pack.get(), &q, &m), 1);
        EXPECT_EQ(m.part_x, d[3]);
        EXPECT_EQ(m.part_y, d[5]);
        EXPECT_EQ(texupload_pack_match_for_test(pack.get(), &q, &m), 1);
        HdTexturePixels px{};
        for (int i = 0; i < 4000 && texupload_pack_acquire_decoded(pack.get(), m.entry_id, &px) != 1; ++i) {
            texupload_pack_request_decode(pack.get(), m.entry_id);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(px.pixels);
        const std::string stem = fs::path(m.name).stem().string();
        const std::vector<u8> want = slurp_bytes(f.tmp.path() / "want" / (stem + ".rgba"));
        ASSERT_EQ(want.size(), size_t(px.width) * px.height * 4);
        EXPECT_EQ(std::memcmp(px.pixels, want.data(), want.size()), 0) << stem;
        texupload_pixels_release(&px);
    }
    EXPECT_EQ(pack->fast_match_hits, 2u) << "each repeated query came from the cache";
    for (u32 y = 0; y < 64; ++y)
        f.vram[y * 1024 + 3] = 0;
    texupload_pack_invalidate(pack.get(), 3, 0, 1, 64);
    const HdTextureDrawQuery q{0, 0, 0, 0, 31, 0, 31, 0, 480, f.vram.data(), f.vram.size()};
    TexuploadMatch m{};
    EXPECT_EQ(texupload_pack_match_for_test(pack.get(), &q, &m), 0);
}

class TexuploadDumpSeam : public ::testing::Test {
  protected:
    void SetUp() override {
        set_seam(true, false);
        plat::set_file_fault_hook(seam_hook);
    }
    void TearDown() override {
        set_seam(true, false);
        plat::set_file_fault_hook(nullptr);
    }
};

std::shared_ptr<TexuploadImage> image_of(u32 w, u32 h) {
    auto image = std::make_shared<TexuploadImage>();
    image->width = w, image->height = h;
    image->pixels.assign(size_t(w) * h * 4, 7);
    return image;
}

bool eventually_busy(TexuploadPack &pack) {
    for (int i = 0; i < 4000; ++i) {
        {
            std::lock_guard<std::mutex> lock(pack.worker.mutex);
            if (pack.worker.busy) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// With the worker held at its first file, 8 more images fit the queue and the 9th waits; an
// image that would bring the waiting bytes above 32 MiB waits too, until the queue drains.
TEST_F(TexuploadDumpSeam, BackPressureAtEightImagesAnd32MiB) {
    testsupport::TempDir tmp;
    fs::create_directories(tmp.path());
    PackPtr pack = open_pack(tmp.path());
    struct Case {
        std::vector<std::pair<u32, u32>> waiting; // images queued behind the held one
        std::pair<u32, u32> next;
    } cases[] = {{std::vector<std::pair<u32, u32>>(8, {4, 4}), {4, 4}},
                 {{{4096, 512}, {4096, 512}, {4096, 512}}, {4096, 512}}};
    int round = 0;
    for (const Case &c : cases) {
        set_seam(false, false);
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / ("held" + std::to_string(round)),
                                          image_of(1, 1), err));
        ASSERT_TRUE(eventually_busy(*pack));
        for (size_t i = 0; i < c.waiting.size(); ++i)
            ASSERT_TRUE(texupload::queue_dump(
                *pack, pack->dumps_dir / ("w" + std::to_string(round) + "_" + std::to_string(i)),
                image_of(c.waiting[i].first, c.waiting[i].second), err));
        std::atomic<bool> queued{false};
        std::thread t([&] {
            std::string e;
            texupload::queue_dump(*pack, pack->dumps_dir / ("next" + std::to_string(round)),
                                  image_of(c.next.first, c.next.second), e);
            queued = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(queued) << "the image waits while the worker is held";
        {
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            EXPECT_EQ(pack->worker.dump_queue.size(), c.waiting.size());
        }
        set_seam(true, false);
        t.join();
        EXPECT_TRUE(queued);
        char buf[128] = {0};
        EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), buf, sizeof buf), 1) << buf;
        ++round;
    }
}

// A failed write stops dumping: the draw after it reports the error, the source goes with its
// upload, tracking and matching go on, and switching dumping on again dumps afresh.
TEST_F(TexuploadDumpSeam, FailedDumpStopsDumpingNotTracking) {
    DumpFixture f;
    f.upload(0, 0, 16, 64);
    f.draw({0, 0, 0, 0, 31, 0, 31, 0, 480, 0});
    set_seam(true, true);
    char err[256] = {0};
    EXPECT_EQ(texupload_pack_checkpoint_dumps(f.pack.get(), err, sizeof err), 1)
        << "queued; the write fails later";
    EXPECT_EQ(texupload_pack_flush_dumps(f.pack.get(), err, sizeof err), -1);
    EXPECT_STREQ(err, "cannot write texture dump PNG");
    const HdTextureDrawQuery q{0, 0, 0, 0, 31, 0, 31, 0, 480, f.vram.data(), f.vram.size()};
    EXPECT_EQ(texupload_pack_dump_draw(f.pack.get(), &q, 0, err, sizeof err), -1);
    EXPECT_TRUE(f.pack->dump_failed);
    EXPECT_EQ(texupload_pack_dump_draw(f.pack.get(), &q, 0, err, sizeof err), -1)
        << "stopped until switched on";
    set_seam(true, false);

    // The upload is overwritten: its source is freed though nothing more can be dumped.
    texupload_pack_invalidate(f.pack.get(), 0, 0, 16, 64);
    EXPECT_TRUE(f.pack->sources.empty());
    EXPECT_EQ(f.pack->usage_records, 0u);
    // Tracking and matching go on.
    f.upload(0, 0, 16, 64);
    EXPECT_EQ(f.pack->uploads.size(), 1u);
    TexuploadMatch m{};
    EXPECT_EQ(texupload_pack_match_for_test(f.pack.get(), &q, &m), 0);
    EXPECT_EQ(texupload_pack_flush_dumps(f.pack.get(), err, sizeof err), -1)
        << "the failure is still reported";

    // Switched on again: the history stays (the failed stem is not retried), a new usage is dumped.
    texupload_pack_set_dumping(f.pack.get(), 1);
    EXPECT_FALSE(f.pack->dump_failed);
    EXPECT_TRUE(f.pack->dump_error.empty());
    const HdTextureDrawQuery wider{0, 0, 0, 0, 47, 0, 47, 0, 480, f.vram.data(), f.vram.size()};
    EXPECT_EQ(texupload_pack_dump_draw(f.pack.get(), &wider, 0, err, sizeof err), 1) << err;
    EXPECT_EQ(texupload_pack_flush_dumps(f.pack.get(), err, sizeof err), 1) << err;
    EXPECT_EQ(f.dumped().size(), 1u) << "dumped afresh";
}

} // namespace

namespace {

// The history holds 8,192 stems, the oldest forgotten first; a reload of the same root shares
// it, so the same usage is not dumped twice.
TEST(TexuploadDump, HistoryBoundAndSharedOnReload) {
    DumpFixture f;
    for (int i = 0; i < 8192; ++i) {
        const std::string stem = "old" + std::to_string(i);
        f.pack->dump_history->stems.insert(stem);
        f.pack->dump_history->order.push_back(stem);
    }
    f.upload(0, 0, 16, 64);
    f.draw({0, 0, 0, 0, 31, 0, 31, 0, 480, 0});
    char err[256] = {0};
    ASSERT_EQ(texupload_pack_flush_dumps(f.pack.get(), err, sizeof err), 1) << err;
    EXPECT_EQ(f.pack->dump_history->order.size(), 8192u);
    EXPECT_EQ(f.pack->dump_history->stems.count("old0"), 0u);
    EXPECT_EQ(f.pack->dump_history->order.front(), "old1");
    EXPECT_EQ(f.dumped().size(), 1u);

    PackPtr next = open_pack(f.tmp.path());
    texupload_pack_set_dumping(next.get(), 1);
    ASSERT_EQ(texupload_pack_copy_tracking(next.get(), f.pack.get()), 1);
    const HdTextureDrawQuery q{0, 0, 0, 0, 31, 0, 31, 0, 480, f.vram.data(), f.vram.size()};
    EXPECT_EQ(texupload_pack_dump_draw(next.get(), &q, 0, err, sizeof err), 1) << err;
    ASSERT_EQ(texupload_pack_flush_dumps(next.get(), err, sizeof err), 1) << err;
    TexuploadPackInfo info{};
    texupload_pack_get_info(next.get(), &info);
    EXPECT_EQ(info.dumped_textures, 0u) << "dumped before the reload";
    EXPECT_EQ(f.dumped().size(), 1u);
}

} // namespace
