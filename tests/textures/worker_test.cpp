// The texupload worker: decode requests, leases and the cache's bounds (the 129th request, the
// 32,769th item, least-recently-used eviction beside pinned items, leases after eviction and
// after the pack), the preload install hooks, and dump files: their bytes read back by Python's
// zlib and PIL, destroy writing what was queued, racing writers, and failures reported once
// while the worker goes on. The platform's file fault seam holds the worker or fails its steps.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "textures_test_support.h"

namespace {

using namespace textest;
using Velkaroth::platform::FileStep;
namespace plat = Velkaroth::platform;

// The fault seam as these tests drive it: a dump whose file name begins with "hold" waits at its
// first step until released; one whose name begins with "fail" then fails at fail_step.
struct Seam {
    // Guards open only. The hook reads the other fields without this lock, so a test sets them
    // before it queues the dump they are meant for.
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    FileStep fail_step = FileStep::write;
    int fail_errno = ENOSPC;
    bool create_other_at_publish = false; // another writer takes the name just before ours
};
// Global because the hook receives only the step and the target, so the settings it acts on must
// be reachable without arguments. SetUp puts them back before each test, since they outlive the
// fixture.
Seam s_seam;

// Called at each file step with the step and the final name. Returning 0 lets the step go on, and
// returning an errno value makes it fail. Names are matched by prefix, so "fail2.png" fails like
// "fail.png", while "good.png" passes untouched.
int seam_hook(FileStep step, const fs::path &target) {
    const std::string name = target.filename().string();
    const bool hold = name.starts_with("hold"), fail = name.starts_with("fail");
    // Only the create step waits, so a released dump runs through its remaining steps without
    // stopping again. The wait comes before the failure below, so even a dump that fails at create
    // is first held by the gate.
    if ((hold || fail) && step == FileStep::create) {
        std::unique_lock<std::mutex> lock(s_seam.m);
        s_seam.cv.wait(lock, [] { return s_seam.open; });
    }
    if (fail && step == s_seam.fail_step) return s_seam.fail_errno;
    // Planting the file at the rename step puts it after any earlier look at the target and before
    // our own publishing. spit writes through std::ofstream, not through the platform's steps, so
    // the hook does not call itself.
    if (step == FileStep::rename && s_seam.create_other_at_publish) spit(target, std::string("other"));
    return 0;
}

// The flag changes under the mutex, so a hook between testing the predicate and going to sleep
// cannot miss the change. The notification can then follow outside the lock.
void set_gate(bool open) {
    {
        std::lock_guard<std::mutex> lock(s_seam.m);
        s_seam.open = open;
    }
    s_seam.cv.notify_all();
}

// Polls for at least 4000 x 5 ms = 20 s before giving up, then asks once more after the last
// sleep. The predicate runs many times, so it must bear repeating; several tests poll with the
// decode request itself.
template <class Pred> bool eventually(Pred pred) {
    for (int i = 0; i < 4000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class TexuploadWorker : public ::testing::Test {
  protected:
    // The settings are in place before the hook is installed, so no file step can see what the
    // previous test left behind.
    void SetUp() override {
        s_seam.open = true;
        s_seam.fail_step = FileStep::write;
        s_seam.fail_errno = ENOSPC;
        s_seam.create_other_at_publish = false;
        plat::set_file_fault_hook(seam_hook);
    }
    void TearDown() override {
        // Opening the gate comes first, so a dump still waiting in the hook can go on before the
        // hook is taken away.
        set_gate(true);
        plat::set_file_fault_hook(nullptr);
    }

    // A pack whose entries are plain 8-bit PNGs of the given sizes, ids in order.
    PackPtr pack_of(const std::vector<std::pair<unsigned, unsigned>> &sizes) {
        // Hashes and entry ids both start at 1, so sizes[0] becomes entry 1. Each name says 16 x
        // 16 whatever the image's size; the decoded byte count follows the image, for example 64 x
        // 64 x 4 = 16384.
        for (size_t i = 0; i < sizes.size(); ++i)
            spit(tmp_.path() / "replacements" / (c16_name(i + 1) + ".png"),
                 plain_png(sizes[i].first, sizes[i].second));
        return open_pack(tmp_.path());
    }
    // A pack of count entries whose files do not exist, so that every decode fails at once.
    PackPtr pack_of_missing(size_t count) {
        // The entries are added directly to a pack over a folder without replacements, so
        // thousands of them cost no files. Id i + 1 belongs to hash i + 1, as in pack_of.
        PackPtr pack = open_pack(tmp_.path() / "none");
        for (size_t i = 0; i < count; ++i) {
            TexuploadKey key{};
            EXPECT_EQ(texupload_parse_name(c16_name(i + 1).c_str(), &key), 1);
            texupload::add_entry(*pack, key, (tmp_.path() / "missing.png").string());
        }
        return pack;
    }
    // Holds the worker inside the write of a dump until set_gate(true).
    void hold_worker(TexuploadPack *pack) {
        // The gate must close before the dump is queued, or the worker could write it straight
        // through and never be held.
        set_gate(false);
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "hold.png", image(1, 1, 0), err)) << err;
        // Waits until the worker is busy with the dump. Only then is it certain that whatever the
        // caller queues next stays in the queue.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            return pack->worker.busy;
        }));
    }
    // Four bytes per pixel, byte i being i * 7 + seed modulo 256. Byte 5 is 36 with seed 1 and 37
    // with seed 2, so two images of one size can be told apart by their seed.
    static std::shared_ptr<const TexuploadImage> image(u32 w, u32 h, u8 seed) {
        auto img = std::make_shared<TexuploadImage>();
        img->width = w;
        img->height = h;
        img->pixels.resize(size_t(w) * h * 4);
        for (size_t i = 0; i < img->pixels.size(); ++i)
            img->pixels[i] = u8(i * 7 + seed);
        return img;
    }
    // Counts the items in every state: queued, decoding, decoded and failed alike. The worker
    // changes the map too, hence the lock.
    static size_t items(TexuploadPack *pack) {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        return pack->worker.decodes.size();
    }
    // With the error code, a dumps folder that does not exist gives an empty list instead of an
    // exception. The names are sorted because directory order is unspecified and the tests compare
    // whole lists.
    std::vector<std::string> dump_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(tmp_.path() / "dumps", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Packs are locals of the test bodies, so they are destroyed, and their workers joined, before
    // this folder goes.
    testsupport::TempDir tmp_;
};

