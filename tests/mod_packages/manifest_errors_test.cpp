// One table of manifests that break one rule each, with the message the read must end with, and a
// list of every message the reader can give, each of which some row must produce.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "mod_packages.h"
#include "mod_packages_internal.h"
#include "mod_test_support.h"
#include "support/watchdog.h"

using namespace VelkarothV4;

namespace {

// A well-formed digest of 64 lowercase hex digits, for rows that need the right shape rather than
// a match with a file the test wrote. It must stay above kTarget, which copies it while the file's
// constants are being initialised from top to bottom. Some rows damage it on purpose:
// kSha.substr(1) leaves 63 digits, and "E" + kSha.substr(1) keeps 64 digits but makes one upper
// case. The second trick works only while the first digit is the letter e.
const std::string kSha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// hashlib's digest of payload.bin, "PAYLOAD-BYTES\n".
const std::string kPayloadSha = "7f2a245342744eb7f2e53d8372b77e30df4edfc0094bea650c4e4baf901ea71d";
const char *const kLibrary = ""; // the TOML library's own message

// Rows use this to change one spot in a manifest that is otherwise good. The string is taken by
// value, so the caller's text stays as it was. If the searched text does not occur, the result is
// the input unchanged and nothing reports it, so an edit to pre() or another builder can quietly
// turn a row back into a valid manifest; EXPECT_FALSE in the row test then catches it. The
// searched text must not be empty, because an empty string matches at each position and the loop
// would not end.
std::string sub(std::string s, const std::string &from, const std::string &to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not matched again. The float row depends on this: "format_version = 1" becomes
    // "format_version = 1.0", which starts with the same characters, and resuming at the old
    // position would find it for ever. With an empty replacement, as in the missing name row, the
    // search goes on from the place of the cut.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Builds the root part of a manifest, with the extra root text placed last. In TOML a key that
// follows a table header belongs to that table, so root keys such as prepare, channel or conflicts
// have to come in through this argument, before kTarget opens the first [[target]]. The extra text
// must end with a newline, or the next header would run into its last line.
std::string pre(int v, const std::string &top = "") {
    // The version is an int and is written as a plain integer, so rows that need another number
    // rewrite the finished text with sub(). One such row uses 4294967297, which is 2^32 + 1: its
    // low 32 bits are 1, so a reader that narrowed the value before checking it would take the
    // manifest for format 1.
    return "format_version = " + std::to_string(v) +
           "\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + top;
}
// The disc digest is there so that the same target also serves feature packages with overlays,
// which are refused unless each [[target]] has an exact disc_sha256. The rows about that rule
// write a target by hand, one with no digest and one with an upper-case digit. In the first of
// them this good target follows the bad one, so the reader has to look at more than the last
// entry.
const std::string kTarget = "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + kSha + "\"\n";

// Features f and g with options: f.n integer 0..255, f.b boolean, f.c choice a|b, g.m integer
// 0..10 step 2, g.gb boolean.
const std::string kFeatures = R"(
[[feature]]
id = "f"
name = "F"
[[feature]]
id = "g"
name = "G"
[[option]]
feature = "f"
id = "n"
label = "N"
type = "integer"
min = 0
max = 255
default = 0
[[option]]
feature = "f"
id = "b"
label = "B"
type = "boolean"
[[option]]
feature = "f"
id = "c"
label = "C"
type = "choice"
default = "a"
choice = [{ value = "a", label = "A" }, { value = "b", label = "B" }]
[[option]]
feature = "g"
id = "m"
label = "M"
type = "integer"
min = 0
max = 10
step = 2
default = 0
[[option]]
feature = "g"
id = "gb"
label = "GB"
type = "boolean"
)";

// Builds a package without [[feature]] tables unless the caller passes some. In that style the
// reader assigns resources and patches to a feature named "legacy", which
// SmallDetailsOfAcceptedReads checks. Rows about the feature table itself also start here, so that
// their own [[feature]] is the first one and kFeatures does not get in the way.
std::string legacy(int v, const std::string &tables, const std::string &top = "") {
    // The tables come after the target, and the root keys go through pre(). A row that needs a
    // package with no target, or with a different one, has to call pre() directly.
    return pre(v, top) + kTarget + tables;
}
// Builds a feature-style package in which the caller's tables can refer to f, g and their options.
// The version must be at least the one that the used parts need, or the row ends with a version
// message instead of the one it is about: constraints need 3, fields and when_integer 4, resources
// and plugins 5, requirements 7, verified media 8, resource overlays 10, vsync and host_only 11.
std::string feat(int v, const std::string &tables, const std::string &top = "") {
    // Many rows take their numbers from the options in kFeatures, so changing a range there
    // changes what they test. With n at 0 to 255, a u8 field with addend 1 would have to hold 256
    // and is refused, and a when_integer value of 256 is outside the bounds. With m at 0 to 10 in
    // steps of 2, "eq 5" can never be chosen and is refused, while "lt 5" still separates 4 from 6
    // and is accepted.
    return pre(v, top) + kTarget + kFeatures + tables;
}
// Opens a patch that belongs to f and leaves the target to the caller. The closing newline lets
// several tables be joined with a plain +. Rows whose patch names g, an unknown feature or no
// feature write the whole table out, because a second feature key in this one would be a duplicate
// and the TOML parse would fail first.
std::string patch(const std::string &body) { return "[[patch]]\nfeature = \"f\"\n" + body + "\n"; }
// Fixes the place of the patch, so that a row only varies the guard, the replacement and the
// conditions. The address is a multiple of four, which the typed MIPS encoding demands; the
// unaligned row goes back to patch() and uses 0x80010002.
std::string exe(const std::string &rest) {
    // The guard given in expected sets the length that the replacement must stay within. With the
    // three guard bytes "000000", a two-byte u16le value at offset 2 would end at 4 and is
    // refused, while at offset 1 it ends at 3 and is accepted among the boundary cases.
    return patch("target = \"main_exe\"\naddress = 0x80010000\n" + rest);
}
// Builds a plugin of f with a fixed id. The row that puts a host_only plugin beside an input
// plugin calls this twice, so both carry the same id, and still expects the message about
// host_only.
std::string plugin(const std::string &rest) {
    // SmallDetailsOfAcceptedReads moves this plugin to g by searching for the exact text of the
    // first two lines, so a change to their order or spacing has to be made there as well.
    return "[[plugin]]\nfeature = \"f\"\nid = \"p.x\"\n" + rest + "\n";
}
// Builds a resource of f with the fixed id r, which slice() refers to. Without further keys it is
// a plain resource and is accepted from format 5 on. Adding size and sha256 turns it into verified
// media, which has its own version and identity rules.
std::string resource(const std::string &rest) {
    // The size rows sit on both sides of the limit of 512 MiB: 536870912 is accepted and 536870913
    // is refused. The row with 4294967297 guards against narrowing, since the low 32 bits of that
    // value are 1 and would look like a good size.
    return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + rest + "\n";
}
// Gives the resource the size and digest that an overlay slice needs. The rows that use it ask for
// format 8 or later, because an earlier format is refused for the verified media alone.
std::string verified(const std::string &rest) {
    // Slice bounds are counted against these 4096 bytes. A slice of size 4096 from the start is
    // accepted; a size of 4097, or an offset of 4096 with size 1, reaches byte 4097 and is
    // refused. A change to this number has to be carried into those rows.
    return resource("size = 4096\nsha256 = \"" + kSha + "\"\n" + rest);
}
// Opens an overlay of f at the start of the disc's user data and leaves the source to the caller,
// who must name either a file or a resource. Rows about the feature, target or offset key write
// their own table, because repeating one of the keys here would already be a TOML error.
std::string overlay(const std::string &rest) {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\n" + rest + "\n";
}
// Builds an overlay whose payload passes: payload.bin is written by PackageFolder and kPayloadSha
// is its digest. What the caller adds is then the only thing left that can be wrong. The text has
// to be read through PackageFolder, since the reader opens the payload beside the manifest.
std::string file_overlay(const std::string &rest) {
    // File overlays work in formats where resource overlays do not: the boundary cases accept one
    // at format 4, while slice() needs 10. A size key given here is ignored, because the size
    // comes from the file itself.
    return overlay("file = \"payload.bin\"\nsha256 = \"" + kPayloadSha + "\"\n" + rest);
}
// Builds an overlay that takes its bytes from resource r, so the text must also hold a
// [[resource]] with that id, as resource() or verified() writes. The caller adds size and, where
// it matters, resource_offset.
std::string slice(const std::string &rest) {
    // expected_sha256 is included because a resource overlay is refused without it, while a file
    // overlay may leave it out. The manifest names no file for r, so during the read only the form
    // of these digests can be judged.
    return overlay("resource = \"r\"\nsha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n" +
                   rest);
}
// Names a package other than demo.pkg, which keeps clear of the rule against a requirement on the
// package itself. The package other.pkg does not exist in the tests, and the read still succeeds,
// as the boundary cases show: a requirement is recorded here and not resolved.
std::string requirement(const std::string &rest) {
    return "[[requirement]]\nfeature = \"f\"\npackage = \"other.pkg\"\nrequires_feature = \"x\"\n" + rest +
           "\n";
}
// Opens a constraint of f and leaves its kind to the caller, since the keys that follow depend on
// the kind.
std::string constraint(const std::string &rest) { return "[[constraint]]\nfeature = \"f\"\n" + rest + "\n"; }
// Takes the option list as the text of a TOML array, so a row can pass too few names, a name twice
// or names of the wrong type. The order matters: nondecreasing means that an earlier option may
// not exceed a later one. Defaults 5 and 3, listed as five and then three, fail with "five must be
// less than or equal to three", while 3 and 3 pass.
std::string ordered(const std::string &options) {
    return constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = " + options);
}
// Leaves the whole body to the caller, for rows where one of the required keys is the thing that
// is wrong.
std::string derived(const std::string &rest) { return "[[derived_disc]]\n" + rest + "\n"; }
// Builds a derived disc that the reader accepts in a legacy package; a feature package may not use
// one. Rows about a missing patch change the path afterwards with sub(), which works because
// "patch.vcdiff" occurs only once in the text.
std::string derived_ok(const std::string &rest) {
    // The path names a file that PackageFolder writes. The output digest and size describe a
    // result that the tests never produce, so only their form and range matter to the read.
    return derived("patch = \"patch.vcdiff\"\npatch_sha256 = \"" + kSha +
                   "\"\noutput_size = 10\noutput_sha256 = \"" + kSha + "\"\n" + rest);
}
// Declares an extra integer option of f, for rows whose bounds or default differ from those of
// f.n. It belongs to f so that ordered(), replace_from and when_integer in the same row may refer
// to it; an option of another feature would be refused.
std::string int_option(const std::string &id, const std::string &bounds) {
    // The id doubles as the label, which keeps the label from being empty. The bounds text
    // supplies min, max, default and, if wanted, step. A default must lie on the grid that starts
    // at min: with min 0, max 10 and step 3 the values are 0, 3, 6 and 9, so 9 is accepted and 10
    // is refused although it equals max.
    return "[[option]]\nfeature = \"f\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"integer\"\n" +
           bounds + "\n";
}

// One broken manifest and the complaint it must cause. EachRowFailsWithItsMessage uses the three
// fields to run the read; EveryMessageHasARow uses only the messages and compares them with
// kMessages. New rows therefore need both a text that really fails and a message spelt as in that
// list.
struct Row {
    // Printed when a check fails, and the only thing that tells one row from another in the
    // output, so it should name the edge case and not just the key.
    const char *what;
    // The whole manifest, already put together, not a change to some base text.
    std::string text;
    // Written without the leading manifest path, which the test adds, because the folder is not
    // known when the table is built.
    std::string message; // kLibrary for the TOML library's own; "$DIR" stands for the package folder
};

// Two little-endian MIPS words that form a linked pair: 0x3C081234 is a LUI of 0x1234 into
// register 8, and 0x35085678 is an ORI of 0x5678 from register 8 into register 8. The refused rows
// alter only the register fields: 0x35095678 writes register 9, 0x35285678 reads register 9, and a
// pair on register 0 is refused too, since that register is always zero. The line ends with a
// newline because other keys are appended to it.
const std::string kMips = "expected = \"34 12 08 3C 78 56 08 35\"\n";
// Leaves out offset and addend, as the typed encoding allows neither a shifted start nor an
// addend. It replaces the full eight bytes, so the guard must be exactly one pair at offset zero,
// in main_exe, at an address that is a multiple of four. The rows break these conditions one at a
// time. With an offset of 4 in an eight-byte guard, 4 + 8 = 12 exceeds 8, and the general range
// message is expected before the MIPS one.
const std::string kMipsFrom = "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }";

// Builds the table anew on each call. Where a text holds two faults, the expected message fixes
// which check comes first. A format 12 manifest with channel "Stable" must report the channel, so
// the channel is judged before the version; a format 4 resource with format "zip" must report the
// version before the format; a resource with both an empty label and a bad format must report the
// label. Moving checks about in the reader can therefore break rows although each rule is still
// enforced.
std::vector<Row> rows() {
    const std::string fm = "feature = \"f\"\n";
    // The disc and address rows stand one step past a limit. A sector has 2048 user bytes and 2352
    // raw bytes, so 2047 + 2 and 2350 + 3 cross its end. An offset of 8796093022208 divided by
    // 2048 gives sector 4294967296, one more than 32 bits can hold. A main_exe patch of five bytes
    // at 0xFFFFFFFC ends at 2^32 + 1, while four bytes end exactly at 2^32 and are accepted in the
    // boundary cases.
    return {
        // Header.
        {"format 12", feat(12, ""), "unsupported format_version"},
        {"format 0", feat(0, ""), "unsupported format_version"},
        {"format 2^32 + 1 does not wrap to 1",
         sub(legacy(1, ""), "format_version = 1", "format_version = 4294967297"),
         "unsupported format_version"},
        {"format as a float", sub(legacy(1, ""), "format_version = 1", "format_version = 1.0"), kLibrary},
        {"author link name first", feat(12, "", "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"),
         "empty or duplicate author link name"},
        {"author link repeated",
         feat(3, "",
              "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = "
              "\"https://b\"\n"),
         "empty or duplicate author link name"},
        {"author link scheme", feat(3, "", "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n"),
         "author link URL must use http or https"},
        {"source url before channel", feat(12, "", "source_url = \"ftp://a\"\nchannel = \"beta\"\n"),
         "source URL must use http or https"},
        {"channel before the header checks", feat(12, "", "channel = \"Stable\"\n"),
         "channel must be stable, experimental or developer"},
        {"package id", sub(pre(1), "demo.pkg", "Demo.pkg") + kTarget, "invalid package id"},
        {"version", sub(pre(1), "1.0.0", "1.0") + kTarget, "invalid semantic version"},
        {"empty name", sub(pre(1), "\"Demo\"", "\"\"") + kTarget, "package name is empty"},
        {"missing name", sub(pre(1), "name = \"Demo\"\n", "") + kTarget, kLibrary},
        {"resolver case", legacy(1, "", "resolver = \"Declarative\"\n"),
         "resolver must be declarative or builtin:<id>"},
        {"save compatibility", legacy(1, "", "save_compatibility = \"both\"\n"),
         "save_compatibility must be shared or isolated"},
        {"prepare below 9", legacy(8, "", "prepare = \"good.id\"\n"),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare id", legacy(9, "", "prepare = \"Bad\"\n"),
         "media preparation requires format_version 9 and a valid provider id"},
        {"not TOML", "format_version = = 1\n", kLibrary},
        // Targets, dependencies, conflicts.
        {"no target", pre(1), "package has no [[target]] entries"},
        {"empty target array", pre(1, "target = []\n"), "package has no [[target]] entries"},
        {"empty game id", pre(1) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {"target not a table", pre(1, "target = [1]\n"), kLibrary},
        {"dependency id", legacy(1, "[[dependency]]\nid = \"Base\"\n"), "invalid dependency id"},
        {"conflict id", legacy(1, "", "conflicts = [\"ok\", \"Bad\"]\n"), "invalid conflict id"},
        {"conflicts not an array", legacy(1, "", "conflicts = \"x\"\n"), kLibrary},
        // Features.
        {"empty feature array", legacy(1, "", "feature = []\n"), "package has no [[feature]] entries"},
        {"vsync below 11", legacy(10, "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"off\"\n"),
         "feature vsync requires format_version 11"},
        {"vsync text", legacy(11, "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"on\"\n"),
         "feature vsync must be \"off\""},
        {"feature channel below 6",
         legacy(5, "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"stable\"\n"),
         "per-feature channel requires format_version 6"},
        {"feature channel", legacy(6, "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"beta\"\n"),
         "channel must be stable, experimental or developer"},
        {"feature id repeated", feat(1, "[[feature]]\nid = \"f\"\nname = \"Again\"\n"),
         "invalid or duplicate feature id"},
        {"feature name", legacy(1, "[[feature]]\nid = \"f\"\nname = \"\"\n"), "feature name is empty"},
        // Options.
        {"option feature",
         feat(1, "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
         "option references unknown feature"},
        {"option id repeated",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"option type", feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"float\"\n"),
         "unknown option type"},
        {"boolean default",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = "
                 "\"yes\"\n"),
         "boolean default must be true or false"},
        {"choice default",
         feat(1,
              "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"z\"\n"
              "choice = [{ value = \"a\", label = \"A\" }]\n"),
         "choice default is not declared"},
        {"no choices",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = "
                 "\"a\"\nchoice = []\n"),
         "choice default is not declared"},
        {"integer off the step", feat(1, int_option("o", "min = 0\nmax = 10\nstep = 3\ndefault = 10")),
         "invalid integer bounds/default"},
        {"integer step 0", feat(1, int_option("o", "min = 0\nmax = 10\nstep = 0\ndefault = 0")),
         "invalid integer bounds/default"},
        {"integer min above max", feat(1, int_option("o", "min = 5\nmax = 4\ndefault = 5")),
         "invalid integer bounds/default"},
        {"integer default as text", feat(1, int_option("o", "min = 0\nmax = 4\ndefault = \"1\"")), kLibrary},
        {"disabled_by itself",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = "
                 "\"o\"\n"),
         "option disabled_by references itself"},
        {"disabled_by an integer",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = "
                 "\"n\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by another feature",
         feat(1, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = "
                 "\"gb\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        // Conditions, through patches.
        {"condition half", feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"b\"")),
         "patch condition requires both when_option and when_value"},
        {"condition conflict",
         feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"b\"\nwhen_value = \"true\"\nwhen "
                     "= { b = \"false\" }")),
         "patch has conflicting conditions for b"},
        {"condition option", feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen = { zz = \"1\" }")),
         "patch references unknown option"},
        {"condition leading zero", feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen = { n = \"07\" }")),
         "patch condition has invalid option value"},
        {"condition of another feature",
         feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen = { m = \"2\" }")),
         "patch references unknown option"},
        {"condition not a string", feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen = { n = 1 }")),
         kLibrary},
        // Resources.
        {"resources below 5, before the entry's own fault", feat(4, resource("format = \"zip\"")),
         "resources require format_version 5"},
        {"verified below 8", feat(7, resource("format = \"psx-disc\"")),
         "verified media requires format_version 8"},
        {"disc without size", feat(8, resource("format = \"psx-disc\"")), kLibrary},
        {"size 0", feat(8, resource("size = 0\nsha256 = \"" + kSha + "\"")),
         "invalid verified media identity or format"},
        {"size past 512 MiB", feat(8, resource("size = 536870913\nsha256 = \"" + kSha + "\"")),
         "invalid verified media identity or format"},
        {"size 2^32 + 1 past 512 MiB", feat(8, resource("size = 4294967297\nsha256 = \"" + kSha + "\"")),
         "invalid verified media identity or format"},
        {"upper-case digest",
         feat(8,
              resource(
                  "size = 1\nsha256 = \"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\"")),
         "invalid verified media identity or format"},
        {"63-digit digest", feat(8, resource("size = 1\nsha256 = \"" + kSha.substr(1) + "\"")),
         "invalid verified media identity or format"},
        {"verified folder", feat(8, resource("format = \"folder\"\nsize = 1\nsha256 = \"" + kSha + "\"")),
         "invalid verified media identity or format"},
        {"default absolute", feat(5, resource("default = \"/etc/passwd\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default climbs out", feat(5, resource("default = \"a/../../b\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default drive", feat(5, resource("default = \"C:b\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default on verified media", feat(8, verified("default = \"a.bin\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default on an input",
         feat(9, resource("input_only = true\ndefault = \"a.bin\""), "prepare = \"p.x\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"hidden below 9", feat(8, resource("hidden = true")), "source bindings require format_version 9"},
        {"shared source of a plain resource",
         feat(9, resource("shared_source = \"s\""), "prepare = \"p.x\"\n"),
         "shared_source requires an input resource and valid id"},
        {"shared source id",
         feat(9, resource("shared_source = \"S\"\ninput_only = true"), "prepare = \"p.x\"\n"),
         "shared_source requires an input resource and valid id"},
        {"input without preparer", feat(9, resource("input_only = true")),
         "source inputs require a trusted preparer"},
        {"resource feature", feat(5, "[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resource references unknown feature"},
        {"resource id repeated", feat(5, resource("") + resource("")), "invalid or duplicate resource id"},
        {"resource label", feat(5, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n"),
         "resource label is empty"},
        {"resource format", feat(5, resource("format = \"zip\"")), "unsupported resource format"},
        {"resource format last",
         feat(5, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\nformat = \"zip\"\n"),
         "resource label is empty"},
        // Constraints.
        {"constraints below 3", feat(2, ordered("[\"n\", \"n\"]")), "constraints require format_version 3"},
        {"constraint feature", feat(3, "[[constraint]]\nfeature = \"nope\"\nkind = \"ordered_integer\"\n"),
         "constraint references unknown feature"},
        {"direction",
         feat(3, constraint("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"n\", \"n\"]")),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", feat(3, ordered("[\"n\"]")), "ordered_integer requires at least two options"},
        {"boolean in order", feat(3, ordered("[\"n\", \"b\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"other feature in order", feat(3, ordered("[\"n\", \"m\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"option twice", feat(3, ordered("[\"n\", \"n\"]")), "ordered_integer contains a duplicate option"},
        {"defaults out of order",
         feat(3, int_option("five", "min = 0\nmax = 9\ndefault = 5") +
                     int_option("three", "min = 0\nmax = 9\ndefault = 3") + ordered("[\"five\", \"three\"]")),
         "constraint defaults are invalid: five must be less than or equal to three"},
        {"requires_feature below 4",
         feat(3, constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"")),
         "requires_feature constraints require format_version 4"},
        {"requires unknown feature",
         feat(4, constraint("kind = \"requires_feature\"\nrequires_feature = \"nope\"")),
         "requires_feature references unknown feature"},
        {"requires option alone",
         feat(4,
              constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"gb\"")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires unknown option",
         feat(4, constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = "
                            "\"b\"\nrequires_value = \"true\"")),
         "requires_feature references unknown option"},
        {"requires invalid value",
         feat(4, constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = "
                            "\"gb\"\nrequires_value = \"yes\"")),
         "requires_feature references invalid option value"},
        {"constraint kind", feat(4, constraint("kind = \"other\"")), "unknown constraint kind"},
        // Requirements.
        {"requirement in a legacy package, below 7 too", legacy(3, requirement("")),
         "requirements require explicit [[feature]] ownership"},
        {"requirements below 7", feat(6, requirement("")), "requirements require format_version 7"},
        {"requirement key misspelt first",
         feat(7, "[[requirement]]\nfeature = \"nope\"\npackage = \"Bad\"\nrequire_feature = \"x\"\n"),
         "requirement has unknown field: require_feature"},
        {"requirement feature",
         feat(7, "[[requirement]]\nfeature = \"nope\"\npackage = \"o\"\nrequires_feature = \"x\"\n"),
         "requirement references unknown feature"},
        {"requirement package id",
         feat(7, "[[requirement]]\nfeature = \"f\"\npackage = \"O\"\nrequires_feature = \"x\"\n"),
         "requirement references an invalid id"},
        {"requirement feature id",
         feat(7, "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"x.\"\n"),
         "requirement references an invalid id"},
        {"requirement of its own package",
         feat(7, "[[requirement]]\nfeature = \"f\"\npackage = \"demo.pkg\"\nrequires_feature = \"g\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"requirement version", feat(7, requirement("version = \"\"")), "requirement version is empty"},
        {"requirement condition half", feat(7, requirement("when_value = \"true\"")),
         "requirement condition requires both when_option and when_value"},
        {"requirement condition conflict",
         feat(7, requirement("when_option = \"c\"\nwhen_value = \"a\"\nwhen = { c = \"b\" }")),
         "requirement has conflicting conditions for c"},
        {"requirement condition option", feat(7, requirement("when = { m = \"2\" }")),
         "requirement references unknown option"},
        {"requirement condition value", feat(7, requirement("when = { c = \"z\" }")),
         "requirement condition has invalid option value"},
        // Patches.
        {"patch feature", feat(1, "[[patch]]\nfeature = \"nope\"\ntarget = \"main_exe\"\n"),
         "patch references unknown feature"},
        {"patch without feature",
         feat(1, "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         kLibrary},
        {"patch target case", feat(1, patch("target = \"MAIN_EXE\"")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"patch target hyphen", feat(1, patch("target = \"disc-user\"")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"patch address", feat(1, patch("target = \"main_exe\"\naddress = -1")), "patch address is negative"},
        {"patch offset", feat(1, patch("target = \"disc_user\"\noffset = -1")), "patch offset is negative"},
        {"main_exe with an offset",
         feat(1, patch("target = \"main_exe\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"")), kLibrary},
        {"empty guard", feat(1, exe("expected = \"\"\nreplace = \"\"")),
         "patch expected must be non-empty hex"},
        {"odd guard", feat(1, exe("expected = \"abc\"\nreplace = \"abc\"")),
         "patch expected must be non-empty hex"},
        {"replace and fields", feat(4, exe("expected = \"00\"\nreplace = \"01\"\nfields = []")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"no form", feat(1, exe("expected = \"00\"")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"empty replace_from and replace",
         feat(2, exe("expected = \"00\"\nreplace = \"01\"\nreplace_from = {}")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace length", feat(1, exe("expected = \"000000\"\nreplace = \"0102\"")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from below 2",
         feat(1, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }")),
         "replace_from requires format_version 2"},
        {"replace_from key",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", bogus = 1 }")),
         "replace_from has unknown field: bogus"},
        {"replace_from offset",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", offset = -1 }")),
         "replace_from offset must not be negative"},
        {"replace_from encoding",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u24\" }")),
         "replace_from encoding is unsupported"},
        {"omit_when_default below 3",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", "
                     "omit_when_default = true }")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"mips below 3", feat(2, exe(kMips + kMipsFrom)),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"replace_from boolean",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u8\" }")),
         "replace_from must reference a same-feature integer option"},
        {"replace_from other feature",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"m\", encoding = \"u8\" }")),
         "replace_from must reference a same-feature integer option"},
        {"u16le at length - 1",
         feat(2, exe("expected = \"000000\"\nreplace_from = { option = \"n\", encoding = \"u16le\", offset = "
                     "2 }")),
         "replace_from value exceeds expected byte range"},
        {"offset past the guard",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", offset = "
                     "9223372036854775807 }")),
         "replace_from value exceeds expected byte range"},
        {"u8 with addend 1",
         feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", addend = 1 }")),
         "replace_from option range/addend does not fit encoding"},
        {"addend overflows",
         feat(2, exe("expected = \"00000000\"\nreplace_from = { option = \"n\", encoding = \"u32le\", addend "
                     "= 9223372036854775807 }")),
         "replace_from option range/addend does not fit encoding"},
        {"below zero after the addend",
         feat(2, int_option("o", "min = 1\nmax = 10\ndefault = 1") +
                     exe("expected = \"00000000\"\nreplace_from = { option = \"o\", encoding = \"u32le\", "
                         "addend = -2 }")),
         "replace_from option range/addend does not fit encoding"},
        {"mips unaligned",
         feat(3, patch("target = \"main_exe\"\naddress = 0x80010002\n" + kMips + kMipsFrom)),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {"mips addend",
         feat(3,
              exe(kMips + "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1 }")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {"mips 12 bytes", feat(3, exe("expected = \"34 12 08 3C 78 56 08 35 00 00 00 00\"\n" + kMipsFrom)),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {"mips 12 bytes at 4",
         feat(3, exe("expected = \"00 00 00 00 34 12 08 3C 78 56 08 35\"\nreplace_from = { option = \"n\", "
                     "encoding = \"mips_lui_ori_u32\", offset = 4 }")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {"mips on the disc", feat(3, patch("target = \"disc_user\"\noffset = 0\n" + kMips + kMipsFrom)),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {"mips at 4 of 8: the range first",
         feat(3,
              exe(kMips + "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\", offset = 4 }")),
         "replace_from value exceeds expected byte range"},
        {"LUI into register 0", feat(3, exe("expected = \"34 12 00 3C 78 56 00 34\"\n" + kMipsFrom)),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"ORI of another register", feat(3, exe("expected = \"34 12 08 3C 78 56 09 35\"\n" + kMipsFrom)),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"ORI from another register", feat(3, exe("expected = \"34 12 08 3C 78 56 28 35\"\n" + kMipsFrom)),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"fields below 4", feat(3, exe("expected = \"00\"\nfields = [{ replace = \"01\" }]")),
         "sparse patch fields require format_version 4"},
        {"fields empty", feat(4, exe("expected = \"00\"\nfields = []")),
         "sparse patch fields must not be empty"},
        {"fields not an array", feat(4, exe("expected = \"00\"\nfields = 1")), kLibrary},
        {"field key", feat(4, exe("expected = \"00\"\nfields = [{ replace = \"01\", width = 1 }]")),
         "sparse patch field has unknown field: width"},
        {"field offset", feat(4, exe("expected = \"00\"\nfields = [{ offset = -1, replace = \"01\" }]")),
         "sparse patch field offset must not be negative"},
        {"field replace and addend",
         feat(4, exe("expected = \"00\"\nfields = [{ replace = \"01\", addend = 1 }]")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"field with only an offset", feat(4, exe("expected = \"00\"\nfields = [{ offset = 0 }]")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"field with only an addend", feat(4, exe("expected = \"00\"\nfields = [{ addend = 1 }]")),
         "sparse dynamic field requires option and encoding"},
        {"field literal empty", feat(4, exe("expected = \"00\"\nfields = [{ replace = \"\" }]")),
         "sparse patch literal field must be non-empty hex"},
        {"field encoding",
         feat(4, exe("expected = \"00\"\nfields = [{ option = \"n\", encoding = \"u9\" }]")),
         "sparse dynamic field encoding is unsupported"},
        {"field option", feat(4, exe("expected = \"00\"\nfields = [{ option = \"b\", encoding = \"u8\" }]")),
         "sparse dynamic field must reference a same-feature integer option"},
        {"field fit",
         feat(4, exe("expected = \"00\"\nfields = [{ option = \"n\", encoding = \"u8\", addend = 1 }]")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"field mips on the disc",
         feat(4, patch("target = \"disc_user\"\noffset = 0\n" + kMips +
                       "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }]")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"field mips short",
         feat(4, exe(kMips + "fields = [{ offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\" }]")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"field mips not linked",
         feat(4, exe("expected = \"34 12 08 3C 78 56 09 35\"\nfields = [{ option = \"n\", encoding = "
                     "\"mips_lui_ori_u32\" }]")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"field past the guard",
         feat(
             4,
             exe("expected = \"00000000\"\nfields = [{ offset = 2, option = \"n\", encoding = \"u32le\" }]")),
         "sparse patch field exceeds expected guard"},
        {"field literal past the guard",
         feat(4, exe("expected = \"00\"\nfields = [{ offset = 1, replace = \"01\" }]")),
         "sparse patch field exceeds expected guard"},
        {"fields overlap",
         feat(4, exe("expected = \"00000000\"\nfields = [{ option = \"n\", encoding = \"u16le\" }, { offset "
                     "= 1, replace = \"01\" }]")),
         "sparse patch fields overlap"},
        {"fields overlap the pair's second half",
         feat(4, exe(kMips + "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 5, "
                             "replace = \"01\" }]")),
         "sparse patch fields overlap"},
        {"disc_user 2047 + 2",
         feat(1, patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\nreplace = \"0101\"")),
         "disc patch may not cross a sector boundary"},
        {"disc_raw 2350 + 3",
         feat(1, patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"")),
         "disc patch may not cross a sector boundary"},
        {"main_exe 0xFFFFFFFC + 5",
         feat(1, patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\nreplace = "
                       "\"0101010101\"")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"main_exe 2^32",
         feat(1, patch("target = \"main_exe\"\naddress = 0x100000000\nexpected = \"00\"\nreplace = \"01\"")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"disc_user LBA 2^32",
         feat(1,
              patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"")),
         "disc patch LBA exceeds runtime index range"},
        {"when_integer below 4",
         feat(3, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", "
                     "value = 1 }")),
         "when_integer requires format_version 4"},
        {"when_integer key",
         feat(4, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", "
                     "value = 1, extra = 1 }")),
         "when_integer has unknown field: extra"},
        {"when_integer op",
         feat(4, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"==\", "
                     "value = 1 }")),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer option",
         feat(4, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"b\", op = \"eq\", "
                     "value = 1 }")),
         "when_integer must reference a same-feature integer option"},
        {"when_integer bounds",
         feat(4, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", "
                     "value = 256 }")),
         "when_integer value is outside option bounds"},
        {"when_integer eq off the step",
         feat(4, "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace "
                 "= \"01\"\n"
                 "when_integer = { option = \"m\", op = \"eq\", value = 5 }\n"),
         "when_integer equality value is not selectable"},
        {"when_integer without value",
         feat(4, exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\" }")),
         kLibrary},
        // Overlays.
        {"overlay in a legacy package", legacy(10, "", "overlay = []\n"),
         "disc overlays require explicit [[feature]] ownership"},
        {"overlay feature", feat(10, "[[overlay]]\nfeature = \"nope\"\n"),
         "overlay references unknown feature"},
        {"overlay target", feat(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n"),
         "overlay target must be disc_raw or disc_user"},
        {"overlay offset", feat(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n"),
         "overlay offset is negative"},
        {"overlay with both", feat(10, verified("") + overlay("file = \"payload.bin\"\nresource = \"r\"")),
         "overlay requires exactly one file or resource"},
        {"overlay with neither", feat(10, overlay("sha256 = \"" + kSha + "\"")),
         "overlay requires exactly one file or resource"},
        {"resource overlay below 10", feat(9, verified("") + slice("size = 1")),
         "resource overlays require format_version 10"},
        {"overlay of an input",
         feat(10, verified("input_only = true"), "prepare = \"p.x\"\n") + slice("size = 1"),
         "overlay requires a verified same-feature file resource"},
        {"overlay of a folder", feat(10, resource("format = \"folder\"") + slice("size = 1")),
         "overlay requires a verified same-feature file resource"},
        {"overlay of another feature's resource",
         feat(10, "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nsize = 4096\nsha256 = \"" +
                      kSha + "\"\n" + slice("size = 1")),
         "overlay requires a verified same-feature file resource"},
        {"overlay of an unverified resource", feat(10, resource("") + slice("size = 1")),
         "overlay requires a verified same-feature file resource"},
        {"slice at the end", feat(10, verified("") + slice("resource_offset = 4096\nsize = 1")),
         "overlay resource slice is out of bounds"},
        {"slice past the end", feat(10, verified("") + slice("size = 4097")),
         "overlay resource slice is out of bounds"},
        {"slice of size 0", feat(10, verified("") + slice("size = 0")),
         "overlay resource slice is out of bounds"},
        {"slice start negative", feat(10, verified("") + slice("resource_offset = -1\nsize = 1")),
         "overlay resource slice is out of bounds"},
        {"overlay file unsafe", feat(10, overlay("file = \"../payload.bin\"\nsha256 = \"" + kSha + "\"")),
         "overlay file path is unsafe"},
        {"overlay digest case",
         feat(10, overlay("file = \"payload.bin\"\nsha256 = \"" + kPayloadSha.substr(0, 63) + "D\"")),
         "overlay hashes must be lowercase SHA-256"},
        {"overlay expected digest", feat(10, file_overlay("expected_sha256 = \"x\"")),
         "overlay hashes must be lowercase SHA-256"},
        {"resource overlay without expected",
         feat(10, verified("") + overlay("resource = \"r\"\nsize = 1\nsha256 = \"" + kSha + "\"")),
         "resource overlay requires expected_sha256"},
        {"payload missing", feat(10, overlay("file = \"missing.bin\"\nsha256 = \"" + kSha + "\"")),
         "cannot open $DIR/missing.bin"},
        {"payload too large", feat(10, overlay("file = \"huge.bin\"\nsha256 = \"" + kSha + "\"")),
         "archive is too large"},
        {"payload empty", feat(10, overlay("file = \"empty.bin\"\nsha256 = \"" + kSha + "\"")),
         "overlay payload is empty"},
        {"payload one byte changed",
         feat(10, overlay("file = \"changed.bin\"\nsha256 = \"" + kPayloadSha + "\"")),
         "overlay payload checksum failed"},
        {"overlay condition", feat(10, file_overlay("when = { zz = \"1\" }")),
         "overlay references unknown option"},
        {"when_feature below 4",
         feat(3, file_overlay("when_feature = { package = \"p\", feature = \"x\", enabled = true }")),
         "overlay when_feature requires format_version 4"},
        {"when_feature key",
         feat(4, file_overlay(
                     "when_feature = { package = \"p\", feature = \"x\", enabled = true, version = \"1\" }")),
         "overlay when_feature has unknown field: version"},
        {"when_feature package",
         feat(4, file_overlay("when_feature = { package = \"P\", feature = \"x\", enabled = true }")),
         "overlay when_feature references an invalid id"},
        {"when_feature feature 97",
         feat(4, file_overlay("when_feature = { package = \"p\", feature = \"" + std::string(97, 'x') +
                              "\", enabled = true }")),
         "overlay when_feature references an invalid id"},
        {"when_feature dot",
         feat(4, file_overlay("when_feature = { package = \"p\", feature = \"x.\", enabled = true }")),
         "overlay when_feature references an invalid id"},
        {"when_feature without enabled",
         feat(4, file_overlay("when_feature = { package = \"p\", feature = \"x\" }")), kLibrary},
        {"target without a disc digest",
         pre(4) + "[[target]]\ngame_id = \"G\"\n" + kTarget + kFeatures + file_overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"target with an upper-case disc digest",
         pre(4) + "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"E" + kSha.substr(1) + "\"\n" + kFeatures +
             file_overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        // Plugins.
        {"plugin in a legacy package", legacy(5, "", "plugin = []\n"),
         "plugins require explicit [[feature]] ownership"},
        {"plugins below 5, even none", feat(4, "", "plugin = []\n"), "plugins require format_version 5"},
        {"plugin feature", feat(5, "[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n"),
         "plugin references unknown feature"},
        {"plugin id", feat(5, "[[plugin]]\nfeature = \"f\"\nid = \"P x\"\n"), "invalid plugin id"},
        {"plugin id dot", feat(5, "[[plugin]]\nfeature = \"f\"\nid = \".p\"\n"), "invalid plugin id"},
        {"netplay case", feat(5, plugin("netplay = \"Input\"")),
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {"host_only below 11", feat(10, plugin("netplay = \"host_only\"")),
         "plugin netplay = \"host_only\" requires format_version 11"},
        {"plugin condition", feat(5, plugin("when_option = \"n\"\nwhen_value = \"x\"")),
         "plugin condition has invalid option value"},
        {"host_only beside an input plugin",
         feat(11, plugin("netplay = \"host_only\"") + plugin("netplay = \"input\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only "
         "plugins"},
        {"host_only beside a patch",
         feat(11, exe("expected = \"00\"\nreplace = \"01\"") + plugin("netplay = \"host_only\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only "
         "plugins"},
        {"host_only beside a resource", feat(11, resource("") + plugin("netplay = \"host_only\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only "
         "plugins"},
        {"host_only beside an overlay", feat(11, file_overlay("") + plugin("netplay = \"host_only\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only "
         "plugins"},
        {"host_only beside a requirement", feat(11, requirement("") + plugin("netplay = \"host_only\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only "
         "plugins"},
        // Derived discs.
        {"derived disc in a feature package", feat(1, "", "derived_disc = []\n"),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"derived kind", legacy(1, derived_ok("kind = \"xdelta\"")), "derived_disc kind must be vcdiff"},
        {"derived path",
         legacy(1, derived("patch = \"/p\"\npatch_sha256 = \"x\"\noutput_size = 1\noutput_sha256 = \"x\"")),
         "derived_disc patch path is unsafe"},
        {"derived digests",
         legacy(1, derived("patch = \"patch.vcdiff\"\npatch_sha256 = \"" + kSha +
                           "\"\noutput_size = 1\noutput_sha256 = \"x\"")),
         "derived_disc hashes must be lowercase SHA-256"},
        {"derived size",
         legacy(1, derived("patch = \"patch.vcdiff\"\npatch_sha256 = \"" + kSha +
                           "\"\noutput_size = 0\noutput_sha256 = \"" + kSha + "\"")),
         "derived_disc output_size must be positive"},
        {"derived condition", legacy(1, derived_ok("when_option = \"x\"\nwhen_value = \"1\"")),
         "derived_disc references unknown option"},
        {"derived patch missing", legacy(1, sub(derived_ok(""), "patch.vcdiff", "gone/./x.vcdiff")),
         "derived_disc patch asset is missing: gone/./x.vcdiff"},
        {"derived patch a folder", legacy(1, sub(derived_ok(""), "patch.vcdiff", "folder")),
         "derived_disc patch asset is missing: folder"},
    };
}

// Every message the reader gives of its own. One ending in ": " or " for " is followed by a key or
// an id; a row must end with it followed by something.
const char *const kMessages[] = {
    "unsupported format_version",
    "empty or duplicate author link name",
    "author link URL must use http or https",
    "source URL must use http or https",
    "channel must be stable, experimental or developer",
    "invalid package id",
    "invalid semantic version",
    "package name is empty",
    "resolver must be declarative or builtin:<id>",
    "save_compatibility must be shared or isolated",
    "media preparation requires format_version 9 and a valid provider id",
    "replace_from requires format_version 2",
    "constraints require format_version 3",
    "typed MIPS encodings and omit_when_default require format_version 3",
    "requires_feature constraints require format_version 4",
    "sparse patch fields require format_version 4",
    "when_integer requires format_version 4",
    "overlay when_feature requires format_version 4",
    "resources require format_version 5",
    "plugins require format_version 5",
    "per-feature channel requires format_version 6",
    "requirements require format_version 7",
    "verified media requires format_version 8",
    "source bindings require format_version 9",
    "resource overlays require format_version 10",
    "feature vsync requires format_version 11",
    "plugin netplay = \"host_only\" requires format_version 11",
    // Targets, dependencies, conflicts, requirements.
    "target game_id is empty",
    "package has no [[target]] entries",
    "invalid dependency id",
    "invalid conflict id",
    "requirements require explicit [[feature]] ownership",
    "requirement has unknown field: ",
    "requirement references unknown feature",
    "requirement references an invalid id",
    "requirement names its own package; use a requires_feature [[constraint]] instead",
    "requirement version is empty",
    "requirement condition requires both when_option and when_value",
    "requirement has conflicting conditions for ",
    "requirement references unknown option",
    "requirement condition has invalid option value",
    // Features and options.
    "feature vsync must be \"off\"",
    "invalid or duplicate feature id",
    "feature name is empty",
    "package has no [[feature]] entries",
    "option references unknown feature",
    "invalid or duplicate option id",
    "unknown option type",
    "boolean default must be true or false",
    "choice default is not declared",
    "invalid integer bounds/default",
    "option disabled_by references itself",
    "option disabled_by must name a boolean option in the same feature",
    // Resources.
    "invalid verified media identity or format",
    "resource default must be a safe package-relative file or folder",
    "shared_source requires an input resource and valid id",
    "source inputs require a trusted preparer",
    "resource references unknown feature",
    "invalid or duplicate resource id",
    "resource label is empty",
    "unsupported resource format",
    // Constraints.
    "constraint references unknown feature",
    "ordered_integer direction must be nondecreasing or nonincreasing",
    "ordered_integer requires at least two options",
    "ordered_integer must reference same-feature integer options",
    "ordered_integer contains a duplicate option",
    "constraint defaults are invalid: ",
    "requires_feature references unknown feature",
    "requires_feature option constraint requires both requires_option and requires_value",
    "requires_feature references unknown option",
    "requires_feature references invalid option value",
    "unknown constraint kind",
    // Patches.
    "patch references unknown feature",
    "patch target must be main_exe, disc_raw, or disc_user",
    "patch address is negative",
    "patch offset is negative",
    "patch expected must be non-empty hex",
    "patch requires exactly one of replace, replace_from, or fields",
    "patch expected/replace must be equal-length non-empty hex",
    "replace_from has unknown field: ",
    "replace_from offset must not be negative",
    "replace_from encoding is unsupported",
    "replace_from must reference a same-feature integer option",
    "replace_from value exceeds expected byte range",
    "replace_from option range/addend does not fit encoding",
    "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
    "without an addend",
    "typed MIPS encoding guard is not a linked LUI/ORI register pair",
    "sparse patch fields must not be empty",
    "sparse patch field has unknown field: ",
    "sparse patch field offset must not be negative",
    "sparse patch field requires exactly one of literal replace or option encoding",
    "sparse patch literal field must be non-empty hex",
    "sparse dynamic field requires option and encoding",
    "sparse dynamic field encoding is unsupported",
    "sparse dynamic field must reference a same-feature integer option",
    "sparse dynamic field option range/addend does not fit encoding",
    "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend",
    "sparse patch field exceeds expected guard",
    "sparse patch fields overlap",
    "disc patch may not cross a sector boundary",
    "main_exe patch exceeds 32-bit guest address space",
    "disc patch LBA exceeds runtime index range",
    "when_integer has unknown field: ",
    "when_integer op must be eq, ne, lt, le, gt, or ge",
    "when_integer must reference a same-feature integer option",
    "when_integer value is outside option bounds",
    "when_integer equality value is not selectable",
    "patch condition requires both when_option and when_value",
    "patch has conflicting conditions for ",
    "patch references unknown option",
    "patch condition has invalid option value",
    // Overlays, plugins, derived discs.
    "disc overlays require explicit [[feature]] ownership",
    "overlay references unknown feature",
    "overlay target must be disc_raw or disc_user",
    "overlay offset is negative",
    "overlay requires exactly one file or resource",
    "overlay requires a verified same-feature file resource",
    "overlay resource slice is out of bounds",
    "overlay file path is unsafe",
    "overlay hashes must be lowercase SHA-256",
    "resource overlay requires expected_sha256",
    "overlay payload is empty",
    "overlay payload checksum failed",
    "overlay when_feature has unknown field: ",
    "overlay when_feature references an invalid id",
    "feature disc overlays require an exact disc_sha256 on every [[target]]",
    "plugins require explicit [[feature]] ownership",
    "plugin references unknown feature",
    "invalid plugin id",
    "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"",
    "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins",
    "derived_disc is a legacy conversion artifact and may not be used by feature-style packages",
    "derived_disc kind must be vcdiff",
    "derived_disc patch path is unsafe",
    "derived_disc hashes must be lowercase SHA-256",
    "derived_disc output_size must be positive",
    "derived_disc patch asset is missing: ",
    // read_file's, met through overlay payloads.
    "cannot open ",
    "archive is too large",
};

// A package folder with the files the rows name.
struct PackageFolder {
    // Made before the constructor body runs, which then fills it. Manifest and payloads share this
    // folder, because relative file names in a manifest are looked up here: the missing payload
    // row expects "cannot open" followed by a path inside it.
    testsupport::TempDir dir;
    // Writes the files once; later reads replace only manifest.toml. A row that names a new file
    // needs it created here or, as the tests with links and FIFOs do, in the test before the read.
    PackageFolder() {
        modtest::write_text(dir.path() / "payload.bin", "PAYLOAD-BYTES\n");
        // Has the same 14 bytes of length as payload.bin and differs only in the last one, so a
        // comparison of sizes could not tell them apart and the digest has to.
        modtest::write_text(dir.path() / "changed.bin", "PAYLOAD-BYTES!");
        // Exists and can be opened, so its row reaches the message about an empty payload and not
        // the one about a file that cannot be opened.
        modtest::write_text(dir.path() / "empty.bin", "");
        // One byte is enough, although it is no real VCDIFF patch: the accepted case that reaches
        // this file through a link shows that reading a manifest does not decode the patch.
        modtest::write_text(dir.path() / "patch.vcdiff", "x");
        // A path that exists but is not a file. The derived disc row that names it expects the
        // same "patch asset is missing" message as for a path that does not exist, so a bare
        // existence test in the reader would not do.
        std::filesystem::create_directory(dir.path() / "folder");
        // The result is not checked on its own: if the open fails, the descriptor is -1, ftruncate
        // fails on it as well, and the expectation below reports the trouble.
        const int fd = ::open((dir.path() / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        // Grows the empty file to one byte over the limit without writing any data, so the test
        // needs neither the memory nor, on file systems with sparse files, the disk space. One
        // byte over is the smallest size that must be refused. EXPECT is used because a fatal
        // ASSERT cannot be used in a constructor.
        EXPECT_EQ(::ftruncate(fd, off_t(kModReadFileLimit + 1)), 0);
        ::close(fd);
    }
    // The tests build the expected start of a message from this path, so its spelling must be the
    // one that is handed to the reader.
    std::filesystem::path manifest() const { return dir.path() / "manifest.toml"; }
    // Overwrites the previous manifest and reads the new one through the same entry point that
    // takes a file path. Neither the package nor the error text is cleared here, so callers that
    // loop over many texts make new ones for each. It is const although it writes, because it
    // changes the disk and not the object.
    bool read(const std::string &text, ModPackage &p, std::string &error) const {
        modtest::write_text(manifest(), text);
        return ModPackageManager::read_manifest(manifest(), p, &error);
    }
};

} // namespace

// Reads each row's text from a real file and compares the whole message, including the path in
// front. The checks are EXPECTs, so one wrong row does not hide the results of the rows after it.
TEST(ManifestInvalid, EachRowFailsWithItsMessage) {
    PackageFolder folder;
    // The path and separator that the reader must put before its own messages and before those of
    // the TOML library, so that a user with several packages can see which manifest is at fault.
    const std::string prefix = folder.manifest().string() + ": ";
    // The loop may bind to the temporary vector directly: a range-based for keeps the returned
    // object alive until the loop ends, and the row references stay valid with it.
    for (const Row &row : rows()) {
        // A new package and error string for each row, so that neither a message nor parsed
        // content left from the row before can make this one pass.
        ModPackage p;
        std::string error;
        EXPECT_FALSE(folder.read(row.text, p, error)) << row.what;
        // A row with an empty message expects a failure from the TOML library. The wording belongs
        // to the library and may change with it, so the test does not fix it.
        if (row.message.empty()) {
            // The prefix alone is not enough: some text has to follow, or the user would learn
            // only that the file is bad and not why.
            EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size())
                << row.what << ": " << error;
        } else {
            // Only rows about payload files contain $DIR, since the message then includes the path
            // of a folder that is created during the run; other messages pass through sub()
            // unchanged. Full equality also catches words added after the expected text.
            EXPECT_EQ(error, prefix + sub(row.message, "$DIR", folder.dir.path().string())) << row.what;
        }
    }
}

// Compares the two tables with each other and reads no manifest. It proves something only together
// with EachRowFailsWithItsMessage, which shows that the rows really give these messages. A new or
// reworded message in the reader has to be entered by hand both in kMessages and in a row, because
// nothing here looks into the reader.
TEST(ManifestInvalid, EveryMessageHasARow) {
    const std::vector<Row> all = rows();
    // Each entry is turned into a std::string, as the tests for endings below are member functions
    // that a plain character pointer does not have.
    for (const std::string message : kMessages) {
        // The third ending is for "cannot open ", which is followed by a path and ends in neither
        // a colon nor " for ". A new message with a variable tail must end in one of these three
        // ways, or it will be compared as a complete text and no row will match.
        const bool open_ended =
            message.ends_with(": ") || message.ends_with(" for ") || message.ends_with("open ");
        // An open-ended entry needs a longer row message: "requirement has unknown field: " is met
        // by the row that ends in "require_feature", but would not be met by a row that stops at
        // the colon. The other entries need equality, so a longer message that merely begins the
        // same way does not count. Rows with an empty message match nothing here.
        const bool produced = std::any_of(all.begin(), all.end(), [&](const Row &r) {
            return open_ended ? r.message.starts_with(message) && r.message.size() > message.size()
                              : r.message == message;
        });
        EXPECT_TRUE(produced) << "no row gives: " << message;
    }
}

// The edge cases the rules accept, each next to a row above that it differs from by one step.
TEST(ManifestValid, BoundaryCasesAreAccepted) {
    // Shared by the cases below. That is sound because a read replaces only the manifest, while
    // the payload files stay as they were written.
    PackageFolder folder;
    // Several cases guard arithmetic. An option from -2^63 to 2^63 - 1 spans 2^64 - 1, which does
    // not fit a signed 64-bit integer, so the step check must not subtract in that type. With step
    // 2 from the minimum, 9223372036854775806 is 2^64 - 2 away, an even distance, and is therefore
    // valid. The disc offset 8796093020160 divided by 2048 is 4294967295, the last sector number
    // that fits 32 bits.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"format 1, legacy", legacy(1, "")},
        {"builtin: with no id", legacy(1, "", "resolver = \"builtin:\"\n")},
        {"prepare not a string", legacy(8, "", "prepare = 5\n")},
        {"empty source url", legacy(1, "", "source_url = \"\"\n")},
        {"integer on the step", feat(1, int_option("o", "min = 0\nmax = 10\nstep = 3\ndefault = 9"))},
        {"step as a string is 1", feat(1, int_option("o", "min = 0\nmax = 10\nstep = \"3\"\ndefault = 10"))},
        {"INT64 bounds, step 1",
         feat(1, int_option("o", "min = -9223372036854775808\nmax = 9223372036854775807\n"
                                 "default = 9223372036854775807"))},
        {"INT64 bounds, step 2 from the minimum",
         feat(1, int_option("o", "min = -9223372036854775808\nmax = 9223372036854775807\nstep = 2\n"
                                 "default = 9223372036854775806") +
                     exe("expected = \"00\"\nreplace = \"01\"\nwhen = { o = \"9223372036854775806\" }"))},
        {"when_integer eq at INT64_MAX",
         feat(4, int_option("o", "min = -9223372036854775808\nmax = 9223372036854775807\ndefault = 0") +
                     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"o\", op = \"eq\", "
                         "value = 9223372036854775807 }"))},
        {"conditions agreeing", feat(1, exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = "
                                            "\"b\"\nwhen_value = \"true\"\nwhen = { b = \"true\" }"))},
        {"options of the same id in two features",
         feat(1, "[[option]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"O\"\ntype = \"boolean\"\n")},
        {"resources of the same id in two features",
         feat(5, resource("") + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n")},
        {"size 512 MiB", feat(8, resource("size = 536870912\nsha256 = \"" + kSha + "\""))},
        {"n64-rom resource", feat(8, resource("format = \"n64-rom\"\nsize = 64\nsha256 = \"" + kSha + "\""))},
        {"equal defaults in order",
         feat(3, int_option("x", "min = 0\nmax = 9\ndefault = 3") +
                     int_option("y", "min = 0\nmax = 9\ndefault = 3") + ordered("[\"x\", \"y\"]"))},
        {"numeric requirement version", feat(7, requirement("version = 3"))},
        {"requirement of a missing package's feature", feat(7, requirement("when = { c = \"b\" }"))},
        {"disc target", feat(1, patch("target = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\""))},
        {"order as a string", feat(1, exe("expected = \"00\"\nreplace = \"01\"\norder = \"7\""))},
        {"omit_when_default false at 2", feat(2, exe("expected = \"00\"\nreplace_from = { option = \"n\", "
                                                     "encoding = \"u8\", omit_when_default = false }"))},
        {"u16le at length - 2", feat(2, exe("expected = \"000000\"\nreplace_from = { option = \"n\", "
                                            "encoding = \"u16le\", offset = 1 }"))},
        {"linked pair", feat(3, exe(kMips + kMipsFrom))},
        {"pair and u16le at 2",
         feat(4, exe(kMips + "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, "
                             "option = \"n\", encoding = \"u16le\" }]"))},
        {"disc_user 2047 + 1",
         feat(1, patch("target = \"disc_user\"\noffset = 2047\nexpected = \"00\"\nreplace = \"01\""))},
        {"main_exe 0xFFFFFFFC + 4", feat(1, patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = "
                                                  "\"00000000\"\nreplace = \"01010101\""))},
        {"disc_user last LBA",
         feat(1,
              patch("target = \"disc_user\"\noffset = 8796093020160\nexpected = \"00\"\nreplace = \"01\""))},
        {"when_integer lt off the step",
         feat(4, "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace "
                 "= \"01\"\n"
                 "when_integer = { option = \"m\", op = \"lt\", value = 5 }\n")},
        {"slice of the whole resource", feat(10, verified("") + slice("size = 4096"))},
        {"overlay array empty, target without digest",
         pre(4, "overlay = []\n") + "[[target]]\ngame_id = \"G\"\n" + kFeatures},
        {"file overlay ignores size", feat(10, file_overlay("size = 5"))},
        {"when_feature of a package not installed",
         feat(4, file_overlay("when_feature = { package = \"not.here\", feature = \"x\", enabled = true }"))},
        {"netplay empty", feat(5, plugin("netplay = \"\""))},
        {"netplay not a string", feat(5, plugin("netplay = 5"))},
        {"host_only with options", feat(11, plugin("netplay = \"host_only\""))},
        {"a package that conflicts with itself", legacy(1, "", "conflicts = [\"demo.pkg\"]\n")},
        {"derived disc through a link", legacy(1, sub(derived_ok(""), "patch.vcdiff", "link.vcdiff"))},
        {"hex guard as a multi-line string",
         feat(1, exe("expected = \"\"\"\n00 11\n22 33\n\"\"\"\nreplace = \"44556677\""))},
    };
    // Must come before the loop, since the derived disc case that names link.vcdiff fails if the
    // link is not there. The link points to a regular file, and the reader is expected to accept
    // it as one. If the link cannot be made, this call throws and the test ends at once.
    std::filesystem::create_symlink(folder.dir.path() / "patch.vcdiff", folder.dir.path() / "link.vcdiff");
    for (const auto &c : cases) {
        // New for each case, so that content accepted earlier cannot affect a later read.
        ModPackage p;
        std::string error;
        // Prints the reader's own message, because for a case that should pass the reason for the
        // refusal is what one needs to see.
        EXPECT_TRUE(folder.read(c.text, p, error)) << c.what << ": " << error;
    }
}

// Looks at what accepted reads store, where the other tests only look at success or failure. Most
// of the values come from keys that the reader ignores, replaces with a default or keeps at the
// limit of their type.
TEST(ManifestValid, SmallDetailsOfAcceptedReads) {
    PackageFolder folder;
    ModPackage p;
    std::string error;
    // The plugin is moved from f to g because f also has the overlay, and a feature with a
    // host_only plugin may contribute nothing else; g has options only, which do not count against
    // it. The read is an ASSERT, since the lines after it index into the package and would run
    // past the end of an empty list if the read had failed.
    ASSERT_TRUE(folder.read(sub(feat(11, file_overlay("size = 5") + plugin("netplay = \"host_only\"")),
                                "[[plugin]]\nfeature = \"f\"", "[[plugin]]\nfeature = \"g\""),
                            p, error))
        << error;
    // The manifest says 5, but the stored size is the length of payload.bin: 13 characters of
    // "PAYLOAD-BYTES" and the newline make 14.
    EXPECT_EQ(p.overlays[0].size, 14u);
    // The mark belongs to the feature that holds the plugin and must not spread to the rest of the
    // package. The result of find_feature is used without a check, which relies on kFeatures
    // declaring both f and g.
    EXPECT_FALSE(find_feature(p, "f")->host_only);
    EXPECT_TRUE(find_feature(p, "g")->host_only);

    // Three values at once: a requirement version given as a number, a patch order given as text
    // and a negative order given as an integer. The first two have the wrong TOML type and are
    // accepted all the same.
    ASSERT_TRUE(folder.read(feat(7, requirement("version = 3") +
                                        exe("expected = \"00\"\nreplace = \"01\"\norder = \"7\"") +
                                        exe("expected = \"00\"\nreplace = \"01\"\norder = -4")),
                            p, error))
        << error;
    // The number 3 is not turned into the text "3"; the requirement is stored as if it had no
    // version limit of its own. A version that is an empty string is different and is refused by a
    // row above.
    EXPECT_EQ(p.feature_requirements[0].version, "*");
    // The text "7" counts as no order at all and gives 0, not 7.
    EXPECT_EQ(p.patches[0].order, 0);
    // A negative order is kept. This also shows that the reader leaves patches in manifest order:
    // sorted by order, the patch with -4 would come before the one with 0.
    EXPECT_EQ(p.patches[1].order, -4);
    // The default is written as a bare true, not as the text "true". The read accepts it, in
    // contrast to the text "yes", which has a row of its own and is refused.
    ASSERT_TRUE(folder.read(
        feat(1,
             "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = true\n"),
        p, error))
        << error;
    EXPECT_EQ(find_option(p, "f", "o")->default_value, "false"); // a TOML boolean is not the text "true"

    // A legacy package's resources and patches belong to "legacy" whatever their feature key says.
    ASSERT_TRUE(folder.read(
        legacy(5, "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n" +
                      patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"")),
        p, error))
        << error;
    // The package object still held f and g from the reads before, so this also shows that a
    // successful read replaces old content and does not add to it.
    EXPECT_EQ(p.resources[0].feature, "legacy");
    // The patch came from patch(), which writes feature = "f"; in a package without [[feature]]
    // tables that key has no effect. Had the patches of an earlier read been left in the list, the
    // first one would still say f.
    EXPECT_EQ(p.patches[0].feature, "legacy");

    // An option bound pair that needs a 64-bit difference keeps its default text.
    ASSERT_TRUE(folder.read(feat(1, int_option("o", "min = -9223372036854775808\nmax = 9223372036854775807\n"
                                                    "default = 9223372036854775807")),
                            p, error));
    // The default equals the largest signed 64-bit value and is kept as text, digit for digit. A
    // detour through double would lose it, because a double cannot hold 2^63 - 1 exactly and
    // rounds it to 2^63.
    EXPECT_EQ(find_option(p, "f", "o")->default_value, "9223372036854775807");
    // The lower bound must arrive unchanged too, although its absolute value does not fit the
    // signed type, so code that negates it would overflow.
    EXPECT_EQ(find_option(p, "f", "o")->min, INT64_MIN);

    // A null error pointer is allowed.
    modtest::write_text(folder.manifest(), "not toml at all [");
    // Calls the reader directly, because read() always passes an error string. The text has to be
    // invalid: only a failing read has a message to store and so has to cope with the null
    // pointer.
    EXPECT_FALSE(ModPackageManager::read_manifest(folder.manifest(), p, nullptr));
}

// Covers input that could hang the reader or use up memory or stack: FIFOs in place of files, a
// manifest over the size limit and very deep nesting. Each one must end as an ordinary failed read
// with a message.
TEST(ManifestInvalid, FilesThatCannotBlockOrExhaust) {
    PackageFolder folder;
    std::string error;
    ModPackage p;
    // Has to stand before the first FIFO is read. Opening a FIFO for reading in the normal
    // blocking way waits until someone opens it for writing, and nobody does so here, so a reader
    // that lost its protection would stop the test run with no result.
    testsupport::Watchdog watchdog("reading FIFOs as a manifest and an overlay payload",
                                   std::chrono::seconds(30));

    // A FIFO as the manifest.
    const auto fifo_manifest = folder.dir.path() / "fifo" / "manifest.toml";
    // A folder of its own keeps the FIFO away from folder.manifest(), which the later parts of
    // this test write to again.
    std::filesystem::create_directories(fifo_manifest.parent_path());
    // Fatal on failure: without the FIFO the next read would fail because the file is missing, and
    // the test would pass without having tried anything.
    ASSERT_EQ(::mkfifo(fifo_manifest.c_str(), 0644), 0);
    // Goes to the reader directly, as read() would first try to write its text to the manifest.
    EXPECT_FALSE(ModPackageManager::read_manifest(fifo_manifest, p, &error));
    // Only the path in front is fixed here, not the reason that follows it.
    EXPECT_TRUE(error.starts_with(fifo_manifest.string() + ": ")) << error;

    // A FIFO as an overlay payload.
    ASSERT_EQ(::mkfifo((folder.dir.path() / "pipe.bin").c_str(), 0644), 0);
    // The digest plays no part, because the payload has to be refused before any bytes are read
    // from it. The message is the same "cannot open" that a missing payload gives.
    EXPECT_FALSE(folder.read(feat(10, overlay("file = \"pipe.bin\"\nsha256 = \"" + kSha + "\"")), p, error));
    EXPECT_EQ(error,
              folder.manifest().string() + ": cannot open " + (folder.dir.path() / "pipe.bin").string());

    // A manifest one byte past 4 MiB is refused by its size; exactly 4 MiB is read.
    std::string text = legacy(1, "");
    // Comment lines of 1000 bytes: one longer than the line guard would be refused for that.
    std::string padded = text;
    // One pass adds 1001 bytes: the hash sign, 999 letters and the newline. The strict comparison
    // leaves at least one byte free when the loop ends, and at most 1001, which the next line
    // counts on.
    while (padded.size() + 1001 < kModManifestMaxBytes)
        padded += "#" + std::string(999, 'x') + "\n";
    // Fills the rest with one last comment line. Between 1 and 1001 bytes are left, so the count
    // of hash signs lies between 0 and 1000; the subtraction cannot wrap below zero, and this line
    // is no longer than the others.
    padded += std::string(kModManifestMaxBytes - padded.size() - 1, '#') + "\n";
    // Stops the test if the padding arithmetic is off, since the two reads below show something
    // only when the text is exactly at the limit.
    ASSERT_EQ(padded.size(), kModManifestMaxBytes);
    // The message is cut to 300 characters so that a failure with a manifest of this size cannot
    // flood the output. Asking substr for more than a short message holds is allowed.
    EXPECT_TRUE(folder.read(padded, p, error)) << error.substr(0, 300);
    // One more newline keeps the text valid TOML, so only its size can be the reason for the
    // refusal.
    EXPECT_FALSE(folder.read(padded + "\n", p, error));
    EXPECT_TRUE(error.starts_with(folder.manifest().string() + ": ")) << error;
    // The message has to state the limit in bytes, so that the author of a package knows what to
    // aim for. The number comes from the constant, and the test follows if the limit is changed.
    EXPECT_NE(error.find(std::to_string(kModManifestMaxBytes)), std::string::npos) << error;

    // Nesting deeper than the guard allows ends the read, naming the limit, instead of the stack.
    EXPECT_FALSE(folder.read(legacy(1, "", "x = " + std::string(5000, '[') + std::string(5000, ']') + "\n"),
                             p, error));
    // The 5000 opening brackets have 5000 closing ones, so the value is well-formed TOML and only
    // its depth can be refused. Reaching this line at all shows that the recursion ended in time.
    EXPECT_TRUE(error.starts_with(folder.manifest().string() + ": ")) << error;
}

// Shows that the path rule looks at the name written in the manifest and not at where the file
// really is. The name linked.bin is plain and accepted although it leads out of the package
// folder, while "../payload.bin" is refused in a row above. What the payload may contain is
// decided by its digest.
TEST(ManifestValid, OverlayPayloadsAreCheckedByDigestWhereverTheyLie) {
    PackageFolder folder;
    // A second folder, so that the link target lies outside the package.
    testsupport::TempDir outside;
    modtest::write_text(outside.path() / "real.bin", "PAYLOAD-BYTES\n");
    // Made after the target, though a symbolic link could also be created first; what matters is
    // that both exist before the read.
    std::filesystem::create_symlink(outside.path() / "real.bin", folder.dir.path() / "linked.bin");
    ModPackage p;
    std::string error;
    EXPECT_TRUE(
        folder.read(feat(10, overlay("file = \"linked.bin\"\nsha256 = \"" + kPayloadSha + "\"")), p, error))
        << error;
    // Changes the file behind the link and leaves the link and the manifest text as they are. The
    // new content is again 14 bytes long, so only the digest can notice it. The second read must
    // therefore open the payload again and may not reuse what the first one found.
    modtest::write_text(outside.path() / "real.bin", "PAYLOAD-BYTES?");
    EXPECT_FALSE(
        folder.read(feat(10, overlay("file = \"linked.bin\"\nsha256 = \"" + kPayloadSha + "\"")), p, error));
    // The message is the one for a file inside the package, so a payload reached through a link
    // gets no special treatment.
    EXPECT_EQ(error, folder.manifest().string() + ": overlay payload checksum failed");
}

// The text entry reads exactly what the file entry reads.
TEST(ManifestValid, TextEntryMatchesTheFile) {
    // PSX_MOD_FIXTURES has to be defined by the build as a string with the fixture folder; this
    // file does not set it.
    const std::filesystem::path fixture = std::filesystem::path(PSX_MOD_FIXTURES) / "full_v11.toml";
    const std::vector<uint8_t> bytes = modtest::read_bytes(fixture);
    // Built from the byte range and not from a character pointer, so the length is kept and a zero
    // byte would not cut the text short.
    const std::string text(bytes.begin(), bytes.end());
    ModPackage from_file, from_text;
    std::string error;
    // Fatal on failure, because an empty package on one side would make the comparison below
    // meaningless.
    ASSERT_TRUE(ModPackageManager::read_manifest(fixture, from_file, &error)) << error;
    // The path is passed along with the text: it supplies the start of error messages, as the end
    // of this test checks, and stands for the same manifest that the file entry has just read.
    ASSERT_TRUE(read_manifest_text_for_test(text, fixture, from_text, &error)) << error;
    // Compares the number of overlays and, on the next line, of patches. The contents of the
    // entries are not compared.
    EXPECT_EQ(from_text.overlays.size(), from_file.overlays.size());
    EXPECT_EQ(from_text.patches.size(), from_file.patches.size());
    // If the text already sets format_version, the added line defines the key twice, which TOML
    // forbids. The file at the given path has just been read without trouble, so a failure here
    // also proves that the entry parses the text it is handed and does not go back to the file.
    EXPECT_FALSE(read_manifest_text_for_test("format_version = 2\n" + text, fixture, from_text, &error));
    // The message starts with the path that was passed in, just as it does when the file itself is
    // read.
    EXPECT_TRUE(error.starts_with(fixture.string() + ": ")) << error;
}
