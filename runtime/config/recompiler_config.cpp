// The code-generation settings of game.toml: the [recompiler] paths and switches, its instruction
// patches, its function and site lists, and the [data_shards] functions. Their meaning belongs to
// the code generator; here they are only checked and kept.
#include <set>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

// Only a four-character ".bin" or ".exe" ending is cut, in either letter case: "GAME.EXE" gives
// "GAME", while "SLUS_012.34" is returned whole because its ending is part of the name.
std::string derive_out_stem(const std::string &file_name) {
    // Without this guard size() - 4 would wrap around for a short name and substr would throw.
    if (file_name.size() <= 3) return file_name;
    const std::string tail = lowered(file_name.substr(file_name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return file_name.substr(0, file_name.size() - 4);
    return file_name;
}

namespace config_detail {

// Must run after read_game_table, which supplies ctx.image_text, and after the project root is
// known. The table and its 'seeds' key are mandatory; the other keys are optional.
void read_recompiler_settings(GameReadContext &ctx) {
    GameConfig &cfg = ctx.cfg;
    if (!has(ctx.root, "recompiler")) failf("{}: missing [recompiler] block", ctx.path);
    const toml::value &r = at(ctx.root, "recompiler");
    if (!has(r, "seeds")) failf("{}: [recompiler] missing 'seeds' field", ctx.path);
    // Expects the key to exist, so each use follows a has() test or the check on 'seeds'.
    const auto resolved = [&](const char *key) {
        return host_resolve(cfg.project_root, utf8_path(str_at(r, key)));
    };
    cfg.seeds = resolved("seeds");
    if (has(r, "bios_thunks")) cfg.bios_thunks = resolved("bios_thunks");
    if (has(r, "bios_config")) cfg.bios_config = resolved("bios_config");
    cfg.out_dir = has(r, "out_dir") ? resolved("out_dir") : host_resolve(cfg.project_root, "generated");
    if (has(r, "strict")) cfg.strict = bool_at(r, "strict");
    if (has(r, "discovery")) {
        cfg.discovery = str_at(r, "discovery");
        // The word is compared as written, without lower-casing, so "Reachable" is refused.
        if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
            failf("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.path);
    }
    // A given stem is used verbatim, even if it ends in ".bin". Otherwise the folder part of the
    // image path is dropped first: "disc/GAME.EXE" yields "GAME".
    if (has(r, "out_stem"))
        cfg.out_stem = str_at(r, "out_stem");
    else
        cfg.out_stem = derive_out_stem(utf8_path(ctx.image_text).filename().string());

    // This returns from the whole function, so a setting read below this line would be skipped in
    // files without patches.
    if (!has(r, "patch")) return;
    // Both sets live for one call and serve only to find duplicates; cfg.patches keeps the file's
    // order.
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const toml::value &e : at(r, "patch").as_array()) {
        RecompilerPatch p;
        p.id = str_at(e, "id");
        p.address = hex_at(e, "address", "recompiler.patch.address");
        p.expected = hex_at(e, "expected", "recompiler.patch.expected");
        p.replacement = hex_at(e, "replacement", "recompiler.patch.replacement");
        if (has(e, "note")) p.note = str_at(e, "note");
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and aligned, so a patch at 0x80010002 would
        // straddle two of them.
        if (p.address % 4 != 0)
            failf("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.path, p.id,
                  p.address);
        if (!ids.insert(p.id).second) failf("{}: duplicate [[recompiler.patch]] id '{}'", ctx.path, p.id);
        // Sites are compared by physical address: 0x80010000 and 0xA0010000 are the same word in
        // RAM, and two replacements for it would contradict each other.
        if (!sites.insert(phys(p.address)).second)
            failf("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one "
                  "site)",
                  ctx.path, phys(p.address));
        // The move comes last because the messages above still read p.id and p.address.
        cfg.patches.push_back(std::move(p));
    }
}

void read_data_shards(GameReadContext &ctx) {
    if (!has(ctx.root, "data_shards")) return;
    const toml::value &d = at(ctx.root, "data_shards");
    if (has(d, "funcs")) ctx.cfg.data_shard_funcs = hex_list_at(d, "funcs", "data_shards.funcs");
}

void read_recompiler_lists(GameReadContext &ctx) {
    GameConfig &cfg = ctx.cfg;
    // No has() test is made here; read_recompiler_settings must have run and refused a file
    // without the table.
    const toml::value &r = at(ctx.root, "recompiler");
    if (has(r, "mod_instruction_sites")) {
        cfg.mod_instruction_sites =
            hex_list_at(r, "mod_instruction_sites", "recompiler.mod_instruction_sites");
        // The first test ends the range at the top of KSEG1. The mask then refuses the two
        // alignment bits and bits 23 to 28, which leaves 8 MiB: 0x80012344 passes, 0x80012346 and
        // 0x80800000 do not.
        for (uint32_t a : cfg.mod_instruction_sites)
            if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0)
                fail("mod instruction site must be aligned main RAM");
    }
    if (has(r, "mod_function_entry_funcs"))
        cfg.mod_function_entry_funcs =
            hex_list_at(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    // Read before the batch settings, which may copy this list.
    if (has(r, "hot_funcs")) cfg.hot_funcs = hex_list_at(r, "hot_funcs", "recompiler.hot_funcs");
    if (has(r, "load_charge_batch")) cfg.load_charge_batch = bool_at(r, "load_charge_batch");
    if (has(r, "load_charge_batch_funcs"))
        cfg.load_charge_batch_funcs =
            hex_list_at(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // With batching on and no functions named, the hot functions are used. A list written as empty
    // is replaced too, and with batching off the list stays as read.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
        cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

} // namespace config_detail
} // namespace VelkarothV4
