// The overlay configuration hash: three fixed values of the persisted format, and the changes that
// must and must not move it (order, repeats, address views, the clip width, the fields it ignores).
#include <gtest/gtest.h>

#include "config.h"
#include "config_fixture.h"

using namespace VelkarothV4;
using namespace config_test;

namespace {

// Lists empty, numbers and flags 0, forward offsets 0, 2, 4.
GameConfig empty_record() {
    GameConfig c;
    // Both screen lists are emptied because the clip width falls back to the first entry of
    // screen_w_imms. With an entry left in, the row that expects 320 would not reach that last
    // fallback.
    c.screen_w_imms.clear();
    c.screen_h_imms.clear();
    return c;
}

} // namespace

// Pins absolute values, which the comparisons in the other tests cannot do: a change that shifted
// all hashes alike would still pass there, but fails here.
TEST(ConfigHash, FixedValues) {
    GameConfig c = empty_record();
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x08F84D34u);
    // Three zeros still differ from the default 0, 2, 4, so the offsets themselves enter the hash.
    c.forward_offsets = {0, 0, 0};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x44F830C3u);

    TempProject p;
    // The minimal file sets none of the lists that are hashed, so this value also depends on the
    // defaults the reader leaves in the record. A changed default can move it while the two values
    // above stay put.
    EXPECT_EQ(overlay_codegen_config_hash(load_game_config(p.write("game.toml", GameToml::minimal().text()))),
              0xC15C8ED0u);
}

