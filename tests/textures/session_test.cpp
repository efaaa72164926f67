// The texture-replacement session: configure's detection order and failure texts, the folders it
// makes, the renderer services it calls (a recording fake), get_diag's texts, the draw query's
// texture window and refusals, the hooks' resets, tracking carried over by a reload, a failed
// dump write that blocks nothing, and the round trip through the real GPU model: textures
// dumped from GP0 packets, moved into the pack and handed back pixel for pixel.
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "gpu.h"
#include "hd_session_state.h"
#include "texture_image.h"
#include "textures_test_support.h"

namespace {

using namespace textest;
namespace plat = Velkaroth::platform;

// The renderer services as a log, with a (key, generation) map standing for its texture cache.
struct RendererFake {
    // Kept in call order; the tests compare whole sequences, not just which calls were made.
    std::vector<std::string> log;
    // Maps (key, generation) to (width, height). With the generation in the key, an image cached
    // under an older one is not found.
    std::map<std::pair<u64, u64>, std::pair<u32, u32>> cached;
};
// Global because the service table holds plain function pointers, whose lambdas cannot capture a
// fixture.
RendererFake s_fake;

const hdtex::RendererServices kFake = {
    [](int on) { s_fake.log.push_back(on ? "mode 1" : "mode 0"); },
    [] { s_fake.log.push_back("clear"); },
    [](u64 key, u64 generation, u32 *w, u32 *h) {
        const auto it = s_fake.cached.find({key, generation});
        // On a miss, w and h are left unwritten.
        if (it == s_fake.cached.end()) return 0;
        *w = it->second.first;
        *h = it->second.second;
        return 1;
    },
    [](const char *label) { s_fake.log.push_back(std::string("sync ") + label); },
};

// Runs without the GPU model: VRAM is a plain vector that tests fill themselves before calling the
// hooks. Inside the tests the bare name Session means this fixture, so the session type is written
// hdtex::Session.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        s_fake = RendererFake{};
        hdtex::set_renderer_for_test(&kFake);
        // Sized before its address is handed over; resizing it later would leave the session code
        // with a stale pointer.
        vram.assign(TEXUPLOAD_VRAM_HALFWORDS, 0);
        gpu_hd_textures_set_vram(vram.data());
    }
    void TearDown() override {
        // Shutdown comes first because it still logs through the fake renderer; the VRAM pointer
        // is then cleared before the vector is destroyed.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        hdtex::set_renderer_for_test(nullptr);
        plat::set_file_fault_hook(nullptr);
    }
    int configure(const fs::path &folder, int replacements, int dump) {
        // A marker, so that an empty text after success shows configure wrote it.
        err[0] = 'x';
        return gpu_hd_textures_configure(folder.c_str(), replacements, dump, err, sizeof err);
    }
    // A borrowed pointer: fetch it again after a configure, reload or shutdown, which can replace
    // or end the session.
    static hdtex::Session *live() { return hdtex::s_state.session.get(); }

    testsupport::TempDir tmp;
    std::vector<u16> vram;
    char err[512] = {};
};

TEST_F(Session, ConfigureDetectsTheLayoutInOrderAndNamesEveryRefusal) {
    struct Case {
        const char *what;
        std::function<fs::path(const fs::path &)> make; // null: a null folder
        int replacements, dump;
        int result;
        const char *text; // exact; null: any non-empty text
    };
    // Makes the folder and hands the path back, so a case can return it in one expression.
    auto dir = [](const fs::path &p) {
        fs::create_directories(p);
        return p;
    };
    const Case cases[] = {
        {"null folder with a switch", nullptr, 1, 0, 0, "Select an external texture-pack directory."},
        {"empty folder with dumping", [](const fs::path &) { return fs::path(); }, 0, 1, 0,
         "Select an external texture-pack directory."},
        {"empty folder, both off, ends the session", [](const fs::path &) { return fs::path(); }, 0, 0, 1,
         ""},
        {"a file",
         [](const fs::path &r) {
             spit(r / "file", "x");
             return r / "file";
         },
         1, 0, 0, "texture pack root is not a directory"},
        {"a missing folder is an empty pack", [](const fs::path &r) { return r / "missing"; }, 1, 0, 1, ""},
        {"Hashes.ini inside",
         [&](const fs::path &r) {
             // An empty Hashes.ini is enough: its presence decides, not its contents.
             dir(r / "a");
             spit(r / "a" / "Hashes.ini", "");
             return r / "a";
         },
         1, 0, 0, nullptr},
        {"Hashes.ini in the parent",
         [&](const fs::path &r) {
             // The file sits beside the chosen folder, which is itself empty, and the folder is
             // still refused.
             spit(r / "Hashes.ini", "");
             return dir(r / "b");
         },
         1, 0, 0, nullptr},
        {"the suffix alone", [&](const fs::path &r) { return dir(r / "-texture-replacements"); }, 1, 0, 0,
         nullptr},
        {"a name with the suffix", [&](const fs::path &r) { return dir(r / "game-texture-replacements"); }, 0,
         1, 0, nullptr},
        {"the suffix in another case is tried silently",
         [&](const fs::path &r) { return dir(r / "game-Texture-Replacements"); }, 1, 0, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, or the Hashes.ini left in one root would make later folders
        // refused too.
        testsupport::TempDir root;
        err[0] = 'x';
        const fs::path folder = c.make ? c.make(root.path()) : fs::path();
        // Called directly, as the fixture's configure takes a path and could not pass a null
        // folder.
        const int got = gpu_hd_textures_configure(c.make ? folder.c_str() : nullptr, c.replacements, c.dump,
                                                  err, sizeof err);
        EXPECT_EQ(got, c.result);
        if (c.text)
            EXPECT_STREQ(err, c.text);
        else
            EXPECT_NE(err[0], 0);
        // Ends whatever the case installed, so the next one starts without a session, and so does
        // the reload after the loop.
        gpu_hd_textures_shutdown();
    }
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "No texture-pack session is active.");
}

