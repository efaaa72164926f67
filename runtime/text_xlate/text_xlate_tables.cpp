// Translation tables: the module's state, the TOML files of the game's translations folder, the
// choice of language and the load that replaces every table. Each file is read whole into a
// staging set first, so that a file that turns out bad halfway changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "config.h"
#include "xlate_internal.h"

namespace fs = std::filesystem;

// Holds the state that the hooks and patch passes share and fills it from the .toml files lying
// directly in g_dir. text_xlate_init and text_xlate_set_language settle the language under g_mtx,
// then call load_tables_locked, which empties the tables, runs each file through the stage readers
// and merges the result only when the file was read to its end. The load finishes by setting the
// pending counts, arming g_apply_armed and bringing the road switch into line. Captured texts in
// g_inv outlive a reload, which only recomputes their in_table marks.
PSX_SWITCH_DEFINE(g_text_xlate_road);

namespace text_xlate_detail {

std::string g_lang = "en";
std::string g_dir;
std::mutex g_mtx;
std::unordered_map<u64, TableEntry> g_table;
std::unordered_map<u64, CapturedText> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
std::atomic<u64> g_calls{0}, g_hits{0};
// The loader sets each of these to the size of its vector. The upload hook tests g_vram_patch_n
// before it takes g_mtx, so the count must follow every change of g_vram_patches.
i32 g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending, g_vram_patch_n;
u32 g_scratch_ring[32];
std::atomic<u32> g_scratch_pos{0};

namespace {

// A table file larger than this is not one.
constexpr uintmax_t kMaxTableBytes = 16u << 20;

// The dispatch loop reaches the hook only while its road switch is set.
void road_follow_flags() {
    // Has to run after either flag changes. Capture alone keeps the hook reachable, so texts can
    // be recorded while translation is off.
    g_text_xlate_road = static_cast<u8>(g_capture_on.load(std::memory_order_relaxed) ||
                                        g_apply_armed.load(std::memory_order_relaxed));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What one file adds, kept apart until the whole file has been read.
struct Staged {
    // A list and not a map, so that repeats are counted in the load message and the last one wins
    // at the merge.
    std::vector<std::pair<u64, TableEntry>> entries; // in file order, repeats included
    std::vector<GlyphLabel> labels;
    std::vector<VramPatch> patches;
    std::vector<MsgInplace> msgs;
    std::vector<NulSep> seps;
};

// The pointer leads into the parsed table and is good only while that table lives.
const toml::value *member(const toml::table &t, const std::string &key) {
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// Integers are read as 64-bit and used as their low 32 bits; another type counts as missing.
bool int_member(const toml::table &t, const char *key, u32 &out) {
    const toml::value *v = member(t, key);
    // On failure out keeps its value, so callers put their default in it beforehand.
    if (!v || !v->is_integer()) return false;
    out = static_cast<u32>(v->as_integer());
    return true;
}

const std::string *str_member(const toml::table &t, const std::string &key) {
    const toml::value *v = member(t, key);
    return v && v->is_string() ? &v->as_string().str : nullptr;
}

// The element's text: its language key's value when it has that key (nothing when the value is
// not a string), else its "en" value.
std::string pick_text(const toml::table &t) {
    // Only an absent language key falls back to "en". A key present with an empty string yields
    // empty text, and the element is then dropped by its reader.
    for (const std::string &key : {g_lang, std::string("en")}) {
        if (const toml::value *v = member(t, key)) return v->is_string() ? v->as_string().str : std::string();
    }
    return {};
}

u32 term_kind(const toml::table &t) {
    const std::string *s = str_member(t, "term");
    if (!s) return kTermNul;
    if (*s == "ffff" || *s == "FFFF") return kTermFfff;
    if (*s == "none") return kTermNone;
    // An unknown word, or a mixed case such as "Ffff", counts as NUL like a missing key.
    return kTermNul;
}

std::vector<u8> src_bytes(const toml::table &t) {
    const std::string *s = str_member(t, "src_hex");
    return s ? hex_to_bytes(*s) : std::vector<u8>();
}

void stage_entry(const toml::table &t, Staged &st) {
    if (!member(t, "src_hex")) return;
    std::vector<u8> src = src_bytes(t);
    std::string text = pick_text(t);
    if (src.empty() || text.empty()) return;
    const u32 term = term_kind(t);
    u32 ram_addr = 0;
    int_member(t, "ram_addr", ram_addr);
    // An entry with an address goes into both lists: patched in place there, and found by hash at
    // a call. This copy must come before the next statement moves text away. Address 0 is the same
    // as none.
    if (ram_addr != 0) st.msgs.push_back({ram_addr, src, text, term, false});
    // The key covers the source bytes alone, without the terminator, so two entries with equal
    // bytes but different terms share one key.
    st.entries.emplace_back(fnv1a(src.data(), src.size()), TableEntry{std::move(text), term});
}

void stage_label(const toml::table &t, Staged &st) {
    GlyphLabel l;
    if (!int_member(t, "addr", l.addr) || !member(t, "src_hex")) return;
    l.src = src_bytes(t);
    l.text = pick_text(t);
    // The source length is the default width, and an explicit width replaces it. Six source bytes
    // with width 8 are accepted; with width 4 the label is dropped, since the source would not fit
    // its own field.
    l.width = static_cast<u32>(l.src.size());
    int_member(t, "width", l.width);
    if (l.src.empty() || l.text.empty() || l.addr == 0 || l.width == 0 || l.src.size() > l.width ||
        l.width > kMaxLabelWidth)
        return;
    st.labels.push_back(std::move(l));
}

std::vector<u16> pixels(const toml::value &v) {
    return v.is_string() ? hex_to_halfwords(v.as_string().str) : std::vector<u16>();
}

void stage_patch(const toml::table &t, Staged &st) {
    // A missing x or y becomes -1 through the signed casts and a missing w or h stays 0, so the
    // range check below refuses all four cases.
    u32 x = 0xFFFFFFFFu, y = 0xFFFFFFFFu, w = 0, h = 0;
    int_member(t, "x", x);
    int_member(t, "y", y);
    int_member(t, "w", w);
    int_member(t, "h", h);
    VramPatch p;
    p.x = static_cast<i32>(x), p.y = static_cast<i32>(y), p.w = static_cast<i32>(w),
    p.h = static_cast<i32>(h);
    // The sums are 64-bit because x and w come straight from the file and could overflow 32 bits.
    // With x = 1023, w = 1 is accepted and w = 2 reaches 1025 and is refused.
    if (!member(t, "src_hex") || p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0 || i64(p.x) + p.w > 1024 ||
        i64(p.y) + p.h > 512)
        return;
    const toml::value *repl = member(t, g_lang + "_hex");
    if (!repl) repl = member(t, "en_hex");
    if (!repl) return;
    const size_t n = size_t(p.w) * size_t(p.h);
    p.src = pixels(*member(t, "src_hex"));
    p.repl = pixels(*repl);
    // The VRAM pass indexes both vectors by row * w + col with no check of its own, so each must
    // hold exactly w * h pixels. A 2 by 3 patch needs 6 pixels, which is 24 hex digits.
    if (p.src.size() != n || p.repl.size() != n) return;
    st.patches.push_back(std::move(p));
}

void stage_sep(const toml::table &t, Staged &st) {
    u32 addr = 0;
    if (int_member(t, "addr", addr) && addr != 0) st.seps.push_back({addr, false});
}

// Each element of the root array name through its reader; an element that is not a table is the
// library's type error, which makes the whole file bad.
void stage_array(const toml::table &root, const char *name, void (*read)(const toml::table &, Staged &),
                 Staged &st) {
    // A missing array, or a value of another type under that name, adds nothing and leaves the
    // file good.
    const toml::value *arr = member(root, name);
    if (!arr || !arr->is_array()) return;
    for (const toml::value &e : arr->as_array())
        read(e.as_table(), st);
}

void skipped(const fs::path &file, const std::string &why) {
    // Only the first line of the reason is kept, so each skipped file takes one line of output.
    // Without a newline, find returns npos and substr takes the whole text.
    const std::string line = why.substr(0, why.find('\n'));
    std::fprintf(stderr, "[xlate] skipped %s: %s\n", file.string().c_str(), line.c_str());
}

// The comparison is exact, so "JP" or "OFF" would count as a language to apply.
bool applies(const std::string &lang) { return !(lang.empty() || lang == "off" || lang == "jp"); }

} // namespace

std::vector<u8> hex_to_bytes(std::string_view s) {
    std::vector<u8> out;
    if (s.size() < 2) return out;
    out.reserve(s.size() / 2);
    // The bound i + 1 keeps the pair inside the string: "8F4" gives the single byte 0x8F.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<u8>(hi << 4 | lo));
    }
    return out;
}

// "3412" becomes the bytes 0x34, 0x12 and then the halfword 0x1234.
std::vector<u16> hex_to_halfwords(std::string_view s) {
    const std::vector<u8> b = hex_to_bytes(s);
    std::vector<u16> out;
    if (b.size() % 2 != 0) return out;
    out.reserve(b.size() / 2);
    for (size_t i = 0; i < b.size(); i += 2)
        out.push_back(static_cast<u16>(b[i] | b[i + 1] << 8));
    return out;
}

// g_mtx is not recursive, so nothing called from here may lock it again.
void load_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_vram_patch_n = g_msg_inplace_pending = g_msg_sep_pending = 0;
    // The marks are cleared here because the early return below never reaches the pass that
    // recomputes them.
    for (auto &kv : g_inv)
        kv.second.in_table = false;

