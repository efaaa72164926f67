// Fuzz target: any sequence of uploads, writes, fills, copies, draw matches, dump reports,
// checkpoints and resets over a small texupload pack with a small snapshot budget. After every
// step the tracking must stay consistent: rectangles inside VRAM and inside their snapshots,
// the counts equal to the lists, the budget and the limits respected, the cell index exact.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "texupload_pack.h"

namespace {

// A pack folder made once per process, removed at exit: a few entries of each kind.
struct Folder {
    std::filesystem::path root;
    // mkdtemp writes the final name over the X characters, so the template lives in a writable
    // string. Without a folder there is nothing to test, hence the abort.
    Folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-tracking-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        const auto dir = root / "replacements";
        std::filesystem::create_directories(dir);
        // Two texupload and two texpage names, one direct-colour and one paletted of each. The
        // content is a single byte, so only the names carry information.
        for (const char *name : {"texupload-C16-0000000000000001-16x16-0-0-16x16.png",
                                 "texupload-P4-0000000000000002-0000000000000003-16x64-0-0-64x64-P0-15.png",
                                 "texpage-C16-0000000000000004-256x256-0-0-32x32.png",
                                 "texpage-P8-0000000000000005-0000000000000006-128x256-16-16-64x64-P2-9.png"})
            std::ofstream(dir / name) << "x";
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor at exit.
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Reads past the end give 0 and leave the position alone, so an input that stops in the middle of
// a step still makes a complete step.
struct Reader {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
};

[[noreturn]] void fail() { __builtin_trap(); }

// Recomputes the pack's running totals from its lists and compares. Sources come first because the
// upload and page checks need the set of known sources.
void check(const TexuploadPack &p) {
    if (p.uploads.size() > 8192 || p.sources.size() > 8192 || p.snapshot_bytes > p.snapshot_budget) fail();
    std::unordered_set<const TexuploadPack::Source *> known;
    uint64_t bytes = 0, records = 0;
    for (const auto &s : p.sources) {
        if (!s || s->w == 0 || s->h == 0 || s->x + s->w > 1024 || s->y + s->h > 512) fail();
        if (s->pixels.size() != size_t(s->w) * s->h) fail();
        for (const auto &o : s->records)
            if (o.x + o.w > s->w || o.y + o.h > s->h) fail();
        known.insert(s.get());
        bytes += uint64_t(s->w) * s->h * 2;
        records += s->records.size();
    }
    if (bytes != p.snapshot_bytes || records != p.usage_records) fail();
    // 16 columns by 8 rows of 64 x 64 words cover the 1024 x 512 VRAM.
    std::array<u16, 128> cells{};
    for (const auto &u : p.uploads) {
        const auto &s = *u.source;
        // The lookup must stay first in the condition: it only compares the address, and the
        // source's fields are read only once it is known to be listed.
        if (!known.count(&s) || u.w == 0 || u.h == 0 || u.x < s.x || u.y < s.y || u.x + u.w > s.x + s.w ||
            u.y + u.h > s.y + s.h)
            fail();
        // The - 1 makes the last cell inclusive: x 0 with w 64 ends in column 0 (63 / 64), while x
        // 60 with w 10 also counts in column 1 (69 / 64).
        for (u32 r = u.y / 64; r <= (u.y + u.h - 1) / 64; ++r)
            for (u32 c = u.x / 64; c <= (u.x + u.w - 1) / 64; ++c)
                ++cells[r * 16 + c];
    }
    if (cells != p.upload_cells) fail();
    for (const auto &ps : p.page_sources)
        if (!known.count(ps.source.get())) fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Folder folder;
    TexuploadPack *pack = nullptr;
    if (!texupload_pack_create(folder.root.c_str(), &pack, nullptr, 0)) __builtin_trap();
    // 1,048,576 bytes: six snapshots of the largest step size, 299 x 299 words at 178,802 bytes
    // each, already exceed it, so short inputs can reach the budget.
    pack->snapshot_budget = 1 << 20;
    // Dumps are recorded and finalized but never written: no region reaches the thresholds.
    pack->settings.dump_texture_width_threshold = 65535;
    pack->settings.dump_texture_height_threshold = 65535;
    texupload_pack_set_dumping(pack, 1);
    std::vector<u16> vram(TEXUPLOAD_VRAM_HALFWORDS);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = u16(i * 2654435761u >> 13);
    Reader in{data, size};
    TexuploadMatch parts[TEXUPLOAD_MATCH_PARTS_MAX];
    for (int steps = 0; in.more() && steps < 256; ++steps) {
        const uint8_t op = in.byte();
        // x and y stay raw and may lie far outside VRAM; w and h are 0 to 299, so empty rectangles
        // are tried too.
        const u16 x = in.word(), y = in.word(), w = in.word() % 300, h = in.word() % 300;
        switch (op % 10) {
        case 0:
            texupload_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
            break;
        case 1:
            // With the low bit clear the width is a raw word, up to 65535, far wider than VRAM.
            texupload_pack_invalidate(pack, x, y, in.byte() & 1 ? w : in.word(), h);
            break;
        case 2: {
            const u16 dx = in.word(), dy = in.word();
            // The words move between begin and end, so that begin sees VRAM before the copy and
            // end sees it after.
            if (texupload_pack_begin_copy(pack, x, y, dx, dy, w, h, vram.data(), vram.size()) > 0) {
                // A rectangle that leaves VRAM moves no words here, but a copy that was begun is
                // still ended.
                if (w && h && x + w <= 1024 && y + h <= 512 && dx + w <= 1024 && dy + h <= 512)
                    for (u32 r = 0; r < h; ++r)
                        std::copy_n(&vram[(y + r) * 1024u + x], w, &vram[(dy + r) * 1024u + dx]);
                texupload_pack_end_copy(pack, vram.data(), vram.size());
            }
            break;
        }
        case 3:
        case 4: {
            // The coordinates are cut to 8 bits, so ranges can run backwards: w 200 and h 100 give
            // 200 and then 44. Depth comes from bits 4 and 5 of op, so op 53 asks for depth 3.
            const HdTextureDrawQuery q{u16((x & 15) * 64),
                                       u16(y & 1 ? 256 : 0),
                                       u8(op >> 4 & 3),
                                       u8(w),
                                       u8(w + h),
                                       u8(h),
                                       u8(h + (x >> 8)),
                                       u16(in.word() & 1023),
                                       u16(in.word() & 511),
                                       vram.data(),
                                       vram.size()};
            u32 count = 0;
            if (op % 10 == 3)
                texupload_pack_match_parts(pack, &q, op >> 7, parts, TEXUPLOAD_MATCH_PARTS_MAX, &count);
            else
                texupload_pack_dump_draw(pack, &q, op >> 7, nullptr, 0);
            if (count > TEXUPLOAD_MATCH_PARTS_MAX) fail();
            break;
        }
        case 5:
            texupload_pack_reset_tracking(pack);
            break;
        case 6:
            // The fill stops at the VRAM edge while the pack is told the full size: y 500 with h
            // 20 writes 12 rows but reports 20.
            for (u32 r = y % 512; r < std::min<u32>(y % 512 + h, 512); ++r)
                for (u32 c = x % 1024; c < std::min<u32>(x % 1024 + w, 1024); ++c)
                    vram[r * 1024 + c] = u16(op * 31 + r);
            texupload_pack_invalidate(pack, x % 1024, y % 512, w, h);
            break;
        case 7:
            // Limits change in the middle of a run, so uploads tracked under the old values meet
            // writes handled under the new ones. Splits become 0 to 3, and the low three bits of h
            // act as switches.
            pack->settings.max_vram_write_splits = u16(x % 4);
            pack->settings.max_vram_write_coalesce_width = u16(y % 64);
            pack->settings.max_vram_write_coalesce_height = u16(w % 64);
            pack->settings.convert_copies_to_writes = h & 1;
            pack->settings.dump_texture_pages = (h >> 1) & 1;
            pack->settings.dump_c16_textures = (h >> 2) & 1;
            break;
        case 8:
            texupload_pack_checkpoint_dumps(pack, nullptr, 0);
            break;
        default:
            texupload_pack_flush_dumps(pack, nullptr, 0);
            break;
        }
        check(*pack);
    }
    texupload_pack_destroy(pack);
    return 0;
}
