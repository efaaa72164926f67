// The runtime settings of game.toml: the reading frame that visits the eight runtime tables in a
// fixed order, the number helper they share, and the [runtime] table with its warm CD routes.
#include <cstdio>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

// Lets a setting be written as 2 or 2.0 with the same result. A value that is neither integer nor
// float is left to as_floating to reject.
double toml_number(const toml::value &table, const std::string &key) {
    const toml::value &v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

namespace config_detail {

namespace {

// Shared by the two range checks of read_region_floor; the offending value is appended after the
// colon.
constexpr const char *kRegionFloorMessage =
    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";

// Serves both the single-table and the list spelling; the label tells the user which one is at
// fault. The route is built in a local and joins rc only after every check has passed.
void read_warm_route(const toml::value &route, const std::string &label, RuntimeConfig &rc) {
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    const int64_t arm = int_at(route, "arm_lba");
    // The range is tested on the 64-bit value before narrowing; otherwise 4294967296 would quietly
    // become 0.
    if (arm < 0 || arm > 0x7FFFFFFF) failf("{} arm_lba out of range: {}", label, arm);
    r.arm_lba = static_cast<int32_t>(arm);
    const toml::array &lbas = at(route, "lbas").as_array();
    // Refusing an empty list also keeps the lbas.front() calls below valid, for this route and for
    // those already stored.
    if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
    for (const toml::value &e : lbas) {
        const int64_t lba = toml::get<int64_t>(e);
        if (lba < 0 || lba > 0x7FFFFFFF) failf("{} LBA out of range: {}", label, lba);
        r.lbas.push_back(static_cast<int32_t>(lba));
    }
    if (has(route, "instant_max_per_frame")) {
        const int64_t m = int_at(route, "instant_max_per_frame");
        // When the key is absent the route keeps the default of its struct.
        if (m < 1 || m > 4096) failf("{} instant_max_per_frame out of range (1..4096): {}", label, m);
        r.instant_max_per_frame = static_cast<int32_t>(m);
    }
    // Two routes clash when both the arm LBA and the first target agree, whatever follows. Arm 100
    // with [200, 201] and arm 100 with [200, 300] clash; arm 100 with [201] does not. Routes from
    // the single-table form are compared too.
    for (const RuntimeConfig::WarmCdRoute &old : rc.warm_cd_routes)
        if (old.arm_lba == r.arm_lba && old.lbas.front() == r.lbas.front())
            failf("{} duplicates route arm {} / first LBA {}", label, r.arm_lba, r.lbas.front());
    rc.warm_cd_routes.push_back(std::move(r));
}

// The folder is created under the project by the capture code, so it must not point elsewhere.
void check_project_relative(const std::string &text, const char *name) {
    // A TOML string can contain a NUL through an escape, and a C path would end there, so the
    // folder used could differ from the one checked.
    if (text.find('\0') != std::string::npos) failf("{} must not contain a NUL byte", name);
    if (!text.empty()) {
        // Both separators and the drive form are refused on every platform, so a file is judged
        // alike everywhere. "C:captures", which has no root directory, is caught by the drive test
        // as well.
        const bool rooted = text[0] == '/' || text[0] == '\\';
        const bool drive = text.size() >= 2 && text[1] == ':' &&
                           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
        if (rooted || drive) failf("{} must be project-relative", name);
    }
    size_t start = 0;
    // The loop runs one step past the end so that the last component is checked too; the size test
    // comes first, so text[i] is not read there.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            // Whole components are compared: "a/../b" is refused although it would stay inside,
            // while "..cache" is an ordinary name and passes.
            if (text.compare(start, i - start, "..") == 0) failf("{} must stay inside the project", name);
            start = i + 1;
        }
    }
}

// Accepts hexadecimal text or a TOML integer and returns the address as written, segment bits
// included; only the range check works on the physical part.
uint32_t read_region_floor(const toml::value &v) {
    uint32_t a = 0;
    if (v.is_string()) {
        // parse_hex holds the value to 32 bits itself, so only the integer form needs its own
        // range test.
        a = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const int64_t x = v.as_integer();
        if (x < 0 || x > 0xFFFFFFFFll) fail(fmt::format("{}{}", kRegionFloorMessage, x));
        a = static_cast<uint32_t>(x);
    }
    // The mask drops the segment bits and the low 16 bits, so the check works in 64 KiB steps.
    // 0x80012345 gives 0x10000 and passes, 0x807FFFFF gives 0x7F0000 and passes, 0x8000FFFF gives
    // 0 and is refused.
    const uint32_t window = a & 0x1FFF0000u;
    if (window < 0x10000u || window > 0x7F0000u) fail(fmt::format("{}0x{:08X}", kRegionFloorMessage, a));
    return a;
}

} // namespace