// A decode request answers 0 while the image is pending, 1 when it is ready and -1 when it is
// refused or has failed. The four files make three entries: hash 3 appears twice, and that makes
// entry 3 ambiguous.
TEST_F(TexuploadWorker, RequestDecodeAcquireAndRelease) {
    spit(tmp_.path() / "replacements" / (c16_name(1, 256, 256) + ".png"), plain_png(256, 256));
    spit(tmp_.path() / "replacements" / (c16_name(2) + ".png"), std::string("not an image"));
    spit(tmp_.path() / "replacements" / (c16_name(3) + ".png"), plain_png(16, 16));
    spit(tmp_.path() / "replacements" / "z" / (c16_name(3) + ".png"), plain_png(16, 16));
    PackPtr pack = open_pack(tmp_.path());
    ASSERT_EQ(pack->entries.size(), 3u);
    TexuploadPack *p = pack.get();
    // Valid ids here are 1 to 3, so 0 and 4 are the nearest values outside on each side.
    EXPECT_EQ(texupload_pack_request_decode(p, 0), -1);
    EXPECT_EQ(texupload_pack_request_decode(p, 4), -1);
    EXPECT_EQ(texupload_pack_request_decode(p, 3), -1) << "ambiguous";
    EXPECT_EQ(texupload_pack_request_decode(nullptr, 1), -1);

    EXPECT_EQ(texupload_pack_request_decode(p, 1), 0);
    // Asking again for the same id queues no second decode; it reports the state of the first,
    // which makes the request usable for polling.
    ASSERT_TRUE(eventually([&] { return texupload_pack_request_decode(p, 1) == 1; }));
    HdTexturePixels px{};
    ASSERT_EQ(texupload_pack_acquire_decoded(p, 1, &px), 1);
    EXPECT_EQ(px.width, 256u);
    EXPECT_EQ(px.height, 256u);
    EXPECT_EQ(px.stride, 1024u);
    ASSERT_NE(px.handle, nullptr);
    // The points take in both ends of the first row, an inner pixel and the last one, so a wrong
    // stride or channel order would show. At (17, 200), channel 2 is 51 + 1000 + 140 = 1191, and
    // 1191 & 255 = 167.
    for (const auto &[x, y] : {std::pair{0u, 0u}, {255u, 0u}, {17u, 200u}, {255u, 255u}})
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(px.pixels[y * px.stride + x * 4 + c], (x * 3 + y * 5 + c * 70) & 255);
    // Release empties the record, which is why the second release below has nothing left to give
    // back.
    texupload_pixels_release(&px);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(px.handle, nullptr);
    texupload_pixels_release(&px); // an empty record
    texupload_pixels_release(nullptr);

    // Entry 2 has a valid name, so its request is accepted; the failure appears only once the
    // worker has tried to read the contents. It is then the lasting answer to requests and
    // acquires.
    EXPECT_EQ(texupload_pack_request_decode(p, 2), 0);
    ASSERT_TRUE(eventually([&] { return texupload_pack_request_decode(p, 2) == -1; }));
    EXPECT_EQ(texupload_pack_acquire_decoded(p, 2, &px), -1);
    EXPECT_EQ(texupload_pack_acquire_decoded(p, 1, nullptr), -1);
    // A leftover value that the refused call must still clear.
    px.width = 5;
    EXPECT_EQ(texupload_pack_acquire_decoded(nullptr, 1, &px), -1);
    EXPECT_EQ(px.width, 0u) << "the record is zeroed first";
    TexuploadPackInfo info{};
    texupload_pack_get_info(p, &info);
    // Only entry 1 was decoded. The failed entry 2 adds neither an image nor bytes to the counts.
    EXPECT_EQ(info.decoded_images, 1u);
    EXPECT_EQ(info.decoded_bytes, 256u * 256 * 4);
}

