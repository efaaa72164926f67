// The settings accessors: every cycle from listed, unlisted and negative values, the labels, the
// guards, and the label enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_services.h"

namespace {

// Calls the settings accessors directly on a model built from a zeroed game view, with no window
// or page involved. A test switches on offers in v, calls init(), writes raw values into the
// settings, and then steps a cycle or reads a label. Offers are changed in v first and the model
// is then initialised again. The later tests hand the same kind of view a fake mod provider, whose
// C callbacks supply the features that decide what is listed and what forces VSync off.
struct Fixture {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherGameInfoView v;
    Fixture() {
        // Zeroing turns the offer flags off and makes the pointers null, so a test sees only what
        // it switches on itself.
        std::memset(&v, 0, sizeof v);
        v.platform_name = "PLAYSTATION";
    }
    // Passes no stored settings. The returned pointer belongs to the fixture, and a second call
    // reinitialises the same object instead of making a new one.
    LauncherModel *init() {
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        return m.get();
    }
};

struct CycleCase {
    const char *name;
    // Null for the dead zone, which is an array element per player and cannot be named by this
    // kind of member pointer.
    i32 LauncherSettings::*field;
    void (*step)(LauncherModel *);
    // Start value and the value expected after one step.
    std::vector<std::pair<int, int>> from_to;
};

// Drops the accessor's return value so that all cycles fit one signature. The lambda captures
// nothing, which lets it convert to the plain function pointer in CycleCase.
#define STEP(fn) [](LauncherModel *m) { (void)fn(m); }
TEST(Accessors, CyclesFromListedUnlistedAndNegativeValues) {
    // Unlisted starts show how each cycle places a stray value before stepping. Window 1000 counts
    // as 960 and steps to 1280; rewind depth 75 counts as 50 and steps to 100; interval 7 counts
    // as 15 and steps to 30; scale 9 counts as the top value 6 and wraps to 1. Negative starts
    // behave like the first entry or, as with scale -3, land on it.
    const CycleCase cases[] = {
        {"scale",
         &LauncherSettings::scale,
         STEP(launcher_model_cycle_scale),
         {{1, 2}, {5, 6}, {6, 1}, {-3, 1}, {9, 1}}},
        {"fullscreen",
         &LauncherSettings::fullscreen,
         STEP(launcher_model_cycle_fullscreen),
         {{0, 1}, {2, 0}, {-1, 1}, {7, 0}}},
        {"fullscreen toggle",
         &LauncherSettings::fullscreen,
         STEP(launcher_model_toggle_fullscreen),
         {{0, 1}, {2, 0}, {1, 0}}},
        {"freq",
         &LauncherSettings::audio_rate,
         STEP(launcher_model_cycle_freq),
         {{32040, 32000}, {32000, 44100}, {44100, 48000}, {48000, 32040}, {22050, 32000}, {-1, 32000}}},
        {"window",
         &LauncherSettings::window_width,
         STEP(launcher_model_cycle_window_size),
         {{960, 1280}, {1920, 960}, {1000, 1280}, {-5, 1280}}},
        {"supersampling",
         &LauncherSettings::supersampling,
         STEP(launcher_model_cycle_supersampling),
         {{0, 2}, {1, 2}, {3, 4}, {4, 1}, {9, 1}, {-2, 2}}},
        {"aa",
         &LauncherSettings::aa_samples,
         STEP(launcher_model_cycle_aa),
         {{0, 2}, {2, 4}, {4, 8}, {8, 0}, {3, 0}, {1, 0}, {6, 0}}},
        {"interp",
         &LauncherSettings::interp_fps,
         STEP(launcher_model_cycle_interp_fps),
         {{90, 120}, {165, 240}, {240, 0}, {0, 90}, {100, 90}, {-1, 90}}},
        {"fmv",
         &LauncherSettings::fmv_filter,
         STEP(launcher_model_cycle_fmv_filter),
         {{1, 2}, {3, 4}, {4, 1}, {0, 1}, {-4, 1}}},
        {"rewind depth",
         &LauncherSettings::rewind_depth,
         STEP(launcher_model_cycle_rewind_depth),
         {{50, 100}, {200, 50}, {75, 100}, {-50, 100}}},
        {"rewind interval",
         &LauncherSettings::rewind_interval,
         STEP(launcher_model_cycle_rewind_interval),
         {{1, 4}, {15, 30}, {30, 1}, {7, 30}}},
        {"vsync",
         &LauncherSettings::vsync,
         STEP(launcher_model_cycle_vsync),
         {{1, 2}, {2, 3}, {3, 1}, {0, 2}, {-1, 2}}},
        {"vsync toggle",
         &LauncherSettings::vsync,
         STEP(launcher_model_toggle_vsync),
         {{2, 1}, {1, 2}, {3, 2}}},
        {"deadzone",
         nullptr,
         STEP(launcher_model_cycle_deadzone_pct),
         {{47, 50}, {50, 0}, {0, 5}, {-3, 5}, {80, 0}}},
        {"screen kind",
         &LauncherSettings::screen_kind,
         STEP(launcher_model_cycle_screen_kind),
         {{0, 1}, {3, 0}, {-1, 1}}},
    };
    for (const CycleCase &c : cases) {
        for (auto [from, to] : c.from_to) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(from));
            // A new model for each pair, so that no step starts from what an earlier one left
            // behind.
            Fixture f;
            // The cycles for these settings do nothing while the setting is not offered.
            f.v.rewind_offered = f.v.vsync_offered = f.v.fmv_filter_offered = 1;
            LauncherModel *m = f.init();
            if (c.field)
                m->settings.*c.field = from;
            else
                m->settings.player_deadzone[0] = from;
            c.step(m);
            if (c.field) {
                EXPECT_EQ(m->settings.*c.field, to);
            } else {
                // Only player 0 was given a start value, so equal results show that the step reads
                // the first player and writes both.
                EXPECT_EQ(m->settings.player_deadzone[0], to);
                EXPECT_EQ(m->settings.player_deadzone[1], to);
            }
        }
    }
}
#undef STEP

