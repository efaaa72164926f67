// The writes a package's patches give, over packages made in memory so that encodings the
// manifest reader would refuse are reached too; the checks of an assembled plan over plans made
// by hand; and an overlay slice that leaves its medium.
#include <cstring>
#include <fstream>

#include "resolve_support.h"

using namespace VelkarothV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The default state decides whether patches of this feature apply, because the tests here select
// no feature explicitly.
ModFeature feature(const std::string &id, bool on) {
    ModFeature f;
    f.id = id;
    f.name = id;
    f.default_enabled = on;
    return f;
}

// The target is left at the default of ModPatch, which the expected lines show as main_exe. Writes
// come out by rising order, and equal orders keep their manifest order: 5, 1, 5 gives the second
// patch, then the first, then the third.
ModPatch plain(uint64_t address, Bytes expected, Bytes replace, int64_t order = 0) {
    ModPatch p;
    p.feature = "f";
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    p.order = order;
    return p;
}

// Leaves replace empty, because the bytes come from option v. The addend is added to the value
// before encoding, and the encoded bytes are laid over a copy of the guard at offset. With guard
// 34 12 00 00, offset 2 and value 4660 (0x1234), the write is 34 12 34 12.
ModPatch valued(Bytes expected, ModValueEncoding e, int64_t offset = 0, int64_t addend = 0,
                bool omit = false) {
    ModPatch p = plain(0x80010000, std::move(expected), {});
    p.replace_from_option = "v";
    p.encoding = e;
    p.replace_from_offset = offset;
    p.addend = addend;
    p.omit_when_default = omit;
    return p;
}

// The option name is empty, which marks the bytes as fixed; the encoding and addend only fill
// their places.
ModPatchField literal(int64_t offset, Bytes bytes) {
    return {offset, std::move(bytes), "", ModValueEncoding::u8, 0};
}
// The opposite case: no bytes, and the option v to encode them from.
ModPatchField dynamic(int64_t offset, ModValueEncoding e, int64_t addend = 0) {
    return {offset, {}, "v", e, addend};
}

// Only the pieces named by fields change; the rest of the guard is checked but not written.
ModPatch sparse(Bytes expected, std::vector<ModPatchField> fields) {
    ModPatch p = plain(0x80010000, std::move(expected), {});
    p.fields = std::move(fields);
    return p;
}

// Takes the patch by value and returns the altered copy, so it can wrap another helper inside a
// table row. The predicate reads option v as an integer. For ge 2, the values 2 and 3 let the
// patch through, while 1 and the text "two" drop it without an error.
ModPatch with_integer(ModPatch p, ModIntegerPredicateOp op, int64_t value) {
    p.has_when_integer = true;
    p.when_integer_option = "v";
    p.when_integer_op = op;
    p.when_integer_value = value;
    return p;
}

// The errors default to none, and they are compared for every row, so a row that leaves them out
// also asserts that nothing was reported.
struct WriteRow {
    const char *name;
    std::vector<ModPatch> patches;
    std::string value; // of option v ("" leaves it at its default, 7)
    std::vector<std::string> writes;
    std::vector<std::string> errors = {};
};

