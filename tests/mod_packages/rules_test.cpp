// The package model's defaults and lookups, and the shared text rules: identifiers, URLs,
// semantic versions and their order, safe relative names, hex texts, encodings, canonical
// integers and the digest texts.
#include <gtest/gtest.h>

#include <climits>

#include "mod_packages.h"

using namespace VelkarothV4;

// The lookups hand back pointers into the package's own vectors, so the expectations compare
// addresses, and a miss is a null pointer. Such a pointer lasts no longer than the vector's
// storage: adding an element after a lookup may leave it dangling.
TEST(ModModel, DefaultsLookupsAndDeepCopies) {
    const ModPackage fresh;
    EXPECT_EQ(fresh.resolver, "declarative");
    EXPECT_EQ(fresh.save_compatibility, "shared");
    EXPECT_EQ(fresh.channel, ModChannel::stable);
    EXPECT_EQ(fresh.origin, ModPackageOrigin::installed);
    EXPECT_EQ(fresh.format_version, 0);
    EXPECT_TRUE(fresh.targets.empty() && fresh.features.empty() && fresh.options.empty() &&
                fresh.patches.empty() && fresh.overlays.empty() && fresh.plugins.empty() &&
                fresh.resources.empty() && fresh.derived_discs.empty() && fresh.author_links.empty() &&
                fresh.constraints.empty());

    ModPackage p;
    p.features.resize(2);
    p.features[0].id = "a";
    p.features[1].id = "b";
    ModOption bx;
    bx.feature = "b";
    bx.id = "x";
    bx.default_value = "1";
    p.options.push_back(bx);
    ModResource ar;
    ar.feature = "a";
    ar.id = "r";
    p.resources.push_back(ar);

    EXPECT_EQ(find_feature(p, "b"), &p.features[1]);
    EXPECT_EQ(find_feature(p, "c"), nullptr);
    // Option x of feature a is not feature b's x.
    EXPECT_EQ(find_option(p, "a", "x"), nullptr);
    EXPECT_EQ(find_option(p, "b", "x"), &p.options[0]);
    EXPECT_EQ(find_resource(p, "b", "r"), nullptr);
    EXPECT_EQ(find_resource(p, "a", "r"), &p.resources[0]);

    // Copying a package must copy its options too: "2" written through the copy leaves "1" in p,
    // so a caller can edit its own package without touching the source.
    ModPackage copy = p;
    copy.options[0].default_value = "2";
    EXPECT_EQ(p.options[0].default_value, "1");
}

TEST(ModModel, ChannelNames) {
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value forced in by a cast still gets a name, the stable one, and not a null pointer, so
    // the result can be printed without a check.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");

    ModChannel c = ModChannel::developer;
    EXPECT_TRUE(mod_channel_from_name("experimental", c));
    EXPECT_EQ(c, ModChannel::experimental);
    // The match is exact in case, spacing and length: "developers" fails although it starts with a
    // real name. The variable is set again in each round, so a failed call that wrote to it would
    // show.
    for (const char *bad : {"Stable", " stable", "", "developers"}) {
        c = ModChannel::developer;
        EXPECT_FALSE(mod_channel_from_name(bad, c)) << bad;
        EXPECT_EQ(c, ModChannel::developer) << bad;
    }
}

// Length is limited to 96 characters, with 97 the first to fail. A dot may stand inside an
// identifier but not at either end, and upper case, spaces, slashes and bytes outside ASCII are
// refused.
TEST(ModRules, Identifiers) {
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"a.b", true},
        {"a_b-c", true},
        {"0", true},
        {".a", false},
        {"a.", false},
        {"A", false},
        {"", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
        {"a/b", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_mod_id(c.id), c.ok) << c.id;
}

TEST(ModRules, WebUrls) {
    EXPECT_TRUE(valid_web_url("https://"));
    EXPECT_TRUE(valid_web_url("http://x"));
    EXPECT_FALSE(valid_web_url("HTTPS://x"));
    EXPECT_FALSE(valid_web_url(" https://x"));
    EXPECT_FALSE(valid_web_url("ftp://x"));
    EXPECT_FALSE(valid_web_url("https:/x"));
}

// The parser takes leading zeros and one trailing dot or dash after the patch number. Everything
// behind the first dash is the prerelease, so "1.2.3-a-b+c" gives "a-b+c", while a plus with no
// dash before it is refused. A major of 2^63 makes the text invalid and does not wrap.
TEST(ModRules, SemverParse) {
    const struct {
        const char *text;
        bool valid;
        int64_t major, minor, patch;
        const char *pre;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"1.2.3-a-b+c", true, 1, 2, 3, "a-b+c"},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.-3", false, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        const ParsedSemver v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The numbers are compared for valid rows alone; what the fields hold after a failed parse
        // is not promised here, so callers must test valid first.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
    }
}

