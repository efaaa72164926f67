// game.toml: the reading frame, [game] with its PS-X EXE fallback, [netplay], [recompiler],
// [data_shards], the load-acceleration and patch-site tables. A minimal file gives the defaults,
// the full fixture fills every field, and one-line mutations give their exact messages.
#include <gtest/gtest.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// Writes the text as game.toml in the project root and loads it from there. Tests that call this
// several times with one project rely on the second write replacing the first text in full.
GameConfig load(const TempProject &p, const std::string &text) {
    return load_game_config(p.write("game.toml", text));
}

} // namespace

// The defaults are checked twice: by name for the fields that are not zero or empty, then by
// comparing the whole record, so a stray value in a field nobody listed also fails.
TEST(GameConfig, MinimalFileGivesTheDefaults) {
    TempProject p;
    const GameConfig c = load(p, GameToml::minimal().text());

    EXPECT_EQ(c.config_path, p.path("game.toml"));
    // The project root is found from the location of game.toml. The checks below then expect the
    // relative names in the file, such as game.exe and seeds.txt, as paths under this root.
    EXPECT_EQ(c.project_root, p.root());
    EXPECT_EQ(c.exe, p.path("game.exe"));
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.seeds, p.path("seeds.txt"));
    EXPECT_EQ(c.out_dir, p.path("generated"));
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    // The stem is not given in the minimal file. It comes from the image name: game.exe loses its
    // extension and leaves game.
    EXPECT_EQ(c.out_stem, "game");
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.offer);
    EXPECT_FALSE(c.offer_vulkan);
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces; only parentheses protect them. The same holds for the braced values in the
    // rest of the file.
    EXPECT_EQ(c.screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
    EXPECT_EQ(c.layer_base, 0x800971F8u);
    EXPECT_EQ(c.ring_base, 0x800A21B8u);
    EXPECT_EQ(c.map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.ring_cols, 64u);
    EXPECT_EQ(c.layer_count, 3u);
    EXPECT_EQ(c.layer_struct_stride, 84u);
    EXPECT_EQ(c.packet_cap, 1000u);

    // Everything else is zero, empty or false: the record equals a fresh one with the fields above.
    GameConfig expected;
    // Paths are copied from the loaded record because they depend on the scratch folder and were
    // checked above. The other values are literals. Fields not set here, such as players or
    // ring_cols, take the initialisers of GameConfig, so those must agree with what loading a
    // minimal file gives.
    expected.config_path = c.config_path;
    expected.project_root = c.project_root;
    expected.name = "Test";
    expected.exe = c.exe;
    expected.load_address = 0x80010000;
    expected.entry_pc = 0x80010000;
    expected.text_size = 0x1000;
    expected.stack_base = 0x801FFFF0;
    expected.seeds = c.seeds;
    expected.out_dir = c.out_dir;
    expected.out_stem = "game";
    // A mismatch here does not tell which field differs. The named checks above narrow it down; if
    // they all pass, look for a field that is set by the loader but listed nowhere in this test.
    EXPECT_TRUE(c == expected);
    EXPECT_TRUE(c.runtime == RuntimeConfig{});
}

