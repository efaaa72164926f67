// The [[patch]] table: the place, the guard, one of the three replacement forms, the limits of the
// byte range, and the option and integer conditions. Every sum of manifest integers is checked,
// since they come straight from the file.
#include <algorithm>

#include "mod_packages_internal.h"

namespace VelkarothV4 {
namespace mod_manifest {

namespace {

// Turns each entry of the manifest's patch array into a ModPatch appended to pkg.patches, throwing
// through fail at the first broken rule. Reader::patches resolves feature and options against
// lists that must already be in pkg, then settles target, position and guard bytes before the
// replacement, because later checks measure against them. The helpers above it answer how wide an
// encoding is, whether an option's whole range fits it, whether guard bytes form a LUI/ORI pair,
// and which bytes a sparse field claims. An entry is appended only after its last check, but
// earlier entries stay in pkg when a later one throws.
constexpr uint64_t kRawSector = 2352, kUserSector = 2048;
constexpr uint64_t kGuestSpace = uint64_t(1) << 32;

// Counts the guard bytes the encoding spans, not the bytes that change: the MIPS pair spans two
// 4-byte instructions although only its two 16-bit immediates carry the value.
uint64_t encoding_width(ModValueEncoding e) {
    switch (e) {
    case ModValueEncoding::u8:
        return 1;
    case ModValueEncoding::u16le:
        return 2;
    case ModValueEncoding::u32le:
        return 4;
    case ModValueEncoding::mips_lui_ori_u32:
        return 8;
    }
    return 8;
}

int64_t encoding_max(ModValueEncoding e) {
    switch (e) {
    case ModValueEncoding::u8:
        return 255;
    case ModValueEncoding::u16le:
        return 65535;
    // Both u32le and the MIPS pair carry a full 32-bit value.
    default:
        return 4294967295;
    }
}

// Whether every value of the option, plus addend, can be written in the encoding.
bool fits(const ModOption &o, int64_t addend, ModValueEncoding e) {
    // Addition keeps order, so testing both ends of the option's range covers every value between.
    // With min 0, max 250 and u8, an addend of 5 gives 255 and fits, while 10 gives 260 and is
    // refused; an addend of -1 makes lo negative and is refused too.
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi))
        return false;
    return lo >= 0 && hi <= encoding_max(e);
}

uint32_t word_le(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// LUI r, then ORI r, r: the pair whose immediates carry a 32-bit value.
bool linked_lui_ori(const uint8_t *guard) {
    // Reads 8 bytes, so callers check that many are there first. Bytes 34 12 08 3C give
    // 0x3C081234: opcode 0x0F, rs 0, r 8; a second word 0x35085678 has opcode 0x0D with both
    // register fields 8, so the pair is linked. Register 0 is refused because writes to it are
    // discarded.
    const uint32_t w0 = word_le(guard), w1 = word_le(guard + 4);
    const uint32_t rs0 = (w0 >> 21) & 31, r = (w0 >> 16) & 31;
    return (w0 >> 26) == 0x0F && rs0 == 0 && r != 0 && (w1 >> 26) == 0x0D && ((w1 >> 21) & 31) == r &&
           ((w1 >> 16) & 31) == r;
}

// A byte range offset .. offset + width inside the guard (end exclusive).
struct Range {
    uint64_t begin, end;
};

void field_ranges(const ModPatchField &f, uint64_t width, std::vector<Range> &out) {
    const uint64_t at = uint64_t(f.offset);
    // An empty replace marks a dynamic field, since a literal must be non-empty. In a
    // little-endian instruction the immediate is the low two bytes, so a pair at 0 claims 0..2 and
    // 4..6 and leaves 2..4 and 6..8 to other fields.
    if (f.replace.empty() && f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        out.push_back({at, at + 2});
        out.push_back({at + 4, at + 6});
    } else {
        out.push_back({at, at + width});
    }
}

// Gives null both for a missing option and for one of another type, so callers report the two
// alike. The result points into pkg.
const ModOption *integer_option(const ModPackage &pkg, const std::string &feature, const std::string &id) {
    const ModOption *o = find_option(pkg, feature, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

} // namespace

void Reader::patches() {
    const toml::value *patches = member(root, "patch");
    if (!patches) return;
    // The entry's position in the array, counted even for entries with their own order, as the
    // default order below.
    int64_t index = 0;
    for (const toml::value &entry : patches->as_array()) {
        ModPatch p;
        p.feature = entry_feature(entry);
        if (!find_feature(pkg, p.feature)) fail("patch references unknown feature");

        const std::string target = required<std::string>(entry, "target");
        if (target == "main_exe")
            p.target = ModPatchTarget::main_exe;
        else if (target == "disc_raw" || target == "disc")
            p.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            p.target = ModPatchTarget::disc_user;
        else
            fail("patch target must be main_exe, disc_raw, or disc_user");
        const bool exe = p.target == ModPatchTarget::main_exe;

        const int64_t position = required<int64_t>(entry, exe ? "address" : "offset");
        // The sign is tested before the cast, which would turn a negative position into a huge
        // unsigned one.
        if (position < 0) fail(exe ? "patch address is negative" : "patch offset is negative");
        p.address = uint64_t(position);

        if (!parse_hex_bytes(required<std::string>(entry, "expected"), p.expected) || p.expected.empty())
            fail("patch expected must be non-empty hex");
        const uint64_t guard = p.expected.size();

        const toml::value *replace = member(entry, "replace");
        const toml::value *replace_from = member(entry, "replace_from");
        const toml::value *fields = member(entry, "fields");
        // Counts the forms present, so none at all fails just as two do.
        if (int(replace != nullptr) + int(replace_from != nullptr) + int(fields != nullptr) != 1)
            fail("patch requires exactly one of replace, replace_from, or fields");

        if (replace) {
            if (!parse_hex_bytes(toml::get<std::string>(*replace), p.replace) || p.replace.size() != guard)
                fail("patch expected/replace must be equal-length non-empty hex");
        } else if (replace_from) {
            gate(2, "replace_from requires format_version 2");
            const toml::value &rf = *replace_from;
            check_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                       "replace_from has unknown field: ");
            p.replace_from_option = required<std::string>(rf, "option");
            const std::string encoding = required<std::string>(rf, "encoding");
            // An offset that is absent or not an integer reads as 0, and addend falls back the
            // same way.
            p.replace_from_offset = lenient_int(rf, "offset", 0);
            if (p.replace_from_offset < 0) fail("replace_from offset must not be negative");
            p.addend = lenient_int(rf, "addend", 0);
            p.omit_when_default = lenient_bool(rf, "omit_when_default", false);
            if (!parse_value_encoding(encoding, p.encoding)) fail("replace_from encoding is unsupported");
            const bool mips = p.encoding == ModValueEncoding::mips_lui_ori_u32;
            // The base form needs version 2; these two features raise that to 3, which can only be
            // judged once the encoding is parsed.
            if (mips || p.omit_when_default)
                gate(3, "typed MIPS encodings and omit_when_default require format_version 3");
            const ModOption *o = integer_option(pkg, p.feature, p.replace_from_option);
            if (!o) fail("replace_from must reference a same-feature integer option");
            const uint64_t at = uint64_t(p.replace_from_offset);
            // Testing at first keeps guard - at from wrapping below zero. With a 4-byte guard and
            // offset 3, one byte is left, so u16le is refused and u8 accepted.
            if (at > guard || encoding_width(p.encoding) > guard - at)
                fail("replace_from value exceeds expected byte range");
            if (!fits(*o, p.addend, p.encoding))
                fail("replace_from option range/addend does not fit encoding");
            if (mips) {
                // This also establishes the 8 guard bytes that linked_lui_ori reads next.
                if (!exe || guard != 8 || at != 0 || p.addend != 0 || p.address % 4 != 0)
                    fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction "
                         "pair at "
                         "offset zero without an addend");
                if (!linked_lui_ori(p.expected.data()))
                    fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
            }
        } else {
            // Version 4 already covers the version 3 needed by the MIPS encoding, so no second
            // gate follows for it.
            gate(4, "sparse patch fields require format_version 4");
            const toml::array &list = fields->as_array();
            if (list.empty()) fail("sparse patch fields must not be empty");
            std::vector<Range> taken;
            for (const toml::value &fe : list) {
                check_keys(fe, {"offset", "replace", "option", "encoding", "addend"},
                           "sparse patch field has unknown field: ");
                ModPatchField f;
                f.offset = lenient_int(fe, "offset", 0);
                if (f.offset < 0) fail("sparse patch field offset must not be negative");
                const bool literal = member(fe, "replace") != nullptr;
                // An addend alone counts as dynamic, so it is refused beside a literal, and
                // without option and encoding it fails below.
                const bool dynamic = member(fe, "option") || member(fe, "encoding") || member(fe, "addend");
                if (literal == dynamic)
                    fail("sparse patch field requires exactly one of literal replace or option encoding");
                const uint64_t at = uint64_t(f.offset);
                uint64_t width = 0;
                if (literal) {
                    if (!parse_hex_bytes(required<std::string>(fe, "replace"), f.replace) ||
                        f.replace.empty())
                        fail("sparse patch literal field must be non-empty hex");
                    width = f.replace.size();
                } else {
                    if (!member(fe, "option") || !member(fe, "encoding"))
                        fail("sparse dynamic field requires option and encoding");
                    if (!parse_value_encoding(required<std::string>(fe, "encoding"), f.encoding))
                        fail("sparse dynamic field encoding is unsupported");
                    f.addend = lenient_int(fe, "addend", 0);
                    f.option = required<std::string>(fe, "option");
                    const ModOption *o = integer_option(pkg, p.feature, f.option);
                    if (!o) fail("sparse dynamic field must reference a same-feature integer option");
                    if (!fits(*o, f.addend, f.encoding))
                        fail("sparse dynamic field option range/addend does not fit encoding");
                    // The order of these tests matters: the room left in the guard is proven
                    // before linked_lui_ori reads 8 bytes from at.
                    if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
                        (f.addend != 0 || !exe || (p.address + at) % 4 != 0 || at > guard || guard - at < 8 ||
                         !linked_lui_ori(p.expected.data() + at)))
                        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard "
                             "without an "
                             "addend");
                    width = encoding_width(f.encoding);
                }
                if (at > guard || width > guard - at) fail("sparse patch field exceeds expected guard");
                std::vector<Range> mine;
                field_ranges(f, width, mine);
                // Ranges that merely touch, such as 0..2 and 2..4, pass. The new ranges join taken
                // only afterwards, so a field is compared with earlier fields and not with itself.
                for (const Range &a : mine)
                    for (const Range &b : taken)
                        if (a.begin < b.end && b.begin < a.end) fail("sparse patch fields overlap");
                taken.insert(taken.end(), mine.begin(), mine.end());
                p.fields.push_back(std::move(f));
            }
        }

