// Texupload upload tracking and VRAM copies: scripted sequences of uploads, writes, fills,
// copies and resets compared line by line with the Python reference (a plain scan of the
// upload list, so the pack's cell index must give the same answers), and hand-worked tables of
// the limits: no tracking without entries, the splits and coalescing rules, the 8,189 rule,
// eviction by count and by budget, the refusals, and the hand-over to a reloaded pack.
#include "textures_test_support.h"

namespace {

using namespace textest;

// A pack with one texupload entry, so that uploads are tracked.
struct Fixture {
    testsupport::TempDir tmp;
    PackPtr pack;
    std::vector<u16> vram = vram_image(7);
    explicit Fixture(bool entries = true, const std::string &config = {}) {
        if (entries) spit(tmp.path() / "replacements" / (c16_name(0x1234) + ".png"), plain_png(16, 16));
        if (!config.empty()) spit(tmp.path() / "config.yaml", config);
        fs::create_directories(tmp.path());
        pack = open_pack(tmp.path());
    }
    TexuploadPack *operator->() const { return pack.get(); }
    int track(u16 x, u16 y, u16 w, u16 h) {
        return texupload_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size());
    }
};

std::string uploads_text(const TexuploadPack *pack) {
    std::string out;
    char line[160];
    for (const TexuploadPack::Upload &u : pack->uploads) {
        const TexuploadPack::Source &s = *u.source;
        std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %u %u %016llX\n", u.x, u.y, u.w, u.h, u.splits,
                      s.x, s.y, s.w, s.h, static_cast<unsigned long long>(s.hash));
        out += line;
    }
    return out;
}

// Replays a script of the reference's grammar on the pack; the same text the reference prints.
std::string replay(Fixture &f, const std::string &script) {
    std::string out;
    for (const std::string &line : lines(script)) {
        std::istringstream in(line);
        std::string op;
        if (!(in >> op)) continue;
        std::vector<u16> a;
        for (long v; in >> v;)
            a.push_back(u16(v));
        std::string ret = "0";
        if (op == "config") {
            f->settings.max_vram_write_splits = a[0];
            f->settings.max_vram_write_coalesce_width = a[1];
            f->settings.max_vram_write_coalesce_height = a[2];
            f->settings.convert_copies_to_writes = u8(a[3]);
        } else if (op == "upload") {
            ret = std::to_string(f.track(a[0], a[1], a[2], a[3]));
        } else if (op == "inval") {
            texupload_pack_invalidate(f.pack.get(), a[0], a[1], a[2], a[3]);
        } else if (op == "sample") {
            f->uploads.at(a[0]).source->sampled = 1;
        } else if (op == "fill") {
            for (u32 y = a[1]; y < std::min<u32>(a[1] + a[3], 512); ++y)
                for (u32 x = a[0]; x < std::min<u32>(a[0] + a[2], 1024); ++x)
                    f.vram[y * 1024 + x] = a[4];
            texupload_pack_invalidate(f.pack.get(), a[0], a[1], a[2], a[3]);
        } else if (op == "copy") {
            const int b = texupload_pack_begin_copy(f.pack.get(), a[0], a[1], a[2], a[3], a[4], a[5],
                                                    f.vram.data(), f.vram.size());
            if (a[4] && a[5] && a[0] + a[4] <= 1024 && a[1] + a[5] <= 512 && a[2] + a[4] <= 1024 &&
                a[3] + a[5] <= 512) {
                std::vector<u16> rows(size_t(a[4]) * a[5]);
                for (u32 r = 0; r < a[5]; ++r)
                    std::copy_n(&f.vram[(a[1] + r) * 1024 + a[0]], a[4], &rows[r * a[4]]);
                for (u32 r = 0; r < a[5]; ++r)
                    std::copy_n(&rows[r * a[4]], a[4], &f.vram[(a[3] + r) * 1024 + a[2]]);
            }
            const int e = b > 0 ? texupload_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()) : 0;
            ret = std::to_string(b) + " " + std::to_string(e);
        } else if (op == "reset") {
            texupload_pack_reset_tracking(f.pack.get());
        }
        out += "rev " + std::to_string(f->revision) + " ret " + ret + "\n" + uploads_text(f.pack.get());
    }
    return out;
}