TEST_F(TexuploadWorker, BudgetZeroRefusesEveryRequest) {
    // The setting is written before pack_of opens the pack, because the configuration is read when
    // the pack is created.
    spit(tmp_.path() / "config.yaml", std::string("MaxReplacementCacheVRAMUsage: 0\n"));
    PackPtr pack = pack_of({{16, 16}});
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), 1), -1);
    EXPECT_EQ(items(pack.get()), 0u);
}

TEST_F(TexuploadWorker, QueueHoldsAtMost128) {
    PackPtr pack = pack_of_missing(129);
    hold_worker(pack.get()); // dumps come first, so no decode starts while it writes
    for (u64 id = 1; id <= 128; ++id)
        ASSERT_EQ(texupload_pack_request_decode(pack.get(), id), 0);
    // The answer is 0, the same as for an accepted request, so the return value cannot show that
    // the queue was full. Only the item count below does.
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), 129), 0);
    EXPECT_EQ(items(pack.get()), 128u) << "the 129th request creates nothing";
    set_gate(true);
    // A finished decode leaves the queue but keeps its item. Request 129 now finds room, and its
    // item joins the 128 failed ones, giving 129.
    ASSERT_TRUE(eventually([&] { return texupload_pack_request_decode(pack.get(), 128) == -1; }));
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), 129), 0);
    EXPECT_EQ(items(pack.get()), 129u);
}

