// Text rewriting at guest calls: for every dispatched guest address the hook patches the tables'
// fixed places in guest RAM every 512th call, records unseen Japanese texts that a0-a3 point at
// while capture is on, and points an argument whose text is in the table at its translation,
// written below the guest stack. Guest pointers are whatever the game holds: every byte read goes
// through the RAM mapping, and every write lands inside the console's RAM at a checked span.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/code_change.h"
#include "xlate_internal.h"

namespace text_xlate_detail {

namespace {

constexpr u32 kArgMax = 512;        // bytes of a rewritten argument's text
constexpr u32 kSlotStride = 520;    // kArgMax and a two-byte terminator, 8-byte aligned
constexpr u32 kScratchBelow = 2304; // a0's slot starts this far below the stack pointer
constexpr u32 kExcluded = 516;      // bytes after a scratch address that are never taken as text
constexpr u32 kStackFloor = 0x80001000u;
constexpr u32 kKernelEnd = 0x10000u; // the kernel's RAM, never a scratch place

// Environment switches, each read once at its first use; -1 until read.
int s_le = -1, s_allow_nul = -1;

bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}
bool le_order() {
    if (s_le < 0) s_le = env_on("PSX_XLATE_LE");
    return s_le != 0;
}
bool allow_nul() {
    if (s_allow_nul < 0) s_allow_nul = env_on("PSX_XLATE_ALLOW_NUL");
    return s_allow_nul != 0;
}

u8 ram_byte(const u8 *ram, u32 addr) { return ram[ram_offset(addr)]; }

// A text an argument points at: its bytes before the end, straight in RAM where they lie in one
// piece, else copied through the mapping.
struct Scanned {
    const u8 *bytes = nullptr;
    u32 len = 0;
    u32 term = kTermNul;
    u8 copy[kScanMax + 2];
};

// Where the text at p ends within lim bytes: the first zero byte or FF FF (neither is part of a
// double-byte character, so the end is found without reading the characters); lim when neither.
u32 text_end(const u8 *p, u32 lim, u32 &term) {
    u32 i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), ff = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; i + 16 <= lim; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ff)))) break;
    }
#endif
    for (; i < lim; ++i) {
        if (p[i] == 0) return i;
        if (p[i] == 0xFF && i + 1 < lim && p[i + 1] == 0xFF) {
            term = kTermFfff;
            return i;
        }
    }
    return lim;
}

// Scans the text at g; false when it is not one (no end within 511 stored bytes, or too few
// characters). It reads at most 513 bytes, and ends at the 8 MiB window's end.
bool scan_text(const u8 *ram, u32 g, Scanned &t) {
    const u32 phys = g & 0x1FFFFFFFu, off = phys & g_psx_ram_mask;
    const u32 avail = std::min(kScanMax + 2, 0x800000u - phys);
    t.bytes = ram + off;
    if (off + avail > g_psx_ram_mask + 1) {
        for (u32 i = 0; i < avail; ++i)
            t.copy[i] = ram[(phys + i) & g_psx_ram_mask];
        t.bytes = t.copy;
    }
    t.len = text_end(t.bytes, avail, t.term);
    if (t.len > kScanMax) return false;
    // enough characters: two double-byte ones or three in all
    u32 chars = 0, wide = 0;
    for (u32 i = 0; i < t.len && wide < 2 && chars < 3;) {
        const u8 b = t.bytes[i];
        if (sjis_lead(b) && i + 1 < t.len && sjis_trail(t.bytes[i + 1])) {
            ++chars, ++wide;
            i += 2;
            continue;
        }
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
        ++i;
    }
    return wide >= 2 || chars >= 3;
}

bool first_byte_ok(u8 b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF) || (b >= 0x81 && b <= 0x9F) ||
           (b >= 0xE0 && b <= 0xFC);
}

bool in_scratch(u32 g) {
    for (const u32 r : g_scratch_ring)
        if (r != 0 && g - r < kExcluded) return true;
    return false;
}

