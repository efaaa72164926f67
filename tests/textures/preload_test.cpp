// The preload pool: its workers (the calling thread among them, one thread alone when the
// machine has one, a body that throws counted), the budget shared at its edge by 12 workers,
// both layouts' counts and results, the session's preload line, and the images that fail named
// with their reasons, none read outside the pack.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "hd_session_state.h"
#include "hd_texture_pack.h"
#include "support/watchdog.h"
#include "textures_test_support.h"

namespace {

using namespace textest;

// Runs 100 items with one worker and with twelve. Each item must run exactly once even if its body
// throws, and the return value is the number of items that threw.
TEST(Preload, ThePoolRunsEveryItemOnceAndCountsWhatThrows) {
    for (u32 workers : {1u, 12u}) {
        SCOPED_TRACE(workers);
        std::vector<std::atomic<int>> seen(100);
        std::mutex m;
        std::set<std::thread::id> threads;
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> caller_took{false};
        const size_t errors = psx_texpreload::run(seen.size(), workers, [&](size_t i) {
            seen[i].fetch_add(1);
            {
                // The set is shared by the workers and needs the lock. The inner block releases it
                // before the waiting below, or a waiting thread would keep the caller from ever
                // recording its item.
                std::lock_guard<std::mutex> lock(m);
                threads.insert(std::this_thread::get_id());
            }
            // The other threads hold their items until the caller has taken one of its own.
            if (std::this_thread::get_id() == caller)
                caller_took = true;
            else
                for (int k = 0; k < 5000 && !caller_took; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The throw comes last, so the item is already counted in seen. Items 3, 13 and so on
            // up to 93 throw, which gives the ten errors expected.
            if (i % 10 == 3) throw std::runtime_error("worker step");
        });
        EXPECT_EQ(errors, 10u);
        for (auto &s : seen)
            EXPECT_EQ(s.load(), 1);
        EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller works too";
        if (workers == 1) {
            EXPECT_EQ(threads.size(), 1u);
        }
    }
    // One hardware thread, or one item: the calling thread alone.
    psx_texpreload::set_hardware_threads_for_test(1);
    std::set<std::thread::id> threads;
    psx_texpreload::run(50, 12, [&](size_t) { threads.insert(std::this_thread::get_id()); });
    // Takes the override back before the next run, so that the single item alone decides there
    // that no further thread is used.
    psx_texpreload::set_hardware_threads_for_test(0);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    threads.clear();
    psx_texpreload::run(1, 12, [&](size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Lets a unique_ptr own the C handle, so the pack is destroyed even when an ASSERT leaves the test
// early.
struct HdDeleter {
    void operator()(HdTexturePack *p) const { hd_texture_pack_destroy(p); }
};

// Preloads one pack three times with different budgets. Each valid image decodes to 16 * 16 * 4 =
// 1,024 bytes, so a budget of n KiB has room for exactly n images.
TEST(Preload, HashNamedImagesArePinnedWithinTheBudgetAtItsEdge) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "pack";
    fs::create_directories(dir);
    for (u32 i = 1; i <= 30; ++i) {
        char name[32];
        // The hash is written in hex, so the thirty files run from 1-0.png to 1e-0.png. The key 5
        // acquired below is 5-0.png.
        std::snprintf(name, sizeof name, "%x-0.png", i);
        spit(dir / name, plain_png(16, 16)); // 1,024 bytes decoded
    }
    spit(dir / "100-0.png", "not an image");
    spit(dir / "ff-1.png", plain_png(16, 16));
    spit(dir / "FF-00000001.png", plain_png(16, 16)); // ambiguous: neither listed nor counted
    HdTexturePack *raw = nullptr;
    ASSERT_EQ(hd_texture_pack_create(dir.c_str(), &raw, nullptr, 0), 1);
    std::unique_ptr<HdTexturePack, HdDeleter> pack(raw);

    HdTexturePreloadStats st;
    // Room for 20 of the 30 images: 12 workers race for the last reservations.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 20 * 1024, 12, &st), 0);
    // The thirty images and the broken 100-0.png make 31. They split without overlap into 20
    // loaded, 10 over the cap and 1 failed, and a result of 0 means that not all were pinned.
    EXPECT_EQ(st.images, 31u);
    EXPECT_EQ(st.loaded, 20u);
    EXPECT_EQ(st.over_cap, 10u);
    EXPECT_EQ(st.failed, 1u);
    EXPECT_EQ(st.worker_errors, 0u);
    // The total matches the budget to the byte. Workers racing for the last space must neither
    // overshoot it nor leave a gap.
    EXPECT_EQ(st.pinned_bytes, 20u * 1024);
    // A budget below what is pinned changes nothing.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1024, 12, &st), -1);
    EXPECT_EQ(st.loaded, 20u);
    // Room for the rest: all but the broken file.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 64 * 1024, 1, &st), 0);
    // The count covers what is pinned in all, the 20 from before and the 10 new ones. The result
    // stays 0 because the broken file still fails.
    EXPECT_EQ(st.loaded, 30u);
    EXPECT_EQ(st.failed, 1u);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 5, 0, &px), 1);
    EXPECT_EQ(px.width, 16u);
    hd_texture_pixels_release(&px);
    // With no decode budget left, an ordinary cached image would have no room, so the acquire
    // below can only succeed if pinned images are exempt.
    hd_texture_pack_set_decode_budget_for_test(pack.get(), 0);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 5, 0, &px), 1) << "pinned images are never evicted";
    hd_texture_pixels_release(&px);
    EXPECT_EQ(hd_texture_pack_preload(nullptr, 1, 1, &st), -1);
}

