// The site tables of game.toml outside the widescreen group: the VSync-query fast path with its
// event-horizon sites, draw-distance clamps, mod-replaceable immediates, and the refusal of the
// removed [quality] presets.
#include <set>
#include <utility>

#include "config_toml.h"

namespace VelkarothV4 {

using namespace config_detail;

// Tells whether a MIPS instruction word reads reg as an input, which a clamp on that register
// depends on. Example: 0x26040004 (addiu a0, s0, 4) has op 9, rs 16 and rt 4, so reg 16 is
// accepted, while reg 4, which is only written, is not. Register 0 is refused because it is
// hardwired to zero.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word), funct = funct_of(word);
    // Immediate ALU forms, ADDI to XORI, have rs as their one source; rt is the destination. LUI
    // (15) is left out because it reads no register.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    switch (funct) {
    // Shifts by a constant (SLL, SRL, SRA) take their input from rt alone.
    case 0:
    case 2:
    case 3:
        return rt == reg;
    // Variable shifts and the three-register arithmetic, logic and compare forms read both rs and
    // rt. Other function codes, such as jumps, multiplies and divides, fall to the default and are
    // refused.
    case 4:
    case 6:
    case 7:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 42:
    case 43:
        return rs == reg || rt == reg;
    default:
        return false;
    }
}

