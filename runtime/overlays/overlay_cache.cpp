// The shard cache: its folder layout, shard file names, the .ranges manifests beside them, the
// BIOS-resident marker, and the scan that builds the cache index and the lazy index from them.
// Every malformed file leaves its region to the interpreter with one last message; nothing here
// deletes or rewrites a shard.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "overlay_autocompile.h"
#include "overlay_internal.h"
#include "platform.h"

namespace ovl {

// Builds the index of shards on disk. scan_cache_dir lists the gcc and tcc tag folders into
// s_cache_idx, the ABI sweep drops entries that do not fit this build, and each survivor's
// manifest is parsed into records for the lazy index. The lazy index is given array positions, so
// the sweep, which moves entries, must be over before it is filled. load_bios_resident_shards uses
// the flags and counts that the scan left behind. Messages share one buffer, where a newer text
// replaces the older one.
CacheEntry s_cache_idx[kCacheCap];
int s_cache_idx_count;
char s_last_msg[256];

namespace {

constexpr const char *kArch = "linux-x64";
constexpr const char *kSuffix = ".so";
constexpr int kCodegenVersion = 18;
constexpr u32 kCodegenHash = 0x1bf58ed4u;
constexpr const char *kResidentText = "velkaroth bios resident shard v1";
// A manifest line is refused when more than 128 bytes precede its first carriage return, or its
// end if it has none, and also when it is longer than 159 bytes in all. The kept buffer therefore
// holds the whole of each line that gets parsed.
constexpr int kManLineKeep = 159;
constexpr int kManLineMax = 128;

bool ends_with(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A path without the suffix comes back unchanged. "x/a.so" becomes "x/a", to which the manifest
// and marker extensions are added.
std::string base_of(const char *shard_path) {
    std::string p = shard_path;
    if (ends_with(p, kSuffix)) p.resize(p.size() - std::strlen(kSuffix));
    return p;
}

// The carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
bool is_blank(u8 c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line reader's state: one manifest, read in one pass.
struct ManParse {
    std::vector<ManRecord> recs;
    bool error = false;
    bool seen_s = false, seen_p = false, header = false;
    // This segment applies when the manifest has no S line.
    u32 segment = 0x80000000u;
    u64 pair = 0;
    int provenance = 0;
};

// Up to `want` hex numbers after the record letter; each at most max_digits[i] digits. false on
// anything but exactly `want` well-formed numbers followed by blanks.
bool read_numbers(const char *s, int len, int i, int want, const int *max_digits, u64 *out) {
    int got = 0;
    while (true) {
        while (i < len && is_blank(static_cast<u8>(s[i])))
            ++i;
        if (i >= len) break;
        // A further token after the wanted count fails the line, just as too few do at the end.
        if (got == want) return false;
        int digits = 0;
        u64 v = 0;
        while (i < len && !is_blank(static_cast<u8>(s[i]))) {
            const int h = hex_value(static_cast<u8>(s[i]));
            if (h < 0) return false;
            // A very long token may shift its upper digits out of v, but the digit count still
            // grows and the test after the loop refuses it: with a limit of 8, nine digits fail.
            v = (v << 4) | static_cast<u64>(h);
            ++digits;
            ++i;
        }
        if (digits < 1 || digits > max_digits[got]) return false;
        out[got++] = v;
    }
    return got == want;
}

// Sorts a line by its first non-blank letter: S sets the segment, P the pair id, F opens a record
// and R adds a range to the latest record. Other letters are ignored, and so is a word such as
// "From", because no blank follows its first letter. A malformed line of the four kinds sets
// error, which rejects the whole manifest.
void manifest_line(ManParse &m, const char *s, int len) {
    int body = len;
    if (body > 0 && s[body - 1] == '\r') --body;
    static const char kHeader[] = "# velkaroth overlay provenance ";
    // The prefix is 31 characters and each known word 9, hence a body of 40 once a trailing
    // carriage return is left out.
    if (len >= 31 && std::memcmp(s, kHeader, 31) == 0 && body > 30) {
        // A second header sets -1 even if it repeats the first, as does an unknown word. Neither
        // sets error, so the records stay usable.
        if (m.header)
            m.provenance = -1;
        else if (body == 40 && std::memcmp(s + 31, "hosted-v1", 9) == 0)
            m.provenance = 1;
        else if (body == 40 && std::memcmp(s + 31, "orphan-v1", 9) == 0)
            m.provenance = 2;
        else
            m.provenance = -1;
        m.header = true;
        return;
    }
    int i = 0;
    while (i < len && is_blank(static_cast<u8>(s[i])))
        ++i;
    if (i >= len) return;
    const char kind = s[i];
    if (kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') return;
    if (i + 1 < len && !is_blank(static_cast<u8>(s[i + 1]))) return;
    u64 v[2] = {};
    switch (kind) {
    case 'S': {
        static const int d[] = {8};
        // The segment may be given once and only before the first F line, because each entry is
        // compared with the segment known at that moment.
        if (!read_numbers(s, len, i + 1, 1, d, v) || !m.recs.empty() || m.seen_s ||
            (v[0] != 0 && v[0] != 0x80000000u && v[0] != 0xA0000000u)) {
            m.error = true;
            return;
        }
        m.seen_s = true;
        m.segment = static_cast<u32>(v[0]);
        return;
    }
    case 'P': {
        static const int d[] = {16};
        if (!read_numbers(s, len, i + 1, 1, d, v) || m.seen_p) {
            m.error = true;
            return;
        }
        m.seen_p = true;
        m.pair = v[0];
        return;
    }
    case 'F': {
        static const int d[] = {8, 8};
        if (!read_numbers(s, len, i + 1, 2, d, v) || static_cast<int>(m.recs.size()) >= kCandCap) {
            m.error = true;
            return;
        }
        ManRecord r{};
        r.entry = static_cast<u32>(v[0]);
        r.crc = static_cast<u32>(v[1]);
        r.valid = 1;
        // With the default segment, entry 0x80012340 passes, while 0x00012340 needs an earlier "S
        // 0" line.
        if ((r.entry & 0xE0000000u) != m.segment) m.error = true;
        m.recs.push_back(r);
        return;
    }
    default: {
        static const int d[] = {8, 8};
        if (!read_numbers(s, len, i + 1, 2, d, v)) {
            m.error = true;
            return;
        }
        // A well-formed R line ahead of the first F line has no record to join and is dropped
        // without an error.
        if (m.recs.empty()) return;
        ManRecord &r = m.recs.back();
        if (r.n >= kMaxRanges || v[1] == 0) {
            m.error = true;
            return;
        }
        r.start[r.n] = static_cast<u32>(v[0]);
        r.len[r.n] = static_cast<u32>(v[1]);
        r.n++;
        return;
    }
    }
}

// Decides over the whole manifest once the last line is read. An empty manifest fails, and one bad
// record rejects all the others with it.
bool manifest_complete(const ManParse &m) {
    if (m.error || m.recs.empty() || !man_structurally_valid(&m.recs.back())) return false;
    std::vector<u32> entries;
    entries.reserve(m.recs.size());
    for (const ManRecord &r : m.recs) {
        if (r.n < 1) return false;
        // Dropping the top three bits lets an entry be compared with ranges from another segment:
        // 0xA0010000 and 0x80010000 both become 0x00010000.
        const u32 e29 = r.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int k = 0; k < r.n; ++k) {
            const u32 s29 = r.start[k] & 0x1FFFFFFFu;
            // Comparing the length with the room above the start avoids a sum that could wrap in
            // 32 bits.
            if (s29 > 0x7FFFFFu || r.len[k] > kRamMax - s29) return false;
            if (e29 >= s29 && e29 - s29 < r.len[k]) inside = true;
        }
        if (!inside) return false;
        entries.push_back(e29);
    }
    // Sorting brings equal entries together, so one neighbour test finds any entry that is listed
    // twice.
    std::sort(entries.begin(), entries.end());
    return std::adjacent_find(entries.begin(), entries.end()) == entries.end();
}

// [SECTION] Scan ---------------------------------------------------------------------------

std::string join(const std::string &a, const char *b) { return a + "/" + b; }

std::string dir_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(".");
}

// Adds the shards of one folder to the index; a folder that cannot be opened simply adds none.
// Entries indexed by an earlier scan are kept and not added twice.
void scan_one_cache_dir(const std::string &folder, int tier) {
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        u32 a, b;
        if (name.find('_') == std::string::npos || !ends_with(name, kSuffix)) continue;
        if (!psx_overlay_cache_name_parse(name.c_str(), &a, &b)) continue;
        names.push_back(name);
    }
    closedir(d);
    // readdir promises no order. Sorting makes the index order, and the choice of shards that
    // still fit under the cap, depend on the names alone.
    std::sort(names.begin(), names.end());
    const u32 segment = folder_segment(folder.c_str());
    for (const std::string &name : names) {
        if (s_cache_idx_count >= kCacheCap) {
            loader_log(
                "*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xe2\x80\x94 their regions "
                "will run interpreted. Raise CACHE_IDX_CAP.",
                kCacheCap, folder.c_str());
            return;
        }
        const std::string path = join(folder, name.c_str());
        // A path that would be cut by the fixed field in the entry is skipped, since a shortened
        // path would name another file.
        if (path.size() >= kPathMax || cache_find(path.c_str()) >= 0) continue;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        CacheEntry &c = s_cache_idx[s_cache_idx_count++];
        // The slot may still hold an entry that was swapped away or left by a reset, which lowers
        // the count without clearing the array.
        std::memset(&c, 0, sizeof c);
        psx_overlay_cache_name_parse(name.c_str(), &c.region, &c.key);
        c.segment = segment;
        // Seconds and nanoseconds merge into one number: 2 s and 5 ns give 2000000005.
        c.mtime = static_cast<u64>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<u64>(st.st_mtim.tv_nsec);
        c.tier = static_cast<u8>(tier);
        c.loaded_snap = -1;
        std::snprintf(c.path, sizeof c.path, "%s", path.c_str());
        c.resident = cache_path_is_bios_resident(c.path);
    }
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Opens each indexed shard of exactly this folder and drops those that fail to open, lack
// overlay_abi or return a number other than kAbi. A folder with no rejects gets a stamp named
// after the ABI, and later scans that find it skip the loading.
void abi_preflight_sweep(const std::string &folder) {
    char stamp[kPathMax + 32];
    std::snprintf(stamp, sizeof stamp, "%s/.abi_%08x.ok", folder.c_str(), kAbi);
    if (file_exists(stamp)) return;
    int rejected = 0, kept = 0;
    for (int i = 0; i < s_cache_idx_count;) {
        CacheEntry &c = s_cache_idx[i];
        if (dir_of(c.path) != folder) {
            ++i;
            continue;
        }
        bool ok = false;
        Library lib;
        if (loader_library_open(c.path, lib, false)) {
            auto abi = reinterpret_cast<int (*)(void)>(library_symbol(lib.handle, "overlay_abi"));
            ok = abi && static_cast<u32>(abi()) == kAbi;
            library_release(lib);
        }
        if (ok) {
            ++kept;
            ++i;
            continue;
        }
        ++rejected;
        // The last entry fills the gap and i stays put, so the moved entry is examined next. With
        // 5 entries, rejecting number 1 moves number 4 there and leaves 4 entries.
        c = s_cache_idx[--s_cache_idx_count];
    }
    if (rejected) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, folder.c_str());
        // Rejected files stay on disk and the next scan lists them again, so the folder must not
        // be stamped.
        return;
    }
    std::string err;
    Velkaroth::platform::write_file_durable(stamp, std::string_view(), err);
}

// The tag folder itself holds the 0x80000000 shards, and its two subfolders those for 0 and
// 0xA0000000. Each sweep follows its own scan because it looks only at entries already indexed.
void scan_tier_cache_dirs(const char *tier_name, int tier) {
    const std::string tag = tag_dir(tier_name);
    scan_one_cache_dir(tag, tier);
    abi_preflight_sweep(tag);
    for (const char *seg : {"seg-kuseg", "seg-kseg1"}) {
        const std::string sub = join(tag, seg);
        scan_one_cache_dir(sub, tier);
        abi_preflight_sweep(sub);
    }
}

// Searches the sibling folders whose names start with "cg" for at least one shard. The caller uses
// it when nothing at all was indexed, to tell a cache built under another tag from an empty one.
void warn_on_cgtag_mismatch(const char *tier_name) {
    const std::string tag = tag_dir(tier_name);
    const std::string expected = tag.substr(tag.rfind('/') + 1);
    const std::string arch_dir = tag.substr(0, tag.rfind('/'));
    DIR *d = opendir(arch_dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("cg", 0) != 0 || name == expected) continue;
        found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (const std::string &name : found) {
        // A plain file whose name starts with "cg" fails to open as a folder and is passed over.
        DIR *sub = opendir(join(arch_dir, name.c_str()).c_str());
        if (!sub) continue;
        bool any = false;
        while (const dirent *e = readdir(sub)) {
            const std::string f = e->d_name;
            if (f.find('_') != std::string::npos && ends_with(f, kSuffix)) any = true;
        }
        closedir(sub);
        if (any)
            loader_log(
                "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                "--recompiler/--runtime-include "
                "to match THIS build's framework.",
                tier_name, expected.c_str(), tier_name, name.c_str());
    }
}

void print_inventory() {
    if (!env_set("PSX_OVERLAY_CACHE_INVENTORY")) return;
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                 s_cache_idx_count, kArch);
    for (int i = 0; i < s_cache_idx_count; ++i) {
        const CacheEntry &c = s_cache_idx[i];
        const char *slash = std::strrchr(c.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : c.path,
                     c.region, c.indexed_count, c.resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

} // namespace

// [SECTION] Helpers shared by the loader ---------------------------------------------------

void loader_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 255 characters is cut. overlay_loader_last_msg hands out this same buffer, so
    // its contents change with the next message.
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
}

// Only the first character is tested: "0" and "01" count as off, "no" as on.
int env_set(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

// Base 0 accepts prefixes, so "0x10" gives 16 and "010" gives 8. An unset or empty variable
// returns 0 and leaves *out as it was, which lets the caller preload a default.
int env_number(const char *name, u32 *out) {
    const char *v = std::getenv(name);
    if (!v || !*v) return 0;
    *out = static_cast<u32>(std::strtoul(v, nullptr, 0));
    return 1;
}

// The last component joins the codegen version, the codegen hash and the config hash, so a change
// in any of them leads to another folder and the old shards are no longer listed. The tier is an
// earlier component, which makes the last one equal for gcc and tcc.
std::string tag_dir(const char *tier_name) {
    char buf[kPathMax];
    std::snprintf(buf, sizeof buf, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", s_cache_root, s_game_id, tier_name,
                  kArch, kCodegenVersion, kCodegenHash, s_config_hash, 0u);
    return buf;
}

} // namespace ovl

std::string overlay_loader_tag_name() {
    const std::string tag = ovl::tag_dir("gcc");
    return tag.substr(tag.rfind('/') + 1);
}

namespace ovl {

std::string manifest_path_of(const char *shard_path) { return base_of(shard_path) + ".ranges"; }

// A string shorter than eight digits fails at its terminator, so nothing past it is read. *out is
// written only on success.
int parse_hex8(const char *text, u32 *out) {
    u32 v = 0;
    for (int i = 0; i < 8; ++i) {
        const int h = hex_value(static_cast<u8>(text[i]));
        if (h < 0) return 0;
        v = (v << 4) | static_cast<u32>(h);
    }
    *out = v;
    return 1;
}

// Only the last path component counts, in either letter case. "seg-kuseg" gives 0 and "seg-kseg1"
// gives 0xA0000000; other names, the tag folder's included, give 0x80000000.
u32 folder_segment(const char *folder_path) {
    const char *slash = std::strrchr(folder_path, '/');
    const char *name = slash ? slash + 1 : folder_path;
    if (std::strlen(name) != 9 || strncasecmp(name, "seg-kseg", 8) != 0) {
        if (std::strlen(name) == 9 && strcasecmp(name, "seg-kuseg") == 0) return 0;
        return 0x80000000u;
    }
    return (name[8] == '1') ? 0xA0000000u : 0x80000000u;
}

u32 path_dir_segment(const char *file_path) { return folder_segment(dir_of(file_path).c_str()); }

int cache_find(const char *path) {
    for (int i = 0; i < s_cache_idx_count; ++i)
        if (std::strcmp(s_cache_idx[i].path, path) == 0) return i;
    return -1;
}

// Checks one record by itself. The entry may lie in any of the three segments, but range starts
// are written as 0x80000000 addresses, so both are reduced to 23-bit offsets before they are
// compared.
int man_structurally_valid(const ManRecord *r) {
    if (!r->valid || r->n < 1 || r->n > kMaxRanges) return 0;
    const u32 seg = r->entry & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
    // The entry must fall in the first 8 MiB of its segment and on a word boundary.
    if ((r->entry & 0x1F800000u) || (r->entry & 3u)) return 0;
    const u32 e23 = r->entry & 0x7FFFFFu;
    bool entry_inside = false;
    for (int k = 0; k < r->n; ++k) {
        const u32 s = r->start[k], l = r->len[k];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) || l < 4 || (l & 3u)) return 0;
        const u32 s23 = s & 0x7FFFFFu;
        if (l > kRamMax - s23) return 0;
        for (int j = 0; j < k; ++j) {
            const u32 t23 = r->start[j] & 0x7FFFFFu;
            // Ends are exclusive: a range at 0x1000 of length 0x100 may be followed by one at
            // 0x1100, but not by one at 0x10FC.
            if (s23 < t23 + r->len[j] && t23 < s23 + l) return 0;
        }
        // The entry may be at most the last word of the range. For start 0xF000 and length 0x2000
        // that word is 0x10FFC, so 0x10000 is inside.
        if (e23 >= s23 && e23 <= s23 + l - 4) entry_inside = true;
    }
    return entry_inside ? 1 : 0;
}