TEST(ResolveWrites, EncodingTable) {
    using E = ModValueEncoding;
    // A patch that cannot be encoded adds one of these messages and no write, while later patches
    // of the package still give theirs.
    const std::string kEncodeError = "a/f: could not encode replace_from option v";
    const std::string kSparseError = "a/f: could not encode sparse field option v";
    // Both patches sit on one address, and only the feature's state tells them apart. The row sets
    // no value, so v is 7 and the condition of the second patch holds.
    ModPatch on_off = plain(0x80010000, {0}, {1});
    on_off.feature = "off";
    ModPatch conditional = plain(0x80010000, {0}, {2});
    conditional.conditions = {{"v", "7"}};
    // For the LUI/ORI pair, 2148676694 is 0x80123456: the upper half 0x8012 goes into the first
    // instruction as 12 80 and the lower half 0x3456 into the second as 56 34. In the sparse form,
    // 60 has an upper half of zero, equal to the guard, so only [4]3c00 is left. Option-made bytes
    // equal to the guard normally give no write. With omit_when_default the value itself decides
    // instead: 8 plus addend 1 encodes to the guard byte 9, yet 09>09 is written because 8 is not
    // the default.
    const WriteRow rows[] = {
        {"u16le over the guard's upper half",
         {valued({0x34, 0x12, 0, 0}, E::u16le, 2)},
         "4660",
         {"write main_exe@80010000 34120000>34123412 a/f"}},
        {"u8 at its largest", {valued({0, 0}, E::u8, 1)}, "255", {"write main_exe@80010000 0000>00ff a/f"}},
        {"u8 of 256", {valued({0}, E::u8)}, "256", {}, {kEncodeError}},
        {"u8 of -1", {valued({0}, E::u8)}, "-1", {}, {kEncodeError}},
        {"u8 of 255 with addend 1", {valued({0}, E::u8, 0, 1)}, "255", {}, {kEncodeError}},
        {"u32le with a negative addend",
         {valued({0, 0, 0, 0}, E::u32le, 0, -1)},
         "4294967296",
         {"write main_exe@80010000 00000000>ffffffff a/f"}},
        {"a sum that leaves 64 bits",
         {valued({0, 0, 0, 0}, E::u32le, 0, 1)},
         "9223372036854775807",
         {},
         {kEncodeError}},
        {"the LUI/ORI pair",
         {valued({0, 0, 0x04, 0x3C, 0, 0, 0x84, 0x34}, E::mips_lui_ori_u32)},
         "2148676694",
         {"write main_exe@80010000 0000043c00008434>1280043c56348434 a/f"}},
        {"a value that is not canonical", {valued({0}, E::u8)}, "010", {}, {kEncodeError}},
        {"a value that is not an integer", {valued({0}, E::u8)}, "1.0", {}, {kEncodeError}},
        {"omit_when_default at the default", {valued({0}, E::u8, 0, 0, true)}, "", {}},
        {"omit_when_default off the default, encoding to the guard",
         {valued({9}, E::u8, 0, 1, true)},
         "8",
         {"write main_exe@80010000 09>09 a/f"}},
        {"a value that encodes to the guard gives nothing", {valued({7}, E::u8)}, "", {}},
        {"a sparse LUI/ORI field whose upper half is the guard's",
         {sparse({0, 0, 0x04, 0x3C, 0, 0, 0x84, 0x34}, {dynamic(0, E::mips_lui_ori_u32)})},
         "60",
         {"write main_exe@80010000 0000043c00008434>[4]3c00 a/f"}},
        {"sparse pieces equal to the guard give nothing; a plain replace equal to its guard writes",
         {sparse({1, 2, 3}, {literal(0, {1}), literal(2, {3})}), plain(0x80020000, {5, 6}, {5, 6})},
         "",
         {"write main_exe@80020000 0506>0506 a/f"}},
        {"sparse fields sorted by offset",
         {sparse({0, 0, 0, 0}, {literal(3, {0xAA}), dynamic(0, E::u16le)})},
         "258",
         {"write main_exe@80010000 00000000>[0]0201[3]aa a/f"}},
        {"a sparse field that cannot be encoded stops its patch",
         {sparse({0, 0}, {literal(1, {0xAA}), dynamic(0, E::u8)}), plain(0x80020000, {0}, {1})},
         "300",
         {"write main_exe@80020000 00>01 a/f"},
         {kSparseError}},
        {"when_integer ge 2 at 1",
         {with_integer(plain(0x80010000, {0}, {1}), ModIntegerPredicateOp::ge, 2)},
         "1",
         {}},
        {"when_integer ge 2 at 2",
         {with_integer(plain(0x80010000, {0}, {1}), ModIntegerPredicateOp::ge, 2)},
         "2",
         {"write main_exe@80010000 00>01 a/f"}},
        {"when_integer ge 2 at 3",
         {with_integer(plain(0x80010000, {0}, {1}), ModIntegerPredicateOp::ge, 2)},
         "3",
         {"write main_exe@80010000 00>01 a/f"}},
        {"when_integer ge 2 at two",
         {with_integer(plain(0x80010000, {0}, {1}), ModIntegerPredicateOp::ge, 2)},
         "two",
         {}},
        {"orders 5 and 1, then equal orders in manifest order",
         {plain(0x80010005, {0}, {5}, 5), plain(0x80010001, {0}, {1}, 1), plain(0x80010006, {0}, {6}, 5)},
         "",
         {"write main_exe@80010001 00>01 a/f", "write main_exe@80010005 00>05 a/f",
          "write main_exe@80010006 00>06 a/f"}},
        {"a disabled feature's patch is left out though its conditions hold",
         {on_off, conditional},
         "",
         {"write main_exe@80010000 00>02 a/f"}},
    };
    for (const WriteRow &row : rows) {
        // Names the row in any failure below, since the rows share the same checks.
        SCOPED_TRACE(row.name);
        ModPackage package;
        package.id = "a";
        package.features = {feature("f", true), feature("off", false)};
        ModOption v;
        // Patches of either feature read the value of v that belongs to f.
        v.feature = "f";
        v.id = "v";
        v.type = ModOptionType::integer;
        v.default_value = "7";
        package.options = {v};
        package.patches = row.patches;
        ModSelection selection;
        // Without an entry in the selection the option falls back to 7. An empty row value
        // therefore means "not selected" and cannot stand for an empty text chosen by the user.
        if (!row.value.empty()) selection.features["f"].values["v"] = row.value;

        // No scan is needed, because the package is handed over directly. The builder writes into
        // plan, and a new pair for each row keeps writes and errors from carrying over.
        const ModPackageManager manager;
        ModResolution plan;
        PlanBuilder b{manager, plan, false, {}, {}};
        add_declarative_writes(b, package, selection);
        // The root may be empty, because these plans hold no resource paths to shorten.
        EXPECT_EQ(describe(plan, {}), row.writes);
        EXPECT_EQ(plan.errors, row.errors);
    }
}