TEST(ConfigHash, WhatMovesTheValue) {
    const uint32_t base = overlay_codegen_config_hash(empty_record());
    // Each edit is applied to a fresh empty record, so rows cannot affect one another. The
    // parameter is a plain function pointer, which means the lambdas in the table must not capture
    // anything.
    const auto hash = [](void (*edit)(GameConfig &)) {
        GameConfig c = empty_record();
        edit(c);
        return overlay_codegen_config_hash(c);
    };
    // Each row hashes two edited records and says whether the results must agree. The rows use
    // different hashes as their reference, so an edit and its counterpart have to be read
    // together.
    const struct {
        const char *name;
        void (*a)(GameConfig &);
        void (*b)(GameConfig &);
        bool equal;
    } cases[] = {
        {"word lists ignore order and repeats",
         [](GameConfig &c) {
             // Sorted and with the repeat dropped, this is 0x80010000, 0x80020000, the same list
             // as on the other side.
             c.sprite_tag_funcs = {0x80020000, 0x80010000, 0x80020000};
         },
         [](GameConfig &c) {
             c.sprite_tag_funcs = {0x80010000, 0x80020000};
         },
         true},
        {"batch functions ignore order",
         [](GameConfig &c) {
             c.load_charge_batch_funcs = {2, 1};
         },
         [](GameConfig &c) {
             c.load_charge_batch_funcs = {1, 2};
         },
         true},
        {"batch functions count repeats",
         [](GameConfig &c) {
             // Here the repeat counts, unlike in the word lists above: the batch list is put in
             // order but not reduced to distinct entries.
             c.load_charge_batch_funcs = {1, 1};
         },
         [](GameConfig &c) { c.load_charge_batch_funcs = {1}; }, false},
        {"packed-x sites hash physical addresses",
         [](GameConfig &c) {
             // 0x80030008 and 0xA0030008 are the cached and uncached views of physical address
             // 0x00030008. Dropping the top three bits makes them equal.
             c.packed_x_sites = {{0x80030008, 1}};
         },
         [](GameConfig &c) {
             c.packed_x_sites = {{0xA0030008, 1}};
         },
         true},
        {"masked-reject sites hash physical addresses",
         [](GameConfig &c) {
             c.masked_reject_sites = {{0x00030008, 1, 2}};
         },
         [](GameConfig &c) {
             c.masked_reject_sites = {{0x80030008, 1, 2}};
         },
         true},
        {"mod immediate sites hash physical addresses",
         [](GameConfig &c) {
             c.mod_immediate_sites = {{0x80030008, 1, 2, {0xFFFF}}};
         },
         [](GameConfig &c) {
             c.mod_immediate_sites = {{0x00030008, 1, 2, {0xFFFF}}};
         },
         true},
        {"mod immediate values keep their order",
         [](GameConfig &c) {
             // The list of sites may be reordered freely, but the values inside one site may not:
             // 1, 2 and 2, 1 are different settings.
             c.mod_immediate_sites = {{0x80030008, 1, 2, {1, 2}}};
         },
         [](GameConfig &c) {
             c.mod_immediate_sites = {{0x80030008, 1, 2, {2, 1}}};
         },
         false},
        {"patches hash physical addresses",
         [](GameConfig &c) {
             c.patches = {{"a", 0x80030008, 1, 2, ""}};
         },
         [](GameConfig &c) {
             c.patches = {{"a", 0xA0030008, 1, 2, ""}};
         },
         true},
        {"patch id and note are not hashed",
         [](GameConfig &c) {
             // The address, expected word and replacement are the same on both sides, so the
             // differing id and note are all that could move the hash.
             c.patches = {{"a", 0x80030008, 1, 2, "x"}};
         },
         [](GameConfig &c) {
             c.patches = {{"b", 0x80030008, 1, 2, "y"}};
         },
         true},
        {"patch replacement is hashed",
         [](GameConfig &c) {
             c.patches = {{"a", 0x80030008, 1, 2, ""}};
         },
         [](GameConfig &c) {
             c.patches = {{"a", 0x80030008, 1, 3, ""}};
         },
         false},
        {"record lists ignore file order",
         [](GameConfig &c) {
             // The two records trade places whole, each address keeping its own second member.
             // Pairing 0x80030008 with 2 would be a different configuration.
             c.packed_x_sites = {{0x80030008, 1}, {0x80030004, 2}};
         },
         [](GameConfig &c) {
             c.packed_x_sites = {{0x80030004, 2}, {0x80030008, 1}};
         },
         true},
        {"word lists hash the address as written", [](GameConfig &c) { c.bias_sites = {0x80030008}; },
         [](GameConfig &c) { c.bias_sites = {0x00030008}; }, false},
        {"signed bounds hash the address as written",
         [](GameConfig &c) {
             // The same kind of pair as in the packed-x row, with the opposite result: no mapping
             // to a physical address takes place for this list, so the two views count as
             // different.
             c.signed_x_bound_sites = {{0x80030008, 1}};
         },
         [](GameConfig &c) {
             c.signed_x_bound_sites = {{0xA0030008, 1}};
         },
         false},
        {"clip width falls back to the first width immediate",
         [](GameConfig &c) {
             c.clip_edge_x_load_sites = {1};
             // 640 is listed first but is the larger value. Taking the smallest width, or sorting
             // the list before the fallback, would give 320 and break this row.
             c.screen_w_imms = {640, 320};
         },
         [](GameConfig &c) {
             c.clip_edge_x_load_sites = {1};
             c.screen_w_imms = {640, 320};
             c.clip_edge_width = 640;
         },
         true},
        {"clip width falls back to 320", [](GameConfig &c) { c.clip_edge_x_load_sites = {1}; },
         [](GameConfig &c) {
             // With no explicit width and no width immediates, 320 is used. The load site has to
             // be present on both sides, because without one the width is not hashed at all.
             c.clip_edge_x_load_sites = {1};
             c.clip_edge_width = 320;
         },
         true},
        {"clip width unhashed without load sites", [](GameConfig &c) { c.clip_edge_width = 100; },
         [](GameConfig &) {}, true},
        {"forward offsets 4, 0, 2 differ from 0, 2, 4",
         [](GameConfig &c) {
             // The same three numbers in another order must differ: a forward offset is tied to
             // its position, so this list must not be sorted like the word lists. The other side
             // is the untouched record, which holds 0, 2, 4.
             c.forward_offsets = {4, 0, 2};
         },
         [](GameConfig &) {}, false},
        {"settings outside the list are ignored",
         [](GameConfig &c) {
             // Setting hot_funcs directly has no effect here. It reaches the hash through the
             // reader, which copies it into the batch list when load_charge_batch is on, as the
             // last test shows.
             c.hot_funcs = {1};
             c.data_shard_funcs = {2};
             c.draw_distance_clamps = {{4, 5, 6, 7}};
             c.vsync_query_func = 8;
             c.native_wide = false;
             c.name = "other";
         },
         [](GameConfig &) {}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hash(c.a) == hash(c.b), c.equal) << c.name;
    // These two compare with the untouched record, showing that a filled bgez_sites and a nonzero
    // guard_pixels each move the value.
    EXPECT_NE(hash([](GameConfig &c) { c.bgez_sites = {1}; }), base);
    EXPECT_NE(hash([](GameConfig &c) { c.guard_pixels = 1; }), base);
}

// Covers what happens between file and hash, which records built by hand skip: defaults, copied
// lists and number conversion. The last check changes two things at once, -1 against 65535 and
// address 80012340 against 00012340, and both must come out the same.
TEST(ConfigHash, ThroughTheReader) {
    TempProject p;
    // Starts from the minimal file on each call and rewrites game.toml, so the edits of one call
    // do not reach the next.
    const auto hash = [&](std::vector<Edit> edits) {
        GameToml t = GameToml::minimal();
        for (const Edit &e : edits)
            t.set(e.header, e.line);
        return overlay_codegen_config_hash(load_game_config(p.write("game.toml", t.text())));
    };
    // The reference is the hash of the minimal file as loaded, not that of empty_record(), because
    // the reader may fill in defaults that the empty record lacks.
    const uint32_t base = hash({});
    // Empty lists of the steps that are hashed only when not empty change nothing.
    EXPECT_EQ(
        hash({{"[widescreen.cull]", "bgez_sites = []"}, {"[recompiler]", "mod_instruction_sites = []"}}),
        base);
    // The reader fills the batch list from hot_funcs, and that copy is what is hashed.
    EXPECT_EQ(
        hash({{"[recompiler]", "hot_funcs = [\"3\", \"1\"]"}, {"[recompiler]", "load_charge_batch = true"}}),
        hash({{"[recompiler]", "load_charge_batch_funcs = [\"1\", \"3\"]"},
              {"[recompiler]", "load_charge_batch = true"}}));
    // hot_funcs is the same on both sides, so the difference comes from load_charge_batch and what
    // the reader does when it is set.
    EXPECT_NE(hash({{"[recompiler]", "hot_funcs = [\"3\"]"}}),
              hash({{"[recompiler]", "hot_funcs = [\"3\"]"}, {"[recompiler]", "load_charge_batch = true"}}));
    // -1 is stored as 0xFFFF and hashed as that word.
    EXPECT_EQ(
        hash({{"[mod_immediate]",
               "sites = [{address = \"80012340\", expected = \"24020001\", group = 0, values = [-1]}]"}}),
        hash({{"[mod_immediate]",
               "sites = [{address = \"00012340\", expected = \"24020001\", group = 0, values = [65535]}]"}}));
}
