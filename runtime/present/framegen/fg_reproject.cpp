// Depth reprojection: a generated frame made by warping the finished real pictures instead of
// drawing them again. A raster built from the recorded primitives gives each pixel its inverse
// depth, its class and its view; a grid of one cell per native pixel moves the newer picture back
// to the generated time (and the older one forward into the holes); a resolve puts the pixels
// that must not move back. The real pictures come from two snapshot slots the flip handling
// fills. Render thread, context current.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "fg_internal.h"
#include "gl_rth.h"

u8 *s_rp_needle;
u64 s_rp_needle_n, s_rp_needle_cap;
u8 s_fg_replay_objects_only, s_fg_reprojected_now;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kFarIz = 0.000001f; // class 4: treated as infinitely far

// [SECTION] Programs ---------------------------------------------------------------------------

// The raster: x, y in raster pixels, inverse depth, class; the view as attribute 1.
const char kRasterVs[] = R"(#version 330 core
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
noperspective out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    float iz = a_v.z;
    float d = iz > 0.0 ? clamp((1.0 / iz) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, 2.0 * d - 1.0, 1.0);
    v_iz = iz;
    v_cls = a_v.w;
    v_view = a_view;
}
)";
const char kRasterFs[] = R"(#version 330 core
noperspective in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";

// A grid point warped: whether it can move, its view, place and depth; and the verdict of the
// cell whose corner (0,1) the point is (it moves when all four corners can, in one view, none
// stretched beyond 1.5 pixels), from corners each stage fetches its own way. Shared by the
// passes and the vertex-stage reference the tests compare them with, so both evaluate the same
// text.
const char kWarpPoint[] = R"(uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
bool warp(ivec2 g, out int view, out vec2 pos, out float depth) {
    vec2 p = vec2(g);
    vec4 t = texelFetch(u_z, clamp(ivec2(p * u_zs), ivec2(0), ivec2(u_zsize) - 1), 0);
    int cls = int(t.g + 0.5);
    view = clamp(int(t.b + 0.5), 0, 3);
    vec4 V = u_view[view];
    float Z = t.r > 0.0 ? 1.0 / t.r : 1.0;
    vec2 rel = p - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Q = vec3(dot(u_M[3 * view].xyz, P) + u_M[3 * view].w, dot(u_M[3 * view + 1].xyz, P) + u_M[3 * view + 1].w,
                  dot(u_M[3 * view + 2].xyz, P) + u_M[3 * view + 2].w);
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    pos = vec2(V.z * Q.x / Q.z + V.x, V.z * Q.y / Q.z + V.y) + u_ox;
    depth = clamp(Q.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    return (cls == 1 || cls == 4) && t.r > 0.0;
}
)";
const char kCellVerdict[] = R"(bool corner(ivec2 g, out int view, out vec2 pos);
bool cell_bad(ivec2 g, int gw, bool moves, int view, vec2 at) {
    ivec2 base = g - ivec2(0, 1);
    bool bad = true;
    if (moves && base.y >= 0 && base.x < gw - 1) {
        vec2 pos[4];
        bad = false;
        for (int i = 0; i < 4; ++i) {
            int v;
            if (i == 2) pos[i] = at, v = view;
            else if (!corner(base + ivec2(i & 1, i >> 1), v, pos[i])) bad = true;
            if (v != view) bad = true;
        }
        float longest = max(max(distance(pos[0], pos[1]), distance(pos[0], pos[2])),
                            max(distance(pos[1], pos[3]), distance(pos[2], pos[3])));
        if (longest > 1.5) bad = true;
    }
    return bad;
}
)";

// The point pass: one fragment per grid point of a (w + 1) x (h + 1) target, each warped once
// (place, depth, and its view or -1 when it cannot move), on every rasteriser thread.
const char kPointMain[] = R"(out vec4 o;
void main() {
    int view;
    vec2 pos;
    float depth;
    bool moves = warp(ivec2(gl_FragCoord.xy), view, pos, depth);
    o = vec4(pos, depth, moves ? float(view) : -1.0);
}
)";

// The cell pass: each grid point's final place and depth (its own when it cannot move, at depth
// 1) and the verdict of the cell it provokes, from the warped points.
const char kCellMain[] = R"(uniform sampler2D u_pts;
uniform vec2 u_grid;
out vec4 o;
bool corner(ivec2 g, out int view, out vec2 pos) {
    vec4 c = texelFetch(u_pts, g, 0);
    pos = c.xy;
    view = int(c.w);
    return c.w >= 0.0;
}
void main() {
    ivec2 g = ivec2(gl_FragCoord.xy);
    vec4 me = texelFetch(u_pts, g, 0);
    bool moves = me.w >= 0.0;
    bool bad = cell_bad(g, int(u_grid.x), moves, int(me.w), me.xy);
    o = moves ? vec4(me.xyz, bad ? 1.0 : 0.0) : vec4(vec2(g), 1.0, 1.0);
}
)";

// The warp grid: one vertex per grid point, six indices per cell that moves (two triangles,
// corners (0,0), (1,0), (0,1) and (1,0), (1,1), (0,1)), the points' places from the cell pass.
// The place is passed on only for the grid's debug colours: each value interpolated costs the
// set-up of every triangle.
const char kWarpVs[] = R"(layout(location = 0) in vec4 a_p;
uniform vec2 u_grid;
uniform vec2 u_size;
out vec2 v_src;
#ifdef GRID_COLOURS
out vec2 v_pos;
#endif
void main() {
    int gw = int(u_grid.x);
    ivec2 g = ivec2(gl_VertexID % gw, gl_VertexID / gw);
    v_src = vec2(g);
#ifdef GRID_COLOURS
    v_pos = a_p.xy;
#endif
    gl_Position = vec4(a_p.xy / u_size * 2.0 - 1.0, 2.0 * a_p.z - 1.0, 1.0);
}
)";
const char kWarpFsHead[] = R"(uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
#ifdef GRID_COLOURS
in vec2 v_pos;
#endif
out vec4 o;
)";
const char kWarpFsMain[] = R"(void main() {
    o = texture(u_src, (u_srcorg + v_src) * u_S / vec2(textureSize(u_src, 0)));
#ifdef GRID_COLOURS
    if (u_dbg == 1) o = vec4(fract(v_pos / 32.0), 0.5, 1.0);
#endif
}
)";
const char kGridColours[] = "#define GRID_COLOURS\n";

// Tests: the whole warp in the vertex stage over every cell, the bad ones discarded, which the
// passes above must match to the bit.
const char kWarpRefMain[] = R"(uniform vec2 u_grid;
uniform vec2 u_size;
flat out int v_bad;
out vec2 v_src;
out vec2 v_pos;
bool corner(ivec2 g, out int view, out vec2 pos) {
    float z;
    return warp(g, view, pos, z);
}
void main() {
    int gw = int(u_grid.x);
    ivec2 g = ivec2(gl_VertexID % gw, gl_VertexID / gw);
    int view;
    vec2 at;
    float d;
    bool moves = warp(g, view, at, d);
    bool bad = cell_bad(g, gw, moves, view, at);
    if (!moves) {
        at = vec2(g);
        d = 1.0;
    }
    v_bad = bad ? 1 : 0;
    v_src = vec2(g);
    v_pos = at;
    gl_Position = vec4(at / u_size * 2.0 - 1.0, 2.0 * d - 1.0, 1.0);
}
)";
const char kWarpRefFsMain[] = R"(in vec2 v_pos;
flat in int v_bad;
void main() {
    if (v_bad != 0) discard;
    o = texture(u_src, (u_srcorg + v_src) * u_S / vec2(textureSize(u_src, 0)));
    if (u_dbg == 1) o = vec4(fract(v_pos / 32.0), 0.5, 1.0);
}
)";

// Shader source from pieces, after the version line.
std::string glsl(std::initializer_list<const char *> pieces) {
    std::string s = "#version 330 core\n";
    for (const char *p : pieces)
        s += p;
    return s;
}

