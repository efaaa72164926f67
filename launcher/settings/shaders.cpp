// The shader preset list, rebuilt from assets/shaders every frame the row shows (presets dropped
// into the folder appear at once), and the Shader row.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "frame/frame.h"
#include "panels.h"
#include "settings.h"
#include "ui_compat.h"

using namespace theme_role;

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string s_root;
// While false, the next root() call asks asset() for the path; after that the result is kept.
bool s_root_known = false;

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

const std::string &root() {
    if (!s_root_known) {
        s_root = asset("assets/shaders");
        s_root_known = true;
    }
    return s_root;
}

// "crt/my-shader_v2.glslp" becomes "Crt My Shader V2": the extension goes, the separators turn
// into spaces, then the first letter of each word is raised. The separators must go first, as the
// second loop only looks for whitespace.
std::string display_name(const fs::path &rel) {
    std::string n = slashes(fs::path(rel).replace_extension().string());
    for (char &c : n)
        if (c == '_' || c == '-' || c == '/') c = ' ';
    bool up = true;
    for (char &c : n) {
        // The cast is needed because toupper is undefined for negative char values, which the
        // bytes of non-ASCII names can be.
        if (up) c = char(std::toupper(static_cast<unsigned char>(c)));
        up = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return n;
}

// Tests only the components below the shader folder, so a dot or underscore in the folders above
// it hides nothing.
bool hidden(const fs::path &rel) {
    for (const fs::path &part : rel) {
        const std::string p = part.string();
        if (!p.empty() && (p[0] == '.' || p[0] == '_')) return true;
    }
    return false;
}

// Asks the file system whether both paths reach the same file, so different spellings and links
// still match; a missing file counts as no match.
bool same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

} // namespace

void shader_presets_root_for_test(const std::string &r) {
    s_root = r;
    s_root_known = !r.empty();
}

void refresh_shader_presets() {
    g_shader_presets.clear();
    const fs::path base(root());
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    // seen counts every visited entry, not just presets, which bounds the work in a huge folder.
    // An error while stepping ends the walk, and what was found so far is still sorted and kept.
    for (int seen = 0; !ec && it != end && seen < kShaderWalkLimit; it.increment(ec), ++seen) {
        // Hidden and private folders are not entered at all.
        const std::string leaf = it->path().filename().string();
        std::error_code tec;
        if (!leaf.empty() && (leaf[0] == '.' || leaf[0] == '_')) {
            if (it->is_directory(tec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(tec) || tec) continue;
        std::string ext = it->path().extension().string();
        for (char &c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glslp" && ext != ".glsl") continue;
        std::error_code rec;
        const fs::path rel = it->path().lexically_relative(base);
        if (rel.empty() || hidden(rel)) continue;
        g_shader_presets.push_back({display_name(rel), slashes(it->path().string())});
    }
    // Directory order is unspecified, so the names are sorted for display.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
}

bool shader_path_matches(const char *entry_path, const char *stored_path) {
    if (!entry_path || !stored_path || !*stored_path) return false;
    // The stored text is tried as it stands, absolute or relative to the working directory, and
    // then as a path that asset() resolves.
    return same_file(entry_path, stored_path) || same_file(entry_path, asset(stored_path));
}

// With the root at /app/assets/shaders, the preset /app/assets/shaders/crt/a.glslp is stored as
// assets/shaders/crt/a.glslp for the platform tested here. For others it is relative to the
// working directory, so from /home it becomes ../app/assets/shaders/crt/a.glslp. If that directory
// cannot be determined, the full path is returned.
std::string shader_stored_text(const LauncherModel *m, const std::string &preset_path) {
    const bool snes =
        m && m->game.platform_name && std::string_view(m->game.platform_name) == "SUPER NINTENDO";
    std::error_code ec;
    const fs::path base = snes ? fs::path(root()) : fs::current_path(ec);
    if (ec) return preset_path;
    const fs::path rel = fs::path(preset_path).lexically_relative(base);
    if (rel.empty()) return preset_path; // another drive: the full path still names it
    return slashes((snes ? fs::path("assets/shaders") / rel : rel).generic_string());
}

void draw_shader_row(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || !m->game.shader_offered) return;
    const char *stored = m->settings.shader_path;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(im_colour(theme.text_dim), "%s", T("Shader"));
    ImGui::SameLine(0.0f, gap_label(theme));
    refresh_shader_presets();
    const char *preview = *stored ? T("Custom") : T("None");
    for (const ShaderPresetEntry &e : g_shader_presets)
        if (shader_path_matches(e.path.c_str(), stored)) {
            preview = e.name.c_str();
            break;
        }
    const float gs = gap_small(theme);
    // Leaves room for the three buttons and the gaps before them: of 600 px with 8 px gaps, 600 -
    // 214 - 24 = 362 remain for the combo. Below 120 the floor wins.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gs));
    if (ImGui::BeginCombo("##shader_preset", preview)) {
        refresh_shader_presets();
        if (ImGui::Selectable(T("None"), !*stored)) launcher_model_clear_shader_path(m);
        bool matched = false;
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            const ShaderPresetEntry &e = g_shader_presets[i];
            const bool sel = shader_path_matches(e.path.c_str(), stored);
            matched = matched || sel;
            // crt.glsl and crt.glslp both show as "Crt", so the index keeps their ids apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(e.name.c_str(), sel))
                launcher_model_set_shader_path(m, shader_stored_text(m, e.path).c_str());
            if (ImGui::IsItemHovered() && ui_item_hovered_for(0.5f)) ImGui::SetTooltip("%s", e.path.c_str());
            ImGui::PopID();
        }
        // A stored file that is not in the list is shown as selected but cannot be picked.
        if (*stored && !matched) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    }
    lf_probe_last_item("shader_preset", preview);
    if (*stored && ImGui::IsItemHovered() && ui_item_hovered_for(0.5f)) ImGui::SetTooltip("%s", stored);
    ImGui::SameLine(0.0f, gs);
    if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
        ui_pick_file(m, T("Select GLSL shader"), {"*.glsl", "*.glslp"}, T("GLSL shader (.glsl .glslp)"),
                     [m](const char *path) {
                         // A null path leaves the setting alone. The lambda holds the model by
                         // pointer, so the model must still exist when it runs.
                         if (path) launcher_model_set_shader_path(m, path);
                     });
    ImGui::SameLine(0.0f, gs);
    if (ImGui::Button(T("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        // Created first so that the button has a folder to open even before any preset was added.
        fs::create_directories(root(), ec);
        std::string url, error;
        if (launcher_directory_url(root().c_str(), url, error)) ui_open_address(url.c_str());
    }
    lf_probe_last_item("shader_folder", root().c_str());
    if (ImGui::IsItemHovered() && ui_item_hovered_for(0.5f))
        ImGui::SetTooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, gs);
    ImGui::BeginDisabled(!*stored);
    if (ImGui::Button(T("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
    lf_probe_last_item("shader_clear", *stored ? "enabled" : "disabled");
}
