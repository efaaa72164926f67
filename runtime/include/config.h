/* Configuration files: the readers and writers of game.toml, settings.toml, game_options.toml and
 * BIOS profiles, the records they fill, and the path and number helpers they share.
 *
 * Index
 *   [SECTION] Value types              settings with presence flags, aspect ratios
 *   [SECTION] Paths and numbers        lexical absolute test, resolving, hexadecimal text
 *   [SECTION] Project root             where the relative paths of a file are resolved
 *   [SECTION] Runtime settings         RuntimeConfig and the runtime tables of game.toml
 *   [SECTION] Small parsers            resolution words, aspect ratios, pad modes, device words
 *   [SECTION] Game description         GameConfig, its site records and load_game_config
 *   [SECTION] Overlay config hash      the gc field of the native-overlay cache folder
 *   [SECTION] User settings            UserSettings, its reader and writer, the game.toml edit
 *   [SECTION] Game options             game_options.toml
 *   [SECTION] BIOS profile             BiosConfig and load_bios_config
 *   [SECTION] Guarded reading          read_config_toml, for readers outside this subsystem
 *   [SECTION] C entry points           psx_ir_parse, psx_ir_label_for
 *
 * The strict readers (game.toml, game_options.toml, BIOS profiles) throw std::runtime_error with
 * one message per rule and let the TOML library's own errors through; the settings reader never
 * throws for a bad file. None of them keeps state between calls.
 */
#ifndef PSX_CONFIG_H
#define PSX_CONFIG_H

#include "psx_types.h"

#ifdef __cplusplus
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <toml.hpp>

namespace VelkarothV4 {

/* [SECTION] Value types -------------------------------------------------------------------- */
// A value with a presence flag. The value holds its default while present is false, so a reader
// that ignores the flag still sees the default.
template <typename T> struct Setting {
    bool present = false;
    T value{};
    bool operator==(const Setting &) const = default;
};

// N values with their presence flags, the flags first; index 0 is player 1.
template <typename T, size_t N> struct SettingArray {
    std::array<bool, N> present{};
    std::array<T, N> value{};
    bool operator==(const SettingArray &) const = default;
};

// W:H with the width term first; both 1..99 and no narrower than 4:3, no wider than 32:9 once read.
struct AspectRatio {
    int32_t w = 4;
    int32_t h = 3;
    bool operator==(const AspectRatio &) const = default;
};

/* [SECTION] Paths and numbers -------------------------------------------------------------- */
// Absolute by the Windows rules (drive with root directory, \\server or //server prefix) on every
// platform, and on POSIX also a leading '/'. Touches no file.
bool host_path_is_absolute(const std::filesystem::path &p);
// p when absolute by the test above, else the standard absolute form; failures only through ec.
std::filesystem::path host_absolute(const std::filesystem::path &p, std::error_code &ec);
// p when absolute, else base / p, made absolute against the working folder (throws on failure).
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);
// One 32-bit hexadecimal number: blanks, a sign, an optional 0x, digits, then the end or a blank.
// Throws "config field '<field>': expected hex string, got '<text>' (<reason>)".
uint32_t parse_hex(const std::string &text, const std::string &field);
// p relative to folder when p is an absolute path inside folder, else p unchanged. Never throws
// for file-system reasons.
std::filesystem::path relative_to_folder(const std::filesystem::path &p, const std::filesystem::path &folder);

/* [SECTION] Project root ------------------------------------------------------------------- */
// The folder of file when it holds licenses/velkaroth-LICENSE, else the nearest of it and its seven
// ancestors holding .gitignore, .git or CMakeLists.txt, else the folder of file. Always absolute;
// file-system errors other than a missing entry propagate.
std::filesystem::path find_project_root(const std::filesystem::path &file);

