/* The renderer's fixed GLSL programs. Positions are native VRAM pixels mapped to clip space;
 * VRAM row y is framebuffer row y, so reads and scissors need no flip. The blending stage only
 * declares its outputs and uniforms until temporal blending exists: it links, and nothing draws
 * with it. */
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

/* The present program: the picture filters, chroma smoothing of video frames, scanlines and
 * gamma. u_uv_rect bounds every sample so a filter never reaches outside the source rectangle. */
static const char kPresentFs[] = "#version 330 core\n" GL_EXPAND5_GLSL R"(
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_expand5;
in vec2 v_uv;
out vec4 o_col;
vec2 bound(vec2 uv) { return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)); }
vec4 sharp_bilinear() {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 t = v_uv * u_tex_size;
    vec2 tf = floor(t);
    vec2 d = (t - tf) - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (d - clamp(d, -band, band)) * scale + 0.5;
    return texture(u_tex, bound((tf + f) / u_tex_size));
}
vec4 bicubic() {
    vec2 t = v_uv * u_tex_size;
    vec2 t1 = floor(t - 0.5) + 0.5;
    vec2 f = t - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p[3] = vec2[3]((t1 - 1.0) / u_tex_size, (t1 + w2 / w12) / u_tex_size, (t1 + 2.0) / u_tex_size);
    vec2 w[3] = vec2[3](w0, w12, w3);
    vec4 c = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            c += texture(u_tex, vec2(p[i].x, p[j].y)) * (w[i].x * w[j].y);
    return c;
}
vec4 area_resolve() {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 n = clamp(ivec2(ceil(fp / 2.0)), ivec2(1), ivec2(8));
    vec2 st = fp / vec2(n);
    vec2 base = v_uv * u_tex_size - fp / 2.0 + st / 2.0;
    vec4 c = vec4(0.0);
    for (int j = 0; j < n.y; ++j)
        for (int i = 0; i < n.x; ++i)
            c += texture(u_tex, bound((base + vec2(i, j) * st) / u_tex_size));
    return c / float(n.x * n.y);
}
void main() {
    vec4 c;
    if (u_sharp == 1) c = sharp_bilinear();
    else if (u_sharp == 2) c = bicubic();
    else if (u_sharp == 3) c = area_resolve();
    else c = texture(u_tex, v_uv);
    if (u_expand5 != 0) c.rgb = expand5(c.rgb);
    if (u_chroma != 0) {
        vec2 centre = floor(v_uv * u_tex_size);
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                vec3 s = texture(u_tex, bound((centre + vec2(i, j) + 0.5) / u_tex_size)).rgb;
                float wt = float((2 - abs(i)) * (2 - abs(j)));
                cb += wt * dot(s, vec3(-0.168736, -0.331264, 0.5));
                cr += wt * dot(s, vec3(0.5, -0.418688, -0.081312));
            }
        cb /= 16.0;
        cr /= 16.0;
        float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
        c.rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
            c.rgb *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    o_col = c;
}
)";

/* The present program's plain case: no filter, chroma or scanlines. A software rasteriser runs
 * every untaken branch of the full program for each pixel, which costs it several times this. */
static const char kPresentPlainFs[] = "#version 330 core\n" GL_EXPAND5_GLSL R"(
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_expand5;
in vec2 v_uv;
out vec4 o_col;
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_expand5 != 0) c.rgb = expand5(c.rgb);
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    o_col = c;
}
)";

/* Temporal blend: prev towards curr by u_alpha. The change-adaptive mode snaps pixels that
 * changed strongly to the nearer frame instead of ghosting them; the 5-bit expansion, scanlines
 * and gamma as in the present program. */
