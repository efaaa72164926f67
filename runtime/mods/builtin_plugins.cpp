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

// A positive base-10 integer of the whole text, else fallback.
long positive_or(const char *text, long fallback) {
    // A null or empty text, which is what an unset option yields, takes the fallback before strtol
    // could read it.
    if (!text || !*text) return fallback;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would turn a good number into the fallback.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Text left after the digits rejects the whole value: "8x" stops at the x and gives the
    // fallback, as do "0" and "-3". The callers rely on never getting 0 from a text, because 0 has
    // a meaning of its own for them.
    return *end || errno == ERANGE || v <= 0 ? fallback : v;
}

// [SECTION] Option reads --------------------------------------------------------------------

// An option of a built-in's feature; empty when unset or too long for size bytes.
template <size_t N> struct Option {
    // Zero-filled, so that text is a valid empty string even when the read below writes nothing;
    // its result is not looked at.
    char text[N] = {};
    Option(const char *package, const char *feature, const char *option) {
        psx_mod_option_value(package, feature, option, text, N);
    }
    // Only the exact lower-case word counts, so an unset option, "True" and "1" all read as false.
    bool is_true() const { return std::strcmp(text, "true") == 0; }
};

// Reads and parses the three options, stores them as the host's request and hands the parsed
// values back. All three pointers must be valid, since they are written without a test.
void crt_request(int *kind, int *scanlines, int *strength) {
    const char *p = "psx.enhancement.crt-filter", *f = "crt-filter";
    *kind = psx_host_enh_parse_screen_kind(Option<32>(p, f, "screen_model").text);
    *scanlines = psx_host_enh_parse_tristate(Option<16>(p, f, "scanlines").text);
    *strength = psx_host_enh_parse_strength(Option<16>(p, f, "scanline_strength").text);
    psx_host_enh_request_crt(*kind, *scanlines, *strength);
}

// Works like crt_request, for the three filter options: all three pointers are written, and the
// request is made on every call.
void image_request(int *smoothing, int *texture, int *fmv) {
    const char *p = "psx.enhancement.image-filtering", *f = "image-filtering";
    *smoothing = psx_host_enh_parse_smoothing(Option<16>(p, f, "smoothing").text);
    *texture = psx_host_enh_parse_texture_filter(Option<16>(p, f, "texture_filtering").text);
    *fmv = psx_host_enh_parse_fmv_filter(Option<16>(p, f, "fmv_filtering").text);
    psx_host_enh_request_image(*smoothing, *texture, *fmv);
}

int resolution_request() {
    // The temporary Option lives until the end of the full expression, so its text is still valid
    // while the parser reads it. Only the parsed number is kept.
    const int value = psx_host_enh_parse_internal_resolution(
        Option<16>("psx.enhancement.internal-resolution", "internal-resolution", "resolution").text);
    psx_host_enh_request_resolution(value);
    return value;
}

// [SECTION] Activation callbacks ------------------------------------------------------------

void fast_loading() {
    const char *p = "psx.enhancement.fast-loading", *f = "fast-loading";
    // The switch wins over the multiplier, which is then not even read. It is passed on as 0, a
    // value that the other path cannot produce: a multiplier of "0" becomes 4.
    if (Option<16>(p, f, "uncapped").is_true()) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(unsigned(positive_or(Option<32>(p, f, "multiplier").text, 4)), 0);
}

void cd_speed() {
    const char *p = "psx.enhancement.cd-speed", *f = "cd-speed";
    if (Option<16>(p, f, "instant").is_true()) {
        // Instant mode is a first argument of 0 with a budget in the second, 32 unless the option
        // holds a positive number. The other mode turns this round: a multiplier of at least 1 and
        // a budget of 0.
        psx_mod_set_disc_speed(0, unsigned(positive_or(Option<32>(p, f, "instant_budget").text, 32)));
        return;
    }
    psx_mod_set_disc_speed(unsigned(positive_or(Option<32>(p, f, "multiplier").text, 4)), 0);
}

void pgxp() {
    const char *p = "psx.enhancement.pgxp", *f = "pgxp";
    // The first argument is fixed at 1; both switches stay off unless their option reads "true".
    pgxp_mod_request(1, Option<16>(p, f, "cpu_mode").is_true(), Option<16>(p, f, "culling").is_true());
}

void bezel() {
    char path[1024];
    // A failed lookup leaves path unset, so it is used only on success. Without an image the
    // plugin just prints a note and sets no artwork.
    if (psx_mod_current_resource_path("artwork", path, sizeof path))
        psx_mod_set_bezel_artwork(path);
    else
        std::printf("velkaroth: bezel artwork enabled with no image selected\n");
}

void ram_8mb() { psx_mod_set_main_ram_8mb(1); }

void hd_textures() {
    char replacements[16], dump[16];
    // The two options have opposite defaults. Replacement is on when its option cannot be read,
    // dumping is off. The buffers start uninitialised, so the result of each read has to be tested
    // before strcmp; the short-circuit keeps that order.
    const bool replace = !psx_mod_current_option_value("replacements", replacements, sizeof replacements) ||
                         std::strcmp(replacements, "true") == 0;
    const bool dumping =
        psx_mod_current_option_value("dump", dump, sizeof dump) && std::strcmp(dump, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dumping ? 1 : 0);
}

void crt_filter() {
    // The values are dropped here; at activation only the request made inside the call matters.
    int kind, scanlines, strength;
    crt_request(&kind, &scanlines, &strength);
}

void image_filtering() {
    int smoothing, texture, fmv;
    image_request(&smoothing, &texture, &fmv);
}

void enhanced_audio() { psx_host_enh_request_audio(); }

void rewind_buffer() {
    // This package id starts with psx.feature, unlike the psx.enhancement ids of the other option
    // reads.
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
    // The request is stored while the argument is evaluated, so it already holds the new value
    // when the live applier runs, and the applier's result becomes the callback's.
    return psx_host_enh_apply_resolution_live(resolution_request());
}

} // namespace

extern "C" {

// [SECTION] Registrations -------------------------------------------------------------------

void psx_register_builtin_speed_plugins(void) {
    // The registered id is not the package id that the callback reads its options under:
    // "psx.fast-loading" here, "psx.enhancement.fast-loading" there. Both have to match their own
    // side.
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
    // The change callback goes under the same plugin id as the activation callback.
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
    // This runs during static initialisation, whose order across source files is unspecified, so
    // the registering calls cannot count on globals of other files being constructed yet.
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
    // The value means nothing; it only gives the constant an initialiser to run.
    return true;
}();
} // namespace