// The resolve: one triangle over the viewport; what must not move is put back.
const char kResolveVs[] = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
const char kResolveFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 o;
void main() {
    vec2 pix = gl_FragCoord.xy - u_org;
    vec2 p = pix / u_S;
    vec4 t = texelFetch(u_z, clamp(ivec2(2.0 * p), ivec2(0), ivec2(u_zsize) - 1), 0);
    int cls = int(t.g + 0.5);
    ivec2 at = ivec2(pix + u_srcorg * u_S);
    if (u_dbg == 2) {
        o = vec4(cls == 1 ? 0.0 : 1.0, cls == 2 ? 1.0 : 0.0, cls == 3 ? 1.0 : (cls == 0 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (cls == 3) o = u_has_prev != 0 ? texelFetch(u_prev, at, 0) : texelFetch(u_src, at, 0);
    else if (cls == 0) o = texelFetch(u_src, at, 0);
    else discard;
}
)";

struct Raster {
    GLuint fbo, tex, rb;
    int w, h;
};

// Snapshot slots: the displayed picture of a real frame at its scale (li: its layer, -1 none).
GLuint s_rp_ls_fbo[2], s_rp_ls_tex[2];
int s_rp_ls_li[2] = {-1, -1}, s_rp_ls_S[2], s_rp_ls_w[2], s_rp_ls_h[2];
int s_rp_ls_new; // the slot written last

Raster s_rp_z, s_rp_z2; // the newer and the older frame's rasters
Raster s_rp_pts, s_rp_cells; // the warped grid points, then each point's place and cell verdict
GLuint s_rp_zprog, s_rp_wprog, s_rp_rprog, s_rp_pprog, s_rp_cprog, s_rp_vao, s_rp_vbo, s_rp_evao;
// The two warps' grids (the primary frame's and the hole fill's): vertex array, the points'
// places and the moving cells' indices, with room for s_rp_grid_w x s_rp_grid_h cells.
GLuint s_rp_gvao[2], s_rp_gvbo[2], s_rp_gibo[2];
int s_rp_grid_w, s_rp_grid_h;
u8 *s_rp_sten; // the primary warp's stencil, read back
u64 s_rp_stencap;
u32 *s_rp_holes; // summed-area table of the native pixels holding a pixel the primary warp left empty
u64 s_rp_holecap;
GLuint s_rp_xprog; // tests: the warp wholly in the vertex stage
int s_rp_reference;
u64 s_rp_key, s_rp_key2;
u64 s_rp_zn_new, s_rp_zn_old; // vertices of each raster's mesh

float *s_rp_v; // mesh: x, y, inverse depth, class, view per vertex
u64 s_rp_vcap; // floats
struct VertexMapEntry {
    u32 key;
    u8 kind;
    i8 view;
};
VertexMapEntry *s_rp_vm;
u64 s_rp_vmcap;
float *s_rp_pz; // depth-scale samples
u64 s_rp_pzcap;

int s_rp_dbg, s_rp_noprev;
double s_rp_cover_margin = 1.0 / 64; // how far outside an edge a pixel centre stays uncovered
int s_rp_fail_program;               // tests: the warp program does not build

struct {
    GLint z_size;
    GLint p_z, p_zsize, p_zs, p_ox, p_view, p_M, p_dbias, c_pts, c_grid;
    GLint w_grid, w_size, w_src, w_srcorg, w_S, w_dbg;
    GLint r_src, r_z, r_prev, r_has_prev, r_zsize, r_org, r_srcorg, r_S, r_dbg;
} u;

struct Centre {
    float x, y, h, valid;
};

void delete_raster(Raster &r) {
    if (r.fbo) p_glDeleteFramebuffers(1, &r.fbo);
    if (r.tex) glDeleteTextures(1, &r.tex);
    if (r.rb) p_glDeleteRenderbuffers(1, &r.rb);
    r = Raster{};
}

// The raster target at w x h; 0 when its framebuffer is incomplete.
int raster_ensure(Raster &r, int w, int h) {
    if (r.fbo && r.w == w && r.h == h) return 1;
    delete_raster(r);
    r.tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    p_glGenRenderbuffers(1, &r.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, r.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&r.fbo, r.tex, r.rb)) {
        delete_raster(r);
        return 0;
    }
    r.w = w, r.h = h;
    fg_cost_cold(fg_cost_ready(), 3);
    return 1;
}

// A grid target of RGBA32F at w x h; 0 when its framebuffer is incomplete.
int grid_target_ensure(Raster &r, int w, int h) {
    if (r.fbo && r.w == w && r.h == h) return 1;
    delete_raster(r);
    r.tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    if (!make_fbo(&r.fbo, r.tex, 0)) {
        delete_raster(r);
        return 0;
    }
    r.w = w, r.h = h;
    return 1;
}

int layer_index(const FgLayer *l) { return l ? int(l - s_fg_l) : -1; }

// The slot holding layer li at the size asked for, the newest first; -1 none.
int slot_of(int li, int S, int w, int h) {
    for (int k = 0; k < 2; ++k) {
        const int s = k == 0 ? s_rp_ls_new : 1 - s_rp_ls_new;
        if (li >= 0 && s_rp_ls_li[s] == li && s_rp_ls_fbo[s] && s_rp_ls_S[s] == S && s_rp_ls_w[s] == w &&
            s_rp_ls_h[s] == h)
            return s;
    }
    return -1;
}

bool keyed(const FgPrim &p) { return p.src[0] || p.src[1] || p.src[2]; }

void bbox(const FgPrim &p, float *w, float *h) {
    *w = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
    *h = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
}

double view_area(const FgCamFit &f, int v) {
    if (v < 0 || v >= 4 || u32(v) >= f.views) return 0;
    const float *r = f.view[v].rect;
    return double(r[2] - r[0]) * double(r[3] - r[1]);
}
bool view_valid(const FgCamFit &f, int v) {
    return v >= 0 && v < 4 && u32(v) < f.views && f.view[v].accepted;
}

// The first valid view of the fit with this area hash; -1 none.
int view_of_area(const FgCamFit &f, u32 area_hash) {
    for (u32 v = 0; v < f.views && v < 4; ++v)
        if (f.view[v].accepted && f.view[v].key == area_hash) return int(v);
    return -1;
}

const u8 *op_at(const FgLayer &l, u32 i, int *op) {
    const u8 *rec = l.ops + l.offs[i];
    u16 head[2];
    std::memcpy(head, rec, 4);
    *op = head[0];
    return rec + 8;
}
i32 rdi(const u8 *p, int i) {
    i32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
bool is_triangle(int op) { return (op >= 9 && op <= 12) || op == 28; }
bool is_rect(int op) { return op >= 13 && op <= 15; }
const FgPrim *prim_of(const FgLayer &l, u32 i) {
    const i32 m = l.map && i < l.map_cap ? l.map[i] : -1;
    return m >= 0 && u32(m) < l.prims.count ? &l.prims.items[m] : nullptr;
}

// The mesh with room for more floats; 0 when it cannot grow.
bool mesh_room(u64 n, u64 more_vertices) {
    if ((n + more_vertices) * 5 <= s_rp_vcap) return true;
    u64 cap = s_rp_vcap;
    void *p = s_rp_v;
    if (!fg_grow(&p, &cap, (n + more_vertices) * 5, 0x50000, sizeof(float))) return false;
    s_rp_v = static_cast<float *>(p);
    s_rp_vcap = cap;
    return true;
}

void put_vertex(u64 &n, float x, float y, float iz, int cls, int view) {
    float *v = s_rp_v + 5 * n++;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = float(cls), v[4] = float(view);
}

// A triangle at the primitive's positions (display-relative plus the offset), raster pixels.
bool push_tri(u64 &n, const FgPrim &p, float xoff, int cls, int view, const float iz[3]) {
    if (!mesh_room(n, 3)) return false;
    for (int k = 0; k < 3; ++k)
        put_vertex(n, (p.x[k] + xoff) * 2, p.y[k] * 2, iz ? iz[k] : 0.0f, cls, view);
    return true;
}

// A rectangle op as a class-0 quad; its words are VRAM x, y, w, h.
bool push_rect_op(u64 &n, const u8 *p, const FgLayer &l, float xoff) {
    const float x = float(rdi(p, 0) - l.dx) + xoff, y = float(rdi(p, 1) - l.dy);
    return rp_push_quad(&n, x * 2, y * 2, (x + float(rdi(p, 2))) * 2, (y + float(rdi(p, 3))) * 2) != 0;
}

// The mesh into the raster: runs of warpable triangles (classes 1 and 4) depth-tested and
// written, the others over whatever lies there.
void draw_mesh(const Raster &r, u64 n) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, r.fbo);
    glViewport(0, 0, r.w, r.h);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    p_glUseProgram(s_rp_zprog);
    p_glUniform2f(u.z_size, float(r.w), float(r.h));
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n * 5 * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
    const u64 tris = n / 3;
    for (u64 t = 0; t < tris;) {
        const auto warpable = [](u64 tri) {
            const float c = s_rp_v[5 * 3 * tri + 3];
            return c == 1.0f || c == 4.0f;
        };
        const bool w = warpable(t);
        u64 e = t + 1;
        while (e < tris && warpable(e) == w)
            ++e;
        glDepthFunc(w ? GL_LESS : GL_ALWAYS);
        glDepthMask(w ? GL_TRUE : GL_FALSE);
        glDrawArrays(GL_TRIANGLES, GLint(3 * t), GLsizei(3 * (e - t)));
        t = e;
    }
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

// [SECTION] GL state -----------------------------------------------------------------------------

// Everything the reprojection changes, as it was before.
struct GlSaved {
    GLint viewport[4], scissor[4];
    GLboolean scissor_on, blend_on, stencil_on, depth_on, depth_mask, colour_mask[4];
    GLint depth_func, stencil_func, stencil_ref, stencil_vmask, stencil_wmask, sfail, dpfail, dppass;
    GLint program, vao, array_buffer, pack_buffer, active_tex, tex[3];
    GLfloat clear_colour[4], clear_depth;
    GLint clear_stencil, pack_alignment;
};

void gl_save(GlSaved &s) {
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    s.scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s.blend_on = glIsEnabled(GL_BLEND);
    s.stencil_on = glIsEnabled(GL_STENCIL_TEST);
    s.depth_on = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    glGetIntegerv(GL_STENCIL_FUNC, &s.stencil_func);
    glGetIntegerv(GL_STENCIL_REF, &s.stencil_ref);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.stencil_vmask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &s.stencil_wmask);
    glGetIntegerv(GL_STENCIL_FAIL, &s.sfail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.dpfail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.dppass);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.pack_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_tex);
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex[i]);
    }
    p_glActiveTexture(GLenum(s.active_tex));
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear_colour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clear_depth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s.clear_stencil);
    glGetIntegerv(GL_PACK_ALIGNMENT, &s.pack_alignment);
}