// Returns a malloc'd array that the caller must free, or null if the file cannot be read or is
// rejected. The outputs get their defaults first and real values only on success, so a null result
// leaves the count at 0.
ManRecord *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                          u32 *segment) {
    *count = 0;
    *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (has_pair) *has_pair = 0;
    if (provenance) *provenance = 0;
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    ManParse m;
    char line[kManLineKeep + 1];
    int kept = 0, total = 0, before_cr = -1;
    bool line_bad = false;
    auto finish = [&] {
        // With a carriage return the 128-byte limit covers only the text before it; total goes on
        // counting bytes that no longer fit in the buffer, which is how an overlong line is
        // noticed.
        const int head = before_cr < 0 ? total : before_cr;
        if (total > kManLineKeep || head > kManLineMax) line_bad = true;
        if (line_bad)
            m.error = true;
        else if (!m.error)
            manifest_line(m, line, kept);
        kept = total = 0;
        before_cr = -1;
        line_bad = false;
    };
    u8 buf[65536];
    size_t got;
    bool pending = false;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const u8 b = buf[i];
            if (b == '\n') {
                finish();
                pending = false;
                continue;
            }
            pending = true;
            // A zero or non-ASCII byte spoils the manifest wherever it stands, even in a line that
            // would otherwise be ignored.
            if (b == 0 || b >= 0x80) line_bad = true;
            if (b == '\r' && before_cr < 0) before_cr = total;
            if (kept < kManLineKeep) line[kept++] = static_cast<char>(b);
            ++total;
        }
    }
    // A last line without a newline still counts, while a file that ends in a newline gets no
    // extra empty line.
    if (pending) finish();
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok || !manifest_complete(m)) return nullptr;
    auto *out = static_cast<ManRecord *>(std::malloc(m.recs.size() * sizeof(ManRecord)));
    if (!out) return nullptr;
    std::memcpy(out, m.recs.data(), m.recs.size() * sizeof(ManRecord));
    *count = static_cast<int>(m.recs.size());
    *segment = m.segment;
    if (pair_id) *pair_id = m.pair;
    if (has_pair) *has_pair = m.seen_p ? 1 : 0;
    if (provenance) *provenance = m.provenance;
    return out;
}

