// Start-up's video steps: the game description's [video] values into the live video state, the
// renderer back end, the environment's overrides, the first internal scale with its clamp, the
// look, the texture filter, precise geometry, the renderer options and the report lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "gl.h"
#include "gpu.h"
#include "gte.h"
#include "host.h"
#include "mods.h"

namespace {

// Filled by video_settings_from_config, which therefore has to run before
// video_startup_after_gpu_init reads the precise-geometry and renderer options from it.
VelkarothV4::RuntimeConfig s_cfg; // the game description's values the later steps read
// The precise-geometry line waits with the internal resolution for the scale in force.
struct GeometryReport {
    // Set when there is something to report and cleared on printing, so the line comes out once
    // however often the scale is reported.
    bool pending = false;
    bool geometry = false, texture = false, culling = false, mod_request = false;
} s_geometry;

void report_geometry() {
    if (!s_geometry.pending) return;
    s_geometry.pending = false;
    std::printf("velkaroth: geometry correction %s, perspective texturing %s%s%s%s\n",
                s_geometry.geometry ? "on" : "off", s_geometry.texture ? "on" : "off",
                s_geometry.culling ? ", precise culling" : "", s_geometry.mod_request ? " (PGXP mod)" : "",
                s_geometry.geometry && g_video_scale < 2
                    ? " (needs an internal resolution of 2x or more to be visible)"
                    : "");
}

// An unset variable gives the fallback. A set one is off if it is empty or starts with 0, and on
// otherwise, so even "off" counts as on.
bool env_flag(const char *name, bool fallback) {
    const char *v = std::getenv(name);
    return v ? (*v && *v != '0') : fallback;
}
// Text that does not start with a number reads as 0, not as the fallback, which applies to an
// unset variable alone.
int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}
const char *renderer_name(int r) { return r == 0 ? "software" : r == 2 ? "vulkan" : "opengl"; }

// An unset variable leaves the output alone, so an override keeps its 0, meaning none. Text that
// cannot be parsed is reported and start-up goes on.
void read_ir_env(const char *name, int *out) {
    const char *v = std::getenv(name);
    if (v && !psx_ir_parse(v, out))
        std::printf("velkaroth: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                    name, v);
}

} // namespace

