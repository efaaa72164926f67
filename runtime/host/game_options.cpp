// Persistent game options: option values the game keeps in guest RAM, remembered across runs in a
// small text file. At exit each option's bytes are read from RAM and written out; on the next run
// the saved value is handed back when the game makes the option's initial store (the store the
// instruction at the option's store site makes, which the bus hands over). A value loaded
// from the file stays the one to keep until that store has happened, so quitting early never
// overwrites good values with the zeros of a game that has not set them up yet. Also the program's
// atomic file writer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "host.h"
#include "platform.h"

namespace {

struct Option {
    u32 address;
    int size; // 1 or 2
    char name[32];
    i32 min, max;
    u32 saved;
    bool accepted;   // the file supplied a value in range
    bool store_seen; // the game's initial store of the option has run
    u32 store_pc;    // the instruction that makes that store; 0: none given
};

Option s_opts[GAME_OPTIONS_MAX];
int s_count;
char s_path[1024];
struct Stats {
    int fopen, matched, rejected, version_rejected, have_file;
} s_stats;

bool same_word(u32 a, u32 b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// An options file holds a line per option; anything this large is not one.
constexpr uint64_t kOptionsFileMax = 1u << 20;

void load_file() {
    std::vector<uint8_t> bytes;
    std::string why;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(s_path, kOptionsFileMax, bytes, why, &status)) {
        if (status != Velkaroth::platform::ReadStatus::not_found)
            std::fprintf(stderr, "velkaroth: game options not read (%s); the game's own values stay\n",
                         why.c_str());
        return;
    }
    s_stats.fopen = 1;
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        char line[256];
        std::snprintf(line, sizeof line, "%.*s", int(std::min<size_t>(end - at, sizeof line - 1)),
                      text.data() + at);
        at = end + 1;
        if (line[0] == '#' || line[0] == '\r' || line[0] == '\0') continue;
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const long long v = std::strtoll(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (v > 1) {
                s_stats.version_rejected = 1;
                for (int i = 0; i < s_count; ++i)
                    s_opts[i].accepted = false;
                s_stats.matched = 0;
                break;
            }
            continue;
        }
        for (int i = 0; i < s_count; ++i) {
            Option &o = s_opts[i];
            if (std::strcmp(o.name, line) != 0) continue;
            if (v < o.min || v > o.max) {
                ++s_stats.rejected;
            } else {
                o.saved = static_cast<u32>(v);
                o.accepted = true;
                ++s_stats.matched;
            }
            break;
        }
    }
    s_stats.have_file = s_stats.matched > 0;
}

u32 read_ram_value(const Option &o) {
    u32 v = 0;
    for (int b = 0; b < o.size; ++b)
        v |= static_cast<u32>(psx_read_byte(o.address + static_cast<u32>(b))) << (8 * b);
    return v;
}

// What the file keeps for an option: its loaded value until the game's own store has run.
u32 value_to_keep(const Option &o) { return o.accepted && !o.store_seen ? o.saved : read_ram_value(o); }

// A guest store the bus hands over because it lands in a store site's page: each option whose
// site made it and whose bytes it covers takes the value psx_game_option_store gives.
u32 store_site_rewrite(u32 pc, u32 off, u32 value, u32 width) {
    for (int i = 0; i < s_count; ++i) {
        const Option &o = s_opts[i];
        if (!o.store_pc || !same_word(o.store_pc, pc)) continue;
        const u32 at = o.address & 0x1FFFFFFFu & g_psx_ram_mask;
        if (at < off || at + static_cast<u32>(o.size) > off + width) continue;
        const u32 shift = 8 * (at - off), mask = (o.size == 2 ? 0xFFFFu : 0xFFu) << shift;
        const u32 v = psx_game_option_store(o.address, (value & mask) >> shift);
        value = (value & ~mask) | ((v << shift) & mask);
    }
    return value;
}

} // namespace