TEST_F(TexuploadWorker, ItemCapMakesRoomFromTheOldestFinished) {
    const size_t cap = texupload::kDecodeItemsMax;
    PackPtr pack = pack_of_missing(cap + 3);
    TexuploadPack::Worker &w = pack->worker;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // The map is filled by hand under the worker's lock, which spares 32,768 real decodes.
        // Failed items count as finished and can be dropped.
        for (u64 id = 1; id <= cap; ++id)
            w.decodes[id] = TexuploadPack::Decode{texupload::kDecodeFailed, "x", nullptr, 100 + id, false};
        // The other items start at 101 for id 1, so 1 is the lowest use of all. An id from the
        // middle shows that the choice goes by last use and not by id or position.
        w.decodes[500].last_use = 1; // used longest ago
    }
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), cap + 1), 0);
    EXPECT_EQ(items(pack.get()), cap);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        EXPECT_EQ(w.decodes.count(500), 0u);
        EXPECT_EQ(w.decodes.count(cap + 1), 1u);
        EXPECT_EQ(w.decode_evictions, 0u) << "making room is not an eviction";
    }
    // Item cap + 1 must be finished before the states are rewritten below, or the worker could
    // still store its result over the new state.
    ASSERT_TRUE(eventually([&] { return texupload_pack_request_decode(pack.get(), cap + 1) == -1; }));
    // With nothing finished there is no room.
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (auto &[id, d] : w.decodes)
            d.state = texupload::kDecodeDecoding;
    }
    // Again 0 without a new item: the caller may ask later, when something has finished.
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), cap + 2), 0);
    EXPECT_EQ(items(pack.get()), cap);
    // Pinned items are not counted against the cap.
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // One item goes back to failed so that the preloader may install over it; the rest still
        // count as decoding and cannot be dropped. Once item 1 is pinned, cap - 1 items count
        // against the cap, so the next request fits and the total becomes cap + 1.
        w.decodes[1].state = texupload::kDecodeFailed;
    }
    const u64 ids[] = {1};
    const std::shared_ptr<const TexuploadImage> imgs[] = {image(2, 2, 1)};
    u32 installed = 0;
    u64 bytes = 0;
    ASSERT_TRUE(texupload::preload_install(pack.get(), ids, imgs, installed, bytes));
    EXPECT_EQ(installed, 1u);
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), cap + 2), 0);
    EXPECT_EQ(items(pack.get()), cap + 1);
}

TEST_F(TexuploadWorker, LeastRecentlyUsedGoFirstPinnedStayLeasesOutlive) {
    PackPtr pack = pack_of({{64, 64}, {64, 64}, {64, 64}, {64, 64}});
    TexuploadPack *p = pack.get();
    const u64 one = 64 * 64 * 4;
    // Each image takes 64 x 64 x 4 = 16384 bytes, so the budget of 32768 holds exactly two.
    texupload_pack_set_decode_budget_for_test(p, 2 * one);
    // Entry 4 comes from the preloader: pinned, never evicted, outside the budget.
    const u64 ids[] = {4};
    const std::shared_ptr<const TexuploadImage> imgs[] = {image(64, 64, 9)};
    u32 installed = 0;
    u64 pinned = 0;
    ASSERT_TRUE(texupload::preload_install(p, ids, imgs, installed, pinned));
    EXPECT_EQ(pinned, one);
    const auto ready = [&](u64 id) {
        return eventually([&] { return texupload_pack_request_decode(p, id) == 1; });
    };
    ASSERT_TRUE(ready(1));
    ASSERT_TRUE(ready(2));
    HdTexturePixels lease{};
    // Acquiring counts as a use. Without it, item 1 would be the older of the two and would go
    // when 3 arrives.
    ASSERT_EQ(texupload_pack_acquire_decoded(p, 1, &lease), 1); // 1 is now used after 2
    // A copy of the leased bytes, taken while the item is still cached, to compare with the lease
    // after the eviction and after the pack is gone.
    const std::vector<u8> leased(lease.pixels, lease.pixels + size_t(lease.stride) * lease.height);
    ASSERT_TRUE(ready(3));
    {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        EXPECT_EQ(p->worker.decodes.count(2), 0u) << "the least recently used goes";
        EXPECT_EQ(p->worker.decodes.count(1), 1u);
        EXPECT_EQ(p->worker.decode_evictions, 1u);
        EXPECT_EQ(p->worker.decoded_bytes, 2 * one);
    }
    // Lowering the budget evicts at once, with no wait for the worker: items 1 and 3 go, which
    // with the earlier eviction of 2 makes three. Item 1 goes although it is leased.
    texupload_pack_set_decode_budget_for_test(p, 0);
    TexuploadPackInfo info{};
    texupload_pack_get_info(p, &info);
    EXPECT_EQ(info.decode_evictions, 3u);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(texupload_pack_request_decode(p, 4), 1) << "pinned";
    EXPECT_EQ(std::vector<u8>(lease.pixels, lease.pixels + leased.size()), leased) << "after eviction";
    // The lease keeps the pixels alive by itself, so both reading and releasing it must work
    // without the pack.
    pack.reset();
    EXPECT_EQ(std::vector<u8>(lease.pixels, lease.pixels + leased.size()), leased) << "after the pack";
    texupload_pixels_release(&lease);
}