/* Plan checks ----------------------------------------------------------------------------------- */

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// Changes the whole guarded range, so guard and bytes must have equal length for the write to be
// valid. The table breaks that rule on purpose in one row.
Write write(uint64_t address, Bytes guard, Bytes bytes, const std::string &package,
            const std::string &feature = "f", ModPatchTarget target = ModPatchTarget::main_exe) {
    return {target, address, std::move(guard), std::move(bytes), {}, package, feature};
}

// Leaves bytes empty, because a write carries either bytes or fields, not both. Field offsets
// count from address.
Write sparse_write(uint64_t address, Bytes guard, std::vector<Write::Field> fields,
                   const std::string &package) {
    return {ModPatchTarget::main_exe, address, std::move(guard), {}, std::move(fields), package, "f"};
}

// The fourth value is the same for every overlay, so rows differ only in place, payload, owner and
// expected. The last one counts when duplicates are looked for.
Overlay overlay(ModPatchTarget target, uint64_t offset, Bytes payload, const std::string &package,
                const std::string &expected = "") {
    return {target, offset, std::move(payload), "s", expected, package, "f"};
}

// The flags are all off, so a clash can only come from the id and its owners.
ModResolution::Plugin plugin(const std::string &id, const std::string &package, const std::string &feature) {
    return {id, package, feature, false, false, false, false};
}

// fill builds the plan by hand, kept lists what describe() shows after the check, and diagnostics
// uses the form of describe_diagnostics(). Errors and diagnostics default to none and are compared
// in every row.
struct CheckRow {
    const char *name;
    std::function<void(ModResolution &)> fill;
    std::vector<std::string> kept;
    std::vector<std::string> errors = {};
    std::vector<std::string> diagnostics = {};
};

