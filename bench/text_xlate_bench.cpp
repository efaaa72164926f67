// Game text translation's costs on the paths the game drives: the call hook idle, armed over
// random RAM and registers, rewriting a text of a 10,000-entry table, counting a repeated capture
// among 60,000, the patch passes with 1,000 labels pending, the VRAM upload hook, and the memory
// the capture map takes at its cap.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../runtime/text_xlate/xlate_internal.h"
#include "core/memory.h"
#include "text_xlate.h"

namespace fs = std::filesystem;
namespace d = text_xlate_detail;

namespace {

constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kNotText = 0x1F800000u; // the scratchpad: an argument outside main RAM

// A call's context with the stack set and every argument outside main RAM.
CPUState call_context() {
    CPUState ctx{};
    ctx.gpr[29] = kStack;
    for (int r = 4; r < 8; ++r)
        ctx.gpr[r] = kNotText;
    return ctx;
}

// A game folder holding one table file, removed when the benchmark ends.
class Tables {
  public:
    explicit Tables(const std::string &text) {
        std::string tmpl = (fs::temp_directory_path() / "psx-xlate-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        fs::create_directories(dir_ / "translations");
        std::ofstream(dir_ / "translations" / "a.toml") << text;
        text_xlate_init(dir_.c_str(), "en");
    }
    ~Tables() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        text_xlate_test_support_reset();
    }

  private:
    fs::path dir_;
};

void ram_8mb_random(u32 seed) {
    psx_ram_reset_size_request();
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    std::mt19937 rng(seed);
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_MAX; i += 4) {
        const u32 v = rng();
        std::memcpy(ram + i, &v, 4);
    }
}