TEST_F(TexuploadWorker, PreloadPlanAndInstall) {
    spit(tmp_.path() / "replacements" / (c16_name(1) + ".png"), plain_png(16, 16));
    spit(tmp_.path() / "replacements" / (c16_name(2) + ".png"), plain_png(16, 16));
    spit(tmp_.path() / "replacements" / (c16_name(3) + ".png"), plain_png(16, 16));
    spit(tmp_.path() / "replacements" / "z" / (c16_name(3) + ".png"), plain_png(16, 16));
    PackPtr pack = open_pack(tmp_.path());
    texupload::PreloadPlan plan;
    ASSERT_TRUE(texupload::preload_plan(pack.get(), plan));
    EXPECT_EQ(plan.images, 2u) << "the ambiguous entry is not counted";
    EXPECT_EQ(plan.ids, (std::vector<u64>{1, 2}));
    EXPECT_EQ(plan.decode_budget, u64(2) << 30);
    // With the worker held, the request for entry 2 is still queued when the install runs.
    // Otherwise it might be decoded already, and the case would be a different one.
    hold_worker(pack.get());
    EXPECT_EQ(texupload_pack_request_decode(pack.get(), 2), 0); // queued: the preloader keeps off it
    const std::shared_ptr<const TexuploadImage> imgs[] = {image(16, 16, 1), image(16, 16, 2)};
    u32 installed = 0;
    u64 bytes = 0;
    // Two images are offered and one is taken: entry 1 has no item yet, while entry 2 belongs to
    // the queue. The bytes are 16 x 16 x 4 = 1024.
    ASSERT_TRUE(texupload::preload_install(pack.get(), plan.ids, imgs, installed, bytes));
    EXPECT_EQ(installed, 1u);
    EXPECT_EQ(bytes, 16u * 16 * 4);
    TexuploadPackInfo info{};
    texupload_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.decoded_bytes, 0u) << "pinned bytes are outside the budget";
    set_gate(true);
    // The same plan object is filled again, and its ids are replaced rather than appended to.
    // Entry 1 moves to the pinned counts, and 2 stays in the list because a requested decode is
    // not a pinned one.
    ASSERT_TRUE(texupload::preload_plan(pack.get(), plan));
    EXPECT_EQ(plan.pinned, 1u);
    EXPECT_EQ(plan.pinned_bytes, 16u * 16 * 4);
    EXPECT_EQ(plan.ids, (std::vector<u64>{2}));
    HdTexturePixels px{};
    // No request was made for entry 1: an installed image can be acquired at once. Its byte 5 is
    // 36, from seed 1.
    ASSERT_EQ(texupload_pack_acquire_decoded(pack.get(), 1, &px), 1);
    EXPECT_EQ(px.pixels[5], imgs[0]->pixels[5]);
    texupload_pixels_release(&px);
}