    std::error_code ec;
    const fs::path dir(g_dir);
    if (g_dir.empty() || !fs::exists(dir, ec)) {
        g_apply_armed = false;
        road_follow_flags();
        return;
    }
    const bool apply = applies(g_lang);

    // The listing's order is the platform's: sorted, a later name wins a repeated source. What is
    // not a folder is listed, links and FIFOs too, for the reader to refuse by name.
    std::vector<std::string> names;
    // The error_code forms do not throw on a file system error: a listing that fails midway ends
    // the loop, and the names found so far are still loaded.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate code, so that failing to get one name's type does not end the listing through
        // ec.
        std::error_code type_ec;
        if (!fs::is_directory(it->symlink_status(type_ec)) && it->path().extension().string() == ".toml")
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());

    size_t entries = 0, files = 0;
    for (const std::string &name : names) {
        const fs::path file = dir / name;
        // The size is tested before the read, so an oversized file is never brought into memory.
        // When file_size fails it returns the greatest value, which would pass for too large; the
        // test of ec after it leaves such a file to the reader, which reports the real reason.
        if (fs::is_regular_file(fs::symlink_status(file, ec)) && fs::file_size(file, ec) > kMaxTableBytes &&
            !ec) {
            skipped(file, "larger than 16 MiB");
            continue;
        }
        Staged st;
        try {
            // Only what lies in the folder itself is read: a link in it leads anywhere.
            const toml::value root = VelkarothV4::read_config_toml(file, dir);
            const toml::table &t = root.as_table();
            stage_array(t, "entry", stage_entry, st);
            // Entries are staged even when nothing will be applied, because the in_table marks of
            // captured texts depend on them.
            if (apply) {
                stage_array(t, "glyph_label", stage_label, st);
                stage_array(t, "vram_patch", stage_patch, st);
                stage_array(t, "msg_sep", stage_sep, st);
            }
        } catch (const std::exception &e) {
            skipped(file, e.what());
            continue;
        }
        // Reached only when no reader threw. Files come in sorted order, so for a repeated key the
        // entry merged last stays.
        for (auto &[key, entry] : st.entries)
            g_table.insert_or_assign(key, std::move(entry));
        // Repeats are included, so the reported number can be greater than the size of g_table.
        entries += st.entries.size();
        std::move(st.labels.begin(), st.labels.end(), std::back_inserter(g_glyph_labels));
        std::move(st.patches.begin(), st.patches.end(), std::back_inserter(g_vram_patches));
        std::move(st.msgs.begin(), st.msgs.end(), std::back_inserter(g_msg_inplace));
        std::move(st.seps.begin(), st.seps.end(), std::back_inserter(g_msg_seps));
        ++files;
    }

