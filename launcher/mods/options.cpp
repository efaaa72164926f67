// One mod option's widget (boolean, choice, integer, text), the picker for one of a feature's
// files with the completion that stores the path, the prompt through the required files still
// missing, and the install and ROM patch completions.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "mods_pages.h"
#include "panels.h"

namespace {

// Label and field share one row: the field starts this far from the window's left edge.
// draw_package_option repeats 260 and 230 as literals for its choice combo, so changing only these
// constants would put choices out of line with the text and integer fields.
constexpr float kFieldX = 260.0f;
constexpr float kFieldW = 230.0f;

// An integer field's edit: the value being edited and the option text it last followed.
struct IntegerEdit {
    int64_t value = 0;
    std::string synced;
};
// Keyed by the full ImGui id, which covers the ids pushed around the widget, so options that share
// the "##integer" name keep separate edits. An entry is created on the first draw and stays for
// the life of the process.
std::unordered_map<ImGuiID, IntegerEdit> s_integer_edits;

// The one text field being edited owns the shared buffer until it loses focus.
char s_text_buffer[128];
// Zero means that no field is being edited, so each text field reloads the buffer from its own
// option before it draws.
ImGuiID s_text_owner = 0;

// The text is cut to value_size - 1 characters and always terminated. A null or zero-sized
// destination is left alone.
void copy_out(char *value, size_t value_size, const char *text) {
    if (!value || value_size == 0) return;
    std::snprintf(value, value_size, "%s", text);
}

} // namespace

// Null and empty text give 0. Text with anything after the number, such as "12x", and numbers
// outside 64 bits give min. The result is not held to min otherwise, so the caller still has to
// clamp it.
int64_t mod_integer_parse(const char *text, int64_t min) {
    if (!text) return 0;
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would make a good
    // number look out of range.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || !end || *end != '\0') return min;
    return v;
}

// Clamps to min..max and then rounds down to a whole number of steps counted from min, not from
// zero. With min 5, max 20 and step 4, a value of 20 is 15 above min, loses 15 % 4 = 3 and becomes
// 17, so max itself is reachable only when it lies on the grid. A max below min collapses the
// range to min.
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step) {
    if (max < min) max = min;
    if (value < min) value = min;
    if (value > max) value = max;
    const uint64_t grid = step < 2 ? 1 : uint64_t(step);
    // The distance from min fits 64 unsigned bits where the signed difference would overflow.
    const uint64_t off = uint64_t(value) - uint64_t(min);
    // The subtraction is unsigned as well, and it never goes below min because the remainder is at
    // most the distance from min.
    return int64_t(uint64_t(value) - off % grid);
}

// A stored value that matches no choice is shown as it is, so the closed combo still tells the
// user what is set when the list is empty or has changed. The returned pointer belongs to option
// or choices and lasts only as long as they do.
const char *mod_choice_preview(const MorvekLauncherCModOption &option,
                               const MorvekLauncherCModChoice *choices, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(choices[i].value, option.value) == 0)
            return choices[i].label[0] ? choices[i].label : choices[i].value;
    return option.value;
}