// Can run again over a filled index: known entries stay, and the lazy index is cleared and rebuilt
// from all of them. gcc is scanned first and so gets its slots first when the array fills up.
void scan_cache_dir() {
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    // Entries kept from an earlier scan were not visited again, and their marker file may have
    // come or gone since.
    for (int i = 0; i < s_cache_idx_count; ++i)
        s_cache_idx[i].resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    lazy_clear();
    bool overflow = false;
    for (int i = 0; i < s_cache_idx_count; ++i) {
        CacheEntry &c = s_cache_idx[i];
        c.man_count = 0;
        c.indexed = 0;
        c.indexed_count = 0;
        c.loaded_snap = -1;
        c.loaded_flag = 0;
        // Once the lazy index is full no more manifests are read, but the loop goes on so that the
        // counts of the remaining entries are still reset.
        if (overflow) continue;
        int n = 0;
        u32 seg = 0;
        ManRecord *recs =
            parse_manifest(manifest_path_of(c.path).c_str(), &n, nullptr, nullptr, nullptr, &seg);
        if (!recs) continue;
        // A shard in seg-kseg1 whose manifest has no S line ends here, as 0x80000000 differs from
        // 0xA0000000.
        if (seg != c.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                       manifest_path_of(c.path).c_str(), seg, c.segment);
            std::free(recs);
            continue;
        }
        c.indexed = 1;
        c.man_count = n;
        for (int k = 0; k < n && !overflow; ++k)
            if (recs[k].valid && recs[k].n >= 1 && !lazy_index_record(i, &recs[k])) overflow = true;
        std::free(recs);
    }
    for (int ci = 0; ci < s_cand_n; ++ci)
        mark_exact(s_cand[ci].entry);
    if (s_cache_idx_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    print_inventory();
}

