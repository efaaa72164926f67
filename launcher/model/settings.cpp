// The settings pages change the working settings only through these cycle, toggle, set and delta
// operations, each kept within what the game and the console offer; the label operations turn a
// value into the text shown. Labels that format use a small static buffer per operation.
#include <algorithm>
#include <memory>

#include "model_internal.h"

namespace {

LauncherSettings *S(LauncherModel *m) { return &m->settings; }

template <size_t N> int next_in(const int (&cycle)[N], int v, int other) {
    for (size_t i = 0; i < N; ++i)
        if (cycle[i] == v) return cycle[(i + 1) % N];
    return other;
}

bool no_aspect_choice(const LauncherModel *m) {
    return m->game.aspect_name_count <= 0 && !(m->game.aspect_bits & 6);
}
bool offers(const LauncherModel *m, int type) {
    return type == 0 || (type == 1 && (m->game.aspect_bits & 2)) || (type == 2 && (m->game.aspect_bits & 4));
}
bool has_ids(const LauncherModel *m) { return m->game.renderer_ids != nullptr; }
bool has_labels(const LauncherModel *m) { return m->game.renderer_labels != nullptr; }

const char *kBuiltinAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char *kBuiltinScreens[4] = {"Raw", "CRT", "Composite", "Trinitron"};

} // namespace

