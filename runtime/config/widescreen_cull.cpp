// [widescreen.cull]: the guest code sites whose screen-bound tests, culling and loaded screen
// edges are widened: the plain address lists, the clip width, the masked-reject, packed-x, keep,
// scale and angle sites, and the guard and screen-immediate scalars.
#include <set>

#include "config_toml.h"

namespace VelkarothV4::config_detail {

namespace {

// Clears the three segment bits and the two byte bits, so the same word reached through 0x80010004
// or 0xA0010004 compares as 0x00010004.
constexpr uint32_t kWordMask = 0x1FFFFFFCu; // duplicates of these lists compare masked words

using List = std::vector<uint32_t> GameConfig::*;

// Lists that carry bare addresses with no expected instruction word, so they are not decoded or
// checked for duplicates in this reader. A new one needs a row here and a vector in GameConfig.
const struct {
    const char *key;
    List member;
} kPlainLists[] = {
    {"bias_sites", &GameConfig::bias_sites},
    {"bias_lower_sites", &GameConfig::bias_lower_sites},
    {"range_sites", &GameConfig::range_sites},
    {"a1_sites", &GameConfig::a1_sites},
    {"screen_x_sites", &GameConfig::screen_x_sites},
    {"slti_sites", &GameConfig::slti_sites},
    {"slti_lower_sites", &GameConfig::slti_lower_sites},
    {"bltz_sites", &GameConfig::bltz_sites},
    {"negsub_sites", &GameConfig::negsub_sites},
    {"vxrange_sites", &GameConfig::vxrange_sites},
    {"depth_sites", &GameConfig::depth_sites},
    {"plane_nx_sites", &GameConfig::plane_nx_sites},
    {"xclip_load_sites", &GameConfig::xclip_load_sites},
    {"nclip_keep_sites", &GameConfig::nclip_keep_sites},
    {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
    {"branch_keep_sites", &GameConfig::branch_keep_sites},
    {"bgez_sites", &GameConfig::bgez_sites},
    {"clip_edge_x_load_sites", &GameConfig::clip_edge_x_load_sites},
};

// Builds the dotted name handed to hex_list_at: "widescreen.cull" and "bias_sites" give
// "widescreen.cull.bias_sites".
std::string field(const char *table, const char *key) { return std::string(table) + "." + key; }

// Entries are appended once they pass, and the seen set spans the whole array, so a repeated
// address is caught however far apart the two entries are.
void read_masked_reject(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> seen;
    for (const toml::value &e : list.as_array()) {
        WidescreenMaskedRejectSite s;
        s.address = hex_at(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = hex_at(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        const uint32_t op = op_of(s.expected);
        // One rt test serves both opcodes. For BNE (5), rt 0 means a comparison with $zero. For
        // opcode 1, rt selects the kind of branch and 0 is BLTZ, where 1 would be BGEZ. rs must
        // not be $zero, since the outcome of the branch would then be fixed.
        const bool branch = (op == 1 || op == 5) && rt_of(s.expected) == 0 && rs_of(s.expected) != 0;
        if (s.address % 4 != 0 || !branch || s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!seen.insert(s.address & kWordMask).second) fail("duplicate masked_reject address");
        ctx.cfg.masked_reject_sites.push_back(s);
        // Tested after the push, so 256 sites are accepted and the 257th fails.
        if (ctx.cfg.masked_reject_sites.size() > 256) fail("masked_reject supports at most 256 sites");
    }
}

void read_packed_x(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> seen;
    for (const toml::value &e : list.as_array()) {
        WidescreenPackedXSite s;
        s.address = hex_at(e, "address", "widescreen.cull.packed_x.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        // SLTU is opcode 0 with function 0x2B and a zero shift field. A destination of $zero would
        // discard the result, and a $zero source would leave just one real value to compare, so
        // the three registers must be non-zero.
        const bool sltu = op_of(w) == 0 && shamt_of(w) == 0 && funct_of(w) == 0x2B && rs_of(w) != 0 &&
                          rt_of(w) != 0 && rd_of(w) != 0;
        if (s.address % 4 != 0 || !sltu) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(s.address & kWordMask).second) fail("duplicate packed_x address");
        ctx.cfg.packed_x_sites.push_back(s);
        if (ctx.cfg.packed_x_sites.size() > 256) fail("packed_x supports at most 256 sites");
    }
}

// Function 0x2A is SLT and 0x2B is SLTU. Both the keep and the scale readers use this test.
bool is_slt_or_sltu(uint32_t w) { return op_of(w) == 0 && (funct_of(w) == 0x2A || funct_of(w) == 0x2B); }

// Takes the four set-on-less-than instructions, in register or immediate form (0x0A is SLTI, 0x0B
// is SLTIU). These write either 0 or 1, so result is limited to those two values.
void read_keep(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> seen;
    for (const toml::value &e : list.as_array()) {
        WidescreenCullKeepSite s;
        s.address = hex_at(e, "address", "widescreen.cull.keep.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.keep.expected");
        const int64_t result = int_at(e, "result");
        const uint32_t op = op_of(s.expected);
        if (op != 0x0A && op != 0x0B && !is_slt_or_sltu(s.expected))
            failf("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.path);
        if (result != 0 && result != 1) failf("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.path);
        s.result = static_cast<int32_t>(result);
        if (!seen.insert(phys(s.address)).second)
            failf("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", ctx.path, s.address);
        ctx.cfg.keep_sites.push_back(s);
    }
}

// The used set lives across the whole array and is filled by parse_sxy_cull_site, so an address
// shared by two chains is refused as well as one repeated inside a chain.
void read_sxy(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> used;
    for (const toml::value &e : list.as_array()) {
        ctx.cfg.sxy_sites.push_back(parse_sxy_cull_site(e, ctx.path, used));
        if (ctx.cfg.sxy_sites.size() > 64)
            failf("{}: [[widescreen.cull.sxy]] supports at most 64 sites", ctx.path);
    }
}

void read_scale(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> seen;
    for (const toml::value &e : list.as_array()) {
        WidescreenCullScaleSite s;
        s.address = hex_at(e, "address", "widescreen.cull.scale.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = str_at(e, "operand");
        if (operand != "rs" && operand != "rt")
            failf("{}: [[widescreen.cull.scale]] operand must be rs or rt", ctx.path);
        // Stored as a number: 0 selects rs and 1 selects rt.
        s.operand = operand == "rt" ? 1 : 0;
        const int64_t half = int_at(e, "half_extent");
        if (half < 1 || half > 1024)
            failf("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", ctx.path);
        s.half_extent = static_cast<int32_t>(half);
        // The immediate forms are refused here, unlike in read_keep. In SLTI and SLTIU, rt is the
        // destination and not a value being compared, so an operand of "rt" would not name an
        // input.
        if (!is_slt_or_sltu(s.expected))
            failf("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", ctx.path);
        if (!seen.insert(phys(s.address)).second)
            failf("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", ctx.path, s.address);
        ctx.cfg.scale_sites.push_back(s);
    }
}

void read_angle(GameReadContext &ctx, const toml::value &list) {
    std::set<uint32_t> seen;
    for (const toml::value &e : list.as_array()) {
        WidescreenAngleSite s;
        s.address = hex_at(e, "address", "widescreen.cull.angle.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected), imm = imm_of(s.expected);
        // ADDI (8) or ADDIU (9) with $zero as its source loads a plain constant. 0x24040200
        // passes: it puts 0x200, or 512, into register 4. A negative immediate is far above 1023
        // once it is held unsigned, so it fails the same range test.
        if ((op != 8 && op != 9) || rs_of(s.expected) != 0 || imm < 1 || imm > 1023)
            failf(
                "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                ctx.path);
        if (s.address % 4 != 0)
            failf("{}: cull-angle address 0x{:08X} is not instruction-aligned", ctx.path, s.address);
        if (!seen.insert(s.address & kWordMask).second)
            failf("{}: duplicate cull-angle address 0x{:08X}", ctx.path, s.address);
        ctx.cfg.angle_sites.push_back(s);
    }
}

// Shared by the two guard keys. The value is checked at 64 bits, so the cast to 32 bits cannot
// change it.
int32_t guard(GameReadContext &ctx, const toml::value &cull, const char *key) {
    const int64_t v = int_at(cull, key);
    if (v < 0 || v > 256) failf("{}: [widescreen.cull] {} must be in [0, 256]", ctx.path, key);
    return static_cast<int32_t>(v);
}

} // namespace

// Every key is optional. The plain lists and the immediate lists replace what cfg holds, while the
// site readers append to their vectors, so reading the same table twice into one cfg would repeat
// those sites.
void read_widescreen_cull(GameReadContext &ctx, const toml::value &cull) {
    GameConfig &cfg = ctx.cfg;
    for (const auto &l : kPlainLists)
        if (has(cull, l.key)) cfg.*l.member = hex_list_at(cull, l.key, field("widescreen.cull", l.key));
    if (has(cull, "clip_edge_width")) {
        const int64_t w = int_at(cull, "clip_edge_width");
        if (w < 1 || w > 1024) failf("{}: [widescreen.cull] clip_edge_width must be 1..1024", ctx.path);
        cfg.clip_edge_width = static_cast<uint32_t>(w);
    }
    if (has(cull, "masked_reject")) read_masked_reject(ctx, at(cull, "masked_reject"));
    if (has(cull, "packed_x")) read_packed_x(ctx, at(cull, "packed_x"));
    if (has(cull, "keep")) read_keep(ctx, at(cull, "keep"));
    if (has(cull, "sxy")) read_sxy(ctx, at(cull, "sxy"));
    if (has(cull, "scale")) read_scale(ctx, at(cull, "scale"));
    if (has(cull, "angle")) read_angle(ctx, at(cull, "angle"));
    // Once this table is present, its own reader demands a number of keys, among them at least one
    // site.
    if (has(cull, "aspect_cone")) read_aspect_cone(ctx, at(cull, "aspect_cone"));
    if (has(cull, "guard_pixels")) cfg.guard_pixels = guard(ctx, cull, "guard_pixels");
    if (has(cull, "activation_guard_pixels"))
        cfg.activation_guard_pixels = guard(ctx, cull, "activation_guard_pixels");
    // The immediate lists go through hex_list_at like the address lists, so they use the same
    // notation.
    if (has(cull, "screen_w_imms"))
        cfg.screen_w_imms = hex_list_at(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    if (has(cull, "screen_h_imms"))
        cfg.screen_h_imms = hex_list_at(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
    if (has(cull, "auto_screen_x")) cfg.auto_screen_x = bool_at(cull, "auto_screen_x");
    if (has(cull, "auto_backdrop")) cfg.auto_backdrop = bool_at(cull, "auto_backdrop");
}

} // namespace VelkarothV4::config_detail