void enable(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }

void gl_restore(const GlSaved &s) {
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, GLuint(s.tex[i]));
    }
    p_glActiveTexture(GLenum(s.active_tex));
    p_glBindVertexArray(GLuint(s.vao));
    p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.array_buffer));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(s.pack_buffer));
    p_glUseProgram(GLuint(s.program));
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    enable(GL_SCISSOR_TEST, s.scissor_on);
    enable(GL_BLEND, s.blend_on);
    enable(GL_STENCIL_TEST, s.stencil_on);
    enable(GL_DEPTH_TEST, s.depth_on);
    glDepthMask(s.depth_mask);
    glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    glDepthFunc(GLenum(s.depth_func));
    glStencilFunc(GLenum(s.stencil_func), s.stencil_ref, GLuint(s.stencil_vmask));
    glStencilMask(GLuint(s.stencil_wmask));
    glStencilOp(GLenum(s.sfail), GLenum(s.dpfail), GLenum(s.dppass));
    glClearColor(s.clear_colour[0], s.clear_colour[1], s.clear_colour[2], s.clear_colour[3]);
    glClearDepth(s.clear_depth);
    glClearStencil(s.clear_stencil);
    glPixelStorei(GL_PACK_ALIGNMENT, s.pack_alignment);
}

double ms_since(u64 t0) { return double(host_now_ns_rthf() - t0) / 1e6; }

} // namespace

// [SECTION] Resources ----------------------------------------------------------------------------

void rp_program_fail_for_test(int on) { s_rp_fail_program = on; }
void rp_warp_in_vertex_stage_for_test(int on) { s_rp_reference = on; }

int rp_resources(void) {
    if (s_rp_wprog) return 1;
    FgCost *cost = fg_cost_ready(); // also stores the method in it
    fg_cost_cold(cost, 4);
    s_rp_rprog = build_program_ex(kResolveVs, kResolveFs, 0);
    s_rp_zprog = build_program_ex(kRasterVs, kRasterFs, 0);
    s_rp_pprog = build_program_ex(kResolveVs, glsl({kWarpPoint, kPointMain}).c_str(), 0);
    s_rp_cprog = build_program_ex(kResolveVs, glsl({kCellVerdict, kCellMain}).c_str(), 0);
    const char *dbg = std::getenv("PSX_RP_DEBUG");
    char *end = nullptr;
    const long d = dbg && *dbg ? std::strtol(dbg, &end, 10) : 0;
    s_rp_dbg = dbg && *dbg && end && !*end && d >= 0 && d <= 2 ? int(d) : 0;
    const char *colours = s_rp_dbg == 1 ? kGridColours : "";
    // A snapped vertex moves by at most half a subpixel step each way; GL promises 4 bits.
    GLint bits = 0;
    glGetIntegerv(GL_SUBPIXEL_BITS, &bits);
    s_rp_cover_margin = std::max(1.0 / 64, std::ldexp(1.0, -std::clamp(int(bits), 4, 16)));
    s_rp_wprog = s_rp_fail_program ? 0
                                   : build_program_ex(glsl({colours, kWarpVs}).c_str(),
                                                      glsl({colours, kWarpFsHead, kWarpFsMain}).c_str(), 0);
    if (!s_rp_rprog || !s_rp_zprog || !s_rp_pprog || !s_rp_cprog || !s_rp_wprog || !p_glUniform4fv) {
        rp_free();
        s_fg_reproject.store(0, kRelaxed); // redraw from now on
        return 0;
    }
    const auto at = [](GLuint prog, const char *name) { return p_glGetUniformLocation(prog, name); };
    u.z_size = at(s_rp_zprog, "u_size");
    const GLuint pp = s_rp_pprog, w = s_rp_wprog, r = s_rp_rprog;
    u.p_z = at(pp, "u_z"), u.p_zsize = at(pp, "u_zsize"), u.p_zs = at(pp, "u_zs"), u.p_ox = at(pp, "u_ox");
    u.p_view = at(pp, "u_view"), u.p_M = at(pp, "u_M"), u.p_dbias = at(pp, "u_dbias");
    u.c_pts = at(s_rp_cprog, "u_pts"), u.c_grid = at(s_rp_cprog, "u_grid");
    u.w_grid = at(w, "u_grid"), u.w_size = at(w, "u_size"), u.w_src = at(w, "u_src");
    u.w_srcorg = at(w, "u_srcorg"), u.w_S = at(w, "u_S"), u.w_dbg = at(w, "u_dbg");
    u.r_src = at(r, "u_src"), u.r_z = at(r, "u_z"), u.r_prev = at(r, "u_prev"),
    u.r_has_prev = at(r, "u_has_prev");
    u.r_zsize = at(r, "u_zsize"), u.r_org = at(r, "u_org"), u.r_srcorg = at(r, "u_srcorg"),
    u.r_S = at(r, "u_S");
    u.r_dbg = at(r, "u_dbg");
    const char *np = std::getenv("PSX_RP_NOPREV");
    s_rp_noprev = np && *np && np[0] != '0';
    GLint vao = 0, buf = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buf);
    p_glGenVertexArrays(1, &s_rp_vao);
    p_glGenBuffers(1, &s_rp_vbo);
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(uintptr_t(16)));
    p_glGenVertexArrays(1, &s_rp_evao);
    p_glGenVertexArrays(2, s_rp_gvao);
    p_glGenBuffers(2, s_rp_gvbo);
    p_glGenBuffers(2, s_rp_gibo);
    for (int k = 0; k < 2; ++k) {
        p_glBindVertexArray(s_rp_gvao[k]);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_gvbo[k]);
        p_glEnableVertexAttribArray(0);
        p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        p_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_rp_gibo[k]);
    }
    p_glBindVertexArray(GLuint(vao));
    p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(buf));
    return 1;
}

