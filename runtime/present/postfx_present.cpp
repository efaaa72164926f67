// The post-effect slots run over the picture a present path already drew into the window: each
// slot copies or scales the picture rectangle, runs its passes into textures of their own, and
// draws its last pass back into the same rectangle. The mask (the renderer's stencil class of
// glowing primitives) and linearised depth come from the present's source surface, resampled to
// the window rectangle once per present and shared by every slot.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"
#include "gl_rth.h"
#include "gte.h"
#include "postfx.h"
#include "sdl_layer.h"

namespace {

// Runs the active slots over the window's picture, once per present. A present path first calls
// postfx_note_source and then, if it has a centre strip, postfx_note_center; they record where the
// mask and depth lie in the source surface. postfx_present clips the rectangle, hands each active
// slot to run_slot in index order and drops the notes. Textures, framebuffers and programs are
// made at first use and kept together with the size they were made for, so a new size remakes the
// textures. A slot that cannot get what it needs for a pass is marked failed and stays off, while
// the other slots go on.
struct PfxSurfCopy {
    u32 renderbuffer, texture, framebuffer;
    i32 width, height;
};

// Location slots of one pass, in this order.
enum { L_RCP = 0, L_SIZE = 1, L_ORG = 2, L_UV = 3, L_SAMPLER = 4, L_UNIFORM = 8, L_TIME = 16, L_PROJ = 17 };

// The window picture copied for passes that sample it; the slots share this one texture, and the
// size beside it tells when it must be remade.
GLuint s_post_copy_tex;
int s_post_copy_w, s_post_copy_h;
GLuint s_mask_tex, s_mask_fbo;
int s_mask_w, s_mask_h;
// Set once the mask target holds a picture. It stays set from one present to the next, so a
// present with refresh 0 reuses the last mask.
u8 s_mask_ok;
GLuint s_depth_tex, s_depth_fbo;
int s_depth_w, s_depth_h;
u8 s_depth_ok;
GLuint s_mask_prog, s_mask_map_prog, s_depth_map_prog;
GLint s_mask_uUv, s_mask_uV, s_mmap_uUv, s_mmap_uS, s_mmap_uSrc, s_mmap_uDst;
GLint s_dmap_uUv, s_dmap_uS, s_dmap_uSrc, s_dmap_uDst;
// Index 0 serves the main source and index 1 the centre strip, so that switching between two
// surfaces within a present does not remake the copies.
PfxSurfCopy s_smask[2], s_sdepth[2];

// The notes hold for one present: postfx_present clears both valid flags on every way out.
u8 s_mask_src_valid;
u32 s_mask_src_fbo, s_mask_src_rb;
i32 s_mask_src_tw, s_mask_src_th;
// Left, top, right and bottom in texels of the source texture; right and bottom are exclusive.
i32 s_mask_src[4];
u8 s_mask_ctr_valid;
u32 s_mask_ctr_fbo, s_mask_ctr_rb;
i32 s_mask_ctr_tw, s_mask_ctr_th;
i32 s_mask_ctr[4];
// The strip's left and right edges as fractions of the picture's width, since the window rectangle
// is not known when the note is taken.
float s_mask_ctr_x0, s_mask_ctr_x1;

// Counts attempts, so a pass whose program does not build is included.
u64 s_pfx_builds;
int s_fail_alloc_next; // tests: the next pass output counts as not allocated

// The vertex stage of every post-effect program: one triangle covering the viewport, no attributes.
const char kPfxVs[] = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    int id = gl_VertexID;
    vec2 p = vec2(float((id << 1) & 2), float(id & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

const char kMaskFs[] = R"(#version 330
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Window fragment to source texel; the top of the window is the source's first row.
#define PFX_RESAMPLE                                                                                         \
    "#version 330\n"                                                                                         \
    "uniform sampler2D u_s;\n"                                                                               \
    "uniform ivec4 u_src;\n"                                                                                 \
    "uniform vec4 u_dst;\n"                                                                                  \
    "out vec4 o;\n"                                                                                          \
    "ivec2 src_texel() {\n"                                                                                  \
    "    float sx = floor((gl_FragCoord.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y);\n"               \
    "    float sy = floor((u_dst.z - gl_FragCoord.y) * float(u_src.w - u_src.y) / u_dst.z);\n"               \
    "    return ivec2(u_src.x + int(sx), u_src.y + int(sy));\n"                                              \
    "}\n"

// texelFetch reads one texel without filtering, so the mask keeps hard edges at whatever size the
// window has.
const char kMaskMapFs[] = PFX_RESAMPLE "void main() { o = vec4(texelFetch(u_s, src_texel(), 0).r); }\n";

// Turns the stored depth back into a distance: d = 0.75 gives 256 / 0.25 - 256 = 768. Depths at
// the far end and those equal to 0.5 give 0 instead, and the max keeps the division away from
// zero.
const char kDepthMapFs[] = PFX_RESAMPLE R"(void main() {
    float d = texelFetch(u_s, src_texel(), 0).r;
    float sz = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;
    o = vec4(sz, 0.0, 0.0, 1.0);
}
)";

GLint loc(GLuint prog, const char *name) { return p_glGetUniformLocation(prog, name); }

void delete_tex(GLuint &t) {
    if (t) glDeleteTextures(1, &t);
    t = 0;
}
void delete_fbo(GLuint &f) {
    if (f) p_glDeleteFramebuffers(1, &f);
    f = 0;
}
void delete_prog(GLuint &p) {
    if (p && p_glDeleteProgram) p_glDeleteProgram(p);
    p = 0;
}

// Attaches tex as the only colour of *fbo (made when 0); whether the framebuffer is complete.
bool attach_colour(GLuint *fbo, GLuint tex) {
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    if (!*fbo) return false;
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Leaves the window's framebuffer bound, so a caller has to bind its own target afterwards.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

// Builds the programs for the mask or for depth on first need. The mask takes two, and if either
// is missing both are deleted, so that the early return sees a full pair or nothing.
bool ensure_helper_programs(bool depth) {
    if (!depth) {
        if (s_mask_prog && s_mask_map_prog) return true;
        s_mask_prog = build_program_ex(kPfxVs, kMaskFs, 0);
        s_mask_map_prog = build_program_ex(kPfxVs, kMaskMapFs, 0);
        if (!s_mask_prog || !s_mask_map_prog) {
            delete_prog(s_mask_prog);
            delete_prog(s_mask_map_prog);
            return false;
        }
        s_mask_uUv = loc(s_mask_prog, "u_uv_rect");
        s_mask_uV = loc(s_mask_prog, "u_v");
        s_mmap_uUv = loc(s_mask_map_prog, "u_uv_rect");
        s_mmap_uS = loc(s_mask_map_prog, "u_s");
        s_mmap_uSrc = loc(s_mask_map_prog, "u_src");
        s_mmap_uDst = loc(s_mask_map_prog, "u_dst");
        return true;
    }
    if (s_depth_map_prog) return true;
    s_depth_map_prog = build_program_ex(kPfxVs, kDepthMapFs, 0);
    if (!s_depth_map_prog) return false;
    s_dmap_uUv = loc(s_depth_map_prog, "u_uv_rect");
    s_dmap_uS = loc(s_depth_map_prog, "u_s");
    s_dmap_uSrc = loc(s_depth_map_prog, "u_src");
    s_dmap_uDst = loc(s_depth_map_prog, "u_dst");
    return true;
}

void draw_triangle(void) {
    // A core profile draws nothing without a vertex array bound, even though the corners come from
    // gl_VertexID alone.
    p_glBindVertexArray(s_present_vao);
    // Ids 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), a triangle that covers the viewport
    // with no seam across it.
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The texture of the depth-stencil renderbuffer behind a source framebuffer; 0 when unknown.
u32 source_renderbuffer(GLuint fbo, GLuint *tex_out) {
    // The comma expression stores the texture through tex_out and returns the renderbuffer.
    if (fbo == s_hr_fbo && s_hr_rb) return *tex_out = s_hr_tex, s_hr_rb;
    for (int k = 0; k < (s_hiw ? s_hiw_n : 0); ++k)
        if (s_hiw_t[k].fbo == fbo && s_hiw_t[k].rb) return *tex_out = s_hiw_t[k].tex, s_hiw_t[k].rb;
    for (int k = 0; k < 4; ++k)
        if (s_wide_fbo[k] && s_wide_fbo[k] == fbo && s_wide_rb[k])
            return *tex_out = s_wide_tex[k], s_wide_rb[k];
    return 0;
}

// Fills in one note, or returns false and leaves the caller's valid flag at 0. It declines when
// neither mask nor depth is wanted, which spares the size queries, and when the framebuffer has no
// known depth-stencil renderbuffer.
bool note(GLuint fbo, GLuint tex, float units_w, float units_h, int x, int y, int w, int h, u32 *nfbo,
          u32 *nrb, i32 *ntw, i32 *nth, i32 rect[4]) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes, before the divisions below.
    if (!(units_w > 0.0f) || !(units_h > 0.0f) || !fbo || !tex) return false;
    if (!pfx_mask_wanted() && !pfx_depth_wanted()) return false;
    GLuint surf_tex = 0;
    const u32 rb = source_renderbuffer(fbo, &surf_tex);
    if (!rb) return false;
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (tw <= 0 || th <= 0) return false;
    // Scales logical units to texels. With 320 units across a texture 1280 wide, x = 16 and w =
    // 288 give columns 64 to 1216. Both edges are rounded from their own positions, so
    // neighbouring rectangles meet without a gap.
    rect[0] = (i32)lrintf((float)x * (float)tw / units_w);
    rect[1] = (i32)lrintf((float)y * (float)th / units_h);
    rect[2] = (i32)lrintf((float)(x + w) * (float)tw / units_w);
    rect[3] = (i32)lrintf((float)(y + h) * (float)th / units_h);
    *nfbo = fbo, *nrb = rb, *ntw = tw, *nth = th;
    return true;
}

// Pass program text: the prelude, a sampler per input, the declared uniforms the body lacks, the body.

bool build_pass(PfxStage &st, int i) {
    const PfxPass &p = st.chain.passes[i];
    const char *body = p.shader ? p.shader : "";
    // Room for the body, 64 bytes for each sampler or uniform line, and 512 for the prelude and
    // the terminator.
    const size_t cap = std::strlen(body) + 64 * (size_t)(p.ninputs + p.nuniforms) + 512;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (!buf) return false;
    size_t n =
        (size_t)std::snprintf(buf, cap,
                              "#version 330\nin vec2 v_uv;\nout vec4 o;\nuniform vec2 u_rcp;\nuniform vec2 "
                              "u_size;\nuniform ivec2 u_org;\nuniform float u_time;\nuniform vec4 u_proj;\n");
    // snprintf returns the length it wanted, so n can pass cap; the n < cap tests keep cap - n
    // from wrapping to a huge size.
    for (int k = 0; k < p.ninputs && n < cap; ++k)
        n += (size_t)std::snprintf(buf + n, cap - n, "uniform sampler2D %s;\n", p.inputs[k].sampler);
    static const char *const kTypes[4] = {"float", "vec2", "vec3", "vec4"};
    for (int k = 0; k < p.nuniforms && n < cap; ++k) {
        const int c = p.uniforms[k].count;
        char decl[64];
        // A count outside 1..4 is declared as a float, which matches the default case of the
        // upload in run_slot.
        std::snprintf(decl, sizeof decl, "%s %s;", kTypes[(c >= 1 && c <= 4 ? c : 1) - 1],
                      p.uniforms[k].name);
        // The test is textual: a body that contains 'vec3 u_tint;' has declared that uniform
        // itself, and a second declaration is left out.
        if (std::strstr(body, decl) || cap - n < 96) continue;
        n += (size_t)std::snprintf(buf + n, cap - n, "uniform %s\n", decl);
    }
    if (n < cap) std::snprintf(buf + n, cap - n, "%s", body);
    const GLuint prog = build_program_ex(kPfxVs, buf, 0);
    std::free(buf);
    if (!prog) return false;
    st.program[i] = prog;
    i32 *l = st.locations[i];
    // Slots 0 to 17 all start at -1, GL's own answer for a uniform the program lacks, so one >= 0
    // test in run_slot covers both unfilled and absent slots.
    for (int k = 0; k < 18; ++k)
        l[k] = -1;
    l[L_RCP] = loc(prog, "u_rcp");
    l[L_SIZE] = loc(prog, "u_size");
    l[L_ORG] = loc(prog, "u_org");
    l[L_UV] = loc(prog, "u_uv_rect");
    // Samplers own slots 4 to 7 and uniforms 8 to 15. The limits of 4 and 8 keep a longer list
    // from writing over the slots that follow.
    for (int k = 0; k < p.ninputs && k < 4; ++k)
        l[L_SAMPLER + k] = loc(prog, p.inputs[k].sampler);
    for (int k = 0; k < p.nuniforms && k < 8; ++k)
        l[L_UNIFORM + k] = loc(prog, p.uniforms[k].name);
    l[L_TIME] = loc(prog, "u_time");
    l[L_PROJ] = loc(prog, "u_proj");
    return true;
}

// w > 0: an output (or input copy) of w x h could not be had; else the program did not build.
void fail_slot(int slot, PfxStage &st, const char *pass, int w, int h) {
    if (w > 0)
        std::printf("velkaroth: post effect '%s' pass '%s' output %dx%d not allocated; effect off\n",
                    st.chain.name, pass, w, h);
    else
        std::printf("velkaroth: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name,
                    pass);
    std::fflush(stdout);
    if (slot == 1) {
        char status[192];
        if (w > 0)
            std::snprintf(status, sizeof status, "pass '%s' output %dx%d not allocated", pass, w, h);
        else
            std::snprintf(status, sizeof status, "pass '%s' did not compile", pass);
        // The user's slot also reports through the status text, which
        // gl_renderer_post_shader_debug returns.
        pfx_set_user_status(status);
    }
    // From here pfx_stage_load returns 0 for the slot, so later presents skip it until the stage
    // is torn down.
    st.failed = 1;
}

// Describes the projection in terms of a picture 240 lines high. When no projection can be read,
// the defaults give 240 / 256 = 0.9375 and a centre at 0.5, 0.5.
void proj_uniform(float aspect, float out[4]) {
    double H = 256.0, ofx = 160.0 * 65536.0, ofy = 120.0 * 65536.0;
    GTEPostfxProjection pr{};
    if (gte_postfx_projection_read(&pr)) {
        H = (double)pr.h;
        ofx = (double)pr.ofx;
        ofy = (double)pr.ofy;
    }
    out[0] = H <= 0.0 ? 0.9375f : (float)(240.0 / H);
    // The offsets are 16.16 fixed point. At an aspect of 4:3, an x offset of 172 gives 12 / 320 +
    // 0.5 = 0.5375.
    out[1] = (float)((ofx / 65536.0 - 160.0) / (240.0 * aspect) + 0.5);
    // Flipped, because the offset counts down from the top: a y offset of 132 gives 1 - 0.55 =
    // 0.45.
    out[2] = ofy > 0.0 ? (float)(1.0 - (ofy / 65536.0) / 240.0) : 0.5f;
    out[3] = aspect;
}

} // namespace

// [SECTION] Textures and surface copies

int pfx_tex_alloc(GLuint *tex, int w, int h, int format, int nearest) {
    // Makes or resizes a texture in place; the name in *tex is kept if there is one. On failure
    // that name may still be set, so callers track readiness by their own sizes and framebuffers.
    if (!tex || w <= 0 || h <= 0) return 0;
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    if (max > 0 && (w > max || h > max)) return 0;
    // Errors left by earlier calls are cleared first, so that the check at the end speaks for this
    // allocation alone.
    gl_drain_errors();
    if (!*tex) glGenTextures(1, tex);
    if (!*tex) return 0;
    GLenum internal = GL_RGBA8, fmt = GL_RGBA, type = GL_UNSIGNED_BYTE;
    // Format 1 is half-float colour, -1 one 8-bit channel for the mask and -2 one 32-bit float
    // channel for depth; other values give plain 8-bit RGBA.
    switch (format) {
    case 1:
        internal = GL_RGBA16F, type = GL_FLOAT;
        break;
    case -1:
        internal = GL_R8, fmt = GL_RED;
        break;
    case -2:
        internal = GL_R32F, fmt = GL_RED, type = GL_FLOAT;
        break;
    default:
        break;
    }
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, w, h, 0, fmt, type, nullptr);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    // Clamping keeps passes that sample past the border from pulling in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR ? 1 : 0;
}

