// Stand-in for the rest of the widescreen layer's per-packet work until it is built: no 2D
// background host packet or view layer exists. The configuration, margins and modes are built
// (widescreen_*.cpp), and so are the primitive tags, the prepass, the HUD transforms, the census,
// split-screen detection, the native-wide fills and the backdrop decision.
#include "gpu.h"
#include "gpu_widescreen.h"

// Option that keeps precise geometry on while set; nothing sets it without the layer.
int s_native_wide_projection_correction;

extern "C" {
}

// Per-frame detection and bookkeeping: nothing is tagged or shared, so every decision of the
// GPU's bookkeeping takes its idle branch.
WsUiPrepassEntry ws_ui_prepass[256];
int ws_ui_prepass_count;
u32 g_bg2d_host_size;
u32 g_bg2d_host_generation;

extern "C" {
void ws_pass_presentation_save(void) {}
void ws_pass_presentation_restore(void) {}
void ws_pass_presentation_restore_scalars(void) {}
u32 ws_bg2d_host_packet(void) { return 0; }
}