std::string hex(const std::vector<u8> &b) {
    std::string s;
    char two[3];
    for (const u8 c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// A 64-byte text of 32 kanji (lead 0x88-0x9F), distinct for every n.
std::vector<u8> kanji_text(u32 n) {
    std::vector<u8> t;
    for (int i = 0; i < 32; ++i) {
        const u32 digit = (n >> (i % 4 * 4)) & 15;
        t.push_back(static_cast<u8>(0x88 + i % 8));
        t.push_back(static_cast<u8>(0x40 + digit + 16 * (i / 8)));
    }
    return t;
}

void BM_XlateIdle(benchmark::State &state) {
    text_xlate_test_support_reset();
    CPUState ctx = call_context();
    for (auto _ : state) {
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_XlateIdle);

// Rewriting armed, 8 MiB of random bytes, four random argument registers a call (most not text).
void BM_XlateArmedRandomArgs(benchmark::State &state) {
    ram_8mb_random(1);
    Tables t("[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi\"\n");
    std::mt19937 rng(2);
    std::vector<u32> regs(4 * 4096);
    for (u32 &r : regs)
        r = rng();
    CPUState ctx{};
    ctx.gpr[29] = kStack;
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(&ctx.gpr[4], &regs[at], 16);
        at = (at + 4) & (regs.size() - 1);
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_XlateArmedRandomArgs);

// One argument at a 64-byte Shift-JIS text of a 10,000-entry table: scan, hash, lookup,
// conversion and write, every call.
void BM_XlateTableHit(benchmark::State &state) {
    ram_8mb_random(3);
    std::string tables;
    for (u32 n = 0; n < 10000; ++n)
        tables += "[[entry]]\nsrc_hex = \"" + hex(kanji_text(n)) + "\"\nen = \"Translated text number " +
                  std::to_string(n) + "!\"\n";
    Tables t(tables);
    const u32 at = 0x80100001u;
    const std::vector<u8> text = kanji_text(1234);
    std::memcpy(memory_get_ram_ptr() + (at & 0x7FFFFF), text.data(), text.size());
    memory_get_ram_ptr()[(at & 0x7FFFFF) + text.size()] = 0;
    CPUState ctx = call_context();
    for (auto _ : state) {
        ctx.gpr[4] = at;
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        benchmark::ClobberMemory();
    }
    if (d::g_hits.load() < u64(state.iterations())) state.SkipWithError("the text was not rewritten");
}
BENCHMARK(BM_XlateTableHit);

// Capture on with 60,000 texts recorded; the argument is one of them, seen again.
void BM_XlateCaptureRepeat(benchmark::State &state) {
    ram_8mb_random(4);
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    Tables t("");
    ::unsetenv("PSX_XLATE_CAPTURE");
    for (u32 n = 1; n < d::kMaxCaptured; ++n)
        d::g_inv.emplace(0x9E3779B97F4A7C15ull * n, d::CapturedText{});
    const u32 at = 0x80100001u;
    const u8 text[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x00};
    std::memcpy(memory_get_ram_ptr() + (at & 0x7FFFFF), text, sizeof text);
    memory_get_ram_ptr()[(at & 0x7FFFFF) - 1] = 0;
    d::g_inv.emplace(d::fnv1a(text, sizeof text - 1), d::CapturedText{});
    CPUState ctx = call_context();
    for (auto _ : state) {
        ctx.gpr[4] = at;
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        benchmark::ClobberMemory();
    }
    if (d::g_inv.at(d::fnv1a(text, sizeof text - 1)).count < u64(state.iterations()))
        state.SkipWithError("the text was not counted");
}
BENCHMARK(BM_XlateCaptureRepeat);

// 1,000 labels whose sources never stand in RAM: every 512th call walks them all.
void BM_XlatePatchPasses(benchmark::State &state) {
    ram_8mb_random(5);
    std::string tables;
    for (u32 n = 0; n < 1000; ++n) {
        char row[160];
        std::snprintf(row, sizeof row,
                      "[[glyph_label]]\naddr = %u\nsrc_hex = \"835e8343\"\nen = \"Label\"\nwidth = 12\n",
                      0x80100000u + 16 * n);
        tables += row;
    }
    Tables t(tables);
    std::memset(memory_get_ram_ptr() + 0x100000, 0, 16 * 1000);
    CPUState ctx = call_context();
    for (auto _ : state) {
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        benchmark::ClobberMemory();
    }
    if (d::g_glyph_pending != 1000) state.SkipWithError("the labels are not pending");
}
BENCHMARK(BM_XlatePatchPasses);

void BM_XlateVramUploadNoPatches(benchmark::State &state) {
    text_xlate_test_support_reset();
    int x = 0;
    for (auto _ : state) {
        text_xlate_vram_upload(x & 1023, 0, 16, 16);
        ++x;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_XlateVramUploadNoPatches);

// 1,000 patches, none inside the uploaded rectangle.
void BM_XlateVramUpload1000Outside(benchmark::State &state) {
    std::string tables;
    for (u32 n = 0; n < 1000; ++n) {
        char row[160];
        std::snprintf(row, sizeof row,
                      "[[vram_patch]]\nx = %u\ny = %u\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n",
                      n % 1000, 256 + n % 200);
        tables += row;
    }
    Tables t(tables);
    for (auto _ : state) {
        text_xlate_vram_upload(0, 0, 1024, 256);
        benchmark::ClobberMemory();
    }
    if (d::g_vram_patch_n != 1000) state.SkipWithError("the patches did not load");
}
BENCHMARK(BM_XlateVramUpload1000Outside);

// The capture map filled to its cap with the hook's records: the heap it holds, in MiB.
void BM_XlateCapturedMemory(benchmark::State &state) {
    for (auto _ : state) {
        text_xlate_test_support_reset();
        const size_t before = mallinfo2().uordblks;
        {
            std::lock_guard<std::mutex> lock(d::g_mtx);
            for (u32 n = 0; n < d::kMaxCaptured; ++n)
                d::g_inv.emplace(0x9E3779B97F4A7C15ull * (n + 1), d::CapturedText{});
        }
        state.counters["MiB"] = double(mallinfo2().uordblks - before) / (1 << 20);
        state.counters["bytes_per_text"] = double(mallinfo2().uordblks - before) / d::kMaxCaptured;
        text_xlate_test_support_reset();
    }
}
BENCHMARK(BM_XlateCapturedMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
