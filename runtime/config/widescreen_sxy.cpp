// One [[widescreen.cull.sxy]] entry: a chain of ANDs that folds the packed screen coordinates of a
// triangle or quad into one register, and the branch that rejects the primitive on it. The checks
// make sure the described code really has that shape before the widescreen layer redoes the AND.
#include "config_toml.h"

namespace VelkarothV4 {

using namespace config_detail;

// Collects the raw fields first and then proves the shape in steps: sizes, addresses, the AND
// chain and finally the branch. Index i ties together one vertex register, one fold address and
// one expected word. The caller owns used and must pass the same set for every entry.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value &entry, const std::string &path,
                                          std::set<uint32_t> &used) {
    const auto bad = [&](const std::string &why) { failf("{}: [[widescreen.cull.sxy]] {}", path, why); };

    WidescreenSxyCullSite s;
    const std::string kind = str_at(entry, "kind");
    // The kind is stored as the vertex count, and n below uses it as the length of the chain.
    if (kind == "tri")
        s.kind = 3;
    else if (kind == "quad")
        s.kind = 4;
    else
        bad("kind must be \"tri\" or \"quad\"");
    for (const toml::value &v : at(entry, "vertex_regs").as_array()) {
        const int64_t r = toml::get<int64_t>(v);
        // Register 0 always reads as zero and would clear the fold, so it cannot hold a vertex.
        if (r < 1 || r > 31) bad(fmt::format("vertex_regs: {} is not a GPR 1..31", r));
        s.vertex_regs.push_back(static_cast<int32_t>(r));
    }
    s.fold_addresses = hex_list_at(entry, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
    s.fold_expected = hex_list_at(entry, "fold_expected", "widescreen.cull.sxy.fold_expected");
    s.consumer_address = hex_at(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    s.consumer_expected = hex_at(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

    const size_t n = s.kind;
    // Must come before the loops below, which index the three lists up to n.
    if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
        bad(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (s.vertex_regs[i] == s.vertex_regs[j]) bad("vertex_regs must be distinct");

    const uint32_t a0 = s.fold_addresses[0];
    // The extra round at i == n puts the branch address through the same checks as the ANDs.
    for (size_t i = 0; i <= n; ++i) {
        const uint32_t x = i < n ? s.fold_addresses[i] : s.consumer_address;
        // The XOR reaches 0x20000000 as soon as one of the top three bits differs. 0x80010000
        // against 0xA0010000 gives exactly that and is refused.
        if (x % 4 != 0 || (x ^ a0) >= 0x20000000u)
            bad(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", x));
        if (i > 0) {
            const uint32_t before = s.fold_addresses[i - 1];
            if (x <= before) bad(fmt::format("0x{:08X} must follow 0x{:08X}", x, before));
        }
        if (!used.insert(x & 0x1FFFFFFCu).second)
            bad(fmt::format("address 0x{:08X} is already used by another sxy site", x));
    }
    const uint32_t last = s.fold_addresses[n - 1];
    // The addresses are known to rise by now, so these unsigned differences cannot wrap. 60 bytes
    // is 15 steps of 4, which makes 16 instructions with both ends counted.
    if (last - a0 > 60) bad("the AND fold spans more than 16 instructions");
    if (s.consumer_address - last > 16) bad("consumer_address must be within 4 instructions of the last AND");

    const uint32_t fold = rd_of(s.fold_expected[0]);
    if (fold == 0) bad("the AND fold must not write $zero");
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = s.fold_expected[i];
        const uint32_t v = static_cast<uint32_t>(s.vertex_regs[i]);
        if (op_of(w) != 0 || shamt_of(w) != 0 || funct_of(w) != 0x24 || rd_of(w) != fold)
            bad(fmt::format(
                "fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
        if (v == fold) bad(fmt::format("vertex register {} is the fold register", fold));
        // AND works in either operand order, so the vertex may be in rs or rt, and other becomes
        // the remaining input.
        uint32_t other = 0;
        if (v == rs_of(w))
            other = rt_of(w);
        else if (v == rt_of(w))
            other = rs_of(w);
        else
            bad(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
        // The first AND starts the chain from a mask and later ones must read the fold. With
        // vertices 8, 9 and 10, mask 3 and fold 2, the chain `and 2,8,3`, `and 2,2,9`, `and
        // 2,10,2` passes. A mask of $zero would clear the result, and a vertex as mask would blur
        // the pairing.
        if (i == 0) {
            bool separate = other != 0 && other != fold;
            for (int32_t r : s.vertex_regs)
                separate = separate && other != static_cast<uint32_t>(r);
            if (!separate)
                bad(fmt::format(
                    "first AND 0x{:08X} must combine vertex register {} with a separate mask register", w,
                    v));
        } else if (other != fold) {
            bad(fmt::format(
                "fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w, v,
                fold));
        }
    }
    const uint32_t b = s.consumer_expected;
    const bool branch = op_of(b) == 4 || op_of(b) == 5;
    // BEQ (4) and BNE (5) compare two registers, so $zero may stand on either side of the fold
    // register.
    const bool against_zero = (rs_of(b) == fold && rt_of(b) == 0) || (rs_of(b) == 0 && rt_of(b) == fold);
    if (!branch || !against_zero)
        bad(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", b,
                        fold));
    return s;
}

} // namespace VelkarothV4