TEST(ResolvePlanChecks, CheckTable) {
    const auto U = ModPatchTarget::disc_user, R = ModPatchTarget::disc_raw;
    // Where two items clash, the earlier one stays and the later one is dropped and named first in
    // the message. Ranges are printed with their end left out, so 0x80010002-0x80010003 is a
    // single byte.
    const CheckRow rows[] = {
        {"the same write from two packages stays once, the first package's",
         [](ModResolution &p) {
             // An exact repeat is not a conflict, so the second write goes without an error or a
             // diagnostic.
             p.writes = {write(0x80010000, {1, 2}, {3, 4}, "a"), write(0x80010000, {1, 2}, {3, 4}, "b")};
         },
         {"write main_exe@80010000 0102>0304 a/f"}},
        {"guards that overlap by one byte and disagree there",
         [](ModResolution &p) {
             // The first guard covers 0x80010000 and 0x80010001, the second starts at 0x80010001.
             // There one expects 2 and the other 9, which cannot both hold, so the bytes to be
             // written do not matter.
             p.writes = {write(0x80010000, {1, 2}, {3, 4}, "a"), write(0x80010001, {9, 9}, {9, 9}, "b", "g")};
         },
         {"write main_exe@80010000 0102>0304 a/f"},
         {"b/g has an incompatible guard at main_exe:0x80010001-0x80010002 with a/f"},
         {"b/g has an incompatible guard at main_exe:0x80010001-0x80010002 with a/f | "
          "main_exe:0x80010001-0x80010002 | "
          "b/g | a/f"}},
        {"a sparse field that puts the plain write's byte there",
         [](ModResolution &p) {
             // Offset 2 of the plain write also holds 3. The writes agree on the only byte both
             // change, and both stay although they are not identical.
             p.writes = {write(0x80010000, {0, 0, 0, 0}, {1, 2, 3, 4}, "a"),
                         sparse_write(0x80010000, {0, 0, 0, 0}, {{2, {3}}}, "b")};
         },
         {"write main_exe@80010000 00000000>01020304 a/f", "write main_exe@80010000 00000000>[2]03 b/f"}},
        {"a sparse field that puts another byte there",
         [](ModResolution &p) {
             // The same layout with 7 against 3, so the clash is reported for offset 2 alone.
             p.writes = {write(0x80010000, {0, 0, 0, 0}, {1, 2, 3, 4}, "a"),
                         sparse_write(0x80010000, {0, 0, 0, 0}, {{2, {7}}}, "b")};
         },
         {"write main_exe@80010000 00000000>01020304 a/f"},
         {"b/f collides at main_exe:0x80010002-0x80010003 with a/f"},
         {"b/f collides at main_exe:0x80010002-0x80010003 with a/f | main_exe:0x80010002-0x80010003 | b/f | "
          "a/f"}},
        {"two sparse writes over one guard changing disjoint fields",
         [](ModResolution &p) {
             // The guards cover the same four bytes and agree. The changed ranges, offset 0 and
             // offsets 2 to 3, do not meet, so there is nothing to compare.
             p.writes = {sparse_write(0x10, {0, 0, 0, 0}, {{0, {1}}}, "a"),
                         sparse_write(0x10, {0, 0, 0, 0}, {{2, {3, 4}}}, "b")};
         },
         {"write main_exe@10 00000000>[0]01 a/f", "write main_exe@10 00000000>[2]0304 b/f"}},
        {"the first differing byte of the changed ranges, upward",
         [](ModResolution &p) {
             // Only offsets 1, 4 and 5 are changed by both. Offset 1 holds 1 on each side; offset
             // 4 is 4 against 9, and the report stops there at 0x14 without naming offset 5.
             p.writes = {sparse_write(0x10, {0, 0, 0, 0, 0, 0}, {{1, {1}}, {4, {4, 5}}}, "a"),
                         write(0x10, {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 9, 9}, "b")};
         },
         {"write main_exe@10 000000000000>[1]01[4]0405 a/f"},
         {"b/f collides at main_exe:0x14-0x15 with a/f"},
         {"b/f collides at main_exe:0x14-0x15 with a/f | main_exe:0x14-0x15 | b/f | a/f"}},
        {"writes a resolver got wrong",
         [](ModResolution &p) {
             // Each write breaks one rule: lengths that differ, an empty guard, a field that runs
             // past the guard, fields that share offset 1, a field with no bytes, and bytes
             // together with fields. All are dropped with an error but no diagnostic, as no second
             // item is involved.
             p.writes = {write(0x20, {1, 2}, {3}, "short"),
                         write(0x20, {}, {}, "empty"),
                         sparse_write(0x20, {1, 2}, {{1, {1, 2}}}, "outside"),
                         sparse_write(0x20, {1, 2, 3}, {{0, {1, 2}}, {1, {1}}}, "overlapping"),
                         sparse_write(0x20, {1, 2}, {{0, {}}}, "hollow"),
                         {ModPatchTarget::main_exe, 0x20, {1}, {2}, {{0, {3}}}, "both", "f"}};
         },
         {},
         {"short/f: resolver emitted invalid write", "empty/f: resolver emitted invalid write",
          "outside/f: resolver emitted invalid write", "overlapping/f: resolver emitted invalid write",
          "hollow/f: resolver emitted invalid write", "both/f: resolver emitted invalid write"}},
        {"an overlay over a write: the same bytes stay, other bytes collide, another target is not compared",
         [&](ModResolution &p) {
             // The overlay of b starts one byte early, so its 3 and 4 land on 0x9300 and 0x9301,
             // just as the write has them. The overlay of c puts 5 where the write puts 4. The one
             // on disc_raw has the same offset but lies in another address space.
             p.writes = {write(0x9300, {1, 2}, {3, 4}, "a", "f", U)};
             p.overlays = {overlay(U, 0x92ff, {0, 3, 4}, "b"), overlay(U, 0x9301, {5}, "c"),
                           overlay(R, 0x9300, {9, 9}, "d")};
         },
         {"write disc_user@9300 0102>0304 a/f", "overlay disc_user@92ff 000304 b/f",
          "overlay disc_raw@9300 0909 d/f"},
         {"c/f collides at disc_user:0x9301-0x9302 with a/f"},
         {"c/f collides at disc_user:0x9301-0x9302 with a/f | disc_user:0x9301-0x9302 | c/f | a/f"}},
        {"overlays over overlays",
         [&](ModResolution &p) {
             // c repeats a in full, expected included, and is dropped silently; b differs only in
             // expected and stays. d shares the byte at offset 1 with a, and both have 2 there. e
             // puts 7 on that byte and is reported against a, the first item it meets.
             p.overlays = {overlay(U, 0, {1, 2}, "a", "x"), overlay(U, 0, {1, 2}, "b", "y"),
                           overlay(U, 0, {1, 2}, "c", "x"), overlay(U, 1, {2, 3}, "d"),
                           overlay(U, 1, {7}, "e"),         overlay(R, 0, {5}, "f")};
         },
         {"overlay disc_user@0 0102 a/f", "overlay disc_user@0 0102 b/f", "overlay disc_user@1 0203 d/f",
          "overlay disc_raw@0 05 f/f"},
         {"e/f collides at disc_user:0x1-0x2 with a/f"},
         {"e/f collides at disc_user:0x1-0x2 with a/f | disc_user:0x1-0x2 | e/f | a/f"}},
        {"a plugin of two features of one package, and one listed twice by one feature",
         [](ModResolution &p) {
             // The repeat by the same feature is dropped quietly. The same id from feature g is a
             // collision even though the package is the same, so ownership is judged by package
             // and feature together.
             p.plugins = {plugin("x", "a", "f"), plugin("x", "a", "f"), plugin("x", "a", "g")};
         },
         {"plugin x a/f"},
         {"a/g collides at plugin:x with a/f"},
         {"a/g collides at plugin:x with a/f | plugin:x | a/g | a/f"}},
        {"three derived discs",
         [](ModResolution &p) {
             // Entries are counted, not distinct packages, which is why a is named twice. The plan
             // keeps all three, and the error is the only sign.
             p.derived_discs = {{"vcdiff", {}, "", 1, "", "a"},
                                {"vcdiff", {}, "", 1, "", "b"},
                                {"vcdiff", {}, "", 1, "", "a"}};
         },
         {"derived vcdiff 1 a", "derived vcdiff 1 b", "derived vcdiff 1 a"},
         {"more than one derived-disc provider is active: a, b, a"}},
    };
    for (const CheckRow &row : rows) {
        SCOPED_TRACE(row.name);
        ModResolution plan;
        row.fill(plan);
        // Works in place: refused items are taken out of the plan, and errors and diagnostics are
        // added to it.
        check_plan(plan);
        EXPECT_EQ(describe(plan, {}), row.kept);
        EXPECT_EQ(plan.errors, row.errors);
        EXPECT_EQ(describe_diagnostics(plan), row.diagnostics);
    }
}