void rp_free(void) {
    // Without a context the names went with it: only forget them.
    const bool gl = s_ctx && p_glDeleteVertexArrays;
    for (GLuint *p : {&s_rp_zprog, &s_rp_wprog, &s_rp_rprog, &s_rp_pprog, &s_rp_cprog, &s_rp_xprog}) {
        if (gl && *p && p_glDeleteProgram) p_glDeleteProgram(*p);
        *p = 0;
    }
    if (gl) {
        if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
        if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
        if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
        if (s_rp_gvao[0]) p_glDeleteVertexArrays(2, s_rp_gvao);
        if (s_rp_gvbo[0]) p_glDeleteBuffers(2, s_rp_gvbo);
        if (s_rp_gibo[0]) p_glDeleteBuffers(2, s_rp_gibo);
        delete_raster(s_rp_z);
        delete_raster(s_rp_z2);
        delete_raster(s_rp_pts);
        delete_raster(s_rp_cells);
    }
    s_rp_vao = s_rp_evao = s_rp_vbo = 0;
    for (int k = 0; k < 2; ++k)
        s_rp_gvao[k] = s_rp_gvbo[k] = s_rp_gibo[k] = 0;
    s_rp_grid_w = s_rp_grid_h = 0;
    s_rp_z = s_rp_z2 = s_rp_pts = s_rp_cells = Raster{};
    for (int k = 0; k < 2; ++k) {
        if (gl && s_rp_ls_fbo[k]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[k]);
        if (gl && s_rp_ls_tex[k]) glDeleteTextures(1, &s_rp_ls_tex[k]);
        s_rp_ls_fbo[k] = s_rp_ls_tex[k] = 0;
        s_rp_ls_li[k] = -1;
        s_rp_ls_S[k] = s_rp_ls_w[k] = s_rp_ls_h[k] = 0;
    }
    s_rp_ls_new = 0;
    s_rp_key = s_rp_key2 = 0;
    std::free(s_rp_v);
    std::free(s_rp_vm);
    std::free(s_rp_needle);
    std::free(s_rp_pz);
    std::free(s_rp_sten);
    std::free(s_rp_holes);
    s_rp_sten = nullptr, s_rp_holes = nullptr;
    s_rp_stencap = s_rp_holecap = 0;
    s_rp_v = nullptr, s_rp_vm = nullptr, s_rp_needle = nullptr, s_rp_pz = nullptr;
    s_rp_vcap = s_rp_vmcap = s_rp_needle_cap = s_rp_needle_n = s_rp_pzcap = 0;
}

u64 rp_bytes_for_test(void) {
    u64 b = 0;
    for (const Raster *r : {&s_rp_z, &s_rp_z2})
        if (r->fbo) b += u64(r->w) * u64(r->h) * (16 + 4);
    for (const Raster *r : {&s_rp_pts, &s_rp_cells})
        if (r->fbo) b += u64(r->w) * u64(r->h) * 16;
    b += u64(s_rp_grid_w + 1) * u64(s_rp_grid_h + 1) * 16 * 2 + u64(s_rp_grid_w) * u64(s_rp_grid_h) * 24 * 2;
    for (int k = 0; k < 2; ++k)
        if (s_rp_ls_fbo[k]) b += u64(s_rp_ls_w[k]) * u64(s_rp_ls_h[k]) * 4;
    return b;
}

// [SECTION] Real-frame snapshots -----------------------------------------------------------------

void rp_snapshot_take(const FgLayer &newer) {
    const int slot = 1 - s_rp_ls_new;
    s_rp_ls_li[slot] = -1;
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    const int y0 = std::clamp(newer.dy, 0, 512), y1 = std::clamp(newer.dy + newer.dh, 0, 512);
    GLuint src = s_hr_fbo;
    int sx = newer.dx, w = newer.dw;
    if (newer.wide && s_wide_w > 0) {
        src = 0;
        for (int k = 0; k < 4 && !src; ++k)
            if (s_wide_fbo[k] && s_wide_base[k] == newer.dx) src = s_wide_fbo[k];
        if (!src) return;
        sx = 0, w = s_wide_w;
    }
    if (!src || y1 <= y0 || w <= 0) return;
    const int pw = w * S, ph = (y1 - y0) * S;
    if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != pw || s_rp_ls_h[slot] != ph) {
        if (s_rp_ls_fbo[slot]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
        if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
        s_rp_ls_fbo[slot] = s_rp_ls_tex[slot] = 0;
        s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
        s_rp_ls_tex[slot] = make_tex(GL_RGBA8, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
            glDeleteTextures(1, &s_rp_ls_tex[slot]);
            s_rp_ls_tex[slot] = 0;
            if (s_rp_ls_fbo[slot]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
            s_rp_ls_fbo[slot] = 0;
            return;
        }
        s_rp_ls_w[slot] = pw, s_rp_ls_h[slot] = ph;
        fg_cost_cold(fg_cost_ready(), 3);
    }
    gl_flush_batches(GL_SITE_FG_TICK);
    fg_blit2(src, s_rp_ls_fbo[slot], sx * S, y0 * S, 0, 0, pw, ph);
    // Fast widescreen leaves the 4:3 centre to the VRAM surface.
    const int inner = s_wide_w - 2 * s_wide_off;
    if (src != s_hr_fbo && s_wide_fast && s_rths_vp_w < 1 && !s_rths_bg_full && !s_view_enabled && !s_hiw &&
        inner > 0 && 2 * s_wide_off < s_wide_w)
        fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], newer.dx * S, y0 * S, s_wide_off * S, 0, inner * S, ph);
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = layer_index(&newer);
    s_rp_ls_new = slot;
}

int rp_snapshot_holds(int layer) {
    for (int k = 0; k < 2; ++k)
        if (layer >= 0 && s_rp_ls_li[k] == layer && s_rp_ls_fbo[k]) return 1;
    return 0;
}

void rp_snapshot_forget(int layer) {
    for (int k = 0; k < 2; ++k)
        if (s_rp_ls_li[k] == layer) s_rp_ls_li[k] = -1;
}

// [SECTION] Helpers ------------------------------------------------------------------------------

int rp_float_cmp(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int rp_vm_cmp(const void *a, const void *b) {
    const u32 x = static_cast<const VertexMapEntry *>(a)->key,
              y = static_cast<const VertexMapEntry *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

int rp_push_quad(u64 *n, float x0, float y0, float x1, float y1) {
    if (!mesh_room(*n, 6)) return 0;
    const float xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto &p : xy)
        put_vertex(*n, p[0], p[1], 0.0f, 0, 0);
    return 1;
}

double rp_pz_scale(const FgLayer *l) {
    u64 n = 0;
    for (u32 i = 0; i < l->prims.count; ++i) {
        const FgPrim &p = l->prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const float Z = p.v[3 * k + 2], D = p.z[k];
            if (!p.src[k] || !(Z >= 1) || !(D >= 1)) continue;
            if (n == s_rp_pzcap) {
                u64 cap = s_rp_pzcap;
                void *q = s_rp_pz;
                if (!fg_grow(&q, &cap, n + 1, 4096, sizeof(float))) return 1.0;
                s_rp_pz = static_cast<float *>(q);
                s_rp_pzcap = cap;
            }
            s_rp_pz[n++] = Z / D;
        }
    }
    if (n <= 15) return 1.0;
    std::qsort(s_rp_pz, size_t(n), sizeof(float), rp_float_cmp);
    return s_rp_pz[n / 2];
}

