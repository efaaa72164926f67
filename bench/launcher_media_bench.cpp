// ROM patching's costs: an IPS patch of 10,000 records over a 16 MiB ROM, a BPS patch producing
// 64 MiB from a mix of every action (overlapping target copies among them), and the model's whole
// patch preparation for a 4 MiB ROM and a 64 KiB IPS patch (two reads, the patch, two SHA-1s, a
// CRC-32 and one durable write of the cache). Targets: 40 ms, 400 ms and 150 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_services.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stream is fixed by the seed, so each run measures the same bytes. Every draw fills four
// bytes and the last copy is cut short: for n = 10 the third draw, at i = 8, gives only two.
Bytes noise(size_t n, uint32_t seed) {
    Bytes v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t r = rng();
        std::memcpy(v.data() + i, &r, std::min<size_t>(4, n - i));
    }
    return v;
}

// Appends the low bytes of v, highest first, as IPS stores its numbers: be(p, 64, 2) appends 00
// 40.
void be(Bytes &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// count records of 64 bytes spread over size bytes, every tenth a run.
Bytes ips_patch(size_t size, int count) {
    Bytes p = {'P', 'A', 'T', 'C', 'H'};
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        // Every offset stays below size - 64, so a 64-byte record ends inside the ROM; size must
        // therefore be above 64. For a 16 MiB ROM the offsets also stay below 2^24, the limit of
        // the three-byte field.
        be(p, static_cast<uint32_t>(rng() % (size - 64)), 3);
        if (i % 10 == 9) {
            // A length of zero marks a run: the real length and one fill byte follow. A run takes
            // 8 bytes of patch, where a literal record takes 3 + 2 + 64 = 69.
            be(p, 0, 2);
            be(p, 64, 2);
            p.push_back(0xEE);
        } else {
            be(p, 64, 2);
            for (int k = 0; k < 64; ++k)
                p.push_back(static_cast<uint8_t>(rng()));
        }
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
}

// Writes a BPS number, seven bits a byte from the low end, with the high bit set on the last byte
// only. The decrement after each continued byte gives every value a single encoding: 127 is FF,
// and 128 becomes 00 80, because the 1 left after the shift drops to 0.
void number(Bytes &out, uint64_t n) {
    for (;;) {
        const uint8_t x = n & 0x7F;
        n >>= 7;
        if (n == 0) {
            out.push_back(0x80 | x);
            return;
        }
        out.push_back(x);
        --n;
    }
}

void le32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 64 MiB source turned into a 64 MiB target in 4 KiB steps of every action.
struct BpsCase {
    // Both members are ready before the constructor body runs: the source filled, the patch empty.
    // The body builds the patch and, beside it, the target it must yield, which is needed only for
    // its checksum.
    Bytes source = noise(64u << 20, 3), patch;
    BpsCase() {
        Bytes target;
        target.reserve(source.size());
        patch = {'B', 'P', 'S', '1'};
        // The header gives the source size, the target size, equal here, and a metadata length of
        // zero.
        number(patch, source.size());
        number(patch, source.size());
        number(patch, 0);
        std::mt19937 rng(11);
        int64_t src_rel = 0, tgt_rel = 0;
        // The length is stored less one above a two-bit kind, so len must be at least 1; zero
        // would wrap round. action(1, 32) writes 31 * 4 + 1 = 125, a single byte FD.
        auto action = [&](uint64_t kind, uint64_t len) { number(patch, (len - 1) << 2 | kind); };
        // The sign goes in the lowest bit and the magnitude above it: 3 becomes 6 and -3 becomes
        // 7.
        auto offset = [&](int64_t d) { number(patch, static_cast<uint64_t>(d < 0 ? -d : d) << 1 | (d < 0)); };
        // A full round adds 2048 + 32 + 1024 + 992 = 4096 bytes, so 64 MiB takes 16,384 rounds.
        // The breaks keep a zero length out of action() should the size not divide evenly.
        while (target.size() < source.size()) {
            const size_t room = source.size() - target.size();
            const size_t read = std::min<size_t>(2048, room);
            // Kind 0 copies the source from the position the target has reached, so it needs
            // neither an offset nor data.
            action(0, read);
            target.insert(target.end(), source.begin() + static_cast<long>(target.size()),
                          source.begin() + static_cast<long>(target.size() + read));
            size_t n = std::min<size_t>(32, source.size() - target.size());
            if (!n) break;
            // Kind 1 carries its bytes in the patch itself, right after the action number.
            action(1, n);
            for (size_t k = 0; k < n; ++k) {
                patch.push_back(static_cast<uint8_t>(rng()));
                target.push_back(patch.back());
            }
            n = std::min<size_t>(1024, source.size() - target.size());
            if (!n) break;
            const int64_t from = static_cast<int64_t>(rng() % (source.size() - n));
            action(2, n);
            // Source copies are placed relative to the end of the previous one, so src_rel has to
            // follow each copy exactly as the decoder's own position does.
            offset(from - src_rel);
            target.insert(target.end(), source.begin() + from, source.begin() + from + static_cast<long>(n));
            src_rel = from + static_cast<int64_t>(n);
            n = std::min<size_t>(992, source.size() - target.size());
            if (!n) break;
            // The copy starts 1 to 16 bytes before the end of the target yet runs for up to 992,
            // so it reads bytes it has itself just written. A remainder of 0 repeats the last byte
            // throughout. The loop below must go byte by byte for this reason; a block copy would
            // give other data.
            const int64_t at = static_cast<int64_t>(target.size()) - 1 - static_cast<int64_t>(rng() % 16);
            action(3, n);
            offset(at - tgt_rel);
            for (size_t k = 0; k < n; ++k)
                target.push_back(target[static_cast<size_t>(at) + k]);
            tgt_rel = at + static_cast<int64_t>(n);
        }
        // The three checksums close the patch in this order. The last covers all the patch before
        // it, the first two checksums included, so nothing may be appended in between or
        // afterwards.
        le32(patch, morvekui_crc32_compute(source.data(), source.size()));
        le32(patch, morvekui_crc32_compute(target.data(), target.size()));
        le32(patch, morvekui_crc32_compute(patch.data(), patch.size()));
    }
};

void BM_IpsApply(benchmark::State &state) {
    const Bytes rom = noise(16u << 20, 1), patch = ips_patch(rom.size(), 10000);
    for (auto _ : state) {
        // The output is released with free in every iteration, inside the timing. It starts null,
        // so free has nothing to do if a refused patch leaves it unset.
        uint8_t *out = nullptr;
        size_t size = 0;
        if (!rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &size))
            state.SkipWithError("IPS patch refused");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}
BENCHMARK(BM_IpsApply)->Unit(benchmark::kMillisecond);

void BM_BpsApply(benchmark::State &state) {
    // The library may call this function several times while it settles the iteration count; the
    // static case is built only once, outside the timed loop.
    static const BpsCase c;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        size_t size = 0;
        if (!rom_patch_apply(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), &out, &size))
            state.SkipWithError("BPS patch refused");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.source.size()));
}
BENCHMARK(BM_BpsApply)->Unit(benchmark::kMillisecond);

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read on the next line.
void write(const std::filesystem::path &p, const Bytes &data) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

