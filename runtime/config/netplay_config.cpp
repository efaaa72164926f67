// The [netplay] table of game.toml: the disc dump both players must use, content negotiation, and
// the split-screen viewport with its width sites and state word. Network play is absent from this
// edition, but the table is still checked and kept.
#include <unordered_set>

#include "config_toml.h"

namespace VelkarothV4::config_detail {

// Without the table, cfg keeps its defaults. The keys are read in an order that lets later checks
// rely on earlier fields, above all local_viewport, which several other keys require.
void read_netplay_table(GameReadContext &ctx) {
    if (!has(ctx.root, "netplay")) return;
    const toml::value &n = at(ctx.root, "netplay");
    GameConfig &cfg = ctx.cfg;

    if (has(n, "content_negotiation")) cfg.content_negotiation = bool_at(n, "content_negotiation");
    if (has(n, "require_cue")) cfg.require_cue = bool_at(n, "require_cue");
    if (has(n, "required_tracks")) cfg.required_tracks = static_cast<int32_t>(int_at(n, "required_tracks"));
    if (has(n, "required_leadout_lba")) {
        cfg.required_leadout_lba =
            static_cast<int32_t>(static_cast<uint32_t>(int_at(n, "required_leadout_lba")));
        // The flag records that the key was written, so no LBA value has to be reserved to mean
        // "not given".
        cfg.has_required_leadout_lba = true;
    }
    // The single fingerprint and the list fill separate fields, and neither replaces the other.
    // Both are lower-cased so that letter case cannot make equal fingerprints differ.
    if (has(n, "required_disc_fp")) cfg.required_disc_fp = lowered(str_at(n, "required_disc_fp"));
    if (has(n, "required_disc_fps"))
        for (const std::string &fp : str_list_at(n, "required_disc_fps"))
            cfg.required_disc_fps.push_back(lowered(fp));

    if (has(n, "local_viewport")) cfg.local_viewport = lowered(str_at(n, "local_viewport"));
    // The test runs on the lower-cased text, so "Vertical_Split" is accepted. An empty string
    // passes and counts as no split viewport, which the dependent keys below then refuse.
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        failf("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport);

    if (has(n, "local_viewport_aspect"))
        cfg.local_viewport_aspect = lowered(str_at(n, "local_viewport_aspect"));
    // This refers to the stored field rather than the key, so an empty aspect skips both the word
    // check and the need for local_viewport.
    const std::string &aspect = cfg.local_viewport_aspect;
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
            failf("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", "
                  "got '{}'",
                  aspect);
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }

    if (has(n, "local_viewport_width_sites"))
        cfg.local_viewport_width_sites =
            hex_list_at(n, "local_viewport_width_sites", "netplay.local_viewport_width_sites");

    if (has(n, "local_viewport_renderer")) {
        cfg.local_viewport_renderer = lowered(str_at(n, "local_viewport_renderer"));
        // The checks sit inside the key test, so a renderer written as an empty string is refused,
        // whereas an empty aspect is let through.
        const std::string &r = cfg.local_viewport_renderer;
        if (r != "native_wide" && r != "projection")
            failf("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r);
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    // These checks wait until the renderer has been read, because width sites are accepted only
    // with "projection". An empty list needs no renderer.
    const std::vector<uint32_t> &sites = cfg.local_viewport_width_sites;
    if (!sites.empty()) {
        if (cfg.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::unordered_set<uint32_t> seen;
        for (uint32_t a : sites) {
            // The mask drops the three segment bits and the two alignment bits, and the rest must
            // lie below 8 MiB. 0x80012344 gives 0x12344 and passes; 0x80800000 gives 0x800000 and
            // is refused; 0x80012346 fails the alignment test.
            if (a % 4 != 0 || (a & 0x1FFFFFFCu) >= 0x800000u)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Duplicates are judged on phys(a), not on the address as written, while the stored
            // list keeps the written form. insert reports false in 'second' when the address was
            // already there.
            if (!seen.insert(phys(a)).second) fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }

    const bool has_addr = has(n, "local_viewport_state_addr");
    const bool has_values = has(n, "local_viewport_state_values");
    // Either key alone is an error. Past this point has_addr also implies has_values, so the value
    // list can be read below without its own test.
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            hex_at(n, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            hex_list_at(n, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // The key may be present and still hold an empty list, which the pairing test above cannot
        // notice.
        if (cfg.local_viewport_state_values.empty())
            fail("[netplay] local_viewport_state_values must not be empty");
    }
}

} // namespace VelkarothV4::config_detail
