// The mods page: the ROM patch section, the packages that failed to load, the switch between the
// features and the installed packages, and the installed packages with their detail pane,
// version rollback, removal and options.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "mods_pages.h"
#include "panels.h"
#include "ui_compat.h"

namespace {

// The text is drawn unformatted, so a percent sign in a package's name or message appears as
// written.
void text_coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Shows the model's patch settings and passes each change to a launcher_model call, so the next
// frame draws whatever the model ended up with.
void draw_rom_patch(LauncherModel *model, const LauncherTheme &theme) {
    ui_begin_child("##rom_patch", ImVec2(0.0f, 170.0f), UiChild_Border);
    eyebrow_tracked(T("ROM PATCH"));
    // A throwaway copy for the checkbox. The click only triggers the toggle, and the new state is
    // read back from the model.
    bool on = model->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(model);
    lf_probe_last_item("rom_patch_enable", model->settings.rom_patch_enabled ? "on" : "off");
    // Right-aligns the two buttons: 95 and 70 are their widths and 8 the gap, 173 in all. Changing
    // a button's width means changing it here too.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (95.0f + 70.0f + 8.0f));
    if (ImGui::Button(T("Browse..."), ImVec2(95, 28)))
        ui_pick_file(model, T("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, T("ROM patches"),
                     [model](const char *path) { mod_rom_patch_done(model, path); });
    ImGui::SameLine(0, 8.0f);
    // Read once and kept, because Clear can empty the path between the two tests below. Testing
    // the path again would then call EndDisabled without its BeginDisabled.
    const bool has_path = model->settings.rom_patch_path[0] != '\0';
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(model);
    if (!has_path) ImGui::EndDisabled();
    char shown[384];
    // The path is shortened to the space left in the row, and the tooltip below shows it in full.
    elide_left(has_path ? model->settings.rom_patch_path : T("No patch selected"),
               ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    text_coloured(theme.text_dim, shown);
    // The path goes through "%s" because a file name may itself contain percent signs.
    if (has_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", model->settings.rom_patch_path);
    if (model->patch_status_text[0]) mod_text_wrapped(model->patch_status_text);
    if (model->patch_detail_text[0]) {
        text_coloured(theme.accent, model->patch_detail_text);
        lf_probe_last_item("rom_patch_detail", model->patch_detail_text);
    }
    ui_end_child();
}

// Needs a provider, which draw_mods_page has checked. Without both callbacks, or with no failures,
// nothing is drawn, not even the separator.
void draw_load_failures(const MorvekLauncherCModProvider *p, const LauncherTheme &theme) {
    if (!p->load_failure_count || !p->load_failure_get) return;
    const int n = modrec::clamp_count(p->load_failure_count(p->context));
    if (n <= 0) return;
    // The count goes into the translated heading where its "%d" stands.
    std::string heading =
        n == 1 ? T("%d mod package could not be loaded") : T("%d mod packages could not be loaded");
    // The translated text is searched, not used as a format string, so a translation without "%d"
    // is shown as it stands. With n at 3 the heading reads "3 mod packages could not be loaded".
    if (const size_t at = heading.find("%d"); at != std::string::npos)
        heading.replace(at, 2, std::to_string(n));
    const char *title = heading.c_str();
    lf_probe("mods_load_failures", ImVec2(), ImVec2(), title);
    // The title is also the header's ImGui id, so a different count makes a different header,
    // which starts open even if the user had closed the former one.
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        text_coloured(
            theme.text_dim,
            T("These are not installed. Fix the manifest and restart, or run: zidura validate <path>"));
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModDiagnostic d{};
            // A failed read skips that entry only, and the count in the heading still includes it.
            if (!p->load_failure_get(p->context, i, &d)) continue;
            modrec::seal(d);
            text_coloured(theme_role::warning(theme), d.message);
            if (d.resource[0]) mod_text_wrapped(d.resource);
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// Writes a package option's change through the provider; a failure lands in the status.
void set_package_option(LauncherModel *model, const MorvekLauncherCModPackage &pkg,
                        const MorvekLauncherCModOption &o, const char *value) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    // A provider without set_option is reported in the same way as one that refuses the value.
    if (!p->set_option || !p->set_option(p->context, pkg.id, o.id, value))
        modrec::set_status(model, modrec::error_text(p));
    modrec::refresh_bios(model);
}

// The package counterpart of draw_mod_feature_option: the same types and the same local copy, but
// addressed by package id and option id, and with no disabled state.
void draw_package_option(LauncherModel *model, const MorvekLauncherCModPackage &pkg,
                         const MorvekLauncherCModOption &o) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    ImGui::PushID(o.id);
    char edit[128];
    // The copy starts as the current value, so the buffer holds valid text even if the widget
    // never writes to it.
    std::snprintf(edit, sizeof edit, "%s", o.value);
    bool changed = false;
    switch (o.type) {
    case 0: {
        bool on = std::strcmp(o.value, "true") == 0;
        // The provider stores booleans as the words "true" and "false". Any text other than "true"
        // shows as unticked.
        if (ImGui::Checkbox(o.label, &on)) {
            std::snprintf(edit, sizeof edit, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260.0f);
        ImGui::SetNextItemWidth(230.0f);
        std::vector<MorvekLauncherCModChoice> choices;
        if (p->choice_get) {
            const int n = modrec::clamp_count(o.choice_count);
            for (int i = 0; i < n; ++i) {
                MorvekLauncherCModChoice c{};
                if (!p->choice_get(p->context, pkg.id, o.id, i, &c)) continue;
                modrec::seal(c);
                choices.push_back(c);
            }
        }
        changed = draw_mod_choice_option(o, choices.data(), choices.size(), edit, sizeof edit);
        break;
    }
    case 3:
        changed = draw_mod_text_option(o, edit, sizeof edit);
        break;
    default:
        changed = draw_mod_integer_option(o, edit, sizeof edit);
        break;
    }
    lf_probe_last_item("mod_option", o.id);
    if (ImGui::IsItemHovered() && o.description[0]) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420.0f);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // Sent only after the tooltip, since the provider call is the last use of this frame's option.
    if (changed) set_package_option(model, pkg, o, edit);
    ImGui::PopID();
}

// A rollback list is drawn only when the provider can count, read and select versions and at least
// two are installed. With one there is nothing to switch to.
void draw_versions(LauncherModel *model, const MorvekLauncherCModPackage &pkg) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p->version_count || !p->version_get || !p->select) return;
    const int n = modrec::clamp_count(p->version_count(p->context, pkg.id));
    if (n < 2) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170.0f);
    // The result is kept so that the probe can follow the combo itself, before the entries in the
    // popup become the last item.
    const bool open = ImGui::BeginCombo("##mod_version", pkg.version);
    lf_probe_last_item("mod_version", pkg.version);
    if (open) {
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModVersion v{};
            if (!p->version_get(p->context, pkg.id, i, &v)) continue;
            modrec::seal(v);
            ImGui::PushID(i);
            // The order of the test matters: select runs only on a click, and the error is noted
            // only when that call fails.
            if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->context, pkg.id, v.version))
                mod_note_error(model);
            // v was read before any click was handled, so the mark moves to the new version on the
            // next frame.
            if (v.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Select an installed version (rollback)");
}

