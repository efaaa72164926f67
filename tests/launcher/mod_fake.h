// A scripted mod provider for the mods pages' tests, and the harness they draw in: records handed out as set,
// every call written to a log, failures on request. Its table points back at it through the context word.
#ifndef PSX_TESTS_LAUNCHER_MOD_FAKE_H
#define PSX_TESTS_LAUNCHER_MOD_FAKE_H

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "mods_pages.h"
#include "panels.h"

// Plays the part of a mod provider and drives the real page code against it. Captureless lambdas
// in the table get the fake back from the context pointer, answer reads from the vectors a test
// has filled, and log the calls that change something. ModPageHarness hands that table to a
// launcher model, draws pages in a headless Dear ImGui context and finds the drawn items through
// the probe. A test fills in records, draws a frame, clicks or calls an action, then compares the
// log, the records and the model's status. The harness changes PATH and global state, so two of
// them should not overlap.
struct ModFake {
    std::vector<MorvekLauncherCModFeature> features;
    std::vector<MorvekLauncherCModPackage> packages;
    std::vector<MorvekLauncherCModOption> options; // of every package and feature
    std::vector<MorvekLauncherCModChoice> choices; // of every choice option
    std::vector<MorvekLauncherCModResource> resources;
    std::vector<std::string> versions;
    std::vector<MorvekLauncherCModDiagnostic> failures;
    std::vector<std::string> log;
    // INT_MIN marks "no override", which leaves other negative counts free for a test to report:
    // -5 is handed out as it is.
    int feature_count_override = INT_MIN; // else the count reported instead of the list's size
    // Compared with enable_calls before that counter goes up: 2 fails the third call, and setting
    // it to the current enable_calls fails the next one. At -1 no call matches, as the counter
    // starts at 0.
    int fail_enable_call = -1;            // this feature_enable call (0-based) fails
    int enable_calls = 0;
    // feature_enable does not look at this flag, its failures come from fail_enable_call; the
    // package's enable does.
    bool ok = true; // install, remove, select, set option, set path, set quick
    // Handed out as the bare pointer, so a test may set null to see what the pages say without a
    // text.
    const char *error_text = "the fake refused";
    MorvekLauncherCModProvider table{};

    static ModFake &of(void *ctx) { return *static_cast<ModFake *>(ctx); }
    // Copies a whole record out and returns 1. An index outside the list returns 0 and leaves *out
    // untouched, so a count set higher than the list leads to refused reads, not to reads past its
    // end.
    template <class R> static int give(const std::vector<R> &v, int i, R *out) {
        if (i < 0 || i >= int(v.size())) return 0;
        *out = v[size_t(i)];
        return 1;
    }