// Whether the text at g starts a string and reads as Japanese.
bool capture_worthy(const u8 *ram, u32 g, const Scanned &t) {
    const u32 before = g - 1;
    if (in_main_ram(before) && ram_byte(ram, before) != 0) {
        if (ram_byte(ram, before) != 0xFF || !in_main_ram(g - 2) || ram_byte(ram, g - 2) != 0xFF)
            return false;
    }
    if (t.len < 4) return false;
    u32 kana = 0, wide = 0, jp = 0, jp_bytes = 0;
    for (u32 i = 0; i < t.len;) {
        const u8 b = t.bytes[i];
        if (sjis_lead(b) && i + 1 < t.len && sjis_trail(t.bytes[i + 1])) {
            ++wide;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) {
                ++jp;
                jp_bytes += 2;
            }
            if (b == 0x83 || (b == 0x82 && t.bytes[i + 1] >= 0x4F)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    return kana >= 2 && wide >= 1 && 5 * jp >= 4 * wide && 2 * jp_bytes >= t.len;
}

void capture(const CPUState *ctx, u32 pc, u32 g, u64 key, const Scanned &t) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv.find(key);
    if (it != g_inv.end()) {
        CapturedText &c = it->second;
        ++c.count;
        c.addr = g, c.pc = pc, c.ra = ctx->gpr[31];
        return;
    }
    if (g_inv.size() >= kMaxCaptured) return;
    CapturedText c{};
    c.kept = static_cast<u8>(t.len < sizeof c.bytes ? t.len : sizeof c.bytes);
    std::memcpy(c.bytes, t.bytes, c.kept);
    c.len = static_cast<u16>(t.len);
    c.addr = g, c.pc = pc, c.ra = ctx->gpr[31];
    c.count = 1;
    c.term = static_cast<u8>(t.term);
    c.in_table = g_table.count(key) != 0;
    g_inv.emplace(key, c);
}

// Bytes below 0x20 other than line breaks and 0x10 mean data, not text, unless the text ended
// FF FF (the game's own message form) or the switch allows them.
bool plain_text(const Scanned &t) {
    if (t.term == kTermFfff || allow_nul()) return true;
    for (u32 i = 0; i < t.len;) {
        const u8 b = t.bytes[i];
        if (sjis_lead(b) && i + 1 < t.len && sjis_trail(t.bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
        ++i;
    }
    return true;
}

// The translation in an argument's form: full-width codes in the chosen byte order, line breaks
// FE FF under an ffff terminator (dropped otherwise), carriage returns 10 FC, form feeds 30 FC.
// Returns the length; 0 when nothing is left or more than kArgMax bytes would be.
u32 argument_text(std::string_view text, bool ffff, u8 (&out)[kArgMax]) {
    const bool le = le_order();
    u32 n = 0;
    for (size_t i = 0; i < text.size();) {
        const u32 cp = next_folded(text, i);
        u8 b0, b1;
        if (cp == 0x0A) {
            if (!ffff) continue;
            b0 = 0xFE, b1 = 0xFF;
        } else if (cp == 0x0D) {
            b0 = 0x10, b1 = 0xFC;
        } else if (cp == 0x0C) {
            b0 = 0x30, b1 = 0xFC;
        } else {
            const u16 code = fw_sjis_for_ascii(cp);
            b0 = static_cast<u8>(le ? code : code >> 8);
            b1 = static_cast<u8>(le ? code >> 8 : code);
        }
        if (n + 2 > kArgMax) return 0;
        out[n++] = b0;
        out[n++] = b1;
    }
    return n;
}

// Every byte of the four argument slots below S lies in the console's RAM above the kernel,
// in one segment.
bool slots_writable(u32 s) {
    const u32 lo = s - 3 * kSlotStride;
    return s >= 3 * kSlotStride && (lo & 0x1FFFFFFFu) >= kKernelEnd &&
           span_writable(lo, 3 * kSlotStride + kArgMax + 2);
}

// The caller has checked plain_text.
void rewrite(CPUState *ctx, int reg, u8 *ram, u32 slot, u64 key, const Scanned &t) {
    u32 kind;
    u8 out[kArgMax];
    u32 n;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(key);
        if (it == g_table.end()) return;
        kind = it->second.term == kTermNul ? t.term : it->second.term;
        n = argument_text(it->second.text, kind == kTermFfff, out);
    }
    if (n == 0 || ((slot + n + 2) & 0x01800000u) != 0) return;
    u8 *dst = ram + ram_offset(slot);
    std::memcpy(dst, out, n);
    if (kind == kTermFfff) {
        dst[n] = 0xFF;
        dst[n + 1] = 0xFF;
    } else {
        dst[n] = 0;
    }
    g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % 32] = slot;
    ctx->gpr[reg] = slot;
    g_hits.fetch_add(1, std::memory_order_relaxed);
}

bool same_bytes(const u8 *ram, u32 addr, const std::vector<u8> &src) {
    const u8 *p = ram + ram_offset(addr);
    return std::memcmp(p, src.data(), src.size()) == 0;
}

void bless(u8 *ram, u32 addr, u32 len) {
    const u32 off = ram_offset(addr);
    dirty_ram_text_bless(off, ram + off, len);
}

} // namespace

void rewrite_env_forget() { s_le = s_allow_nul = -1; }

void glyph_labels_patch_locked(u8 *ram) {
    i32 pending = 0;
    u8 field[kMaxLabelWidth];
    for (GlyphLabel &l : g_glyph_labels) {
        if (l.patched || l.text.empty() || l.width == 0) continue;
        if (!in_main_ram(l.addr) || !in_main_ram(l.addr + l.width - 1) || l.src.size() > l.width ||
            !span_writable(l.addr, l.width) || !same_bytes(ram, l.addr, l.src)) {
            ++pending;
            continue;
        }
        const u32 room = l.width & ~1u;
        u32 n = 0;
        for (size_t i = 0; i < l.text.size() && n + 2 <= room;) {
            const u16 code = fw_sjis_for_ascii(next_folded(l.text, i));
            field[n++] = static_cast<u8>(code);
            field[n++] = static_cast<u8>(code >> 8);
        }
        for (; n + 2 <= room; n += 2)
            field[n] = 0x40, field[n + 1] = 0x81;
        if (n == 0) {
            ++pending;
            continue;
        }
        std::memcpy(ram + ram_offset(l.addr), field, n);
        bless(ram, l.addr, n);
        l.patched = true;
    }
    g_glyph_pending = pending;
}