TEST_F(TexuploadWorker, DestroyWhileDecodingDropsTheQueue) {
    // The largest image comes first, to keep the worker occupied while the pack is destroyed.
    PackPtr pack = pack_of({{2048, 2048}, {1024, 1024}, {512, 512}});
    for (u64 id = 1; id <= 3; ++id)
        EXPECT_EQ(texupload_pack_request_decode(pack.get(), id), 0);
    // Fewer than three queued means that the worker has taken at least one request, so the
    // destruction does not merely meet an idle worker.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        return pack->worker.decode_queue.size() < 3;
    }));
    pack.reset(); // joins the decode in progress; nothing may outlive it
}

TEST_F(TexuploadWorker, DumpFilesHoldExactlyTheQueuedPixels) {
    PackPtr pack = open_pack(tmp_.path());
    // The blocks text is the length of the zlib stream, then the block sizes. For 200 x 100, each
    // row is 800 bytes and a filter byte, so 100 rows give 80100 = 65535 + 14565. Two 5-byte block
    // headers, the 2-byte zlib header and the 4-byte checksum add 16, making 80116. An empty text
    // skips this check.
    struct Case {
        const char *name;
        u32 w, h;
        const char *blocks; // the stored deflate blocks' sizes
    } cases[] = {
        {"one.png", 1, 1, "16 5"}, {"wide.png", 200, 100, "80116 65535,14565"}, {"mid.png", 64, 64, ""}};
    std::vector<std::shared_ptr<const TexuploadImage>> images;
    for (const Case &c : cases) {
        images.push_back(image(c.w, c.h, u8(c.w)));
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / c.name, images.back(), err)) << err;
    }
    char err[256] = {0};
    // The flush returns once the queued dumps are written, so the files can be read from here on.
    ASSERT_EQ(texupload_pack_flush_dumps(pack.get(), err, sizeof err), 1) << err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The raw pixels go beside the dumps folder, not into it, or they would appear in the
        // listing checked at the end.
        const fs::path rgba = tmp_.path() / (std::string(cases[i].name) + ".rgba");
        spit(rgba, images[i]->pixels);
        const std::string verdict =
            reference({"dumpcheck", (pack->dumps_dir / cases[i].name).string(), rgba.string()});
        EXPECT_TRUE(verdict.starts_with("ok")) << verdict;
        if (*cases[i].blocks) {
            EXPECT_EQ(verdict, std::string("ok ") + cases[i].blocks + "\n");
        }
        // The mask can be read only by setting it, so the second call puts the old value back.
        // With mask 022 the file must be 0644, with 077 it must be 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(fs::status(pack->dumps_dir / cases[i].name).permissions() & fs::perms::all,
                  fs::perms(0644 & ~mask));
    }
    EXPECT_EQ(dump_files(), (std::vector<std::string>{"mid.png", "one.png", "wide.png"}))
        << "no temporary left";
    TexuploadPackInfo info{};
    texupload_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.dumped_textures, 3u);
}

TEST_F(TexuploadWorker, StoppingWorkerWritesEveryQueuedDump) {
    PackPtr pack = open_pack(tmp_.path());
    // While the worker is held, all five dumps are still waiting when stop is set. That makes this
    // a test of draining the queue, not of finishing one file.
    hold_worker(pack.get());
    for (int i = 0; i < 5; ++i) {
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / ("d" + std::to_string(i) + ".png"),
                                          image(4, 4, u8(i)), err));
    }
    {
        // stop changes under the worker's mutex and the wake follows, so a worker about to sleep
        // cannot miss it.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.stop = true;
    }
    pack->worker.wake.notify_all();
    set_gate(true);
    pack->worker.thread.join();
    EXPECT_EQ(dump_files(),
              (std::vector<std::string>{"d0.png", "d1.png", "d2.png", "d3.png", "d4.png", "hold.png"}));
    // And through destroy: the last dumps queued are on disk once it returns.
    PackPtr other = open_pack(tmp_.path() / "second");
    for (int i = 0; i < 4; ++i) {
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*other, other->dumps_dir / ("e" + std::to_string(i) + ".png"),
                                          image(64, 64, 1), err));
    }
    other.reset();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(fs::exists(tmp_.path() / "second" / "dumps" / ("e" + std::to_string(i) + ".png")));
}

