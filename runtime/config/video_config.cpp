// The [video] table of game.toml, with the two parsers that the settings reader shares: the
// internal-resolution words and the W:H aspect ratio.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace {

// One row ties the word typed in a config to its display text and its numeric value. psx_ir_parse
// goes from key to number, and psx_ir_label_for from number to label.
struct IrPreset {
    const char *key;
    const char *label;
    // Not always a real line count: native is 1, display is -1 and auto is -2. Code that uses the
    // number must handle these codes before treating it as a height.
    int lines;
};

// The label is the name shown for a preset; parsing uses keys and line counts.
const IrPreset k_psx_ir_presets[] = {
    {"native", "Native", 1},  {"720p", "720p", 720},
    {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},       {"5k", "5K", 2880},
    {"8k", "8K", 4320},       {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

// Only A to Z are folded, by setting bit 0x20, so the result does not depend on the locale.
bool ascii_iequal(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a | 0x20) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b | 0x20) : *b;
        if (x != y) return false;
    }
    // The loop stops when either string ends, so this is true only if both ended together. "720"
    // against "720p" compares the terminator with 'p' and fails, which lets the number parser have
    // it.
    return *a == *b;
}

} // namespace

// Returns 1 and writes out on success; returns 0 and leaves out untouched for null, empty or
// refused text. Presets are tried first because keys such as "4k" and "720p" start with a digit
// and would fail the digit loop.
extern "C" int psx_ir_parse(const char *text, int *out) {
    if (!text || !*text) return 0;
    for (const IrPreset &p : k_psx_ir_presets) {
        if (ascii_iequal(text, p.key)) {
            *out = p.lines;
            return 1;
        }
    }
    int value = 0;
    for (const char *c = text; *c; ++c) {
        // Signs, spaces and decimal points are refused here, so text such as "-1" cannot pass
        // itself off as the code for display.
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        // Testing inside the loop also prevents overflow: value is at most 8640 before the next
        // digit, so the largest product is 86409 however long the text is. 8640 itself is
        // accepted.
        if (value >= 8641) return 0;
    }
    // Zero is no size, and 1 is the code for native, which can be reached only through its word.
    if (value < 2) return 0;
    *out = value;
    return 1;
}

// Returns null when the number belongs to no preset: 720 gives "720p", 900 gives null. The text is
// a constant that the caller must not free.
extern "C" const char *psx_ir_label_for(int lines) {
    for (const IrPreset &p : k_psx_ir_presets)
        if (p.lines == lines) return p.label;
    return nullptr;
}

