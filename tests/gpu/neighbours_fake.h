/* Recording fakes of the GPU's neighbours that are not built yet: the widescreen layer's
 * GPU-facing side, the precise-geometry switches, the mod runtime's GPU hooks and game text
 * translation. Each replaces its whole stand-in; defaults behave as the stand-ins do. */
#ifndef PSX_TESTS_GPU_NEIGHBOURS_FAKE_H
#define PSX_TESTS_GPU_NEIGHBOURS_FAKE_H

#include <cstdint>
#include <string>
#include <vector>

namespace nbfake {

/* What the fakes answer; reset() restores the stand-ins' answers. */
struct Script {
    int view_enabled = 0;
    int32_t view_record[5] = {0, 0, 0, 0, 0};
    int explicit_hud_anchor = 0;
    int tagged_world = 0;
    int prim_tagged = 0;
    int32_t extent_min = 0, extent_max = 0;
    int viewport_active = 0;
    int32_t viewport_x = 0, viewport_w = 0;
    int configured_offset = 0;
    bool auto_ui_item = false;
};

void reset();
Script &script();
/* Calls to the fakes, one line each; with mirror on they also join the back end's call log so
 * the order against table calls shows. */
std::vector<std::string> &log();
void set_mirror(bool on);
/* ws_shared_ui_copy as seen by each auto-UI quad transform. */
std::vector<int> &shared_copy_seen();
/* g_exec_phase as the text-translation hook saw it. */
int exec_phase_at_upload();

} // namespace nbfake

#endif