TEST_F(TexuploadWorker, ExistingTargetsAreLeftAlone) {
    PackPtr pack = open_pack(tmp_.path());
    spit(pack->dumps_dir / "kept.png", std::string("keep"));
    // A link to nothing: an existence test that follows links would call the name free. The dump
    // must neither replace the link nor create the file it points to.
    fs::create_symlink(tmp_.path() / "nowhere", pack->dumps_dir / "dangling.png");
    for (const char *name : {"kept.png", "dangling.png"}) {
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / name, image(2, 2, 0), err));
    }
    char err[256] = {0};
    // A name already taken is no failure: the flush succeeds and the pack notes nothing.
    EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), err, sizeof err), 1) << err;
    EXPECT_EQ(slurp(pack->dumps_dir / "kept.png"), "keep");
    EXPECT_TRUE(fs::is_symlink(pack->dumps_dir / "dangling.png"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
    EXPECT_EQ(info_text(pack.get()), "");
}

TEST_F(TexuploadWorker, RacingWritersLeaveOneFileAndNoTemporary) {
    // Two packs over one root have a worker each, so their dumps really can meet at the same name.
    PackPtr a = open_pack(tmp_.path()), b = open_pack(tmp_.path());
    const auto ia = image(32, 32, 1), ib = image(32, 32, 2);
    std::string err;
    ASSERT_TRUE(texupload::queue_dump(*a, a->dumps_dir / "same.png", ia, err));
    ASSERT_TRUE(texupload::queue_dump(*b, b->dumps_dir / "same.png", ib, err));
    char e1[128] = {0}, e2[128] = {0};
    EXPECT_EQ(texupload_pack_flush_dumps(a.get(), e1, sizeof e1), 1) << e1;
    EXPECT_EQ(texupload_pack_flush_dumps(b.get(), e2, sizeof e2), 1) << e2;
    // Either image may win, so only the single name is checked and not the contents.
    EXPECT_EQ(dump_files(), std::vector<std::string>{"same.png"});
    // The lost race itself: another writer publishes the name while ours is being written.
    s_seam.create_other_at_publish = true;
    // The seam's flag was raised after both flushes, when neither worker had a dump in progress to
    // read it.
    ASSERT_TRUE(texupload::queue_dump(*a, a->dumps_dir / "late.png", ia, err));
    EXPECT_EQ(texupload_pack_flush_dumps(a.get(), e1, sizeof e1), 1) << e1;
    // The other writer's bytes are still there, so publishing does not overwrite. Losing the race
    // counts as success and leaves no note.
    EXPECT_EQ(slurp(a->dumps_dir / "late.png"), "other");
    EXPECT_EQ(dump_files(), (std::vector<std::string>{"late.png", "same.png"}));
    EXPECT_EQ(info_text(a.get()), "");
}

TEST_F(TexuploadWorker, FailedDumpIsReportedOnceAndTheWorkerGoesOn) {
    const struct {
        FileStep step;
        const char *text;
    } cases[] = {
        {FileStep::create, "cannot create temporary texture dump PNG"},
        {FileStep::write, "cannot write texture dump PNG"},
        {FileStep::sync, "cannot write texture dump PNG"},
        {FileStep::close, "cannot write texture dump PNG"},
        {FileStep::rename, "cannot publish texture dump PNG"},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A folder for each case, so that files from one round do not show up in the listing of
        // the next.
        const fs::path root = tmp_.path() / ("r" + std::to_string(round++));
        PackPtr pack = open_pack(root);
        s_seam.fail_step = c.step;
        // The gate keeps "fail.png" from failing until all three dumps are queued. Without it, the
        // first error could be recorded early, and the later queue_dump calls would be refused as
        // shown further down.
        set_gate(false);
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "fail.png", image(8, 8, 0), err));
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "good.png", image(8, 8, 1), err));
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "fail2.png", image(8, 8, 0), err));
        set_gate(true);
        char buf[256] = {0};
        // The flush reports the failure although "good.png", queued between the two failing dumps,
        // was written.
        EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), buf, sizeof buf), -1);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(info_text(pack.get()), c.text) << "once, though two dumps failed";
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(root / "dumps"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"good.png"}) << "nothing of the failed dumps is left";
        // A recorded error stays: new dumps are refused with the same text until
        // clear_worker_error removes it, and the pack's note goes with it.
        EXPECT_FALSE(texupload::queue_dump(*pack, pack->dumps_dir / "more.png", image(8, 8, 2), err));
        EXPECT_EQ(err, c.text);
        texupload::clear_worker_error(*pack);
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "more.png", image(8, 8, 2), err));
        EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), buf, sizeof buf), 1);
        EXPECT_TRUE(fs::exists(root / "dumps" / "more.png"));
        EXPECT_EQ(info_text(pack.get()), "");
    }
}

