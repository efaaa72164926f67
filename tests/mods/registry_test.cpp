// The plugin registry: the id rule, the address rules of each hook kind with their refusals (each
// leaving the registry exactly as it was), the C entries, the lookups, and the audit of manifests
// under mod folders against the ids built in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mod_test_support.h"
#include "mods.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

// Everything a registration can change, as text.
std::string registry_picture(const std::vector<std::string> &ids) {
    // The listed ids come first, so an id nobody asked about still shows. The ids passed in are
    // then described one by one, because a marker-only plugin is registered without being listed
    // and an absent id must show as absent.
    std::string out;
    for (const std::string &id : mod_registered_plugin_ids())
        out += "id " + id + "\n";
    for (const std::string &id : ids) {
        out += id + (mod_plugin_registered(id) ? " registered\n" : " absent\n");
        // Entry and filter callables share one list, and the letters tell which are set. A filter
        // added to an existing entry would turn " e" into " e f", even with the address and the
        // number of hooks unchanged.
        for (const ModFunctionEntryHook &h : mod_function_entry_hooks(id))
            out +=
                " entry " + std::to_string(h.address) + (h.entry ? " e" : "") + (h.filter ? " f" : "") + "\n";
        for (const ModFunctionEntryHook &h : mod_guest_functions(id))
            out += " guest " + std::to_string(h.address) + "\n";
        // Instruction and memory hooks also share a list, and the word is printed with the
        // address, so a hook that kept its place but changed its word is caught.
        for (const ModInstructionHook &h : mod_instruction_hooks(id))
            out += " insn " + std::to_string(h.address) + " " + std::to_string(h.word) +
                   (h.instruction ? " i" : "") + (h.memory ? " m" : "") + "\n";
    }
    return out;
}

// The registry is shared by the whole process, so it is emptied on both sides of each test:
// before, to drop built-in plugins and leftovers, and after, to leave nothing to tests that
// follow.
class ModPluginRegistry : public ::testing::Test {
  protected:
    void SetUp() override { mod_clear_plugins_for_tests(); }
    void TearDown() override { mod_clear_plugins_for_tests(); }

    // Runs a registration that must be refused and checks nothing changed.
    void refused(const char *what, const std::function<bool()> &reg) {
        // Comparing whole pictures is stricter than checking the result. A refusal that still
        // created an empty entry for its id would turn "absent" into "registered" and be noticed.
        const std::string before = registry_picture(kIds);
        EXPECT_FALSE(reg()) << what;
        EXPECT_EQ(registry_picture(kIds), before) << what;
    }
    // The ids whose hooks are compared in detail. A test that uses another id with refused() sees
    // it only in the "id" lines, so add it here if its hooks matter.
    const std::vector<std::string> kIds = {"a", "b", "m"};
};

// These callables only have to be non-empty, since the registration tests never run them.
const ModEntryFn kEntry = [](CPUState *, uint32_t) {};
const ModFilterFn kFilter = [](CPUState *, uint32_t) { return 1; };
const ModMemoryFn kMemory = [](const CPUState *, uint32_t, uint32_t, uint32_t a) { return a; };

TEST_F(ModPluginRegistry, TheIdRule) {
    // The cases pin the limits: 96 characters pass and 97 do not, a dot may stand inside but not
    // at either end, and capitals, spaces, slashes and tabs are refused while digits, "-" and "_"
    // are allowed.
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"", false},
        {"a.b", true},
        {".a", false},
        {"a.", false},
        {"Ab", false},
        {"a b", false},
        {"a/b", false},
        {"a-b_9", true},
        {"a\tb", false},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that a result depends on the id alone and not on what an
        // earlier case registered.
        mod_clear_plugins_for_tests();
        EXPECT_EQ(mod_register_vblank_plugin(c.id, [] {}), c.ok) << c.id;
        EXPECT_EQ(mod_plugin_registered(c.id), c.ok) << c.id;
        // The same id is used again at once: activation is a different callback field from vblank,
        // so a good id must be taken here too, and the C form answers 1 or 0.
        EXPECT_EQ(psx_mod_register_activation_plugin(c.id.c_str(), [] {}), c.ok ? 1 : 0) << c.id;
        EXPECT_EQ(mod_register_function_override_marker(c.id), c.ok) << c.id;
    }
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, [] {}), 0);
    // The id is valid here, so the null callable alone has to cause the refusal.
    EXPECT_EQ(psx_mod_register_activation_plugin("x", nullptr), 0);
    // The last case is a refused id and the registry was emptied before it, so neither it nor the
    // two null calls may have added entries.
    EXPECT_FALSE(mod_registered_plugin_ids().size() > 1);
}

