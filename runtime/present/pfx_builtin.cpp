// The built-in post-effect chains (bloom, fxaa, fxaa_hq) as chain text, and the four shader bodies
// they name. Each body is appended to the pass prelude, which declares v_uv, o, u_rcp, u_size,
// u_org, u_time, u_proj and the pass's samplers and uniforms.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "postfx.h"

namespace {

// Keeps shader and preset text in two name tables and turns a preset name into a parsed chain.
// pfx_chain_builtin finds the preset and gives its text to pfx_chain_parse with pfx_builtin_only
// as the loader, which the parser calls back for each shader line. The loader returns a heap copy,
// so the chain can free its shaders in one way wherever they came from. The names after "builtin:"
// in the presets must match kShaders, as a mismatch shows only when the preset is parsed.
const char kBloomBright[] = R"(void main() {
    vec2 r = 0.25 / u_size;
    float m = 0.25 * (textureLod(u_mask, v_uv + r * vec2(-1.0, -1.0), 0.0).r +
                      textureLod(u_mask, v_uv + r * vec2(1.0, -1.0), 0.0).r +
                      textureLod(u_mask, v_uv + r * vec2(-1.0, 1.0), 0.0).r +
                      textureLod(u_mask, v_uv + r * vec2(1.0, 1.0), 0.0).r);
    vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    float weight = max(s, l - u_thr) / max(l, 1e-4);
    o = vec4(c * weight, 1.0);
}
)";

// The weights add up to one, 0.2270270 + 2 * 0.3162162 + 2 * 0.0702703, so a pass spreads light
// without changing its total. u_dir picks the axis and the spacing in texels: 2 0 puts the first
// pair of taps about 2.77 texels to either side.
const char kBlur[] = R"(void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = 0.2270270 * textureLod(u_tex, v_uv, 0.0).rgb +
             0.3162162 * (textureLod(u_tex, v_uv + 1.3846154 * d, 0.0).rgb +
                          textureLod(u_tex, v_uv - 1.3846154 * d, 0.0).rgb) +
             0.0702703 * (textureLod(u_tex, v_uv + 3.2307692 * d, 0.0).rgb +
                          textureLod(u_tex, v_uv - 3.2307692 * d, 0.0).rgb);
    o = vec4(c, 1.0);
}
)";

// Pixels whose mask is below one half are discarded and keep the picture they had. texelFetch
// counts whole texels from the corner of the mask, so the window position is first made relative
// to u_org.
const char kBloomComposite[] = R"(void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Edge-directed anti-aliasing on luma: find the edge's direction and side, search along it for
// both ends, and move the sample across the edge by the end offset or the sub-pixel blend.
const char kFxaa[] = R"(float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 fx_rgb(vec2 uv) { return textureLod(u_tex, uv, 0.0).rgb; }
float fx_at(vec2 uv) { return fx_luma(fx_rgb(uv)); }
void main() {
    vec2 t = u_rcp;
    vec3 centre = fx_rgb(v_uv);
    float M = fx_luma(centre);
    float N = fx_at(v_uv + vec2(0.0, t.y)), S = fx_at(v_uv - vec2(0.0, t.y));
    float E = fx_at(v_uv + vec2(t.x, 0.0)), W = fx_at(v_uv - vec2(t.x, 0.0));
    float lmax = max(M, max(max(N, S), max(E, W)));
    float lmin = min(M, min(min(N, S), min(E, W)));
    float range = lmax - lmin;
    float threshold = u_quality > 0.5 ? 0.0417 : 0.0625;
    if (range < max(threshold, 0.125 * lmax)) {
        o = vec4(centre, 1.0);
        return;
    }
    float NW = fx_at(v_uv + vec2(-t.x, t.y)), NE = fx_at(v_uv + vec2(t.x, t.y));
    float SW = fx_at(v_uv + vec2(-t.x, -t.y)), SE = fx_at(v_uv + vec2(t.x, -t.y));
    float horizontal = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    float vertical = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    bool horz = horizontal >= vertical;
    float l1 = horz ? S : W, l2 = horz ? N : E;
    float g1 = abs(l1 - M), g2 = abs(l2 - M);
    bool first = g1 >= g2;
    float across = (first ? -1.0 : 1.0) * (horz ? t.y : t.x);
    float local = 0.5 * ((first ? l1 : l2) + M);
    float gthreshold = 0.25 * max(g1, g2);
    vec2 edge_uv = v_uv;
    if (horz) edge_uv.y += 0.5 * across; else edge_uv.x += 0.5 * across;
    vec2 along = horz ? vec2(t.x, 0.0) : vec2(0.0, t.y);
    vec2 p1 = edge_uv - along, p2 = edge_uv + along;
    float d1 = fx_at(p1) - local, d2 = fx_at(p2) - local;
    bool end1 = abs(d1) >= gthreshold, end2 = abs(d2) >= gthreshold;
    int steps = u_quality > 0.5 ? 12 : 8;
    for (int i = 1; i < steps && !(end1 && end2); ++i) {
        float k = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
        if (!end1) {
            p1 -= along * k;
            d1 = fx_at(p1) - local;
            end1 = abs(d1) >= gthreshold;
        }
        if (!end2) {
            p2 += along * k;
            d2 = fx_at(p2) - local;
            end2 = abs(d2) >= gthreshold;
        }
    }
    float dist1 = horz ? v_uv.x - p1.x : v_uv.y - p1.y;
    float dist2 = horz ? p2.x - v_uv.x : p2.y - v_uv.y;
    bool near1 = dist1 < dist2;
    float nearest = near1 ? dist1 : dist2;
    float near_delta = near1 ? d1 : d2;
    float edge = ((near_delta < 0.0) != (M - local < 0.0)) ? 0.5 - nearest / (dist1 + dist2) : 0.0;
    float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
    float sp = clamp(abs(avg - M) / range, 0.0, 1.0);
    sp = (3.0 - 2.0 * sp) * sp * sp;
    sp = 0.75 * sp * sp;
    float offset = max(edge, sp);
    vec2 uv = v_uv;
    if (horz) uv.y += offset * across; else uv.x += offset * across;
    o = vec4(fx_rgb(uv), 1.0);
}
)";