TEST(ResolveContributions, AnOverlaySliceBeyondItsMediumIsOutOfBounds) {
    testsupport::TempDir tmp;
    std::string donor(64, '\0');
    // Byte i holds the value i, so every slice of the medium has different content.
    for (int i = 0; i < 64; ++i)
        donor[size_t(i)] = char(i);
    write_text(tmp.path() / "donor.bin", donor);

    ModPackage package;
    package.id = "a";
    package.features = {feature("f", true)};
    ModResource r;
    r.feature = "f";
    r.id = "donor";
    r.size = 64;
    // The digest and size match the file, so the medium itself passes and only the overlays can
    // fail.
    r.sha256 = sha_of(donor);
    package.resources = {r};
    ModOverlay o;
    o.feature = "f";
    o.target = ModPatchTarget::disc_user;
    o.resource = "donor";
    // The slice would end at 61 + 4 = 65 in a medium of 64 bytes.
    o.resource_offset = 61;
    o.size = 4; // one byte beyond the medium
    // This digest fits the three bytes that do exist, so a slice cut short at the end would pass a
    // digest check. Only the bounds check can refuse it.
    o.sha256 = sha_of(donor.substr(61, 3));
    package.overlays = {o, o};
    package.overlays[1].resource = "gone";
    ModSelection selection;
    // The selection supplies the path that a user would choose for the medium.
    selection.features["f"].resources["donor"] = (tmp.path() / "donor.bin").string();

    const ModPackageManager manager;
    ModResolution plan;
    PlanBuilder b{manager, plan, false, {}, {}};
    add_package_contributions(b, package, selection);
    // The second error belongs to the overlay naming "gone", a resource the package does not
    // declare. Both cases share one message, and the first failure does not stop the second
    // overlay from being looked at.
    EXPECT_EQ(plan.errors,
              (std::vector<std::string>{"a/f: overlay resource is unavailable or out of bounds",
                                        "a/f: overlay resource is unavailable or out of bounds"}));
    EXPECT_TRUE(plan.overlays.empty());
    // An overlay that fails leaves the resource entry in place. This is an ASSERT because the next
    // line indexes the list.
    ASSERT_EQ(plan.resources.size(), 1u); // the medium itself loads
    EXPECT_EQ(plan.resources[0].data->size(), 64u);
}

} // namespace