extern "C" {

/* [SECTION] Window and filters */

int launcher_model_cycle_scale(LauncherModel *m) {
    if (!m) return 0;
    S(m)->scale = S(m)->scale >= 1 && S(m)->scale <= 5 ? S(m)->scale + 1 : 1;
    return S(m)->scale;
}
void launcher_model_set_scale(LauncherModel *m, int v) {
    if (m) S(m)->scale = lm::clampi(v, 1, 6);
}
const char *launcher_model_scale_label(LauncherModel *m) {
    static char s_label[16];
    std::snprintf(s_label, sizeof s_label, "%dx", m ? lm::clampi(S(m)->scale, 1, 6) : 1);
    return s_label;
}

int launcher_model_cycle_fullscreen(LauncherModel *m) {
    if (!m) return 0;
    const int v = S(m)->fullscreen;
    S(m)->fullscreen = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
    return S(m)->fullscreen;
}
int launcher_model_toggle_fullscreen(LauncherModel *m) {
    if (!m) return 0;
    S(m)->fullscreen = S(m)->fullscreen ? 0 : 1;
    return S(m)->fullscreen;
}
void launcher_model_set_fullscreen(LauncherModel *m, int v) {
    if (m) S(m)->fullscreen = lm::clampi(v, 0, 2);
}
const char *launcher_model_fullscreen_label(LauncherModel *m) {
    static const char *const kNames[3] = {"Off", "Borderless", "Exclusive"};
    return kNames[m ? lm::clampi(S(m)->fullscreen, 0, 2) : 0];
}

void launcher_model_toggle_filter(LauncherModel *m) {
    if (!m) return;
    S(m)->linear_filter = !S(m)->linear_filter;
    if (S(m)->linear_filter && m->game.sharp_filter_offered) S(m)->sharp_filter = 0;
}
void launcher_model_cycle_scaling_filter(LauncherModel *m) {
    if (!m || !m->game.sharp_filter_offered) return;
    LauncherSettings &s = *S(m);
    if (s.sharp_filter) {
        s.sharp_filter = s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_filter = 1;
    } else {
        s.linear_filter = 1;
    }
}
const char *launcher_model_scaling_filter_label(LauncherModel *m) {
    if (!m) return "Nearest";
    return S(m)->sharp_filter ? "Sharp fractional" : S(m)->linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
    if (m && m->game.affine_filter_offered) S(m)->affine_filter = !S(m)->affine_filter;
}
void launcher_model_toggle_frame_blend(LauncherModel *m) {
    if (m && m->game.frame_blend_offered) S(m)->frame_blend = !S(m)->frame_blend;
}
void launcher_model_set_run_ahead(LauncherModel *m, int v) {
    if (m && m->game.run_ahead_offered) S(m)->run_ahead = lm::clampi(v, 0, 4);
}
void launcher_model_toggle_widescreen(LauncherModel *m) {
    if (m && m->game.widescreen_offered) S(m)->widescreen = !S(m)->widescreen;
}
void launcher_model_toggle_adaptive_view(LauncherModel *m) {
    if (m && m->game.adaptive_view_offered) S(m)->adaptive_view = !S(m)->adaptive_view;
}

/* [SECTION] View mode and aspect */

void launcher_model_cycle_view_mode(LauncherModel *m) {
    if (!m) return;
    LauncherSettings &s = *S(m);
    const bool adaptive = m->game.adaptive_view_offered;
    if (adaptive && s.adaptive_view) {
        s.adaptive_view = 0;
        if (no_aspect_choice(m))
            s.widescreen = 0;
        else
            s.aspect = 0;
    } else if (no_aspect_choice(m)) {
        if (!m->game.widescreen_offered || s.widescreen) {
            s.widescreen = 0;
            if (adaptive) s.adaptive_view = 1;
        } else {
            s.widescreen = 1;
        }
    } else if (m->game.aspect_name_count > 0) {
        if (s.aspect + 1 < m->game.aspect_name_count && s.aspect >= 0)
            ++s.aspect;
        else if (adaptive)
            s.adaptive_view = 1;
        else
            s.aspect = 0;
    } else {
        int next = -1;
        for (int t = std::max(s.aspect, 0) + 1; t <= 2 && next < 0; ++t)
            if (offers(m, t)) next = t;
        if (next > 0)
            s.aspect = next;
        else if (adaptive)
            s.adaptive_view = 1;
        else
            s.aspect = 0;
    }
}

const char *launcher_model_view_mode_label(LauncherModel *m) {
    if (!m) return "Native";
    const LauncherSettings &s = *S(m);
    if (m->game.adaptive_view_offered && s.adaptive_view) return "Adaptive";
    if (m->game.aspect_name_count > 0) {
        const char *name = m->game.aspect_names[lm::clampi(s.aspect, 0, m->game.aspect_name_count - 1)];
        return name ? name : "";
    }
    if (no_aspect_choice(m)) return s.widescreen ? "16:9 fixed" : "Native";
    return kBuiltinAspects[lm::clampi(s.aspect, 0, 2)];
}

int launcher_model_aspect_offered(LauncherModel *m, int type) {
    return m && type >= 0 && type <= 2 && offers(m, type);
}

void launcher_model_cycle_aspect(LauncherModel *m) {
    if (!m) return;
    LauncherSettings &s = *S(m);
    if (m->game.adaptive_view_offered && s.adaptive_view && s.fullscreen) return;
    if (m->game.aspect_name_count > 0) {
        s.aspect = s.aspect < 0 ? 1 % m->game.aspect_name_count : (s.aspect + 1) % m->game.aspect_name_count;
        return;
    }
    const bool wide = offers(m, 1), ultra = offers(m, 2);
    if (wide && ultra)
        s.aspect = s.aspect >= 2 || s.aspect < 0 ? 0 : s.aspect + 1;
    else if (wide)
        s.aspect = s.aspect == 0 ? 1 : 0;
    else if (ultra)
        s.aspect = s.aspect == 0 ? 2 : 0;
}

const char *launcher_model_aspect_label(LauncherModel *m) {
    if (m && m->game.aspect_name_count > 0) {
        const char *name = m->game.aspect_names[lm::clampi(S(m)->aspect, 0, m->game.aspect_name_count - 1)];
        return name ? name : "";
    }
    return kBuiltinAspects[m ? lm::clampi(S(m)->aspect, 0, 2) : 0];
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
    if (!m || m->game.layout_count <= 0) return;
    const int v = S(m)->display_layout;
    S(m)->display_layout = v < 0 ? 1 % m->game.layout_count : (v + 1) % m->game.layout_count;
}
const char *launcher_model_display_layout_label(LauncherModel *m) {
    if (!m || m->game.layout_count <= 0) return "Default";
    const char *name = m->game.layout_names[lm::clampi(S(m)->display_layout, 0, m->game.layout_count - 1)];
    return name ? name : "";
}

void launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
    if (!m || !m->profile->ws_cells_offered) return;
    const int v = S(m)->ws_cells == 0 ? 8 : S(m)->ws_cells;
    S(m)->ws_cells = lm::clampi(v + delta, 1, 16);
}
const char *launcher_model_ws_cells_label(LauncherModel *m) {
    static char s_label[16];
    const int v = !m || S(m)->ws_cells == 0 ? 8 : lm::clampi(S(m)->ws_cells, 1, 16);
    std::snprintf(s_label, sizeof s_label, "%d cells", v);
    return s_label;
}

