// Texture packs: opening a generated pack of 10,000 images (warm cache), the latency of one
// 256 x 256 PNG from the first decode request until it can be acquired, XXH3 over a 256 x 256
// VRAM rectangle, dump files written with fsync per second, and the allocation high-water mark
// of the decode-bomb fixture.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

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
        texupload_pack_set_decode_budget(pack, 0);
        texupload_pack_set_decode_budget(pack, u64(2) << 30);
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

} // namespace
