// The host values a mod may own, at what they are without mods. Kept apart from the setters and
// the session plan, which reach into other subsystems, so that reading a value links nothing else.
#include <string>

#include "host.h"

int g_mod_controller_mode_override = -1;
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_turbo_loads_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_audio_sink_config_enabled = 0;
int g_video_vsync = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_auto_skip_fmv = 0;
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
int g_mod_native_vblank_rate = 0;
int g_direct_shortcut_allowed = 0;
PsxModRumble g_mod_rumble = {};
u32 g_rumble_vblank = 0;
PsxModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};
int g_frame_interpolation_source = 0;
int g_presentation_fast_forward = 0;
std::string g_bezel_path;