/* [SECTION] Audio and window size */

int launcher_model_cycle_freq(LauncherModel *m) {
    if (!m) return 0;
    static const int kRates[] = {32040, 32000, 44100, 48000};
    S(m)->audio_rate = next_in(kRates, S(m)->audio_rate, 32000);
    return S(m)->audio_rate;
}
const char *launcher_model_freq_label(LauncherModel *m) {
    static char s_label[16];
    std::snprintf(s_label, sizeof s_label, "%d Hz", m ? S(m)->audio_rate : 0);
    return s_label;
}
void launcher_model_volume_delta(LauncherModel *m, int delta) {
    if (m) S(m)->volume = lm::clampi(S(m)->volume + delta, 0, 100);
}

int launcher_model_cycle_window_size(LauncherModel *m) {
    if (!m) return 0;
    static const int kWidths[] = {960, 1280, 1600, 1920};
    S(m)->window_width = next_in(kWidths, S(m)->window_width, 1280);
    return S(m)->window_width;
}
const char *launcher_model_window_size_label(LauncherModel *m) {
    static char s_label[32];
    const int w = m && S(m)->window_width > 0 ? S(m)->window_width : 960;
    const int aspect = m ? S(m)->aspect : 0;
    const int h = aspect >= 2 ? w * 9 / 21 : aspect == 1 ? w * 9 / 16 : w * 3 / 4;
    std::snprintf(s_label, sizeof s_label, "%d \xC3\x97 %d", w, h);
    return s_label;
}

/* [SECTION] Renderer */