/* [SECTION] Runtime settings --------------------------------------------------------------- */
// The settings of game.toml that configure the running game. Built once per read of game.toml;
// after a successful read every range of the runtime tables holds for every key that was given,
// warm_cd_routes holds at most 17 routes with no two sharing arm LBA and first LBA, and
// guest_cycle_scale_gate holds at most 8 predicates.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;  // never empty in languages
        std::string label; // the code when the file gave no label
        bool operator==(const LanguageOption &) const = default;
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;                // 0..0x7FFFFFFF
        std::vector<int32_t> lbas;          // 1..64 entries, each 0..0x7FFFFFFF
        int32_t instant_max_per_frame = 32; // 1..4096
        bool operator==(const WarmCdRoute &) const = default;
    };
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0; // aligned to size, main RAM
        uint32_t size = 4; // 1, 2 or 4
        uint32_t mask = 0xFFFFFFFF;
        uint32_t value = 0;
        bool operator==(const GuestCycleScaleGatePred &) const = default;
    };

    Setting<uint16_t> debug_port;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    Setting<std::string> window_title;
    Setting<std::string> controller;            // "digital" or "dualshock"
    Setting<std::filesystem::path> memcard_dir; // resolved against the project root
    Setting<std::string> disc_speed;
    Setting<int32_t> instant_max_per_frame;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir; // project-relative, kept as written
    Setting<bool> turbo_loads;
    Setting<bool> offer_turbo_loads;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    Setting<std::string> overlay_autocompile_cmd;     // present only when not empty
    Setting<std::string> overlay_autocompile_cmd_tcc; // present only when not empty
    std::string overlay_backend;
    Setting<uint32_t> overlay_region_floor; // as written, segment and low bits kept
    std::vector<uint32_t> overlay_native_block;
    bool has_quenlo_timing = false;
    std::string timing_mode = "stock";
    int32_t extra_early = 0; // 0..60
    int32_t extra_late = 0;  // 0..60
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0; // 0 not set, 1 native, -1 display, -2 auto, else lines
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t match_display_max_lines = 0;
    int32_t supersample_disable_at_lines = 0;
    int32_t window_width = 0; // 0 not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0; // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    int32_t supersample = 1000;    // thousandths
    int32_t texture_filtering = 0; // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter = 0;        // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;          // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    Setting<double> pgxp_tolerance{false, 0.5};
    Setting<bool> pgxp_position_fallback{false, true};
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0; // 0 off, 1 mipmap
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1; // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0; // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0; // 0 redraw, 1 reprojection
    int32_t guest_cycle_scale = 1;       // 1..64
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1; // 0 off, 1 on, 2 variable refresh, -1 adaptive
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0; // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4; // vblanks
    AspectRatio aspect_ratio;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool pad_modes_set = false;
    int32_t p1_mode = 1; // 1 analog, 2 digital
    int32_t p2_mode = 1;
    Setting<std::string> p1_device; // present only when not empty
    Setting<std::string> p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    Setting<int32_t> deadzone;
    Setting<int32_t> multitap_port{false, 1};
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    Setting<bool> multitap_analog{false, true};
    Setting<bool> multitap{false, true};
    bool legacy_pad_config = false;
    Setting<int32_t> anti_deadzone;
    bool operator==(const RuntimeConfig &) const = default;
};

// parse_runtime_block, toml_number and parse_sxy_cull_site take parsed TOML values; they are
// declared in runtime/config/config_toml.h so that this header does not pull in the TOML library.

/* [SECTION] Small parsers ------------------------------------------------------------------ */
// true and both terms written when text is a valid W:H; never throws.
bool parse_aspect_ratio(const std::string &text, int &w, int &h);
// game.toml form: "digital" 2, "analog" 1, "hybrid" throws, any other word fallback (any case).
int pad_mode_from_string(const std::string &word, int fallback);
// settings.toml form: the same, except that "hybrid" gives 1.
int pad_mode_from_settings_string(const std::string &word, int fallback);
std::string pad_mode_to_string(int mode);                       // "digital" for 2, else "analog"
std::string normalize_launcher_device(const std::string &text); // trimmed, ASCII lower case
int launcher_source_from_device(const std::string &text);       // 0 none, 1 keyboard, 2 other
std::string derive_out_stem(const std::string &file_name);      // drops one .bin or .exe suffix

/* [SECTION] Game description --------------------------------------------------------------- */
// Addresses and instruction words in every record below are kept as written, never reduced to
// physical addresses; lists keep file order.
struct RecompilerPatch {
    std::string id;       // not empty, unique in the file
    uint32_t address = 0; // instruction-aligned; unique by physical address
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
    bool operator==(const RecompilerPatch &) const = default;
};

struct DrawDistanceClampSite {
    uint32_t address = 0;  // instruction-aligned, unique by physical address
    uint32_t expected = 0; // an ALU instruction that reads reg
    int32_t reg = 0;       // 1..31
    int32_t max = 0;
    bool operator==(const DrawDistanceClampSite &) const = default;
};