// Choosing the replacements folder itself makes its parent the pack root, so dumps lands beside it
// and no second replacements folder is nested inside.
TEST_F(Session, AFolderNamedReplacementsInAnyCaseIsThePackWithinItsParent) {
    for (const char *name : {"replacements", "Replacements"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir root;
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        ASSERT_EQ(configure(folder, 1, 1), 1) << err;
        EXPECT_TRUE(fs::is_directory(root.path() / "dumps"));
        EXPECT_FALSE(fs::exists(folder / "dumps"));
        EXPECT_FALSE(fs::exists(folder / "replacements"));
        gpu_hd_textures_shutdown();
    }
    // With any other name the chosen folder is the root. It did not exist before, and both
    // subfolders are made although only dumping is on.
    ASSERT_EQ(configure(tmp.path() / "pack", 0, 1), 1) << err;
    EXPECT_TRUE(fs::is_directory(tmp.path() / "pack" / "replacements"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "pack" / "dumps"));
}

TEST_F(Session, TheSwitchesReachTheRendererAndEveryInstallOrEndAdvancesTheGeneration) {
    // The counter outlives a session, so the test compares against its starting value instead of a
    // fixed number.
    const u64 g0 = hdtex::generation();
    ASSERT_EQ(configure(tmp.path(), 0, 1), 1) << err;
    EXPECT_EQ(err[0], 0);
    EXPECT_EQ(hdtex::generation(), g0 + 1);
    // Dumping alone is enough to turn the renderer's mode on.
    EXPECT_EQ(s_fake.log, (std::vector<std::string>{"mode 1", "clear"}));
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 0);

    s_fake.log.clear();
    gpu_hd_textures_set_dump_enabled(1); // already on: nothing
    gpu_hd_textures_set_dump_enabled(0);
    // The sync comes before the mode change, and the repeated switch-on added nothing to the log.
    EXPECT_EQ(s_fake.log, (std::vector<std::string>{"sync hd_set_dump", "mode 0"}));
    // Inactive means both switches are off; the session itself still exists, as live() shows
    // below.
    EXPECT_EQ(gpu_hd_textures_active(), 0);

    // A failed configure keeps the old session and its generation.
    spit(tmp.path() / "file", "x");
    s_fake.log.clear();
    EXPECT_EQ(configure(tmp.path() / "file", 1, 0), 0);
    // Still one past the start: neither flipping a switch nor a refused folder advances the
    // generation.
    EXPECT_EQ(hdtex::generation(), g0 + 1);
    ASSERT_NE(live(), nullptr);
    EXPECT_EQ(live()->root, tmp.path().string());
    EXPECT_TRUE(s_fake.log.empty());

    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    EXPECT_EQ(hdtex::generation(), g0 + 2);
    // Replacing a live session clears once more, ahead of the mode, than the first install did.
    // The mode is 0 because the reload kept both switches off.
    EXPECT_EQ(s_fake.log, (std::vector<std::string>{"clear", "mode 0", "clear"}));

    s_fake.log.clear();
    gpu_hd_textures_shutdown();
    // Ending the session drops the mode before clearing, and is the third step of the generation
    // after the install and the reload.
    EXPECT_EQ(s_fake.log, (std::vector<std::string>{"mode 0", "clear"}));
    EXPECT_EQ(hdtex::generation(), g0 + 3);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
}