void BM_PreparePatch(benchmark::State &state) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/psx-bench-launcher-media-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const Bytes rom = noise(4u << 20, 5);
    // 938 literal records of 69 bytes and 104 runs of 8, with 8 bytes of header and trailer, come
    // to 65,562 bytes.
    const Bytes patch = ips_patch(rom.size(), 1042); // 64 KiB
    write(dir / "game.sfc", rom);
    write(dir / "patch.ips", patch);
    uint8_t digest[20];
    char sha1[41];
    // The view lists the SHA-1 of the very bytes written to game.sfc, as 40 hex digits and a
    // terminator.
    morvekui_sha1_compute(rom.data(), rom.size(), digest);
    morvekui_sha1_hex(digest, sha1);
    const char *sha1_list[] = {sha1};
    // These strings have names because the view holds only a pointer to the cache path; it must
    // stay valid for as long as the model is in use.
    const std::string cache = (dir / "cache").string(), rom_path = (dir / "game.sfc").string();
    LauncherGameInfoView view;
    std::memset(&view, 0, sizeof view);
    view.title = "Bench";
    view.platform_name = "SUPER NINTENDO";
    view.builtin_sha1 = sha1_list;
    view.builtin_sha1_count = 1;
    view.rom_patch_offered = 1;
    view.patch_cache_dir = cache.c_str();
    auto model = std::make_unique<LauncherModel>();
    lm_set_exe_dir_for_test("");
    lm_model_init_view(model.get(), nullptr, &view, rom_path.c_str());
    launcher_model_set_rom_patch(model.get(), (dir / "patch.ips").string().c_str());
    for (auto _ : state)
        if (!launcher_model_prepare_rom_patch(model.get())) state.SkipWithError(model->patch_status_text);
    state.counters["patch_bytes"] = static_cast<double>(patch.size());
    lm_set_exe_dir_for_test(nullptr);
    // The clean-up comes after the loop and is not timed.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PreparePatch)->Unit(benchmark::kMillisecond);

} // namespace