struct ModImmediateSite {
    uint32_t address = 0;         // aligned main-RAM site
    uint32_t expected = 0;        // I-type ALU, load or store
    int32_t group = 0;            // 0..63
    std::vector<uint16_t> values; // 1..15 entries, low 16 bits of each value
    bool operator==(const ModImmediateSite &) const = default;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0; // LUI, or ADDIU/ORI rt,$zero,imm with rt and imm non-zero
    bool operator==(const WidescreenSignedBoundSite &) const = default;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;    // BLTZ reg or BNE reg,$zero, reg non-zero
    uint32_t reject_mask = 0; // non-zero
    bool operator==(const WidescreenMaskedRejectSite &) const = default;
};

struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0; // SLTU rd,rs,rt with non-zero registers
    bool operator==(const WidescreenPackedXSite &) const = default;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0; // SLT, SLTU, SLTI or SLTIU
    int32_t result = 0;    // 0 or 1
    bool operator==(const WidescreenCullKeepSite &) const = default;
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;   // SLT or SLTU
    uint32_t operand = 0;    // 0 rs, 1 rt
    int32_t half_extent = 0; // 1..1024
    bool operator==(const WidescreenCullScaleSite &) const = default;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0; // ADDI/ADDIU rt,$zero,imm with imm 1..1023
    bool operator==(const WidescreenAngleSite &) const = default;
};

// One AND fold chain: the three lists hold exactly kind entries each.
struct WidescreenSxyCullSite {
    uint32_t kind = 0;                    // 3 tri, 4 quad
    std::vector<uint32_t> fold_addresses; // ascending, in the segment of the first
    std::vector<uint32_t> fold_expected;
    std::vector<int32_t> vertex_regs; // distinct, 1..31
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
    bool operator==(const WidescreenSxyCullSite &) const = default;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;        // SLTI or SLT
    int32_t cosine_threshold = 0; // 1..1023
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
    bool operator==(const WidescreenAspectConeSite &) const = default;
};

// Everything game.toml says about the game. Owns all its text, paths and lists; built once at
// start-up and read-only afterwards. Numbers absent from the file are 0 and flags false unless
// a default is given.
struct GameConfig {
    // Identity and program image.
    std::filesystem::path config_path; // absolute; shown by every message
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;

    // Disc.
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1; // lower case

    // Netplay disc rules and split-screen viewport ([netplay]).
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;               // lower case
    std::vector<std::string> required_disc_fps; // lower case
    std::string local_viewport;                 // "" or "vertical_split"
    std::string local_viewport_aspect;          // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;        // "", "native_wide", "projection"
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // Code generation ([recompiler]).
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image"; // or "reachable"
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    RuntimeConfig runtime;

    // The first widescreen fields.
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_in_place = false;     // auto_ui_anchor "in_place"
    bool auto_ui_proportional = false; // auto_ui_size "proportional"

    // Code-generation and mod lists.
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // Load acceleration ([load_accel.vsync_query]).
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> vsync_query_event_horizon_sites;
    std::vector<uint32_t> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;

    // Widescreen site lists and settings.
    std::vector<uint32_t> bias_sites;
    std::vector<uint32_t> bias_lower_sites;
    std::vector<uint32_t> range_sites;
    std::vector<uint32_t> a1_sites;
    std::vector<uint32_t> screen_x_sites;
    std::vector<uint32_t> slti_sites;
    std::vector<uint32_t> slti_lower_sites;
    std::vector<uint32_t> bltz_sites;
    std::vector<uint32_t> negsub_sites;
    std::vector<uint32_t> vxrange_sites;
    std::vector<uint32_t> depth_sites;
    std::vector<uint32_t> plane_nx_sites;
    std::vector<uint32_t> xclip_load_sites;
    std::vector<uint32_t> nclip_keep_sites;
    std::vector<uint32_t> nclip_exact_sites;
    std::vector<uint32_t> branch_keep_sites;
    std::vector<WidescreenCullKeepSite> keep_sites;
    std::vector<WidescreenSxyCullSite> sxy_sites; // at most 64
    std::vector<WidescreenCullScaleSite> scale_sites;
    std::vector<WidescreenAngleSite> angle_sites;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t forward_addr = 0;                        // halfword-aligned
    std::array<uint32_t, 3> forward_offsets{0, 2, 4}; // X, Z, Y: a permutation of 0, 2, 4
    uint32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<uint32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
    int32_t guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
    std::vector<uint32_t> screen_w_imms{320, 321};
    std::vector<uint32_t> screen_h_imms{224, 241};
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0; // below hi when given
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0; // 0 or 100..400
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
    bool offer = true;
    bool offer_vulkan = false; // the [video] key of the same name
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    uint32_t layer_base = 0x800971F8;
    uint32_t ring_base = 0x800A21B8;
    uint32_t map_size_addr = 0x800CD338;
    uint32_t layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64; // a power of two
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
    std::vector<uint32_t> bgez_sites;
    std::vector<uint32_t> clip_edge_x_load_sites;
    uint32_t clip_edge_width = 0;                                // 0 or 1..1024
    std::vector<WidescreenMaskedRejectSite> masked_reject_sites; // at most 256