    g_glyph_pending = static_cast<i32>(g_glyph_labels.size());
    g_vram_patch_n = static_cast<i32>(g_vram_patches.size());
    g_msg_inplace_pending = static_cast<i32>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<i32>(g_msg_seps.size());
    // Stays off when every list is empty, which lets the upload hook return before it locks.
    g_apply_armed = apply && !(g_table.empty() && g_glyph_labels.empty() && g_vram_patches.empty() &&
                               g_msg_inplace.empty() && g_msg_seps.empty());
    road_follow_flags();
    for (auto &kv : g_inv)
        kv.second.in_table = g_table.count(kv.first) != 0;
    std::fprintf(
        stderr,
        "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
        "file(s) in %s (lang=%s apply=%s)\n",
        entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), files, g_dir.c_str(),
        g_lang.c_str(), g_apply_armed ? "on" : "off");
}

} // namespace text_xlate_detail

using namespace text_xlate_detail;

extern "C" void text_xlate_init(const char *base_dir, const char *language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const char *env = std::getenv("PSX_LANG");
    // PSX_LANG outranks the argument. An unset or empty value on both sides keeps the current
    // language, as an empty base_dir keeps the current folder.
    if (env && *env)
        g_lang = env;
    else if (language && *language)
        g_lang = language;
    if (base_dir && *base_dir) g_dir = (fs::path(base_dir) / "translations").string();
    const char *capture = std::getenv("PSX_XLATE_CAPTURE");
    // Only the first character counts; anything but '1' or '0' there leaves capture as it was.
    if (capture && capture[0] == '1')
        g_capture_on = true;
    else if (capture && capture[0] == '0')
        g_capture_on = false;
    road_follow_flags();
    load_tables_locked();
}

extern "C" void text_xlate_set_language(const char *code) {
    const char *env = std::getenv("PSX_LANG");
    // With PSX_LANG set, code has no effect. A null code without it becomes the empty string,
    // which loads the entries but applies nothing.
    const std::string want = env && *env ? env : code ? code : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    // The same language again does not reload, so changed files are not picked up this way.
    if (want == g_lang) return;
    g_lang = want;
    load_tables_locked();
}

extern "C" void text_xlate_test_support_reset(void) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lang = "en";
    g_dir.clear();
    g_table.clear();
    g_inv.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_capture_on = false;
    g_apply_armed = false;
    g_calls = 0;
    g_hits = 0;
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    std::fill(std::begin(g_scratch_ring), std::end(g_scratch_ring), 0u);
    g_scratch_pos = 0;
    rewrite_env_forget();
    // Comes after both flags are cleared, so the road switch ends at 0.
    road_follow_flags();
}