std::string reference_run(Fixture &f, const std::string &script) {
    write_vram(f.tmp.path() / "vram.bin", f.vram);
    spit(f.tmp.path() / "script.txt", script);
    return reference(PSX_TEXTURES_TEXUPLOAD_REFERENCE,
                     {"run", (f.tmp.path() / "vram.bin").string(), (f.tmp.path() / "script.txt").string()});
}

// The Part's own cases as scripts: each side of a split, the split limit, coalescing below and
// right and never after a sampled source, the wrap at x 1020 and y 510, refusals, copies with
// and without ConvertCopiesToWrites, and reset.
TEST(TexuploadTracking, ScriptsAgreeWithReference) {
    const char *scripts[] = {
        // Default: no coalescing, every hit upload dropped whole; an untouched write changes nothing.
        "upload 0 0 64 16\nupload 0 16 64 16\ninval 16 4 4 4\ninval 500 500 4 4\nupload 960 0 64 256\n"
        "upload 961 0 64 256\nupload 0 0 0 5\ninval 0 0 2048 1\n",
        // One split allowed: a 4 x 4 write in the middle leaves four pieces; another write drops one.
        "config 1 0 0 0\nupload 100 100 64 64\ninval 130 130 4 4\ninval 100 100 2 2\ninval 130 100 4 200\n",
        // Splits at each edge and corner, two allowed.
        "config 2 0 0 0\nupload 0 0 32 32\ninval 0 0 8 8\ninval 24 24 100 100\nupload 200 200 16 16\n"
        "inval 190 204 20 4\ninval 204 190 4 40\n",
        // Coalescing below and right, limited by the new upload's size, never after a sample.
        "config 0 16 16 0\nupload 0 0 64 16\nupload 0 16 64 16\nupload 0 32 64 17\nupload 300 0 16 16\n"
        "upload 316 0 16 16\nupload 332 0 8 16\nsample 2\nupload 340 0 8 16\nupload 0 400 8 8\nupload 8 401 "
        "8 8\n",
        // Wrapping: a write at x 1020 of width 8 also hits columns 0..3; one at y 510 hits rows 0..1.
        "config 1 0 0 0\nupload 0 0 16 16\nupload 1000 0 24 16\ninval 1020 4 8 2\nupload 500 0 16 16\n"
        "inval 504 510 4 4\ninval 65535 65535 2 2\n",
        // Copies: as writes, then with ConvertCopiesToWrites inside and across an upload's edge.
        "upload 0 0 64 64\ncopy 200 200 16 16 16 16\nupload 0 0 64 64\nconfig 0 0 0 1\ncopy 200 200 16 16 16 "
        "16\n"
        "copy 300 300 56 0 16 16\ncopy 0 0 1020 0 8 8\nupload 500 100 32 32\ncopy 500 100 500 100 32 "
        "32\nreset\n",
        // Fills into uploads and next to them, a copy of an upload onto itself.
        "config 3 0 0 1\nupload 10 10 40 40\nfill 20 20 10 10 0\nfill 60 60 4 4 7\nupload 600 300 64 64\n"
        "copy 620 320 610 310 8 8\nfill 0 0 1024 512 1\n",
    };
    for (const char *script : scripts) {
        Fixture f;
        const std::string want = reference_run(f, script);
        EXPECT_EQ(replay(f, script), want) << script;
    }
}