    // Patch-site tables.
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;

    std::vector<WidescreenPackedXSite> packed_x_sites; // at most 256
    bool operator==(const GameConfig &) const = default;
};

// Reads game.toml (absolute, or relative to the working folder) into a filled record. Throws at
// the first problem; nothing is returned then and nothing outside the call changes.
GameConfig load_game_config(const std::filesystem::path &game_toml);

// Whether word is an ALU instruction that reads general register reg (1..31).
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);
// Why a mod immediate site is invalid, or an empty text when it is valid.
std::string mod_immediate_site_error(const ModImmediateSite &site);

/* [SECTION] Overlay config hash ------------------------------------------------------------ */
// The running state: FNV-1a steps from 0x8FA669A6. The byte sequence it is fed is a persisted
// format: the value names cache folders across runs and builds.
struct ConfigHash {
    uint32_t value = 0x8FA669A6;

    void byte(uint8_t b) { value = (value ^ b) * 0x01000193u; }
    void name(const char *text); // the characters, then a zero byte
    void word(uint32_t w);       // four bytes, least significant first
    void flag(bool f) { word(f ? 1u : 0u); }
    void words(const char *list_name, std::vector<uint32_t> list); // sorted, repeats removed
};

uint32_t overlay_codegen_config_hash(const GameConfig &config);

/* [SECTION] User settings ------------------------------------------------------------------ */
// The user's own preferences from settings.toml. Apart from parse_error every setting is a
// presence flag and a value; only present settings are written back.
struct UserSettings {
    UserSettings();
    UserSettings(const UserSettings &other);
    UserSettings &operator=(const UserSettings &other);
    ~UserSettings();

    bool parse_error = false; // the file exists but could not be read or parsed
    Setting<int32_t> renderer{false, 1};
    Setting<int32_t> window_width{false, 1280};
    Setting<double> fov_scale{false, 1.0};
    Setting<bool> auto_skip_fmv;
    Setting<bool> turbo_loads; // read, never written back
    Setting<bool> fast_boot;
    Setting<bool> bios_hle;
    Setting<int32_t> fullscreen; // 0..2
    Setting<bool> low_latency_input{false, true};
    Setting<bool> render_thread;
    Setting<bool> present_thread;
    Setting<bool> frame_generation;
    Setting<int32_t> vsync{false, 1};
    Setting<bool> frame_interpolation;
    Setting<int32_t> frame_interpolation_fps;
    Setting<bool> skip_launcher;
    Setting<bool> freeze_heartbeat;
    Setting<std::string> player_name;
    Setting<std::string> lobby_url;
    Setting<AspectRatio> aspect_ratio;
    Setting<bool> adaptive_view;
    Setting<int32_t> rewind_pad{false, 1272};
    Setting<int32_t> save_state_menu_pad{false, 2040};
    Setting<int32_t> fast_forward_pad{false, 1528};
    Setting<double> fast_forward_speed{false, 4.0}; // 1.0..5.0, one decimal
    Setting<bool> fast_forward_mode;                // true toggle, false hold
    Setting<int32_t> fast_forward_toggle_pad;
    Setting<std::filesystem::path> bios_path; // as written: relative to settings.toml's folder
    Setting<std::filesystem::path> disc_path;
    Setting<int32_t> disc_selected{false, 1}; // 1-based
    Setting<std::filesystem::path> memcard_dir;
    Setting<std::filesystem::path> card1;
    Setting<std::filesystem::path> card2;
    Setting<bool> enable1{false, true};
    Setting<bool> enable2{false, true};
    SettingArray<std::string, 5> pad_device{{}, {"keyboard", "none", "none", "none", "none"}};
    SettingArray<int32_t, 5> pad_mode{{}, {1, 1, 1, 1, 1}};
    SettingArray<int32_t, 5> pad_deadzone{{}, {3277, 3277, 3277, 3277, 3277}};
    Setting<int32_t> deadzone{false, 3277};
    Setting<bool> multitap{false, true};
    Setting<bool> multitap_analog{false, true};
    Setting<bool> jogcon_force_feedback;
    Setting<std::string> language{false, "en"};
    Setting<std::string> timing_mode{false, "stock"};
    Setting<int32_t> extra_early;
    Setting<int32_t> extra_late;
    bool operator==(const UserSettings &) const = default;
};

