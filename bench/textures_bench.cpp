// Texture packs: the session's per-frame lookup of 3,000 repeated draws and an invalidation that
// touches nothing with both packs full, the hash-named pack's upload tracking and CRC-32, and the
// preload pool's decode rate for 1 to 12 workers. Then opening a generated pack of 10,000 images (warm
// cache), the latency of one 256 x 256 PNG from the first decode request until it can be acquired, XXH3 over
// a 256 x 256 VRAM rectangle, dump files written with fsync per second, and the allocation high-water mark of
// the decode-bomb fixture; upload tracking (an untouched invalidation, a 256 x 256 upload), draw matching
// (uncached and from the cache), composites (per pixel nearest and linear, a cache hit) and the pack's heap
// at its tracking budget.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include "hd_session_state.h"
#include "proc_status.h"
#include "hd_texture_pack.h"
#include "texture_image.h"
#include "texupload_pack.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder for the whole run, removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "psx-textures-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
Scratch &scratch() {
    static Scratch s;
    return s;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// An 8-bit RGBA PNG of w x h whose rows are raw (filter 0) deflated at level 1.
std::vector<uint8_t> png(uint32_t w, uint32_t h, const std::vector<uint8_t> &raw) {
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 1);
    z.resize(zlen);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        put32(out, uint32_t(data.size()));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(out, uint32_t(crc32(0, out.data() + at, uInt(data.size() + 4))));
    };
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> pattern_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w * 4; ++x)
            raw.push_back(uint8_t(x * 7 + y * 13));
    }
    return png(w, h, raw);
}