// Three images of 1,024 bytes meet a budget for two and then one that fits exactly. Result 1 means
// that all images are pinned, and a repeated call with nothing to do still returns it.
TEST(Preload, TexuploadImagesArePinnedAndAllPinnedIsComplete) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "replacements";
    fs::create_directories(dir);
    for (u64 h = 1; h <= 3; ++h)
        spit(dir / (c16_name(h) + ".png"), plain_png(16, 16));
    PackPtr pack = open_pack(tmp.path());
    ASSERT_TRUE(pack);
    HdTexturePreloadStats st;
    EXPECT_EQ(texupload_pack_preload(pack.get(), 2 * 1024, 12, &st), 0);
    EXPECT_EQ(st.images, 3u);
    EXPECT_EQ(st.loaded, 2u);
    EXPECT_EQ(st.over_cap, 1u);
    EXPECT_EQ(texupload_pack_preload(pack.get(), 3 * 1024, 12, &st), 1);
    EXPECT_EQ(st.loaded, 3u);
    EXPECT_EQ(texupload_pack_preload(pack.get(), 3 * 1024, 12, &st), 1) << "nothing left to list";
    TexuploadPackInfo info;
    texupload_pack_get_info(pack.get(), &info);
    // The repeated preloads leave one decoded copy of each image.
    EXPECT_EQ(info.decoded_images, 3u);
    EXPECT_EQ(pack->worker.preloaded, 3u);
}