namespace psx {

bool atomic_write_file(const std::filesystem::path &target, std::string_view bytes, std::string *error) {
    auto fail = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    if (!target.has_filename()) return fail("destination has no filename");
    Velkaroth::platform::DurableWriteOptions opt;
    opt.attempts = 1;
    opt.temp_name = [](const std::filesystem::path &t) {
        std::filesystem::path p = t;
        p += "." + std::to_string(Velkaroth::platform::current_process_id()) + ".tmp";
        return p;
    };
    const std::span<const u8> part(reinterpret_cast<const u8 *>(bytes.data()), bytes.size());
    std::string err;
    if (Velkaroth::platform::write_file_durable(target, std::span(&part, 1), opt, err)) return true;
    return fail(err.rfind("cannot replace", 0) == 0 ? "atomic replace failed" : "temporary write failed");
}

} // namespace psx

extern "C" {

int game_options_configure(const char *path, const u32 *addresses, const int *sizes, const char *const *names,
                           const i32 *minimums, const i32 *maximums, int count) {
    s_count = 0;
    memory_set_store_rewrite(nullptr, nullptr, 0);
    if (!path || count <= 0 || !addresses || !sizes) return 0;
    if (count > GAME_OPTIONS_MAX) count = GAME_OPTIONS_MAX;
    std::snprintf(s_path, sizeof s_path, "%s", path);
    s_stats = {};
    for (int i = 0; i < count; ++i) {
        Option &o = s_opts[i];
        o = {};
        o.address = addresses[i];
        o.size = sizes[i] == 2 ? 2 : 1;
        std::snprintf(o.name, sizeof o.name, "%s", names && names[i] && *names[i] ? names[i] : "f");
        o.min = minimums ? minimums[i] : INT32_MIN;
        o.max = maximums ? maximums[i] : INT32_MAX;
    }
    s_count = count;
    load_file();
    return s_count;
}

int game_options_set_store_sites(const u32 *store_pcs, int count) {
    u32 watched[2 * GAME_OPTIONS_MAX];
    int n = 0, sites = 0;
    for (int i = 0; i < s_count; ++i) {
        Option &o = s_opts[i];
        o.store_pc = store_pcs && i < count ? store_pcs[i] : 0;
        if (!o.store_pc) continue;
        ++sites;
        watched[n++] = o.address;
        watched[n++] = o.address + static_cast<u32>(o.size) - 1; // a halfword may cross a page
    }
    memory_set_store_rewrite(sites ? store_site_rewrite : nullptr, watched, n);
    return sites;
}

u32 psx_game_option_store(u32 address, u32 value) {
    for (int i = 0; i < s_count; ++i) {
        Option &o = s_opts[i];
        if (!same_word(o.address, address)) continue;
        o.store_seen = true;
        return o.accepted ? o.saved : value;
    }
    return value;
}

void game_options_save_now(void) {
    if (s_count == 0) return;
    u32 values[GAME_OPTIONS_MAX];
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
        values[i] = value_to_keep(s_opts[i]);
        any = any || values[i] != 0;
    }
    if (!any && !s_stats.have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";
    for (int i = 0; i < s_count; ++i)
        text += std::string(s_opts[i].name) + "=" + std::to_string(values[i]) + "\n";
    psx::atomic_write_file(s_path, text, nullptr);
}

int game_options_debug_json(char *buf, size_t size) {
    std::string path(s_path);
    for (char &c : path)
        if (c == '\\') c = '/';
    char head[1400];
    std::snprintf(head, sizeof head,
                  "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                  "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
                  s_count, s_stats.have_file, s_stats.fopen, s_stats.matched, s_stats.rejected,
                  s_stats.version_rejected, 1, path.c_str());
    std::string out = head;
    for (int i = 0; i < s_count; ++i) {
        const Option &o = s_opts[i];
        char field[256];
        std::snprintf(field, sizeof field,
                      "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                      "\"valid\":%d,\"cur\":%u}",
                      i ? "," : "", o.name, o.address, o.size, o.min, o.max, o.saved, o.accepted ? 1 : 0,
                      read_ram_value(o));
        out += field;
    }
    out += "]}";
    if (buf && size) std::snprintf(buf, size, "%s", out.c_str());
    return static_cast<int>(out.size());
}

} // extern "C"