// Paints the glowing class into a texture as large as the source surface: 0 over the rectangle,
// then 1 where the stencil test passes.
void pfx_surf_mask(int index, u32 rb, int tw, int th, const i32 rect[4]) {
    PfxSurfCopy &c = s_smask[index];
    if (c.renderbuffer != rb || c.width != tw || c.height != th || !c.framebuffer) {
        pfx_tex_alloc(&c.texture, tw, th, -1, 1);
        if (!c.framebuffer) p_glGenFramebuffers(1, &c.framebuffer);
        p_glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture, 0);
        // The source's own renderbuffer is attached, so its stencil is tested in place and needs
        // no copy. It must therefore have the same size as the texture.
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        c.renderbuffer = rb, c.width = tw, c.height = th;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    p_glUseProgram(s_mask_prog);
    p_glUniform4f(s_mask_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
    p_glUniform1f(s_mask_uV, 0.0f);
    draw_triangle();
    glEnable(GL_STENCIL_TEST);
    // Reference and mask are both 2, so only that bit decides: a stencil value of 3 passes and 1
    // does not.
    glStencilFunc(GL_EQUAL, 2, 2);
    // The stencil belongs to the renderer's surface, so the draw must leave it unchanged. The
    // depth test is off during the slots, which leaves its depth alone as well.
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUniform1f(s_mask_uV, 1.0f);
    draw_triangle();
    glDisable(GL_STENCIL_TEST);
}

// A renderbuffer cannot be sampled, so its depth is blitted into a texture that pfx_depth_map can
// read.
void pfx_surf_depth(int index, u32 src_fbo, u32 rb, int tw, int th) {
    PfxSurfCopy &c = s_sdepth[index];
    if (c.renderbuffer != rb || c.width != tw || c.height != th || !c.framebuffer) {
        if (!c.texture) glGenTextures(1, &c.texture);
        glBindTexture(GL_TEXTURE_2D, c.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, tw, th, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!c.framebuffer) p_glGenFramebuffers(1, &c.framebuffer);
        p_glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, c.texture, 0);
        // This framebuffer has no colour attachment; without these two calls GL may report it as
        // incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        c.renderbuffer = rb, c.width = tw, c.height = th;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.framebuffer);
    // A depth blit needs matching depth formats and the nearest filter. The whole surface is
    // copied here, and the noted rectangle is applied later by the mapping.
    p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {
// A surface copy's rectangle resampled into columns [x0, x1) of a mask or depth target.
void map_surface(GLuint fbo, GLuint prog, GLuint tex, GLint u_s, GLint u_uv, GLint u_src, GLint u_dst,
                 const i32 rect[4], int x0, int x1, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x0, 0, x1 - x0, h);
    p_glUseProgram(prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    p_glUniform1i(u_s, 0);
    p_glUniform4f(u_uv, 0.0f, 1.0f, 1.0f, 0.0f);
    p_glUniform4i(u_src, rect[0], rect[1], rect[2], rect[3]);
    // Start column, width and height of the target. For 320 source texels over 1280 columns from
    // 0, the fragment at 642.5 reads 642.5 * 320 / 1280 = 160.6, so texel 160; the topmost
    // fragment reads the first row.
    p_glUniform4f(u_dst, (float)x0, (float)(x1 - x0), (float)h, 0.0f);
    draw_triangle();
}
} // namespace

void pfx_depth_map(int index, const i32 rect[4], int x0, int x1, int h) {
    map_surface(s_depth_fbo, s_depth_map_prog, s_sdepth[index].texture, s_dmap_uS, s_dmap_uUv, s_dmap_uSrc,
                s_dmap_uDst, rect, x0, x1, h);
}

namespace {

void mask_map(int index, const i32 rect[4], int x0, int x1, int h) {
    map_surface(s_mask_fbo, s_mask_map_prog, s_smask[index].texture, s_mmap_uS, s_mmap_uUv, s_mmap_uSrc,
                s_mmap_uDst, rect, x0, x1, h);
}

// The centre strip's columns in the W-wide rectangle; false when empty.
bool centre_columns(int W, int *cx0, int *cx1) {
    *cx0 = (int)lrintf(s_mask_ctr_x0 * (float)W);
    *cx1 = (int)lrintf(s_mask_ctr_x1 * (float)W);
    return *cx1 > *cx0;
}

// 0: skip the slot.
bool mask_input(int refresh, int W, int H, bool *done) {
    // The first slot that needs the mask does the work for this present, and later slots take the
    // same answer.
    if (*done) return s_mask_ok;
    *done = true;
    if (!ensure_helper_programs(false)) return false;
    if (s_mask_w != W || s_mask_h != H || !s_mask_fbo) {
        // A remade target has no defined contents, so the old mask stops counting until a refresh
        // fills the new one.
        s_mask_ok = 0;
        if (!pfx_tex_alloc(&s_mask_tex, W, H, -1, 1) || !attach_colour(&s_mask_fbo, s_mask_tex)) return false;
        s_mask_w = W, s_mask_h = H;
    }
    // Without a refresh or a valid note the target keeps its last picture, and s_mask_ok says
    // whether there is one.
    if (refresh && s_mask_src_valid) {
        pfx_surf_mask(0, s_mask_src_rb, s_mask_src_tw, s_mask_src_th, s_mask_src);
        if (s_mask_ctr_valid) pfx_surf_mask(1, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th, s_mask_ctr);
        mask_map(0, s_mask_src, 0, W, H);
        int cx0, cx1;
        // Drawn after the main source so that the strip's columns replace what was just mapped
        // there.
        if (s_mask_ctr_valid && centre_columns(W, &cx0, &cx1)) mask_map(1, s_mask_ctr, cx0, cx1, H);
        s_mask_ok = 1;
    }
    return s_mask_ok;
}

// Follows the same steps as mask_input, with a float target and a copied depth surface in place of
// the stencil draw.
bool depth_input(int refresh, int W, int H, bool *done) {
    if (*done) return s_depth_ok;
    *done = true;
    if (!ensure_helper_programs(true)) return false;
    if (s_depth_w != W || s_depth_h != H || !s_depth_fbo) {
        s_depth_ok = 0;
        if (!pfx_tex_alloc(&s_depth_tex, W, H, -2, 1) || !attach_colour(&s_depth_fbo, s_depth_tex))
            return false;
        s_depth_w = W, s_depth_h = H;
    }
    if (refresh && s_mask_src_valid) {
        pfx_surf_depth(0, s_mask_src_fbo, s_mask_src_rb, s_mask_src_tw, s_mask_src_th);
        // The centre strip has its own framebuffer and renderbuffer, hence a second copy kept at
        // index 1.
        if (s_mask_ctr_valid) pfx_surf_depth(1, s_mask_ctr_fbo, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th);
        pfx_depth_map(0, s_mask_src, 0, W, H);
        int cx0, cx1;
        if (s_mask_ctr_valid && centre_columns(W, &cx0, &cx1)) pfx_depth_map(1, s_mask_ctr, cx0, cx1, H);
        s_depth_ok = 1;
    }
    return s_depth_ok;
}

// One pass's output at ow x oh; false (the slot fails) when it cannot be had.
bool pass_output(PfxStage &st, int i, int ow, int oh) {
    if (st.out_fbo[i] && st.out_w[i] == ow && st.out_h[i] == oh) return true;
    const PfxPass &p = st.chain.passes[i];
    const bool refused = s_fail_alloc_next != 0;
    // Cleared as soon as it is read, so the test request hits a single allocation.
    s_fail_alloc_next = 0;
    if (refused || !pfx_tex_alloc(&st.out_tex[i], ow, oh, p.format, p.filter) ||
        !attach_colour(&st.out_fbo[i], st.out_tex[i])) {
        // A zero size matches no request, so a half-made output cannot be taken for a finished
        // one.
        st.out_w[i] = st.out_h[i] = 0;
        return false;
    }
    st.out_w[i] = ow, st.out_h[i] = oh;
    return true;
}

// A history texture must have the size of its pass's output. After a resize it starts from black,
// and what had built up in it is lost.
bool history_ready(PfxStage &st, int i, int ow, int oh) {
    if (st.hist_fbo[i] && st.hist_w[i] == ow && st.hist_h[i] == oh) return true;
    const PfxPass &p = st.chain.passes[i];
    if (!pfx_tex_alloc(&st.hist_tex[i], ow, oh, p.format, p.filter) ||
        !attach_colour(&st.hist_fbo[i], st.hist_tex[i]))
        return false;
    st.hist_w[i] = ow, st.hist_h[i] = oh;
    // Clearing gives the first run defined contents to read; the caller's clear colour is put back
    // afterwards.
    GLfloat prev[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, prev);
    p_glBindFramebuffer(GL_FRAMEBUFFER, st.hist_fbo[i]);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(prev[0], prev[1], prev[2], prev[3]);
    return true;
}

void run_slot(int slot, PfxStage &st, int refresh, int real, int x0, int y0, int W, int H, float aspect,
              bool *mask_done, bool *depth_done) {
    PfxChain &ch = st.chain;
    // When the mask or depth is not to be had, the slot sits out this present but is not marked
    // failed, so a later present can still run it.
    if (ch.needs_mask && !mask_input(refresh, W, H, mask_done)) return;
    if (ch.needs_depth && !depth_input(refresh, W, H, depth_done)) return;
    // The bloom settings are written into the chain's own uniforms on each run, so a changed
    // strength needs no rebuild. A live uniform of the same name would still override them below.
    if (slot == 0) {
        const float strength = gl_renderer_get_bloom(), thr = pfx_bloom_threshold();
        for (int i = 0; i < ch.npasses; ++i)
            for (int k = 0; k < ch.passes[i].nuniforms; ++k) {
                PfxUniform &u = ch.passes[i].uniforms[k];
                if (std::strcmp(u.name, "u_strength") == 0) u.count = 1, u.values[0] = strength;
                if (std::strcmp(u.name, "u_thr") == 0) u.count = 1, u.values[0] = thr;
            }
    }
    // Time for u_time counts from the slot's first run, and starts over after a teardown.
    if (!st.start_ticks) st.start_ticks = psx_sdl_performance_counter();
    PfxLiveUniform live[16];
    // One copy serves the passes of this run. The next slot copies again, because by then this
    // slot has drawn into the window.
    bool copied = false;
    const int n = ch.npasses;
    for (int i = 0; i < n; ++i) {
        const PfxPass &p = ch.passes[i];
        const bool last = i == n - 1;
        if (!st.program[i]) {
            ++s_pfx_builds;
            if (!build_pass(st, i)) {
                // Leaves the loop instead of returning, so that the unbinding after it still takes
                // place.
                fail_slot(slot, st, p.name, 0, 0);
                break;
            }
        }
        int ow = W, oh = H;
        if (!last) {
            // A scale of 0.25 on 1280 x 720 gives 320 x 180. A result below 1 is raised to 1,
            // since a texture cannot have an empty side.
            ow = (int)(p.scale * (float)W);
            oh = (int)(p.scale * (float)H);
            ow = ow < 1 ? 1 : ow;
            oh = oh < 1 ? 1 : oh;
            // With real 0, a pass marked generated == 1 keeps its earlier output if the size still
            // fits, and later passes read that. The last pass is exempt, because it draws into the
            // window's new picture.
            if (!real && p.generated == 1 && st.out_fbo[i] && st.out_w[i] == ow && st.out_h[i] == oh) {
                pfx_count_reused();
                continue;
            }
            if (!pass_output(st, i, ow, oh)) {
                fail_slot(slot, st, p.name, ow, oh);
                break;
            }
        }
        // The inputs' copies: one that cannot be had fails the slot as its output would.
        int missing_w = 0, missing_h = 0;
        for (int k = 0; k < p.ninputs && !missing_w; ++k) {
            const int src = p.inputs[k].source;
            if (src == PFX_SRC_SOURCE && !copied) {
                if (s_post_copy_w != W || s_post_copy_h != H || !s_post_copy_tex) {
                    // Zeroed before the attempt, so that a failed allocation is tried again
                    // instead of being taken for a copy of the old size.
                    s_post_copy_w = s_post_copy_h = 0;
                    if (!pfx_tex_alloc(&s_post_copy_tex, W, H, 0, 0)) {
                        missing_w = W, missing_h = H;
                        break;
                    }
                    s_post_copy_w = W, s_post_copy_h = H;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
                // The last pass draws into the window, which cannot be sampled at the same time,
                // so passes read this copy of the rectangle.
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x0, y0, W, H);
                glBindTexture(GL_TEXTURE_2D, 0);
                copied = true;
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                // The reduced picture has the size of this pass's output, so it is kept per pass
                // and remade when that size changes.
                if (st.down_w[i] != ow || st.down_h[i] != oh || !st.down_fbo[i]) {
                    st.down_w[i] = st.down_h[i] = 0;
                    if (!pfx_tex_alloc(&st.down_tex[i], ow, oh, 0, 0) ||
                        !attach_colour(&st.down_fbo[i], st.down_tex[i])) {
                        missing_w = ow, missing_h = oh;
                        break;
                    }
                    st.down_w[i] = ow, st.down_h[i] = oh;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.down_fbo[i]);
                // The linear filter blends window pixels while scaling: a 1280 x 720 picture lands
                // in a 320 x 180 target in one blit.
                p_glBlitFramebuffer(x0, y0, x0 + W, y0 + H, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        if (missing_w) {
            fail_slot(slot, st, p.name, missing_w, missing_h);
            break;
        }
        if (st.uses_history[i] && !history_ready(st, i, ow, oh)) {
            fail_slot(slot, st, p.name, ow, oh);
            break;
        }
        // The target is bound only now because the preparations above, such as attach_colour and
        // the blits, change the framebuffer bindings.
        if (last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(x0, y0, W, H);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, st.out_fbo[i]);
            glViewport(0, 0, ow, oh);
        }
        p_glUseProgram(st.program[i]);
        const i32 *l = st.locations[i];
        for (int k = 0; k < p.ninputs && k < 4; ++k) {
            const int src = p.inputs[k].source;
            GLuint t = 0;
            switch (src) {
            case PFX_SRC_SOURCE:
                t = s_post_copy_tex;
                break;
            case PFX_SRC_SOURCE_DOWN:
                t = st.down_tex[i];
                break;
            case PFX_SRC_MASK:
                t = s_mask_tex;
                break;
            case PFX_SRC_DEPTH:
                t = s_depth_tex;
                break;
            case PFX_SRC_HISTORY:
                t = st.hist_tex[i];
                break;
            default:
                // A plain number names the output of an earlier pass: pass 2 may read 0 or 1. A
                // pass cannot read itself or a later one, and gets no texture then.
                t = src >= 0 && src < i ? st.out_tex[src] : 0;
                break;
            }
            // Binding waits until the allocations and copies are done, since those bind and unbind
            // textures on whichever unit is active.
            p_glActiveTexture(GL_TEXTURE0 + k);
            glBindTexture(GL_TEXTURE_2D, t);
            if (l[L_SAMPLER + k] >= 0) p_glUniform1i(l[L_SAMPLER + k], k);
        }
        if (l[L_RCP] >= 0) p_glUniform2f(l[L_RCP], 1.0f / (float)ow, 1.0f / (float)oh);
        if (l[L_SIZE] >= 0) p_glUniform2f(l[L_SIZE], (float)ow, (float)oh);
        // gl_FragCoord counts from the window's corner, so the last pass is given the rectangle's
        // origin; passes into textures start at 0.
        if (l[L_ORG] >= 0) p_glUniform2i(l[L_ORG], last ? x0 : 0, last ? y0 : 0);
        if (l[L_PROJ] >= 0) {
            float pr[4];
            proj_uniform(aspect, pr);
            p_glUniform4f(l[L_PROJ], pr[0], pr[1], pr[2], pr[3]);
        }
        if (l[L_TIME] >= 0) {
            const u64 f = psx_sdl_performance_frequency();
            const double t = f ? (double)(psx_sdl_performance_counter() - st.start_ticks) / (double)f : 0.0;
            p_glUniform1f(l[L_TIME], (float)t);
        }
        if (p.nuniforms > 0) {
            // Taken anew for each pass, so a value set meanwhile shows from the next pass on.
            const int nlive = pfx_live_copy(live);
            for (int k = 0; k < p.nuniforms && k < 8; ++k) {
                const GLint at = l[L_UNIFORM + k];
                if (at < 0) continue;
                const PfxUniform &u = p.uniforms[k];
                const float *v = u.values;
                // A live value replaces the chain's own. Names in the table are unique, so at most
                // one entry matches; the component count still comes from the chain.
                for (int j = 0; j < nlive; ++j)
                    if (std::strcmp(live[j].name, u.name) == 0) v = live[j].values;
                switch (u.count) {
                case 2:
                    p_glUniform2f(at, v[0], v[1]);
                    break;
                case 3:
                    p_glUniform3f(at, v[0], v[1], v[2]);
                    break;
                case 4:
                    p_glUniform4f(at, v[0], v[1], v[2], v[3]);
                    break;
                default:
                    p_glUniform1f(at, v[0]);
                    break;
                }
            }
        }
        const bool screen = last && p.blend == 1;
        if (screen) {
            glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: the result is source + picture * (1 - source), so 0.5 over 0.5
            // gives 0.75 and never passes 1 for inputs in 0..1. The picture's alpha is kept.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        // These values cancel the flip in the vertex stage: at the bottom, mix(1, 0, 1) is 0, so
        // v_uv.y rises with the window's rows, as the copied picture does.
        if (l[L_UV] >= 0) p_glUniform4f(l[L_UV], 0.0f, 1.0f, 1.0f, 0.0f);
        draw_triangle();
        if (screen) glDisable(GL_BLEND);
        // Only a real present moves the history on, so the presents between two real ones read the
        // same earlier picture.
        if (real && st.uses_history[i]) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : st.out_fbo[i]);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.hist_fbo[i]);
            // The last pass has no texture of its own, so its result is read back from the window
            // rectangle, with any blending included.
            const int sx = last ? x0 : 0, sy = last ? y0 : 0;
            p_glBlitFramebuffer(sx, sy, sx + ow, sy + oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, last ? 0 : st.out_fbo[i]);
        }
    }
    // Counting down leaves unit 0 active at the end.
    for (int k = 3; k >= 0; --k) {
        p_glActiveTexture(GL_TEXTURE0 + k);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    pfx_count_slot_run(slot);
}

} // namespace

// [SECTION] The present

void postfx_present(int refresh, int real, int x, int y, int w, int h) {
    int win_w = 0, win_h = 0;
    // Dropping the notes here too keeps a later present from using a surface noted for this one.
    if (!s_ctx || !gl_present_window_size(&win_w, &win_h)) {
        s_mask_src_valid = s_mask_ctr_valid = 0;
        return;
    }
    const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    // Cuts off what lies left of or below the window: x = -20 with w = 640 gives x0 = 0 and a
    // width of 620, which is then limited by the window's far edge.
    const int ww = w + (x < 0 ? x : 0), hh = h + (y < 0 ? y : 0);
    const int W = ww < win_w - x0 ? ww : win_w - x0;
    const int H = hh < win_h - y0 ? hh : win_h - y0;
    if (W < 8 || H < 8) {
        s_mask_src_valid = s_mask_ctr_valid = 0;
        return;
    }
    // The caller's switches and viewport are saved because the slots draw with blending, depth,
    // scissor and stencil off; a leftover scissor box would also cut the clears and blits.
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    const float aspect = (float)W / (float)H;
    const int aa = pfx_post_aa_mode();
    // In slot order: bloom, the user's chain, then the two anti-aliasing presets, which therefore
    // smooth the picture the earlier slots have drawn.
    const bool active[PFX_SLOTS] = {gl_renderer_get_bloom() > 0.0f, pfx_user_path()[0] != '\0', aa == 1,
                                    aa == 2};
    bool mask_done = false, depth_done = false;
    for (int s = 0; s < PFX_SLOTS; ++s) {
        // Slots 2 and 3 are left out when real is 0.
        if (!active[s] || (!real && s >= 2)) continue;
        // Parses the chain on first use and returns 0 for a slot that has failed, which costs
        // nothing more on later presents.
        if (!pfx_stage_load(s)) continue;
        PfxStage *st = pfx_stage(s);
        run_slot(s, *st, refresh, real, x0, y0, W, H, aspect, &mask_done, &depth_done);
    }
    // The notes are used up, but the mask and depth targets keep their pictures for presents that
    // do not refresh them.
    s_mask_src_valid = s_mask_ctr_valid = 0;
    (blend ? glEnable : glDisable)(GL_BLEND);
    (depth ? glEnable : glDisable)(GL_DEPTH_TEST);
    (scissor ? glEnable : glDisable)(GL_SCISSOR_TEST);
    (stencil ? glEnable : glDisable)(GL_STENCIL_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
}

// Clears the centre note as well, so it has to come before postfx_note_center within a present.
void postfx_note_source(GLuint fbo, GLuint tex, float units_w, float units_h, int x, int y, int w, int h) {
    s_mask_src_valid = s_mask_ctr_valid = 0;
    if (note(fbo, tex, units_w, units_h, x, y, w, h, &s_mask_src_fbo, &s_mask_src_rb, &s_mask_src_tw,
             &s_mask_src_th, s_mask_src))
        s_mask_src_valid = 1;
}

// Adds a strip whose mask and depth come from another surface. A dst_total of 0 means there is
// none.
void postfx_note_center(GLuint fbo, GLuint tex, float units_w, float units_h, int x, int y, int w, int h,
                        int dst_x, int dst_total) {
    s_mask_ctr_valid = 0;
    if (!dst_total) return;
    if (!note(fbo, tex, units_w, units_h, x, y, w, h, &s_mask_ctr_fbo, &s_mask_ctr_rb, &s_mask_ctr_tw,
              &s_mask_ctr_th, s_mask_ctr))
        return;
    // With dst_x = 160, w = 320 and dst_total = 640 the strip spans 0.25 to 0.75, which in a
    // window rectangle 1280 wide is columns 320 to 960.
    s_mask_ctr_x0 = (float)dst_x / (float)dst_total;
    s_mask_ctr_x1 = (float)(dst_x + w) / (float)dst_total;
    s_mask_ctr_valid = 1;
}

// [SECTION] Lifetime and what tests look at

namespace {
// Empties a stage's GL side but leaves its parsed chain and its loaded and failed flags, so the
// next run builds the programs again without reading the chain anew.
void release_stage(PfxStage *st, bool with_gl) {
    if (!st) return;
    if (with_gl) {
        for (int i = 0; i < PFX_MAX_PASSES; ++i) {
            delete_prog(st->program[i]);
            delete_tex(st->out_tex[i]);
            delete_fbo(st->out_fbo[i]);
            delete_tex(st->down_tex[i]);
            delete_fbo(st->down_fbo[i]);
            delete_tex(st->hist_tex[i]);
            delete_fbo(st->hist_fbo[i]);
        }
    }
    std::memset(st->program, 0, sizeof st->program);
    std::memset(st->out_tex, 0, sizeof st->out_tex);
    std::memset(st->out_fbo, 0, sizeof st->out_fbo);
    std::memset(st->down_tex, 0, sizeof st->down_tex);
    std::memset(st->down_fbo, 0, sizeof st->down_fbo);
    std::memset(st->hist_tex, 0, sizeof st->hist_tex);
    std::memset(st->hist_fbo, 0, sizeof st->hist_fbo);
    std::memset(st->out_w, 0, sizeof st->out_w);
    std::memset(st->out_h, 0, sizeof st->out_h);
    std::memset(st->down_w, 0, sizeof st->down_w);
    std::memset(st->down_h, 0, sizeof st->down_h);
    std::memset(st->hist_w, 0, sizeof st->hist_w);
    std::memset(st->hist_h, 0, sizeof st->hist_h);
}
} // namespace

// Deletes the GL objects while a context exists; without one, the names are just zeroed.
void pfx_stage_release_gl(PfxStage *st) { release_stage(st, s_ctx != nullptr); }

// Drops every name without a delete call, since names from a context that is gone could belong to
// other objects in a new one. The zeroes make the next present create everything again.
void postfx_forget(void) {
    for (int s = 0; s < PFX_SLOTS; ++s)
        release_stage(pfx_stage(s), false);
    s_post_copy_tex = 0, s_post_copy_w = s_post_copy_h = 0;
    s_mask_tex = s_mask_fbo = 0, s_mask_w = s_mask_h = 0, s_mask_ok = 0;
    s_depth_tex = s_depth_fbo = 0, s_depth_w = s_depth_h = 0, s_depth_ok = 0;
    s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
    // Zeroing also clears the remembered renderbuffer names, so a new renderbuffer with an old
    // number is not mistaken for one already attached.
    std::memset(s_smask, 0, sizeof s_smask);
    std::memset(s_sdepth, 0, sizeof s_sdepth);
    s_mask_src_valid = s_mask_ctr_valid = 0;
}

u64 postfx_builds(void) { return s_pfx_builds; }
// Gives 0 until the target holds a mask, so a texture that is allocated but not yet filled is not
// handed out.
GLuint postfx_mask_texture(void) { return s_mask_ok ? s_mask_tex : 0; }
GLuint postfx_depth_texture(void) { return s_depth_ok ? s_depth_tex : 0; }
void postfx_fail_next_alloc_for_test(void) { s_fail_alloc_next = 1; }