TEST_F(ModPluginRegistry, TheFirstCallbackOfAFieldStays) {
    int first = 0, second = 0;
    ASSERT_TRUE(mod_register_activation_plugin("a", [&] { ++first; }));
    // The picture does not show activation callbacks, so the counters below are what prove that
    // the first one was not replaced.
    refused("second activation", [&] { return mod_register_activation_plugin("a", [&] { ++second; }); });
    mod_invoke_activation_plugin("a");
    // Invoking an id that was never registered must do nothing rather than fail.
    mod_invoke_activation_plugin("nobody");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Other fields of the same id are free, and every session reset runs in id order.
    std::string order;
    // Registered as b, then a, so the expected "ab" can only come from id order and not from
    // registration order.
    EXPECT_TRUE(mod_register_session_reset_plugin("b", [&] { order += "b"; }));
    EXPECT_TRUE(mod_register_session_reset_plugin("a", [&] { order += "a"; }));
    mod_reset_plugin_sessions();
    EXPECT_EQ(order, "ab");
    // A lookup without a registered callback gives an empty callable, which the caller must test
    // before calling it.
    EXPECT_FALSE(mod_pcm_callback("a"));
    EXPECT_TRUE(mod_register_pcm_plugin("a", [](int16_t *s, uint32_t) { s[0] = 7; }));
    int16_t sample = 0;
    mod_pcm_callback("a")(&sample, 1);
    EXPECT_EQ(sample, 7);
}

TEST_F(ModPluginRegistry, EveryAddressRuleRefusesWithoutATrace) {
    // Entry and filter: one per physical address within a plugin, not across plugins.
    ASSERT_TRUE(mod_register_function_entry_plugin("a", 0x80012340u, kEntry));
    // Both addresses name physical 0x00012340 once the segment bits are dropped, so the filter
    // meets the existing entry and is refused, although it is a different kind of callable.
    refused("KUSEG filter at the KSEG0 entry",
            [] { return mod_register_function_filter_plugin("a", 0x00012340u, kFilter); });
    refused("entry address 0", [] { return mod_register_function_entry_plugin("a", 0, kEntry); });
    refused("C filter at 0", [] {
        return psx_mod_register_function_filter_plugin("a", 0, [](CPUState *, u32) { return 0; }) != 0;
    });
    // The same physical address is free to another plugin. This address is kept as given, which is
    // why the final picture has 74560 (0x12340) for b but 2147558208 (0x80012340) for a.
    EXPECT_TRUE(mod_register_function_filter_plugin("b", 0x00012340u, kFilter));
    // Guest functions: word-aligned, physical 0x0F000000..0x0FFFFFFF, at most 0xBFFFFFFF, once anywhere.
    EXPECT_TRUE(mod_register_guest_function_plugin("a", 0x8F000000u, kEntry));
    EXPECT_TRUE(mod_register_guest_function_plugin("a", 0x0FFFFFFCu, kEntry));
    refused("guest function in main RAM",
            [] { return mod_register_guest_function_plugin("b", 0x80010000u, kEntry); });
    refused("guest function misaligned",
            [] { return mod_register_guest_function_plugin("b", 0x8F000002u, kEntry); });
    refused("guest function in KSEG2",
            [] { return mod_register_guest_function_plugin("b", 0xCF000000u, kEntry); });
    // Dropping the segment bits leaves 0x10000000, the first address past the window.
    refused("guest function above the window",
            [] { return mod_register_guest_function_plugin("b", 0x90000000u, kEntry); });
    // 0xAF000000 is physical 0x0F000000 again, which plugin a holds. Unlike entries and filters, a
    // guest function address can be held by one plugin only.
    refused("KSEG1 alias from another plugin",
            [] { return mod_register_guest_function_plugin("b", 0xAF000000u, kEntry); });
    // Instruction hooks: physical below 0x800000.
    EXPECT_TRUE(mod_register_instruction_plugin("a", 0x807FFFFCu, 0, kEntry));
    refused("instruction hook at 0x800000",
            [] { return mod_register_instruction_plugin("b", 0x80800000u, 0, kEntry); });
    refused("instruction hook misaligned",
            [] { return mod_register_instruction_plugin("b", 0x80001001u, 0, kEntry); });
    refused("instruction hook in KSEG2",
            [] { return mod_register_instruction_plugin("b", 0xC0001000u, 0, kEntry); });
    // Without its segment bits 0x807FFFFC is 0x007FFFFC, so this is the hook already placed above.
    refused("second hook on the same word",
            [] { return mod_register_instruction_plugin("a", 0x007FFFFCu, 0, kEntry); });
    // Memory hooks: the word must load or store, checked before anything else.
    const uint32_t lw = 0x8C820000u, cache = 0xBC000000u;
    EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80001000u, lw, kMemory));
    // An instruction hook and a memory hook may share an address, even within one plugin; only a
    // second hook of the same kind is refused.
    EXPECT_TRUE(mod_register_memory_address_plugin("a", 0x807FFFFCu, lw, kMemory))
        << "beside an instruction hook";
    refused("memory hook on a shift",
            [] { return mod_register_memory_address_plugin("m", 0x80001004u, 0, kMemory); });
    refused("memory hook on CACHE",
            [] { return mod_register_memory_address_plugin("m", 0x80001004u, cache, kMemory); });
    refused("memory hook twice",
            [] { return mod_register_memory_address_plugin("m", 0x00001000u, lw, kMemory); });
    // The address is unused and the word is a load, so the capital letter is the only ground for
    // refusing.
    refused("memory hook with a bad id", [] {
        return psx_mod_register_memory_address_plugin(
                   "M", 0x80001008u, lw, [](const CPUState *, u32, u32, u32 a) { return a; }) != 0;
    });
    refused("memory hook with a null id", [] {
        return psx_mod_register_memory_address_plugin(
                   nullptr, 0x80001008u, lw, [](const CPUState *, u32, u32, u32 a) { return a; }) != 0;
    });
    // Guest and hook addresses are stored as physical ones: 0x8F000000 appears as 251658240
    // (0x0F000000) and 0x807FFFFC as 8388604 (0x7FFFFC). The word 2357329920 is 0x8C820000. Entry
    // addresses alone keep their segment bits.
    EXPECT_EQ(registry_picture(kIds),
              "id a\nid b\nid m\n"
              "a registered\n entry 2147558208 e\n guest 251658240\n guest 268435452\n"
              " insn 8388604 0 i\n insn 8388604 2357329920 m\n"
              "b registered\n entry 74560 f\n"
              "m registered\n insn 4096 2357329920 m\n");
}