int rp_is_car(const FgPrims *prims, u32 index) {
    if (!s_fg_verts || index >= prims->count || index >= s_fg_verts_cap) return 0;
    const FgPrim &p = prims->items[index];
    const FgVertexSource *vs = &s_fg_verts[3 * u64(index)];
    float m[3][9], t[3][3];
    for (int k = 0; k < 3; ++k)
        if (vs[k].kind != FG_KIND_OBJECT || vs[k].view < 0 ||
            !fg_view_affine(&s_fg_fit, vs[k].view, 0.0, m[k], t[k]))
            return 0;
    for (int k = 0; k < 3; ++k) {
        const double X = p.v[3 * k], Y = p.v[3 * k + 1], Z = p.v[3 * k + 2];
        double d2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double q = m[k][3 * c] * X + m[k][3 * c + 1] * Y + m[k][3 * c + 2] * Z + t[k][c];
            d2 += (q - vs[k].partner[c]) * (q - vs[k].partner[c]);
        }
        const double lim = 0.04 * (std::fabs(Z) + 1);
        if (d2 > lim * lim) return 1;
    }
    return 0;
}

// [SECTION] The older raster ---------------------------------------------------------------------

namespace {

const VertexMapEntry *vm_find(u64 n, u32 key) {
    const VertexMapEntry probe{key, 0, 0};
    return static_cast<const VertexMapEntry *>(
        std::bsearch(&probe, s_rp_vm, size_t(n), sizeof *s_rp_vm, rp_vm_cmp));
}

// The older layer's class, view and inverse depths of one triangle.
int older_class(const FgPrim &p, u64 nvm, double Po, double largest, int *view, float iz[3]) {
    const FgCamFit &f = s_fg_fit;
    *view = 0;
    const auto warpable_view = [&](int v) {
        return v >= 0 && v < 4 && view_valid(f, v) && view_area(f, v) >= 0.15 * largest;
    };
    if (!keyed(p)) {
        if (!(p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1)) return 0;
        const int v = view_of_area(f, p.view);
        if (!warpable_view(v)) return 0;
        *view = v;
        for (int k = 0; k < 3; ++k)
            iz[k] = float(1.0 / (double(p.z[k]) * Po));
        return 1;
    }
    int agreed = -1;
    for (int k = 0; k < 3; ++k) {
        if (!p.src[k] || !(p.v[3 * k + 2] >= 1)) return 0;
        int v;
        if (const VertexMapEntry *e = vm_find(nvm, p.src[k])) {
            if (e->kind == FG_KIND_OBJECT) {
                float w, h;
                bbox(p, &w, &h);
                const int a = view_of_area(f, p.view);
                if ((w > 64 || h > 96) && a >= 0) {
                    *view = a;
                    iz[0] = iz[1] = iz[2] = kFarIz;
                    return 4;
                }
                return 2;
            }
            v = e->view;
        } else {
            v = view_of_area(f, p.view);
        }
        if (v < 0 || (agreed >= 0 && v != agreed)) return 0;
        agreed = v;
    }
    if (!warpable_view(agreed)) return 0;
    *view = agreed;
    for (int k = 0; k < 3; ++k)
        iz[k] = 1.0f / p.v[3 * k + 2];
    return 1;
}

} // namespace

int rp_build_older(const FgLayer *newer, const FgLayer *older, float xoff, int zw, int zh, double largest) {
    // The newer frame's vertex sources by key.
    u64 nvm = 0;
    const u64 want = 3 * u64(newer->prims.count);
    if (want > s_rp_vmcap) {
        u64 cap = s_rp_vmcap;
        void *q = s_rp_vm;
        if (!fg_grow(&q, &cap, want, 4096, sizeof *s_rp_vm)) return 0;
        s_rp_vm = static_cast<VertexMapEntry *>(q);
        s_rp_vmcap = cap;
    }
    if (s_fg_verts && s_fg_verts_cap >= newer->prims.count)
        for (u32 i = 0; i < newer->prims.count; ++i)
            for (int k = 0; k < 3; ++k)
                if (const u32 key = newer->prims.items[i].src[k])
                    s_rp_vm[nvm++] =
                        VertexMapEntry{key, s_fg_verts[3 * i + k].kind, s_fg_verts[3 * i + k].view};
    std::qsort(s_rp_vm, size_t(nvm), sizeof *s_rp_vm, rp_vm_cmp);
    if (!raster_ensure(s_rp_z2, zw, zh)) return 0;
    const double Po = rp_pz_scale(older);
    u64 n = 0;
    for (u32 i = 0; i < older->nops; ++i) {
        int op;
        const u8 *payload = op_at(*older, i, &op);
        if (is_rect(op)) {
            if (!push_rect_op(n, payload, *older, xoff)) return 0;
            continue;
        }
        if (!is_triangle(op)) continue;
        const FgPrim *p = prim_of(*older, i);
        if (!p) continue;
        int view;
        float iz[3] = {0, 0, 0};
        const int cls = older_class(*p, nvm, Po, largest, &view, iz);
        if (!push_tri(n, *p, xoff, cls, cls == 1 || cls == 4 ? view : 0, iz)) return 0;
    }
    draw_mesh(s_rp_z2, n);
    s_rp_zn_old = n;
    return 1;
}

// [SECTION] The newer raster ---------------------------------------------------------------------