// Removal takes two steps: the button opens a modal, and only the button inside it calls the
// provider. The version is passed along with the id, so the request names the version on show.
void draw_remove(LauncherModel *model, const MorvekLauncherCModPackage &pkg) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!pkg.removable) return;
    ImGui::SameLine();
    // The popup is found by this exact text under the same id stack, so the string here and in
    // BeginPopupModal must stay equal.
    if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
    lf_probe_last_item("mod_remove", pkg.name);
    // BeginPopupModal returns false while the popup is closed, and EndPopup may be called only
    // after it has returned true.
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Remove %s %s from this installation?", pkg.name, pkg.version);
    if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    lf_probe_last_item("mod_remove_cancel", T("Cancel"));
    ImGui::SameLine();
    if (ImGui::Button("Remove", ImVec2(110, 0))) {
        if (p->remove && p->remove(p->context, pkg.id, pkg.version)) {
            // The list may now be one shorter. Moving back keeps the index on an entry: after
            // removing index 3 of four packages, 2 is selected. Index 0 stays, and draw_packages
            // corrects it if it is no longer listed.
            if (model->mod_selected > 0) --model->mod_selected;
        } else {
            mod_note_error(model);
        }
        ImGui::CloseCurrentPopup();
    }
    lf_probe_last_item("mod_remove_confirm", "Remove");
    ImGui::EndPopup();
}