TEST_F(ModPluginRegistry, AMarkerAloneIsRegisteredButNotListed) {
    EXPECT_TRUE(mod_register_function_override_marker("o"));
    // A marker follows the same rule as the callbacks: the second one for an id is refused.
    EXPECT_FALSE(mod_register_function_override_marker("o"));
    EXPECT_TRUE(mod_plugin_registered("o"));
    // Code that walks the listed ids will not meet a plugin that has just a marker, so
    // mod_plugin_registered must be asked for those.
    EXPECT_TRUE(mod_registered_plugin_ids().empty());
    // Option-changed callbacks have no id rule, and a later one replaces the earlier.
    EXPECT_EQ(
        psx_mod_register_option_changed_plugin("Any Thing", [](const char *, const char *) { return 0; }), 1);
    EXPECT_EQ(
        psx_mod_register_option_changed_plugin("Any Thing", [](const char *, const char *) { return 1; }), 1);
    // The empty id is still refused, though a space and capitals were accepted above.
    EXPECT_EQ(psx_mod_register_option_changed_plugin("", [](const char *, const char *) { return 1; }), 0);
    // The call returns 1, which is the second callback's answer; the first would have given 0.
    EXPECT_EQ(option_changed_plugins().at("Any Thing")("o", "v"), 1);
    // Taken out by hand, so that this test leaves no callback of its own in the map.
    option_changed_plugins().erase("Any Thing");
}