static const char kInterpFs[] = "#version 330 core\n" GL_EXPAND5_GLSL R"(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_expand5;
in vec2 v_uv;
out vec4 o_col;
void main() {
    vec4 a = texture(u_prev, v_uv);
    vec4 b = texture(u_curr, v_uv);
    if (u_expand5 != 0) {
        a.rgb = expand5(a.rgb);
        b.rgb = expand5(b.rgb);
    }
    float w = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(b.rgb - a.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        w = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 c = mix(a, b, w);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
            c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    o_col = c;
}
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

/* Flat-coloured fragments. A non-zero u_bcls turns the draw into a classification pass that writes
   zeros: with 1, a fragment survives only if u_badd is set or v_b3d interpolates to about 1,
   meaning each vertex carried a depth; 0.999 leaves room for rounding. Otherwise the colour may be
   dithered to 5 bits: a channel of 102 gives floor(98 / 8) = 12 in a -4 cell and floor(105 / 8) =
   13 in a +3 cell. u_dither 2 indexes the matrix by framebuffer pixel, other non-zero values by
   native pixel, so the pattern then grows with the scale. Alpha passes the mask bit on. GEO_PLAIN
   drops classification and dithering. */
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
#ifndef GEO_PLAIN
    if (u_bcls != 0) {
        if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;
        o_col = vec4(0.0);
        return;
    }
#endif
    vec3 c = v_cp > 0.5 ? v_pcol : v_col.rgb;
#ifndef GEO_PLAIN
    if (u_dither != 0 && v_dither > 0.5) {
        ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_npos))) & 3;
        vec3 k = clamp(floor((c * 255.0 + kDither[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);
        c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    }
#endif
    o_col = vec4(c, v_col.a);
}
)";

/* Textured: each vertex carries its primitive's page, palette, depth, window, limits and modes;
 * the fragment stage reads the native 16-bit VRAM image and the palette as the console
 * addresses them. Flat integer varyings: page x/y and palette x/y; limits; depth, raw, blend
 * mode + 1 (0 opaque), dither flag; window, filter word, replacement kind, 3D flag. */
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
noperspective out vec2 v_auv;
smooth out vec2 v_puv;
noperspective out vec3 v_col;
smooth out vec3 v_pcol;
flat out int v_cpc;
noperspective out vec2 v_npos;
flat out ivec4 v_tex;
flat out ivec4 v_lim;
flat out ivec4 v_mode;
flat out ivec4 v_misc;
flat out vec4 v_hd;
flat out int v_persp;
void main() {
    v_auv = a_uv;
    v_puv = a_uv;
    v_col = a_col.rgb;
    v_npos = a_pos;
    int semi = int(round(a_semi));
    v_tex = ivec4(round(a_tpage), round(a_clut));
    v_lim = ivec4(round(a_limits));
    v_mode = ivec4(int(round(a_depth)), int(round(a_raw)), semi & 7, semi >> 3);
    // The depth code: 1 none, 2 a 3D primitive without depth, -(z + 65536 cp) for z up to
    // 65535, above that the bits of z + 2 with cp in bit 1.
    float a = a_col.a, sz = 0.0, cp = 0.0, zn = 0.0, wz = 1.0;
    if (a < 0.0) {
        sz = -a;
        if (sz >= 65536.0) { cp = 1.0; sz -= 65536.0; }
    } else if (a > 1.5) {
        uint bits = floatBitsToUint(a);
        cp = float((bits >> 1) & 1u);
        sz = uintBitsToFloat(bits & ~7u) - 2.0;
    }
    if (sz > 0.5) {
        zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
        if (cp > 0.5 && !(a_q > 0.0)) wz = sz / 1024.0;
    }
    v_pcol = a_col.rgb;
    v_cpc = cp > 0.5 && sz > 0.5 ? 1 : 0;
    v_misc = ivec4(int(round(a_twin)), int(round(a_filter)), int(round(a_hd_mode)), a > 1.5 || sz > 0.5 ? 1 : 0);
    v_hd = a_hd_source;
    v_persp = a_q > 0.0 || v_cpc != 0 ? 1 : 0;
    float x = a_pos.x;
    if (u_xscale < 0.0) {
        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;
        if (x < l) x = l + (x - l) * s;
        else if (x > r) x = r + (x - r) * s;
    } else {
        x = (x - u_xcenter) * u_xscale + u_xcenter;
    }
    float w = a_q > 0.0 ? 1.0 / a_q : wz;
    gl_Position = vec4(((x + u_shift + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + u_shift) / 256.0 - 1.0) * w, zn * w,
                       w);
}
)";

/* The derivatives are taken first, since they are undefined after non-uniform branches. Each
   sampling path then leaves a colour in 0..31 steps in k, or an 8-bit one in hk, and the texel's
   bit 15 in stp, which the later passes test; a texel of 0 is transparent. Modulation example: k
   20 with shade 64 gives 20 * 8 / 16 = 10; dithered, the product is 80, so a -4 cell gives 9 and a
   +3 cell 10. The lod loop lowers kk until n * kk * kk is at most 64: n 4 allows kk 4.
   blend_factor is the second source of dual-source blending. */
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
noperspective in vec2 v_auv;
smooth in vec2 v_puv;
noperspective in vec3 v_col;
smooth in vec3 v_pcol;
flat in int v_cpc;
noperspective in vec2 v_npos;
flat in ivec4 v_tex;
flat in ivec4 v_lim;
flat in ivec4 v_mode;
flat in ivec4 v_misc;
flat in vec4 v_hd;
flat in int v_persp;
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend_factor;
const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0, -3.0, 1.0, -4.0, 0.0, 3.0, -1.0,
                                     2.0, -2.0);

