// Private to the configuration readers: the entry points that take parsed TOML values, the shared
// helpers for typed look-ups and messages, and the table readers that load_game_config chains.
#ifndef PSX_CONFIG_TOML_H
#define PSX_CONFIG_TOML_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config.h"

namespace VelkarothV4 {

RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root);
double toml_number(const toml::value &table, const std::string &key);
// Reads and checks one [[widescreen.cull.sxy]] entry. used holds the masked addresses (AND
// 0x1FFFFFFC) taken by earlier entries of the same file; every address of the entry is added.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value &entry, const std::string &path,
                                          std::set<uint32_t> &used);

namespace config_detail {

// TOML nested deeper than this is refused before the library sees it: its parser, copies and
// destructors recurse once per level.
constexpr size_t kMaxTomlNesting = 64;
// Configuration files are small; anything larger is not one.
constexpr uint64_t kMaxConfigBytes = 64ull << 20;
// The library's cost grows with the square of a line's length (each value on a line copies the
// line); real lines are a few hundred bytes, a long site list a few thousand.
constexpr size_t kMaxTomlLineBytes = 32u << 10;

// The deepest nesting of tables, arrays and inline tables in text, counting dotted key parts as
// tables; stops counting once the depth passes limit.
size_t toml_nesting_depth(std::string_view text, size_t limit);

// The dotted key at t[i], each part bare, "basic" (escapes decoded) or 'literal', so that two
// spellings of one key compare equal; i is left after it and the blanks that follow. false when
// no key part is there.
bool toml_key_path(std::string_view t, size_t &i, std::vector<std::string> &path);

// The first key of text that goes into an array defined empty before it (as "a.b" in `a = []`
// then `[a.b]`), with that array's key; the TOML library cannot take such a document.
std::optional<std::pair<std::string, std::string>> toml_key_through_empty_array(std::string_view text);

using VelkarothV4::valid_utf8;

// Parses text as TOML (comments discarded). A syntax error, a line longer than kMaxTomlLineBytes,
// text that is not UTF-8, nesting deeper than kMaxTomlNesting, or a key into an empty array, is the
// library's syntax_error; name appears in its message.
toml::value parse_toml_text(const std::string &text, const std::string &name);

// Reads a whole configuration file, which must be a regular file (a FIFO or a device would block
// or never end); false with a message naming the path in err.
bool read_config_text(const std::filesystem::path &path, std::string &text, std::string &err,
                      const std::filesystem::path &confined_to = {});

// Whether a durable write may replace file (symbolic links followed): a missing file may be made;
// an existing one must be a regular file with a write permission bit, or the rename would replace
// what the user protected (the mode is judged, not access, which the superuser always has). false
// with the reason, naming the path, in err.
bool config_file_replaceable(const std::filesystem::path &file, std::string &err);

// Replaces file with text durably, through symbolic links (the file they name is replaced and the
// links stay), when config_file_replaceable allows it; false with the reason in err.
bool write_config_file(const std::filesystem::path &file, std::string_view text, std::string &err);

// Text from a TOML file is UTF-8.
inline std::filesystem::path utf8_path(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The narrow text of a path, as every message shows it.
inline std::string path_text(const std::filesystem::path &p) { return p.string(); }

[[noreturn]] inline void fail(const std::string &message) { throw std::runtime_error(message); }

template <typename... Args> [[noreturn]] void failf(fmt::format_string<Args...> f, Args &&...args) {
    throw std::runtime_error(fmt::format(f, std::forward<Args>(args)...));
}

// Each byte through tolower in the default locale, so only ASCII letters change.
std::string lowered(std::string text);

// The physical site address: the KUSEG, KSEG0 and KSEG1 views of one location are one site.
constexpr uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }
// At most 0xBFFFFFFF with none of 0x1F800000 set: below 8 MiB physical.
constexpr bool main_ram_site(uint32_t address) {
    return address <= 0xBFFFFFFFu && (address & 0x1F800000u) == 0;
}

// Instruction fields.
constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
constexpr uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31; }
constexpr uint32_t funct_of(uint32_t w) { return w & 63; }
constexpr uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// Typed look-ups; wrong types and missing required keys are the library's own errors.
// v itself, after the library's own type error when it is not a table.
inline const toml::value &require_table(const toml::value &v) {
    (void)v.as_table();
    return v;
}
inline bool has(const toml::value &table, const char *key) { return table.contains(key); }
inline const toml::value &at(const toml::value &table, const char *key) { return toml::find(table, key); }
inline std::string str_at(const toml::value &table, const char *key) {
    return toml::find<std::string>(table, key);
}
inline bool bool_at(const toml::value &table, const char *key) { return toml::find<bool>(table, key); }
inline int64_t int_at(const toml::value &table, const char *key) { return toml::find<int64_t>(table, key); }
uint32_t hex_at(const toml::value &table, const char *key, const std::string &field);
std::vector<uint32_t> hex_list_at(const toml::value &table, const char *key, const std::string &field);
std::vector<std::string> str_list_at(const toml::value &table, const char *key);

// What the game.toml readers share while one file is read.
struct GameReadContext {
    const toml::value &root;
    GameConfig &cfg;
    std::string path;       // config_path as text; messages begin with it
    std::string image_text; // exe or rom as written, for the default output stem
};

void read_game_table(GameReadContext &ctx);
void read_netplay_table(GameReadContext &ctx);
void read_recompiler_settings(GameReadContext &ctx);
void read_data_shards(GameReadContext &ctx);
void read_recompiler_lists(GameReadContext &ctx);
void read_vsync_query(GameReadContext &ctx);
void read_widescreen_tables(GameReadContext &ctx);
void read_widescreen_cull(GameReadContext &ctx, const toml::value &cull);
void read_aspect_cone(GameReadContext &ctx, const toml::value &cone);
void read_widescreen_extra_tables(GameReadContext &ctx, const toml::value &ws);
void read_draw_distance(GameReadContext &ctx);
void read_quality(GameReadContext &ctx);
void read_mod_immediate(GameReadContext &ctx);

// The runtime tables, one reader each, in the order parse_runtime_block visits them.
void read_localization_table(const toml::value &t, RuntimeConfig &rc);
void read_runtime_table(const toml::value &t, RuntimeConfig &rc, const std::filesystem::path &project_root);
void read_quenlo_timing_table(const toml::value &t, RuntimeConfig &rc);
void read_timing_table(const toml::value &t, RuntimeConfig &rc);
void read_video_table(const toml::value &t, RuntimeConfig &rc, const std::filesystem::path &project_root);
void read_launcher_table(const toml::value &t, RuntimeConfig &rc);
void read_audio_table(const toml::value &t, RuntimeConfig &rc);
void read_controller_table(const toml::value &t, RuntimeConfig &rc);

// The per-player keys of settings.toml's [controller] table; index 0 is player 1.
inline constexpr const char *kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
inline constexpr const char *kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                               "p5_analog"};
inline constexpr const char *kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
inline constexpr const char *kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                           "p5_deadzone"};

// The host shell's BIOS image lookup; the path as given until the shell provides it.
std::filesystem::path bios_rom_lookup(const std::filesystem::path &configured);

} // namespace config_detail
} // namespace VelkarothV4

#endif
