// Function overrides: the table's refusals, the hook with its guard words and cycle credit, the
// plugin declarations and their arming by activation, and the debug server's listing.
#include "runtime_fixture.h"

#include <cstring>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug_harness.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;

// Counts the runs of replacement. An override is a plain function pointer with no user argument,
// so what it saw has to go into file-level variables that the tests read afterwards.
int g_replacements;
// Holds the plugin id current during the last replacement and whether the callback context had the
// same CPU as the argument, or "-" when no plugin was current.
std::string g_replaced_as;

// Returning 1 tells the hook that the call was handled, so the game function is skipped and any
// positive credit is charged. The expectation inside checks that a replacement runs with the
// function-entry state marked active.
int replacement(CPUState *ctx) {
    ++g_replacements;
    const ModResolution::Plugin *p = g_callback_context.plugin;
    g_replaced_as = p ? p->id + " cpu " + (g_callback_context.cpu == ctx ? "given" : "other") : "-";
    EXPECT_EQ(psx_mod_function_entry_active(), 1);
    return 1;
}
int declines(CPUState *) { return 0; }

// Package entries go at every activation, so each test leaves the table as it found it.
class OverrideTable : public ::testing::Test {
  protected:
    void SetUp() override { g_replacements = 0; }
    // The reset comes first, so that the install which follows works from a table without the
    // test's package entries.
    void TearDown() override {
        func_override_reset_package_armed();
        func_override_install();
        g_replacements = 0;
    }
};