bool windowed() { return (v_misc.x & 1023) != 0; }

// Wrap to the page, then the texture window, or without one the sampling limits.
ivec2 address(ivec2 uv) {
    uv &= 255;
    if (windowed()) {
        ivec2 m = ivec2(v_misc.x & 31, (v_misc.x >> 5) & 31) * 8;
        ivec2 o = ivec2((v_misc.x >> 10) & 31, (v_misc.x >> 15) & 31) * 8;
        return (uv & ~m) | (o & m);
    }
    return clamp(uv, v_lim.xy, v_lim.zw);
}

uint word_at(usampler2D s, ivec2 p) { return texelFetch(s, ivec2(p.x & 1023, p.y & 511), 0).r; }

// The raw 16-bit texel at an addressed coordinate: 4- and 8-bit pages index the palette row.
uint fetch(ivec2 uv) {
    ivec2 page = v_tex.xy;
    if (v_mode.x == 0) {
        uint w = word_at(u_vram, page + ivec2(uv.x >> 2, uv.y));
        return word_at(u_palette, v_tex.zw + ivec2(int((w >> uint((uv.x & 3) * 4)) & 15u), 0));
    }
    if (v_mode.x == 1) {
        uint w = word_at(u_vram, page + ivec2(uv.x >> 1, uv.y));
        return word_at(u_palette, v_tex.zw + ivec2(int((w >> uint((uv.x & 1) * 8)) & 255u), 0));
    }
    return word_at(u_vram, page + uv);
}

// The stable fetch: the integer coordinate kept inside the limits first, so a footprint left of
// the first texel cannot wrap to the last.
uint fetch_stable(ivec2 uv) {
    if (!windowed()) uv = clamp(uv, v_lim.xy, v_lim.zw);
    return fetch(address(uv));
}

vec3 channels(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }
float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Bilinear over opaque texels: the nearest texel is the base, its three neighbours toward the
// sample's quadrant weigh by their bilinear weights times opacity.
bool bilinear(vec2 uv, bool stable, out vec3 k, out float stp) {
    ivec2 i = ivec2(floor(uv));
    ivec2 f = ivec2((uv - vec2(i)) * 256.0);
    ivec2 n = ivec2(f.x < 128 ? i.x - 1 : i.x + 1, f.y < 128 ? i.y - 1 : i.y + 1);
    vec2 w = vec2(min(abs(f - 128), ivec2(128))) / 256.0;
    uint t0 = stable ? fetch_stable(i) : fetch(address(i));
    if (t0 == 0u) return false;
    uint t1 = stable ? fetch_stable(ivec2(n.x, i.y)) : fetch(address(ivec2(n.x, i.y)));
    uint t2 = stable ? fetch_stable(ivec2(i.x, n.y)) : fetch(address(ivec2(i.x, n.y)));
    uint t3 = stable ? fetch_stable(n) : fetch(address(n));
    vec4 wt = vec4((1.0 - w.x) * (1.0 - w.y), w.x * (1.0 - w.y), (1.0 - w.x) * w.y, w.x * w.y);
    uvec4 t = uvec4(t0, t1, t2, t3);
    float sum = 0.0, m = 0.0;
    vec3 c = vec3(0.0);
    for (int j = 0; j < 4; ++j) {
        float x = t[j] == 0u ? 0.0 : wt[j];
        if (stable && (t[j] & 0x8000u) != (t0 & 0x8000u)) x = 0.0;
        sum += x;
        c += channels(t[j]) * x;
        if ((t[j] & 0x8000u) != 0u) m += x;
    }
    k = c / sum;
    stp = m / sum >= 0.5 ? 1.0 : 0.0;
    return true;
}

float dist(uint a, uint b) {
    vec3 d = (channels(a) - channels(b)) / 31.0;
    float y = luma(d), u = -0.169 * d.r - 0.331 * d.g + 0.5 * d.b, v = 0.5 * d.r - 0.419 * d.g - 0.081 * d.b;
    float r = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v);
    if ((a == 0u) != (b == 0u)) r += 64.0;
    return r;
}