        if (!exe) {
            const uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
            // A patch may end exactly on the boundary: in a 2048-byte sector, position 2040 with 8
            // guard bytes gives 2048 and passes, 9 bytes do not.
            if (p.address % sector + guard > sector) fail("disc patch may not cross a sector boundary");
            if (p.address / sector > 0xFFFFFFFFu) fail("disc patch LBA exceeds runtime index range");
        } else if (p.address >= kGuestSpace || p.address + guard > kGuestSpace) {
            fail("main_exe patch exceeds 32-bit guest address space");
        }

        p.order = lenient_int(entry, "order", index);
        p.conditions = read_conditions(entry, p.feature, "patch");
        // The first condition is also copied into the single when_option and when_value pair.
        if (!p.conditions.empty()) {
            p.when_option = p.conditions.begin()->first;
            p.when_value = p.conditions.begin()->second;
        }
        if (const toml::value *wi = member(entry, "when_integer")) {
            gate(4, "when_integer requires format_version 4");
            check_keys(*wi, {"option", "op", "value"}, "when_integer has unknown field: ");
            p.has_when_integer = true;
            p.when_integer_option = required<std::string>(*wi, "option");
            if (!parse_integer_predicate_op(required<std::string>(*wi, "op"), p.when_integer_op))
                fail("when_integer op must be eq, ne, lt, le, gt, or ge");
            p.when_integer_value = required<int64_t>(*wi, "value");
            const ModOption *o = integer_option(pkg, p.feature, p.when_integer_option);
            if (!o) fail("when_integer must reference a same-feature integer option");
            const int64_t v = p.when_integer_value;
            // Besides bounding the value, this ensures v is not below min, which the subtraction
            // below relies on.
            if (v < o->min || v > o->max) fail("when_integer value is outside option bounds");
            const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq ||
                                  p.when_integer_op == ModIntegerPredicateOp::ne;
            // Equality needs a value the option can reach: with min 10 and step 5, 20 passes and
            // 22 fails, while lt or ge may use 22. Unsigned subtraction avoids signed overflow
            // over a very wide range, and the step test comes first to prevent division by zero.
            if (equality && (o->step <= 0 || (uint64_t(v) - uint64_t(o->min)) % uint64_t(o->step) != 0))
                fail("when_integer equality value is not selectable");
        }
        pkg.patches.push_back(std::move(p));
        ++index;
    }
}

} // namespace mod_manifest
} // namespace VelkarothV4