int launcher_model_renderer_count(LauncherModel *m) {
    if (!m) return 0;
    if (has_ids(m)) return std::max(m->game.renderer_count, 0);
    if (has_labels(m)) return m->game.renderer_count > 0 ? m->game.renderer_count : 2;
    return 2;
}
int launcher_model_renderer_offered(LauncherModel *m) {
    return m && m->game.renderer_choice_offered && (!has_ids(m) || launcher_model_renderer_count(m) > 0);
}
void launcher_model_set_renderer(LauncherModel *m, int i) {
    if (!m || !m->game.renderer_choice_offered) return;
    const int n = launcher_model_renderer_count(m);
    if (n <= 0) return;
    S(m)->renderer_index = lm::clampi(i, 0, n - 1);
    lm::copy(S(m)->renderer_id, has_ids(m) ? m->game.renderer_ids[S(m)->renderer_index] : "");
}
void launcher_model_set_renderer_id(LauncherModel *m, const char *id) {
    if (!m || !m->game.renderer_choice_offered || !has_ids(m) || lm::empty(id)) return;
    for (int i = 0; i < m->game.renderer_count; ++i)
        if (m->game.renderer_ids[i] && std::strcmp(m->game.renderer_ids[i], id) == 0) {
            S(m)->renderer_index = i;
            lm::copy(S(m)->renderer_id, id);
            return;
        }
}
void launcher_model_toggle_renderer(LauncherModel *m) {
    if (!m) return;
    const int n = launcher_model_renderer_count(m);
    if (has_ids(m)) {
        if (n <= 0) return;
        S(m)->renderer_index = (lm::clampi(S(m)->renderer_index, 0, n - 1) + 1) % n;
        lm::copy(S(m)->renderer_id, m->game.renderer_ids[S(m)->renderer_index]);
    } else if (has_labels(m)) {
        S(m)->renderer_index = (lm::clampi(S(m)->renderer_index, 0, n - 1) + 1) % n;
    } else {
        S(m)->renderer_index = S(m)->renderer_index ? 0 : 1;
    }
}
const char *launcher_model_renderer_label_at(LauncherModel *m, int i) {
    if (!m) return "";
    const int n = launcher_model_renderer_count(m);
    if (has_ids(m)) {
        if (i < 0 || i >= n) return "";
        const char *label = has_labels(m) ? m->game.renderer_labels[i] : nullptr;
        return !lm::empty(label) ? label : (m->game.renderer_ids[i] ? m->game.renderer_ids[i] : "");
    }
    if (has_labels(m)) {
        if (i < 0 || i >= m->game.renderer_count) return "";
        return m->game.renderer_labels[i] ? m->game.renderer_labels[i] : "";
    }
    if (m->profile && m->profile->renderer_labels) return m->profile->renderer_labels[i == 0 ? 0 : 1];
    return i == 0 ? "Software" : "OpenGL";
}
const char *launcher_model_renderer_label(LauncherModel *m) {
    if (!m) return "";
    if (has_labels(m) && !has_ids(m))
        return launcher_model_renderer_label_at(
            m, lm::clampi(S(m)->renderer_index, 0, m->game.renderer_count - 1));
    return launcher_model_renderer_label_at(m, S(m)->renderer_index);
}
const char *launcher_model_renderer_id(LauncherModel *m) { return m ? S(m)->renderer_id : ""; }
const char *launcher_model_renderer_note(LauncherModel *m) { return m ? m->game.renderer_note : nullptr; }

/* [SECTION] Resolution and textures */

int launcher_model_cycle_supersampling(LauncherModel *m) {
    if (!m) return 0;
    const int v = S(m)->supersampling <= 0 ? 1 : S(m)->supersampling;
    S(m)->supersampling = v >= 4 ? 1 : v + 1;
    return S(m)->supersampling;
}
const char *launcher_model_supersampling_label(LauncherModel *m) {
    static char s_label[8];
    const int v = m ? S(m)->supersampling : 1;
    std::snprintf(s_label, sizeof s_label, "%dx", v >= 2 ? std::min(v, 4) : 1);
    return s_label;
}
void launcher_model_cycle_aa(LauncherModel *m) {
    if (!m) return;
    static const int kSamples[] = {0, 2, 4, 8};
    S(m)->aa_samples = next_in(kSamples, S(m)->aa_samples, 0);
}
const char *launcher_model_aa_label(LauncherModel *m) {
    switch (m ? S(m)->aa_samples : 0) {
    case 0:
        return "Off";
    case 2:
        return "2x";
    case 4:
        return "4x";
    case 8:
        return "8x";
    default:
        return "On";
    }
}

int launcher_model_internal_resolution_offered(LauncherModel *m) {
    return m && m->game.internal_resolution_offered && m->game.internal_resolution_count > 0 &&
           m->game.internal_resolution_labels;
}
int launcher_model_internal_resolution_count(LauncherModel *m) {
    return launcher_model_internal_resolution_offered(m) ? m->game.internal_resolution_count : 0;
}
const char *launcher_model_internal_resolution_label_at(LauncherModel *m, int i) {
    if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
    return m->game.internal_resolution_labels[i] ? m->game.internal_resolution_labels[i] : "";
}
int launcher_model_internal_resolution_index(LauncherModel *m) {
    if (!launcher_model_internal_resolution_offered(m)) return -1;
    for (int i = 0; i < m->game.internal_resolution_count; ++i)
        if (m->game.internal_resolution_values[i] == S(m)->internal_resolution) return i;
    return -1;
}
const char *launcher_model_internal_resolution_label(LauncherModel *m) {
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}
void launcher_model_set_internal_resolution(LauncherModel *m, int i) {
    if (i >= 0 && i < launcher_model_internal_resolution_count(m))
        S(m)->internal_resolution = m->game.internal_resolution_values[i];
}
const char *launcher_model_internal_resolution_note(LauncherModel *m) {
    return m ? m->game.internal_resolution_note : nullptr;
}
void launcher_model_apply_internal_resolution_settings(LauncherModel *m) {
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        S(m)->internal_resolution = m->game.internal_resolution_values[0];
}