TEST(Preload, TheSessionPrintsOneLineOnlyWhenReplacing) {
    testsupport::TempDir tmp;
    fs::create_directories(tmp.path() / "replacements");
    spit(tmp.path() / "replacements" / (c16_name(9) + ".png"), plain_png(16, 16));
    spit(tmp.path() / "replacements" / (c16_name(10) + ".png"), "broken");
    char err[256];
    testing::internal::CaptureStdout();
    // With the flags 0 and 1 the session must print no preload line. The same folder with 1 and 0
    // prints it below.
    ASSERT_EQ(gpu_hd_textures_configure(tmp.path().c_str(), 0, 1, err, sizeof err), 1) << err;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("preloaded"), std::string::npos) << out;
    // The test library allows one stdout capture at a time, so the first has to be collected
    // before this one starts.
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(tmp.path().c_str(), 1, 0, err, sizeof err), 1) << err;
    out = testing::internal::GetCapturedStdout();
    // Shuts down before the checks, so a failing ASSERT does not leave the session configured for
    // later tests.
    gpu_hd_textures_shutdown();
    const std::string head = "velkaroth: texture pack: preloaded 1/2 images (0.0 MiB) in ";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    // The elapsed time varies, so the line is matched in two pieces around it. The one loaded
    // image has 1,024 bytes, which is printed as 0.0 MiB, and the broken one makes the preload
    // partial.
    const size_t ms = out.find(" ms (partial); 0 over the 2048 MiB preload cap, 1 failed (0 worker errors); "
                               "the rest decode on demand\n");
    EXPECT_NE(ms, std::string::npos) << out;
}