// Random sequences, many of them near each other and across the edges, against the reference's scan.
TEST(TexuploadTracking, RandomSequencesAgreeWithReference) {
    for (u32 seed : {1u, 2u, 3u}) {
        u32 s = seed * 2654435761u;
        const auto next = [&](u32 n) {
            s = s * 1664525u + 1013904223u;
            return (s >> 8) % n;
        };
        std::string script = "config " + std::to_string(seed - 1) + " " + std::to_string(seed == 2 ? 32 : 0) +
                             " " + std::to_string(seed == 2 ? 32 : 0) + " " + std::to_string(seed == 3) +
                             "\n";
        // Coordinates on a coarse grid near the origin, so that operations keep meeting.
        const auto pos = [&](u32 limit) {
            return next(3) == 0 ? limit - 8 + next(16) : next(12) * 16 + next(4);
        };
        for (int i = 0; i < 300; ++i) {
            const u32 op = next(10);
            const u32 x = pos(1024), y = pos(512), w = 1 + next(80), h = 1 + next(80);
            if (op < 4)
                script += "upload " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                          " " + std::to_string(h) + "\n";
            else if (op < 7)
                script += "inval " + std::to_string(x) + " " + std::to_string(y) + " " +
                          std::to_string(w / 4 + 1) + " " + std::to_string(h / 4 + 1) + "\n";
            else if (op == 7)
                script += "copy " + std::to_string(pos(1024)) + " " + std::to_string(pos(512)) + " " +
                          std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w / 8 + 1) +
                          " " + std::to_string(h / 8 + 1) + "\n";
            else if (op == 8)
                script += "fill " + std::to_string(x) + " " + std::to_string(y) + " 3 3 " +
                          std::to_string(i) + "\n";
            else if (i % 50 == 0)
                script += "reset\n";
        }
        Fixture f;
        const std::string want = reference_run(f, script);
        const std::string got = replay(f, script);
        ASSERT_EQ(lines(got).size(), lines(want).size()) << "seed " << seed;
        const auto g = lines(got), w = lines(want);
        for (size_t i = 0; i < g.size(); ++i)
            ASSERT_EQ(g[i], w[i]) << "seed " << seed << " line " << i;
        EXPECT_EQ(f->snapshot_bytes, [&] {
            u64 b = 0;
            for (const auto &src : f->sources)
                b += u64(src->w) * src->h * 2;
            return b;
        }()) << "every source still referred to is counted, and only those";
    }
}

TEST(TexuploadTracking, NothingTrackedWithoutEntriesUnlessDumping) {
    Fixture f(false);
    EXPECT_EQ(f.track(0, 0, 64, 64), 1);
    EXPECT_TRUE(f->uploads.empty());
    texupload_pack_set_dumping(f.pack.get(), 1);
    EXPECT_EQ(f.track(0, 0, 64, 64), 1);
    EXPECT_EQ(f->uploads.size(), 1u);
    // Refusals: no VRAM, a short VRAM, zero size, beyond the edges.
    EXPECT_EQ(texupload_pack_track_upload(f.pack.get(), 0, 0, 4, 4, nullptr, f.vram.size()), 0);
    EXPECT_EQ(texupload_pack_track_upload(f.pack.get(), 0, 0, 4, 4, f.vram.data(), 524287), 0);
    EXPECT_EQ(f.track(0, 0, 0, 4), 0);
    EXPECT_EQ(f.track(1023, 0, 2, 1), 0);
    EXPECT_EQ(f.track(0, 511, 1, 2), 0);
    EXPECT_EQ(texupload_pack_track_upload(nullptr, 0, 0, 4, 4, f.vram.data(), f.vram.size()), 0);
    EXPECT_EQ(texupload_pack_invalidate(nullptr, 0, 0, 4, 4), 0);
    EXPECT_EQ(texupload_pack_copy_tracking(nullptr, f.pack.get()), 0);
    EXPECT_EQ(texupload_pack_copy_tracking(f.pack.get(), f.pack.get()), 1);
    texupload_pack_reset_tracking(nullptr);
}

// The snapshot is what VRAM holds after the upload, so the hash is of VRAM, not of the CPU's words.
TEST(TexuploadTracking, SnapshotIsVramAndItsHash) {
    Fixture f;
    ASSERT_EQ(f.track(10, 20, 30, 4), 1);
    const TexuploadPack::Source &s = *f->uploads[0].source;
    EXPECT_EQ(s.hash, texupload_hash_rect(f.vram.data(), f.vram.size(), 10, 20, 30, 4));
    EXPECT_EQ(s.pixels[31], f.vram[21 * 1024 + 11]);
    EXPECT_EQ(f->snapshot_bytes, 30u * 4 * 2);
    EXPECT_EQ(s.kind, TEXUPLOAD_KIND_UPLOAD);
}

