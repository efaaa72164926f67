// The controller configuration page: the player's input source, then the bindings.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "controls.h"
#include "frame/frame.h"
#include "ui_compat.h"
#include "widgets.h"

namespace {

bool is_psx(const LauncherModel *m) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx");
}

} // namespace

int s_automap_i = -1;

void draw_controller_config_view(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    const int p = std::clamp(m->config_player, 0, 7);
    ui_begin_child("cfg_src", ImVec2(0, 0), UiChild_Border | UiChild_AutoResizeY);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##cfg_src", T(launcher_model_player_src_label(m, p)))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ui_end_child();
    ui_begin_child("cfg_binds", ImVec2(0, 0), UiChild_Border | UiChild_AutoResizeY);
    draw_binding_tables(m, theme);
    ui_end_child();
}