// Prints the resolution and scale lines, with any waiting geometry line first. That line mentions
// the scale too, so this must run once the scale in force is known.
void video_report_scale(void) {
    report_geometry();
    int ir = psx_video_effective_internal_res();
    if (ir != 0) { // none chosen: the scale is the game description's
        if (ir == -2) ir = -1;
        char lines[24];
        const char *label = psx_ir_label_for(ir);
        if (!label) {
            // A plain line count has no label of its own, so one is made, such as "900 lines". The
            // buffer is declared outside this block because the label points into it until the
            // prints below.
            std::snprintf(lines, sizeof lines, "%d lines", ir);
            label = lines;
        }
        // A match-display scale still at 1 may mean that no display has been measured yet, so the
        // line promises a measurement instead of stating 1x.
        if (ir == -1 && g_video_scale < 2)
            std::printf("velkaroth: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, g_video_ref_lines);
        else
            std::printf("velkaroth: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, g_video_scale);
    }
    if (g_video_scale > 1 || g_video_texfilter != 0)
        std::printf("velkaroth: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter != 0 ? "bilinear" : "nearest");
}

// Copies the configuration into the live globals and, for resolution and look, also into the
// g_title_ copies that later sessions and live changes return to. No renderer call is made here,
// so it can run before a back end is chosen.
void video_settings_from_config(const VelkarothV4::GameConfig &g) {
    const VelkarothV4::RuntimeConfig &r = g.runtime;
    s_cfg = r;
    // A scale below 1 is raised to 1 here; the upper limit depends on the back end and is applied
    // during start-up.
    g_video_scale = g_title_scale = r.supersampling < 1 ? 1 : r.supersampling;
    g_video_internal_res = g_title_resolution_lines = r.internal_resolution;
    // Dynamic resolution can be asked for through the resolution value -2 or through its own
    // switch, which can go with a fixed resolution.
    g_video_dynres = g_title_resolution_dynamic = r.internal_resolution == -2 || r.dynamic_resolution;
    g_video_ref_lines = r.resolution_reference_lines;
    g_video_dynres_min = r.dynamic_resolution_min;
    g_video_match_max_lines = r.match_display_max_lines;
    g_video_ss_disable_at_lines = r.supersample_disable_at_lines;
    g_video_ss_milli = g_title_ss_milli = r.supersample;
    g_video_aa = r.antialiasing;
    g_video_post_aa = r.antialiasing_mode;
    g_video_bloom = r.bloom;
    {
        // The path is taken as UTF-8 whatever the platform's native encoding. It is copied element
        // by element because a u8string does not convert to a std::string.
        const std::u8string text = r.post_shader.u8string();
        g_video_post_shader.assign(text.begin(), text.end());
    }
    g_video_texfilter = r.texture_filtering;
    g_video_fmv_filter = r.fmv_filter;
    g_video_renderer = r.renderer;
    g_video_screen = r.crt_filter;
    g_video_scanlines = r.scanlines;
    g_video_scanline_strength = static_cast<float>(r.scanline_strength);
    g_audio_spu_hq = r.spu_hq;
    g_render_thread = r.render_thread;
    g_present_thread = r.present_thread;
    g_frame_generation = r.frame_generation;
    g_frame_generation_method = r.frame_generation_method;
    g_frame_interpolation = r.frame_interpolation;
    g_frame_interpolation_fps = r.frame_interpolation_fps;
    g_video_aspect_num = r.aspect_ratio.w;
    g_video_aspect_den = r.aspect_ratio.h;
    // Must follow the order of g_title_look. The strength becomes a rounded percentage: 0.5 gives
    // 50.5, cut to 50.
    const int look[7] = {r.crt_filter,     r.scanlines, static_cast<int>(r.scanline_strength * 100 + 0.5), r.antialiasing,
                         r.texture_filtering, r.fmv_filter, r.spu_hq};
    std::memcpy(g_title_look, look, sizeof look);
    g_ws_anchor_addr = g.sprite_anchor_addr;
    g_ws_hud_sprt = g.hud_sprt_squash;
    g_ws_native_wide = g.native_wide;
}

// Settles the back end and returns it. A hidden OpenGL context overrides the configured renderer,
// so that check comes first; a Vulkan choice then becomes OpenGL.
int video_choose_backend(bool headless, bool headless_opengl) {
    if (headless_opengl) g_video_renderer = 1;
    if (g_video_renderer == 2) {
        std::printf("velkaroth: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        g_video_renderer = 1;
    }
    // A headless run without a hidden context draws in software, while g_video_renderer keeps the
    // configured choice for the settings record and the report.
    const int backend = headless && !headless_opengl ? 0 : g_video_renderer;
    gr_set_backend(backend);
    std::printf("velkaroth: renderer backend requested: %s%s\n", renderer_name(backend),
                headless_opengl ? " (hidden context)" : headless && g_video_renderer != 0 ? " (headless)" : "");
    return backend;
}

// Runs the start-up steps that need a chosen back end, and their order sets the precedence:
// session values first, then mod requests for the look, then the environment on top. The scale is
// settled before the reports that print it.
void video_startup_after_gpu_init() {
    // Has to come before the environment is read, because it resets the supersample that
    // PSX_SUPERSAMPLE may then replace.
    session_internal_resolution();

    // The environment's overrides and the first scale.
    read_ir_env("PSX_INTERNAL_RESOLUTION", &g_video_internal_res_env);
    if (const char *v = std::getenv("PSX_SUPERSAMPLE")) {
        if (const int ss = psx_ss_parse_milli(v)) g_video_ss_milli = ss;
        else std::printf("velkaroth: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char *v = std::getenv("PSX_AA_MODE")) {
        if (!std::strcmp(v, "off")) g_video_post_aa = 0;
        else if (!std::strcmp(v, "fxaa")) g_video_post_aa = 1;
        else if (!std::strcmp(v, "fxaa_hq")) g_video_post_aa = 2;
        else std::printf("velkaroth: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    // With a threshold configured the factor depends on which display the window opens on, so it
    // is not announced yet.
    if (display_supersample(nullptr) != 1000 && g_video_ss_disable_at_lines <= 0)
        std::printf("velkaroth: supersample %.3gx on the internal-resolution target\n",
                    display_supersample(nullptr) / 1000.0);
    // Uses the primary display, as no window is passed; window_internal_resolution measures again
    // for the window's own display.
    apply_internal_resolution(match_display_px_h(nullptr));
    if (g_video_scale < 1) g_video_scale = 1;
    // The variable is tested for presence first, so that -1 keeps meaning unset and differs from
    // an explicit 0.
    if (std::getenv("PSX_DYNRES")) g_video_dynres_env = env_flag("PSX_DYNRES", false);
    read_ir_env("PSX_DYNRES_MIN", &g_video_dynres_min_env);

    // The resolver already limits the scales it computes, but a configured scale with no
    // resolution chosen arrives here unlimited. An 8x setting on the software renderer comes down
    // to 4x.
    const int most = gr_backend() == 1 ? 32 : 4;
    if (g_video_scale > most) {
        std::printf("velkaroth: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, most,
                    most == 32 ? "opengl" : g_video_renderer == 2 ? "vulkan" : "software");
        g_video_scale = most;
    }
    gr_set_scale(g_video_scale);
    // Keeps the request before g_video_scale is overwritten below with the scale the back end
    // reports.
    g_video_requested_scale = g_video_scale;
    g_video_scale_applies = 1;
    g_video_scale = gr_scale();

    // The look goes in before the texture filter and scanline variables are read, since storing it
    // afterwards would overwrite those overrides.
    session_host_look();
    // The host's appliers read the whole request block again, so the values passed are not needed.
    psx_host_enh_set_live_applier([](int, int, int) { return host_look_apply_live(); });
    psx_host_enh_set_resolution_applier([](int) { return host_resolution_apply_live(); });

    g_video_texfilter = env_int("PSX_TEXTURE_FILTER", g_video_texfilter);
    // A mod's texture filter wins over the environment, which wins over the resolved look.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    // Tolerance and position fallback travel with a flag saying whether the configuration set
    // them, so an absent value can be told from a real one. The result and diagnostics filled in
    // by the arm call feed the geometry report further down.
    PGXPSessionOptions o{};
    o.geometry_correction = s_cfg.geometry_correction;
    o.perspective_texturing = s_cfg.perspective_texturing;
    o.cpu_mode = s_cfg.pgxp_cpu_mode;
    o.tolerance = static_cast<float>(s_cfg.pgxp_tolerance.value);
    o.tolerance_set = s_cfg.pgxp_tolerance.present;
    o.position_fallback = s_cfg.pgxp_position_fallback.value;
    o.position_fallback_set = s_cfg.pgxp_position_fallback.present;
    o.preserve_projection = s_cfg.pgxp_preserve_projection;
    o.mod_only = s_cfg.pgxp_mod_only;
    o.netplay = 0;
    PGXPSessionResult pgxp{};
    PGXPSessionDiag diag{};
    psx_pgxp_session_arm(&pgxp, &o, &diag);

    // Renderer options.
    gl_renderer_set_pgxp_depth(env_flag("PSX_PGXP_DEPTH", s_cfg.pgxp_depth_buffer));
    gl_renderer_set_pgxp_color_perspective(env_flag("PSX_PGXP_COLOR", s_cfg.pgxp_color_correction));
    gl_renderer_set_pgxp_seam(env_int("PSX_PGXP_SEAM", s_cfg.pgxp_seam));
    gl_renderer_set_fmv_chroma_smoothing(env_flag("PSX_FMV_CHROMA", s_cfg.fmv_chroma_smoothing));
    gl_renderer_set_texture_lod(env_int("PSX_TEXTURE_LOD", s_cfg.texture_lod), env_int("PSX_ANISO", s_cfg.anisotropic_filtering));
    gl_renderer_set_accurate_blending(env_flag("PSX_ACCURATE_BLENDING", s_cfg.accurate_blending));
    gl_renderer_set_dithering(env_int("PSX_DITHERING", s_cfg.dithering));
    const char *threshold = std::getenv("PSX_PGXP_DEPTH_THRESHOLD");
    gl_renderer_set_pgxp_depth_threshold(static_cast<float>(threshold ? std::atof(threshold) : s_cfg.pgxp_depth_threshold));
    // Called only if the variable is present; otherwise the renderer keeps its own setting, since
    // the configuration has no value for this option.
    if (std::getenv("PSX_GL_TEXWIN_BATCH")) gl_renderer_set_texture_window_batching(env_flag("PSX_GL_TEXWIN_BATCH", false));
    g_render_thread = env_flag("PSX_RENDER_THREAD", g_render_thread);
    g_present_thread = env_flag("PSX_PRESENT_THREAD", g_present_thread);
    if (std::getenv("PSX_PRESENT_THREAD_SLOTS")) {
        g_present_thread_slots = env_int("PSX_PRESENT_THREAD_SLOTS", 3);
        // A count below 1, which includes text that is not a number, goes back to the default of
        // 3.
        if (g_present_thread_slots < 1) g_present_thread_slots = 3;
    }
    g_frame_generation = env_flag("PSX_FRAME_GEN", g_frame_generation);
    // An empty value counts as unset, and an unknown name is reported and leaves the configured
    // method.
    if (const char *m = std::getenv("PSX_FRAME_GEN_METHOD"); m && *m) {
        if (!std::strcmp(m, "reprojection")) g_frame_generation_method = 1;
        else if (!std::strcmp(m, "redraw")) g_frame_generation_method = 0;
        else std::fprintf(stderr, "velkaroth: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", m);
    }
    if (std::getenv("PSX_RENDER_THREAD_FRAMES")) {
        g_render_thread_frames = env_int("PSX_RENDER_THREAD_FRAMES", 2);
        if (g_render_thread_frames < 1) g_render_thread_frames = 2;
    }
    g_video_scanlines = env_flag("PSX_SCANLINES", g_video_scanlines);
    if (const char *v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        const double s = std::atof(v);
        // A strength outside 0 to 1 is ignored and the look's value stays.
        if (s >= 0.0 && s <= 1.0) g_video_scanline_strength = static_cast<float>(s);
    }
    // Sent after both variables have been read, so the renderer gets the final switch and strength
    // together.
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);

    // What the run will look like.
    s_geometry = {pgxp.geometry || pgxp.texture, pgxp.geometry != 0, pgxp.texture != 0, pgxp.culling != 0,
                  diag.mod_request != 0};
    if (gr_backend() != 1) report_geometry(); // the OpenGL scale is known once its context exists
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Cross-multiplying compares the shape without division: 16:9 gives 48 against 36 and is wide,
    // while 8:6 gives 24 against 24 and counts as 4:3.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = 1;
        std::printf("velkaroth: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_video_screen);
    // The OpenGL renderer knows its scale only once its context exists: the game window reports it.
    if (gr_backend() != 1) video_report_scale();
    if (g_video_screen != 0)
        std::printf("velkaroth: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");

    // The field of view the game and the settings chose.
    int num = 1, den = 1;
    // The renderer side of start-up is done by now; the field of view goes to the geometry engine
    // as an integer ratio, and a scale of 1.0 gives 1/1.
    fov_scale_ratio(g_fov_scale, &num, &den);
    gte_set_fov_scale(num, den);
}