    // Entries not assigned here stay null, because the table is value-initialised. A test may also
    // null an entry afterwards to play a provider without it.
    ModFake() {
        table.context = this;
        table.feature_count = [](void *c) {
            ModFake &f = of(c);
            return f.feature_count_override != INT_MIN ? f.feature_count_override : int(f.features.size());
        };
        table.feature_get = [](void *c, int i, MorvekLauncherCModFeature *out) {
            return give(of(c).features, i, out);
        };
        // The package and feature ids are ignored: all features share one option list. How many
        // options a feature claims is its record's option_count, which option() does not set.
        table.feature_option_get = [](void *c, const char *, const char *, int i,
                                      MorvekLauncherCModOption *out) { return give(of(c).options, i, out); };
        table.feature_choice_get = [](void *c, const char *, const char *, const char *, int i,
                                      MorvekLauncherCModChoice *out) { return give(of(c).choices, i, out); };
        // A refused call is logged too, with " x" at its end, and leaves the record's enabled
        // state as it was.
        table.feature_enable = [](void *c, const char *pkg, const char *id, int on) {
            ModFake &f = of(c);
            const bool fail = f.enable_calls++ == f.fail_enable_call;
            f.log.push_back(std::string("enable ") + pkg + "/" + id + " " + std::to_string(on) +
                            (fail ? " x" : ""));
            if (fail) return 0;
            for (MorvekLauncherCModFeature &x : f.features)
                if (!std::strcmp(x.package_id, pkg) && !std::strcmp(x.id, id)) x.enabled = on;
            return 1;
        };
        // The value is logged but not written back to options, so the next read still gives the
        // old one.
        table.feature_set_option = [](void *c, const char *, const char *, const char *opt, const char *v) {
            ModFake &f = of(c);
            f.log.push_back(std::string("option ") + opt + "=" + v);
            return f.ok ? 1 : 0;
        };
        table.feature_resource_count = [](void *c, const char *, const char *) {
            return int(of(c).resources.size());
        };
        table.feature_resource_get = [](void *c, const char *, const char *, int i,
                                        MorvekLauncherCModResource *out) {
            return give(of(c).resources, i, out);
        };
        // On success the path is stored in the record, so the next frame reads it back; a refusal
        // is logged and changes nothing.
        table.feature_resource_set_path = [](void *c, const char *, const char *, const char *id,
                                             const char *path) {
            ModFake &f = of(c);
            f.log.push_back(std::string("path ") + id + "=" + path);
            if (!f.ok) return 0;
            for (MorvekLauncherCModResource &r : f.resources)
                if (!std::strcmp(r.id, id)) std::snprintf(r.path, sizeof r.path, "%s", path);
            return 1;
        };
        table.feature_set_quick = [](void *c, const char *pkg, const char *id, int quick) {
            ModFake &f = of(c);
            f.log.push_back(std::string("quick ") + pkg + "/" + id + " " + std::to_string(quick));
            if (!f.ok) return 0;
            for (MorvekLauncherCModFeature &x : f.features)
                if (!std::strcmp(x.package_id, pkg) && !std::strcmp(x.id, id)) x.quick = quick;
            return 1;
        };
        table.error = [](void *c) { return of(c).error_text; };
        table.install = [](void *c, const char *path) {
            of(c).log.push_back(std::string("install ") + path);
            return of(c).ok ? 1 : 0;
        };
        table.package_count = [](void *c) { return int(of(c).packages.size()); };
        table.package_get = [](void *c, int i, MorvekLauncherCModPackage *out) {
            return give(of(c).packages, i, out);
        };
        table.option_get = [](void *c, const char *, int i, MorvekLauncherCModOption *out) {
            return give(of(c).options, i, out);
        };
        table.set_option = [](void *c, const char *pkg, const char *opt, const char *v) {
            of(c).log.push_back(std::string("set ") + pkg + " " + opt + "=" + v);
            return of(c).ok ? 1 : 0;
        };
        // Unlike feature_enable this leaves the record alone: the package's enabled field keeps
        // the value the test gave it.
        table.enable = [](void *c, const char *pkg, int on) {
            of(c).log.push_back(std::string("package ") + pkg + " " + std::to_string(on));
            return of(c).ok ? 1 : 0;
        };
        table.version_count = [](void *c, const char *) { return int(of(c).versions.size()); };
        // Versions are plain strings here, so just these two fields of *out are filled in, and the
        // first of the list counts as the selected one.
        table.version_get = [](void *c, const char *, int i, MorvekLauncherCModVersion *out) {
            const ModFake &f = of(c);
            if (i < 0 || i >= int(f.versions.size())) return 0;
            std::snprintf(out->version, sizeof out->version, "%s", f.versions[size_t(i)].c_str());
            out->selected = i == 0;
            return 1;
        };
        table.select = [](void *c, const char *, const char *v) {
            of(c).log.push_back(std::string("select ") + v);
            return of(c).ok ? 1 : 0;
        };
        table.remove = [](void *c, const char *pkg, const char *v) {
            of(c).log.push_back(std::string("remove ") + pkg + " " + v);
            return of(c).ok ? 1 : 0;
        };
    }
    // table.context holds this object's address, so a copy's table would still read and log into
    // the original.
    ModFake(const ModFake &) = delete;
    ModFake &operator=(const ModFake &) = delete;

    // Returns a reference into the vector. Adding another feature may move the storage, so set
    // further fields at once or go through features[i] later. The other builders below work the
    // same way.
    MorvekLauncherCModFeature &feature(const char *pkg, const char *id, const char *name,
                                       const char *group = "", int enabled = 0, int channel = 0) {
        MorvekLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        std::snprintf(f.group, sizeof f.group, "%s", group);
        f.enabled = enabled;
        f.channel = channel;
        features.push_back(f);
        return features.back();
    }
    MorvekLauncherCModPackage &package(const char *id, const char *name, int enabled = 0) {
        MorvekLauncherCModPackage p{};
        std::snprintf(p.id, sizeof p.id, "%s", id);
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.version, sizeof p.version, "1.0");
        p.enabled = enabled;
        p.removable = 1;
        packages.push_back(p);
        return packages.back();
    }
    MorvekLauncherCModOption &option(const char *id, int type, const char *value) {
        MorvekLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "%s", id);
        std::snprintf(o.label, sizeof o.label, "%s", id);
        std::snprintf(o.value, sizeof o.value, "%s", value);
        o.type = type;
        options.push_back(o);
        return options.back();
    }
    MorvekLauncherCModResource &resource(const char *id, const char *label, int required,
                                         const char *format = "file", const char *patterns = "") {
        MorvekLauncherCModResource r{};
        std::snprintf(r.id, sizeof r.id, "%s", id);
        std::snprintf(r.label, sizeof r.label, "%s", label);
        std::snprintf(r.format, sizeof r.format, "%s", format);
        std::snprintf(r.file_patterns, sizeof r.file_patterns, "%s", patterns);
        r.required = required;
        resources.push_back(r);
        return resources.back();
    }
};

