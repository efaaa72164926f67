// The [localization], [quenlo_timing] and [timing] tables of game.toml: the starting language and
// the selectable ones, the timing mode with its two margins, and the guest CPU speed factor with
// the guest-memory predicates that gate it.
#include "config_toml.h"

namespace VelkarothV4::config_detail {

namespace {

// Reads in 64 bits and checks before narrowing, so 0x80000000 stays positive and -1 is refused
// instead of wrapping to 0xFFFFFFFF.
uint32_t gate_word(const toml::value &pred, const char *key) {
    const int64_t v = int_at(pred, key);
    if (v < 0 || v > 0xFFFFFFFFll) failf("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key);
    return static_cast<uint32_t>(v);
}

RuntimeConfig::GuestCycleScaleGatePred read_gate(const toml::value &pred) {
    RuntimeConfig::GuestCycleScaleGatePred p;
    p.addr = gate_word(pred, "addr");
    p.value = gate_word(pred, "value");
    // Without these keys, size and mask keep the defaults of the struct.
    if (has(pred, "size")) p.size = gate_word(pred, "size");
    if (has(pred, "mask")) p.mask = gate_word(pred, "mask");
    const bool size_ok = p.size == 1 || p.size == 2 || p.size == 4;
    // size_ok is tested first, so a size of 0 never reaches the modulo. The mask demands that bits
    // 23 to 28 are clear and ignores the segment bits above: 0x80012340 passes, 0x1F801070 does
    // not.
    if (!size_ok || p.addr % p.size != 0 || (p.addr & 0x1F800000u) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return p;
}

} // namespace

void read_localization_table(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "language")) rc.language = str_at(t, "language");
    // Read second, so default wins when both keys are given.
    if (has(t, "default")) rc.language = str_at(t, "default");
    // A languages value that is not an array is ignored without an error.
    if (!has(t, "languages") || !at(t, "languages").is_array()) return;
    for (const toml::value &e : at(t, "languages").as_array()) {
        if (!has(e, "code")) continue;
        RuntimeConfig::LanguageOption o;
        o.code = str_at(e, "code");
        // The code doubles as the label when none is given; entries with a missing or empty code
        // are skipped.
        o.label = has(e, "label") ? str_at(e, "label") : o.code;
        if (!o.code.empty()) rc.languages.push_back(std::move(o));
    }
}

void read_quenlo_timing_table(const toml::value &t, RuntimeConfig &rc) {
    // Set even for an empty table: it records that the table exists.
    rc.has_quenlo_timing = true;
    if (has(t, "mode")) rc.timing_mode = lowered(str_at(t, "mode"));
    const struct {
        const char *key;
        int32_t RuntimeConfig::*field;
    } kMargins[] = {{"extra_early", &RuntimeConfig::extra_early}, {"extra_late", &RuntimeConfig::extra_late}};
    for (const auto &m : kMargins) {
        if (!has(t, m.key)) continue;
        const int64_t v = int_at(t, m.key);
        if (v < 0 || v > 60) failf("[quenlo_timing] {} out of range (0..60): {}", m.key, v);
        rc.*m.field = static_cast<int32_t>(v);
    }
}

void read_timing_table(const toml::value &t, RuntimeConfig &rc) {
    // Each key is optional, and a missing one leaves its field in rc untouched.
    if (has(t, "guest_cycle_scale")) {
        const int64_t v = int_at(t, "guest_cycle_scale");
        if (v < 1 || v > 64) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<int32_t>(v);
    }
    if (has(t, "guest_cycle_scale_gated")) rc.guest_cycle_scale_gated = bool_at(t, "guest_cycle_scale_gated");
    if (has(t, "guest_cycle_scale_batch")) rc.guest_cycle_scale_batch = bool_at(t, "guest_cycle_scale_batch");
    if (!has(t, "guest_cycle_scale_gate")) return;
    const toml::value &gate = at(t, "guest_cycle_scale_gate");
    // A single predicate may be given as a plain table, with the same result as an array of one.
    // The limit of 8 is checked before any entry is read.
    if (gate.is_array()) {
        const toml::array &preds = gate.as_array();
        if (preds.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
        for (const toml::value &p : preds)
            rc.guest_cycle_scale_gate.push_back(read_gate(p));
    } else {
        rc.guest_cycle_scale_gate.push_back(read_gate(gate));
    }
}

} // namespace VelkarothV4::config_detail