TEST_F(Session, DiagnosticsKeepTheirPointersAndOnlyTheNewestDistinctTexts) {
    GpuHdTextureDiag d{};
    // With no session the texts are empty strings, not null, so a caller can print them unchecked.
    gpu_hd_textures_get_diag(&d);
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
    // A null record is accepted and ignored.
    gpu_hd_textures_get_diag(nullptr);

    ASSERT_EQ(configure(tmp.path(), 1, 0), 1) << err;
    s_fake.log.clear();
    GpuHdTextureDiag a{}, b{};
    gpu_hd_textures_get_diag(&a);
    gpu_hd_textures_get_diag(&b);
    // Each call syncs the renderer, even when nothing changed in between.
    EXPECT_EQ(s_fake.log, (std::vector<std::string>{"sync hd_diag", "sync hd_diag"}));
    // Compares the pointers, not the characters: an unchanged text is stored once and handed out
    // again from the same place.
    EXPECT_EQ(a.diagnostic, b.diagnostic);
    EXPECT_EQ(live()->messages.size(), 1u);
    EXPECT_EQ(a.format, 2);
    EXPECT_EQ(a.active, 1);
    EXPECT_EQ(a.replacements, 1);
    EXPECT_EQ(a.dump, 0);
    EXPECT_EQ(a.replacement_count, 0u);
    EXPECT_STREQ(a.root, tmp.path().c_str());

    // 300 distinct texts: the newest 256 stay, and a text still kept comes back at its place.
    std::vector<const char *> seen;
    // With the text from before the loop this makes 301, so the oldest 45 go and "error 44" to
    // "error 299" remain. Pointers in seen below index 44 must not be read afterwards.
    for (int i = 0; i < 300; ++i) {
        live()->last_error = "error " + std::to_string(i);
        gpu_hd_textures_get_diag(&a);
        seen.push_back(a.diagnostic);
        EXPECT_EQ(std::string(a.diagnostic), live()->last_error);
    }
    EXPECT_EQ(live()->messages.size(), 256u);
    live()->last_error = "error 100";
    gpu_hd_textures_get_diag(&a);
    // "error 100" is among those kept, so it is found again at its old address and the list does
    // not grow.
    EXPECT_EQ(a.diagnostic, seen[100]);
    EXPECT_EQ(live()->messages.size(), 256u);
}

TEST_F(Session, TheQueryAppliesTheTextureWindowAndRefusesWhatLeavesThePage) {
    struct Case {
        // The box is u0, v0, u1, v1 with both ends included. For a refused case the expected
        // ranges are zeros that are not compared.
        i32 box[4];
        u32 tpage, window;
        int ok;
        u8 u_min, u_max, v_min, v_max;
    };
    // Packs masks and offsets as GP0 E2 does, five bits each in units of 8 texels. A coordinate
    // becomes (c & ~(mask * 8)) | ((offset & mask) * 8): with mask 2 and offset 1, U 16 turns into
    // 0 while 40 stays 40.
    auto win = [](u32 mx, u32 my, u32 ox, u32 oy) { return mx | my << 5 | ox << 10 | oy << 15; };
    const Case cases[] = {
        {{0, 0, 255, 255}, 0, 0, 1, 0, 255, 0, 255},
        {{3, 4, 9, 20}, 0x115, 0, 1, 3, 9, 4, 20},
        {{0, 0, 255, 255}, 0, win(31, 0, 0, 0), 1, 0, 7, 0, 255}, // only the low three bits stay
        {{16, 0, 40, 0}, 0, win(2, 0, 1, 0), 1, 0, 40, 0, 0}, // bit 4 cleared; offset 1 & mask 2 adds nothing
        {{0, 8, 7, 8}, 0, win(1, 1, 1, 1), 1, 8, 15, 8, 8},   // bit 3 forced on
        {{100, 50, 100, 50}, 0, win(0, 30, 0, 5), 1, 100, 100, 34, 34}, // (50 & 15) | (5 & 30) * 8
        {{-1, 0, 5, 5}, 0, 0, 0, 0, 0, 0, 0},
        {{0, 0, 256, 5}, 0, 0, 0, 0, 0, 0, 0},
        {{5, 0, 4, 5}, 0, 0, 0, 0, 0, 0, 0},
        {{0, 9, 5, 8}, 0, 0, 0, 0, 0, 0, 0},
        {{0, 0, 5, 5}, 3 << 7, 0, 0, 0, 0, 0, 0}, // format bits 3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3]
                                        << " window " << c.window);
        HdTextureDrawQuery q{};
        // No session is configured yet: the query is built from the registers, the box and the
        // VRAM pointer alone.
        ASSERT_EQ(hdtex::build_query(u16(c.tpage), 16, 480, c.box, c.window, q), c.ok != 0);
        if (!c.ok) continue;
        EXPECT_EQ(q.u_min, c.u_min);
        EXPECT_EQ(q.u_max, c.u_max);
        EXPECT_EQ(q.v_min, c.v_min);
        EXPECT_EQ(q.v_max, c.v_max);
        EXPECT_EQ(q.page_x, (c.tpage & 15) * 64);
        EXPECT_EQ(q.page_y, (c.tpage >> 4 & 1) * 256);
        EXPECT_EQ(q.format, (c.tpage >> 7) & 3);
        EXPECT_EQ(q.clut_x, 16);
        EXPECT_EQ(q.clut_y, 480);
        EXPECT_EQ(q.vram, vram.data());
        EXPECT_EQ(q.vram_words, TEXUPLOAD_VRAM_HALFWORDS);
    }

    // Refused boxes still count as draw queries; a null box and a null record are refused too.
    ASSERT_EQ(configure(tmp.path(), 1, 0), 1) << err;
    GpuHdTextureImage img;
    // Filled with ones first, so the null pointers below prove that a refusal clears the record.
    std::memset(&img, 0xFF, sizeof img);
    const i32 bad[4] = {-1, 0, 3, 3};
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0, 0, 0, bad, 0, 0, &img), 0);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.lease, nullptr);
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(0, 0, 0, nullptr, 0, 0, &img), 0);
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(0, 0, 0, bad, 0, 0, nullptr), 0);
    // Three calls were refused but two counted: one is turned away before it reaches the counter.
    EXPECT_EQ(live()->stats.draw_queries, 2u);
}