// A model over the fake on a headless Dear ImGui context, the probe on, the built-in picker in
// use (no dialog program on PATH) and the disc taken as verified so features may be switched.
struct ModPageHarness {
    // Declared first so that it is destroyed last: the ImGui context outlives the other members.
    HeadlessImGui ui;
    // The model keeps a pointer to fake.table, so the fake has to be declared before it and
    // outlive it.
    ModFake fake;
    LauncherModel model{};
    LauncherTheme theme = launcher_theme_by_name("");
    std::string old_path;
    std::string bin;

    ModPageHarness() {
        MorvekLauncherCGameInfo game{};
        game.mod_provider = &fake.table;
        launcher_model_init(&model, nullptr, &game, "");
        model.rom_selected = 1;
        model.disc.verdict = 1;
        lf_probe_enable_for_test(true);
        // g_th is a global pointer, so each harness aims it at its own theme before anything is
        // drawn.
        g_th = &theme;
        const char *p = std::getenv("PATH");
        // Copied into a string before setenv below, which may invalidate the pointer getenv
        // returned.
        old_path = p ? p : "";
        // mkdtemp writes the final name into the array it is given, hence a writable array and not
        // a literal. If it fails, PATH still names a place without programs.
        char tmpl[] = "/tmp/mods_bin.XXXXXX";
        bin = mkdtemp(tmpl) ? tmpl : "/nonexistent";
        setenv("PATH", bin.c_str(), 1);
        // The picker is global; null cancels one that an earlier test may have left open.
        builtin_picker_finish(nullptr);
    }
    // The picker is cancelled first, while the model and the fake its completion may use are still
    // alive. remove_all also takes away programs a test has put into bin.
    ~ModPageHarness() {
        builtin_picker_finish(nullptr);
        lf_probe_enable_for_test(false);
        setenv("PATH", old_path.c_str(), 1);
        std::filesystem::remove_all(bin);
    }
    // The probe's frame is ended right after the drawing. A test that drives ui directly has to
    // call lf_probe_frame_end itself.
    void frame(const std::function<void()> &body) {
        ui.frame(body);
        lf_probe_frame_end();
    }
    void page() {
        frame([&] { draw_mods_page(&model, theme); });
    }
    // The item must have been drawn by an earlier frame, and must stay in place for the three
    // frames here, as its centre is worked out once. A missing item fails the test but returns
    // from this helper alone; the test's next lines still run.
    void click(const char *id, const std::function<void()> &body) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        ASSERT_NE(it, nullptr) << id;
        const ImVec2 c((it->min.x + it->max.x) * 0.5f, (it->min.y + it->max.y) * 0.5f);
        ImGuiIO &io = ImGui::GetIO();
        // Moving, pressing and releasing take a frame each: the item has to be hovered before the
        // button goes down, and Dear ImGui sees a click as a change of the button between frames.
        io.MousePos = c;
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
    }
    // The texts of the probed items whose id starts with prefix, top to bottom as drawn.
    std::vector<std::string> texts(const char *prefix) const {
        std::vector<std::string> out;
        for (int i = 0; i < lf_probe_count_for_test(); ++i) {
            const LfProbeItem *it = lf_probe_at_for_test(i);
            // rfind from position 0 can match at the very start and nowhere else, which makes it a
            // prefix test.
            if (it->id.rfind(prefix, 0) == 0) out.push_back(it->text);
        }
        return out;
    }
    bool has(const char *id) const { return lf_probe_find_for_test(id) != nullptr; }
    std::string text(const char *id) const {
        // An item that was not drawn reads as "(none)", so a comparison fails with a readable text
        // instead of following a null pointer.
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : std::string("(none)");
    }
};

#endif