// Splits beside a full list: the 8,189 rule, and uploads kept only to 8,192.
TEST(TexuploadTracking, SplitRoomAndCountEviction) {
    struct Case {
        u32 small; // 1 x 1 uploads in front of the big one
        size_t after;
    } cases[] = {{8187, 8187 + 4}, {8188, 8188 + 4}, {8189, 8189}};
    for (const Case &c : cases) {
        Fixture f;
        f->settings.max_vram_write_splits = 1;
        for (u32 i = 0; i < c.small; ++i)
            ASSERT_EQ(f.track(u16(i % 512), u16(256 + i / 512), 1, 1), 1);
        ASSERT_EQ(f.track(100, 100, 64, 64), 1);
        texupload_pack_invalidate(f.pack.get(), 120, 120, 4, 4);
        EXPECT_EQ(f->uploads.size(), c.after) << c.small;
    }
    // At 8,192 sources the oldest goes first, with its upload.
    Fixture f;
    for (u32 i = 0; i < 8193; ++i)
        ASSERT_EQ(f.track(u16(i % 1024), u16(i / 1024), 1, 1), 1);
    EXPECT_EQ(f->uploads.size(), 8192u);
    EXPECT_EQ(f->sources.size(), 8192u);
    EXPECT_EQ(f->uploads.front().x, 1u);
    EXPECT_EQ(f->uploads.back().y, 8u);
}

TEST(TexuploadTracking, BudgetEvictionAndOversizedSnapshot) {
    Fixture f;
    f->snapshot_budget = 3 * 64 * 64 * 2;
    for (u16 i = 0; i < 4; ++i)
        ASSERT_EQ(f.track(u16(i * 64), 0, 64, 64), 1);
    ASSERT_EQ(f->uploads.size(), 3u);
    EXPECT_EQ(f->uploads.front().x, 64u);
    EXPECT_EQ(f->snapshot_bytes, f->snapshot_budget);
    // One upload above the whole budget is not tracked, and the pack notes why.
    TexuploadPackInfo before{};
    texupload_pack_get_info(f.pack.get(), &before);
    EXPECT_EQ(f.track(0, 128, 128, 128), 0);
    TexuploadPackInfo info{};
    texupload_pack_get_info(f.pack.get(), &info);
    EXPECT_EQ(info.note_count, before.note_count + 1);
    EXPECT_NE(info_text(f.pack.get()).find("upload snapshot exceeds bounded authoring budget"),
              std::string::npos);
    EXPECT_TRUE(f->dump_error.empty()) << "a tracking problem is a notice, not a dump error";
}

// The cell index answers a far write without a scan; a near one that misses changes nothing either.
TEST(TexuploadTracking, UntouchedWritesChangeNothing) {
    Fixture f;
    ASSERT_EQ(f.track(64, 64, 64, 64), 1);
    const u64 rev = f->revision;
    const u32 gen = f->fast_match_generation;
    struct Case {
        u16 x, y, w, h;
    } misses[] = {
        {0, 0, 64, 64}, {128, 64, 1, 64}, {64, 128, 64, 1}, {600, 300, 300, 200}, {1020, 500, 8, 20}};
    for (const Case &c : misses)
        EXPECT_EQ(texupload_pack_invalidate(f.pack.get(), c.x, c.y, c.w, c.h), 0);
    EXPECT_EQ(f->revision, rev);
    EXPECT_EQ(f->fast_match_generation, gen);
    EXPECT_EQ(f->uploads.size(), 1u);
    // The cached pages and palette bands answer for what matching read.
    f->fast_match_page_mask = 1u << 17;     // page (64, 256)
    f->fast_match_clut_masks[20] = 1u << 3; // columns 96..127 of rows 320..335
    const u32 page_v = f->page_versions[17], band_v = f->clut_versions[20];
    EXPECT_EQ(texupload_pack_invalidate(f.pack.get(), 70, 300, 2, 2), 1);
    EXPECT_EQ(f->page_versions[17], page_v + 1);
    EXPECT_EQ(texupload_pack_invalidate(f.pack.get(), 100, 330, 2, 2), 1);
    EXPECT_EQ(f->clut_versions[20], band_v + 1);
    EXPECT_EQ(f->page_versions[17], page_v + 2);
    EXPECT_EQ(f->revision, rev + 2);
    EXPECT_EQ(f->fast_match_generation, gen) << "no upload was hit: the caches stay, their versions move";
    EXPECT_EQ(texupload_pack_invalidate(f.pack.get(), 200, 330, 2, 2), 0);
    texupload_pack_invalidate(f.pack.get(), 64, 64, 1, 1);
    EXPECT_EQ(f->fast_match_page_mask, 0u) << "a hit upload clears the caches";
}