// While a setting is not offered, its cycle and its setter both leave the stored value alone, yet
// the label still reads it.
TEST(Accessors, GuardsKeepUnofferedSettingsAsTheyAre) {
    Fixture f;
    LauncherModel *m = f.init();
    m->settings.vsync = 1;
    launcher_model_cycle_vsync(m);
    launcher_model_set_vsync(m, 3);
    EXPECT_EQ(m->settings.vsync, 1);
    EXPECT_STREQ(launcher_model_vsync_label(m), "On");
    m->settings.rewind_depth = 50;
    launcher_model_cycle_rewind_depth(m);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    launcher_model_set_run_ahead(m, 3);
    EXPECT_EQ(m->settings.run_ahead, 0);
    launcher_model_set_shader_path(m, "crt.glslp");
    EXPECT_STREQ(m->settings.shader_path, "");
    // A null model is accepted: the cycle returns without effect and the label falls back to "On".
    launcher_model_cycle_vsync(nullptr);
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");

    // The offer is switched on in the view, and the model is initialised again to go with it.
    f.v.vsync_offered = 1;
    m = f.init();
    launcher_model_set_vsync(m, 4); // only 1..3
    EXPECT_EQ(m->settings.vsync, 1);
    launcher_model_set_vsync(m, 3);
    EXPECT_STREQ(launcher_model_vsync_label(m), "Adaptive");
}