// The fixture's values mostly differ from the defaults, so a key that is not read shows up: strict
// is false instead of true, ring_cols 128 instead of 64, packet_cap 2000 instead of 1000. A new
// field should get a non-default value in the fixture and a check here.
TEST(GameConfig, FullFixtureFillsEveryField) {
    TempProject p;
    const GameConfig c = load(p, fixture("full_game.toml"));
    const auto at = [&](const char *rel) { return p.path(rel); };
    using U = std::vector<uint32_t>;

    EXPECT_EQ(c.name, "Full Game");
    EXPECT_EQ(c.id, "SLES-00000");
    EXPECT_EQ(c.region, "PAL");
    EXPECT_EQ(c.players, 2);
    EXPECT_EQ(c.exe, at("bin/MAIN.EXE"));
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x2000u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // Relative disc paths are resolved under the project root, while an absolute one is kept as
    // written. The order of the list is kept too. bios_config below shows the absolute case for a
    // single path.
    EXPECT_EQ(c.discs, (std::vector<fs::path>{at("disc1.cue"), "/abs/disc2.cue"}));
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLES_000.00", "SLES_100.00"}));
    // Presence has its own flag because 0 is a valid checksum and could not be told from "not
    // given". The lead-out position below follows the same pattern, and AcceptedEdgeValues checks
    // both with a zero.
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.disc_sha1, "abcdef0123");

    EXPECT_TRUE(c.require_cue);
    EXPECT_EQ(c.required_tracks, 3);
    EXPECT_TRUE(c.has_required_leadout_lba);
    EXPECT_EQ(c.required_leadout_lba, 123456);
    EXPECT_EQ(c.required_disc_fp, "abc");
    EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"def", "ghi"}));
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_EQ(c.local_viewport_aspect, "adaptive");
    EXPECT_EQ(c.local_viewport_renderer, "projection");
    // Addresses are stored as written, with their segment bits. 0xC0012344 is accepted for this
    // key, whereas mod_instruction_sites refuses C0000000, so the address rules of the two lists
    // are not interchangeable.
    EXPECT_EQ(c.local_viewport_width_sites, (U{0x80012340, 0xC0012344}));
    EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
    EXPECT_EQ(c.local_viewport_state_values, (U{1, 2}));
    EXPECT_TRUE(c.content_negotiation);

    EXPECT_EQ(c.seeds, at("seeds.txt"));
    EXPECT_EQ(c.bios_thunks, at("bios/thunks.toml"));
    EXPECT_EQ(c.bios_config, fs::path("/etc/bios.toml"));
    EXPECT_EQ(c.out_dir, at("out"));
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.out_stem, "main_stem");
    // ASSERT stops the test when the count is wrong, since indexing a vector past its end is
    // undefined behaviour. The same guard stands before the other indexed lists below.
    ASSERT_EQ(c.patches.size(), 2u);
    // The words are MIPS instructions: 0x24020001 is addiu $2, $0, 1 and the replacement
    // 0x24020002 loads 2 instead. The second patch has an expected word of 0 and an empty note, so
    // both of those values must come through unchanged.
    EXPECT_TRUE((c.patches[0] == RecompilerPatch{"p1", 0x80012340, 0x24020001, 0x24020002, "first"}));
    EXPECT_TRUE((c.patches[1] == RecompilerPatch{"p2", 0x80012344, 0, 0x24030003, ""}));

    EXPECT_EQ(c.sprite_tag_funcs, (U{0x80070000}));
    EXPECT_EQ(c.sprite_anchor_addr, 0x80070100u);
    EXPECT_TRUE(c.hud_sprt_squash && c.auto_ui_squash && c.auto_ui_in_place && c.auto_ui_proportional);

    EXPECT_EQ(c.data_shard_funcs, (U{0x80050000, 0x80050100}));
    EXPECT_EQ(c.mod_function_entry_funcs, (U{0x80020000}));
    // The first address has the KSEG0 bits and the second has none, yet both are main RAM.
    // 0x001FFFFC is the last word of the 2 MiB. Neither is rewritten to the other's form.
    EXPECT_EQ(c.mod_instruction_sites, (U{0x80012000, 0x001FFFFC}));
    EXPECT_EQ(c.hot_funcs, (U{0x80030000, 0x80030100}));
    EXPECT_TRUE(c.load_charge_batch);
    EXPECT_EQ(c.load_charge_batch_funcs, (U{0x80040000}));

    EXPECT_EQ(c.vsync_query_func, 0x80060000u);
    EXPECT_EQ(c.vsync_query_counter_addr, 0x80060010u);
    EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x80060020u);
    EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x80060030u);
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0x80060040u);
    // The horizon lists are read because the five addresses above are all present. Without them
    // these keys are ignored, which AcceptedEdgeValues checks.
    EXPECT_EQ(c.vsync_query_event_horizon_sites, (U{0x80060100}));
    EXPECT_EQ(c.vsync_query_event_horizon_extra_sites, (U{0x80060200, 0x80060204}));
    EXPECT_TRUE(c.vsync_query_event_horizon_any);

    // Pointers to members let one loop check the lists that hold a single plain address. The
    // position in this table fixes the expected value: range_sites has index 2 and must hold
    // 0x80081008, and clip_edge_x_load_sites, index 17, must hold 0x80081044. Reordering the
    // entries therefore breaks the test unless the fixture changes with them.
    const std::vector<uint32_t> GameConfig::*plain[] = {
        &GameConfig::bias_sites,        &GameConfig::bias_lower_sites, &GameConfig::range_sites,
        &GameConfig::a1_sites,          &GameConfig::screen_x_sites,   &GameConfig::slti_sites,
        &GameConfig::slti_lower_sites,  &GameConfig::bltz_sites,       &GameConfig::negsub_sites,
        &GameConfig::vxrange_sites,     &GameConfig::depth_sites,      &GameConfig::plane_nx_sites,
        &GameConfig::xclip_load_sites,  &GameConfig::nclip_keep_sites, &GameConfig::nclip_exact_sites,
        &GameConfig::branch_keep_sites, &GameConfig::bgez_sites,       &GameConfig::clip_edge_x_load_sites,
    };
    // Because the addresses differ from list to list, two keys read into each other's fields are
    // caught. The printed index leads back to the table entry.
    for (size_t i = 0; i < std::size(plain); ++i)
        EXPECT_EQ(c.*plain[i], (U{uint32_t(0x80081000 + 4 * i)})) << i;
    ASSERT_EQ(c.keep_sites.size(), 1u);
    // 0x28420140 decodes as slti $2, $2, 320, so the expected word carries the compared bound in
    // its low 16 bits.
    EXPECT_TRUE((c.keep_sites[0] == WidescreenCullKeepSite{0x80082200, 0x28420140, 1}));
    ASSERT_EQ(c.sxy_sites.size(), 1u);
    // The words form a consistent sequence: and $8, $2, $9, then and $8, $3, $8, then and $8, $8,
    // $4, and finally beq $8, $0. The register list 2, 3, 4 names the source that changes from one
    // to the next, and the four addresses are consecutive words.
    EXPECT_TRUE((c.sxy_sites[0] == WidescreenSxyCullSite{3,
                                                         {0x80083000, 0x80083004, 0x80083008},
                                                         {0x00494024, 0x00684024, 0x01044024},
                                                         {2, 3, 4},
                                                         0x8008300C,
                                                         0x11000005}));
    ASSERT_EQ(c.scale_sites.size(), 1u);
    EXPECT_TRUE((c.scale_sites[0] == WidescreenCullScaleSite{0x80084000, 0x0043102A, 1, 160}));
    ASSERT_EQ(c.angle_sites.size(), 1u);
    EXPECT_TRUE((c.angle_sites[0] == WidescreenAngleSite{0x80085000, 0x24050200}));
    ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
    // The third field repeats the immediate of the expected word: 0x28420200 is slti $2, $2, 512.
    // Anyone editing the fixture has to change both together to keep them consistent.
    EXPECT_TRUE((c.aspect_cone_sites[0] ==
                 WidescreenAspectConeSite{0x80086000, 0x28420200, 512, 16, 11, 9, 10, false}));
    EXPECT_EQ(c.forward_addr, 0x800C0000u);
    // The order is that of the file, not sorted, and it differs from the default 0, 2, 4, so a
    // loader that kept the default or sorted the values would fail.
    EXPECT_EQ(c.forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
    EXPECT_EQ(c.object_type_offset, 12u);
    EXPECT_EQ(c.object_reg, 16);
    EXPECT_EQ(c.x_reg, 8);
    EXPECT_EQ(c.z_reg, 9);
    EXPECT_EQ(c.y_reg, 10);
    EXPECT_EQ(c.hysteresis_pixels, 8);
    EXPECT_EQ(c.queue_reserve, 2);
    // These addresses lie two bytes apart, so the four-byte alignment demanded of instruction
    // sites does not apply to them.
    EXPECT_EQ(c.queue_count_addrs, (std::array<uint32_t, 3>{0x800C1000, 0x800C1002, 0x800C1004}));
    EXPECT_EQ(c.queue_capacities, (std::array<uint32_t, 3>{32, 64, 128}));
    EXPECT_EQ(c.queue_type_masks, (std::array<uint32_t, 3>{1, 2, 0xC}));
    EXPECT_EQ(c.guard_pixels, 16);
    EXPECT_EQ(c.activation_guard_pixels, 32);
    // A given list replaces the default instead of adding to it: 320 is present again as 0x140,
    // but the default 321 is gone.
    EXPECT_EQ(c.screen_w_imms, (U{0x140, 0x280}));
    EXPECT_EQ(c.screen_h_imms, (U{0xF0}));
    // The repeated address stays in the list twice. Duplicates are refused for some keys, such as
    // local_viewport_width_sites, but not for this one.
    EXPECT_EQ(c.backdrop_x_sites, (U{0x80096000, 0x80096000}));
    EXPECT_EQ(c.backdrop_unsquash_funcs, (U{0x80097000}));
    EXPECT_EQ(c.dome_call_sites, (U{0x80098000}));
    EXPECT_TRUE(c.auto_screen_x && c.auto_backdrop && c.full_2d && c.gte_game_mode && c.precise_nclip);
    EXPECT_EQ(c.gameplay_state_addr, 0x800B0000u);
    EXPECT_EQ(c.gameplay_state_values, (U{3, 4}));
    EXPECT_FALSE(c.native_wide);
    EXPECT_TRUE(c.nw_hud_corners);
    EXPECT_EQ(c.nw_left_hud_packet_lo, 0x80100000u);
    EXPECT_EQ(c.nw_left_hud_packet_hi, 0x80100100u);
    EXPECT_TRUE(c.nw_backdrop && c.clear_reveal && c.nw_flat_backdrop && c.nw_phase_backdrop &&
                c.nw_textured_edges);
    EXPECT_EQ(c.nw_textured_edge_scale, 150);
    EXPECT_TRUE(c.nw_full_mirror);
    ASSERT_EQ(c.signed_x_bound_sites.size(), 1u);
    // The low half 0xFFC0 is a signed immediate: the word is addiu $4, $0, -64.
    EXPECT_TRUE((c.signed_x_bound_sites[0] == WidescreenSignedBoundSite{0x80080000, 0x2404FFC0}));
    EXPECT_FALSE(c.offer);
    EXPECT_TRUE(c.offer_vulkan && c.adaptive_view && c.offer_ultrawide);
    // The same technique as above for seven single addresses: index i must hold 0x80090000 + 4 *
    // i, so cap_site, the last, holds 0x80090018.
    const uint32_t GameConfig::*bg[] = {&GameConfig::count_site,        &GameConfig::startcol_site,
                                        &GameConfig::startx_site,       &GameConfig::stream_left_site,
                                        &GameConfig::stream_right_site, &GameConfig::bufbase_site,
                                        &GameConfig::cap_site};
    for (size_t i = 0; i < std::size(bg); ++i)
        EXPECT_EQ(c.*bg[i], 0x80090000u + 4 * i) << i;
    EXPECT_EQ(c.layer_base, 0x80091000u);
    EXPECT_EQ(c.ring_base, 0x80092000u);
    EXPECT_EQ(c.map_size_addr, 0x80093000u);
    EXPECT_EQ(c.layer_stride_addr, 0x80094000u);
    EXPECT_EQ(c.ring_cols, 128u);
    EXPECT_EQ(c.layer_count, 4u);
    EXPECT_EQ(c.layer_struct_stride, 96u);
    EXPECT_EQ(c.init_func, 0x80095000u);
    EXPECT_EQ(c.packet_cap, 2000u);
    EXPECT_EQ(c.clip_edge_width, 640u);
    ASSERT_EQ(c.masked_reject_sites.size(), 1u);
    EXPECT_TRUE((c.masked_reject_sites[0] == WidescreenMaskedRejectSite{0x80082000, 0x14400003, 0xF}));
    ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
    // The expected word 0x24840010 is addiu $4, $4, 16. It reads register 4, which satisfies the
    // rule that the clamped register must be a source of the instruction. The negative maximum
    // shows that the limit is signed.
    EXPECT_TRUE((c.draw_distance_clamps[0] == DrawDistanceClampSite{0x800A0000, 0x24840010, 4, -5}));
    ASSERT_EQ(c.mod_immediate_sites.size(), 1u);
    // The immediates are stored as 16-bit patterns, and equal neighbours are kept, so a position
    // in the list keeps its meaning.
    EXPECT_TRUE(
        (c.mod_immediate_sites[0] == ModImmediateSite{0x800A1000, 0x24020001, 3, {0xFFFF, 0xFFFF, 7}}));
    ASSERT_EQ(c.packed_x_sites.size(), 1u);
    EXPECT_TRUE((c.packed_x_sites[0] == WidescreenPackedXSite{0x80082100, 0x0043202B}));

    // The runtime tables of the same file (their own tests cover every rule).
    const RuntimeConfig &r = c.runtime;
    // These checks prove that loading game.toml also fills the runtime part of the record from the
    // same text.
    EXPECT_EQ(r.language, "es");
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[1].label, "es");
    // A Setting holds a presence flag and a value, so "given" can be told from "left at its
    // default".
    EXPECT_TRUE((r.debug_port == Setting<uint16_t>{true, 4370}));
    EXPECT_EQ(r.controller.value, "dualshock");
    // This folder is resolved under the project root, as is post_shader below.
    // overlay_capture_persist_dir, in contrast, keeps its relative text as written.
    EXPECT_EQ(r.memcard_dir.value, at("cards"));
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);
    EXPECT_TRUE((r.warm_cd_routes[0] == RuntimeConfig::WarmCdRoute{1, {2}, 32}));
    EXPECT_TRUE((r.warm_cd_routes[1] == RuntimeConfig::WarmCdRoute{100, {200, 300}, 8}));
    // Passing needs all three to be false, since one true value makes the whole expression true.
    EXPECT_FALSE(r.openbios || r.bios_hle || r.hle_scheduler);
    EXPECT_TRUE(r.fast_boot && r.bios_hle_keep_intro && r.hide_hidden_mod_features && r.overlay_cache);
    EXPECT_EQ(r.overlay_capture_persist_dir, "captures/run");
    EXPECT_TRUE((r.overlay_region_floor == Setting<uint32_t>{true, 0x80010000}));
    EXPECT_EQ(r.overlay_native_block, (U{0x80100000}));
    EXPECT_TRUE(r.has_quenlo_timing);
    EXPECT_EQ(r.timing_mode, "custom");
    ASSERT_EQ(r.guest_cycle_scale_gate.size(), 2u);
    EXPECT_TRUE(
        (r.guest_cycle_scale_gate[1] == RuntimeConfig::GuestCycleScaleGatePred{0x800A0004, 2, 0xFF, 2}));
    EXPECT_EQ(r.internal_resolution, 1080);
    EXPECT_EQ(r.dynamic_resolution_min, -1);
    EXPECT_EQ(r.post_shader, at("shaders/crt.glsl"));
    EXPECT_EQ(r.supersample, 1500);
    EXPECT_EQ(r.renderer, 0);
    EXPECT_TRUE((r.aspect_ratio == AspectRatio{16, 9}));
    EXPECT_EQ(r.p1_mode, 2);
    EXPECT_EQ(r.p2_mode, 1);
    EXPECT_EQ(r.direct_shortcut_button, "leftshoulder");
    EXPECT_TRUE((r.anti_deadzone == Setting<int32_t>{true, 500}));
}