namespace {

// Pass 1's class of one triangle of the newer layer (index i of its primitives).
int newer_class(const FgLayer &l, u32 i, const Centre *centre, double P, double largest, int *view,
                float iz[3]) {
    const FgCamFit &f = s_fg_fit;
    const FgPrim &p = l.prims.items[i];
    const FgVertexSource *vs =
        s_fg_verts && s_fg_verts_cap >= l.prims.count ? &s_fg_verts[3 * u64(i)] : nullptr;
    const bool needle = s_rp_needle && i < s_rp_needle_n && s_rp_needle[i];
    *view = 0;
    int car = -1;
    const auto qualifies = [&](int k) {
        if (!vs || !(p.v[3 * k + 2] >= 1)) return false;
        if (vs[k].kind == FG_KIND_CAMERA) return true;
        if (vs[k].kind != FG_KIND_OBJECT) return false;
        if (car < 0) car = rp_is_car(&l.prims, i);
        return car == 0;
    };
    const bool q[3] = {qualifies(0), qualifies(1), qualifies(2)};
    int cls = -1, v = -1;
    if (q[0] && q[1] && q[2] && vs[0].view == vs[1].view && vs[1].view == vs[2].view && vs[0].view >= 0 &&
        vs[0].view < 4 && centre[vs[0].view].valid != 0 && view_valid(f, vs[0].view)) {
        cls = 1, v = vs[0].view;
        for (int k = 0; k < 3; ++k)
            iz[k] = 1.0f / p.v[3 * k + 2];
    } else if (!keyed(p) && p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1) {
        const int a = view_of_area(f, p.view);
        if (a >= 0 && centre[a].valid != 0) {
            cls = 1, v = a;
            for (int k = 0; k < 3; ++k)
                iz[k] = float(1.0 / (double(p.z[k]) * P));
        }
    }
    if (cls == 1) {
        if (view_area(f, v) < 0.15 * largest) return needle ? 3 : 0;
        *view = v;
        return 1;
    }
    // The key test.
    int known = -1;
    for (int k = 0; k < 3 && known < 0; ++k)
        if (q[k]) known = vs[k].view;
    if (keyed(p) && (known < 0 || view_area(f, known) >= 0.15 * largest)) {
        float w, h;
        bbox(p, &w, &h);
        if (w <= 64 && h <= 96) return 2;
        int g = known;
        for (int k = 0; k < 3 && g < 0 && vs; ++k)
            if (vs[k].view >= 0) g = vs[k].view;
        if (g >= 0 && g < 4 && view_valid(f, g) && centre[g].valid != 0) {
            *view = g;
            iz[0] = iz[1] = iz[2] = kFarIz;
            return 4;
        }
        return 2;
    }
    return needle ? 3 : 0;
}

// Pass 2 over one layer: what is small and flat keeps its real pixels.
bool small_pass(const FgLayer &l, float xoff, bool is_newer, double largest, u64 &n) {
    for (u32 i = 0; i < l.nops; ++i) {
        int op;
        const u8 *payload = op_at(l, i, &op);
        if (is_rect(op)) {
            if (rdi(payload, 2) <= 160 && rdi(payload, 3) <= 120 && !push_rect_op(n, payload, l, xoff))
                return false;
            continue;
        }
        if (!is_triangle(op)) continue;
        const i32 m = l.map && i < l.map_cap ? l.map[i] : -1;
        if (m < 0 || u32(m) >= l.prims.count) continue;
        const FgPrim &p = l.prims.items[m];
        float w, h;
        bbox(p, &w, &h);
        const double aw = double(p.area[2]) - p.area[0], ah = double(p.area[3]) - p.area[1];
        const bool flat = !keyed(p) && w <= 160 && h <= 120;
        const bool small_area = aw > 0 && ah > 0 && aw * ah < 0.15 * largest;
        if (!flat && !small_area) continue;
        if (is_newer && !keyed(p) && s_rp_needle && u32(m) < s_rp_needle_n && s_rp_needle[m]) continue;
        if (!push_tri(n, p, xoff, 0, 0, nullptr)) return false;
    }
    return true;
}

bool build_newer(const FgLayer &newer, const FgLayer *older, float xoff, const Centre *centre, double largest,
                 u64 &n) {
    const u64 np = newer.prims.count;
    if (np > s_rp_needle_cap) {
        u64 cap = s_rp_needle_cap;
        void *q = s_rp_needle;
        if (!fg_grow(&q, &cap, np, 4096, 1)) return false;
        s_rp_needle = static_cast<u8 *>(q);
        s_rp_needle_cap = cap;
    }
    s_rp_needle_n = 0;
    if (np) fg_hud_match(&newer.prims, older ? &older->prims : nullptr, 24.0f, s_rp_needle);
    s_rp_needle_n = np;
    const double P = rp_pz_scale(&newer);
    s_fg_diag.pz_scale.store(P, kRelaxed);
    n = 0;
    for (u32 i = 0; i < newer.nops; ++i) {
        int op;
        const u8 *payload = op_at(newer, i, &op);
        if (is_rect(op)) {
            if (!push_rect_op(n, payload, newer, xoff)) return false;
            continue;
        }
        if (!is_triangle(op)) continue;
        const i32 m = newer.map && i < newer.map_cap ? newer.map[i] : -1;
        if (m < 0 || u32(m) >= np) continue;
        int view;
        float iz[3] = {0, 0, 0};
        const int cls = newer_class(newer, u32(m), centre, P, largest, &view, iz);
        if (!push_tri(n, newer.prims.items[m], xoff, cls, cls == 1 || cls == 4 ? view : 0, iz)) return false;
    }
    if (newer.valid && !small_pass(newer, xoff, true, largest, n)) return false;
    if (older && older->valid) {
        const float shift = xoff != 0 ? float(older->wide_off - newer.wide_off) : 0.0f;
        if (!small_pass(*older, xoff + shift, false, largest, n)) return false;
    }
    return true;
}

// Both grids' buffers with room for w x h cells: the points' places and the indices.
void grid_room(int w, int h) {
    if (w == s_rp_grid_w && h == s_rp_grid_h) return;
    const u64 points = u64(w + 1) * u64(h + 1), indices = 6 * u64(w) * u64(h);
    for (int k = 0; k < 2; ++k) {
        p_glBindVertexArray(s_rp_gvao[k]);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_gvbo[k]);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(points * 16), nullptr, GL_STREAM_DRAW);
        p_glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices * sizeof(u32)), nullptr, GL_STREAM_DRAW);
    }
    s_rp_grid_w = w, s_rp_grid_h = h;
}

// Whether the cell of corners a, b, c, e (places in native pixels) may cover a pixel centre in
// a native pixel the holes table counts; a margin of a pixel either side keeps it conservative.
bool reaches_hole(const float *pts, u32 a, u32 b, u32 c, u32 e, int w, int h, int S, const u32 *holes) {
    float lo[2], hi[2];
    for (int i = 0; i < 2; ++i) {
        const float p = pts[4 * a + i], q = pts[4 * b + i], r = pts[4 * c + i], t = pts[4 * e + i];
        lo[i] = std::min({p, q, r, t}), hi[i] = std::max({p, q, r, t});
        if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) return true;
    }
    const int size[2] = {w, h};
    int b0[2], b1[2];
    for (int i = 0; i < 2; ++i) {
        const double p0 = std::floor(double(lo[i]) * S) - 1, p1 = std::floor(double(hi[i]) * S) + 1;
        const double last = double(S) * size[i] - 1;
        if (p1 < 0 || p0 > last) return false;
        b0[i] = int(std::max(p0, 0.0)) / S, b1[i] = int(std::min(p1, last)) / S;
    }
    const u64 W = u64(w) + 1;
    const u64 sum = u64(holes[u64(b1[1] + 1) * W + u64(b1[0] + 1)]) - holes[u64(b0[1]) * W + u64(b1[0] + 1)] -
                    holes[u64(b1[1] + 1) * W + u64(b0[0])] + holes[u64(b0[1]) * W + u64(b0[0])];
    return sum != 0;
}

// Whether the triangle of points i, j, k (places in native pixels) may cover the centre of a
// pixel of the target at S pixels a native one: false only when every centre near it lies
// outside one of its edges by more than the rasteriser's snapping and rounding can move it.
bool may_cover(const float *pts, u32 i, u32 j, u32 k, int S) {
    const double kMargin = s_rp_cover_margin;
    const u32 id[3] = {i, j, k};
    double X[3], Y[3];
    for (int n = 0; n < 3; ++n) {
        X[n] = double(pts[4 * id[n]]) * S, Y[n] = double(pts[4 * id[n] + 1]) * S;
        if (!std::isfinite(X[n]) || !std::isfinite(Y[n])) return true;
    }
    const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (std::fabs(area) < 1e-6) return true;
    const double sign = area > 0 ? 1.0 : -1.0;
    double ex[3], ey[3], limit2[3]; // edges, and the squared distance beyond which a centre is out
    for (int n = 0; n < 3; ++n) {
        ex[n] = sign * (X[(n + 1) % 3] - X[n]), ey[n] = sign * (Y[(n + 1) % 3] - Y[n]);
        limit2[n] = kMargin * kMargin * (ex[n] * ex[n] + ey[n] * ey[n]);
    }
    const double x0 = std::min({X[0], X[1], X[2]}), x1 = std::max({X[0], X[1], X[2]});
    const double y0 = std::min({Y[0], Y[1], Y[2]}), y1 = std::max({Y[0], Y[1], Y[2]});
    for (double cy = std::ceil(y0 - 0.5 - kMargin) + 0.5; cy <= y1 + kMargin; cy += 1)
        for (double cx = std::ceil(x0 - 0.5 - kMargin) + 0.5; cx <= x1 + kMargin; cx += 1) {
            bool outside = false;
            for (int n = 0; n < 3 && !outside; ++n) {
                const double f = ex[n] * (cy - Y[n]) - ey[n] * (cx - X[n]);
                outside = f < 0 && f * f > limit2[n];
            }
            if (!outside) return true;
        }
    return false;
}