TEST_F(TexuploadWorker, DumpsFolderMustBeAFolderOfItsOwn) {
    const struct {
        const char *what;
        std::function<void(const fs::path &root)> make;
    } cases[] = {
        {"a file", [](const fs::path &root) { spit(root / "dumps", std::string("x")); }},
        {"a link",
         [this](const fs::path &root) {
             // The link leads to a real, writable folder, so the refusal can only come from its
             // being a link. The last check of the test makes sure that nothing was written
             // through it.
             fs::create_directories(tmp_.path() / "elsewhere");
             fs::create_directories(root);
             fs::create_directory_symlink(tmp_.path() / "elsewhere", root / "dumps");
         }},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = tmp_.path() / ("r" + std::to_string(round++));
        // The obstacle is in place before the pack opens. Opening and queueing still succeed; the
        // trouble appears when the worker comes to write.
        c.make(root);
        PackPtr pack = open_pack(root);
        std::string err;
        ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "x.png", image(2, 2, 0), err));
        char buf[256] = {0};
        EXPECT_EQ(texupload_pack_flush_dumps(pack.get(), buf, sizeof buf), -1);
        // Only the beginning is compared, since the rest of the text depends on the case.
        EXPECT_TRUE(std::string(buf).starts_with("cannot create texture dump directory: ")) << buf;
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(TexuploadWorker, TemporariesAreNumberedAcrossTheProcess) {
    // The hook sees each dump while its temporary exists; the numbers rise by one per dump.
    static std::vector<std::string> s_seen;
    s_seen.clear();
    // Replaces the fixture's hook for this test, and TearDown removes it as usual. The list is
    // static so that a lambda without captures can reach it.
    plat::set_file_fault_hook([](FileStep step, const fs::path &target) {
        // The temporary has been created by the write step and not yet renamed, so a listing of
        // the target's folder finds it.
        if (step == FileStep::write)
            for (const auto &e : fs::directory_iterator(target.parent_path()))
                if (e.path().filename().string().starts_with(target.filename().string() + ".partial-"))
                    s_seen.push_back(e.path().filename().string());
        return 0;
    });
    PackPtr pack = open_pack(tmp_.path());
    std::string err;
    ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "a.png", image(2, 2, 0), err));
    // Each flush finishes before the next dump is queued, which fixes the order of the numbers and
    // lets s_seen be read without a lock. A null buffer of size 0 is accepted when no text is
    // wanted.
    ASSERT_EQ(texupload_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    ASSERT_TRUE(texupload::queue_dump(*pack, pack->dumps_dir / "b.png", image(2, 2, 0), err));
    ASSERT_EQ(texupload_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    ASSERT_EQ(s_seen.size(), 2u);
    // The first number depends on how many dumps the process has already written, so only the step
    // between the two is fixed: after "a.png.partial-7" comes "b.png.partial-8", though another
    // file is being written.
    const u64 first = std::stoull(s_seen[0].substr(std::string("a.png.partial-").size()));
    EXPECT_GE(first, 1u);
    EXPECT_EQ(s_seen[1], "b.png.partial-" + std::to_string(first + 1));
}

} // namespace