// Each row starts from the minimal valid file and applies its edits, so the message can be blamed
// on those edits alone. Rows with two problems also pin the order of checks: a missing
// [recompiler] together with a bad local_viewport must report the viewport.
TEST(GameConfig, MutationsGiveTheirMessages) {
    // Several rows sit one step past a limit. Group 4294967296 is 2^32, which would become 0, a
    // valid group, if it were narrowed to 32 bits before the range check. A clamp of 2147483648 is
    // one more than INT32_MAX. The expected word 9C000000 has opcode 0x27, which lies numerically
    // between LB (0x20) and SW (0x2B) but is still refused, so a plain range test on the opcode
    // would not do.
    const struct {
        // The edits are applied in order. A leading minus takes out the named key or table; other
        // text is put into the table given first, and an empty table name means the root of the
        // file.
        std::vector<Edit> edits;
        // Address rows depend on segment folding: 80012340, A0012340 and 00012340 are the same
        // physical word, so listing two of them is a duplicate. The list with 17 sites also
        // contains misaligned addresses, yet it must report the count, which fixes that check as
        // the earlier one.
        const char *message; // "{path}" stands for the absolute path of game.toml
        // Exact is the default because most messages are the loader's own. Contains is used mainly
        // where the TOML library words part of the text, such as bad_cast, so the test does not
        // depend on its full wording.
        Match match = Match::Exact;
    } cases[] = {
        // [game]
        {{{"-[game]", ""}}, "{path}: missing [game] (or [program]) block"},
        {{{"[game]", "-name"}}, "key \"name\" not found", Match::Contains},
        {{{"[game]", "-exe"}}, "{path}: [game] missing 'exe' or 'rom' field"},
        {{{"[game]", "players = \"2\""}}, "bad_cast to integer", Match::Contains},
        {{{"[game]", "load_address = 0x80010000"}}, "bad_cast to string", Match::Contains},
        {{{"[game]", "load_address = \"xyz\""}},
         "config field 'game.load_address': expected hex string, got 'xyz' (no conversion)"},
        {{{"[game]", "text_size = \"100000000\""}},
         "config field 'game.text_size': expected hex string, got '100000000' (out of range)"},
        {{{"[game]", "stack_base = \"0x801F_FFF0\""}},
         "config field 'game.stack_base': expected hex string, got '0x801F_FFF0' (trailing characters)"},
        {{{"[game]", "disc_crc = \"zz\""}},
         "config field 'game.disc_crc': expected hex string, got 'zz' (no conversion)"},
        // [netplay]
        {{{"[netplay]", "local_viewport = \"Horizontal\""}},
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {{{"[netplay]", "local_viewport = 1"}}, "bad_cast to string", Match::Contains},
        {{{"[netplay]", "local_viewport_aspect = \"16:9\""}},
         "[netplay] local_viewport_aspect requires local_viewport"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_aspect = \"4:3\""}},
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_renderer = \"\""}},
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {{{"[netplay]", "local_viewport_renderer = \"projection\""}},
         "[netplay] local_viewport_renderer requires local_viewport"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_renderer = \"native_wide\""},
          {"[netplay]", "local_viewport_width_sites = [\"80800001\"]"}},
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_renderer = \"projection\""},
          {"[netplay]",
           "local_viewport_width_sites = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"A\","
           "\"B\",\"C\",\"D\",\"E\",\"F\",\"10\",\"11\"]"}},
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_renderer = \"projection\""},
          {"[netplay]", "local_viewport_width_sites = [\"80800000\"]"}},
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_renderer = \"projection\""},
          {"[netplay]", "local_viewport_width_sites = [\"80012340\", \"00012340\"]"}},
         "[netplay] duplicate local_viewport_width_sites address"},
        {{{"[netplay]", "local_viewport_state_values = [\"1\"]"}},
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {{{"[netplay]", "local_viewport_state_addr = \"800F0000\""},
          {"[netplay]", "local_viewport_state_values = []"}},
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_state_addr = \"800F0000\""},
          {"[netplay]", "local_viewport_state_values = []"}},
         "[netplay] local_viewport_state_values must not be empty"},
        {{{"[netplay]", "local_viewport = \"vertical_split\""},
          {"[netplay]", "local_viewport_state_addr = \"800F0000\""},
          {"[netplay]", "local_viewport_state_values = [\"q\"]"}},
         "config field 'netplay.local_viewport_state_values': expected hex string, got 'q' (no conversion)"},
        // [recompiler]: checked after [game] and [netplay]
        {{{"-[recompiler]", ""}}, "{path}: missing [recompiler] block"},
        {{{"-[recompiler]", ""}, {"[netplay]", "local_viewport = \"x\""}},
         "[netplay] local_viewport must be \"vertical_split\", got 'x'"},
        {{{"[recompiler]", "-seeds"}, {"[recompiler]", "out_dir = \"o\""}},
         "{path}: [recompiler] missing 'seeds' field"},
        {{{"[recompiler]", "out_dir = 3"}}, "bad_cast to string", Match::Contains},
        {{{"[recompiler]", "discovery = \"Reachable\""}},
         "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {{{"[recompiler]",
           "patch = [{id = \"\", address = \"80012342\", expected = \"0\", replacement = \"0\"}]"}},
         "recompiler.patch.id must not be empty"},
        {{{"[recompiler]",
           "patch = [{id = \"a\", address = \"80012342\", expected = \"0\", replacement = \"0\"}]"}},
         "{path}: recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {{{"[recompiler]",
           "patch = [{id = \"a\", address = \"80012340\", expected = \"0\", replacement = \"0\"},"
           "{id = \"a\", address = \"80012340\", expected = \"0\", replacement = \"0\"}]"}},
         "{path}: duplicate [[recompiler.patch]] id 'a'"},
        {{{"[recompiler]",
           "patch = [{id = \"a\", address = \"80012340\", expected = \"0\", replacement = \"0\"},"
           "{id = \"b\", address = \"A0012340\", expected = \"0\", replacement = \"0\"}]"}},
         "{path}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one "
         "site)"},
        {{{"[recompiler]", "patch = [{id = \"a\", address = \"80012340\", expected = \"0\"}]"}},
         "key \"replacement\" not found",
         Match::Contains},
        {{{"[recompiler]",
           "patch = [{id = \"a\", address = \"80012340\", expected = \"0\", replacement = \"r\"}]"}},
         "config field 'recompiler.patch.replacement': expected hex string, got 'r' (no conversion)"},
        {{{"[recompiler]", "mod_instruction_sites = [\"C0000000\"]"}},
         "mod instruction site must be aligned main RAM"},
        {{{"[recompiler]", "mod_instruction_sites = [\"80800000\"]"}},
         "mod instruction site must be aligned main RAM"},
        {{{"[recompiler]", "mod_instruction_sites = [\"80000002\"]"}},
         "mod instruction site must be aligned main RAM"},
        {{{"[recompiler]", "hot_funcs = [\"g\"]"}},
         "config field 'recompiler.hot_funcs': expected hex string, got 'g' (no conversion)"},
        {{{"[data_shards]", "funcs = [1]"}}, "bad_cast to string", Match::Contains},
        // [load_accel.vsync_query]
        {{{"[load_accel.vsync_query]", "func = \"1\""},
          {"[load_accel.vsync_query]", "counter_addr = \"2\""},
          {"[load_accel.vsync_query]", "gpustat_ptr_addr = \"3\""},
          {"[load_accel.vsync_query]", "timer1_ptr_addr = \"4\""}},
         "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
         "timer1_cache_addr must be set together"},
        // [[draw_distance.clamp]]
        {{{"[draw_distance]",
           "clamp = [{address = \"80012342\", expected = \"24840010\", reg = 4, max = 1}]"}},
         "{path}: draw-distance clamp address 0x80012342 is not instruction-aligned"},
        {{{"[draw_distance]", "clamp = [{address = \"80012340\", expected = \"24840010\", reg = 4, max = 1},"
                              "{address = \"00012340\", expected = \"24840010\", reg = 4, max = 1}]"}},
         "{path}: duplicate draw-distance clamp address 0x00012340"},
        {{{"[draw_distance]",
           "clamp = [{address = \"80012340\", expected = \"24840010\", reg = 32, max = 1}]"}},
         "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
        {{{"[draw_distance]",
           "clamp = [{address = \"80012340\", expected = \"24840010\", reg = 0, max = 1}]"}},
         "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
        {{{"[draw_distance]",
           "clamp = [{address = \"80012340\", expected = \"24840010\", reg = 4, max = 2147483648}]"}},
         "{path}: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
        {{{"[draw_distance]",
           "clamp = [{address = \"80012340\", expected = \"24850010\", reg = 5, max = 1}]"}},
         "{path}: draw-distance clamp at 0x80012340: expected 0x24850010 must be an ALU instruction that "
         "reads reg 5"},
        // [quality]
        {{{"[quality]", ""}},
         "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
         "title's "
         "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
         "Filtering mods, docs/config_schema.md)"},
        {{{"", "quality = 1"}},
         "{path}: [quality.*] graphics presets are no longer supported",
         Match::Contains},
        // [[mod_immediate.sites]]
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [65536]}]"}},
         "{path}: mod_immediate site 0x80012340: value 65536 does not fit 16 bits"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [-32769]}]"}},
         "{path}: mod_immediate site 0x80012340: value -32769 does not fit 16 bits"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012342\", expected = \"24020001\", group = 0, values = [1]}]"}},
         "{path}: mod_immediate site 0x80012342: address is not instruction-aligned"},
        {{{"[mod_immediate]",
           "sites = [{address = \"C0012340\", expected = \"24020001\", group = 0, values = [1]}]"}},
         "{path}: mod_immediate site 0xC0012340: address is not main RAM"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80800000\", expected = \"24020001\", group = 0, values = [1]}]"}},
         "{path}: mod_immediate site 0x80800000: address is not main RAM"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"9C000000\", group = 0, values = [1]}]"}},
         "{path}: mod_immediate site 0x80012340: expected is not an I-type ALU/load/store instruction "
         "(ADDI..LUI or "
         "LB..SW)"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = -1, values = [1]}]"}},
         "{path}: mod_immediate site 0x80012340: group must be 0..63"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 4294967296, values = [1]}]"}},
         "{path}: mod_immediate site 0x80012340: group must be 0..63"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = []}]"}},
         "{path}: mod_immediate site 0x80012340: values must list at least one immediate"},
        {{{"[mod_immediate]", "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, "
                              "values = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}]"}},
         "{path}: mod_immediate site 0x80012340: at most 15 values"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [1]},"
           "{address = \"00012340\", expected = \"24020001\", group = 1, values = [2]}]"}},
         "{path}: duplicate mod_immediate site 0x00012340"},
        {{{"[mod_immediate]",
           "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [1.5]}]"}},
         "bad_cast to integer",
         Match::Contains},
        // Frame
        {{{"[game]", "name = "}}, "TOML syntax error in {path}: ", Match::Contains},
    };
    for (const auto &c : cases) {
        TempProject p;
        GameToml t = GameToml::minimal();
        // Starting again from the minimal text for every row keeps edits from piling up across the
        // table.
        for (const Edit &e : c.edits)
            t.set(e.header, e.line);
        // The scratch folder differs from row to row, so the path can be filled into the expected
        // message only at run time.
        const std::string path = p.path("game.toml").string();
        const std::string got = thrown([&] { load(p, t.text()); });
        const std::string want = with_path(c.message, path);
        if (c.match == Match::Exact)
            EXPECT_EQ(got, want) << t.text();
        else
            EXPECT_NE(got.find(want), std::string::npos) << got << "\n--- for ---\n" << t.text();
    }
}

