// The last widescreen sub-tables of game.toml: the 2D background streamer's addresses and sizes
// ([widescreen.bg2d]), the backdrop x sites and unsquash functions, and the dome call sites.
#include "config_toml.h"

namespace VelkarothV4::config_detail {

namespace {

// Both kinds of key are driven by tables of member pointers, so a new address or size needs one
// row here and a field in GameConfig. A key that is absent leaves the value already in cfg.
void read_bg2d(const toml::value &bg, GameConfig &cfg) {
    const struct {
        const char *key;
        uint32_t GameConfig::*field;
    } kAddrs[] =
        {
            {"count_site", &GameConfig::count_site},
            {"startcol_site", &GameConfig::startcol_site},
            {"startx_site", &GameConfig::startx_site},
            {"stream_left_site", &GameConfig::stream_left_site},
            {"stream_right_site", &GameConfig::stream_right_site},
            {"bufbase_site", &GameConfig::bufbase_site},
            {"cap_site", &GameConfig::cap_site},
            {"layer_base", &GameConfig::layer_base},
            {"ring_base", &GameConfig::ring_base},
            {"map_size_addr", &GameConfig::map_size_addr},
            {"layer_stride_addr", &GameConfig::layer_stride_addr},
        },
      kSizes[] = {
          {"ring_cols", &GameConfig::ring_cols},
          {"layer_count", &GameConfig::layer_count},
          {"layer_struct_stride", &GameConfig::layer_struct_stride},
          {"packet_cap", &GameConfig::packet_cap},
      };
    for (const auto &a : kAddrs)
        if (has(bg, a.key)) cfg.*a.field = hex_at(bg, a.key, std::string("widescreen.bg2d.") + a.key);
    for (const auto &s : kSizes) {
        if (!has(bg, s.key)) continue;
        const int64_t v = int_at(bg, s.key);
        // The range test runs on the 64-bit value, before the cast. Otherwise 4294967296 would
        // narrow to 0 and be stored without a message.
        if (v < 1 || v > 0xFFFFFFFFll) failf("widescreen.bg2d.{} must be a positive 32-bit integer", s.key);
        cfg.*s.field = static_cast<uint32_t>(v);
    }
    // Tested after the loop on whatever cfg now holds, so a value that was there before is checked
    // as well as one from the file. 64 & 63 is 0 and passes; 48 & 47 is 32 and fails.
    if ((cfg.ring_cols & (cfg.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    if (has(bg, "init_func")) cfg.init_func = hex_at(bg, "init_func", "widescreen.bg2d.init_func");
}

} // namespace

// Each sub-table, and each key inside it, is optional. The list keys are assigned, so a list given
// in the file replaces the one in cfg instead of adding to it.
void read_widescreen_extra_tables(GameReadContext &ctx, const toml::value &ws) {
    GameConfig &cfg = ctx.cfg;
    if (has(ws, "bg2d")) read_bg2d(at(ws, "bg2d"), cfg);
    if (has(ws, "backdrop")) {
        const toml::value &b = at(ws, "backdrop");
        if (has(b, "x_sites"))
            cfg.backdrop_x_sites = hex_list_at(b, "x_sites", "widescreen.backdrop.x_sites");
        if (has(b, "unsquash_funcs"))
            cfg.backdrop_unsquash_funcs =
                hex_list_at(b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (has(ws, "dome")) {
        const toml::value &d = at(ws, "dome");
        if (has(d, "call_sites"))
            cfg.dome_call_sites = hex_list_at(d, "call_sites", "widescreen.dome.call_sites");
    }
}

} // namespace VelkarothV4::config_detail