// features_tab tells that the provider has feature operations, not that the features view is open.
// It hides the package's Enabled box and options. selected_listed must come from the list drawn in
// the same frame.
void draw_detail(LauncherModel *model, const LauncherTheme &theme, bool features_tab, bool selected_listed) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    auto pkg = std::make_unique<MorvekLauncherCModPackage>();
    // The package is read again by index, because the list loop reuses one record for every row.
    // The copy also stays readable after draw_remove has removed the package.
    if (!selected_listed || !modrec::get_package(p, model->mod_selected, *pkg)) {
        const char *hint = "Install or select a package to configure it.";
        text_coloured(theme.text_dim, hint);
        lf_probe_last_item("mod_detail_hint", hint);
        return;
    }
    text_coloured(theme_role::link(theme), pkg->name);
    lf_probe_last_item("mod_detail", pkg->name);
    ImGui::SameLine();
    text_coloured(theme.text_dim, pkg->version);
    if (pkg->author[0])
        draw_linkified_mod_author(pkg->author, pkg->author_links, pkg->author_link_count, theme);
    if (pkg->description[0]) mod_text_wrapped(pkg->description);
    if (pkg->source_url[0]) {
        text_coloured(theme.text_dim, "Source: ");
        ImGui::SameLine(0, 0);
        // The link text falls back to a fixed label when the provider names no source, so the
        // address stays reachable.
        draw_mod_link(pkg->source_name[0] ? pkg->source_name : "Project page", pkg->source_url, theme);
    }
    if (pkg->license[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
        ImGui::Text("License: %s", pkg->license);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    if (!features_tab) {
        bool on = pkg->enabled != 0;
        if (ImGui::Checkbox(T("Enabled"), &on)) {
            // on already holds the new state after the click. If the call fails, the next frame
            // reads the package again and the box shows the provider's state.
            if (!p->enable || !p->enable(p->context, pkg->id, on ? 1 : 0)) mod_note_error(model);
            modrec::refresh_bios(model);
        }
        lf_probe_last_item("mod_enabled", pkg->name);
    }
    draw_versions(model, *pkg);
    draw_remove(model, *pkg);
    ImGui::Separator();
    if (features_tab || pkg->option_count <= 0 || !p->option_get) return;
    std::string group;
    // group starts empty, so without this flag a first option with an empty group would look like
    // a continuation and lose its "General" heading.
    bool first = true;
    const int n = modrec::clamp_count(pkg->option_count);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModOption o{};
        if (!p->option_get(p->context, pkg->id, i, &o)) continue;
        modrec::seal(o);
        if (model->mod_search[0]) {
            // The matcher takes a package, so the option's label and its description with group
            // are put into a copy of one. The other fields remain the package's own. The real
            // record must not be changed, since the widgets below still use it.
            auto scratch = std::make_unique<MorvekLauncherCModPackage>(*pkg);
            std::snprintf(scratch->name, sizeof scratch->name, "%s", o.label);
            // The space keeps the last word of the description from running into the group name.
            const std::string joined = std::string(o.description) + " " + o.group;
            std::snprintf(scratch->description, sizeof scratch->description, "%s", joined.c_str());
            if (!mod_text_matches(model->mod_search, *scratch)) continue;
        }
        // A heading is drawn whenever the group differs from that of the option before it, so
        // options must arrive grouped: A, B, A would draw A twice. Options the search drops never
        // get here, so a group with no match has no heading.
        if (first || group != o.group) {
            first = false;
            group = o.group;
            ImGui::Spacing();
            text_coloured(theme.accent, o.group[0] ? o.group : "General");
            ImGui::Separator();
        }
        draw_package_option(model, *pkg, o);
    }
}

