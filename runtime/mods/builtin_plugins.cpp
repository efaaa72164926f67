// The program's own enhancements offered as mod features: ten built-in plugins that read their
// feature's options and call a host setter or fill the host enhancement request block, which the
// host reads when it sets up the session's look, rewind and internal resolution. Three of them
// also apply option changes while the game runs through the appliers the host installed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "gte.h"
#include "host.h"
#include "mods.h"

namespace {

// [SECTION] Request block -------------------------------------------------------------------

PsxHostEnhRequests s_req{};                                 // all 0: nothing requested
PsxHostEnhLookApplier s_applier = nullptr;                  // the host's live look applier
PsxHostEnhResolutionApplier s_resolution_applier = nullptr; // the host's live resolution applier
u32 requested_lines = 0;                                    // a plugin's internal resolution; 0 none

bool equals(const char *text, const char *word) { return text && std::strcmp(text, word) == 0; }

// The whole text as a base-10 integer; false when empty, with characters after it, or out of range.
bool parse_decimal(const char *text, long *out) {
    if (!text || !*text) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || errno == ERANGE) return false;
    *out = v;
    return true;
}

long positive_or(const char *text, long fallback) {
    long v = 0;
    return parse_decimal(text, &v) && v > 0 ? v : fallback;
}

// [SECTION] Option reads --------------------------------------------------------------------

// An option of a built-in's feature; empty when unset or too long for size bytes.
template <size_t N> struct Option {
    char text[N] = {};
    Option(const char *package, const char *feature, const char *option) {
        psx_mod_option_value(package, feature, option, text, N);
    }
    bool is_true() const { return std::strcmp(text, "true") == 0; }
};

void crt_request(int *kind, int *scanlines, int *strength) {
    const char *p = "psx.enhancement.crt-filter", *f = "crt-filter";
    *kind = psx_host_enh_parse_screen_kind(Option<32>(p, f, "screen_model").text);
    *scanlines = psx_host_enh_parse_tristate(Option<16>(p, f, "scanlines").text);
    *strength = psx_host_enh_parse_strength(Option<16>(p, f, "scanline_strength").text);
    psx_host_enh_request_crt(*kind, *scanlines, *strength);
}

void image_request(int *smoothing, int *texture, int *fmv) {
    const char *p = "psx.enhancement.image-filtering", *f = "image-filtering";
    *smoothing = psx_host_enh_parse_smoothing(Option<16>(p, f, "smoothing").text);
    *texture = psx_host_enh_parse_texture_filter(Option<16>(p, f, "texture_filtering").text);
    *fmv = psx_host_enh_parse_fmv_filter(Option<16>(p, f, "fmv_filtering").text);
    psx_host_enh_request_image(*smoothing, *texture, *fmv);
}

int resolution_request() {
    const int value = psx_host_enh_parse_internal_resolution(
        Option<16>("psx.enhancement.internal-resolution", "internal-resolution", "resolution").text);
    psx_host_enh_request_resolution(value);
    return value;
}

// [SECTION] Activation callbacks ------------------------------------------------------------

void fast_loading() {
    const char *p = "psx.enhancement.fast-loading", *f = "fast-loading";
    if (Option<16>(p, f, "uncapped").is_true()) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(unsigned(positive_or(Option<32>(p, f, "multiplier").text, 4)), 0);
}

void cd_speed() {
    const char *p = "psx.enhancement.cd-speed", *f = "cd-speed";
    if (Option<16>(p, f, "instant").is_true()) {
        psx_mod_set_disc_speed(0, unsigned(positive_or(Option<32>(p, f, "instant_budget").text, 32)));
        return;
    }
    psx_mod_set_disc_speed(unsigned(positive_or(Option<32>(p, f, "multiplier").text, 4)), 0);
}