// Counterpart of the mutation table: unusual inputs that must load, with the value they produce.
// Many of them are the accepted neighbour of a refused row there.
TEST(GameConfig, AcceptedEdgeValues) {
    TempProject p;
    // Applies the edits to a fresh minimal file and returns the loaded record. All calls share one
    // project, and game.toml is rewritten on each call.
    const auto with = [&](std::vector<Edit> edits) {
        GameToml t = GameToml::minimal();
        for (const Edit &e : edits)
            t.set(e.header, e.line);
        return load(p, t.text());
    };
    // Text after a blank is ignored, so this reads as 0x80010000. Characters joined directly to
    // the number are not: the mutation table refuses 0x801F_FFF0 for its trailing characters.
    EXPECT_EQ(with({{"[game]", "load_address = \"0x80010000 main\""}}).load_address, 0x80010000u);
    // [program] is read when [game] is absent, and keeps the game.* field names.
    {
        GameToml t = GameToml::minimal();
        const std::string text = t.text();
        std::string program = text;
        // The count 6 is the length of "[game]". Were the header not found, find would return npos
        // and replace would throw std::out_of_range, so a changed minimal text cannot slip through
        // unnoticed.
        program.replace(program.find("[game]"), 6, "[program]");
        EXPECT_EQ(load(p, program).name, "Test");
        // The count 10 covers the eight digits and both quotes. Only the first match is replaced,
        // and the expected message names load_address, so that key must come before entry_pc,
        // which holds the same number, in the minimal text.
        program.replace(program.find("\"80010000\""), 10, "\"q\"");
        EXPECT_EQ(thrown([&] { load(p, program); }),
                  "config field 'game.load_address': expected hex string, got 'q' (no conversion)");
        // With both tables present [game] wins, and the name in [program] has no effect.
        EXPECT_EQ(load(p, text + "[program]\nname = \"Other\"\n").name, "Test");
    }
    // A present discs list is decisive even when it is empty; the single disc key is not used to
    // fill it. The next check shows disc alone producing a list of one.
    EXPECT_EQ(with({{"[game]", "discs = []"}, {"[game]", "disc = \"a.cue\""}}).discs.size(), 0u);
    EXPECT_EQ(with({{"[game]", "disc = \"a.cue\""}}).discs, (std::vector<fs::path>{p.path("a.cue")}));
    {
        // A checksum of 0 still counts as given. The SHA-1 text is folded to lower case, so ABC is
        // stored as abc and later comparisons need one spelling only.
        const GameConfig c = with({{"[game]", "disc_crc = \"0\""}, {"[game]", "disc_sha1 = \"ABC\""}});
        EXPECT_TRUE(c.has_disc_crc);
        EXPECT_EQ(c.disc_sha1, "abc");
    }
    {
        // Without exe the rom key names the image. The stem then drops both the folder and the
        // extension: bin/ZKH1.EXE gives ZKH1. When both keys are there, exe is used, as the check
        // after this block shows.
        const GameConfig c = with({{"[game]", "-exe"}, {"[game]", "rom = \"bin/ZKH1.EXE\""}});
        EXPECT_EQ(c.exe, p.path("bin/ZKH1.EXE"));
        EXPECT_EQ(c.out_stem, "ZKH1");
    }
    EXPECT_EQ(with({{"[game]", "rom = \"other.bin\""}}).exe, p.path("game.exe"));
    {
        // Batching is switched on without a function list of its own, so it takes over hot_funcs.
        // The full fixture has a separate list, and there hot_funcs is not mixed in. The repeated
        // mod_instruction_sites entry is accepted and kept, even though it is the same address
        // twice.
        const GameConfig c = with({{"[recompiler]", "hot_funcs = [\"1\", \"2\", \"3\"]"},
                                   {"[recompiler]", "load_charge_batch = true"},
                                   {"[recompiler]", "mod_instruction_sites = [\"801FFFFC\", \"801FFFFC\"]"}});
        EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(c.mod_instruction_sites.size(), 2u);
    }
    {
        const GameConfig c = with({{"[netplay]", "required_leadout_lba = 0"}});
        EXPECT_TRUE(c.has_required_leadout_lba);
    }
    {
        // Event-horizon keys are ignored without the five addresses.
        const GameConfig c = with({{"[load_accel.vsync_query]", "event_horizon_sites = [\"zz\"]"}});
        // The value zz is not a hex number, yet loading succeeds. This proves that the key is not
        // parsed at all here, rather than parsed and then dropped.
        EXPECT_TRUE(c.vsync_query_event_horizon_sites.empty());
    }
    {
        // The lowest 32-bit value and register 1, the lowest permitted register, both pass. The
        // word 0x24210000 is addiu $1, $1, 0, so it reads that register as required.
        const GameConfig c = with(
            {{"[draw_distance]",
              "clamp = [{address = \"80012340\", expected = \"24210000\", reg = 1, max = -2147483648}]"}});
        ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
        EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
    }
    {
        // Same address, different expected words: two sites.
        const GameConfig c =
            with({{"[mod_immediate]",
                   "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [1]},"
                   "{address = \"A0012340\", expected = \"8C020000\", group = 0, values = [2]}]"}});
        // Both addresses fold to physical 0x00012340. The mutation table refuses the same pairing
        // when the expected words are equal, so a duplicate is judged by address and expected word
        // together.
        EXPECT_EQ(c.mod_immediate_sites.size(), 2u);
    }
}