// Numbers are ordered by value, so 1.10.0 is above 1.9.0, and a release is above its prereleases.
// Prereleases are ordered as plain text: rc.10 comes below rc.9 because '1' sorts before '9'.
// Where one side does not parse, the expected results are those of a text comparison: "1.0" is a
// prefix of "1.0.0" and so comes first, and "x" sorts after "1".
TEST(ModRules, SemverOrder) {
    const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},
        {"2.0.0", "2.0.0-beta", 1},
        {"1.0.0-alpha", "1.0.0-beta", -1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1},
        {"1.0", "1.0.0", -1},
        {"01.0.0", "1.0.0", 0},
        {"1.2.3-", "1.2.3", 0},
        {"1.2.3.", "1.2.3", 0},
        {"0.0.1", "0.0.2", -1},
        {"10.0.0", "9.99.99", 1},
        {"x", "1.0.0", 1},
        {"1.0.0-b", "1.0.0-ba", -1},
    };
    // The comparison promises a sign and no particular size, so results are reduced to -1, 0 or 1
    // before they are compared.
    const auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(compare_semver(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign. Sorting by this order depends on that, also for
        // the texts that do not parse.
        EXPECT_EQ(sign(compare_semver(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    }
}

// Backslashes count as separators, "." and doubled separators drop out, and ".." removes the part
// before it. In "a/../../b" the second ".." finds nothing left to remove, so the name is refused.
// The drive test needs exactly one letter before the colon, which is why "1:a" and "ab:c" pass,
// and it also applies to the normal form: "b/../C:a" becomes "C:a".
TEST(ModRules, SafeArchiveNames) {
    const struct {
        std::string name;
        bool safe;
        const char *normal;
    } cases[] = {
        {"a/b.bin", true, "a/b.bin"},
        {"a/../b.bin", true, "b.bin"},
        {"a\\..\\b.bin", true, "b.bin"},
        {"./a//b\\c", true, "a/b/c"},
        {"a/./b", true, "a/b"},
        {std::string(512, 'x'), true, nullptr},
        {std::string(513, 'x'), false, nullptr},
        {"", false, nullptr},
        {"../b", false, nullptr},
        {"a/../../b", false, nullptr},
        {"a/..", false, nullptr},
        {"a/", false, nullptr},
        {"a\\", false, nullptr},
        {".", false, nullptr},
        {"a/.", false, nullptr},
        {"/a", false, nullptr},
        {"\\a", false, nullptr},
        {"C:a", false, nullptr},
        {"z:/a", false, nullptr},
        {".\\C:a", false, nullptr}, // its normal form is a drive form
        {"b/../C:a", false, nullptr},
        {"1:a", true, "1:a"},
        {"a:", false, nullptr},
        {"ab:c", true, "ab:c"},
    };
    for (const auto &c : cases) {
        std::string normal = "untouched";
        EXPECT_EQ(safe_archive_name(c.name, &normal), c.safe) << c.name;
        // A row with a null normal form checks the verdict alone, as for the 512 character name,
        // the longest one allowed.
        if (c.safe && c.normal) {
            EXPECT_EQ(normal, c.normal) << c.name;
        }
        // The output pointer is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
    }
}

TEST(ModRules, HexEncodingsAndOperators) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(parse_hex_bytes("de ad_BE EF", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // The vector still holds the four bytes of the call before, so this also shows that a parse
    // replaces the content and does not append. Tabs, line ends, vertical tabs and form feeds are
    // skipped like spaces and underscores.
    EXPECT_TRUE(parse_hex_bytes("\t0a\r\n\v\fFf", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0xFF}));
    // Separators with no digits are a success with zero bytes, not an error, so callers that need
    // data must check the size themselves.
    EXPECT_TRUE(parse_hex_bytes(" _ ", bytes));
    EXPECT_TRUE(bytes.empty());
    // Digits are taken in pairs, so three of them fail. A "0x" prefix fails as well, because x is
    // neither a digit nor a separator.
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_FALSE(parse_hex_bytes("zz", bytes));
    EXPECT_FALSE(parse_hex_bytes("0x12", bytes));

    const std::pair<const char *, ModValueEncoding> encodings[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
    for (const auto &[name, value] : encodings) {
        ModValueEncoding e = ModValueEncoding::u8;
        EXPECT_TRUE(parse_value_encoding(name, e)) << name;
        EXPECT_EQ(e, value) << name;
    }
    // Starting from u32le, a failed parse that stored some other encoding would show in the last
    // check. Names are case sensitive, and "u16be" is not among them.
    ModValueEncoding e = ModValueEncoding::u32le;
    EXPECT_FALSE(parse_value_encoding("U8", e));
    EXPECT_FALSE(parse_value_encoding("u16be", e));
    EXPECT_EQ(e, ModValueEncoding::u32le);

    // The position in this array is the expected numeric value, from eq = 0 to ge = 5. Reordering
    // the enumerators would break this test even if each name still parsed.
    const char *ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i) {
        ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
        EXPECT_TRUE(parse_integer_predicate_op(ops[i], op));
        EXPECT_EQ(int(op), i);
    }
    ModIntegerPredicateOp op = ModIntegerPredicateOp::ge;
    EXPECT_FALSE(parse_integer_predicate_op("EQ", op));
    EXPECT_FALSE(parse_integer_predicate_op("==", op));
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
}

// Each number has exactly one accepted spelling, so "+7", "07", "-0" and padded texts fail. The
// lowest value is accepted although its magnitude, 2^63, does not fit a positive int64_t; parsing
// the digits first and negating afterwards would lose it.
TEST(ModRules, CanonicalDecimals) {
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"-7", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"+7", false, 0},
        {"07", false, 0},
        {"-07", false, 0},
        {"-0", false, 0},
        {" 7", false, 0},
        {"7 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1e3", false, 0},
    };
    for (const auto &c : cases) {
        // No row expects 12345, so finding it after a refused text proves that the output was left
        // alone.
        int64_t v = 12345;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(ModRules, DigestTexts) {
    // Each byte gives two lower-case digits with the leading zero kept: 0x0a becomes "0a", not
    // "a".
    EXPECT_EQ(hex_bytes({0x0a, 0xff}), "0aff");
    EXPECT_EQ(hex_bytes({}), "");
    // Digests from Python's hashlib.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(is_lower_sha256(fingerprint_text("abc")));
    // The digest of "abc" in upper case is refused, so digests that pass this check can be
    // compared as plain text. The length must be right too: 63 digits are one short.
    EXPECT_FALSE(is_lower_sha256("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(is_lower_sha256(std::string(63, 'a')));
}

// Option values, including bounds at the ends of the 64-bit range, where (value - min) does not
// fit a signed difference.
TEST(ModOptions, ValidValues) {
    ModOption b;
    b.type = ModOptionType::boolean;
    EXPECT_TRUE(valid_option_value(b, "true"));
    EXPECT_FALSE(valid_option_value(b, "True"));
    ModOption c;
    c.type = ModOptionType::choice;
    // The first text of each pair is the value that gets matched; "b" is accepted through the
    // second pair.
    c.choices = {{"a", "A"}, {"b", "B"}};
    EXPECT_TRUE(valid_option_value(c, "b"));
    EXPECT_FALSE(valid_option_value(c, "c"));

    // An integer must lie within the bounds and a whole number of steps above min. 9 is three
    // steps of 3; 10 is within max but one past a step; -3 is on a step but below min; "03" is not
    // canonical.
    ModOption n;
    n.type = ModOptionType::integer;
    n.min = 0;
    n.max = 10;
    n.step = 3;
    EXPECT_TRUE(valid_option_value(n, "9"));
    EXPECT_FALSE(valid_option_value(n, "10"));
    EXPECT_FALSE(valid_option_value(n, "-3"));
    EXPECT_FALSE(valid_option_value(n, "03"));

    ModOption wide;
    wide.type = ModOptionType::integer;
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 1;
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775807"));
    EXPECT_TRUE(valid_option_value(wide, "-9223372036854775808"));
    wide.step = 2;
    EXPECT_FALSE(valid_option_value(wide, "9223372036854775807")); // 2^64 - 1 is odd
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775806"));
}

// Neighbours in the option list are compared pair by pair, and the first broken pair gives the
// reason. The package serves for the labels, while the values come from the callback. That is why
// "gone", which has a value but no option, still takes part.
TEST(ModOptions, OrderedConstraintReasons) {
    ModPackage p;
    ModOption lo, hi;
    lo.feature = hi.feature = "f";
    lo.id = "lo";
    lo.label = "Low";
    hi.id = "hi";
    hi.label = "High";
    lo.type = hi.type = ModOptionType::integer;
    p.options = {lo, hi};
    ModConstraint c;
    c.feature = "f";
    c.options = {"lo", "hi", "gone"};
    std::map<std::string, std::string> values = {{"lo", "5"}, {"hi", "3"}, {"gone", "3"}};
    const auto value_of = [&](const std::string &id) { return values[id]; };

    std::string reason;
    // No direction was set, so this also fixes the default as nondecreasing: 5 before 3 breaks it
    // at the first pair.
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &reason));
    EXPECT_EQ(reason, "Low must be less than or equal to High");
    // With the direction turned round, 5 then 3 holds, so the check moves on to the second pair,
    // where 3 then 4 fails.
    c.direction = ModOrderDirection::nonincreasing;
    values["gone"] = "4";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &reason));
    EXPECT_EQ(reason, "High must be greater than or equal to gone"); // no such option: its id
    values["gone"] = "3";
    EXPECT_TRUE(constraint_satisfied(p, c, value_of, nullptr));
    // "03" would be 3 to a lenient parser. Values go by the canonical rule here, and one that
    // fails it breaks the constraint with a reason of its own.
    values["hi"] = "03";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &reason));
    EXPECT_EQ(reason, "constraint references a non-integer value");

    // One option has no neighbour to compare with, so the constraint holds.
    c.options = {"lo"};
    EXPECT_TRUE(constraint_satisfied(p, c, value_of, nullptr));
    // This function does not settle feature requirements: it answers false and leaves the reason
    // as it was. A caller must not show the reason text without knowing the kind.
    c.kind = ModConstraintKind::requires_feature;
    reason = "kept";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &reason));
    EXPECT_EQ(reason, "kept");
}