void pgxp() {
    const char *p = "psx.enhancement.pgxp", *f = "pgxp";
    pgxp_mod_request(1, Option<16>(p, f, "cpu_mode").is_true(), Option<16>(p, f, "culling").is_true());
}

void bezel() {
    char path[1024];
    if (psx_mod_current_resource_path("artwork", path, sizeof path))
        psx_mod_set_bezel_artwork(path);
    else
        std::printf("velkaroth: bezel artwork enabled with no image selected\n");
}

void ram_8mb() { psx_mod_set_main_ram_8mb(1); }

void hd_textures() {
    char replacements[16], dump[16];
    const bool replace = !psx_mod_current_option_value("replacements", replacements, sizeof replacements) ||
                         std::strcmp(replacements, "true") == 0;
    const bool dumping =
        psx_mod_current_option_value("dump", dump, sizeof dump) && std::strcmp(dump, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dumping ? 1 : 0);
}

void crt_filter() {
    int kind, scanlines, strength;
    crt_request(&kind, &scanlines, &strength);
}

void image_filtering() {
    int smoothing, texture, fmv;
    image_request(&smoothing, &texture, &fmv);
}

void enhanced_audio() { psx_host_enh_request_audio(); }

void rewind_buffer() {
    const char *p = "psx.feature.rewind", *f = "rewind";
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(Option<16>(p, f, "buffer").text),
                                psx_host_enh_parse_rewind_interval(Option<16>(p, f, "interval").text));
}

void internal_resolution() { resolution_request(); }

// [SECTION] Option-changed callbacks: every option is read again, the arguments are not needed --

int crt_filter_changed(const char *, const char *) {
    int kind, scanlines, strength;
    crt_request(&kind, &scanlines, &strength);
    return psx_host_enh_apply_live(kind, scanlines, strength);
}

int image_filtering_changed(const char *, const char *) {
    int smoothing, texture, fmv;
    image_request(&smoothing, &texture, &fmv);
    return psx_host_enh_apply_live(smoothing, texture, fmv);
}

int internal_resolution_changed(const char *, const char *) {
    return psx_host_enh_apply_resolution_live(resolution_request());
}

} // namespace

extern "C" {

// [SECTION] Requests ------------------------------------------------------------------------

void psx_host_enh_reset(void) { s_req = PsxHostEnhRequests{}; }

void psx_host_enh_request_crt(int screen_kind, int scanlines, int strength) {
    s_req.crt_requested = 1;
    s_req.crt_screen_kind = screen_kind;
    s_req.crt_scanlines = scanlines;
    s_req.crt_strength = strength;
}
void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter) {
    s_req.image_requested = 1;
    s_req.image_smoothing = smoothing;
    s_req.image_texture_filter = texture_filter;
    s_req.image_fmv_filter = fmv_filter;
}
void psx_host_enh_request_audio(void) { s_req.audio_requested = 1; }
void psx_host_enh_request_rewind(int depth, int interval) {
    s_req.rewind_requested = 1;
    s_req.rewind_depth = depth;
    s_req.rewind_interval = interval;
}
void psx_host_enh_request_resolution(int value) {
    s_req.resolution_requested = 1;
    s_req.resolution_value = value;
}

