/* The renderer's fixed GLSL programs. Positions are native VRAM pixels mapped to clip space;
 * VRAM row y is framebuffer row y, so reads and scissors need no flip. The textured stage and
 * the present and blending stages only declare their outputs and uniforms until textured
 * drawing and presenting exist: they link, and nothing draws with them. */
#ifndef PSX_GL_SHADERS_H
#define PSX_GL_SHADERS_H

/* One triangle over the whole target from the vertex index. */
static const char kFullscreenVs[] = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

static const char kPresentFs[] = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform float u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform float u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 o_col;
void main() { o_col = texture(u_tex, v_uv); }
)";

static const char kInterpFs[] = R"(#version 330 core
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 o_col;
void main() { o_col = mix(texture(u_prev, v_uv), texture(u_curr, v_uv), u_alpha); }
)";

/* Geometry: the alpha code carries the mask bit, the dither flag, perspective colour and depth. */
static const char kGeoVs[] = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
out vec4 v_col;
out vec3 v_pcol;
flat out float v_cp;
out float v_b3d;
out vec2 v_npos;
flat out float v_dither;
void main() {
    float a = a_col.a;
    float m = 0.0, d = 0.0, cp = 0.0, sz = 0.0, zn = 0.0, w = 1.0;
    bool far_code = a < -1.5;
    if (far_code) {
        uint bits = floatBitsToUint(-a);
        m = float(bits & 1u);
        cp = float((bits >> 1) & 1u);
        d = float((bits >> 2) & 1u);
        sz = uintBitsToFloat(bits & ~7u) - 2.0;
    } else if (a >= 0.0) {
        float code = floor(a / 2.0);
        m = a - 2.0 * code;
        if (code >= 131072.0) { d = 1.0; code -= 131072.0; }
        if (code >= 65536.0) { cp = 1.0; code -= 65536.0; }
        sz = code;
    }
    if (a >= -1.5 && a < 0.0) {
        zn = 1.0;
    } else if (sz > 0.5) {
        zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
        if (cp > 0.5) w = sz / 1024.0;
    }
    v_col = vec4(a_col.rgb, m);
    v_pcol = a_col.rgb;
    v_cp = cp;
    v_b3d = ((a >= 0.0 || far_code) && sz > 0.5) ? 1.0 : 0.0;
    v_npos = a_pos;
    v_dither = d;
    float x = a_pos.x;
    if (u_xscale < 0.0) {
        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;
        if (x < l) x = l + (x - l) * s;
        else if (x > r) x = r + (x - r) * s;
    } else {
        x = (x - u_xcenter) * u_xscale + u_xcenter;
    }
    gl_Position = vec4(((x + u_shift + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + u_shift) / 256.0 - 1.0) * w,
                       zn * w, w);
}
)";

static const char kGeoFs[] = R"(#version 330 core
uniform int u_bcls;
uniform int u_badd;
uniform int u_dither;
uniform int u_accurate;
in vec4 v_col;
in vec3 v_pcol;
flat in float v_cp;
in float v_b3d;
in vec2 v_npos;
flat in float v_dither;
out vec4 o_col;
const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0, -3.0, 1.0, -4.0, 0.0, 3.0, -1.0,
                                     2.0, -2.0);
void main() {
    if (u_bcls != 0) {
        if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;
        o_col = vec4(0.0);
        return;
    }
    vec3 c = v_cp > 0.5 ? v_pcol : v_col.rgb;
    if (u_dither != 0 && v_dither > 0.5) {
        ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_npos))) & 3;
        vec3 k = clamp(floor((c * 255.0 + kDither[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);
        c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    }
    o_col = vec4(c, v_col.a);
}
)";

static const char kTexVs[] = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
out vec4 v_col;
void main() {
    v_col = a_col + vec4(a_uv, a_tpage) * 0.0 + vec4(a_clut, a_depth, a_raw) * 0.0 + a_limits * 0.0 +
            vec4(a_semi, a_q, a_twin, a_hd_mode + a_filter) * 0.0 + a_hd_source * 0.0;
    float x = (a_pos.x - u_xcenter) * u_xscale + u_xcenter;
    gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, u_zbias, 1.0);
}
)";

static const char kTexFs[] = R"(#version 330 core
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_dither;
uniform int u_accurate;
uniform int u_bcls;
uniform float u_shift;
in vec4 v_col;
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend_factor;
void main() {
    frag = v_col;
    blend_factor = vec4(1.0);
}
)";

static const char kBlitVs[] = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

static const char kBlitHiVs[] = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

/* Exact texel fetch; pass 1 keeps texels without the mask bit, pass 2 those with it. */
static const char kBlitFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform float u_src_div;
uniform vec2 u_src_off;
out vec4 o_col;
void main() {
    vec4 t = texelFetch(u_src, ivec2(floor(floor(gl_FragCoord.xy) / u_src_div + u_src_off)), 0);
    bool m = t.a >= 0.5;
    if (u_stp_pass == 1 && m) discard;
    if (u_stp_pass == 2 && !m) discard;
    o_col = vec4(t.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
}
)";

/* The top-left hi-res texel of each block becomes the native 16-bit pixel. */
static const char kPackFs[] = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 t = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(t.rgb * 255.0 + 0.5) >> 3u;
    o_pix = k.r | (k.g << 5u) | (k.b << 10u) | (t.a >= 0.5 ? 0x8000u : 0u);
}
)";

static const char kStencilFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 o_col;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    o_col = vec4(0.0);
}
)";

#endif