TEST(TexuploadTracking, CopyRefusalsAndEnds) {
    Fixture f;
    const u16 *v = f.vram.data();
    ASSERT_EQ(f.track(960, 0, 64, 64), 1);
    EXPECT_EQ(texupload_pack_end_copy(f.pack.get(), v, f.vram.size()), 0) << "no copy begun";
    EXPECT_EQ(texupload_pack_begin_copy(f.pack.get(), 0, 0, 1010, 0, 16, 4, v, f.vram.size()), 0);
    EXPECT_TRUE(f->uploads.empty()) << "the refused copy's destination is still invalidated";
    EXPECT_EQ(texupload_pack_end_copy(f.pack.get(), v, f.vram.size()), 0);
    EXPECT_EQ(texupload_pack_begin_copy(f.pack.get(), 0, 0, 0, 0, 4, 4, nullptr, f.vram.size()), 0);
    EXPECT_EQ(texupload_pack_begin_copy(f.pack.get(), 0, 0, 0, 0, 4, 4, v, 100), 0);
    EXPECT_EQ(texupload_pack_begin_copy(f.pack.get(), 0, 0, 0, 0, 4, 4, v, f.vram.size()), 1);
    EXPECT_EQ(texupload_pack_end_copy(f.pack.get(), nullptr, 0), 0);
    EXPECT_TRUE(f->copy_pending);
    texupload_pack_reset_tracking(f.pack.get());
    EXPECT_FALSE(f->copy_pending);
    // Without entries and dumping a copy is only a write, and nothing waits for its end.
    Fixture none(false);
    EXPECT_EQ(texupload_pack_begin_copy(none.pack.get(), 0, 0, 8, 8, 4, 4, v, f.vram.size()), 1);
    EXPECT_EQ(texupload_pack_end_copy(none.pack.get(), v, f.vram.size()), 0);
}

// A reload takes the tracking over: each source copied once, owned by the new pack, the same
// root sharing the dump history, a different root marking recorded usage pending again.
TEST(TexuploadTracking, CopyTrackingToReloadedPack) {
    Fixture f;
    f->settings.max_vram_write_splits = 1;
    ASSERT_EQ(f.track(0, 0, 64, 64), 1);
    ASSERT_EQ(f.track(200, 0, 16, 16), 1);
    texupload_pack_invalidate(f.pack.get(), 20, 20, 4, 4); // four pieces of one source
    ASSERT_EQ(f->uploads.size(), 5u);
    f->uploads[0].source->records.push_back({});
    f->usage_records = 1;
    PackPtr same = open_pack(f.tmp.path());
    const u64 rev = same->revision;
    ASSERT_EQ(texupload_pack_copy_tracking(same.get(), f.pack.get()), 1);
    EXPECT_EQ(uploads_text(same.get()), uploads_text(f.pack.get()));
    EXPECT_EQ(same->sources.size(), 2u);
    EXPECT_EQ(same->uploads[0].source, same->uploads[3].source);
    EXPECT_NE(same->uploads[0].source, f->uploads[0].source);
    EXPECT_EQ(same->uploads[0].source->owner, same.get());
    EXPECT_EQ(same->snapshot_bytes, f->snapshot_bytes);
    EXPECT_EQ(same->usage_records, 1u);
    EXPECT_EQ(same->dump_history, f->dump_history);
    EXPECT_EQ(same->sources.front()->pending, 0);
    EXPECT_GT(same->revision, rev);

    testsupport::TempDir other_root;
    fs::create_directories(other_root.path());
    PackPtr other = open_pack(other_root.path());
    other->snapshot_budget = 100;
    EXPECT_EQ(texupload_pack_copy_tracking(other.get(), f.pack.get()), 0) << "over the new pack's budget";
    EXPECT_TRUE(other->uploads.empty());
    other->snapshot_budget = u64(512) << 20;
    ASSERT_EQ(texupload_pack_copy_tracking(other.get(), f.pack.get()), 1);
    EXPECT_NE(other->dump_history, f->dump_history);
    EXPECT_EQ(other->sources.front()->pending, 1) << "usage goes to the new root's dumps again";
    f->usage_records = 0;
    f->uploads[0].source->records.clear();
    same->usage_records = 0;
    same->sources.front()->records.clear();
    other->usage_records = 0;
    other->sources.front()->records.clear();
}

} // namespace