TEST_F(OverrideTable, AddsAreRefusedInTheirOrder) {
    const u32 word = 0x27BDFFE8u;
    const int base = func_override_count(); // the program's own entries stay
    // The braces are evaluated from top to bottom, so each row sees the table left by the rows
    // above. The KSEG1 row depends on this: 0x80010000 and 0xA0010000 both mask to 0x00010000,
    // which the row before it has just taken.
    const struct {
        const char *what;
        // Results are 0 for added, 1 for a full table, 2 for arguments that are refused and 3 for
        // an address that another entry holds.
        int got, want;
    } cases[] = {
        {"guarded without words", func_override_add_guarded("g", 0x80050000u, replacement, &word, 0, 0), 2},
        {"guarded with five", func_override_add_guarded("g", 0x80050000u, replacement, &word, 5, 0), 2},
        {"credit below -1", func_override_add("c", 0x80050000u, replacement, -2), 2},
        {"no replacement", func_override_add_package("n", 0x80050000u, nullptr, nullptr, 0, 0), 2},
        {"address 0", func_override_add_package("z", 0x80000000u, replacement, nullptr, 0, 0), 2},
        {"words null with a count", func_override_add_package("w", 0x80050000u, replacement, nullptr, 1, 0),
         2},
        {"scoped without invoker",
         func_override_add_package_scoped("s", 0x80050000u, replacement, nullptr, 0, 0, nullptr, nullptr), 2},
        {"package without words", func_override_add_package("p", 0x80010000u, replacement, nullptr, 0, 0), 0},
        {"same function in KSEG1", func_override_add_package("k", 0xA0010000u, replacement, nullptr, 0, 0),
         3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // One row above was added, so filling starts at base + 1. The address is derived from the
    // index to keep each one distinct: i = 1 gives 0x80100004.
    for (int i = func_override_count(); i < 128; ++i)
        ASSERT_EQ(func_override_add_package("f", 0x80100000u + 4 * u32(i), replacement, nullptr, 0, 0), 0);
    // This address is valid and unused, so only the full table can refuse it.
    EXPECT_EQ(func_override_add_package("full", 0x80200000u, replacement, nullptr, 0, 0), 1);
    EXPECT_EQ(func_override_count(), 128);
    // The reset returns how many entries it removed. With base 0 that is 128: the one accepted row
    // and 127 fillers.
    EXPECT_EQ(func_override_reset_package_armed(), 128 - base);
    EXPECT_EQ(func_override_count(), base);
}

// Guards that no longer begin the function count misses and the game function runs; a credit is
// charged only when the replacement handled the call, -1 and 0 charging nothing.
TEST_F(OverrideTable, GuardsAndCredit) {
    const u32 at = 0x80060000u, words[2] = {0x27BDFFE8u, 0xAFBF0010u};
    psx_write_word_raw(at, words[0]);
    psx_write_word_raw(at + 4, words[1]);
    const int base = func_override_count(); // the program's own entries stay before
    // The order matters below: these entries land at base, base + 1 and base + 2, and the listing
    // is read by index.
    ASSERT_EQ(func_override_add_package("guarded", at, replacement, words, 2, 12), 0);
    ASSERT_EQ(func_override_add_package("self", at + 0x100, replacement, nullptr, 0, -1), 0);
    ASSERT_EQ(func_override_add_package("declines", at + 0x200, declines, nullptr, 0, 40), 0);
    func_override_install();
    ASSERT_TRUE(g_psx_func_override_hook);
    CPUState cpu{};
    const auto hook = static_cast<PsxDispatchHook>(g_psx_func_override_hook);
    u64 before = psx_get_cycle_count();
    // The hook is given the address without its segment bits, here 0x00060000 for 0x80060000.
    EXPECT_EQ(hook(&cpu, at & 0x1FFFFFFFu), 1);
    EXPECT_EQ(psx_get_cycle_count() - before, 12u);
    before = psx_get_cycle_count();
    EXPECT_EQ(hook(&cpu, (at + 0x100) & 0x1FFFFFFFu), 1);
    EXPECT_EQ(hook(&cpu, (at + 0x200) & 0x1FFFFFFFu), 0);
    // Neither call may move the counter: the first handled its call with credit -1, the second
    // declined and so forfeits its 40.
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(g_replacements, 2);

    // Only the second guard word changes, so a miss here shows that the words after the first are
    // compared too.
    psx_write_word_raw(at + 4, 0); // the game's code changed
    EXPECT_EQ(hook(&cpu, at & 0x1FFFFFFFu), 0);
    EXPECT_EQ(hook(&cpu, at & 0x1FFFFFFFu), 0);
    u64 calls = 0, misses = 0;
    int guards = 0, credit = 0;
    char name[8];
    // The buffer of 8 holds "guarded" and its terminator exactly. The two misses below are counted
    // apart from calls, which stays at 1.
    ASSERT_EQ(func_override_get_ex(base, name, sizeof name, nullptr, &calls, &misses, &guards, &credit), 1);
    EXPECT_STREQ(name, "guarded");
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(misses, 2u);
    EXPECT_EQ(guards, 2);
    EXPECT_EQ(credit, 12);
    // One past the last entry gives 0, and base + 3 is that index because three were added.
    EXPECT_EQ(func_override_get_ex(base + 3, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
}

// Here 1 means accepted and 0 refused. An id or a name left empty around the colon, a misaligned
// address, address 0 and a repeated name are refused. The last row shares its address with an
// accepted one and still passes, because address clashes only come up when overrides are armed.
TEST(OverridePlugins, DeclarationsAreChecked) {
    const struct {
        const char *name;
        u32 address;
        int want;
    } cases[] = {
        {"ovr.check:", 0x80070000u, 0}, {":name", 0x80070000u, 0},         {"", 0x80070000u, 0},
        {"ovr.check", 0x80070002u, 0},  {"ovr.check", 0x80000000u, 0},     {"ovr.check", 0x80070000u, 1},
        {"ovr.check", 0x80070000u, 0},  {"ovr.check:two", 0x80070000u, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, replacement, nullptr, 0, 0), c.want)
            << c.name;
    // Declaring an override is enough to make its plugin id known, with no other registration.
    EXPECT_TRUE(mod_plugin_registered("ovr.check"));
}

// Activation arms the plan's plugins' overrides, each replacement running as its plugin; an
// address another override holds fails the session with the override's name, and a network-play
// plan refuses every override.
class OverrideArming : public SessionTest {
  protected:
    void TearDown() override {
        func_override_reset_package_armed();
        func_override_install();
        SessionTest::TearDown();
    }
};

TEST_F(OverrideArming, ActivationArmsThePlansOverrides) {
    // A function-local static runs its initialiser once per process. The program's entry at
    // 0xA0072000 masks to the same address as ovr.clash, 0x00072000, which sets up the clash used
    // further down.
    static const bool declared = [] {
        psx_mod_register_function_override("ovr.arm:first", 0x80071000u, replacement, nullptr, 0, 0);
        psx_mod_register_function_override("ovr.clash", 0x80072000u, replacement, nullptr, 0, 0);
        func_override_add("program", 0xA0072000u, declines, 0); // the program's own, never removed
        return true;
    }();
    ASSERT_TRUE(declared);
    ASSERT_TRUE(init()) << error_;
    ModResolution r = plan();
    // Only ovr.arm is in this plan, so ovr.clash stays unarmed and its taken address does no harm
    // yet.
    r.plugins = {{"ovr.arm", "pkg.o", "f"}};
    ASSERT_TRUE(install(r)) << error_;
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
    // Arming appends to the table, so the new entry is the last one.
    const int last = func_override_count() - 1;
    char name[64];
    u32 address = 0;
    ASSERT_EQ(func_override_get(last, name, sizeof name, &address, nullptr), 1);
    EXPECT_STREQ(name, "ovr.arm:first");
    EXPECT_EQ(address, 0x00071000u);
    CPUState cpu{};
    g_replaced_as.clear();
    EXPECT_EQ(static_cast<PsxDispatchHook>(g_psx_func_override_hook)(&cpu, 0x00071000u), 1);
    EXPECT_EQ(g_replaced_as, "ovr.arm cpu given");

    // The same plan is activated again with only the network-play flag changed, so error 2 comes
    // from that flag and not from the arguments. The flag is put back before the next plan.
    mod_runtime_set_netplay_plan_for_test(true);
    mod_runtime_activate_plugins();
    EXPECT_STREQ(mod_runtime_activation_error(),
                 "Cannot arm function override ovr.arm:first (registration error 2)");
    mod_runtime_set_netplay_plan_for_test(false);

    r = plan('c');
    // ovr.arm is listed ahead of the override that fails, so the loop at the end also checks that
    // an entry armed earlier in the same activation is taken out.
    r.plugins = {{"ovr.arm", "pkg.o", "f"}, {"ovr.clash", "pkg.o", "f"}};
    ASSERT_TRUE(install(r)) << error_;
    mod_runtime_activate_plugins();
    EXPECT_STREQ(mod_runtime_activation_error(),
                 "Cannot arm function override ovr.clash (registration error 3)");
    EXPECT_EQ(state().last_error, mod_runtime_activation_error());
    EXPECT_FALSE(state().plan.ok);
    for (int i = 0; i < func_override_count(); ++i) {
        ASSERT_EQ(func_override_get(i, name, sizeof name, nullptr, nullptr), 1);
        EXPECT_STRNE(name, "ovr.arm:first"); // nothing of the failed session stays armed
    }
}

// An activation whose override cannot be armed keeps no hook table of the activation before it
// and activates none of its plugins: here the program took the override's address in between.
TEST_F(OverrideArming, AnArmingFailureLeavesNoHookTables) {
    // Static so that the lambda below can use it without a capture, which it needs to convert to a
    // function pointer.
    static int activations = 0;
    static const bool declared = [] {
        mod_register_activation_plugin("ovr.tables", [] { ++activations; });
        mod_register_function_entry_plugin("ovr.tables", 0x80074000u, [](CPUState *, uint32_t) {});
        mod_register_instruction_plugin("ovr.tables", 0x80074000u, 0x27BDFFE8u, [](CPUState *, uint32_t) {});
        psx_mod_register_function_override("ovr.tables:late", 0x80075000u, replacement, nullptr, 0, 0);
        return true;
    }();
    ASSERT_TRUE(declared);
    ASSERT_TRUE(init()) << error_;
    ModResolution r = plan();
    r.plugins = {{"ovr.tables", "pkg.t", "f"}};
    ASSERT_TRUE(install(r)) << error_;
    // Later checks compare against this count instead of 0, since the game's own hooks are
    // included in it.
    const int game_hooks = g_psx_mod_function_entry_hooks; // the game's own, which earlier tests may add
    activations = 0;
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, game_hooks + 1);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);

    // The first activation left the plugin's entry at 0x80075000. It has to go first, or the add
    // below would be refused with 3.
    func_override_reset_package_armed();
    ASSERT_EQ(func_override_add("program late", 0x80075000u, declines, 0), 0);
    mod_runtime_activate_plugins();
    EXPECT_STREQ(mod_runtime_activation_error(),
                 "Cannot arm function override ovr.tables:late (registration error 3)");
    // Still 1 from the first activation: the callback did not run again, and both hook counts are
    // back to where they were without the plugin.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, game_hooks);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
}

class OverrideServer : public debug_test::ServerTest {
  protected:
    void TearDown() override {
        func_override_reset_package_armed();
        debug_test::ServerTest::TearDown();
    }
};

TEST_F(OverrideServer, TheDebugRequestListsTheTable) {
    const u32 word = 0x27BDFFE8u;
    const int base = func_override_count();
    // The quotes in the name check that the reply escapes them, as it would not parse as JSON
    // otherwise.
    ASSERT_EQ(func_override_add_package("pkg:\"quoted\"", 0x80081000u, replacement, &word, 1, -1), 0);
    ASSERT_EQ(func_override_add_package("plain", 0x80082000u, replacement, nullptr, 0, 12), 0);
    const debug_test::Json j = ask_json(R"({"cmd":"func_override","id":5})");
    EXPECT_EQ(j["id"], 5);
    EXPECT_EQ(j["count"], base + 2);
    ASSERT_EQ(j["overrides"].size(), size_t(base + 2));
    // The array keeps the table's order, so the two entries just added follow the base ones.
    const auto &a = j["overrides"][base], &b = j["overrides"][base + 1];
    EXPECT_EQ(a["id"], "pkg:\"quoted\"");
    EXPECT_EQ(a["addr"], "0x00081000");
    EXPECT_EQ(a["guarded"], 1);
    // A credit of -1 is listed as the word "self", any other value here as a number.
    EXPECT_EQ(a["credit"], "self");
    EXPECT_EQ(b["credit"], 12);
    EXPECT_EQ(b["calls"], 0);
    EXPECT_EQ(b["guard_misses"], 0);
}

} // namespace