void msg_inplace_patch_locked(u8 *ram) {
    i32 pending = 0;
    std::vector<u8> out;
    for (MsgInplace &m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        const u32 len = static_cast<u32>(m.src.size());
        // the message and the terminator after it, whatever the translation's length
        if (!in_main_ram(m.addr) || !in_main_ram(m.addr + len - 1) || !span_writable(m.addr, u64(len) + 2) ||
            !same_bytes(ram, m.addr, m.src)) {
            ++pending;
            continue;
        }
        // Only the characters that fit are converted: longer text is cut two bytes at a time.
        out.clear();
        for (size_t i = 0; i < m.text.size() && out.size() + 2 <= len;) {
            const u32 cp = next_folded(m.text, i);
            const u16 code = cp == 0x0D   ? 0xFC10
                             : cp == 0x0C ? 0xFC30
                             : cp == 0x0A ? 0xFFFE
                                          : fw_sjis_for_ascii(cp);
            out.push_back(static_cast<u8>(code));
            out.push_back(static_cast<u8>(code >> 8));
        }
        if (m.term != kTermNone)
            while (out.size() + 2 <= len)
                out.insert(out.end(), {0x40, 0x81});
        if (!out.empty()) {
            u8 *dst = ram + ram_offset(m.addr);
            std::memcpy(dst, out.data(), out.size());
            if (m.term == kTermNul) dst[out.size()] = 0;
            if (m.term == kTermFfff) dst[out.size()] = dst[out.size() + 1] = 0xFF;
            bless(ram, m.addr, static_cast<u32>(out.size()) + 2);
        }
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(u8 *ram) {
    i32 pending = 0;
    for (NulSep &s : g_msg_seps) {
        if (s.patched) continue;
        if (!span_writable(s.addr, 2) || ram_byte(ram, s.addr) != 0x40 || ram_byte(ram, s.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        u8 *dst = ram + ram_offset(s.addr);
        dst[0] = dst[1] = 0xFF;
        bless(ram, s.addr, 2);
        s.patched = true;
    }
    g_msg_sep_pending = pending;
}

} // namespace text_xlate_detail

using namespace text_xlate_detail;

namespace {

// The punctuation with full-width codes of its own; the other characters without a letter or
// digit get the full-width space.
struct Punct {
    char c;
    u16 code;
};
constexpr Punct kPunct[] = {
    {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
    {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
    {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
    {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
};

constexpr std::array<u16, 128> ascii_codes() {
    std::array<u16, 128> t{};
    for (u32 c = 0; c < 128; ++c)
        t[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ? static_cast<u16>(c + 0x821F)
               : c >= 'a' && c <= 'z'                           ? static_cast<u16>(c + 0x8220)
                                                                : 0x8140;
    for (const Punct &p : kPunct)
        t[static_cast<u8>(p.c)] = p.code;
    return t;
}
constexpr std::array<u16, 128> kAsciiCodes = ascii_codes();

} // namespace

extern "C" u16 fw_sjis_for_ascii(u32 c) { return c < 128 ? kAsciiCodes[c] : 0x8140; }

extern "C" void text_xlate_on_dispatch(CPUState *ctx, u32 pc) {
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    if (!apply && !capture_on) return;
    u8 *ram = memory_get_ram_ptr();
    if (!ram || !ctx) return;
    const u64 n = g_calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && n % kPatchPeriod == 0) {
        if (g_glyph_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            glyph_labels_patch_locked(ram);
        }
        if (g_msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_inplace_patch_locked(ram);
        }
        if (g_msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_seps_patch_locked(ram);
        }
    }
    // Each argument has its own slot, so that two rewritten arguments of one call keep their
    // own texts. Nothing is written during an exception: its handler may be on this stack.
    const u32 sp = ctx->gpr[29];
    const u32 s = (sp & ~7u) - kScratchBelow;
    const bool writable = apply && !in_exception && sp >= kStackFloor && slots_writable(s);
    for (int i = 0; i < 4; ++i) {
        const u32 g = ctx->gpr[4 + i];
        if (!in_main_ram(g) || !first_byte_ok(ram_byte(ram, g)) || in_scratch(g)) continue;
        Scanned t;
        if (!scan_text(ram, g, t)) continue;
        // most scanned bytes are data, not text: the cheap tests come before the hash
        const bool take = capture_on && capture_worthy(ram, g, t), redirect = writable && plain_text(t);
        if (!take && !redirect) continue;
        const u64 key = fnv1a(t.bytes, t.len);
        if (take) capture(ctx, pc, g, key, t);
        if (redirect) rewrite(ctx, 4 + i, ram, s - static_cast<u32>(i) * kSlotStride, key, t);
    }
}
