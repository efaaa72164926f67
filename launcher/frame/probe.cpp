// The widget probe: while a test switches it on, each frame's named widgets with their screen
// rectangles and texts, the last complete frame kept for lookups and the driver's clickid:. Off,
// every call returns at once.
#include <vector>

#include <imgui_internal.h>

#include "frame.h"

namespace {

bool s_probe_on = false;
std::vector<LfProbeItem> s_building, s_last;

// The driver's clickid: target: the centre of the widget in the last frame.
int resolve_for_driver(const char *id, float *x, float *y) {
    const LfProbeItem *it = lf_probe_find_for_test(id);
    if (!it) return 0;
    *x = (it->min.x + it->max.x) * 0.5f;
    *y = (it->min.y + it->max.y) * 0.5f;
    return 1;
}

} // namespace

void lf_probe(const char *id, ImVec2 min, ImVec2 max, const char *text) {
    if (!s_probe_on || !id) return;
    s_building.push_back({id, min, max, text ? text : ""});
}

void lf_probe_last_item(const char *id, const char *text) {
    if (!s_probe_on || !ImGui::GetCurrentContext()) return;
    lf_probe(id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text);
}

void lf_probe_frame_end() {
    if (!s_probe_on) return;
    s_last.swap(s_building);
    s_building.clear();
}

void lf_probe_enable_for_test(bool on) {
    s_probe_on = on;
    s_building.clear();
    s_last.clear();
    launcher_debug_set_id_resolver_for_test(on ? resolve_for_driver : nullptr);
}

const LfProbeItem *lf_probe_find_for_test(const char *id) {
    if (!id) return nullptr;
    for (const LfProbeItem &it : s_last)
        if (it.id == id) return &it;
    return nullptr;
}

int lf_probe_count_for_test() { return static_cast<int>(s_last.size()); }
const LfProbeItem *lf_probe_at_for_test(int i) {
    return i >= 0 && i < static_cast<int>(s_last.size()) ? &s_last[static_cast<size_t>(i)] : nullptr;
}
