// The [widescreen] table of game.toml: the order in which all widescreen tables are read, its
// scalar keys and the [[widescreen.signed_x_bound]] sites.
#include <set>

#include "config_toml.h"

namespace VelkarothV4::config_detail {

namespace {

// Accepts the instructions that can start loading a constant: ADDIU (0x09), ORI (0x0D) and LUI
// (0x0F). Accepted sites are appended to cfg in file order.
void read_signed_x_bounds(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> sites;
    for (const toml::value &e : list.as_array()) {
        WidescreenSignedBoundSite s;
        s.address = hex_at(e, "address", "widescreen.signed_x_bound.address");
        s.expected = hex_at(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = op_of(s.expected);
        if (op != 0x09 && op != 0x0D && op != 0x0F)
            failf("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", ctx.path);
        // ADDIU or ORI loads a bare constant when its source is $zero, so the word must have that
        // form, a real destination and a non-zero immediate. 0x2402FEC0 passes: it is ADDIU into
        // register 2 from $zero with immediate 0xFEC0, which is -320. LUI has no source register
        // and skips these tests.
        if (op != 0x0F) {
            if (rs_of(s.expected) != 0)
                failf("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", ctx.path);
            if (rt_of(s.expected) == 0)
                failf("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", ctx.path);
            if (imm_of(s.expected) == 0)
                failf("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed "
                      "screen edge",
                      ctx.path);
        }
        // Duplicates are compared on phys(address), while the message prints the address as it was
        // written.
        if (!sites.insert(phys(s.address)).second)
            failf("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.path, s.address);
        ctx.cfg.signed_x_bound_sites.push_back(s);
    }
}

// A word pair that must be spelled exactly one of two ways.
bool either_word(GameReadContext &ctx, const toml::value &ws, const char *key, const char *no,
                 const char *yes, bool current) {
    // An absent key hands back the current value, so the caller can assign the result without
    // testing for the key.
    if (!has(ws, key)) return current;
    const std::string text = str_at(ws, key);
    if (text == no) return false;
    if (text == yes) return true;
    // Any other spelling ends here, including a different letter case. failf does not return,
    // which is why no value follows it.
    failf("{}: [widescreen] {} must be \"{}\" or \"{}\", got \"{}\"", ctx.path, key, no, yes, text);
}

// Works through the keys in a fixed order, so the first bad one decides which error is seen. A key
// that is absent leaves its field in cfg alone, and the paired keys are checked for both being
// present before either is read.
void read_widescreen_scalars(GameReadContext &ctx, const toml::value &ws) {
    GameConfig &cfg = ctx.cfg;
    const auto flag = [&](const char *key, bool GameConfig::*field) {
        if (has(ws, key)) cfg.*field = bool_at(ws, key);
    };
    if (has(ws, "sprite_tag_funcs"))
        cfg.sprite_tag_funcs = hex_list_at(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (has(ws, "sprite_anchor_addr"))
        cfg.sprite_anchor_addr = hex_at(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // This looks at the merged settings, not at the keys, so an anchor already in cfg satisfies
    // it. Address 0 counts as no anchor. An anchor without any functions is accepted.
    if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
        failf("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ctx.path);
    flag("hud_sprt_squash", &GameConfig::hud_sprt_squash);
    flag("auto_ui_squash", &GameConfig::auto_ui_squash);
    // "edges" stores false and "in_place" stores true; in the next call "original" is false and
    // "proportional" is true. Swapping the two words in a call would invert the setting.
    cfg.auto_ui_in_place = either_word(ctx, ws, "auto_ui_anchor", "edges", "in_place", cfg.auto_ui_in_place);
    cfg.auto_ui_proportional =
        either_word(ctx, ws, "auto_ui_size", "original", "proportional", cfg.auto_ui_proportional);
    flag("full_2d", &GameConfig::full_2d);
    flag("gte_game_mode", &GameConfig::gte_game_mode);
    flag("precise_nclip", &GameConfig::precise_nclip);

    const bool has_state_addr = has(ws, "gameplay_state_addr");
    // Comparing the two has results with != is true when exactly one key is present. The same test
    // guards the packet range below.
    if (has_state_addr != has(ws, "gameplay_state_values"))
        failf("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
              ctx.path);
    if (has_state_addr) {
        cfg.gameplay_state_addr = hex_at(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.gameplay_state_values =
            hex_list_at(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        // An explicit empty list gets past the pair check, so it has to be refused here.
        if (cfg.gameplay_state_values.empty())
            failf("{}: [widescreen] gameplay_state_values must not be empty", ctx.path);
    }

    flag("native_wide", &GameConfig::native_wide);
    flag("nw_hud_corners", &GameConfig::nw_hud_corners);
    const bool has_lo = has(ws, "nw_left_hud_packet_lo");
    if (has_lo != has(ws, "nw_left_hud_packet_hi"))
        failf("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
              ctx.path);
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = hex_at(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = hex_at(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds count as empty, so lo must be strictly below hi.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            failf("{}: [widescreen] nw_left_hud_packet range is empty or reversed", ctx.path);
    }
    flag("nw_backdrop", &GameConfig::nw_backdrop);
    flag("clear_reveal", &GameConfig::clear_reveal);
    flag("nw_flat_backdrop", &GameConfig::nw_flat_backdrop);
    flag("nw_phase_backdrop", &GameConfig::nw_phase_backdrop);
    flag("nw_textured_edges", &GameConfig::nw_textured_edges);
    if (has(ws, "nw_textured_edge_scale")) {
        const int64_t v = int_at(ws, "nw_textured_edge_scale");
        // 0 is accepted as a separate case outside the normal range: 0, 100 and 400 pass, while 50
        // and 401 fail.
        if (v != 0 && (v < 100 || v > 400))
            failf("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ctx.path);
        cfg.nw_textured_edge_scale = static_cast<int32_t>(v);
    }
    flag("nw_full_mirror", &GameConfig::nw_full_mirror);
    if (has(ws, "signed_x_bound")) read_signed_x_bounds(ctx, at(ws, "signed_x_bound"));
    flag("offer", &GameConfig::offer);
    flag("offer_ultrawide", &GameConfig::offer_ultrawide);
    flag("adaptive_view", &GameConfig::adaptive_view);
}

} // namespace

// Without a [widescreen] table, cfg is left untouched. Otherwise the scalars are read first, then
// the cull tables, then the remaining sub-tables, so an error in a scalar stops the load before
// any sub-table other than signed_x_bound is looked at.
void read_widescreen_tables(GameReadContext &ctx) {
    if (!has(ctx.root, "widescreen")) return;
    const toml::value &ws = at(ctx.root, "widescreen");
    read_widescreen_scalars(ctx, ws);
    if (has(ws, "cull")) read_widescreen_cull(ctx, at(ws, "cull"));
    read_widescreen_extra_tables(ctx, ws);
}

} // namespace VelkarothV4::config_detail