TEST(Accessors, LabelsAndTheEdgeCases) {
    Fixture f;
    f.v.rewind_offered = 1;
    f.v.shader_offered = 1;
    // Static, so the pointers held by the view stay valid for as long as the model may use them.
    static const char *const ids[] = {"soft", "gl"};
    f.v.renderer_ids = ids;
    f.v.renderer_count = 2;
    f.v.renderer_choice_offered = 1;
    LauncherModel *m = f.init();
    m->settings.rewind_interval = 15;
    launcher_model_cycle_rewind_interval(m);
    EXPECT_STREQ(launcher_model_rewind_interval_label(m), "30");
    // The label of a stray sample count is only "On", although the cycle sends 3 to 0.
    m->settings.aa_samples = 3;
    EXPECT_STREQ(launcher_model_aa_label(m), "On");
    // The height follows from width and aspect, rounded down: 1280 * 9 / 16 = 720, and 1280 * 9 /
    // 21 = 548.57, shown as 548. At 4:3 a width of 0 counts as 960, and 960 * 3 / 4 = 720.
    m->settings.window_width = 1280;
    m->settings.aspect = 1;
    EXPECT_STREQ(launcher_model_window_size_label(m), "1280 \xC3\x97 720");
    m->settings.aspect = 2;
    EXPECT_STREQ(launcher_model_window_size_label(m), "1280 \xC3\x97 548");
    m->settings.aspect = 0;
    m->settings.window_width = 0;
    EXPECT_STREQ(launcher_model_window_size_label(m), "960 \xC3\x97 720");

    // An empty path asks for no shader, so the renderer stays as it was.
    launcher_model_set_shader_path(m, "");
    EXPECT_EQ(m->settings.renderer_index, 0);
    EXPECT_STREQ(m->settings.renderer_id, "soft");
    // A real path also changes the output method and moves the renderer from "soft" to "gl". Index
    // and id have to change together, since both describe the same choice.
    launcher_model_set_shader_path(m, "crt.glslp");
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    EXPECT_STREQ(launcher_model_renderer_label(m), "gl"); // no labels: the id

    struct LabelCase {
        const char *(*label)(LauncherModel *);
        i32 LauncherSettings::*field;
        int value;
        const char *text;
    };
    // Stray values get the label of the entry they count as: depth 75 reads "50" and interval 7
    // reads "15", the same entries from which their cycles step to 100 and 30. Cell counts are
    // held between 8 and 16, so 0 reads "8 cells" and 40 reads "16 cells".
    const LabelCase labels[] = {
        {launcher_model_fullscreen_label, &LauncherSettings::fullscreen, 1, "Borderless"},
        {launcher_model_fullscreen_label, &LauncherSettings::fullscreen, 9, "Exclusive"},
        {launcher_model_fmv_filter_label, &LauncherSettings::fmv_filter, 3, "Sharp"},
        {launcher_model_fmv_filter_label, &LauncherSettings::fmv_filter, 0, "Bicubic"},
        {launcher_model_interp_fps_label, &LauncherSettings::interp_fps, 0, "Display refresh"},
        {launcher_model_interp_fps_label, &LauncherSettings::interp_fps, 144, "144 fps"},
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 75, "50"},
        {launcher_model_rewind_interval_label, &LauncherSettings::rewind_interval, 7, "15"},
        {launcher_model_supersampling_label, &LauncherSettings::supersampling, 9, "4x"},
        {launcher_model_supersampling_label, &LauncherSettings::supersampling, 0, "1x"},
        {launcher_model_aa_label, &LauncherSettings::aa_samples, 8, "8x"},
        {launcher_model_screen_kind_label, &LauncherSettings::screen_kind, 9, "Trinitron"},
        {launcher_model_aspect_label, &LauncherSettings::aspect, 2, "21:9 (Ultrawide)"},
        {launcher_model_texture_filter_label, &LauncherSettings::texture_filter, 1, "Bilinear"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, 0, "8 cells"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, 40, "16 cells"},
        {launcher_model_vsync_label, &LauncherSettings::vsync, 2, "Off"},
    };
    for (const LabelCase &l : labels) {
        SCOPED_TRACE(l.text);
        // One model serves all rows, which works because each row writes its own field just before
        // reading the label.
        m->settings.*l.field = l.value;
        EXPECT_STREQ(l.label(m), l.text);
    }
    EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");
    launcher_model_set_audio_device(m, "USB");
    EXPECT_STREQ(launcher_model_audio_device_label(m), "USB");
    // A dead zone above the range reads as the maximum, in line with the cycle that sends 80 to 0.
    m->settings.player_deadzone[0] = 80;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(m), "50%");
    EXPECT_STREQ(launcher_model_display_layout_label(m), "Default");
}

