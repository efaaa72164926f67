// The host enhancement requests the built-in plugins fill and the host reads when it sets up the
// session's look, rewind and internal resolution; the live appliers the host installs; and the
// parsers of the option texts the built-ins read. Apart from the plugins themselves, so that the
// host's readers link without them.
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
}