void load_bios_resident_shards() {
    int shards = 0, cands = 0;
    for (int i = 0; i < s_cache_idx_count; ++i) {
        const CacheEntry &c = s_cache_idx[i];
        // Equal counts mean that each record reached the lazy index. A shard with 12 records of
        // which 9 were indexed is not preloaded.
        if (!c.resident || c.man_count < 1 || c.man_count != c.indexed_count || c.suppressed ||
            path_loaded(c.path))
            continue;
        const int r = load_one_dll(c.path, nullptr);
        if (r > 0) {
            ++shards;
            cands += r;
        }
    }
    if (shards) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

int cache_path_is_bios_resident(const char *path) {
    if (!path) return 0;
    const std::string p = path;
    if (p.size() < std::strlen(kSuffix) || !ends_with(p, kSuffix)) return 0;
    FILE *f = std::fopen((base_of(path) + ".resident").c_str(), "rb");
    if (!f) return 0;
    char buf[256];
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    const size_t t = std::strlen(kResidentText);
    // The text may stand anywhere in the first 255 bytes, so a line before or after it does no
    // harm.
    for (size_t i = 0; i + t <= n; ++i)
        if (std::memcmp(buf + i, kResidentText, t) == 0) return 1;
    return 0;
}

void reset_cache() {
    s_cache_idx_count = 0;
    s_last_msg[0] = '\0';
}

} // namespace ovl

using namespace ovl;

extern "C" {

// Accepts two or three groups of eight hex digits joined by underscores, such as
// "80010000_1234abcd.so" with 17 + 3 characters. The length is settled first, which keeps the
// fixed offsets inside the string. A third group must be well formed but is not returned, and
// either output may be null.
int psx_overlay_cache_name_parse(const char *name, u32 *first, u32 *second) {
    if (!name) return 0;
    const size_t len = std::strlen(name), suffix = std::strlen(kSuffix);
    if (len != 17 + suffix && len != 26 + suffix) return 0;
    if (std::strcmp(name + len - suffix, kSuffix) != 0) return 0;
    u32 a, b, c;
    if (!parse_hex8(name, &a) || name[8] != '_' || !parse_hex8(name + 9, &b)) return 0;
    if (len == 26 + suffix && (name[17] != '_' || !parse_hex8(name + 18, &c))) return 0;
    if (first) *first = a;
    if (second) *second = b;
    return 1;
}

u32 overlay_loader_codegen_hash(void) { return kCodegenHash; }
const char *overlay_loader_arch_abi(void) { return kArch; }
const char *overlay_loader_last_msg(void) { return s_last_msg; }

} // extern "C"