void psx_host_enh_requests(PsxHostEnhRequests *out) {
    if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(PsxHostEnhLookApplier fn) { s_applier = fn; }
int psx_host_enh_apply_live(int a, int b, int c) {
    if (!s_applier) return 0;
    s_applier(a, b, c);
    return 1;
}
void psx_host_enh_set_resolution_applier(PsxHostEnhResolutionApplier fn) { s_resolution_applier = fn; }
int psx_host_enh_apply_resolution_live(int value) {
    return s_resolution_applier && s_resolution_applier(value) ? 1 : 0;
}

int psx_mod_set_internal_resolution(u32 lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    requested_lines = lines;
    return 1;
}
int psx_mod_internal_resolution_request(void) { return int(requested_lines); }
void psx_mod_internal_resolution_reset(void) { requested_lines = 0; }

// [SECTION] Parsers -------------------------------------------------------------------------

int psx_host_enh_parse_screen_kind(const char *text) {
    return equals(text, "crt") ? 1 : equals(text, "composite") ? 2 : equals(text, "trinitron") ? 3 : -1;
}
int psx_host_enh_parse_tristate(const char *text) {
    return equals(text, "on") ? 1 : equals(text, "off") ? 0 : -1;
}
int psx_host_enh_parse_strength(const char *text) {
    long v = 0;
    return parse_decimal(text, &v) && v >= 1 && v <= 100 ? int(v) : 50;
}
int psx_host_enh_parse_smoothing(const char *text) {
    return equals(text, "smooth") ? 1 : equals(text, "sharp") ? 0 : -1;
}
int psx_host_enh_parse_texture_filter(const char *text) {
    return equals(text, "nearest") ? 0 : equals(text, "bilinear") ? 1 : equals(text, "xbr") ? 3 : -1;
}
int psx_host_enh_parse_fmv_filter(const char *text) {
    return equals(text, "nearest")    ? 0
           : equals(text, "bilinear") ? 1
           : equals(text, "sharp")    ? 2
           : equals(text, "bicubic")  ? 3
                                      : -1;
}
int psx_host_enh_parse_rewind_depth(const char *text) {
    long v = 0;
    return parse_decimal(text, &v) && (v == 50 || v == 100 || v == 150 || v == 200) ? int(v) : 50;
}
int psx_host_enh_parse_rewind_interval(const char *text) {
    long v = 0;
    return parse_decimal(text, &v) && (v == 1 || v == 4 || v == 8 || v == 12) ? int(v) : 15;
}
int psx_host_enh_parse_internal_resolution(const char *text) {
    static const struct {
        const char *word;
        int value;
    } kPresets[] = {{"native", 1}, {"720p", 720}, {"1080p", 1080}, {"1440p", 1440}, {"4k", 2160},
                    {"5k", 2880},  {"8k", 4320},  {"display", -1}, {"auto", -2}};
    for (const auto &p : kPresets)
        if (equals(text, p.word)) return p.value;
    return 0;
}

// [SECTION] Registrations -------------------------------------------------------------------

void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", fast_loading);
    psx_mod_register_activation_plugin("psx.cd-speed", cd_speed);
}
void psx_register_builtin_pgxp_plugin(void) { psx_mod_register_activation_plugin("psx.pgxp", pgxp); }
void psx_register_builtin_bezel_plugin(void) { psx_mod_register_activation_plugin("psx.bezel", bezel); }
void psx_register_builtin_ram_plugins(void) { psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb); }
void psx_register_builtin_hd_textures_plugin(void) {
    psx_mod_register_activation_plugin("psx.hd-textures", hd_textures);
}
void psx_register_builtin_crt_filter_plugin(void) {
    psx_mod_register_activation_plugin("psx.crt-filter", crt_filter);
    psx_mod_register_option_changed_plugin("psx.crt-filter", crt_filter_changed);
}
void psx_register_builtin_image_filtering_plugin(void) {
    psx_mod_register_activation_plugin("psx.image-filtering", image_filtering);
    psx_mod_register_option_changed_plugin("psx.image-filtering", image_filtering_changed);
}
void psx_register_builtin_enhanced_audio_plugin(void) {
    psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio);
}
void psx_register_builtin_rewind_plugin(void) {
    psx_mod_register_activation_plugin("psx.rewind", rewind_buffer);
}
void psx_register_builtin_internal_resolution_plugin(void) {
    psx_mod_register_activation_plugin("psx.internal-resolution", internal_resolution);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", internal_resolution_changed);
}
}

namespace {
// Before main, in this order, like every compiled-in plugin.
[[maybe_unused]] const bool s_registered = [] {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
    return true;
}();
} // namespace