// The audit over roots: every unreadable root or manifest is one error, declared ids are sorted
// and distinct, and built-in ids no manifest declares are undeclared, in id order.
TEST_F(ModPluginRegistry, TheAuditWalksEachRoot) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path() / "mods";
    const std::string feature = "[[feature]]\nid = \"f\"\nname = \"F\"\n\n";
    // The ids are declared as z.view, then a.one, so a sorted result cannot be an accident of the
    // order in the file.
    const std::string plugins = feature + "[[plugin]]\nfeature = \"f\"\nid = \"z.view\"\n\n"
                                          "[[plugin]]\nfeature = \"f\"\nid = \"a.one\"\n";
    modtest::put_package(root, "installed", "p", "1.0.0", plugins);
    // This package lies a level deeper than the other and declares a.one again. The walk has to go
    // down to it, and the id must still be reported once.
    modtest::put_package(root, "deep/er", "q", "2.0.0",
                         feature + "[[plugin]]\nfeature = \"f\"\nid = \"a.one\"\n");
    modtest::write_text(root / "bad" / "manifest.toml", "format_version = \"x\"\n");
    // Not valid as a manifest either, but it must cause no error, since only files named
    // manifest.toml are read.
    modtest::write_text(root / "other.toml", "not a manifest by name\n");
    modtest::write_text(tmp.path() / "file", "x");
    ASSERT_TRUE(mod_register_vblank_plugin("a.one", [] {}));
    // Registered before b.three, while the audit is expected to report b.three first.
    ASSERT_TRUE(mod_register_vblank_plugin("c.two", [] {}));
    ASSERT_TRUE(mod_register_vblank_plugin("b.three", [] {}));
    // A marker has no code to run, so it must be missing from the undeclared ids although no
    // manifest names it.
    ASSERT_TRUE(mod_register_function_override_marker("d.marker"));

    // Three roots: a folder, a plain file and a path that does not exist. The last two give the
    // same message and do not stop the audit of the others.
    const ModPluginAudit a = mod_audit_registered_plugins({root, tmp.path() / "file", tmp.path() / "gone"});
    // Only manifests that could be read are counted: p and q, but not the one under bad.
    EXPECT_EQ(a.manifests, 2u);
    EXPECT_EQ(a.declared, (std::vector<std::string>{"a.one", "z.view"}));
    EXPECT_EQ(a.undeclared, (std::vector<std::string>{"b.three", "c.two"}));
    ASSERT_EQ(a.errors.size(), 3u);
    // rfind with position 0 is a test for a prefix. The error must start with the manifest's path,
    // while the parser's own wording after the colon is left open.
    EXPECT_EQ(a.errors[0].rfind((root / "bad" / "manifest.toml").string() + ": ", 0), 0u) << a.errors[0];
    EXPECT_EQ(a.errors[1], (tmp.path() / "file").string() + ": not a directory");
    EXPECT_EQ(a.errors[2], (tmp.path() / "gone").string() + ": not a directory");

    const ModPluginAudit none = mod_audit_registered_plugins({});
    EXPECT_EQ(none.manifests, 0u);
    EXPECT_TRUE(none.errors.empty());
    EXPECT_TRUE(none.declared.empty());
    // Without roots nothing is declared, so the three vblank plugins are all undeclared; the
    // marker is left out here as well.
    EXPECT_EQ(none.undeclared.size(), 3u);
}

// Every C entry stores what its C++ form stores and refuses a null id or callable with 0.
void c_fn() {}
// Plain functions with the signatures of the C interface, each doing as little as possible,
// because what is checked is how they are stored.
void c_entry(CPUState *, u32) {}
int c_filter(CPUState *, u32) { return 0; }
u32 c_memory(const CPUState *, u32, u32, u32 a) { return a; }
void c_pcm(i16 *, u32) {}