// With u_thr 0.55 and the shader's knee of 0.15, a masked peak of 0.40 or less adds nothing. At
// 0.55 the curve gives 0.15 * 0.15 / 0.6 = 0.0375, and from 0.70 up it is simply the peak minus
// 0.55. The order of passes matters, since each blur reads previous. Composite has to stay last,
// because the parser lets only the last pass blend.
const char kPresetBloom[] = R"(pfx 1
# The glow comes from 3D and additive primitives only: the renderer marks them in the mask.
# bright keeps what passes the threshold inside the mask at a quarter of the picture's size, and
# the six blur passes spread it across and down, one, two and three texels apart.
# On generated frames bright and the blurs keep the real frame's outputs (generated reuse); only
# the masked composite runs, over the generated frame's own picture.
# No full-size copy is made: composite adds the glow onto the window with a screen blend.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
scale 0.25
format rgba16f
uniform u_thr 0.55
generated reuse
pass h1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 1 0
pass v1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 1
pass h2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 2 0
pass v2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 2
pass h3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 3 0
pass v3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 3
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
blend screen
uniform u_strength 1.0
)";

// Quality 0 leaves a pixel alone when its local contrast is below the larger of 0.0625 and an
// eighth of the brightest luma: the floor decides at a peak of 0.4, the eighth (0.1) at 0.8. The
// search along the edge ends after at most 1 + 1 + 3 * 1.5 + 3 * 2 = 12.5 texels each way.
const char kPresetFxaa[] = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 0
)";

// The same shader with a contrast floor of 0.0417 and four more search steps of 4 texels, reaching
// 28.5 texels. At a peak luma of 0.4 a contrast of 0.055 is smoothed here but skipped by the plain
// preset.
const char kPresetFxaaHq[] = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 1
)";

// Both pointers refer to static text, so the tables own nothing.
struct Named {
    const char *name;
    const char *text;
};
const Named kShaders[] = {
    {"fxaa", kFxaa}, {"bloom_bright", kBloomBright}, {"blur", kBlur}, {"bloom_composite", kBloomComposite}};
const Named kPresets[] = {{"bloom", kPresetBloom}, {"fxaa", kPresetFxaa}, {"fxaa_hq", kPresetFxaaHq}};

// The array size comes from the argument, so a new table entry needs no count changed. Names must
// match exactly, case included; a null or unknown name gives null and the caller words the
// message.
template <size_t N> const char *lookup(const Named (&table)[N], const char *name) {
    if (!name) return nullptr;
    for (const Named &n : table)
        if (std::strcmp(n.name, name) == 0) return n.text;
    return nullptr;
}

} // namespace

extern "C" {

// The text belongs to the table and must not be freed.
const char *pfx_builtin_shader(const char *name) { return lookup(kShaders, name); }

// Ignores its second argument, the folder, because nothing is read from disk. It is also the
// parser's default loader, so a chain parsed without a loader gets built-in shaders only.
char *pfx_builtin_only(const char *argument, const char *, char *err, size_t err_size) {
    if (!argument || std::strncmp(argument, "builtin:", 8) != 0) {
        if (err && err_size)
            std::snprintf(err, err_size, "built-in presets take built-in shaders only: '%s'",
                          argument ? argument : "");
        return nullptr;
    }
    // Skips the eight characters of the prefix: "builtin:blur" looks up "blur".
    const char *body = pfx_builtin_shader(argument + 8);
    if (!body) {
        if (err && err_size) std::snprintf(err, err_size, "unknown built-in shader '%s'", argument + 8);
        return nullptr;
    }
    const size_t n = std::strlen(body) + 1;
    // Allocated with malloc because the chain releases shader bodies with free.
    char *copy = static_cast<char *>(std::malloc(n));
    if (!copy) {
        if (err && err_size) std::snprintf(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(copy, body, n);
    return copy;
}

int pfx_chain_builtin(const char *name, PfxChain *chain, char *err, size_t err_size) {
    const char *text = lookup(kPresets, name);
    if (!text) {
        // The parser, which would clear the chain, is not reached on this path. Zeroing it here
        // leaves no passes and null shaders, which pfx_chain_free accepts.
        if (chain) std::memset(chain, 0, sizeof *chain);
        if (err && err_size) std::snprintf(err, err_size, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, chain, err, err_size);
}

} // extern "C"