void spit(const fs::path &p, const std::vector<uint8_t> &data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// A session call whose lines to standard output are taken aside: scripts/bench reads the
// benchmarks' JSON from there. What was printed goes to *printed.
template <class Call> int quietly(Call call, std::string *printed = nullptr) {
    std::fflush(stdout);
    std::FILE *aside = std::tmpfile();
    const int saved = dup(1);
    if (!aside || saved < 0) {
        if (aside) std::fclose(aside);
        if (saved >= 0) close(saved);
        return call();
    }
    dup2(fileno(aside), 1);
    const int r = call();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (printed) {
        std::rewind(aside);
        char buf[512];
        while (std::fgets(buf, sizeof buf, aside))
            *printed += buf;
    }
    std::fclose(aside);
    return r;
}

std::string c16_name(uint64_t hash) {
    char buf[TEXUPLOAD_NAME_MAX];
    std::snprintf(buf, sizeof buf, "texupload-C16-%016llX-16x16-0-0-16x16",
                  static_cast<unsigned long long>(hash));
    return buf;
}

void BM_TextureOpenPack10000(benchmark::State &state) {
    const fs::path root = scratch().dir / "pack10000";
    if (!fs::exists(root)) {
        const std::vector<uint8_t> tiny = pattern_png(16, 16);
        for (uint64_t i = 0; i < 10000; ++i)
            spit(root / "replacements" / ("set" + std::to_string(i % 50)) / (c16_name(i + 1) + ".png"), tiny);
    }
    for (auto _ : state) {
        TexuploadPack *pack = nullptr;
        if (!texupload_pack_create(root.c_str(), &pack, nullptr, 0) || pack->entries.size() != 10000)
            state.SkipWithError("the pack did not open whole");
        texupload_pack_destroy(pack);
    }
}
BENCHMARK(BM_TextureOpenPack10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureDecodeLatency256(benchmark::State &state) {
    const fs::path root = scratch().dir / "pack256";
    spit(root / "replacements" / (c16_name(1) + ".png"), pattern_png(256, 256));
    TexuploadPack *pack = nullptr;
    if (!texupload_pack_create(root.c_str(), &pack, nullptr, 0)) return state.SkipWithError("no pack");
    for (auto _ : state) {
        // Evicting first makes every request a first one.
        state.PauseTiming();
        texupload_pack_set_decode_budget_for_test(pack, 0);
        texupload_pack_set_decode_budget_for_test(pack, u64(2) << 30);
        state.ResumeTiming();
        if (texupload_pack_request_decode(pack, 1) != 0) state.SkipWithError("not queued");
        HdTexturePixels px{};
        while (texupload_pack_acquire_decoded(pack, 1, &px) == 0)
            std::this_thread::yield();
        if (!px.handle) state.SkipWithError("decode failed");
        texupload_pixels_release(&px);
    }
    texupload_pack_destroy(pack);
}
BENCHMARK(BM_TextureDecodeLatency256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureHashRect256(benchmark::State &state) {
    std::vector<u16> vram(TEXUPLOAD_VRAM_HALFWORDS);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = u16(i * 2654435761u >> 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(texupload_hash_rect(vram.data(), vram.size(), 128, 64, 256, 256));
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_TextureHashRect256)->Unit(benchmark::kMicrosecond);

// One dump file per iteration, fsync included; the file is removed outside the timing.
void BM_TextureDumpFiles(benchmark::State &state) {
    const u32 side = u32(state.range(0));
    TexuploadImage image;
    image.width = image.height = side;
    image.pixels.resize(size_t(side) * side * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = u8(i * 31);
    const fs::path dir = scratch().dir / "dumps";
    uint64_t n = 0;
    for (auto _ : state) {
        const fs::path target = dir / ("d" + std::to_string(n++) + ".png");
        std::string err;
        if (!texupload::write_dump_file(target, image, err)) state.SkipWithError(err.c_str());
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TextureDumpFiles)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 x 1 PNG over 256 MiB of deflated zeros: refused, and stb_image never held more than its
// ceiling; peak_bytes is the allocation hook's high-water mark.
void BM_TextureDecodeBombPeak(benchmark::State &state) {
    static std::vector<uint8_t> bomb;
    if (bomb.empty()) {
        z_stream zs{};
        deflateInit(&zs, 9);
        std::vector<uint8_t> zero(1 << 20, 0), out(1 << 20);
        std::vector<uint8_t> z;
        const uint8_t first[5] = {0, 0, 0, 0, 255};
        for (int i = 0; i <= 256; ++i) {
            zs.next_in = const_cast<uint8_t *>(i == 0 ? first : zero.data());
            zs.avail_in = i == 0 ? 5 : uInt(zero.size());
            do {
                zs.next_out = out.data();
                zs.avail_out = uInt(out.size());
                deflate(&zs, i == 256 ? Z_FINISH : Z_NO_FLUSH);
                z.insert(z.end(), out.data(), out.data() + (out.size() - zs.avail_out));
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
        bomb = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        const auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
            put32(bomb, uint32_t(data.size()));
            const size_t at = bomb.size();
            bomb.insert(bomb.end(), type, type + 4);
            bomb.insert(bomb.end(), data.begin(), data.end());
            put32(bomb, uint32_t(crc32(0, bomb.data() + at, uInt(data.size() + 4))));
        };
        std::vector<uint8_t> ihdr;
        put32(ihdr, 1);
        put32(ihdr, 1);
        ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
        chunk("IHDR", ihdr);
        chunk("IDAT", z);
        chunk("IEND", {});
    }
    uint64_t peak = 0;
    for (auto _ : state) {
        DecodedTextureImage image;
        std::string err;
        if (texture_image_decode(bomb.data(), bomb.size(), kTextureImageMaxEncoded, image, err))
            state.SkipWithError("the bomb decoded");
        peak = std::max(peak, texture_image_alloc_stats().peak);
    }
    state.counters["peak_bytes"] = double(peak);
    state.counters["ceiling_bytes"] = double(texture_image_alloc_stats().ceiling);
    state.counters["file_bytes"] = double(bomb.size());
}
BENCHMARK(BM_TextureDecodeBombPeak)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<u16> bench_vram() {
    std::vector<u16> vram(TEXUPLOAD_VRAM_HALFWORDS);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = u16(i * 2654435761u >> 16);
    return vram;
}

// A pack of n (at most 8,192) texpage groups of 15-bit entries in distinct rectangles of the page, n uploads
// of 4 x 4 spread over VRAM, and texupload entries for eight of them; two texpage entries and the texupload
// entries of the uploads inside the queried page match, so the answer has parts.
struct MatchPack {
    std::vector<u16> vram = bench_vram();
    TexuploadPack *pack = nullptr;
    explicit MatchPack(u32 n) {
        const fs::path root = scratch().dir / ("match" + std::to_string(n));
        if (!fs::exists(root)) {
            for (u32 i = 0; i < n; ++i) {
                // 1,024 places 8 texels apart; the k-th 1,024 groups are 8 - k texels a side.
                const u32 x = (i % 32) * 8, y = (i / 32 % 32) * 8, w = 8 - i / 1024 % 8, h = w;
                const u64 page_hash = i % 500 == 7 ? texupload_hash_rect(vram.data(), vram.size(), u16(x),
                                                                         u16(y), u16(w), u16(h))
                                                   : i + 1;
                char name[TEXUPLOAD_NAME_MAX];
                std::snprintf(name, sizeof name, "texpage-C16-%016llX-256x256-%u-%u-%ux%u.png",
                              static_cast<unsigned long long>(page_hash), x, y, w, h);
                spit(root / "replacements" / ("p" + std::to_string(i % 64)) / name, std::vector<uint8_t>{1});
                if (i % 125 != 0) continue;
                const u32 ux = (i % 256) * 4, uy = (i / 256) * 4 % 512;
                const u64 hash = texupload_hash_rect(vram.data(), vram.size(), u16(ux), u16(uy), 4, 4);
                std::snprintf(name, sizeof name, "texupload-C16-%016llX-4x4-0-0-4x4.png",
                              static_cast<unsigned long long>(hash));
                spit(root / "replacements" / ("u" + std::to_string(i % 64)) / name, std::vector<uint8_t>{1});
            }
        }
        texupload_pack_create(root.c_str(), &pack, nullptr, 0);
        for (u32 i = 0; i < n; ++i)
            texupload_pack_track_upload(pack, u16((i % 256) * 4), u16((i / 256) * 4 % 512), 4, 4, vram.data(),
                                        vram.size());
    }
    ~MatchPack() { texupload_pack_destroy(pack); }
    HdTextureDrawQuery query() const { return {0, 0, 2, 0, 255, 0, 255, 0, 0, vram.data(), vram.size()}; }
};

// An uncached match: every draw-match cache way is dropped, as tracking a new upload elsewhere
// does, and the whole page is searched; its page-rectangle hashes stay valid (Arg 1: the page
// was not written since) or are read afresh too (Arg 0: as after a write over a tracked upload).
// At 8,192 groups the page holds more than the 4,096 a match examines: the answer is -1.
void BM_TextureMatchUncached(benchmark::State &state) {
    MatchPack p(u32(state.range(0)));
    const bool warm_hashes = state.range(1) != 0;
    const HdTextureDrawQuery q = p.query();
    TexuploadMatch parts[TEXUPLOAD_MATCH_PARTS_MAX];
    u32 n = 0;
    int result = 0;
    for (auto _ : state) {
        ++p.pack->fast_match_generation;
        if (!warm_hashes) ++p.pack->page_hash_generation;
        result = texupload_pack_match_parts(p.pack, &q, 0, parts, TEXUPLOAD_MATCH_PARTS_MAX, &n);
    }
    state.counters["result"] = result;
    state.counters["parts"] = n;
    state.counters["uploads"] = double(p.pack->uploads.size());
    state.counters["groups"] = double(p.pack->page_grids[TEXUPLOAD_C16].groups);
}
BENCHMARK(BM_TextureMatchUncached)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({8192, 1})
    ->Args({8192, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_TextureMatchCached(benchmark::State &state) {
    MatchPack p(1000);
    const HdTextureDrawQuery q = p.query();
    TexuploadMatch parts[TEXUPLOAD_MATCH_PARTS_MAX];
    u32 n = 0;
    texupload_pack_match_parts(p.pack, &q, 0, parts, TEXUPLOAD_MATCH_PARTS_MAX, &n);
    const u64 hits = p.pack->fast_match_hits;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            texupload_pack_match_parts(p.pack, &q, 0, parts, TEXUPLOAD_MATCH_PARTS_MAX, &n));
    if (p.pack->fast_match_hits - hits != u64(state.iterations()))
        state.SkipWithError("not answered by the cache");
    state.counters["parts"] = n;
}
BENCHMARK(BM_TextureMatchCached)->Unit(benchmark::kNanosecond);

// A pack with one texupload entry, so that it tracks, and n uploads of 4 x 4 in VRAM's lower half.
TexuploadPack *tracking_pack(const std::vector<u16> &vram, u32 n) {
    const fs::path root = scratch().dir / "tracking";
    if (!fs::exists(root)) spit(root / "replacements" / (c16_name(1) + ".png"), std::vector<uint8_t>{1});
    TexuploadPack *pack = nullptr;
    texupload_pack_create(root.c_str(), &pack, nullptr, 0);
    for (u32 i = 0; i < n; ++i)
        texupload_pack_track_upload(pack, u16((i % 256) * 4), u16(256 + (i / 256) * 4 % 256), 4, 4,
                                    vram.data(), vram.size());
    return pack;
}

void BM_TextureInvalidateUntouched(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    TexuploadPack *pack = tracking_pack(vram, 8192);
    const u64 revision = texupload_pack_revision(pack);
    u16 x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(texupload_pack_invalidate(pack, x, 16, 16, 16));
        x = u16((x + 16) & 511);
    }
    if (texupload_pack_revision(pack) != revision || pack->uploads.size() != 8192)
        state.SkipWithError("the writes touched something");
    texupload_pack_destroy(pack);
}
BENCHMARK(BM_TextureInvalidateUntouched)->Unit(benchmark::kNanosecond);

// Each upload lands on the previous one: invalidation, retirement, snapshot and XXH3.
void BM_TextureTrackUpload256(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    TexuploadPack *pack = tracking_pack(vram, 1000);
    for (auto _ : state)
        if (texupload_pack_track_upload(pack, 512, 0, 256, 256, vram.data(), vram.size()) != 1)
            state.SkipWithError("not tracked");
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 2);
    state.counters["uploads"] = double(pack->uploads.size());
    texupload_pack_destroy(pack);
}
BENCHMARK(BM_TextureTrackUpload256)->Unit(benchmark::kMicrosecond);

// Four parts over a 15-bit 256 x 256 box, each a quadrant at four times its size: 1024 x 1024.
struct ComposeSetup {
    std::vector<u16> vram = bench_vram();
    HdTextureDrawQuery q{0, 0, 2, 0, 255, 0, 255, 0, 0, vram.data(), vram.size()};
    std::vector<TexuploadMatch> parts;
    std::vector<std::vector<u8>> images;
    texupload::DecodedParts decoded;
    ComposeSetup(u32 box, u32 scale) {
        q.u_max = u8(box - 1), q.v_max = u8(box - 1);
        const u32 half = box / 2;
        for (u32 i = 0; i < 4; ++i) {
            TexuploadMatch m{};
            m.entry_id = i + 1;
            m.origin_x = m.part_x = i32((i & 1) * half);
            m.origin_y = m.part_y = i32((i >> 1) * half);
            m.native_w = m.native_h = m.part_w = m.part_h = u16(half);
            m.key.semi_transparent = u8(i & 1);
            parts.push_back(m);
            std::vector<u8> px(size_t(half * scale) * half * scale * 4);
            for (size_t k = 0; k < px.size(); ++k)
                px[k] = u8(k * 7 + (k >> 9));
            images.push_back(std::move(px));
            decoded.parts[i] =
                HdTexturePixels{images.back().data(), half * scale, half * scale, half * scale * 4, nullptr};
        }
    }
};

void BM_TextureCompose1024(benchmark::State &state) {
    ComposeSetup c(256, 4);
    const bool linear = state.range(0) != 0;
    u64 pixels = 0;
    for (auto _ : state) {
        texupload::CompositionCache cache;
        u16 palette[256];
        auto sig = texupload::composition_signature(c.q, c.parts.data(), 4, linear, palette);
        const texupload::CompositionRef comp =
            texupload::compose(cache, c.q, c.parts.data(), c.decoded, 4, std::move(sig), palette, linear);
        if (!comp) state.SkipWithError("refused");
        pixels += u64(comp->width) * comp->height;
        state.PauseTiming();
        cache = texupload::CompositionCache{};
        state.ResumeTiming();
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(pixels) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextureCompose1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A repeated draw of a 64 x 64-texel 4-bit box of four parts: the signature and the lookup.
void BM_TextureCompositeHit(benchmark::State &state) {
    ComposeSetup c(64, 1);
    c.q.format = 0;
    c.q.clut_y = 480;
    texupload::CompositionCache cache;
    u16 palette[256];
    auto sig = texupload::composition_signature(c.q, c.parts.data(), 4, false, palette);
    texupload::compose(cache, c.q, c.parts.data(), c.decoded, 4, sig, palette, false);
    for (auto _ : state) {
        const auto s = texupload::composition_signature(c.q, c.parts.data(), 4, false, palette);
        if (!texupload::find_composition(cache, s, texupload::parts_mask(4))) state.SkipWithError("no hit");
    }
}
BENCHMARK(BM_TextureCompositeHit)->Unit(benchmark::kNanosecond);

// The pack's heap at its limits: 8,192 uploads, then captured 8-bit texture pages of the dump
// page mode under 8,192 palette positions (64 KiB each, 512 MiB in all) against the 512 MiB
// budget and the 8,192 sources; then one match fills the match caches. Less what the process
// held before.
void BM_TextureTrackingHeap(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    for (auto _ : state) {
        const auto held = [] {
            const struct mallinfo2 m = mallinfo2();
            return double(m.uordblks + m.hblkhd);
        };
        const double before = held();
        TexuploadPack *pack = tracking_pack(vram, 8192);
        pack->settings.dump_texture_pages = 1;
        pack->settings.dump_texture_width_threshold = 65535; // records, but no files
        texupload_pack_set_dumping(pack, 1);
        for (u32 i = 0; i < 8192; ++i) {
            const HdTextureDrawQuery q{
                u16((i % 8) * 128), 0,           1,          0, 15, 0, 15, u16((i / 8 % 64) * 16),
                u16(i / 512),       vram.data(), vram.size()};
            texupload_pack_dump_draw(pack, &q, 0, nullptr, 0);
        }
        HdTextureDrawQuery q{0, 0, 2, 0, 255, 0, 255, 0, 0, vram.data(), vram.size()};
        u32 n = 0;
        texupload_pack_match_parts(pack, &q, 0, nullptr, 0, &n);
        state.counters["heap_mib"] = (held() - before) / 1048576.0;
        state.counters["snapshot_mib"] = double(pack->snapshot_bytes) / 1048576.0;
        state.counters["budget_mib"] = double(pack->snapshot_budget) / 1048576.0;
        state.counters["sources"] = double(pack->sources.size());
        texupload_pack_destroy(pack);
    }
}
BENCHMARK(BM_TextureTrackingHeap)->Iterations(1)->Unit(benchmark::kMillisecond);

// The session's renderer answers that it holds every image, as a renderer that drew them before.
const hdtex::RendererServices kHoldingRenderer = {[](int) {}, [] {},
                                                  [](u64, u64, u32 *w, u32 *h) {
                                                      *w = 16;
                                                      *h = 16;
                                                      return 1;
                                                  },
                                                  [](const char *) {}};

// 100 single 16 x 16 texupload parts uploaded at their places, then frames of 3,000 draws over
// them: fast-match and renderer-cache hits, as a frame repeating the previous one.
void BM_TextureAcquireFrame3000(benchmark::State &state) {
    const fs::path root = scratch().dir / "frame";
    std::vector<u16> vram = bench_vram();
    std::vector<std::array<u16, 2>> places;
    for (u32 i = 0; i < 100; ++i) {
        // Columns 512 to 767: each draw's 15-bit page lies within VRAM's width.
        const u16 x = u16(512 + (i % 16) * 16), y = u16((i / 16) * 16);
        places.push_back({x, y});
        const u64 hash = texupload_hash_rect(vram.data(), vram.size(), x, y, 16, 16);
        spit(root / "replacements" / (c16_name(hash) + ".png"), pattern_png(16, 16));
    }
    hdtex::set_renderer_for_test(&kHoldingRenderer);
    gpu_hd_textures_set_vram(vram.data());
    char err[256];
    if (!quietly([&] { return gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err); })) {
        state.SkipWithError(err);
        return;
    }
    for (const auto &p : places)
        gpu_hd_textures_track_upload(p[0], p[1], 16, 16);
    u64 got = 0;
    for (auto _ : state) {
        for (u32 d = 0; d < 3000; ++d) {
            const auto &p = places[d % places.size()];
            const u16 tpage = u16((p[0] / 64) | (p[1] / 256) << 4 | 2 << 7);
            const i32 box[4] = {i32(p[0] % 64), i32(p[1] % 256), i32(p[0] % 64) + 15, i32(p[1] % 256) + 15};
            GpuHdTextureImage img;
            got += u64(gpu_hd_textures_acquire_gl_draw(tpage, 0, 0, box, 0, 0, &img));
            gpu_hd_textures_release_image(&img);
        }
    }
    if (got != u64(state.iterations()) * 3000) state.SkipWithError("a draw got no image");
    // Seconds per (draws / 1e9): nanoseconds per draw.
    state.counters["ns_per_draw"] = benchmark::Counter(
        double(state.iterations()) * 3000 / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    hdtex::set_renderer_for_test(nullptr);
}
BENCHMARK(BM_TextureAcquireFrame3000)->Unit(benchmark::kMillisecond);

// The hash-named pack with 1,000 small uploads tracked: one more upload on top of the last.
void BM_TextureHdTrackUpload1000(benchmark::State &state) {
    HdTexturePack pack;
    const std::vector<u16> words(64 * 64, 5);
    for (u32 i = 0; i < 1000; ++i)
        hd_texture_pack_track_upload(&pack, u16((i % 64) * 16), u16((i / 64) * 16), 16, 16, words.data(), 256,
                                     nullptr);
    for (auto _ : state)
        if (!hd_texture_pack_track_upload(&pack, 500, 300, 16, 16, words.data(), 256, nullptr))
            state.SkipWithError("not tracked");
    state.counters["uploads"] = double(pack.uploads.size());
}
BENCHMARK(BM_TextureHdTrackUpload1000)->Unit(benchmark::kMicrosecond);

// An invalidation far from everything with 8,192 uploads in the hash-named pack.
void BM_TextureHdInvalidateUntouched(benchmark::State &state) {
    HdTexturePack pack;
    const std::vector<u16> words(16, 5);
    for (u32 i = 0; i < 8192; ++i)
        hd_texture_pack_track_upload(&pack, u16((i % 256) * 4), u16(256 + (i / 256) * 4 % 256), 4, 4,
                                     words.data(), 16, nullptr);
    for (auto _ : state)
        hd_texture_pack_invalidate(&pack, 16, 16, 16, 16);
    if (pack.uploads.size() != 8192) state.SkipWithError("the writes touched something");
}
BENCHMARK(BM_TextureHdInvalidateUntouched)->Unit(benchmark::kNanosecond);

void BM_TextureCrc32Rect256(benchmark::State &state) {
    const std::vector<u16> words(256 * 256, 0x1234);
    for (auto _ : state)
        benchmark::DoNotOptimize(hd_texture_crc32_words_le(words.data(), words.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_TextureCrc32Rect256)->Unit(benchmark::kMicrosecond);

// 512 MiB of decoded RGBA in 128 PNG files of 1024 x 1024, preloaded with n workers.
void BM_TexturePreload512(benchmark::State &state) {
    const fs::path dir = scratch().dir / "preload";
    if (!fs::exists(dir)) {
        const std::vector<uint8_t> image = pattern_png(1024, 1024);
        for (u32 i = 1; i <= 128; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%x-0.png", i);
            spit(dir / name, image);
        }
    }
    u64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HdTexturePack *pack = nullptr;
        hd_texture_pack_create(dir.c_str(), &pack, nullptr, 0);
        state.ResumeTiming();
        HdTexturePreloadStats st;
        hd_texture_pack_preload(pack, u64(1) << 30, u32(state.range(0)), &st);
        bytes += st.pinned_bytes;
        state.PauseTiming();
        hd_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_TexturePreload512)
    ->DenseRange(1, 4)
    ->Arg(8)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The session's notice of a write far from everything, with 8,192 uploads tracked in each pack.
void BM_TextureSessionInvalidateUntouched(benchmark::State &state) {
    std::vector<u16> vram = bench_vram();
    hdtex::set_renderer_for_test(&kHoldingRenderer);
    gpu_hd_textures_set_vram(vram.data());
    auto session = std::make_unique<hdtex::Session>();
    session->replacements = true;
    session->texupload_pack = tracking_pack(vram, 8192);
    session->hd_pack = new HdTexturePack;
    const std::vector<u16> words(16, 5);
    for (u32 i = 0; i < 8192; ++i)
        hd_texture_pack_track_upload(session->hd_pack, u16((i % 256) * 4), u16(256 + (i / 256) * 4 % 256), 4,
                                     4, words.data(), words.size(), nullptr);
    hdtex::Session *s = session.get();
    hdtex::s_state.session = std::move(session);
    const u64 revision = texupload_pack_revision(s->texupload_pack);
    int x = 0;
    for (auto _ : state) {
        gpu_hd_textures_invalidate(x, 16, 16, 16);
        x = (x + 16) & 511;
    }
    if (texupload_pack_revision(s->texupload_pack) != revision || s->texupload_pack->uploads.size() != 8192 ||
        hd_texture_pack_tracking_upload_count(s->hd_pack) != 8192)
        state.SkipWithError("the writes touched something");
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    hdtex::set_renderer_for_test(nullptr);
}
BENCHMARK(BM_TextureSessionInvalidateUntouched)->Unit(benchmark::kNanosecond);

// The peak resident size over a reload of a hash-named pack with 1 GiB pinned: the new session is
// preloaded before the old one goes. The high-water mark is reset first (Linux clear_refs).
void BM_TextureReloadPeakRss(benchmark::State &state) {
    const fs::path dir = scratch().dir / "reload-texture-replacements";
    const std::vector<uint8_t> image = pattern_png(1024, 1024);
    for (u32 i = 1; i <= 256; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%x-0.png", i);
        spit(dir / name, image);
    }
    hdtex::set_renderer_for_test(&kHoldingRenderer);
    char err[256];
    std::string printed;
    if (!quietly([&] { return gpu_hd_textures_configure(dir.c_str(), 1, 0, err, sizeof err); }, &printed)) {
        state.SkipWithError(err);
        return;
    }
    // "preloaded n/m images (x MiB)": the pinned bytes.
    const size_t at = printed.find(" images (");
    if (at != std::string::npos)
        state.counters["pinned_mib"] = std::strtod(printed.c_str() + at + 9, nullptr);
    malloc_trim(0);
    for (auto _ : state) {
        if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const u64 before = proc_status_kib("VmRSS:");
        if (!quietly([&] { return gpu_hd_textures_reload(err, sizeof err); })) state.SkipWithError(err);
        state.counters["rss_before_mib"] = double(before) / 1024.0;
        state.counters["peak_rss_mib"] = double(proc_status_kib("VmHWM:")) / 1024.0;
    }
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(hdtex::s_state.session->hd_pack, &info);
    state.counters["replacements"] = double(info.replacements);
    gpu_hd_textures_shutdown();
    hdtex::set_renderer_for_test(nullptr);
    malloc_trim(0);
}
BENCHMARK(BM_TextureReloadPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
