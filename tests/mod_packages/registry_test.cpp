// The plugin registry's slice that resolution and preparation consult: the id rule shared by
// every registration, empty callables refused, the first registration kept, and an override
// marker alone making a plugin id present.
#include <gtest/gtest.h>

#include "mods.h"

using namespace VelkarothV4;

namespace {

// Does no work and leaves writes and errors untouched. The tests need only a callable that is not
// empty, since they check whether a registration is taken and this one is not run.
bool resolver_ok(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                 std::vector<ModResolution::Write> &, std::vector<std::string> &) {
    return true;
}

bool prepare_ok(const ModPrepareContext &, std::map<std::string, std::filesystem::path> &, std::string &) {
    return true;
}

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registrations outlive the test that made them, so a leftover id would turn an expected
        // first registration into a refused duplicate.
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
    }
    // Clearing afterwards also drops resolvers that captured locals of a finished test, before
    // another test could call them.
    void TearDown() override { SetUp(); }
};

TEST_F(Registry, EveryRegistrationTakesTheSameIds) {
    // Length is tried on both sides of the limit, 96 and 97 bytes. The other rows show that a dot
    // may stand inside an id but not at either end, and that capitals, spaces and slashes are
    // refused.
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"", false},
        {"a.b-c_9", true},
        {".a", false},
        {"a.", false},
        {"A", false},
        {"a b", false},
        {"a/b", false},
    };
    for (const auto &c : cases) {
        // The return value and the lookup are both checked, so an id that is refused must also
        // leave no entry behind. The same id then goes to the resolver registry, which is separate
        // and so sees no duplicate.
        EXPECT_EQ(mod_register_function_override_marker(c.id), c.ok) << c.id;
        EXPECT_EQ(mod_plugin_registered(c.id), c.ok) << c.id;
        EXPECT_EQ(mod_register_builtin_resolver(c.id, resolver_ok), c.ok) << c.id;
        EXPECT_EQ(builtin_resolvers().contains(c.id), c.ok) << c.id;
    }
    // Preparers are never cleared, so their ids are this test's own (dropped first for a rerun).
    media_preparers().erase("registry." + std::string(87, 'q'));
    // The prefix "registry." has 9 bytes, so 87 more make 96 and 88 more make 97.
    EXPECT_TRUE(mod_register_media_preparer("registry." + std::string(87, 'q'), prepare_ok, {})); // 96 bytes
    EXPECT_FALSE(mod_register_media_preparer("registry." + std::string(88, 'q'), prepare_ok, {}));
    EXPECT_FALSE(mod_register_media_preparer(".registry", prepare_ok, {}));
    EXPECT_FALSE(mod_register_media_preparer("Registry", prepare_ok, {}));
    EXPECT_FALSE(media_preparers().contains("Registry"));
}

TEST_F(Registry, EmptyCallablesAreRefusedAndTheFirstRegistrationStays) {
    EXPECT_FALSE(mod_register_builtin_resolver("reg.empty", ModBuiltinResolver()));
    EXPECT_FALSE(builtin_resolvers().contains("reg.empty"));
    // A usable alternate does not make up for an empty prepare function.
    EXPECT_FALSE(mod_register_media_preparer("reg.empty.prep", ModMediaPrepareFn(), prepare_ok));
    EXPECT_FALSE(media_preparers().contains("reg.empty.prep"));

    // Both lambdas hold a reference to this local, so they may be called only while this test body
    // runs.
    int which = 0;
    ASSERT_TRUE(mod_register_builtin_resolver("reg.first", [&](auto &, auto &, auto &, auto &, auto &) {
        which = 1;
        return true;
    }));
    EXPECT_FALSE(mod_register_builtin_resolver("reg.first", [&](auto &, auto &, auto &, auto &, auto &) {
        which = 2;
        return true;
    }));
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    // The return value of the second registration alone would not show which callable was kept, so
    // the stored one is run. The lambdas ignore their arguments, and default-constructed ones are
    // enough.
    builtin_resolvers().at("reg.first")(ModPackage(), ModSelection(), ModBuiltinResolverContext(), writes,
                                        errors);
    EXPECT_EQ(which, 1);

    // The alternate may be empty; a second pair under a taken id changes nothing.
    media_preparers().erase("reg.first.prep");
    ASSERT_TRUE(mod_register_media_preparer("reg.first.prep", prepare_ok, {}));
    EXPECT_FALSE(mod_register_media_preparer("reg.first.prep", prepare_ok, prepare_ok));
    // The second pair had an alternate. Finding none here shows that the entry was neither
    // replaced nor filled in.
    EXPECT_FALSE(media_preparers().at("reg.first.prep").alternate);
}

TEST_F(Registry, TheMarkerAloneMakesAnIdRegisteredOnce) {
    EXPECT_FALSE(mod_plugin_registered("reg.plugin"));
    EXPECT_TRUE(mod_register_function_override_marker("reg.plugin"));
    EXPECT_FALSE(mod_register_function_override_marker("reg.plugin")); // already set
    EXPECT_TRUE(mod_plugin_registered("reg.plugin"));
    EXPECT_FALSE(mod_plugin_registered("reg.other"));
    // Clearing must take the marker away as well, or the fixture could not isolate its tests.
    mod_clear_plugins_for_tests();
    EXPECT_FALSE(mod_plugin_registered("reg.plugin"));
}

} // namespace
