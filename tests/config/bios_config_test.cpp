// BIOS profile files: the record a full profile fills, defaults, and one table of failing profiles
// with their exact messages.
#include <gtest/gtest.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// This text leaves out id, entry_pc, out_dir, strict and out_stem on purpose for the first test,
// which checks the defaults for the last four. A key added here would replace a default that is
// being checked. It also has to end inside [recompiler], since the failure table appends to it.
const char *const kMinimal =
    "[program]\nname = \"bios\"\nrom = \"bios/scph.bin\"\nload_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n[recompiler]\nseeds = \"bios/seeds.txt\"\n";

} // namespace

// Loads two profiles from one project. The minimal one shows what the loader fills in by itself,
// and the full one overrides those defaults and adds the optional tables.
TEST(BiosConfig, FullAndMinimalProfiles) {
    TempProject p;
    // The profile's folder has no marker; the root found above it is where relative paths go.
    p.write(".gitignore", "");
    const BiosConfig m = load_bios_config(p.write("profiles/bios.toml", kMinimal));
    EXPECT_EQ(m.config_path, p.path("profiles/bios.toml"));
    EXPECT_EQ(m.project_root, p.root());
    EXPECT_EQ(m.rom, p.path("bios/scph.bin"));
    // No entry_pc is given, so the entry falls back to load_address. The hex string "BFC00000"
    // needs no 0x prefix.
    EXPECT_EQ(m.entry_pc, 0xBFC00000u);
    // The default folder hangs off the project root, not off profiles/, where the profile itself
    // lies.
    EXPECT_EQ(m.out_dir, p.path("generated"));
    EXPECT_TRUE(m.strict);
    // The default stem is taken from the rom file, "bios/scph.bin" giving "scph". The profile's
    // name and its file stem are both "bios", so neither can be the source.
    EXPECT_EQ(m.out_stem, "scph");

    // This profile names its image with exe instead of rom, and carries a [game] table beside
    // [program] to show which of the two wins.
    const BiosConfig b = load_bios_config(p.write("bios.toml", R"(
[program]
name = "OpenBIOS"
id = "ob"
exe = "images/ob.exe"
load_address = "BFC00000"
entry_pc = "BFC00100"
text_size = "80000"
[program.image]
sha256 = "ABCD"
redistributable = true

[game]
name = "ignored"

[recompiler]
seeds = "seeds.txt"
out_dir = "/out"
strict = false
out_stem = "stem"
bios_vectors = [
    {ram_addr = "A0", index_reg = 9, table_rom_addr = "BFC10000", table_count = 192},
    {ram_addr = "B0", index_reg = 9, table_rom_addr = "BFC10300", table_count = 94, table_ram_addr = "200"},
]
bios_aliases = [{ram_addr = "C0", target_key = "BFC00200"}]
install_slots = [{ram_addr = "80001000"}, {ram_addr = "80001010", len = "20", resume = "none"}]

[recompiler.address_model]
normalize_mask = "0x1fffffff"

[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC20000"
ram_lo = "500"
runtime_base = "500"
dispatch_key = "ram"
kernel_bless = true

[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "BFC20000"
rom_hi = "BFC30000"
ram_lo = "80030000"
runtime_base = "0"
dispatch_key = "rom"

[recompiler.runtime_exports]
shell_entry_phys = "30000"
deliver_event_ret = "1234"
)"));
    // [program] takes precedence: the name "ignored" from [game] must not show up here.
    EXPECT_EQ(b.name, "OpenBIOS");
    EXPECT_EQ(b.id, "ob");
    // exe and rom fill the same field, and both are resolved against the project root.
    EXPECT_EQ(b.rom, p.path("images/ob.exe"));
    EXPECT_EQ(b.entry_pc, 0xBFC00100u);
    EXPECT_EQ(b.text_size, 0x80000u);
    // The digest is kept as the text given, with its case unchanged, and four characters are
    // accepted.
    EXPECT_EQ(b.sha256, "ABCD");
    EXPECT_TRUE(b.redistributable);
    EXPECT_EQ(b.seeds, p.path("seeds.txt"));
    // An absolute out_dir stays as written, whereas the relative "seeds.txt" above is joined to
    // the root.
    EXPECT_EQ(b.out_dir, fs::path("/out"));
    EXPECT_FALSE(b.strict);
    EXPECT_EQ(b.out_stem, "stem");
    ASSERT_EQ(b.bios_vectors.size(), 2u);
    // The second table is the one compared because it also sets the optional table_ram_addr.
    // Addresses are hex strings, so "200" becomes 0x200, while index_reg and table_count are plain
    // TOML integers, so 94 stays decimal.
    EXPECT_TRUE((b.bios_vectors[1] == BiosVectorTable{0xB0, 9, 0xBFC10300, 94, 0x200}));
    ASSERT_EQ(b.bios_aliases.size(), 1u);
    EXPECT_TRUE((b.bios_aliases[0] == BiosAlias{0xC0, 0xBFC00200}));
    ASSERT_EQ(b.copies.size(), 2u);
    // dispatch_key "ram" and kernel_bless = true give the two true members. In the next record
    // "rom" and an absent kernel_bless give the two false ones. File order is kept.
    EXPECT_TRUE((b.copies[0] == BiosAddrCopy{"kernel", 0xBFC10000, 0xBFC20000, 0x500, 0x500, true, true}));
    EXPECT_TRUE((b.copies[1] == BiosAddrCopy{"shell", 0xBFC20000, 0xBFC30000, 0x80030000, 0, false, false}));
    ASSERT_EQ(b.install_slots.size(), 2u);
    // The first slot omits len and resume and so shows their defaults, 0x10 and 0. The second
    // gives "20", read as hex 0x20, and "none", stored as 2.
    EXPECT_TRUE((b.install_slots[0] == BiosInstallSlot{0x80001000, 0x10, 0}));
    EXPECT_TRUE((b.install_slots[1] == BiosInstallSlot{0x80001010, 0x20, 2}));
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    EXPECT_EQ(b.deliver_event_ret, 0x1234u);
}

TEST(BiosConfig, Failures) {
    // Lines appended to the minimal profile land in [recompiler], its last table.
    const std::string base = kMinimal;
    // Loading stops at the first problem, so a row must be valid up to the fault it is about. The
    // row with load_address "x" also lacks text_size and [recompiler], yet the bad number is what
    // gets reported. The row that uses [game] gets as far as the rom check, which shows that
    // [game] can stand in for [program]. Rows marked Contains pin a fragment of the message, the
    // others its full text.
    const struct {
        std::string text;
        std::string message; // "{path}" stands for the profile's path
        Match match = Match::Exact;
    } cases[] = {
        {base + "[runtime]\n",
         "{path}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
         "Runtime options "
         "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables "
         "the "
         "kernel-call HLE tier.)"},
        {"[recompiler]\nseeds = \"s\"\n", "{path}: missing [program] (or [game]) block"},
        {"[game]\nname = \"b\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n",
         "{path}: [program] missing 'rom' or 'exe' field"},
        {"[program]\nname = \"b\"\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n",
         "{path}: missing [recompiler] block"},
        {"[program]\nname = \"b\"\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\n",
         "{path}: [recompiler] missing 'seeds' field"},
        {base + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "{path}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {base + "[recompiler.address_model]\ncopy = [{name = \"k\", rom_lo = \"0\", rom_hi = \"0\", ram_lo = "
                "\"0\", "
                "runtime_base = \"0\", dispatch_key = \"RAM\"}]\n",
         "{path}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {base + "install_slots = [{ram_addr = \"1000\", resume = \"jump\"}]\n",
         "{path}: install_slots 0x00001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got "
         "'jump'"},
        {"[program]\nname = \"b\"\nrom = \"r\"\nload_address = \"x\"\n",
         "config field 'program.load_address': expected hex "
         "string, got 'x' (no conversion)"},
        {base + "bios_aliases = [{ram_addr = \"1\", target_key = \"t\"}]\n",
         "config field 'bios_aliases.target_key': expected hex string, got 't' (no conversion)"},
        {base + "bios_vectors = [{ram_addr = \"1\", index_reg = 1, table_rom_addr = \"2\"}]\n",
         "key \"table_count\" not found", Match::Contains},
        {base + "[recompiler.runtime_exports]\nshell_entry_phys = 1\n", "bad_cast to string",
         Match::Contains},
        {base + "address_model = 1\n", "bad_cast to table", Match::Contains},
        {"[program\n", "TOML syntax error in {path}: ", Match::Contains},
    };
    TempProject p;
    const fs::path file = p.path("bios.toml");
    for (const auto &c : cases) {
        // The same file is truncated and rewritten for each row, so nothing carries over from the
        // row before. A profile that loads without an error yields "<no exception>", which matches
        // no row and so fails the comparison.
        const std::string got = thrown([&] { load_bios_config(p.write("bios.toml", c.text)); });
        // Messages about a single config field hold no placeholder and pass through unchanged.
        const std::string want = with_path(c.message, file.string());
        if (c.match == Match::Exact)
            EXPECT_EQ(got, want) << c.text;
        else
            EXPECT_NE(got.find(want), std::string::npos) << got;
    }
    // Kept out of the table because the loop creates its file before loading, and this case needs
    // a path where nothing exists.
    EXPECT_EQ(thrown([&] { load_bios_config(p.path("nope.toml")); }),
              "config file not found: " + p.path("nope.toml").string());
}
