// Private to game text translation: the module's one set of tables, flags and counters, shared by
// the loader, the call hook and the VRAM and report units, and the small pieces of text handling
// (hash, UTF-8 decode and fold, guest RAM mapping) that more than one of them needs.
#ifndef PSX_TEXT_XLATE_INTERNAL_H
#define PSX_TEXT_XLATE_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/memory.h"
#include "text_xlate.h"

namespace text_xlate_detail {

// [SECTION] Records ---------------------------------------------------------------------------

// How a text ends in guest memory.
enum TermKind : u32 { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TableEntry {
    std::string text; // UTF-8
    u32 term = kTermNul;
};

struct GlyphLabel {
    u32 addr = 0;
    u32 width = 0; // bytes of the field, at most kMaxLabelWidth
    std::vector<u8> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    i32 x = 0, y = 0, w = 0, h = 0;
    std::vector<u16> src, repl; // w * h pixels each, row by row
    u64 applied = 0;
};

struct MsgInplace {
    u32 addr = 0;
    std::vector<u8> src;
    std::string text;
    u32 term = kTermNul;
    bool patched = false;
};

struct NulSep {
    u32 addr = 0;
    bool patched = false;
};

// One text seen at a call; 128 bytes, so that the capped map stays within its memory budget.
struct CapturedText {
    u8 bytes[96];  // the first source bytes
    u8 kept;       // how many of them, at most 96
    u8 term;       // kTermNul or kTermFfff, as found
    bool in_table; // its key is in g_table
    u16 len;       // full source length
    u32 addr;      // guest address where it was last seen
    u32 pc;        // address dispatched at that call
    u32 ra;        // return address at that call
    u64 count;     // times seen
};

constexpr size_t kMaxCaptured = 60000;
// A label wider than any the game has; the cap keeps a file's width from sizing the write.
constexpr u32 kMaxLabelWidth = 4096;
constexpr int kPatchPeriod = 512; // calls between patch passes
constexpr u32 kScanMax = 511;     // stored bytes a text may have before its end

// [SECTION] Module state ----------------------------------------------------------------------
// One instance. g_mtx guards the tables, vectors and maps; the hooks read the atomic flags
// without it to return at once. Everything runs on the emulation thread.

extern std::string g_lang;
extern std::string g_dir;
extern std::mutex g_mtx;
extern std::unordered_map<u64, TableEntry> g_table;
extern std::unordered_map<u64, CapturedText> g_inv;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<u64> g_calls, g_hits;
extern i32 g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending, g_vram_patch_n;
extern u32 g_scratch_ring[32];
extern std::atomic<u32> g_scratch_pos;

// [SECTION] Loading ---------------------------------------------------------------------------

// Replaces every table from the files of g_dir; the caller holds g_mtx.
void load_tables_locked();
// Two hex digits a byte; any non-hex digit in a pair gives nothing, a final odd digit is ignored.
std::vector<u8> hex_to_bytes(std::string_view s);
// Pixels of two bytes each, low byte first; an odd byte count gives nothing.
std::vector<u16> hex_to_halfwords(std::string_view s);
// The environment switches of the call hook are read again at their next use.
void rewrite_env_forget();

// [SECTION] Patches ---------------------------------------------------------------------------

// The fixed-place passes, each recounting its pending number; the caller holds g_mtx.
void glyph_labels_patch_locked(u8 *ram);
void msg_inplace_patch_locked(u8 *ram);
void msg_seps_patch_locked(u8 *ram);
// Writes the patches whose source pixels stand in VRAM (inside the rectangle unless forced);
// returns how many. The caller holds g_mtx.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);

// [SECTION] Text --------------------------------------------------------------------------------

inline u64 fnv1a(const u8 *p, size_t n) {
    u64 h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The next code point of UTF-8 text at i, folded to what the conversion table knows: full-width
// ASCII to ASCII, the ideographic space and everything from 0x7F up to a space. Continuation bytes
// are not checked; a byte that starts no two- or three-byte sequence is one space.
inline u32 next_folded(std::string_view s, size_t &i) {
    const u8 b0 = static_cast<u8>(s[i]);
    const size_t left = s.size() - i - 1;
    u32 cp;
    if (b0 < 0x80) {
        cp = b0;
        i += 1;
    } else if (b0 >= 0xC0 && b0 <= 0xDF && left >= 1) {
        cp = (u32(b0 & 0x1F) << 6) | (static_cast<u8>(s[i + 1]) & 0x3Fu);
        i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && left >= 2) {
        cp = (u32(b0 & 0x0F) << 12) | (u32(static_cast<u8>(s[i + 1]) & 0x3F) << 6) |
             (static_cast<u8>(s[i + 2]) & 0x3Fu);
        i += 3;
    } else {
        cp = ' ';
        i += 1;
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
    if (cp == 0x3000 || cp >= 0x7F) return ' ';
    return cp;
}

inline bool sjis_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sjis_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// [SECTION] Guest RAM ---------------------------------------------------------------------------

// The 8 MiB window in every segment.
inline bool in_main_ram(u32 addr) { return (addr & 0x1FFFFFFFu) < 0x800000u; }
inline u32 ram_offset(u32 addr) { return addr & 0x1FFFFFFFu & g_psx_ram_mask; }
// Whether len bytes from addr can be written through the host RAM pointer: inside the RAM the
// console has, not through a mirror and not past the end.
inline bool span_writable(u32 addr, u64 len) {
    const u32 phys = addr & 0x1FFFFFFFu;
    return in_main_ram(addr) && u64(phys) + len <= u64(g_psx_ram_size);
}

} // namespace text_xlate_detail

#endif