int launcher_model_normalize_texture_filter(LauncherModel *m, int value) {
    if (!m || m->game.texture_filter_count <= 0) return value != 0;
    for (int i = 0; i < m->game.texture_filter_count; ++i)
        if (m->game.texture_filter_values[i] == value) return value;
    return m->game.texture_filter_values[0];
}
int launcher_model_toggle_texture_filter(LauncherModel *m) {
    if (!m) return 0;
    const int n = m->game.texture_filter_count;
    if (n <= 0) {
        S(m)->texture_filter = !S(m)->texture_filter;
        return S(m)->texture_filter;
    }
    int next = m->game.texture_filter_values[0];
    for (int i = 0; i < n; ++i)
        if (m->game.texture_filter_values[i] == S(m)->texture_filter) {
            next = m->game.texture_filter_values[(i + 1) % n];
            break;
        }
    S(m)->texture_filter = next;
    return next;
}
const char *launcher_model_texture_filter_label(LauncherModel *m) {
    if (!m) return "Nearest";
    const int n = m->game.texture_filter_count;
    if (n > 0 && m->game.texture_filter_names) {
        int at = 0;
        for (int i = 0; i < n; ++i)
            if (m->game.texture_filter_values[i] == S(m)->texture_filter) at = i;
        return m->game.texture_filter_names[at] ? m->game.texture_filter_names[at] : "";
    }
    return S(m)->texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
    if (!m || !m->game.fmv_filter_offered) return;
    const int v = S(m)->fmv_filter;
    S(m)->fmv_filter = v >= 1 && v <= 3 ? v + 1 : 1;
}
const char *launcher_model_fmv_filter_label(LauncherModel *m) {
    switch (m ? S(m)->fmv_filter : 4) {
    case 1:
        return "Nearest";
    case 2:
        return "Bilinear";
    case 3:
        return "Sharp";
    default:
        return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
    if (!m || !m->game.shader_offered) return;
    lm::copy(S(m)->shader_path, path);
    if (lm::empty(path)) return;
    S(m)->output_method = 2;
    S(m)->renderer_index = 1;
    lm::copy(S(m)->renderer_id,
             m->game.renderer_ids && m->game.renderer_count >= 2 ? m->game.renderer_ids[1] : "");
}
void launcher_model_clear_shader_path(LauncherModel *m) {
    if (m && m->game.shader_offered) S(m)->shader_path[0] = '\0';
}

int launcher_model_screen_kind_count(LauncherModel *m) {
    return m && m->profile && m->profile->screen_kind_names ? m->profile->screen_kind_count : 4;
}
int launcher_model_cycle_screen_kind(LauncherModel *m) {
    if (!m) return 0;
    const int n = launcher_model_screen_kind_count(m);
    const int v = S(m)->screen_kind;
    S(m)->screen_kind = v < 0 ? 1 % n : (v + 1) % n;
    return S(m)->screen_kind == 0;
}
void launcher_model_set_screen_kind(LauncherModel *m, int v) {
    if (m && m->game.screen_model_offered)
        S(m)->screen_kind = lm::clampi(v, 0, launcher_model_screen_kind_count(m) - 1);
}
const char *launcher_model_screen_kind_name(LauncherModel *m, int i) {
    const int n = launcher_model_screen_kind_count(m);
    i = lm::clampi(i, 0, n - 1);
    if (m && m->profile && m->profile->screen_kind_names) return m->profile->screen_kind_names[i];
    return kBuiltinScreens[i];
}
const char *launcher_model_screen_kind_label(LauncherModel *m) {
    return launcher_model_screen_kind_name(m, m ? S(m)->screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel *m) {
    if (!m || !m->game.scanlines_offered) return;
    S(m)->scanlines = !S(m)->scanlines;
    if (S(m)->scanlines && S(m)->scanline_strength_pct == 0) S(m)->scanline_strength_pct = 50;
}
void launcher_model_set_scanline_strength_pct(LauncherModel *m, int v) {
    if (m && m->game.scanlines_offered) S(m)->scanline_strength_pct = lm::clampi(v, 1, 100);
}
int launcher_model_scanline_strength_pct(LauncherModel *m) {
    if (!m || S(m)->scanline_strength_pct < 1 || S(m)->scanline_strength_pct > 100) return 50;
    return S(m)->scanline_strength_pct;
}

/* [SECTION] Timing */

int launcher_model_toggle_frame_interp(LauncherModel *m) {
    if (!m) return 0;
    S(m)->frame_interp = !S(m)->frame_interp;
    return S(m)->frame_interp;
}
int launcher_model_cycle_interp_fps(LauncherModel *m) {
    if (!m) return 0;
    static const int kRates[] = {90, 120, 144, 165, 240, 0};
    S(m)->interp_fps = next_in(kRates, S(m)->interp_fps, 90);
    return S(m)->interp_fps;
}
const char *launcher_model_interp_fps_label(LauncherModel *m) {
    static char s_label[16];
    const int v = m ? S(m)->interp_fps : 0;
    if (v == 0) return "Display refresh";
    std::snprintf(s_label, sizeof s_label, "%d fps", v);
    return s_label;
}
void launcher_model_toggle_spu_hq(LauncherModel *m) {
    if (m) S(m)->spu_hq = !S(m)->spu_hq;
}
void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
    if (m && m->game.rewind_offered) S(m)->rewind_enabled = !S(m)->rewind_enabled;
}
void launcher_model_cycle_rewind_depth(LauncherModel *m) {
    if (!m || !m->game.rewind_offered) return;
    static const int kDepths[] = {50, 100, 150, 200};
    S(m)->rewind_depth = next_in(kDepths, S(m)->rewind_depth, 100);
}
const char *launcher_model_rewind_depth_label(LauncherModel *m) {
    static char s_label[16];
    const int v = m ? S(m)->rewind_depth : 50;
    std::snprintf(s_label, sizeof s_label, "%d", v == 50 || v == 100 || v == 150 || v == 200 ? v : 50);
    return s_label;
}
void launcher_model_cycle_rewind_interval(LauncherModel *m) {
    if (!m || !m->game.rewind_offered) return;
    static const int kIntervals[] = {1, 4, 8, 12, 15, 30};
    S(m)->rewind_interval = next_in(kIntervals, S(m)->rewind_interval, 30);
}
const char *launcher_model_rewind_interval_label(LauncherModel *m) {
    static char s_label[16];
    const int v = m ? S(m)->rewind_interval : 15;
    const bool listed = v == 1 || v == 4 || v == 8 || v == 12 || v == 15 || v == 30;
    std::snprintf(s_label, sizeof s_label, "%d", listed ? v : 15);
    return s_label;
}

void launcher_model_cycle_vsync(LauncherModel *m) {
    if (!m || !m->game.vsync_offered) return;
    const int v = S(m)->vsync;
    S(m)->vsync = v == 1 ? 2 : v == 2 ? 3 : v == 3 ? 1 : 2;
}
void launcher_model_set_vsync(LauncherModel *m, int v) {
    if (m && m->game.vsync_offered && v >= 1 && v <= 3) S(m)->vsync = v;
}
void launcher_model_toggle_vsync(LauncherModel *m) {
    if (m && m->game.vsync_offered) S(m)->vsync = S(m)->vsync == 2 ? 1 : 2;
}
const char *launcher_model_vsync_label(LauncherModel *m) {
    const int v = m ? S(m)->vsync : 1;
    return v == 2 ? "Off" : v == 3 ? "Adaptive" : "On";
}

const char *launcher_model_vsync_forced_off_by(LauncherModel *m) {
    if (!m || !m->game.mod_provider) return nullptr;
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(m->game.mod_provider);
    if (!provider->feature_count || !provider->feature_get) return nullptr;
    static char s_name[128];
    auto feature = std::make_unique<MorvekLauncherCModFeature>();
    const int n = provider->feature_count(provider->context);
    for (int i = 0; i < n; ++i) {
        std::memset(feature.get(), 0, sizeof *feature);
        if (!provider->feature_get(provider->context, i, feature.get())) continue;
        if (!feature->enabled || !feature->vsync_off) continue;
        feature->name[sizeof feature->name - 1] = feature->id[sizeof feature->id - 1] = '\0';
        lm::copy(s_name, feature->name[0] ? feature->name : feature->id);
        return s_name;
    }
    return nullptr;
}

int launcher_model_toggle_skip_fmv(LauncherModel *m) {
    if (!m) return 0;
    S(m)->skip_fmv = !S(m)->skip_fmv;
    return S(m)->skip_fmv;
}
int launcher_model_toggle_turbo_loads(LauncherModel *m) {
    if (!m) return 0;
    S(m)->turbo_loads = !S(m)->turbo_loads;
    return S(m)->turbo_loads;
}

/* [SECTION] Language, input and devices */

void launcher_model_cycle_language(LauncherModel *m) {
    if (!m || m->game.language_count <= 0) return;
    S(m)->language = (lm::clampi(S(m)->language, 0, m->game.language_count - 1) + 1) % m->game.language_count;
}
const char *launcher_model_language_label(LauncherModel *m) {
    if (!m || m->game.language_count <= 0) return "";
    const char *name = m->game.languages[lm::clampi(S(m)->language, 0, m->game.language_count - 1)];
    return name ? name : "";
}

int launcher_model_cycle_deadzone_pct(LauncherModel *m) {
    if (!m) return 0;
    const int v = lm::clampi(S(m)->player_deadzone[0], 0, 50) / 5 * 5;
    const int next = v >= 50 ? 0 : v + 5;
    S(m)->player_deadzone[0] = S(m)->player_deadzone[1] = next;
    return next;
}
const char *launcher_model_deadzone_pct_label(LauncherModel *m) {
    static char s_label[8];
    std::snprintf(s_label, sizeof s_label, "%d%%", m ? lm::clampi(S(m)->player_deadzone[0], 0, 50) : 0);
    return s_label;
}

int launcher_model_render_pipeline_offered(LauncherModel *m) {
    return m && m->game.render_pipeline_offered && S(m)->renderer_index == 1;
}
int launcher_model_render_pipeline_children_enabled(LauncherModel *m) {
    return launcher_model_render_pipeline_offered(m) && S(m)->render_pipeline_children;
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
    if (m) lm::copy(S(m)->audio_device, name);
}
const char *launcher_model_audio_device_label(LauncherModel *m) {
    return m && S(m)->audio_device[0] ? S(m)->audio_device : "(system default)";
}

/* [SECTION] Label enumeration */

// Every distinct label a cycle goes through, on a scratch copy so the real model never moves.
int launcher_model_each_cycle_label(LauncherModel *m, void (*cycle)(LauncherModel *),
                                    const char *(*label)(LauncherModel *), void (*out)(const char *, void *),
                                    void *user) {
    if (!m || !cycle || !label || !out) return 0;
    static LauncherModel s_scratch;
    static char s_seen[64][64];
    s_scratch = *m;
    for (int n = 0; n < 64; ++n) {
        const char *text = label(&s_scratch);
        if (!text) text = "";
        for (int k = 0; k < n; ++k)
            if (std::strncmp(s_seen[k], text, 63) == 0) return n;
        lm::copy(s_seen[n], text);
        out(s_seen[n], user);
        cycle(&s_scratch);
    }
    return 64;
}

} // extern "C"
