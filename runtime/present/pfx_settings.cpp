// The post-effect slots and their settings: bloom strength and threshold, the anti-aliasing mode,
// the user's chain file (which PSX_POST_SHADER may take over for the whole run), the live uniform
// table, the debug text, and the switches the renderer reads: whether it marks mask primitives,
// whether depth is wanted, whether the projection is published. Each setter first takes the GL
// context from the render thread, so that nothing here races the present path.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl.h"
#include "gte.h"
#include "postfx.h"

namespace {

// Stores which effects are on and turns that into the switches the renderer reads. A slot's chain
// is parsed once by pfx_stage_load, from gl_renderer_set_post_shader for the user's file or from
// the first present that wants the slot, and a failure holds until the stage is torn down. Changes
// to bloom or the user chain end in pfx_mask_wanted_update, which combines the settings with what
// the loaded chains ask for. The live uniform table stands apart: a spin lock guards it instead of
// the context hand-over, and readers work on a copy.
constexpr int kLiveMax = 16;

PfxStage s_pfx[PFX_SLOTS];
float s_bloom = 0.0f;
float s_bloom_thr = 0.55f;
int s_post_aa = 0;
char s_pfx_user_path[1024];
// Set once PSX_POST_SHADER has supplied the path; from then on gl_renderer_set_post_shader ignores
// its name argument.
u8 s_pfx_user_env;
char s_pfx_user_status[192];
int s_bcls_on;
u8 s_pfx_depth_on;
u64 s_paa_passes, s_bloom_passes, s_pfx_reused; // counted by the present path
bool s_bloom_env_told;

PfxLiveUniform s_pfx_live[kLiveMax];
int s_pfx_nlive;
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

// Slot 1 has no preset because its chain comes from the user's file, so pfx_stage_load tests for
// slot 1 before it uses this table.
const char *const kSlotPreset[PFX_SLOTS] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

struct LiveLock {
    LiveLock() {
        while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
    LiveLock(const LiveLock &) = delete;
    LiveLock &operator=(const LiveLock &) = delete;
};

void hand_over(const char *reason) { gl_renderer_render_thread_sync(reason); }

// The GL names and the chain's memory are reached through the stage, so both must go before the
// memset wipes it. The wipe also clears loaded, failed and start_ticks, which lets the slot load
// again.
void teardown(PfxStage &stage) {
    pfx_stage_release_gl(&stage);
    pfx_chain_free(&stage.chain);
    std::memset(&stage, 0, sizeof stage);
}

// False until the slot is loaded, since its needs are known only from a parsed chain.
bool slot_needs(int slot, bool mask) {
    const PfxStage &s = s_pfx[slot];
    return s.loaded && (mask ? s.chain.needs_mask : s.chain.needs_depth);
}

// JSON string text: backslash and quote escaped, control characters as \u00XX.
void append_escaped(std::string &out, const char *text) {
    out += '"';
    for (const char *p = text; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up (UTF-8 in a path) do not compare as negative and
        // fall into the control-character branch.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

extern "C" {

PfxStage *pfx_stage(int slot) { return slot >= 0 && slot < PFX_SLOTS ? &s_pfx[slot] : nullptr; }

int pfx_stage_load(int slot) {
    PfxStage *stage = pfx_stage(slot);
    // A failed stage is not tried again; otherwise a bad file would be parsed and reported on
    // every present.
    if (!stage || stage->failed) return 0;
    if (stage->loaded) return 1;
    char err[256] = {0};
    const int ok = slot == 1 ? pfx_chain_load_file(s_pfx_user_path, &stage->chain, err, sizeof err)
                             : pfx_chain_builtin(kSlotPreset[slot], &stage->chain, err, sizeof err);
    if (!ok) {
        std::printf("velkaroth: post effect '%s' not loaded: %s\n", slot == 1 ? s_pfx_user_path : "built-in", err);
        if (slot == 1) std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %s", err);
        stage->failed = 1;
        return 0;
    }
    stage->loaded = 1;
    // Marks the passes that read their own previous output, so that the present path keeps a
    // history texture for those alone.
    for (int i = 0; i < stage->chain.npasses; ++i) {
        const PfxPass &p = stage->chain.passes[i];
        for (int k = 0; k < p.ninputs; ++k)
            if (p.inputs[k].source == PFX_SRC_HISTORY) stage->uses_history[i] = 1;
    }
    if (slot == 1) {
        std::printf("velkaroth: post shader '%s' (%d passes%s)\n", s_pfx_user_path, stage->chain.npasses,
                    stage->chain.needs_mask ? ", mask" : "");
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", stage->chain.npasses);
    }
    return 1;
}

int pfx_mask_wanted_update(void) {
    const bool user = s_pfx_user_path[0] != '\0';
    gte_postfx_projection_enable(s_post_aa == 1 || s_post_aa == 2 || user || s_bloom > 0.0f ? 1 : 0);
    const auto wanted = [user](bool mask) {
        return (user && slot_needs(1, mask)) || (s_post_aa == 1 && slot_needs(2, mask)) ||
               (s_post_aa == 2 && slot_needs(3, mask));
    };
    // Bloom asks for the mask by its strength alone, before its chain is loaded. The other needs
    // count only when the slot is both switched on and loaded.
    const int mask = s_bloom > 0.0f || wanted(true) ? 1 : 0;
    s_pfx_depth_on = (s_bloom > 0.0f && slot_needs(0, false)) || wanted(false) ? 1 : 0;
    // The renderer is told only when the answer flips, so a setter that changes nothing here sends
    // no note.
    if (mask != s_bcls_on) {
        s_bcls_on = mask;
        gl_renderer_note_mask_wanted(mask);
    }
    return s_bcls_on;
}

int pfx_mask_wanted(void) { return s_bcls_on; }
int pfx_depth_wanted(void) { return s_pfx_depth_on; }
float pfx_bloom_threshold(void) { return s_bloom_thr; }
const char *pfx_user_path(void) { return s_pfx_user_path; }

// Copies the whole table but returns how many entries count; the caller then reads its snapshot
// without holding the lock.
int pfx_live_copy(PfxLiveUniform out[16]) {
    LiveLock lock;
    std::memcpy(out, s_pfx_live, sizeof s_pfx_live);
    return s_pfx_nlive;
}

void psx_host_set_post_uniform_for_test(const char *name, float x, float y, float z, float w) {
    if (!name) return;
    const size_t n = std::strlen(name);
    if (n < 1 || n > PFX_NAME_SIZE - 1) return;
    // One bad component rejects the whole call. This also keeps the debug text valid, as JSON has
    // no form for NaN or infinity.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return;
    LiveLock lock;
    int at = 0;
    while (at < s_pfx_nlive && std::strcmp(s_pfx_live[at].name, name) != 0)
        ++at;
    // A search that ran to the end leaves the index of the first free entry, so a new name is
    // appended there and a known name has its values replaced.
    if (at == s_pfx_nlive) {
        if (s_pfx_nlive >= kLiveMax) return; // the table only grows, up to its size
        std::memcpy(s_pfx_live[at].name, name, n + 1);
        ++s_pfx_nlive;
    }
    const float values[4] = {x, y, z, w};
    std::memcpy(s_pfx_live[at].values, values, sizeof values);
}

// The variable is looked up on each call until it is found; even an empty value counts as found.
// After that, a call only makes sure the slot is loaded and works out the switches again.
int gl_renderer_set_post_shader(const char *name) {
    hand_over("post_shader");
    if (!s_pfx_user_env) {
        if (const char *env = std::getenv("PSX_POST_SHADER")) {
            // The environment's path holds for the run; a slot loaded from another path goes.
            if (std::strcmp(env, s_pfx_user_path) != 0) teardown(s_pfx[1]);
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", env);
            s_pfx_user_env = 1;
        } else {
            // Tearing down even for an unchanged path makes each call read the file afresh, which
            // also gives a failed chain another try.
            teardown(s_pfx[1]);
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", name ? name : "");
        }
    }
    if (s_pfx_user_path[0]) pfx_stage_load(1);
    return pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded(void) {
    hand_over("post_shader");
    return s_pfx[1].loaded && !s_pfx[1].failed ? 1 : 0;
}

// Writes JSON members without enclosing braces and returns their length, or 0 and an empty string
// when they do not fit with the terminator: 100 characters need a size of at least 101.
int gl_renderer_post_shader_debug(char *buf, int size) {
    hand_over("post_shader_debug");
    if (!buf || size <= 0) return 0;
    PfxLiveUniform live[kLiveMax];
    const int nlive = pfx_live_copy(live);
    std::string out = "\"path\":";
    append_escaped(out, s_pfx_user_path);
    out += ",\"status\":";
    append_escaped(out, s_pfx_user_status);
    out += ",\"uniforms\":{";
    for (int i = 0; i < nlive; ++i) {
        if (i) out += ',';
        append_escaped(out, live[i].name);
        char values[128];
        std::snprintf(values, sizeof values, ":[%.9g,%.9g,%.9g,%.9g]", live[i].values[0], live[i].values[1],
                      live[i].values[2], live[i].values[3]);
        out += values;
    }
    out += '}';
    if (out.size() >= static_cast<size_t>(size)) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

// PSX_BLOOM, when set and not empty, replaces the argument on every call. A value such as 0.8x is
// read as 0.8 and reported once. The result is held to 0..2, so 3 becomes 2 and -1 becomes 0.
int gl_renderer_set_bloom(float strength) {
    hand_over("set_bloom");
    if (const char *env = std::getenv("PSX_BLOOM"); env && *env) {
        char *end = nullptr;
        std::strtod(env, &end);
        if (*end != '\0' && !s_bloom_env_told) {
            s_bloom_env_told = true;
            std::printf("velkaroth: PSX_BLOOM '%s' is not a number; read as %g\n", env, std::atof(env));
        }
        strength = static_cast<float>(std::atof(env));
    }
    s_bloom = strength > 2.0f ? 2.0f : (strength >= 0.0f ? strength : 0.0f); // NaN to 0
    return pfx_mask_wanted_update();
}

float gl_renderer_get_bloom(void) { return s_bloom; }

// A strength outside 0..2 or a threshold not above 0 leaves that setting as it is, so passing -1
// and 0 just reads the record. PSX_BLOOM is not consulted here.
void gl_renderer_bloom_debug(float strength, float threshold, float, GlBloomDiag *out) {
    hand_over("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (!out) return;
    *out = GlBloomDiag{};
    out->strength = s_bloom;
    out->threshold = s_bloom_thr;
    out->passes = s_bloom_passes;
    out->reused = s_pfx_reused;
}

int gl_renderer_set_post_aa(int mode) {
    hand_over("post_aa");
    // The cast folds both bounds into one test: -1 becomes a huge unsigned number and, like 3,
    // selects mode 0.
    s_post_aa = static_cast<unsigned>(mode) < 3u ? mode : 0;
    return 1;
}

int gl_renderer_post_aa(void) {
    hand_over("post_aa");
    return s_post_aa;
}

u64 gl_renderer_post_aa_passes(void) {
    hand_over("post_aa_stats");
    return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

int pfx_post_aa_mode(void) { return s_post_aa; }

void pfx_set_user_status(const char *text) {
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "%s", text ? text : "");
}

// Slots 2 and 3 share a counter because one anti-aliasing mode is active at a time; slot 1 has
// none.
void pfx_count_slot_run(int slot) {
    if (slot == 0) ++s_bloom_passes;
    if (slot == 2 || slot == 3) ++s_paa_passes;
}

void pfx_count_reused(void) { ++s_pfx_reused; }
u64 pfx_reused_count(void) { return s_pfx_reused; }
u64 pfx_bloom_present_count(void) { return s_bloom_passes; }

void pfx_settings_reset_for_test(void) {
    for (PfxStage &s : s_pfx)
        teardown(s);
    s_bloom = 0.0f;
    s_bloom_thr = 0.55f;
    s_post_aa = 0;
    s_pfx_user_path[0] = '\0';
    // Lets the next gl_renderer_set_post_shader look at the environment again.
    s_pfx_user_env = 0;
    s_pfx_user_status[0] = '\0';
    s_paa_passes = s_bloom_passes = s_pfx_reused = 0;
    s_bloom_env_told = false;
    {
        LiveLock lock;
        std::memset(s_pfx_live, 0, sizeof s_pfx_live);
        s_pfx_nlive = 0;
    }
    pfx_mask_wanted_update();
}

} // extern "C"
