// Resolution's guarded writes: which patches of a declarative package apply under its selection,
// in what order, and the bytes each gives (plain, an option's value encoded over the guard, or a
// sparse set of fields); or the writes a registered built-in resolver appends.
#include <algorithm>

#include "mod_packages_internal.h"
#include "mods.h"

namespace VelkarothV4 {

namespace {

bool compare(int64_t a, ModIntegerPredicateOp op, int64_t b) {
    switch (op) {
    case ModIntegerPredicateOp::eq:
        return a == b;
    case ModIntegerPredicateOp::ne:
        return a != b;
    case ModIntegerPredicateOp::lt:
        return a < b;
    case ModIntegerPredicateOp::le:
        return a <= b;
    case ModIntegerPredicateOp::gt:
        return a > b;
    case ModIntegerPredicateOp::ge:
        return a >= b;
    }
    return false;
}

bool applies(const ModPackage &package, const ModSelection &selection, const ModPatch &patch) {
    const ModFeature *feature = find_feature(package, patch.feature);
    if (!feature || !mod_feature_on(package, selection, *feature)) return false;
    if (!conditions_match(package, selection, patch.feature, patch.conditions)) return false;
    if (!patch.has_when_integer) return true;
    int64_t value = 0;
    return parse_canonical_int64(
               effective_option_value(package, selection, patch.feature, patch.when_integer_option), value) &&
           compare(value, patch.when_integer_op, patch.when_integer_value);
}

// The option's value plus addend, when the value is canonical and the sum fits 64 bits.
bool option_sum(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                const std::string &option, int64_t addend, int64_t &sum) {
    int64_t value = 0;
    return parse_canonical_int64(effective_option_value(package, selection, feature, option), value) &&
           !__builtin_add_overflow(value, addend, &sum);
}

uint64_t encoding_limit(ModValueEncoding e) {
    switch (e) {
    case ModValueEncoding::u8:
        return 0xFF;
    case ModValueEncoding::u16le:
        return 0xFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

size_t encoding_width(ModValueEncoding e) {
    return e == ModValueEncoding::u8 ? 1 : e == ModValueEncoding::u16le ? 2 : 4;
}

// One encoded run of bytes at an offset relative to the write's address.
struct Piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// sum encoded as the encoding's pieces at offset; false when it does not fit. The LUI/ORI pair
// carries the upper half in the first instruction's immediate and the lower in the second's.
bool encode(int64_t sum, ModValueEncoding e, uint64_t offset, std::vector<Piece> &out) {
    if (sum < 0 || uint64_t(sum) > encoding_limit(e)) return false;
    const uint32_t v = uint32_t(sum);
    if (e == ModValueEncoding::mips_lui_ori_u32) {
        out.push_back({offset, {uint8_t(v >> 16), uint8_t(v >> 24)}});
        out.push_back({offset + 4, {uint8_t(v), uint8_t(v >> 8)}});
        return true;
    }
    Piece p{offset, {}};
    for (size_t i = 0; i < encoding_width(e); ++i)
        p.bytes.push_back(uint8_t(v >> (8 * i)));
    out.push_back(std::move(p));
    return true;
}

bool equals_guard(const std::vector<uint8_t> &guard, const Piece &p) {
    return p.offset <= guard.size() && p.bytes.size() <= guard.size() - p.offset &&
           std::equal(p.bytes.begin(), p.bytes.end(), guard.begin() + ptrdiff_t(p.offset));
}

// The fields of a sparse patch that change something, sorted by offset; false (with the message
// appended) when a dynamic field cannot be encoded.
bool sparse_fields(PlanBuilder &b, const ModPackage &package, const ModSelection &selection,
                   const ModPatch &patch, std::vector<ModResolution::Write::Field> &fields) {
    for (const ModPatchField &field : patch.fields) {
        std::vector<Piece> pieces;
        if (!field.replace.empty()) {
            pieces.push_back({uint64_t(field.offset), field.replace});
        } else {
            int64_t sum = 0;
            if (!option_sum(package, selection, patch.feature, field.option, field.addend, sum) ||
                !encode(sum, field.encoding, uint64_t(field.offset), pieces)) {
                b.plan.errors.push_back(package.id + "/" + patch.feature +
                                        ": could not encode sparse field option " + field.option);
                return false;
            }
        }
        for (Piece &p : pieces)
            if (!equals_guard(patch.expected, p)) fields.push_back({p.offset, std::move(p.bytes)});
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const ModResolution::Write::Field &x, const ModResolution::Write::Field &y) {
                         return x.offset < y.offset;
                     });
    return true;
}

// The guard with the option's encoded value over it; false when the patch gives no write (the
// message appended when the value cannot be encoded).
bool value_bytes(PlanBuilder &b, const ModPackage &package, const ModSelection &selection,
                 const ModPatch &patch, std::vector<uint8_t> &bytes) {
    const std::string value =
        effective_option_value(package, selection, patch.feature, patch.replace_from_option);
    if (patch.omit_when_default) {
        const ModOption *option = find_option(package, patch.feature, patch.replace_from_option);
        if (option && option->default_value == value) return false;
    }
    bytes = patch.expected;
    int64_t sum = 0;
    std::vector<Piece> pieces;
    bool encoded =
        option_sum(package, selection, patch.feature, patch.replace_from_option, patch.addend, sum) &&
        encode(sum, patch.encoding, uint64_t(patch.replace_from_offset), pieces);
    for (const Piece &p : pieces) {
        // The reader keeps the value inside the guard; a piece outside it cannot be written.
        if (p.offset > bytes.size() || p.bytes.size() > bytes.size() - p.offset) encoded = false;
        if (encoded) std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + ptrdiff_t(p.offset));
    }
    if (!encoded) {
        b.plan.errors.push_back(package.id + "/" + patch.feature + ": could not encode replace_from option " +
                                patch.replace_from_option);
        return false;
    }
    // A value that leaves the guard as it is changes nothing, unless it was asked for explicitly.
    return patch.omit_when_default || bytes != patch.expected;
}

} // namespace

void add_declarative_writes(PlanBuilder &b, const ModPackage &package, const ModSelection &selection) {
    std::vector<const ModPatch *> chosen;
    for (const ModPatch &patch : package.patches)
        if (applies(package, selection, patch)) chosen.push_back(&patch);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ModPatch *x, const ModPatch *y) { return x->order < y->order; });

    for (const ModPatch *patch : chosen) {
        ModResolution::Write w;
        if (!patch->fields.empty()) {
            if (!sparse_fields(b, package, selection, *patch, w.fields) || w.fields.empty()) continue;
        } else if (!patch->replace_from_option.empty()) {
            if (!value_bytes(b, package, selection, *patch, w.bytes)) continue;
        } else {
            w.bytes = patch->replace;
        }
        w.target = patch->target;
        w.address = patch->address;
        w.guard = patch->expected;
        w.package = package.id;
        w.feature = patch->feature;
        b.plan.writes.push_back(std::move(w));
    }
}

void add_builtin_writes(PlanBuilder &b, const ModPackage &package, const ModSelection &selection) {
    const std::string id = package.resolver.size() >= 8 ? package.resolver.substr(8) : std::string();
    const auto &resolvers = builtin_resolvers();
    const auto it = resolvers.find(id);
    if (it == resolvers.end()) return; // reported by the package checks, which end resolution first
    const ModBuiltinResolverContext context{&b.active, &b.effective};
    const size_t kept = b.plan.writes.size();
    try {
        if (!it->second(package, selection, context, b.plan.writes, b.plan.errors) && b.plan.errors.empty())
            b.plan.errors.push_back(package.id + ": built-in resolver failed");
    } catch (const std::exception &e) {
        // Whatever it appended before throwing is not a whole contribution.
        b.plan.writes.resize(kept);
        b.plan.errors.push_back(package.id + ": built-in resolver failed: " + e.what());
    }
}

} // namespace VelkarothV4