// Returns the text of the first broken rule, or an empty string for a valid site;
// read_mod_immediate adds the file and address to it.
std::string mod_immediate_site_error(const ModImmediateSite &site) {
    if (site.address % 4 != 0) return "address is not instruction-aligned";
    if (!main_ram_site(site.address)) return "address is not main RAM";
    // Unlike the clamp test, LUI (15) is allowed here, since what counts is a 16-bit immediate
    // field and not a source register. Opcode 39 is the gap between LWR (38) and SB (40).
    const uint32_t op = op_of(site.expected);
    const bool alu = op >= 8 && op <= 15;
    const bool load_store = op >= 32 && op <= 43 && op != 39;
    if (!alu && !load_store)
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    // The cast turns a negative group into a huge number, so one comparison covers both ends: -1
    // becomes 4294967295 and fails.
    if (static_cast<uint32_t>(site.group) > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

namespace config_detail {

void read_vsync_query(GameReadContext &ctx) {
    // A missing table at either level leaves the configuration as it was.
    if (!has(ctx.root, "load_accel")) return;
    const toml::value &la = at(ctx.root, "load_accel");
    if (!has(la, "vsync_query")) return;
    const toml::value &q = at(la, "vsync_query");
    GameConfig &cfg = ctx.cfg;
    // One list of key names and member pointers serves both the presence count and the reads, so
    // the two cannot drift apart. The 5 tested below must match its length.
    const struct {
        const char *key;
        uint32_t GameConfig::*field;
    } kAddrs[] = {
        {"func", &GameConfig::vsync_query_func},
        {"counter_addr", &GameConfig::vsync_query_counter_addr},
        {"gpustat_ptr_addr", &GameConfig::vsync_query_gpustat_ptr_addr},
        {"timer1_ptr_addr", &GameConfig::vsync_query_timer1_ptr_addr},
        {"timer1_cache_addr", &GameConfig::vsync_query_timer1_cache_addr},
    };
    int present = 0;
    for (const auto &a : kAddrs)
        present += has(q, a.key) ? 1 : 0;
    // With none of the five addresses the function ends here, so event-horizon keys standing alone
    // are not read.
    if (present == 0) return;
    if (present != 5)
        failf("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
              "timer1_cache_addr must be set together",
              ctx.path);
    // Runs only once all five keys are known to exist.
    for (const auto &a : kAddrs)
        cfg.*a.field = hex_at(q, a.key, std::string("load_accel.vsync_query.") + a.key);
    if (has(q, "event_horizon_sites"))
        cfg.vsync_query_event_horizon_sites =
            hex_list_at(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (has(q, "event_horizon_extra_sites"))
        cfg.vsync_query_event_horizon_extra_sites =
            hex_list_at(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    if (has(q, "event_horizon_any")) cfg.vsync_query_event_horizon_any = bool_at(q, "event_horizon_any");
}

void read_draw_distance(GameReadContext &ctx) {
    if (!has(ctx.root, "draw_distance")) return;
    const toml::value &dd = at(ctx.root, "draw_distance");
    if (!has(dd, "clamp")) return;
    // Holds phys() of each address, so two spellings that map to the same physical address count
    // as duplicates.
    std::set<uint32_t> sites;
    for (const toml::value &e : at(dd, "clamp").as_array()) {
        DrawDistanceClampSite c;
        c.address = hex_at(e, "address", "draw_distance.clamp.address");
        c.expected = hex_at(e, "expected", "draw_distance.clamp.expected");
        // Both numbers stay 64 bits wide until their ranges are checked; narrowed first,
        // 4294967297 would turn into register 1 and pass.
        const int64_t reg = int_at(e, "reg");
        const int64_t max = int_at(e, "max");
        if (c.address % 4 != 0)
            failf("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", ctx.path, c.address);
        if (!sites.insert(phys(c.address)).second)
            failf("{}: duplicate draw-distance clamp address 0x{:08X}", ctx.path, c.address);
        if (reg < 1 || reg > 31)
            failf("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", ctx.path, c.address);
        if (max < INT32_MIN || max > INT32_MAX)
            failf("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", ctx.path,
                  c.address);
        c.reg = static_cast<int32_t>(reg);
        c.max = static_cast<int32_t>(max);
        // Has to follow the register range check, since it works on the narrowed value. It catches
        // a site whose expected word does not use the register to be clamped.
        if (!draw_distance_clamp_reads(c.expected, static_cast<uint32_t>(c.reg)))
            failf("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                  "reads reg {}",
                  ctx.path, c.address, c.expected, c.reg);
        ctx.cfg.draw_distance_clamps.push_back(c);
    }
}

void read_quality(GameReadContext &ctx) {
    // The mere presence of the key is refused, whatever it holds.
    if (has(ctx.root, "quality"))
        failf(
            "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
            "title's "
            "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
            "Filtering mods, docs/config_schema.md)",
            ctx.path);
}

void read_mod_immediate(GameReadContext &ctx) {
    if (!has(ctx.root, "mod_immediate")) return;
    const toml::value &mi = at(ctx.root, "mod_immediate");
    if (!has(mi, "sites")) return;
    // Keyed by address and expected word together, so one address may be listed several times as
    // long as each entry expects a different instruction.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const toml::value &e : at(mi, "sites").as_array()) {
        ModImmediateSite s;
        s.address = hex_at(e, "address", "mod_immediate.sites.address");
        s.expected = hex_at(e, "expected", "mod_immediate.sites.expected");
        // A group beyond 32 bits must not wrap into 0..63; -1 fails the group rule in its place.
        const int64_t group = int_at(e, "group");
        s.group = group >= INT32_MIN && group <= INT32_MAX ? static_cast<int32_t>(group) : -1;
        for (const toml::value &v : at(e, "values").as_array()) {
            // The range joins the signed and unsigned 16-bit ranges, so an immediate can be
            // written either way: -1 and 65535 are both stored as 0xFFFF.
            const int64_t x = toml::get<int64_t>(v);
            if (x < -32768 || x > 65535)
                failf("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", ctx.path, s.address,
                      x);
            s.values.push_back(static_cast<uint16_t>(x));
        }
        // Checked after the values are collected, because the rules include how many there are.
        const std::string why = mod_immediate_site_error(s);
        if (!why.empty()) failf("{}: mod_immediate site 0x{:08X}: {}", ctx.path, s.address, why);
        if (!seen.insert({phys(s.address), s.expected}).second)
            failf("{}: duplicate mod_immediate site 0x{:08X}", ctx.path, s.address);
        // s is moved from here, so the checks and messages that use its fields must stay above.
        ctx.cfg.mod_immediate_sites.push_back(std::move(s));
    }
}

} // namespace config_detail
} // namespace VelkarothV4
