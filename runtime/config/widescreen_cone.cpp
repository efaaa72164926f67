// [widescreen.cull.aspect_cone]: the camera forward vector, the registers and object type field
// seen at the view-cone compares, the game's object queues, and the compare sites themselves, so
// that objects inside the wider cone are kept without overflowing those queues.
#include <algorithm>
#include <array>
#include <set>

#include "config_toml.h"

namespace VelkarothV4::config_detail {

namespace {

constexpr const char *kTable = "[widescreen.cull.aspect_cone]";
constexpr const char *kSites = "[[widescreen.cull.aspect_cone.sites]]";

// Settles the length once for int_triple and hex_triple, which can then index 0 to 2 without a
// check of their own.
const toml::array &triple(GameReadContext &ctx, const toml::value &cone, const char *key) {
    const toml::array &a = at(cone, key).as_array();
    if (a.size() != 3) failf("{}: {} {} must contain exactly three values", ctx.path, kTable, key);
    return a;
}

// Kept at 64 bits so the range checks that follow see the value as written.
std::array<int64_t, 3> int_triple(GameReadContext &ctx, const toml::value &cone, const char *key) {
    const toml::array &a = triple(ctx, cone, key);
    std::array<int64_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        out[i] = toml::get<int64_t>(a[i]);
        if (out[i] < 0) failf("{}: {} {} values must be non-negative", ctx.path, kTable, key);
    }
    return out;
}

// The elements must be TOML strings holding hex text, unlike the plain integers int_triple takes.
// The field name passed to parse_hex is the full dotted key.
std::array<uint32_t, 3> hex_triple(GameReadContext &ctx, const toml::value &cone, const char *key) {
    const toml::array &a = triple(ctx, cone, key);
    std::array<uint32_t, 3> out{};
    const std::string field = std::string("widescreen.cull.aspect_cone.") + key;
    for (size_t i = 0; i < 3; ++i)
        out[i] = parse_hex(toml::get<std::string>(a[i]), field);
    return out;
}

// Covers the 32 MIPS general registers. It takes 64 bits so that callers can test the value before
// narrowing it.
bool reg_ok(int64_t r) { return r >= 0 && r <= 31; }

// Needs the table-wide registers to be in cfg already, because they are the defaults for a site
// that names none. Sites are appended to cfg.aspect_cone_sites one by one as they pass.
void read_cone_sites(GameReadContext &ctx, const toml::value &cone) {
    GameConfig &cfg = ctx.cfg;
    if (!has(cone, "sites") || at(cone, "sites").as_array().empty())
        failf("{}: {} requires at least one [[...sites]] entry", ctx.path, kTable);
    std::set<uint32_t> seen;
    for (const toml::value &e : at(cone, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = hex_at(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        const uint32_t w = s.expected;
        // SLTI has its own major opcode, 0x0A. SLT sits under opcode 0 with function 0x2A, and its
        // shift field must be zero. The unsigned forms, 0x0B and 0x2B, match neither test and are
        // refused.
        const bool slti = op_of(w) == 0x0A;
        const bool slt = op_of(w) == 0 && shamt_of(w) == 0 && funct_of(w) == 0x2A;
        if (!slti && !slt) failf("{}: {} expected must be signed SLTI or SLT", ctx.path, kSites);
        // An explicit cosine_threshold wins. Without one, SLTI supplies its own immediate:
        // 0x28420300 gives 0x300, so 768. SLT has no immediate and gets -1, which the range check
        // below rejects, and that is what makes the key mandatory for SLT. A negative immediate
        // also falls outside the range.
        const int64_t threshold = has(e, "cosine_threshold") ? int_at(e, "cosine_threshold")
                                  : slti                     ? int64_t(imm_of(w))
                                                             : -1;
        if (threshold < 1 || threshold > 1023)
            failf("{}: {} cosine_threshold must be in [1, 1023] (and is required for SLT)", ctx.path, kSites);
        s.cosine_threshold = static_cast<int32_t>(threshold);
        const struct {
            const char *key;
            int32_t WidescreenAspectConeSite::*site;
            int32_t table;
        } kRegs[] = {
            {"object_reg", &WidescreenAspectConeSite::object_reg, cfg.object_reg},
            {"x_reg", &WidescreenAspectConeSite::x_reg, cfg.x_reg},
            {"z_reg", &WidescreenAspectConeSite::z_reg, cfg.z_reg},
            {"y_reg", &WidescreenAspectConeSite::y_reg, cfg.y_reg},
        };
        // A register given on the site overrides the one from the table. The range check covers
        // both sources before the value is narrowed.
        for (const auto &r : kRegs) {
            const int64_t v = has(e, r.key) ? int_at(e, r.key) : r.table;
            if (!reg_ok(v)) failf("{}: {} {} must be in [0, 31]", ctx.path, kSites, r.key);
            s.*r.site = static_cast<int32_t>(v);
        }
        s.queue_guard = has(e, "queue_guard") ? bool_at(e, "queue_guard") : true;
        if (s.address % 4 != 0)
            failf("{}: aspect-cone address 0x{:08X} is not instruction-aligned", ctx.path, s.address);
        // The mask drops the three segment bits and the two low bits, so 0x80012340 and 0xA0012340
        // both become 0x00012340 and count as the same site.
        if (!seen.insert(s.address & 0x1FFFFFFCu).second)
            failf("{}: duplicate aspect-cone address 0x{:08X}", ctx.path, s.address);
        cfg.aspect_cone_sites.push_back(s);
    }
}

} // namespace

// Scalars are read into wide locals, checked, and then stored in cfg. The queue arrays follow in
// the same way, and the sites come last. The forward address, type offset, registers and queue
// arrays are read without a has test, while the hysteresis, reserve and forward offsets may be
// left out.
void read_aspect_cone(GameReadContext &ctx, const toml::value &cone) {
    GameConfig &cfg = ctx.cfg;
    const uint32_t forward = hex_at(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int64_t type_offset = int_at(cone, "object_type_offset");
    // The order is object, x, z, y, and the assignments from regs[0] to regs[3] below rely on it.
    const int64_t regs[4] = {int_at(cone, "object_reg"), int_at(cone, "x_reg"), int_at(cone, "z_reg"),
                             int_at(cone, "y_reg")};
    const int64_t hysteresis = has(cone, "hysteresis_pixels") ? int_at(cone, "hysteresis_pixels") : 0;
    const int64_t reserve = has(cone, "queue_reserve") ? int_at(cone, "queue_reserve") : 0;

    if (type_offset < 0 || type_offset > 65535)
        failf("{}: {} object_type_offset must be in [0, 65535]", ctx.path, kTable);
    for (int64_t r : regs)
        if (!reg_ok(r)) failf("{}: {} register indices must be in [0, 31]", ctx.path, kTable);
    if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
        failf("{}: {} hysteresis_pixels and queue_reserve must be in [0, 256]", ctx.path, kTable);
    // A MIPS halfword load needs an even address.
    if (forward % 2 != 0) failf("{}: {} forward_addr must be halfword-aligned", ctx.path, kTable);
    cfg.forward_addr = forward;
    cfg.object_type_offset = static_cast<uint32_t>(type_offset);
    cfg.object_reg = static_cast<int32_t>(regs[0]);
    cfg.x_reg = static_cast<int32_t>(regs[1]);
    cfg.z_reg = static_cast<int32_t>(regs[2]);
    cfg.y_reg = static_cast<int32_t>(regs[3]);
    cfg.hysteresis_pixels = static_cast<int32_t>(hysteresis);
    cfg.queue_reserve = static_cast<int32_t>(reserve);

    if (has(cone, "forward_offsets")) {
        // A sorted copy is compared, so the order in the file survives in offsets. [0, 4, 2] sorts
        // to {0, 2, 4} and is accepted with Y at 2; [0, 2, 2] is refused. Without the key, cfg
        // keeps the offsets it has.
        std::array<int64_t, 3> offsets = int_triple(ctx, cone, "forward_offsets");
        std::array<int64_t, 3> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::array<int64_t, 3>{0, 2, 4})
            failf(
                "{}: {} forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)",
                ctx.path, kTable);
        for (size_t i = 0; i < 3; ++i)
            cfg.forward_offsets[i] = static_cast<uint32_t>(offsets[i]);
    }

    const std::array<uint32_t, 3> counters = hex_triple(ctx, cone, "queue_count_addrs");
    const std::array<int64_t, 3> capacities = int_triple(ctx, cone, "queue_capacities");
    const std::array<uint32_t, 3> masks = hex_triple(ctx, cone, "queue_type_masks");
    const auto check_queue = [&](size_t q) {
        if (counters[q] % 2 != 0)
            failf("{}: {} queue_count_addrs values must be halfword-aligned", ctx.path, kTable);
        if (capacities[q] < 1 || capacities[q] > 32767)
            failf("{}: {} queue_capacities values must be in [1, 32767]", ctx.path, kTable);
        // The reserve is shared by the three queues, so it has to leave at least one slot in the
        // smallest. With a capacity of 64, a reserve of 63 passes and 64 fails.
        if (reserve >= capacities[q])
            failf("{}: {} queue_reserve must be smaller than every queue capacity", ctx.path, kTable);
    };
    const auto overlap = [&]() { failf("{}: {} queue_type_masks must not overlap", ctx.path, kTable); };
    check_queue(0);
    check_queue(1);
    // The masks are compared pair by pair, so a type bit can belong to one queue at most. Masks 1,
    // 2 and 3 fail, because 3 shares a bit with both others. The checks are interleaved, so a
    // clash between the first two masks is reported before a bad third queue.
    if (masks[0] & masks[1]) overlap();
    check_queue(2);
    if ((masks[2] & masks[0]) || (masks[2] & masks[1])) overlap();
    // Reached after the three queues have passed, so cfg does not receive a partly checked set.
    for (size_t i = 0; i < 3; ++i) {
        cfg.queue_count_addrs[i] = counters[i];
        cfg.queue_capacities[i] = static_cast<uint32_t>(capacities[i]);
        cfg.queue_type_masks[i] = masks[i];
    }

    // Has to stay after the register assignments above, since the sites take their default
    // registers from cfg.
    read_cone_sites(ctx, cone);
}

} // namespace VelkarothV4::config_detail