TEST(Accessors, ViewModeAndAspectCycles) {
    Fixture f;
    f.v.widescreen_offered = 1;
    f.v.adaptive_view_offered = 1;
    LauncherModel *m = f.init();
    std::vector<std::string> seen;
    // Each label is read before the step, so the fourth entry shows the wrap back to "Native"
    // after three modes.
    for (int i = 0; i < 4; ++i) {
        seen.push_back(launcher_model_view_mode_label(m));
        launcher_model_cycle_view_mode(m);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));

    f.v.adaptive_view_offered = 0;
    // Bit n offers aspect n: 4 is 1 << 2, so aspect 2 is offered and aspect 1 is not.
    f.v.aspect_bits = 4; // 21:9 only
    m = f.init();
    // Steps from 0 to 2, passing over 1, and the next call wraps to 0.
    launcher_model_cycle_aspect(m);
    EXPECT_EQ(m->settings.aspect, 2);
    launcher_model_cycle_aspect(m);
    EXPECT_EQ(m->settings.aspect, 0);
    // One call from the unoffered 1 ends at 0, not at 2: the stray value is first taken as 2 and
    // then stepped.
    m->settings.aspect = 1;
    launcher_model_cycle_aspect(m); // a stored 1 moves on to 2
    EXPECT_EQ(m->settings.aspect, 0);
    EXPECT_EQ(launcher_model_aspect_offered(m, 1), 0);
    EXPECT_EQ(launcher_model_aspect_offered(m, 2), 1);
    // Without the adaptive view the mode cycle has two stops, native (0) and the one offered
    // aspect (2).
    launcher_model_cycle_view_mode(m);
    EXPECT_EQ(m->settings.aspect, 2);
    launcher_model_cycle_view_mode(m);
    EXPECT_EQ(m->settings.aspect, 0);

    // A list of names takes the place of the aspect bits: those still offer only 2, yet the cycle
    // now reaches 1.
    static const char *const names[] = {"Wide", "Tall", "Full"};
    f.v.aspect_names = names;
    f.v.aspect_name_count = 3;
    m = f.init();
    // A negative index counts as 0, so one step gives 1, and the view mode label is then names[1],
    // "Tall".
    m->settings.aspect = -4;
    launcher_model_cycle_aspect(m);
    EXPECT_EQ(m->settings.aspect, 1);
    EXPECT_STREQ(launcher_model_view_mode_label(m), "Tall");
}