TEST_F(Session, TwoPartsThatCoverTheBoxTogetherComeBackAsOneComposite) {
    // Two 8 x 16 C16 uploads side by side at (512, 0) and (520, 0), each with a replacement at 2x.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            vram[y * 1024 + 512 + x] = u16(0x8000 | (x * 37 + y * 11));
    const fs::path dir = tmp.path() / "replacements";
    fs::create_directories(dir);
    // The file name needs the hash of the pixels, so VRAM is filled first, and both files exist
    // before configure opens the pack. The two halves hold different values, so their names
    // differ.
    for (u32 x : {512u, 520u})
        spit(dir /
                 (c16_name(texupload_hash_rect(vram.data(), vram.size(), u16(x), 0, 8, 16), 8, 16) + ".png"),
             plain_png(16, 32));
    ASSERT_EQ(configure(tmp.path(), 1, 0), 1) << err;
    gpu_hd_textures_track_upload(512, 0, 8, 16);
    gpu_hd_textures_track_upload(520, 0, 8, 16);
    // 16 texels wide, so neither 8-wide part covers it alone.
    const i32 box[4] = {0, 0, 15, 15};
    // Page column 8 * 64 = 512, with format 2 in bits 7 and 8.
    const u16 tpage = 8 | 2 << 7;
    GpuHdTextureImage img{};
    // Asked once with no retry loop, so it succeeds only if both parts are already decoded.
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(tpage, 0, 0, box, 0, 0, &img), 1) << "both preloaded";
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.origin_x, 0);
    EXPECT_EQ(img.origin_y, 0);
    EXPECT_EQ(img.native_w, 16u);
    EXPECT_EQ(img.native_h, 16u);
    // 16 native texels at the parts' 2x.
    EXPECT_EQ(img.width, 32u) << "at the parts' scale";
    EXPECT_EQ(img.row_bytes, img.width * 4);
    EXPECT_NE(img.pixels, nullptr);
    // Saved before the release, which gives the record up.
    const u64 key = img.key;
    gpu_hd_textures_release_image(&img);
    // Again: the cached composite, under the same key.
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(tpage, 0, 0, box, 0, 0, &img), 1);
    EXPECT_EQ(img.key, key);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // The first acquire built the composite and the second found it, so one of each.
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
    // A reset forgets the composites, but the image handed out stays readable.
    gpu_hd_textures_reset_tracking();
    EXPECT_TRUE(live()->cache.lru.empty());
    // The OR of two bytes is at most 255, so this holds for any pixel; what matters is that the
    // memory is read after the cache let go of it, while img still has its lease.
    EXPECT_NE(img.pixels[0] | img.pixels[3], 256);
    gpu_hd_textures_release_image(&img);
}

} // namespace