namespace VelkarothV4 {

using namespace config_detail;

namespace {

// The standard conversion over the whole of part; false when it stops early or overflows.
bool whole_int(const std::string &part, long &out) {
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(part.c_str(), &end, 10);
    // The three tests catch text with no digits, text with something after the digits, and
    // overflow. Leading spaces and a plus sign pass, as strtol allows them.
    if (end == part.c_str() || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

} // namespace

// The text is split at the first colon, and both sides must be whole numbers, so "16:9:1" fails on
// its second part, "9:1". w and h are written only on success, and the ratio is stored as typed,
// not reduced.
bool parse_aspect_ratio(const std::string &text, int &w, int &h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    long a = 0, b = 0;
    if (!whole_int(text.substr(0, colon), a) || !whole_int(text.substr(colon + 1), b)) return false;
    // Limiting both parts to 99 keeps the products below small and makes the later casts to int
    // exact.
    if (a < 1 || a > 99 || b < 1 || b > 99) return false;
    // The limits are compared by cross-multiplying, which avoids rounding. For 5:4, 15 is less
    // than 16, so it is too narrow; for 16:9, 48 is at least 36 and 288 at least 144, so it
    // passes. Exactly 4:3 and 32:9 give equal products and are accepted.
    if (a * 3 < b * 4 || b * 32 < a * 9) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

namespace config_detail {

namespace {

struct Word {
    const char *text;
    int32_t value;
};

// The line count of an internal-resolution value, an integer or a preset word; 0 when refused.
int resolution_value(const toml::value &v) {
    if (v.is_integer()) {
        const int64_t n = v.as_integer();
        return n >= 2 && n <= 8640 ? static_cast<int>(n) : 0;
    }
    int lines = 0;
    if (v.is_string() && psx_ir_parse(v.as_string().str.c_str(), &lines)) return lines;
    return 0;
}

// A number key that must be a float or an integer.
double number_cast(const toml::value &v) {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.cast<toml::value_t::floating>();
}

} // namespace

// Unlike the settings reader, which skips bad values, this one reports them through fail. The code
// after each check relies on fail not returning. An absent key leaves its field as it was, and
// fields are written one by one, so a refused key can follow others already stored.
void read_video_table(const toml::value &t, RuntimeConfig &rc, const fs::path &project_root) {
    const auto flag = [&](const char *key, bool RuntimeConfig::*field) {
        if (has(t, key)) rc.*field = bool_at(t, key);
    };
    // Ranges compare the full 64-bit value, so nothing wraps into range.
    const auto ranged = [&](const char *key, int32_t RuntimeConfig::*field, int64_t lo, int64_t hi,
                            const char *message) {
        if (!has(t, key)) return;
        const int64_t v = int_at(t, key);
        // The message arrives as a parameter, so it needs fmt::runtime in place of a compile-time
        // format. A message without a placeholder is valid too, as the extra argument is ignored.
        if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
        rc.*field = static_cast<int32_t>(v);
    };
    const auto zero_or = [&](const char *key, int32_t RuntimeConfig::*field, const char *message) {
        if (!has(t, key)) return;
        const int64_t v = int_at(t, key);
        // Zero bypasses the range, so 0 and 240 are accepted while 100 is refused.
        if (v != 0 && (v < 240 || v > 8640)) fail(fmt::format(fmt::runtime(message), v));
        rc.*field = static_cast<int32_t>(v);
    };
    const auto words = [&](const char *key, int32_t RuntimeConfig::*field, std::initializer_list<Word> list,
                           const char *message) {
        if (!has(t, key)) return;
        const std::string text = str_at(t, key);
        // The match is exact and case-sensitive, and the return on a match is what keeps control
        // away from the failure below.
        for (const Word &w : list) {
            if (text == w.text) {
                rc.*field = w.value;
                return;
            }
        }
        fail(fmt::format(fmt::runtime(message), text));
    };
    const auto low32 = [&](const char *key, int32_t RuntimeConfig::*field) {
        // Keeps the low 32 bits instead of checking a range, so values above INT32_MAX can be
        // written. 0x80010000 is 2147549184 and is stored as -2147418112, with the same bits;
        // convert the field to uint32_t to get the number back.
        if (has(t, key)) rc.*field = static_cast<int32_t>(static_cast<uint32_t>(int_at(t, key)));
    };
    // Hands the value back so that it can wrap a read in place. NaN compares false with everything
    // and would slip through a plain limit test.
    const auto not_nan = [&](const char *key, double v) {
        if (std::isnan(v)) failf("[video] {} must not be NaN", key);
        return v;
    };

    ranged("supersampling", &RuntimeConfig::supersampling, 1, 32,
           "[video] supersampling out of range (1..32): {}");
    ranged("depth24_trailing_margin", &RuntimeConfig::depth24_trailing_margin, 0, 64,
           "[video] depth24_trailing_margin out of range (0..64): {}");
    if (has(t, "internal_resolution")) {
        const int lines = resolution_value(at(t, "internal_resolution"));
        if (lines == 0)
            fail("[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, "
                 "or a "
                 "number of lines");
        rc.internal_resolution = lines;
    }
    flag("dynamic_resolution", &RuntimeConfig::dynamic_resolution);
    if (has(t, "dynamic_resolution_min")) {
        const int lines = resolution_value(at(t, "dynamic_resolution_min"));
        // Auto (-2) is refused as a minimum, though internal_resolution accepts it; display (-1)
        // and native (1) are allowed in both.
        if (lines == 0 || lines == -2)
            fail("[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                 "a number "
                 "of lines");
        rc.dynamic_resolution_min = lines;
    }
    ranged("resolution_reference_lines", &RuntimeConfig::resolution_reference_lines, 120, 1024,
           "[video] resolution_reference_lines out of range (120..1024): {}");
    zero_or("match_display_max_lines", &RuntimeConfig::match_display_max_lines,
            "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}");
    zero_or("supersample_disable_at_lines", &RuntimeConfig::supersample_disable_at_lines,
            "[video] supersample_disable_at_lines must be 0 or 240..8640: {}");
    ranged("window_width", &RuntimeConfig::window_width, 640, 7680,
           "[video] window_width out of range (640..7680): {}");
    flag("antialiasing", &RuntimeConfig::antialiasing);
    words("antialiasing_mode", &RuntimeConfig::antialiasing_mode, {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
          "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (has(t, "bloom")) {
        const double v = number_cast(at(t, "bloom"));
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(v >= 0.0 && v <= 2.0)) failf("[video] bloom out of range (0.0..2.0): {}", v);
        rc.bloom = static_cast<float>(v);
    }
    if (has(t, "post_shader")) {
        const std::string text = str_at(t, "post_shader");
        // An empty string is not an error; it leaves the field unchanged.
        if (!text.empty()) rc.post_shader = host_resolve(project_root, utf8_path(text));
    }
    if (has(t, "supersample")) {
        const double v = number_cast(at(t, "supersample"));
        if (!(v >= 1.0 && v <= 4.0)) failf("[video] supersample out of range (1.0..4.0): {}", v);
        // Stored in thousandths, so 1.5 becomes 1500. Adding 0.5 makes the truncating cast round
        // to nearest: 1.2346 gives 1235. This works because the value is already known to be
        // positive.
        rc.supersample = static_cast<int32_t>(v * 1000.0 + 0.5);
    }
    // xbr is 3, not 2, so the number is no list position. fmv_filter uses 3 for bicubic, so the
    // two sets of numbers cannot be exchanged.
    words("texture_filtering", &RuntimeConfig::texture_filtering,
          {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
          "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
    words("fmv_filter", &RuntimeConfig::fmv_filter,
          {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
          "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    words("renderer", &RuntimeConfig::renderer, {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
          "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    flag("offer_vulkan", &RuntimeConfig::offer_vulkan);
    flag("geometry_correction", &RuntimeConfig::geometry_correction);
    flag("perspective_texturing", &RuntimeConfig::perspective_texturing);
    flag("pgxp_cpu_mode", &RuntimeConfig::pgxp_cpu_mode);
    // The presence flag is stored with the value, so a tolerance that was written can be told
    // apart from one left out.
    if (has(t, "pgxp_tolerance"))
        rc.pgxp_tolerance = {true, not_nan("pgxp_tolerance", toml_number(t, "pgxp_tolerance"))};
    if (has(t, "pgxp_position_fallback"))
        rc.pgxp_position_fallback = {true, bool_at(t, "pgxp_position_fallback")};
    flag("pgxp_preserve_projection", &RuntimeConfig::pgxp_preserve_projection);
    flag("fmv_chroma_smoothing", &RuntimeConfig::fmv_chroma_smoothing);
    words("texture_lod", &RuntimeConfig::texture_lod, {{"off", 0}, {"mipmap", 1}},
          "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    ranged("anisotropic_filtering", &RuntimeConfig::anisotropic_filtering, 1, 16,
           "[video] anisotropic_filtering must be 1..16: {}");
    flag("accurate_blending", &RuntimeConfig::accurate_blending);
    // "scaled" is accepted as a second word for "on"; both store 1.
    words("dithering", &RuntimeConfig::dithering, {{"on", 1}, {"off", 0}, {"fine", 2}, {"scaled", 1}},
          "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
    flag("pgxp_depth_buffer", &RuntimeConfig::pgxp_depth_buffer);
    flag("pgxp_color_correction", &RuntimeConfig::pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold"))
        rc.pgxp_depth_threshold = not_nan("pgxp_depth_threshold", toml_number(t, "pgxp_depth_threshold"));
    words("pgxp_seam", &RuntimeConfig::pgxp_seam, {{"off", 0}, {"fine", 1}, {"wide", 2}},
          "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    flag("pgxp_mod_only", &RuntimeConfig::pgxp_mod_only);
    words("crt_filter", &RuntimeConfig::crt_filter,
          {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
          "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    flag("scanlines", &RuntimeConfig::scanlines);
    if (has(t, "scanline_strength")) {
        // The NaN check has to come before the clamp, whose two comparisons would both be false
        // and let NaN through.
        const double v = not_nan("scanline_strength", toml_number(t, "scanline_strength"));
        // Out-of-range strengths are pulled to the nearest limit, not refused: 1.7 becomes 1.0 and
        // -0.2 becomes 0.0.
        rc.scanline_strength = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    }
    flag("auto_skip_fmv", &RuntimeConfig::auto_skip_fmv);
    flag("offer_skip_fmv", &RuntimeConfig::offer_skip_fmv);
    low32("fmv_skip_total_table", &RuntimeConfig::fmv_skip_total_table);
    low32("fmv_skip_movie_id", &RuntimeConfig::fmv_skip_movie_id);
    low32("fmv_skip_end_total", &RuntimeConfig::fmv_skip_end_total);
    flag("fmv_skip_no_xa", &RuntimeConfig::fmv_skip_no_xa);
    ranged("fmv_skip_no_xa_hold", &RuntimeConfig::fmv_skip_no_xa_hold, 4, 3600,
           "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    flag("low_latency_input", &RuntimeConfig::low_latency_input);
    flag("texture_window_batching", &RuntimeConfig::texture_window_batching);
    flag("render_thread", &RuntimeConfig::render_thread);
    flag("offer_render_pipeline", &RuntimeConfig::offer_render_pipeline);
    flag("present_thread", &RuntimeConfig::present_thread);
    flag("frame_generation", &RuntimeConfig::frame_generation);
    words("frame_generation_method", &RuntimeConfig::frame_generation_method,
          {{"redraw", 0}, {"reprojection", 1}},
          "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    // These numbers match the vsync words in the settings reader; a word added or renumbered here
    // needs the same change there.
    words("vsync", &RuntimeConfig::vsync,
          {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
          "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    flag("frame_interpolation", &RuntimeConfig::frame_interpolation);
    if (has(t, "frame_interpolation_fps")) {
        const int64_t v = int_at(t, "frame_interpolation_fps");
        // The same limits as in the settings reader, but 60 is an error here and not skipped. The
        // upper bound keeps the cast below from wrapping.
        if (v != 0 && (v < 90 || v > INT32_MAX))
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = static_cast<int32_t>(v);
    }
    flag("offer_frame_interpolation", &RuntimeConfig::offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string text = str_at(t, "aspect_ratio");
        int w = 0, h = 0;
        // The parser is shared with the settings reader, so both accept the same shapes. The zeros
        // in w and h are only placeholders, since a refused text goes to failf before the store.
        if (!parse_aspect_ratio(text, w, h))
            failf("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                  "\"4:3\", "
                  "\"16:9\"): {}",
                  text);
        rc.aspect_ratio = {w, h};
    }
}

} // namespace config_detail
} // namespace VelkarothV4