TEST(Accessors, RendererListsAndEachCycleLabel) {
    Fixture f;
    static const char *const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    f.v.renderer_labels = labels;
    f.v.renderer_count = 3;
    f.v.renderer_choice_offered = 1;
    auto s = std::make_unique<MorvekLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    // Out of range for three renderers, so the model has to choose one itself.
    s->renderer_index = 7;
    // Called directly because init() passes no stored settings.
    lm_model_init_view(f.m.get(), s.get(), &f.v, nullptr);
    LauncherModel *m = f.m.get();
    EXPECT_EQ(m->settings.renderer_index, 1); // the first label naming OpenGL
    launcher_model_toggle_renderer(m);
    EXPECT_STREQ(launcher_model_renderer_label(m), "Vulkan");
    // Vulkan is the last entry, so this step wraps to index 0.
    launcher_model_toggle_renderer(m);
    EXPECT_EQ(m->settings.renderer_index, 0);
    EXPECT_EQ(launcher_model_renderer_count(m), 3);
    // Index 3 is one past the end and gives an empty string, not null.
    EXPECT_STREQ(launcher_model_renderer_label_at(m, 3), "");

    f.v.vsync_offered = 1;
    m = f.init();
    // Static because the callback below captures nothing and so cannot reach an ordinary local. It
    // outlives the test, hence the clear() before use.
    static std::vector<std::string> s_labels;
    s_labels.clear();
    // Starts at the current value and steps until the cycle is complete: 1, 2, 3 give "On", "Off",
    // "Adaptive", and the return value is the number of labels.
    const int n = launcher_model_each_cycle_label(
        m, launcher_model_cycle_vsync, launcher_model_vsync_label,
        [](const char *label, void *) { s_labels.push_back(label); }, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(s_labels, (std::vector<std::string>{"On", "Off", "Adaptive"}));
    EXPECT_EQ(m->settings.vsync, 1); // the real model did not move
    // Without a cycle function there is nothing to step through, so the result is 0 and the null
    // callback is not called.
    EXPECT_EQ(launcher_model_each_cycle_label(m, nullptr, launcher_model_vsync_label, nullptr, nullptr), 0);
}

// A provider with three features; its hidden flag and features are set per test.
struct FakeProvider {
    MorvekLauncherCModProvider table{};
    std::vector<MorvekLauncherCModFeature> features;
    FakeProvider() {
        // The callbacks find the features through this address, so a provider must not be copied
        // or moved once its table is in use.
        table.context = this;
        table.feature_count = [](void *ctx) {
            return static_cast<int>(static_cast<FakeProvider *>(ctx)->features.size());
        };
        table.feature_get = [](void *ctx, int i, MorvekLauncherCModFeature *out) {
            auto *self = static_cast<FakeProvider *>(ctx);
            // An id starting with '!' plays a feature that is counted but cannot be fetched, so
            // callers must check the result of feature_get as well as the count.
            if (i < 0 || i >= static_cast<int>(self->features.size()) || self->features[i].id[0] == '!')
                return 0;
            *out = self->features[i];
            return 1;
        };
    }
    void add(const char *package, const char *id, int hidden, int enabled, int vsync_off = 0,
             const char *name = "") {
        MorvekLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        f.hidden = hidden;
        f.enabled = enabled;
        f.vsync_off = vsync_off;
        // May move the whole vector, so references to features are to be taken only after the last
        // add().
        features.push_back(f);
    }
};

// A hidden feature is listed while it is enabled, until hide_hidden conceals it as well. A package
// is dropped when it has features but none of them is listed.
TEST(ModListing, HiddenFeaturesAndPackages) {
    FakeProvider p;
    p.add("tools", "probe", 1, 1);
    p.add("tools", "trace", 1, 0);
    p.add("look", "crt", 0, 0);
    p.add("look", "!broken", 0, 0);
    const MorvekLauncherCModFeature &shown_hidden = p.features[0];
    const MorvekLauncherCModFeature &off_hidden = p.features[1];
    EXPECT_EQ(launcher_mod_feature_listed(&p.table, &shown_hidden), 1);
    EXPECT_EQ(launcher_mod_feature_listed(&p.table, &off_hidden), 0);
    EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &shown_hidden), 0);
    EXPECT_EQ(launcher_mod_package_listed(&p.table, "tools"), 1);
    // Probe (hidden but enabled) and crt count; trace is hidden and off, and !broken cannot be
    // fetched.
    EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 2);
    // Now probe is concealed too, which leaves crt alone in the count and the package "tools" with
    // nothing to show.
    p.table.hide_hidden = 1;
    EXPECT_EQ(launcher_mod_feature_listed(&p.table, &shown_hidden), 0);
    EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &shown_hidden), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p.table, "tools"), 0);
    EXPECT_EQ(launcher_mod_package_listed(&p.table, "look"), 1);
    // A package with no features at all stays listed, unlike one whose features are all concealed.
    EXPECT_EQ(launcher_mod_package_listed(&p.table, "empty"), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 1);
    // With no provider there are no rules to hide by, so features and packages count as listed
    // while the count is 0. A null feature is not listed.
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, &shown_hidden), 1);
    EXPECT_EQ(launcher_mod_feature_listed(&p.table, nullptr), 0);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    EXPECT_EQ(launcher_mod_package_listed(nullptr, "tools"), 1);
}

TEST(ModListing, VsyncForcedOffNamesTheFirstEnabledFeature) {
    FakeProvider p;
    // Asks for VSync off but is not enabled, so the search passes over it although it comes first.
    p.add("a", "idle", 0, 0, 1, "Idle");
    // Has an empty name, so its id "uncapped" is reported instead.
    p.add("a", "uncapped", 0, 1, 1, "");
    p.add("a", "other", 0, 1, 1, "Other");
    Fixture f;
    f.v.mod_provider = &p.table;
    LauncherModel *m = f.init();
    ASSERT_NE(launcher_model_vsync_forced_off_by(m), nullptr);
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m), "uncapped");
    // The answer changes without another init(), because the provider is asked again on each call.
    p.features[1].enabled = 0;
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m), "Other");
    // Still enabled, but it no longer asks for VSync off, so nothing forces it and the result is
    // null.
    p.features[2].vsync_off = 0;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m), nullptr);
}

} // namespace