TEST(GameConfig, FileLevelFailures) {
    TempProject p;
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the other checks. The check in between uses EXPECT, which carries on after a failure and
    // still reaches the restoring call.
    const fs::path old = fs::current_path();
    fs::current_path(p.root());
    // The input path is relative but the message must show the absolute one, built from the
    // current directory, so that a user can see where the file was looked for.
    EXPECT_EQ(thrown([] { load_game_config("missing/game.toml"); }),
              "game config not found: " + p.path("missing/game.toml").string());
    fs::current_path(old);

    // Deep nesting is refused before the TOML library sees it.
    const std::string deep =
        GameToml::minimal().text() + "x = " + std::string(100, '[') + std::string(100, ']') + "\n";
    // The 100 nested empty arrays are well-formed TOML, so the refusal can only come from the
    // depth limit of 64 and not from a syntax mistake.
    const std::string got = thrown([&] { load(p, deep); });
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the given text.
    EXPECT_EQ(got.rfind("TOML syntax error in " + p.path("game.toml").string() + ": ", 0), 0u) << got;
    EXPECT_NE(got.find("nested deeper than 64"), std::string::npos) << got;
    // A file that exists but cannot be read is not "not found".
    fs::create_directories(p.path("dir.toml"));
    // A directory exists at this path but has no text to read, so the message must point to
    // reading rather than to a missing file.
    EXPECT_NE(thrown([&] { load_game_config(p.path("dir.toml")); }).find("cannot read"), std::string::npos);
}