void mod_text_wrapped(const char *text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// Decides whether the page offers the features view at all. The resource and choice callbacks are
// not part of the test, so the code that uses them checks them separately.
bool mod_provider_has_feature_ops(const MorvekLauncherCModProvider *p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// Returns true when the user picks an entry, even the one already set, and then value holds the
// choice's stored value, not its label. On false, value is untouched.
bool draw_mod_choice_option(const MorvekLauncherCModOption &option, const MorvekLauncherCModChoice *choices,
                            size_t count, char *value, size_t value_size) {
    bool changed = false;
    if (ImGui::BeginCombo("##choice", mod_choice_preview(option, choices, count))) {
        for (size_t i = 0; i < count; ++i) {
            const bool current = std::strcmp(choices[i].value, option.value) == 0;
            // Choices may share a label, and ImGui derives the id from it. The index keeps the
            // entries apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(choices[i].label, current)) {
                std::snprintf(value, value_size, "%s", choices[i].value);
                changed = true;
            }
            if (current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Returns true once, on the frame the field loses focus after an edit, not on each key press, so
// the provider gets finished text only.
bool draw_mod_text_option(const MorvekLauncherCModOption &option, char *value, size_t value_size) {
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(kFieldX);
    ImGui::SetNextItemWidth(kFieldW);
    const ImGuiID id = ImGui::GetID("##text");
    // While this field owns the buffer, its stored option text is not copied in, so the old value
    // cannot replace what is being typed. The id must be taken under the same id stack as the
    // InputText below, or the two would not match.
    if (s_text_owner != id) std::snprintf(s_text_buffer, sizeof s_text_buffer, "%s", option.value);
    ImGui::InputText("##text", s_text_buffer, sizeof s_text_buffer);
    bool changed = false;
    if (ImGui::IsItemActivated()) s_text_owner = id;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        copy_out(value, value_size, s_text_buffer);
        changed = true;
    }
    // Released only after the text above has been copied out. A field left without an edit also
    // gets here, so ownership ends either way.
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    return changed;
}

// Keeps a binary value between frames and hands text to the caller only on a commit. The caller
// must have pushed an id unique to the option, because both the widget and the stored edit are
// found by it.
bool draw_mod_integer_option(const MorvekLauncherCModOption &option, char *value, size_t value_size) {
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(kFieldX);
    const int64_t lo = option.min, hi = option.max < option.min ? option.min : option.max;
    IntegerEdit &edit = s_integer_edits[ImGui::GetID("##integer")];
    // The text is parsed again only when the provider's value differs from the last one followed.
    // Typing in progress therefore survives redraws, while a change made elsewhere, or a refused
    // commit, brings the field back to the provider's value.
    if (edit.synced != option.value) {
        const int64_t parsed = mod_integer_parse(option.value, lo);
        edit.value = parsed < lo ? lo : parsed > hi ? hi : parsed;
        edit.synced = option.value;
    }
    const int64_t before = edit.value;
    const int64_t step = option.step < 2 ? 1 : option.step;
    // The field and its two step buttons are drawn apart: the packaged library's own step form
    // marks the edit on an id it has lost within its group and stops on its check.
    const float button = ImGui::GetFrameHeight();
    const float inner = ImGui::GetStyle().ItemInnerSpacing.x;
    // The two buttons and their gaps come out of the common width, so the whole row ends where the
    // other fields end.
    ImGui::SetNextItemWidth(std::max(1.0f, kFieldW - 2.0f * (button + inner)));
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, nullptr, nullptr, nullptr, 0);
    // Both states must be read before the buttons are drawn, since ImGui reports on the last item
    // only.
    const bool typed = ImGui::IsItemDeactivatedAfterEdit();
    const bool editing = ImGui::IsItemActive();
    lf_probe_last_item("mod_integer", option.id);
    ImGui::SameLine(0, inner);
    if (ImGui::Button("-", ImVec2(button, button)))
        edit.value = uint64_t(edit.value) - uint64_t(lo) < uint64_t(step) ? lo : edit.value - step;
    ImGui::SameLine(0, inner);
    if (ImGui::Button("+", ImVec2(button, button)))
        edit.value = uint64_t(hi) - uint64_t(edit.value) < uint64_t(step) ? hi : edit.value + step;
    lf_probe_last_item("mod_integer_plus", option.id);
    // Typing changes edit.value while the field is still active, and those half-finished numbers
    // are held back until it loses focus. A button click changes the value with the field inactive
    // and commits at once. A click at the limit changes nothing and commits nothing.
    const bool commit = typed || (edit.value != before && !editing);
    if (!commit) return false;
    edit.value = mod_integer_snap(edit.value, lo, hi, option.step);
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, edit.value);
    copy_out(value, value_size, text);
    // Marks the text as already followed. If the provider stores it unchanged, the next frame has
    // nothing to parse.
    edit.synced = text;
    return true;
}

// Draws the widget for the option's type into a local copy of the value, then sends the copy to
// the provider if the widget reports a change. The option record itself is never modified, so a
// refused change does not linger in it.
void draw_mod_feature_option(LauncherModel *model, const MorvekLauncherCModFeature &feature,
                             const MorvekLauncherCModOption &option) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    // The widgets use fixed names such as "##text" and "##integer", so the option id is what tells
    // them apart.
    ImGui::PushID(option.id);
    char edit[128];
    std::snprintf(edit, sizeof edit, "%s", option.value);
    const bool disabled = option.disabled != 0;
    bool changed = false;
    if (disabled) ImGui::BeginDisabled();
    switch (option.type) {
    case 0: {
        bool on = std::strcmp(option.value, "true") == 0;
        if (ImGui::Checkbox(option.label, &on)) {
            std::snprintf(edit, sizeof edit, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        ImGui::TextUnformatted(option.label);
        ImGui::SameLine(kFieldX);
        ImGui::SetNextItemWidth(kFieldW);
        std::vector<MorvekLauncherCModChoice> choices;
        if (p && p->feature_choice_get) {
            const int n = modrec::clamp_count(option.choice_count);
            for (int i = 0; i < n; ++i) {
                MorvekLauncherCModChoice c{};
                // An entry the provider cannot supply is left out, and the rest of the list stays
                // usable.
                if (!p->feature_choice_get(p->context, feature.package_id, feature.id, option.id, i, &c))
                    continue;
                modrec::seal(c);
                choices.push_back(c);
            }
        }
        changed = draw_mod_choice_option(option, choices.data(), choices.size(), edit, sizeof edit);
        break;
    }
    case 3:
        changed = draw_mod_text_option(option, edit, sizeof edit);
        break;
    // Type 2 and unknown types are both edited as integers.
    default:
        changed = draw_mod_integer_option(option, edit, sizeof edit);
        break;
    }
    // Disabled items normally do not count as hovered. The flag keeps the description readable on
    // an option that cannot be changed.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (disabled) ImGui::EndDisabled();
    if (hovered && option.description[0]) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420.0f);
        ImGui::TextUnformatted(option.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (!disabled && changed && p && p->feature_set_option) {
        if (!p->feature_set_option(p->context, feature.package_id, feature.id, option.id, edit))
            modrec::set_status(model, modrec::error_text(p));
        // Runs after a refused change too, so the BIOS status follows whatever the provider now
        // holds.
        modrec::refresh_bios(model);
    }
    ImGui::PopID();
}

// Opens a folder or file picker according to the resource's format. on_done gets the chosen path,
// or null when nothing was chosen, and whether the provider accepted it. It is not called at all
// if the provider cannot store paths.
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const MorvekLauncherCModResource &resource,
                               std::function<void(const char *path, bool applied)> on_done) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p || !p->feature_resource_set_path) return;
    std::vector<std::string> patterns;
    // Splits on commas and drops empty parts. For "*.bin,,*.iso" the steps are 6, 1 and 5
    // characters, giving two patterns. Spaces are kept as part of a pattern.
    for (const char *s = resource.file_patterns; *s;) {
        const char *comma = std::strchr(s, ',');
        const size_t n = comma ? size_t(comma - s) : std::strlen(s);
        if (n) patterns.emplace_back(s, n);
        s += n + (comma ? 1 : 0);
    }
    // The completion holds its own copies of the strings, so the caller's record may go away
    // before it runs. model and p are plain pointers and must still be valid then.
    auto done = [model, p, package = std::string(package_id ? package_id : ""),
                 feature = std::string(feature_id ? feature_id : ""), id = std::string(resource.id),
                 label = std::string(resource.label), on_done = std::move(on_done)](const char *path) {
        bool applied = false;
        if (path) {
            if (p->feature_resource_set_path(p->context, package.c_str(), feature.c_str(), id.c_str(),
                                             path)) {
                modrec::set_status(model, label + " verified. Changes apply on PLAY.", true);
                applied = true;
            } else {
                modrec::set_status(model, modrec::error_text(p));
            }
        }
        if (on_done) on_done(path, applied);
    };
    const std::string format = resource.format;
    if (format == "directory" || format == "folder")
        ui_pick_folder(model, resource.label, std::move(done));
    else
        ui_pick_file(model, resource.label, std::move(patterns),
                     resource.file_description[0] ? resource.file_description : nullptr, std::move(done));
}