// Defaults for a missing file or an empty path; a file that cannot be read or parsed gives the
// defaults with parse_error set. Single bad keys are skipped. Never throws for the file's sake.
UserSettings load_user_settings(const std::filesystem::path &file);
// Writes the present settings in the fixed layout, replacing file durably; a record with
// parse_error set first keeps the unreadable file as <file>.bak, or <file>.bak.1 to .bak.99 when
// that name is taken. Refuses a file that is write-protected or not a regular file. true when the
// file was replaced; otherwise false with the reason on standard error.
bool save_user_settings(const std::filesystem::path &file, const UserSettings &s);
// Sets key = value in the [controller] table of a game.toml by editing its lines, keeping every
// other line and its line ending. false for a null, empty or non-bare key, an unreadable file, a
// file that defines the table or key in a form this edit does not handle, a write-protected file,
// or a failed write; each but the key's with the reason on standard error.
bool upsert_game_toml_controller_bool(const std::filesystem::path &file, const char *key, bool value);

/* [SECTION] Game options ------------------------------------------------------------------- */
struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 0; // 1 or 2
    uint32_t init_store_pc = 0;
    bool has_range = false; // max was given
    int64_t min = 0;        // min <= max when has_range
    int64_t max = 0;
    bool operator==(const GameOption &) const = default;
};

struct GameOptions {
    std::vector<GameOption> options; // file order
    ~GameOptions();
    bool operator==(const GameOptions &) const = default;
};

// An empty list for an empty path or a missing file; throws on a malformed file or entry.
GameOptions load_game_options(const std::filesystem::path &file);

/* [SECTION] BIOS profile ------------------------------------------------------------------- */
struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
    bool operator==(const BiosVectorTable &) const = default;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
    bool operator==(const BiosAlias &) const = default;
};

struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false; // dispatch_key "ram" (true) or "rom"
    bool kernel_bless = false;
    bool operator==(const BiosAddrCopy &) const = default;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    int32_t resume = 0; // 0 jalr, 1 fallthrough, 2 none
    bool operator==(const BiosInstallSlot &) const = default;
};

// One console BIOS image described the way game.toml describes the game.
struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;  // non-zero enables the boot-skip
    uint32_t deliver_event_ret = 0; // non-zero enables the kernel-call tier
    bool operator==(const BiosConfig &) const = default;
};

BiosConfig load_bios_config(const std::filesystem::path &file);

/* [SECTION] Guarded reading ---------------------------------------------------------------- */
// A configuration file parsed as TOML (comments discarded) with the guards of every reader above:
// a regular file of at most 64 MiB, lines of at most 32 KiB, UTF-8, nesting of at most 64 levels.
// Throws std::runtime_error when the file cannot be read and toml::syntax_error for text that the
// guards or the library refuse; both messages name the path. A folder in confined_to keeps the read
// inside it, following no link below it (the platform reader's confinement).
toml::value read_config_toml(const std::filesystem::path &file,
                             const std::filesystem::path &confined_to = {});
// The same with a cap of max_bytes instead of 64 MiB, for files that are smaller by their nature.
toml::value read_config_toml(const std::filesystem::path &file, uint64_t max_bytes);
// The guards and the parse over text already in memory; name stands for the file in messages.
toml::value parse_config_toml_text(const std::string &text, const std::string &name);
// Whether s is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF): what a
// TOML document may hold, and so what a writer of one must be given.
bool valid_utf8(std::string_view s);

} // namespace VelkarothV4
#endif /* __cplusplus */

/* [SECTION] C entry points ----------------------------------------------------------------- */
PSX_EXTERN_C_BEGIN
/* 1 and the line count in *out for a preset word (any case) or 2..8640 in decimal; else 0 and
 * *out untouched. */
int psx_ir_parse(const char *text, int *out);
const char *psx_ir_label_for(int lines); /* the preset's label ("4K", "Match display"), else null */
PSX_EXTERN_C_END

#endif