// Shows where the four image numbers come from: a key in game.toml wins, then the header of the
// image, then a last resort where one exists. entry_pc falls back to load_address and stack_base
// to 0x801FFFF0, while load_address and text_size have none and make loading fail.
TEST(GameConfig, ExeHeaderFallback) {
    // The headers carry values that differ from the file's, so the source of each number is
    // visible. In the text_size row the header stack is 0x801FFF80, but the given 0x801FFFF0 is
    // kept. Size 0x1801 becomes 0x2000, the next multiple of 0x1000. The invalid image is 4096
    // bytes of x, long enough to be read but without the PS-X EXE signature.
    const struct {
        const char *name;
        std::vector<const char *> removed; // image-number keys left out
        std::string exe;                   // image file contents; empty for no file
        // Expected results in that order. Rows that must fail put zeros here, and these are not
        // looked at.
        uint32_t load, entry, text, stack;
        const char *message; // non-null when reading must fail
    } cases[] = {
        {"all four given: the image is not opened",
         {},
         "",
         0x80010000,
         0x80010000,
         0x1000,
         0x801FFFF0,
         nullptr},
        {"text_size rounded up to 4 KiB",
         {"text_size"},
         exe_image(0x1801, 0x801FFF80),
         0x80010000,
         0x80010000,
         0x2000,
         0x801FFFF0,
         nullptr},
        {"entry_pc from the header even with load_address given",
         {"entry_pc"},
         exe_image(0x800, 0),
         0x80010000,
         0x80010100,
         0x1000,
         0x801FFFF0,
         nullptr},
        {"entry_pc falls back to load_address",
         {"entry_pc"},
         "",
         0x80010000,
         0x80010000,
         0x1000,
         0x801FFFF0,
         nullptr},
        {"stack from the word at 0x38",
         {"stack_base"},
         exe_image(0x800, 0x801FFF80),
         0x80010000,
         0x80010000,
         0x1000,
         0x801FFF80,
         nullptr},
        {"a zero word at 0x38 gives the default",
         {"stack_base"},
         exe_image(0x800, 0),
         0x80010000,
         0x80010000,
         0x1000,
         0x801FFFF0,
         nullptr},
        {"everything from the header",
         {"load_address", "entry_pc", "text_size", "stack_base"},
         exe_image(0x3000, 0x801FFF00, 0x80020010, 0x80020000),
         0x80020000,
         0x80020010,
         0x3000,
         0x801FFF00,
         nullptr},
        {"load_address with an invalid image",
         {"load_address"},
         std::string(4096, 'x'),
         0,
         0,
         0,
         0,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"text_size without an image",
         {"text_size"},
         "",
         0,
         0,
         0,
         0,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
    };
    for (const auto &c : cases) {
        TempProject p;
        GameToml t = GameToml::minimal();
        for (const char *k : c.removed)
            t.set("[game]", std::string("-") + k);
        // An empty string means that no image is written at all, which is a different case from an
        // image with bad contents.
        if (!c.exe.empty()) p.write("game.exe", c.exe);
        // These messages start with the bare name game.toml, so they are compared directly,
        // without the path substitution used in the mutation table. A failing row has no record to
        // check, hence the continue.
        if (c.message) {
            EXPECT_EQ(thrown([&] { load(p, t.text()); }), c.message) << c.name;
            continue;
        }
        const GameConfig g = load(p, t.text());
        EXPECT_EQ(g.load_address, c.load) << c.name;
        EXPECT_EQ(g.entry_pc, c.entry) << c.name;
        EXPECT_EQ(g.text_size, c.text) << c.name;
        EXPECT_EQ(g.stack_base, c.stack) << c.name;
    }
}

TEST(GameConfig, SmallParsersOfTheRecompilerTables) {
    // Only a final .exe or .bin is removed, once and in any letter case: a.bin.exe keeps .bin, and
    // x.BiN gives x. Other endings such as .00 belong to the name. The entries ab and exe are
    // shorter than an extension with its dot, so code that cuts off four characters must check the
    // length first.
    const struct {
        const char *in, *out;
    } stems[] = {{"ZKH1.EXE", "ZKH1"},   {"SLES_000.00", "SLES_000.00"},
                 {"a.bin.exe", "a.bin"}, {".exe", ""},
                 {"ab", "ab"},           {"x.BiN", "x"},
                 {"exe", "exe"},         {"a.exe.txt", "a.exe.txt"}};
    for (const auto &s : stems)
        EXPECT_EQ(derive_out_stem(s.in), s.out) << s.in;

    // Reading means being a source operand of an ALU instruction, not appearing in any register
    // field. addiu $5, $4, 16 reads 4 and merely writes 5. lw and mult do use register 4 but are
    // not accepted kinds. Register 32 does not fit a five-bit field, and masking it would turn it
    // into register 0.
    const struct {
        uint32_t word, reg;
        bool reads;
    } alu[] = {
        {0x24850010, 4, true},                           // addiu a1, a0, 16 reads rs
        {0x24850010, 5, false},                          // ... not its rt
        {0x00042080, 4, true},                           // sll a0, a0, 2 reads rt
        {0x00852080, 4, false},                          // sll a0, a1, 2: rs field set, only rt read
        {0x0085202A, 4, true},                           // slt a0, a0, a1
        {0x0085202A, 5, true},   {0x3C040001, 4, false}, // lui
        {0x8C840000, 4, false},                          // lw
        {0x00850018, 4, false},                          // mult
        {0x00850021, 0, false},                          // reg 0 never
        {0x00850021, 32, false},
    };
    for (const auto &a : alu)
        EXPECT_EQ(draw_distance_clamp_reads(a.word, a.reg), a.reads) << std::hex << a.word;

    // An empty string means the site is accepted. These two sites cover limits of the permitted
    // ranges: sw is opcode 0x2B, the top of the load and store group, with the highest group
    // number 63; lui is opcode 0x0F, the top of the immediate ALU group, with group 0.
    EXPECT_EQ(mod_immediate_site_error({0x80012340, 0xAC000000, 63, {1}}), ""); // sw
    EXPECT_EQ(mod_immediate_site_error({0xA0012340, 0x3C000000, 0, {1}}), "");  // lui in KSEG1
}