// The native pixels of the bound target's warp area (S x S pixels each) where the primary warp
// left a pixel empty (stencil 0), as a summed-area table; nullptr when there is none, or no room
// (then every cell is drawn).
const u32 *holes_left(int x, int y, int w, int h, int S, bool *none) {
    *none = false;
    const u64 pw = u64(S) * u64(w), ph = u64(S) * u64(h), W = u64(w) + 1;
    void *q = s_rp_sten;
    if (!fg_grow(&q, &s_rp_stencap, pw * ph, pw * ph, 1)) return nullptr;
    s_rp_sten = static_cast<u8 *>(q);
    q = s_rp_holes;
    if (!fg_grow(&q, &s_rp_holecap, W * (u64(h) + 1), W * (u64(h) + 1), sizeof(u32))) return nullptr;
    s_rp_holes = static_cast<u32 *>(q);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(S * x, S * y, GLsizei(pw), GLsizei(ph), GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s_rp_sten);
    u32 *t = s_rp_holes;
    std::memset(t, 0, W * sizeof(u32));
    for (int by = 0; by < h; ++by) {
        u32 *row = t + u64(by + 1) * W;
        const u32 *above = row - W;
        row[0] = 0;
        u32 run = 0;
        for (int bx = 0; bx < w; ++bx) {
            bool hole = false;
            for (int sy = 0; sy < S && !hole; ++sy) {
                const u8 *p = s_rp_sten + (u64(by) * S + u64(sy)) * pw + u64(bx) * S;
                for (int sx = 0; sx < S; ++sx)
                    hole |= p[sx] == 0;
            }
            run += hole;
            row[bx + 1] = above[bx + 1] + run;
        }
    }
    *none = t[u64(h) * W + u64(w)] == 0;
    return t;
}

// One frame's raster and matrices through the point pass (every grid point warped once) and the
// cell pass (each point's place and its cell's verdict).
void grid_passes(const Raster &z, const float *M, int w, int h) {
    glViewport(0, 0, w + 1, h + 1);
    p_glBindVertexArray(s_rp_evao);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_pts.fbo);
    p_glUseProgram(s_rp_pprog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, z.tex);
    p_glUniform4fv(u.p_M, 12, M);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_cells.fbo);
    p_glUseProgram(s_rp_cprog);
    glBindTexture(GL_TEXTURE_2D, s_rp_pts.tex);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The cell pass's result into grid k's vertex buffer; the draw framebuffer stays bound.
void grid_read(int k, int w, int h) {
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_rp_cells.fbo);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, s_rp_gvbo[k]);
    glReadPixels(0, 0, w + 1, h + 1, GL_RGBA, GL_FLOAT, nullptr);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(draw));
}

// Grid k's index list: only the triangles that can change a pixel, those of cells that move (the
// others would discard every fragment), near a hole for the fill, over a pixel centre. Returns
// the indices to draw, -1 when a buffer cannot be mapped.
GLsizei grid_build(int k, int w, int h, int S, const u32 *holes) {
    const int gw = w + 1;
    const float *pts = nullptr;
    if (!s_rp_reference) {
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, s_rp_gvbo[k]);
        pts = static_cast<const float *>(p_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
        if (!pts) {
            p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            return -1;
        }
    }
    p_glBindVertexArray(s_rp_gvao[k]);
    u32 *const first = static_cast<u32 *>(p_glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY));
    // A cell the size of a pixel covers about one pixel centre, with one of its two triangles:
    // the other is left out. Larger cells' triangles all cover some, so none is looked at.
    const bool sparse = pts && S == 1;
    u32 *o = first;
    if (o)
        for (int cy = 0; cy < h; ++cy) {
            // A cell's verdict rides on its corner (0,1), the last vertex of both its triangles.
            const float *row = pts ? pts + 4 * u64(cy + 1) * u64(gw) : nullptr;
            for (int cx = 0; cx < w; ++cx) {
                if (row && row[4 * cx + 3] != 0.0f) continue;
                const u32 a = u32(cy) * u32(gw) + u32(cx), b = a + 1, c = a + u32(gw), e = c + 1;
                if (holes && !reaches_hole(pts, a, b, c, e, w, h, S, holes)) continue;
                if (!sparse || may_cover(pts, a, b, c, S)) *o++ = a, *o++ = b, *o++ = c;
                if (!sparse || may_cover(pts, b, e, c, S)) *o++ = b, *o++ = e, *o++ = c;
            }
        }
    const bool unmapped = first && p_glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    if (pts) {
        p_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    return unmapped ? GLsizei(o - first) : -1;
}

// Tests: the vertex-stage warp's program and its inputs for one frame.
bool reference_inputs(const Raster &z, const float *M, int zw, int zh, int w, int h, float xoff,
                      const float *views, int S) {
    if (!s_rp_xprog)
        s_rp_xprog = build_program_ex(glsl({kWarpPoint, kCellVerdict, kWarpRefMain}).c_str(),
                                      glsl({kWarpFsHead, kWarpRefFsMain}).c_str(), 0);
    if (!s_rp_xprog) return false;
    const GLuint x = s_rp_xprog;
    const auto at = [x](const char *name) { return p_glGetUniformLocation(x, name); };
    p_glUseProgram(x);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, z.tex);
    p_glUniform1i(at("u_z"), 0);
    p_glUniform1i(at("u_src"), 1);
    p_glUniform4fv(at("u_M"), 12, M);
    p_glUniform1f(at("u_zs"), 2.0f);
    p_glUniform2f(at("u_zsize"), float(zw), float(zh));
    p_glUniform2f(at("u_grid"), float(w + 1), float(h + 1));
    p_glUniform2f(at("u_size"), float(w), float(h));
    p_glUniform2f(at("u_ox"), xoff, 0.0f);
    p_glUniform4fv(at("u_view"), 4, views);
    p_glUniform2f(at("u_srcorg"), 0.0f, 0.0f);
    p_glUniform1f(at("u_S"), float(S));
    p_glUniform1f(at("u_dbias"), 0.0f);
    p_glUniform1i(at("u_dbg"), s_rp_dbg);
    return true;
}

} // namespace

// [SECTION] Reprojection -------------------------------------------------------------------------