// A replacement image's alpha and colour as 8-bit integers.
ivec4 rgba8(vec4 t) { return ivec4(t * 255.0 + 0.5); }

void main() {
    vec2 uv = v_persp != 0 ? v_puv : v_auv;
    vec2 dx = dFdx(uv), dy = dFdy(uv);
#ifdef TEX_PLAIN
    const int filter_mode = 0;
    const bool lod = false;
#else
    int filter_mode = v_misc.y & 15;
    bool lod = (v_misc.y & 16) != 0;
#endif
    uint base = fetch(address(ivec2(floor(uv))));
#ifdef TEX_PLAIN
    const int hd_kind = 0;
#else
    int hd_kind = v_misc.z;
#endif
    bool hd_rgb = false; // the colour is the replacement's 8-bit one (hk), not 5-bit steps (k)
    vec3 hk = vec3(0.0);
    vec3 k;
    float stp;
    if (hd_kind != 0) {
        // The replacement spans the native texels v_hd.xy .. v_hd.xy + v_hd.zw; the window or
        // the limits apply to the native coordinate first.
        vec2 size = vec2(textureSize(u_hd_texture, 0));
        vec2 org = v_hd.xy, ext = max(v_hd.zw, vec2(1.0));
        ivec2 top = ivec2(size) - 1;
        vec2 near = (vec2(address(ivec2(floor(uv)))) + fract(uv) - org) / ext * size;
        if (hd_kind == 5) {
            // Palette indices in red: n x n nearest taps over the footprint through the live
            // palette; fewer than half of them hitting is a cut-out.
            vec2 fp = vec2(abs(dx.x) + abs(dy.x), abs(dx.y) + abs(dy.y)) / ext * size;
            int n = clamp(int(ceil(max(fp.x, fp.y))), 1, 4);
            vec3 acc = vec3(0.0);
            float hits = 0.0;
            stp = 0.0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    vec2 p = near + ((vec2(float(i), float(j)) + 0.5) / float(n) - 0.5) * fp;
                    ivec4 t = rgba8(texelFetch(u_hd_texture, clamp(ivec2(floor(p)), ivec2(0), top), 0));
                    if (t.a < 128) continue;
                    uint w = word_at(u_palette, v_tex.zw + ivec2(t.r, 0));
                    if (w == 0u) continue;
                    if (hits == 0.0) stp = (w & 0x8000u) != 0u ? 1.0 : 0.0;
                    acc += channels(w);
                    hits += 1.0;
                }
            if (hits * 2.0 < float(n * n)) discard;
            k = acc / hits;
        } else {
            vec4 t;
            if (filter_mode != 0 && !windowed() && all(greaterThanEqual(uv, vec2(0.0))) &&
                all(lessThanEqual(uv, vec2(256.0)))) {
                // Filtered, kept half a replacement texel inside the limits.
                vec2 lo = (vec2(v_lim.xy) - org) / ext * size + 0.5;
                vec2 hi = max((vec2(v_lim.zw) + 1.0 - org) / ext * size - 0.5, lo);
                vec2 p = clamp((uv - org) / ext * size, lo, hi);
                t = textureGrad(u_hd_texture, p / size, dx / ext, dy / ext);
            } else {
                t = texelFetch(u_hd_texture, clamp(ivec2(floor(near)), ivec2(0), top), 0);
            }
            ivec4 b = rgba8(t);
            if (hd_kind == 1) {
                if (b.a == 0 || base == 0u) discard;
                stp = (base & 0x8000u) != 0u ? 1.0 : 0.0;
            } else if (hd_kind == 2) {
                if (b.a < 128) discard;
                stp = 0.0;
            } else if (hd_kind == 4) {
                if (b.a == 0) discard;
                stp = b.a < 255 ? 1.0 : 0.0;
            } else {
                stp = b.a <= 242 ? 1.0 : 0.0;
                if (b == ivec4(0) || (stp < 0.5 && b.rgb == ivec3(0))) discard;
            }
            hd_rgb = true;
            hk = t.rgb;
            k = vec3(0.0);
        }
    } else if (filter_mode == 1) {
        if (!bilinear(uv + u_shift, false, k, stp)) discard;
    } else if (filter_mode == 2) {
        if (base == 0u) discard;
        stp = (base & 0x8000u) != 0u ? 1.0 : 0.0;
        vec2 ddx = dx, ddy = dy;
        float lx = length(ddx), ly = length(ddy);
        if (lx > 8.0) ddx *= 8.0 / lx;
        if (ly > 8.0) ddy *= 8.0 / ly;
        int nx = clamp(int(ceil(length(ddx))), 1, 4), ny = clamp(int(ceil(length(ddy))), 1, 4);
        vec2 p = uv + u_shift;
        vec3 acc = vec3(0.0);
        float cnt = 0.0;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                vec2 o = ((float(i) + 0.5) / float(nx) - 0.5) * ddx + ((float(j) + 0.5) / float(ny) - 0.5) * ddy;
                vec3 c;
                float s;
                if (bilinear(p + o, true, c, s) && s == stp) {
                    acc += c;
                    cnt += 1.0;
                }
            }
        k = cnt > 0.0 ? acc / cnt : channels(base);
    } else if (filter_mode == 3) {
        if (base == 0u) discard;
        stp = (base & 0x8000u) != 0u ? 1.0 : 0.0;
        k = channels(base);
        vec2 fp = vec2(abs(dx.x) + abs(dy.x), abs(dx.y) + abs(dy.y));
        if (max(fp.x, fp.y) < 0.5) {
            ivec2 e = ivec2(floor(uv));
            vec2 f = uv - vec2(e);
            ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
            uint E = fetch_stable(e), F = fetch_stable(e + ivec2(s.x, 0)), H = fetch_stable(e + ivec2(0, s.y));
            if (E != F && E != H) {
                uint I = fetch_stable(e + s), B = fetch_stable(e + ivec2(0, -s.y)), C = fetch_stable(e + ivec2(s.x, -s.y));
                uint D = fetch_stable(e + ivec2(-s.x, 0)), G = fetch_stable(e + ivec2(-s.x, s.y));
                uint F4 = fetch_stable(e + ivec2(2 * s.x, 0)), I4 = fetch_stable(e + ivec2(2 * s.x, s.y));
                uint H5 = fetch_stable(e + ivec2(0, 2 * s.y)), I5 = fetch_stable(e + ivec2(s.x, 2 * s.y));
                float we = dist(E, C) + dist(E, G) + dist(I, H5) + dist(I, F4) + 4.0 * dist(H, F);
                float wi = dist(H, D) + dist(H, I5) + dist(F, I4) + dist(F, B) + 4.0 * dist(E, I);
                if (we < wi) {
                    uint P = dist(E, F) <= dist(E, H) ? F : H;
                    if (P != 0u) {
                        vec2 l = vec2(s.x < 0 ? 1.0 - f.x : f.x, s.y < 0 ? 1.0 - f.y : f.y);
                        float wd = max(fp.x + fp.y, 0.001);
                        float a = clamp((l.x + l.y - 1.5) / wd + 0.5, 0.0, 1.0);
                        k = mix(k, channels(P), a);
                    }
                }
            }
        }
    } else {
        if (base == 0u) discard;
        stp = (base & 0x8000u) != 0u ? 1.0 : 0.0;
        k = channels(base);
    }
    if (lod && hd_kind == 0) {
        float lx = length(dx), ly = length(dy);
        float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
        if (major > 1.0) {
            vec2 dmaj = lx >= ly ? dx : dy, dmin = lx >= ly ? dy : dx;
            if (length(dmaj) < 1e-6) dmaj = vec2(1.0, 0.0);
            if (length(dmin) < 1e-6) dmin = vec2(0.0, 1.0);
            int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
            float box = max(minor, major / float(n));
            int kk = clamp(int(ceil(box)), 1, 8);
            while (kk > 1 && n * kk * kk > 64) --kk;
            vec2 amaj = normalize(dmaj) * box, amin = normalize(dmin) * box;
            vec3 acc = vec3(0.0);
            float cnt = 0.0;
            uint stp_bit = stp > 0.5 ? 0x8000u : 0u;
            for (int c = 0; c < n; ++c) {
                vec2 centre = uv + dmaj * ((float(c) + 0.5) / float(n) - 0.5);
                for (int j = 0; j < kk; ++j)
                    for (int i = 0; i < kk; ++i) {
                        vec2 p = centre + amaj * ((float(i) + 0.5) / float(kk) - 0.5) +
                                 amin * ((float(j) + 0.5) / float(kk) - 0.5);
                        uint t = fetch_stable(ivec2(floor(p)));
                        if (t == 0u || (t & 0x8000u) != stp_bit) continue;
                        acc += channels(t);
                        cnt += 1.0;
                    }
            }
            if (cnt > 0.0) k = acc / cnt;
        }
    }
    int mode = v_mode.z;
    if (u_bcls != 0) {
        bool additive = mode == 2 || mode == 4;
        if (u_bcls == 1 && !(v_misc.w != 0 || (stp > 0.5 && additive))) discard;
        if (u_bcls == 2 && stp > 0.5 && mode != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp > 0.5) discard;
    if (u_semipass == 2 && stp < 0.5) discard;
    // Modulation in the 5-bit steps of the software rasteriser (texel x colour / 16, the neutral
    // colour 128 leaving the texel as it is); dithering works on the 8-bit product.
    // A replacement's colour is modulated as it is (x 2, clamped), unquantised unless dithered.
    vec3 shade = v_cpc != 0 ? v_pcol : v_col;
    vec3 c8 = floor(shade * 255.0 + 0.5);
    bool dith = u_dither != 0 && v_mode.w != 0;
    vec3 outk = vec3(0.0);
    vec3 col;
    if (hd_rgb) {
        vec3 m = v_mode.y != 0 ? hk : min(hk * shade * 2.0, vec3(1.0));
        if (dith) {
            ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_npos))) & 3;
            outk = clamp(floor((m * 255.0 + kDither[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);
        }
        col = dith ? (u_accurate != 0 ? outk * 8.0 / 255.0 : outk / 31.0) : m;
    } else {
        if (dith) {
            vec3 m8 = v_mode.y != 0 ? k * 8.0 : min(k * 8.0 * c8 / 128.0, vec3(255.0));
            ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_npos))) & 3;
            outk = clamp(floor((m8 + kDither[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);
        } else {
            outk = v_mode.y != 0 ? k : min(floor(k * floor(c8 / 8.0) / 16.0), vec3(31.0));
        }
        col = u_accurate != 0 ? outk * 8.0 / 255.0 : outk / 31.0;
    }
    // Blending keeps the surface on 5-bit steps where the console's arithmetic floors: B/2 + F/2
    // by exact halves (a half step left over floors away at every later read), F/4 floored
    // before it is added.
    float factor = 0.0;
    if (mode != 0 && stp > 0.5) {
        vec3 quarter = floor(outk / 4.0);
        quarter = u_accurate != 0 ? quarter * 8.0 / 255.0 : quarter / 31.0;
        if (hd_rgb && !dith) quarter = col * 0.25;
        if (u_semimode == 4) {
            if (mode == 1) {
                col *= 0.5;
                factor = 0.5;
            } else if (mode == 4) {
                col = quarter;
                factor = 1.0;
            } else if (mode == 2) {
                factor = 1.0;
            }
        } else if (u_semimode == 3) {
            col = quarter;
        }
    }
    frag = vec4(col, (stp > 0.5 || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(factor);
}
)";

/* Maps a position in native VRAM pixels onto a target that covers the whole 1024x512 image: x 0
   goes to -1, 512 to 0 and 1024 to 1, and y does the same over 512 rows. Dividing by fixed halves
   keeps the mapping independent of the target's resolution, so the viewport alone decides the
   scale. u_shift is added to both axes in native pixels, before the division, so its effect in
   target pixels grows with the scale. With w at 1 there is no perspective division to account for. */
static const char kBlitVs[] = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

/* The same mapping as kBlitVs, but for a target whose horizontal extent is not fixed: u_xhalf is
   half its width in native pixels and u_xoff moves the picture sideways within it. With u_xoff 64
   and u_xhalf 256, x 192 lands on (192 + 64) / 256 - 1 = 0, the centre; with 0 and 512 the result
   equals kBlitVs. u_xhalf must not be zero. The x formula matches kGeoVs and kTexVs at u_xscale 1,
   so blits line up with geometry drawn with the same uniforms; a change to one has to be made in
   all three. Rows still span 512. */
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

/* Lets a fragment through only where the source's alpha, which holds the mask bit, is at least
   0.5, the threshold kBlitFs and kPackFs use as well. What matters is which fragments survive, as
   a stencil update happens only for those; the colour is a constant zero, so colour writes must be
   masked off wherever the target's picture has to stay. u_off is the target position of the
   source's origin: with (100, 32), target pixel (110, 40) reads texel (10, 8). The fetch is one to
   one, without scaling or clamping, so the drawn area must stay inside the source, outside which
   texelFetch gives undefined values. */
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