// Asks for one file at a time. Each accepted file starts the search again at the next index, so
// the chain ends when no required resource without a path is left.
void prompt_missing_mod_resources(LauncherModel *model, const std::string &package_id,
                                  const std::string &feature_id, int start) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n =
        modrec::clamp_count(p->feature_resource_count(p->context, package_id.c_str(), feature_id.c_str()));
    for (int i = start < 0 ? 0 : start; i < n; ++i) {
        MorvekLauncherCModResource r{};
        if (!p->feature_resource_get(p->context, package_id.c_str(), feature_id.c_str(), i, &r)) continue;
        modrec::seal(r);
        if (!r.required || r.path[0]) continue;
        const std::string label = r.label;
        pick_mod_feature_resource(model, package_id.c_str(), feature_id.c_str(), r,
                                  [model, package_id, feature_id, i, label](const char *path, bool applied) {
                                      if (applied)
                                          prompt_missing_mod_resources(model, package_id, feature_id, i + 1);
                                      else if (!path)
                                          modrec::set_status(model, label + " not selected. Select it under "
                                                                            "Files before PLAY.");
                                  });
        // The completion carries on from here. Staying in the loop would ask for the next file
        // before this one is settled.
        return;
    }
}

// A null path means the picker was cancelled and leaves the status as it was. A missing provider
// or install callback is reported like a failed install, since error_text accepts null.
void mod_install_done(LauncherModel *model, const char *path, bool translated) {
    if (!path) return;
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (p && p->install && p->install(p->context, path)) {
        const char *text = "Package installed. Changes apply when you press PLAY.";
        modrec::set_status(model, translated ? T(text) : text, true);
    } else {
        modrec::set_status(model, modrec::error_text(p));
    }
}

void mod_rom_patch_done(LauncherModel *model, const char *path) {
    // Cancelling keeps the patch already set.
    if (path) launcher_model_set_rom_patch(model, path);
}