int fg_reproject(const FgLayer *newer, const FgLayer *older, double t, GLuint target, int x, int y, int w,
                 int h, int wide_off, int S) {
    if (w < 1 || h < 1 || !newer || !rp_resources()) return 0;
    FgDiag &d = s_fg_diag;
    const FgCamFit &f = s_fg_fit;
    const float xoff = float(wide_off);
    if (S < 1) S = 1;

    // Each view's projection centre from its camera vertices.
    Centre centre[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    {
        double sum[4][3] = {};
        u64 count[4] = {};
        if (s_fg_verts && s_fg_verts_cap >= newer->prims.count)
            for (u32 i = 0; i < newer->prims.count; ++i) {
                const FgPrim &p = newer->prims.items[i];
                for (int k = 0; k < 3; ++k) {
                    const FgVertexSource &vs = s_fg_verts[3 * u64(i) + k];
                    const double X = p.v[3 * k], Y = p.v[3 * k + 1], Z = p.v[3 * k + 2], H = p.h[k];
                    if (vs.kind != FG_KIND_CAMERA || vs.view < 0 || vs.view > 3 || !(Z >= 1) || !(H > 0))
                        continue;
                    sum[vs.view][0] += p.x[k] - H * X / Z;
                    sum[vs.view][1] += p.y[k] - H * Y / Z;
                    sum[vs.view][2] += H;
                    ++count[vs.view];
                }
            }
        for (int v = 0; v < 4; ++v)
            if (count[v])
                centre[v] = Centre{float(sum[v][0] / double(count[v])), float(sum[v][1] / double(count[v])),
                                   float(sum[v][2] / double(count[v])), 1.0f};
    }
    double largest = 0;
    for (u32 v = 0; v < f.views && v < 4; ++v)
        largest = std::max(largest, view_area(f, int(v)));

    GlSaved saved;
    gl_save(saved);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    const auto fail = [&]() {
        gl_restore(saved);
        d.reproject_fallback.fetch_add(1, kRelaxed);
        return 0;
    };

    const int li = layer_index(newer), lo = layer_index(older);
    const int ns = slot_of(li, S, S * w, S * h);
    if (ns < 0) return fail();
    const int os = older ? slot_of(lo, S, S * w, S * h) : -1;
    const int source = os >= 0 && t < 0.5 ? os : ns;
    fg_blit2(s_rp_ls_fbo[source], target, 0, 0, S * x, S * y, S * w, S * h);

    // The newer raster, once per pair of real frames.
    const int zw = 2 * w, zh = 2 * h;
    const u64 key = (d.flips.load(kRelaxed) << 12) + (u64(li) << 10) + u64(w);
    const u64 t0 = host_now_ns_rthf();
    if (key != s_rp_key || s_rp_z.w != zw || s_rp_z.h != zh || !s_rp_z.fbo) {
        s_rp_key = s_rp_key2 = 0;
        if (!raster_ensure(s_rp_z, zw, zh)) return fail();
        u64 n = 0;
        if (!build_newer(*newer, older, xoff, centre, largest, n)) return fail();
        draw_mesh(s_rp_z, n);
        s_rp_zn_new = n;
        s_rp_key = key;
        d.rp_zn.store(u32(n), kRelaxed);
    }
    // The older one beside it, when the older frame can fill holes.
    bool use_older = false;
    if (older && os >= 0 && t < 0.999 && older->valid && older->map && older->wide_off == newer->wide_off) {
        const u64 key2 = u64(lo) + 8 * s_rp_key + 1;
        if (key2 == s_rp_key2 && s_rp_z2.w == zw && s_rp_z2.h == zh && s_rp_z2.fbo) {
            use_older = true;
        } else {
            s_rp_key2 = 0;
            if (rp_build_older(newer, older, xoff, zw, zh, largest)) {
                s_rp_key2 = key2;
                use_older = true;
            }
        }
    }
    d.rp_depth_ms.store(ms_since(t0), kRelaxed);

    // Warp matrices per view: three rows of (matrix row, translation).
    const u64 t1 = host_now_ns_rthf();
    float Mn[48] = {}, Mo[48] = {};
    for (u32 v = 0; v < f.views && v < 4; ++v) {
        float m[9], tr[3];
        if (fg_view_affine(&f, int(v), t, m, tr))
            for (int r = 0; r < 3; ++r) {
                float *row = &Mn[4 * (3 * v + r)];
                row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = tr[r];
            }
        if (use_older && fg_view_affine_older(&f, int(v), t, m, tr))
            for (int r = 0; r < 3; ++r) {
                float *row = &Mo[4 * (3 * v + r)];
                row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = tr[r];
            }
    }
    if (use_older) d.rp_older.fetch_add(1, kRelaxed);

    // The warp: the primary frame first, the other only into what it left empty.
    const bool older_primary = use_older && t < 0.5;
    const GLuint newer_pic = s_rp_ls_tex[ns], older_pic = os >= 0 ? s_rp_ls_tex[os] : 0;
    const bool primary = !(t <= 0.001 && use_older), fill = t > 0.001 && use_older;
    float views[16];
    for (int v = 0; v < 4; ++v)
        views[4 * v] = centre[v].x, views[4 * v + 1] = centre[v].y, views[4 * v + 2] = centre[v].h,
                  views[4 * v + 3] = centre[v].valid;
    if (!s_rp_reference &&
        (!grid_target_ensure(s_rp_pts, w + 1, h + 1) || !grid_target_ensure(s_rp_cells, w + 1, h + 1)))
        return fail();
    grid_room(w, h);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(s_rp_pprog);
    p_glUniform1i(u.p_z, 0);
    p_glUniform1f(u.p_zs, 2.0f);
    p_glUniform2f(u.p_zsize, float(zw), float(zh));
    p_glUniform2f(u.p_ox, xoff, 0.0f);
    p_glUniform4fv(u.p_view, 4, views);
    p_glUniform1f(u.p_dbias, 0.0f);
    p_glUseProgram(s_rp_cprog);
    p_glUniform1i(u.c_pts, 0);
    p_glUniform2f(u.c_grid, float(w + 1), float(h + 1));
    // Grid 0 is the primary frame's, grid 1 the hole fill's, built once the primary one is drawn
    // with only the cells that can reach a pixel it left empty.
    bool cleared = false;
    const auto to_target = [&]() {
        p_glBindFramebuffer(GL_FRAMEBUFFER, target);
        glViewport(S * x, S * y, S * w, S * h);
        glScissor(S * x, S * y, S * w, S * h);
        glEnable(GL_SCISSOR_TEST);
        if (!cleared) {
            glDepthMask(GL_TRUE);
            glClearDepth(1.0);
            glClearStencil(0);
            glStencilMask(0xFF);
            glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            cleared = true;
        }
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glEnable(GL_STENCIL_TEST);
        p_glUseProgram(s_rp_wprog);
        p_glUniform1i(u.w_src, 1);
        p_glUniform2f(u.w_grid, float(w + 1), float(h + 1));
        p_glUniform2f(u.w_size, float(w), float(h));
        p_glUniform2f(u.w_srcorg, 0.0f, 0.0f);
        p_glUniform1f(u.w_S, float(S));
        p_glUniform1i(u.w_dbg, s_rp_dbg);
    };
    const Raster *zs[2];
    const float *Ms[2];
    const GLuint pics[2] = {older_primary ? older_pic : newer_pic, older_primary ? newer_pic : older_pic};
    for (int k = 0; k < 2; ++k) {
        const bool newer_one = (k == 0) != older_primary;
        zs[k] = newer_one ? &s_rp_z : &s_rp_z2, Ms[k] = newer_one ? Mn : Mo;
    }
    // The fill's passes are queued behind the primary grid's, to run while it is drawn.
    if (primary && !s_rp_reference) {
        grid_passes(*zs[0], Ms[0], w, h);
        grid_read(0, w, h);
        if (fill) grid_passes(*zs[1], Ms[1], w, h);
    }
    for (int k = 0; k < 2; ++k) {
        if (!(k == 0 ? primary : fill)) continue;
        const u32 *holes = nullptr;
        if (k == 1 && !s_rp_reference) {
            bool none;
            holes = holes_left(x, y, w, h, S, &none);
            if (none) break;
            grid_read(1, w, h);
        }
        const GLsizei n = grid_build(k, w, h, S, holes);
        if (n < 0) return fail();
        to_target();
        if (k == 1) {
            glClear(GL_DEPTH_BUFFER_BIT);
            glStencilFunc(GL_EQUAL, 0, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        } else {
            glStencilFunc(GL_ALWAYS, 1, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        if (s_rp_reference && !reference_inputs(*zs[k], Ms[k], zw, zh, w, h, xoff, views, S)) return fail();
        p_glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, pics[k]);
        p_glBindVertexArray(s_rp_gvao[k]);
        if (n) glDrawElements(GL_TRIANGLES, n, GL_UNSIGNED_INT, nullptr);
    }
    if (!cleared) to_target();

    // The resolve: classes 0 and 3 put back from the real pictures.
    glDisable(GL_STENCIL_TEST);
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_DEPTH_TEST);
    p_glUseProgram(s_rp_rprog);
    const GLuint primary_pic = older_primary ? older_pic : newer_pic;
    const GLuint prev = os >= 0 ? older_pic : s_rp_ls_tex[source];
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, primary_pic);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, older_primary ? s_rp_z2.tex : s_rp_z.tex);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, prev);
    p_glUniform1i(u.r_src, 0);
    p_glUniform1i(u.r_z, 1);
    p_glUniform1i(u.r_prev, 2);
    p_glUniform1i(u.r_has_prev, !older_primary && os >= 0 && !s_rp_noprev);
    p_glUniform2f(u.r_zsize, float(zw), float(zh));
    p_glUniform2f(u.r_org, float(S * x), float(S * y));
    p_glUniform2f(u.r_srcorg, 0.0f, 0.0f);
    p_glUniform1f(u.r_S, float(S));
    p_glUniform1i(u.r_dbg, s_rp_dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    d.rp_warp_ms.store(ms_since(t1), kRelaxed);

    gl_restore(saved);
    d.reprojected.fetch_add(1, kRelaxed);
    return 1;
}