// An absent key leaves its field in rc untouched. Fields assigned as a pair with true also record
// that the file set them, so a written value equal to the default can still be told from no value.
void read_runtime_table(const toml::value &t, RuntimeConfig &rc, const fs::path &project_root) {
    if (has(t, "language")) rc.language = str_at(t, "language");
    if (has(t, "debug_port")) {
        const int64_t port = int_at(t, "debug_port");
        // Checked before the cast to 16 bits, which would turn 65536 into 0. Zero itself is
        // accepted.
        if (port < 0 || port > 65535) failf("[runtime] debug_port out of range (0..65535): {}", port);
        rc.debug_port = {true, static_cast<uint16_t>(port)};
    }
    if (has(t, "window_title")) rc.window_title = {true, str_at(t, "window_title")};
    if (has(t, "controller")) {
        const std::string word = lowered(str_at(t, "controller"));
        if (word != "digital" && word != "dualshock")
            failf("[runtime] controller must be 'digital' or 'dualshock', got '{}'", word);
        // The lower-cased word is what gets stored, so later comparisons need only the two
        // spellings tested above.
        rc.controller = {true, word};
    }
    if (has(t, "memcard_dir"))
        rc.memcard_dir = {true, host_resolve(project_root, utf8_path(str_at(t, "memcard_dir")))};
    if (has(t, "disc_speed")) rc.disc_speed = {true, str_at(t, "disc_speed")};
    if (has(t, "instant_max_per_frame")) {
        const int64_t m = int_at(t, "instant_max_per_frame");
        if (m < 1 || m > 4096) failf("[runtime] instant_max_per_frame out of range (1..4096): {}", m);
        rc.instant_max_per_frame = {true, static_cast<int32_t>(m)};
    }
    if (has(t, "warm_cd_route")) {
        // The old spelling only draws a warning and still takes effect. It is read before the
        // list, so if the list repeats its route, the message names the list entry.
        std::fputs(
            "velkaroth: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
            stderr);
        read_warm_route(at(t, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (has(t, "warm_cd_routes")) {
        const toml::value &list = at(t, "warm_cd_routes");
        if (!list.is_array() || list.as_array().empty() || list.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const toml::array &routes = list.as_array();
        // All entries are checked for being tables before the first one is read, so a mixed list
        // fails on its type rather than on a detail of an earlier route.
        for (const toml::value &r : routes)
            if (!r.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
        // Entries are numbered from 0 in the messages.
        for (size_t i = 0; i < routes.size(); ++i)
            read_warm_route(routes[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
    }
    // Each row ties a key to a plain bool member, and one loop reads them all. Switches that also
    // record whether they were set, such as turbo_loads, do not fit this type and are read
    // separately below.
    const struct {
        const char *key;
        bool RuntimeConfig::*field;
    } kFlags[] = {
        {"fast_boot", &RuntimeConfig::fast_boot},
        {"openbios", &RuntimeConfig::openbios},
        {"bios_hle", &RuntimeConfig::bios_hle},
        {"bios_hle_keep_intro", &RuntimeConfig::bios_hle_keep_intro},
        {"hide_hidden_mod_features", &RuntimeConfig::hide_hidden_mod_features},
        {"hle_scheduler", &RuntimeConfig::hle_scheduler},
        {"overlay_cache", &RuntimeConfig::overlay_cache},
        {"overlay_capture_history", &RuntimeConfig::overlay_capture_history},
    };
    for (const auto &f : kFlags)
        if (has(t, f.key)) rc.*f.field = bool_at(t, f.key);
    if (has(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = str_at(t, "overlay_capture_persist_dir");
        // The text is stored as written and not resolved against project_root here, unlike
        // memcard_dir; the check is what confines it to the project.
        check_project_relative(rc.overlay_capture_persist_dir, "runtime.overlay_capture_persist_dir");
    }
    if (has(t, "turbo_loads")) rc.turbo_loads = {true, bool_at(t, "turbo_loads")};
    if (has(t, "offer_turbo_loads")) rc.offer_turbo_loads = {true, bool_at(t, "offer_turbo_loads")};
    if (has(t, "turbo_audio_sink")) rc.turbo_audio_sink = bool_at(t, "turbo_audio_sink");
    if (has(t, "idle_skip_store_counters"))
        rc.idle_skip_store_counters = bool_at(t, "idle_skip_store_counters");
    if (has(t, "idle_skip_store_counter_sites"))
        rc.idle_skip_store_counter_sites =
            hex_list_at(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites");
    if (has(t, "idle_skip")) rc.idle_skip = bool_at(t, "idle_skip");
    if (has(t, "overlay_autocompile_cmd")) {
        const std::string cmd = str_at(t, "overlay_autocompile_cmd");
        // An empty command counts as not set: the flag stays false, so writing "" has the same
        // meaning as having no command.
        rc.overlay_autocompile_cmd = {!cmd.empty(), cmd};
    }
    if (has(t, "overlay_autocompile_cmd_tcc")) {
        const std::string cmd = str_at(t, "overlay_autocompile_cmd_tcc");
        rc.overlay_autocompile_cmd_tcc = {!cmd.empty(), cmd};
    }
    if (has(t, "overlay_backend")) rc.overlay_backend = str_at(t, "overlay_backend");
    // The raw TOML value is passed on, not a string, because read_region_floor chooses its parsing
    // by the value's type.
    if (has(t, "overlay_region_floor"))
        rc.overlay_region_floor = {true, read_region_floor(at(t, "overlay_region_floor"))};
    if (has(t, "overlay_native_block"))
        rc.overlay_native_block = hex_list_at(t, "overlay_native_block", "runtime.overlay_native_block");
}

} // namespace config_detail

// Starts from a default RuntimeConfig, so a file with none of these tables is valid. All readers
// fill the same object in turn; if two of them write one field, the later table wins, and the
// order also decides which error is seen first.
RuntimeConfig parse_runtime_block(const toml::value &root, const fs::path &project_root) {
    RuntimeConfig rc;
    if (has(root, "localization")) read_localization_table(at(root, "localization"), rc);
    // Only this reader and the one for [video] receive the project root, which they need for
    // settings that name paths.
    if (has(root, "runtime")) read_runtime_table(at(root, "runtime"), rc, project_root);
    if (has(root, "quenlo_timing")) read_quenlo_timing_table(at(root, "quenlo_timing"), rc);
    if (has(root, "timing")) read_timing_table(at(root, "timing"), rc);
    if (has(root, "video")) read_video_table(at(root, "video"), rc, project_root);
    if (has(root, "launcher")) read_launcher_table(at(root, "launcher"), rc);
    if (has(root, "audio")) read_audio_table(at(root, "audio"), rc);
    if (has(root, "controller")) read_controller_table(at(root, "controller"), rc);
    return rc;
}

} // namespace VelkarothV4