// Draws the install button, search box and status, then the list, then the detail. The list has to
// come first, because it settles which package the detail shows. The caller has checked
// package_count and package_get.
void draw_packages(LauncherModel *model, const LauncherTheme &theme, bool features_tab) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    const char *ext = modrec::package_extension(p);
    char label[96], pattern[64];
    std::snprintf(label, sizeof label, "%s %s", T("Install"), ext);
    if (ImGui::Button(label)) {
        // The extension carries its own dot, so ".zidura" becomes "*.zidura".
        std::snprintf(pattern, sizeof pattern, "*%s", ext);
        ui_pick_file(model, T("Install Mod Package"), {pattern}, modrec::package_file_type(p),
                     [model](const char *path) { mod_install_done(model, path, false); });
    }
    lf_probe_last_item("mods_install", label);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", model->mod_search,
                             sizeof model->mod_search);
    if (model->mods_status[0]) {
        ImGui::SameLine();
        text_coloured(modrec::status_is_notice(model) ? theme_role::success(theme)
                                                      : theme_role::warning(theme),
                      model->mods_status);
        lf_probe_last_item("mods_status", model->mods_status);
    }

    const int n = modrec::clamp_count(p->package_count(p->context));
    // selected_listed and first_listed are worked out before the search filter and drawn after it.
    // Typing a search can hide the selected package's row without changing the selection or
    // emptying the detail pane.
    bool selected_listed = false;
    int first_listed = -1, drawn = 0;
    ui_begin_child("##mod_list", ImVec2(300.0f, 0.0f), UiChild_Border);
    auto pkg = std::make_unique<MorvekLauncherCModPackage>();
    for (int i = 0; i < n; ++i) {
        // i stays the provider's index, not the row number, since mod_selected is passed back to
        // get_package. Skipped packages leave gaps.
        if (!modrec::get_package(p, i, *pkg) || !launcher_mod_package_listed(p, pkg->id)) continue;
        if (first_listed < 0) first_listed = i;
        if (i == model->mod_selected) selected_listed = true;
        if (!mod_text_matches(model->mod_search, *pkg)) continue;
        char entry[320];
        // With feature operations the enabled state is left out of the row, as draw_detail leaves
        // out its checkbox.
        std::snprintf(entry, sizeof entry, "%s\n%s%s", pkg->name, pkg->version,
                      features_tab   ? ""
                      : pkg->enabled ? "  [enabled]"
                                     : "  [disabled]");
        // Two packages can produce the same row text, which is also the ImGui id.
        ImGui::PushID(i);
        if (ImGui::Selectable(entry, model->mod_selected == i, 0, ImVec2(0, 52))) model->mod_selected = i;
        char probe_id[32];
        std::snprintf(probe_id, sizeof probe_id, "mod_package_%d", i);
        lf_probe_last_item(probe_id, entry);
        if (pkg->notice_flag) text_coloured(theme_role::warning(theme), pkg->notice);
        ImGui::PopID();
        ++drawn;
    }
    // Also shown when nothing is installed, since drawn counts rows, whatever the reason for
    // having none.
    if (drawn == 0) {
        text_coloured(theme.text_dim, "No matching packages.");
        lf_probe_last_item("mod_packages_empty", "No matching packages.");
    }
    // Repairs a selection that points at no listed package, for example index 4 after the list has
    // shrunk to three, by taking the first listed one. With none listed the selection stays and
    // the detail shows its hint.
    if (!selected_listed && first_listed >= 0) {
        model->mod_selected = first_listed;
        selected_listed = true;
    }
    ui_end_child();
    ImGui::SameLine();
    ui_begin_child("##mod_detail", ImVec2(0.0f, 0.0f), UiChild_Border);
    draw_detail(model, theme, features_tab, selected_listed);
    ui_end_child();
}

} // namespace

// The gate for the whole page. The helpers above fetch the provider again and mostly use it
// without a null check, so they may be called only past the checks made here.
void draw_mods_page(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p && !model->game.rom_patch_offered) return;
    if (model->game.rom_patch_offered) {
        draw_rom_patch(model, theme);
        // A game can offer a ROM patch without a mod provider, and then the page ends after that
        // section.
        if (!p) return;
        ImGui::Dummy(ImVec2(0, 8));
    }
    draw_load_failures(p, theme);
    // The same result picks the layout and, further down, tells the package view which controls to
    // hide.
    const bool features = mod_provider_has_feature_ops(p);
    if (features) {
        if (ImGui::RadioButton(T("Features"), model->mods_tab == 0)) model->mods_tab = 0;
        lf_probe_last_item("mods_tab_features", T("Features"));
        ImGui::SameLine();
        if (ImGui::RadioButton(T("Installed packages"), model->mods_tab == 1)) model->mods_tab = 1;
        lf_probe_last_item("mods_tab_packages", T("Installed packages"));
        ImGui::Spacing();
        if (model->mods_tab == 0) {
            draw_mod_features(model, theme);
            return;
        }
    } else {
        // With no tabs to draw, a features selection left from before would have no way back, so
        // the package view is forced.
        model->mods_tab = 1;
    }
    // Both callbacks are called without further tests in the package list.
    if (!p->package_count || !p->package_get) return;
    draw_packages(model, theme, features);
}