// A PNG declaring w x h whose data is mib MiB of deflated zeros: a few kilobytes that inflate to
// far more than the image.
std::vector<uint8_t> png_over_zeros(uint32_t w, uint32_t h, uint32_t mib) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(1u << 20), data, out(1u << 16);
    // Calls deflate until it leaves room in the output buffer. A full buffer means that more
    // output may be pending, and stopping there would cut the stream short.
    const auto pump = [&](int flush) {
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    for (uint32_t i = 0; i < mib; ++i) {
        // Deflate moves the input pointer on, so it is set back for each round. The same 1 MiB
        // buffer thus stands for any amount of zeros without allocating them.
        z.next_in = zeros.data();
        z.avail_in = uInt(zeros.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    // Starts from a real one-pixel PNG, so the signature and the other header fields are valid and
    // only the size has to be patched.
    std::vector<uint8_t> png = plain_png(1, 1);
    // The IHDR's size fields and CRC, then the IDAT in place of the one-pixel one.
    const auto be32 = [](std::vector<uint8_t> &v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
    };
    be32(png, 16, w);
    be32(png, 20, h);
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12. It has
    // to follow the new size, or the file would be refused for its header before the data is
    // looked at.
    be32(png, 29, uint32_t(crc32(0, png.data() + 12, 17)));
    std::vector<uint8_t> head(png.begin(), png.begin() + 33), idat(4 + 4 + data.size() + 4);
    // The length field counts the data alone, while the checksum below also covers the four
    // letters of the type.
    be32(idat, 0, uint32_t(data.size()));
    std::memcpy(idat.data() + 4, "IDAT", 4);
    std::memcpy(idat.data() + 8, data.data(), data.size());
    be32(idat, 8 + data.size(), uint32_t(crc32(0, idat.data() + 4, uInt(data.size() + 4))));
    head.insert(head.end(), idat.begin(), idat.end());
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    head.insert(head.end(), std::begin(iend), std::end(iend));
    return head;
}

// Each replacement image that does not load is named on one line with its reason, the first few
// of a preload, the rest counted; a link out of the pack and a FIFO are refused unread.
TEST(Preload, TheImagesThatFailAreNamedWithTheirReasonAFewPerPreload) {
    // Puts six kinds of failing image beside ten plainly broken ones and one good one, then
    // compares the messages with the table by position.
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "replacements", outside = tmp.path() / "outside.png";
    fs::create_directories(dir);
    spit(outside, plain_png(16, 16));
    std::vector<uint8_t> cut = plain_png(256, 256);
    // Makes sure the cut really shortens the file, since resize would otherwise pad it with zeros.
    ASSERT_GT(cut.size(), 900u);
    cut.resize(900);
    // The declared sizes decide which check answers. 512x256 needs 512 KiB and 8192x2048 needs 64
    // MiB, both accepted as sizes and refused only for inflating to 64 and 80 MiB. 8192x4096 would
    // need 128 MiB and is refused for its size.
    const struct {
        const char *what;
        std::function<void(const fs::path &)> make;
        const char *reason;
    } cases[] = {
        {"a bomb declaring 512x256", [](const fs::path &p) { spit(p, png_over_zeros(512, 256, 64)); },
         "malformed PNG/JPEG texture image payload"},
        {"a bomb declaring 8192x2048", [](const fs::path &p) { spit(p, png_over_zeros(8192, 2048, 80)); },
         "malformed PNG/JPEG texture image payload"},
        {"an image too large", [](const fs::path &p) { spit(p, png_over_zeros(8192, 4096, 1)); },
         "texture image exceeds decoded RGBA budget"},
        {"a PNG cut at 900 bytes", [&](const fs::path &p) { spit(p, cut); },
         "malformed PNG/JPEG texture image payload"},
        {"a FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a link out of the pack", [&](const fs::path &p) { fs::create_symlink(outside, p); },
         "is a symbolic link, not followed inside"},
    };
    std::vector<fs::path> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The keys 1 to 6 sort before those of the other images, so the cases are the first to be
        // named and message i belongs to case i, even with twelve workers.
        files.push_back(dir / (c16_name(i + 1) + ".png"));
        cases[i].make(files.back());
    }
    // Broken images beyond the named ones, and one that loads.
    for (u64 h = 100; h < 110; ++h)
        spit(dir / (c16_name(h) + ".png"), "not an image");
    spit(dir / (c16_name(200) + ".png"), plain_png(16, 16));
    PackPtr pack = open_pack(tmp.path());
    ASSERT_TRUE(pack);
    HdTexturePreloadStats st;
    testing::internal::CaptureStderr();
    {
        // The block ends right after the preload, so the time limit covers that call alone. A
        // blocking open of the FIFO is the kind of hang it is there for.
        const testsupport::Watchdog dog("the preload", std::chrono::seconds(120));
        EXPECT_EQ(texupload_pack_preload(pack.get(), u64(1) << 30, 12, &st), 0);
    }
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
    // Six cases, ten broken images and one good one make 17, of which 16 fail.
    EXPECT_EQ(st.images, 17u);
    EXPECT_EQ(st.loaded, 1u);
    EXPECT_EQ(st.failed, 16u);
    // Eight failures get a line of their own and one more line counts the remaining 16 - 8 = 8.
    ASSERT_EQ(out.size(), 9u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(out[i].rfind("velkaroth: texture pack: ", 0), 0u) << out[i];
        EXPECT_NE(out[i].find(files[i].string()), std::string::npos) << out[i];
        EXPECT_NE(out[i].find(cases[i].reason), std::string::npos) << out[i];
    }
    EXPECT_EQ(out[8], "velkaroth: texture pack: 8 more replacement images failed to load");
    // The FIFO is still in place, so refusing it has not removed or replaced it.
    EXPECT_TRUE(fs::is_fifo(files[4]));

    // The hash-named layout reads through the same reader.
    const fs::path hd = tmp.path() / "hd";
    fs::create_directories(hd);
    spit(hd / "1-0.png", plain_png(16, 16));
    // The target lies beside the hd folder and not in it. It is a valid image, so only the link
    // can be the reason for the failure.
    fs::create_symlink(outside, hd / "2-0.png");
    HdTexturePack *raw = nullptr;
    ASSERT_EQ(hd_texture_pack_create(hd.c_str(), &raw, nullptr, 0), 1);
    std::unique_ptr<HdTexturePack, HdDeleter> hd_pack(raw);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hd_texture_pack_preload(hd_pack.get(), u64(1) << 30, 1, &st), 0);
    const std::string hd_out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.loaded, 1u);
    // The whole output is compared, so a single failure gives its own line and no closing count.
    EXPECT_EQ(hd_out, "velkaroth: texture pack: cannot open \"" + (hd / "2-0.png").string() +
                          "\": \"2-0.png\" is a symbolic link, not followed inside \"" + hd.string() +
                          "\"\n");
}

} // namespace