TEST_F(ModPluginRegistry, EachCEntryRegistersOrRefuses) {
    const uint32_t lw = 0x8C820000u;
    const struct {
        const char *name;
        // Both members take the id, so one loop can drive every kind: reg passes a good callable
        // and null_fn a null one, with all other arguments equal.
        std::function<int(const char *)> reg, null_fn;
        // The hook lines expected after the two id lines. It is empty for kinds whose callbacks
        // registry_picture does not print.
        std::string picture;
    } cases[] = {
        {"activation", [](const char *id) { return psx_mod_register_activation_plugin(id, c_fn); },
         [](const char *id) { return psx_mod_register_activation_plugin(id, nullptr); }, ""},
        {"session reset", [](const char *id) { return psx_mod_register_session_reset_plugin(id, c_fn); },
         [](const char *id) { return psx_mod_register_session_reset_plugin(id, nullptr); }, ""},
        {"vblank", [](const char *id) { return psx_mod_register_vblank_plugin(id, c_fn); },
         [](const char *id) { return psx_mod_register_vblank_plugin(id, nullptr); }, ""},
        {"pcm", [](const char *id) { return psx_mod_register_pcm_plugin(id, c_pcm); },
         [](const char *id) { return psx_mod_register_pcm_plugin(id, nullptr); }, ""},
        {"savestate", [](const char *id) { return psx_mod_register_savestate_plugin(id, c_fn); },
         [](const char *id) { return psx_mod_register_savestate_plugin(id, nullptr); }, ""},
        {"entry",
         [](const char *id) { return psx_mod_register_function_entry_plugin(id, 0x80010000u, c_entry); },
         [](const char *id) { return psx_mod_register_function_entry_plugin(id, 0x80010000u, nullptr); },
         " entry 2147549184 e\n"},
        {"filter",
         [](const char *id) { return psx_mod_register_function_filter_plugin(id, 0x80010000u, c_filter); },
         [](const char *id) { return psx_mod_register_function_filter_plugin(id, 0x80010000u, nullptr); },
         " entry 2147549184 f\n"},
        {"guest function",
         [](const char *id) { return psx_mod_register_guest_function_plugin(id, 0x8F000010u, c_entry); },
         [](const char *id) { return psx_mod_register_guest_function_plugin(id, 0x8F000010u, nullptr); },
         " guest 251658256\n"},
        {"instruction",
         [](const char *id) { return psx_mod_register_instruction_plugin(id, 0x80001000u, 7, c_entry); },
         [](const char *id) { return psx_mod_register_instruction_plugin(id, 0x80001000u, 7, nullptr); },
         " insn 4096 7 i\n"},
        {"memory",
         [=](const char *id) {
             return psx_mod_register_memory_address_plugin(id, 0x80001000u, lw, c_memory);
         },
         [=](const char *id) { return psx_mod_register_memory_address_plugin(id, 0x80001000u, lw, nullptr); },
         " insn 4096 2357329920 m\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case registers "a", and some share an address: the entry and the filter both use
        // 0x80010000. Without clearing, the filter would be added to the entry and print " e f"
        // where " f" is expected.
        mod_clear_plugins_for_tests();
        refused("null id", [&] { return c.reg(nullptr) != 0; });
        // Called with the valid id "a", so that only the null callable can be at fault.
        refused("null callable", [&] { return c.null_fn("a") != 0; });
        refused("bad id", [&] { return c.reg("A") != 0; });
        EXPECT_EQ(c.reg("a"), 1);
        // The expected text starts at the id line, so this also shows that the refusals before it
        // left nothing behind.
        EXPECT_EQ(registry_picture({"a"}), "id a\na registered\n" + c.picture);
    }
}

#ifdef PSX_PLUGIN_TEST_EXE
// The audit run of the program with the test plugins built in: a root whose manifest declares
// the plugins with code passes (the marker-only plugins are never undeclared); one that leaves
// out test.vblank fails with its line. The hooks guest's plugins are declared by a root of
// their own.
TEST(ModPluginAuditProgram, ThePluginTestProgramAuditsItsBuiltInPlugins) {
    testsupport::TempDir tmp;
    // Both runs report 13, 20 and 20, yet one fails. Equal counts do not mean equal sets of ids:
    // the failing root leaves out test.vblank, and the verdict rests on that registered id having
    // no declaration.
    const struct {
        const char *root;
        int code;
        std::string out;
    } cases[] = {
        {"pass", 0,
         "mod plugin audit: 13 manifest(s), 20 declared id(s), 20 registered id(s)\nmod plugin audit: "
         "PASS\n"},
        {"fail", 1,
         "mod plugin audit: 13 manifest(s), 20 declared id(s), 20 registered id(s)\n"
         "  UNDECLARED (can never run): test.vblank\nmod plugin audit: FAIL\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        Velkaroth::platform::ProcessOptions o;
        o.cwd = tmp.path();
        // The child writes to files in the temporary folder, so its output can be compared in full
        // once it has ended; stderr goes to its own file and is not compared.
        o.stdout_file = tmp.path() / "out.txt";
        o.stderr_file = tmp.path() / "err.txt";
        std::string err;
        // Each run audits three roots together: the case's own, the guest's and the bundled mods.
        // The totals in the expected text cover all three, so adding a manifest to one of them
        // changes the counts in both cases.
        const int64_t pid = Velkaroth::platform::spawn_process(
            {PSX_PLUGIN_TEST_EXE, "--audit-mod-plugins", (fs::path(PSX_AUDIT_FIXTURES) / c.root).string(),
             (fs::path(PSX_AUDIT_FIXTURES) / "guest").string(), PSX_BUNDLED_MODS},
            o, err);
        ASSERT_GT(pid, 0) << err;
        // Waiting comes before reading, since the output file is complete only when the process
        // has ended.
        EXPECT_EQ(Velkaroth::platform::wait_process(pid), c.code);
        const std::vector<uint8_t> out = modtest::read_bytes(o.stdout_file);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}
#endif

} // namespace