#if defined(NDEBUG) && !defined(PSX_MOD_SANITIZED)
namespace {

// Pass the field with its colon, as in "VmRSS:". std::stol skips the blanks after it and stops at
// the unit, so the number is in KiB. The result is -1 if no line starts with the field.
long status_kib(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// A verified medium that an overlay slices and that is also listed as a resource raises the peak
// by the medium, the slice and a little more: no copy of the whole medium is made on the way.
TEST(ResolveMemory, AMediumAndItsSliceRaiseThePeakByLittleMore) {
    Tree t;
    const std::string disc(64, 'd');
    // Large enough that one extra copy stands out clearly from the allocator's own overhead.
    std::string medium(16u << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < medium.size(); ++i) {
        // A xorshift step, which gives the same bytes in each run. The starting value must not be
        // zero, because zero would stay zero for ever.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        medium[i] = char(x);
    }
    const size_t at = 1u << 20, len = 1u << 20;
    // The digests are worked out here while the medium is still in memory. The feature is on by
    // default, so resolving needs no selection beyond the resource path.
    const fs::path dir = t.put(
        "m", "1.0.0",
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n[[resource]]\nfeature = \"f\"\n"
        "id = \"donor\"\nlabel = \"Donor\"\nsize = " +
            std::to_string(medium.size()) + "\nsha256 = \"" + sha_of(medium) +
            "\"\n\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"donor\"\n"
            "resource_offset = " +
            std::to_string(at) + "\nsize = " + std::to_string(len) + "\nsha256 = \"" +
            sha_of(medium.substr(at, len)) + "\"\nexpected_sha256 = \"" + disc + "\"\n",
        "", disc_target(disc));
    write_text(dir / "medium.bin", medium);
    // Assigning a new string gives the buffer up, whereas clear() would keep its capacity. The 16
    // MiB must be gone before the baseline is read, or reuse of that memory could hide a copy made
    // while resolving.
    medium = std::string();
    t.scan();
    std::string error;
    ASSERT_TRUE(t.m.set_feature_resource_path("m", "f", "donor", dir / "medium.bin", &error)) << error;

    // On Linux, writing 5 here resets the peak, VmHWM, to the current resident size. Without it,
    // the peak would still include the medium built above. The temporary stream closes at the end
    // of the statement, so the reset is done before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    // The game id and disc digest must be those in disc_target(), or the package would not apply
    // and the measurement would mean nothing.
    const ModResolution plan = t.m.resolve("TEST-00001", "", disc, false);
    // Read straight after resolving, before the checks below allocate anything of their own.
    const long rise = status_kib("VmHWM:") - before;
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    // Both the slice and the medium must really be in the plan; a plan that loaded neither would
    // meet the memory limit with ease.
    ASSERT_EQ(plan.overlays.size(), 1u);
    ASSERT_EQ(plan.resources.size(), 1u);
    // The limit is 16 MiB for the medium, 1 MiB for the slice and 8 MiB of slack, 25 MiB in all. A
    // second whole copy held at the same time would need at least 33 MiB. The rise is in KiB,
    // hence the factor 1024.
    EXPECT_LE(uint64_t(rise) * 1024, (16u << 20) + len + (8u << 20)) << rise << " KiB";
}

} // namespace
#endif
