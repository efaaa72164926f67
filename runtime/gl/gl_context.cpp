// The OpenGL renderer's spine: the renderer fields, the entry-point loader, the fixed programs,
// the scale and high-resolution-window decision, the VRAM surfaces with their retry one scale
// lower, the context creation that ties them together, and the shutdown that undoes it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_internal.h"
#include "gl_rth.h"
#include "gl_shaders.h"
#include "gte.h"
#include "host.h"
#include "sdl_layer.h"
#include "xr_internal.h"

// Holds the renderer's shared state and brings the GL pipeline up and down.
// gl_renderer_init_context works in a fixed order, as later steps use earlier results: context,
// entry points, programs, scale, surfaces, uniforms, vertex layouts. From the entry points on, a
// required step that fails goes through fail_init, which destroys the context and zeroes the
// object names so that another attempt can start afresh. s_raster_ok rises only near the end and
// tells the upload and read-back code that GL work is possible. gl_renderer_shutdown reads GL's
// pixels back before it destroys the context, then clears the same fields.
#define GL_DEFINE_ENTRY(type, name) type p_##name;
// Each list expands into one global function pointer per entry, null until gl_load_entry_points
// fills it.
GL_REQUIRED_ENTRY_POINTS(GL_DEFINE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DEFINE_ENTRY)
#undef GL_DEFINE_ENTRY
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

SDL_Window *s_win;
void *s_ctx;
int s_vendor_nvidia, s_swap_interval, s_present_w, s_present_h;
int s_gl_version;
u8 s_tex_views;
u8 s_clear_tex;
u8 s_raster_ok;
// s_hr_scale belongs to the full VRAM surface and s_out_scale to the displayed area. Creation
// makes them equal unless s_hiw is set; then VRAM stays at 1 and only s_out_scale is larger.
int s_req_scale = 1, s_gl_max_dim, s_scale_clamp_reason, s_hr_scale = 1, s_out_scale = 1, s_hr_alloc;
int s_scale_alloc_retries, s_alloc_scale;
// In bytes, here 2048 MiB. gl_decide_scale takes 0 as no limit.
u64 s_vram_budget = 2048ull << 20;
u8 s_hiw;
float s_shift_hr, s_shift_hi;
u16 *s_vram;
GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo, s_up_tex, s_raw_tex, s_raw_fbo;
int s_scratch_w, s_scratch_h, s_scratch_logged;
u32 *s_conv;
GLenum s_last_fbo_status;
GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
GLuint s_tex_plain_prog, s_geo_plain_prog;
GLuint s_present_prog, s_present_plain_prog, s_interp_prog, s_present_tex, s_present_vao;
GLuint s_interp_tex[2];
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias;
GLint s_geo_uBcls, s_geo_uBadd, s_geo_uDither, s_geo_uAccurate;
GLint s_uBlitSrc, s_uBlitStpPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff, s_uBlitShift;
GLint s_uPackHr, s_uPackScale, s_uStencilSrc, s_uStencilOff;
int s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_dither_bit, s_dither_mode = 1;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_area_x1, s_area_y1, s_area_x2 = 1023, s_area_y2 = 511, s_off_x, s_off_y;
int s_tex_filter, s_tex_aniso = 1;
int s_pc_valid, s_pq_valid, s_pz_valid;
float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
u8 s_projected_uv_valid;
int s_prim_shaded, s_prim_rect;
// -1 in s_hd_cpu_raster means that the environment variable has not been read; gl_hd_cpu_raster
// settles it at the first call.
int s_cpu_auth_dual, s_hd_native_authority, s_hd_cpu_raster = -1, s_depth24_skip_up;
u8 s_hd_authority_pending, s_pass_active, s_fg_drawing, s_fg_presenting, s_rth_a0_open;
int s_accurate_blend = 1;
int s_wide_w, s_wide_off, s_wide_cur_base;
u32 s_wide_cur;

// Present-thread slots: the present thread does not exist yet, so the redirect never fires.
u8 s_pt_on;

namespace {
GlProcLookup s_lookup_for_test;
// When set, it is called with the scale before a VRAM surface is allocated, and a return of 0
// makes that attempt fail. This drives the retry path without running out of memory.
GlAllocHook s_alloc_hook;

void *sdl_lookup(const char *name) { return psx_sdl_gl_get_proc_address(name); }

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

// A zero name is skipped and the name is zeroed afterwards, so these helpers can run on a
// half-built surface and can run twice.
void delete_fbo(GLuint *fbo) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    *fbo = 0;
}
void delete_tex(GLuint *tex) {
    if (*tex) glDeleteTextures(1, tex);
    *tex = 0;
}
void delete_rb(GLuint *rb) {
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    *rb = 0;
}

// One-texel write and finish: makes the driver commit storage now, where a failure shows.
void touch_texel(GLuint tex, GLenum format, GLenum type) {
    const u32 zero = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, format, type, &zero);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
}

GLuint make_rb(int w, int h) {
    GLuint rb = 0;
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

// Framebuffers go before their attachments, because a texture still attached to a framebuffer that
// is not bound keeps its storage after glDeleteTextures.
void free_hr_surface(void) {
    delete_fbo(&s_hr_fbo);
    delete_fbo(&s_scratch_fbo);
    delete_rb(&s_hr_rb);
    delete_tex(&s_hr_tex);
    delete_tex(&s_scratch_tex);
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

// One attempt at the VRAM surface, its depth-stencil and the copy scratch at scale n.
int alloc_hr_attempt(int n) {
    if (s_alloc_hook && !s_alloc_hook(n)) return 0;
    // Older errors are thrown away so that the glGetError checks below speak for this attempt
    // alone.
    gl_drain_errors();
    const int w = 1024 * n, h = 512 * n;
    // The scratch matches the surface up to scale 2, which is 2048x1024. Above that it stays 2048
    // wide with a height of at most 2048: 1536 at scale 3, 2048 from scale 4 on.
    s_scratch_w = n < 3 ? w : 2048;
    s_scratch_h = n < 3 ? h : (512 * n < 2048 ? 512 * n : 2048);
    s_hr_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    s_scratch_tex = make_tex(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    s_hr_rb = make_rb(w, h);
    // Running out of memory shows up as a GL error, not as a zero name. On this and the following
    // returns the objects made so far stay in their fields, and the caller removes them with
    // free_hr_surface.
    if (glGetError() != GL_NO_ERROR) return 0;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return 0;
    if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return 0;
    if (glGetError() != GL_NO_ERROR) return 0;
    s_hr_alloc = n;
    return 1;
}

GLint loc(GLuint prog, const char *name) { return p_glGetUniformLocation(prog, name); }

// Attribute i sits at shader location i and has sizes[i] floats starting offsets[i] bytes into the
// vertex. The vertex array remembers the buffer each attribute reads from, so unbinding the buffer
// at the end loses nothing.
void vertex_layout(GLuint *vao, GLuint *vbo, int stride, const int *sizes, const int *offsets, int count) {
    p_glGenVertexArrays(1, vao);
    p_glGenBuffers(1, vbo);
    p_glBindVertexArray(*vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    for (int i = 0; i < count; ++i) {
        p_glEnableVertexAttribArray((GLuint)i);
        p_glVertexAttribPointer((GLuint)i, sizes[i], GL_FLOAT, GL_FALSE, stride,
                                reinterpret_cast<const void *>((uintptr_t)offsets[i]));
    }
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A fragment source with a name defined after its version line.
std::string plain_variant(const char *source, const char *name) {
    // GLSL wants the version directive ahead of other code, so the define goes in right after the
    // first newline. A source without a newline gets it at the end.
    std::string s = source;
    const size_t eol = s.find('\n');
    return s.insert(eol == std::string::npos ? s.size() : eol + 1, std::string("#define ") + name + " 1\n");
}

// Every field creation and shutdown reset, so a second creation starts from scratch.
void reset_context_fields(void) {
    // The names are zeroed without GL deletes because no context is left at this point, and its
    // objects went with it. s_ctx, s_conv and s_raster_ok are not touched here; the callers deal
    // with them.
    s_present_tex = s_present_vao = 0;
    s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_tex_plain_prog = s_geo_plain_prog = 0;
    s_stencil_classes = 0; // the surface is made again with a cleared stencil
    s_present_prog = s_present_plain_prog = s_interp_prog = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = 0;
    s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = s_up_tex = s_raw_tex = s_raw_fbo = 0;
    s_interp_tex[0] = s_interp_tex[1] = 0;
    interp_forget();
    s_scratch_w = s_scratch_h = s_hr_alloc = 0;
    s_scratch_logged = 0;
    wide_forget();
    hiw_queue_forget();
    hiw_forget();
    s_wide_w = s_wide_off = s_wide_cur_base = 0;
    s_wide_cur = 0;
    s_win = nullptr;
    s_gl_max_dim = s_scale_clamp_reason = s_scale_alloc_retries = s_alloc_scale = 0;
    s_hr_scale = s_out_scale = 1;
    s_hiw = 0;
    s_shift_hr = s_shift_hi = 0.0f;
    s_last_fbo_status = 0;
    gl_present_release();
    if (g_fg_forget_hook) g_fg_forget_hook();
}

// The result is 0 in every case, so a failing step can return this call directly. The context is
// destroyed before the names are forgotten, and s_conv is kept for the next attempt.
int fail_init(void) {
    say("velkaroth: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    psx_sdl_gl_destroy_context(s_ctx);
    s_ctx = nullptr;
    s_raster_ok = 0;
    reset_context_fields();
    dyn_forget();
    gl_clear_entry_points();
    return 0;
}
} // namespace

void gl_plain_mirror_map(GlPlainMirror *m, GLuint full, GLuint plain) {
    // -1 means that there is no usable mirror. It stays in place on the early returns, since the
    // real count is stored only after the last uniform has been matched.
    m->n = -1;
    if (!full || !plain || !p_glGetActiveUniform || !p_glGetUniformiv || !p_glGetUniformfv) return;
    GLint count = 0;
    p_glGetProgramiv(plain, GL_ACTIVE_UNIFORMS, &count);
    int n = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[64] = {0};
        GLint size = 0;
        GLenum type = 0;
        p_glGetActiveUniform(plain, (GLuint)i, sizeof name, nullptr, &size, &type, name);
        const GLint lp = p_glGetUniformLocation(plain, name), lf = p_glGetUniformLocation(full, name);
        const bool is_float = type == GL_FLOAT;
        const bool is_int = type == GL_INT || type == GL_SAMPLER_2D || type == GL_UNSIGNED_INT_SAMPLER_2D;
        // Built-in uniforms and members of uniform blocks can be listed as active without having a
        // location, so there is nothing to copy for them.
        if (lp < 0) continue;
        // Gives up on a uniform that the full program lacks, on an array, on a type other than
        // float, int or the two sampler kinds, and when the table is full. A partial mirror would
        // leave the plain program drawing with an old value.
        if (lf < 0 || size != 1 || (!is_float && !is_int) || n == (int)(sizeof m->u / sizeof m->u[0]))
            return; // a uniform it cannot mirror: keep to the full program
        m->u[n++] = {lf, lp, is_float};
    }
    m->n = n;
}

// Uniform values belong to one program, so they are fetched from the full program at each bind and
// written to the plain one. Code that sets uniforms therefore has to address only the full
// program. glUniform writes to the current program, which is why glUseProgram comes first.
void gl_plain_mirror_bind(const GlPlainMirror *m, GLuint full, GLuint plain) {
    p_glUseProgram(plain);
    for (int i = 0; i < m->n; ++i) {
        const GlPlainMirror::Pair &u = m->u[i];
        if (u.is_float) {
            GLfloat f = 0.0f;
            p_glGetUniformfv(full, u.full, &f);
            p_glUniform1f(u.plain, f);
        } else {
            GLint k = 0;
            p_glGetUniformiv(full, u.full, &k);
            p_glUniform1i(u.plain, k);
        }
    }
}

// Returns how many required functions the lookup did not find, so 0 is success. An optional
// function that is missing stays null and is not counted.
int gl_load_entry_points(GlProcLookup lookup) {
    int missing = 0;
#define GL_LOAD_REQUIRED(type, name)                                                                 \
    p_##name = reinterpret_cast<type>(lookup(#name));                                                \
    if (!p_##name) ++missing;
#define GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(lookup(#name));
    GL_REQUIRED_ENTRY_POINTS(GL_LOAD_REQUIRED)
    GL_OPTIONAL_ENTRY_POINTS(GL_LOAD_OPTIONAL)
#undef GL_LOAD_REQUIRED
#undef GL_LOAD_OPTIONAL
    if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
        // The driver's function is kept aside and the redirect takes its place, so calls through
        // p_glBindFramebuffer pass through gl_bind_fb_redirect. The condition keeps the redirect
        // from being stored as its own target, which would recurse without end.
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    return missing;
}

void gl_clear_entry_points(void) {
#define GL_CLEAR_ENTRY(type, name) p_##name = nullptr;
    GL_REQUIRED_ENTRY_POINTS(GL_CLEAR_ENTRY)
    GL_OPTIONAL_ENTRY_POINTS(GL_CLEAR_ENTRY)
#undef GL_CLEAR_ENTRY
    p_glBindFramebuffer_raw = nullptr;
}

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo) {
    // Only a bind of framebuffer 0 is changed. Code that returns to the default framebuffer lands
    // on pt_target_fbo while s_pt_on is set and needs no check of its own.
    if (fbo == 0 && s_pt_on) fbo = pt_target_fbo();
    p_glBindFramebuffer_raw(target, fbo);
}

void gl_drain_errors(void) {
    // The limit ends the loop even if glGetError goes on reporting an error, as it can when the
    // context is unusable.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Returns a linked program, or 0 after printing the driver's log. The failure paths delete the
// shaders that did compile, so the caller has nothing to release.
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source) {
    GLuint stages[2] = {0, 0};
    const char *sources[2] = {vertex_source, fragment_source};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    bool failed = false;
    for (int i = 0; i < 2; ++i) {
        GLuint sh = p_glCreateShader(kinds[i]);
        p_glShaderSource(sh, 1, &sources[i], nullptr);
        p_glCompileShader(sh);
        GLint ok = 0;
        p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1025] = {0};
            p_glGetShaderInfoLog(sh, 1024, nullptr, log);
            say("velkaroth: GL shader compile failed: %s\n", log);
            p_glDeleteShader(sh);
            failed = true;
            // Only the fragment stage ends the loop. After a vertex failure the fragment shader is
            // still compiled, so one run reports errors in both.
            if (i == 1) break;
            continue;
        }
        stages[i] = sh;
    }
    if (failed) {
        for (GLuint sh : stages)
            if (sh) p_glDeleteShader(sh);
        return 0;
    }
    GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, stages[0]);
    p_glAttachShader(prog, stages[1]);
    if (dual_source) {
        // Both outputs go to colour number 0, with index 0 and index 1, which gives blending a
        // second source colour. These bindings take effect at link time, so they must come before
        // glLinkProgram.
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    // A shader that is still attached is only marked for deletion and goes away together with the
    // program.
    p_glDeleteShader(stages[0]);
    p_glDeleteShader(stages[1]);
    GLint linked = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1025] = {0};
        p_glGetProgramInfoLog(prog, 1024, nullptr, log);
        say("velkaroth: GL program link failed: %s\n", log);
        if (p_glDeleteProgram) p_glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

namespace {
void nearest_clamped() {
    // Works on the texture that is currently bound. The default minification filter expects
    // mipmaps, and these textures have a single level, so without this they would be incomplete
    // and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
} // namespace

GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    nearest_clamped();
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal_format, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Fixed storage cannot be given a new size, so a viewed texture is made anew each time.
void remake_rgba8_tex(GLuint *tex, GLuint *words, int w, int h) {
    // A view is made only if the caller passes a words slot and the driver supports views;
    // otherwise a words slot ends as 0.
    const bool view = words && s_tex_views;
    // The old texture goes if the new one will have fixed storage, or if its word view shows that
    // the old one has it. A plain texture keeps its name and gets new storage through glTexImage2D
    // below.
    if (*tex && (view || (words && *words))) glDeleteTextures(1, tex), *tex = 0;
    if (words && *words) glDeleteTextures(1, words), *words = 0;
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (view)
        p_glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    nearest_clamped();
    if (view) {
        glGenTextures(1, words);
        // The view shares the colour texture's storage, so one RGBA8 pixel can be read as a single
        // 32-bit unsigned word without a copy.
        p_glTextureView(*words, GL_TEXTURE_2D, *tex, GL_R32UI, 0, 1, 0, 1);
        glBindTexture(GL_TEXTURE_2D, *words);
        nearest_clamped(); // an integer texture filtered linearly is incomplete
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

GLenum remake_rgba8_target(GLuint *tex, GLuint *words, GLuint *fbo, int w, int h) {
    remake_rgba8_tex(tex, words, w, h);
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, *fbo);
    // Attached again on each call because the remake may have replaced the texture's name. The
    // status goes back unjudged, so the caller has to compare it with GL_FRAMEBUFFER_COMPLETE.
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return status;
}

// A depth_stencil_rb of 0 gives a framebuffer with colour only. On failure the incomplete
// framebuffer stays in fbo_out, and the caller has to delete it.
int make_fbo(GLuint *fbo_out, GLuint colour_tex, GLuint depth_stencil_rb) {
    p_glGenFramebuffers(1, fbo_out);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo_out);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_tex, 0);
    if (depth_stencil_rb)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil_rb);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        say("velkaroth: GL FBO incomplete (0x%X)\n", (unsigned)s_last_fbo_status);
        return 0;
    }
    return 1;
}

// Builds a VRAM-sized surface in the caller's variables and leaves the s_hr fields alone. It
// succeeds or fails as a whole: after a failure all three names are 0. Only stencil and depth are
// cleared, so the colour content is undefined until something is drawn or copied in.
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo) {
    *tex = *rb = *fbo = 0;
    if (s_alloc_hook && !s_alloc_hook(scale)) return 0;
    gl_drain_errors();
    *tex = make_tex(GL_RGBA8, 1024 * scale, 512 * scale, GL_RGBA, GL_UNSIGNED_BYTE);
    *rb = make_rb(1024 * scale, 512 * scale);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        // glClear obeys the scissor and the stencil write mask, so both are opened first;
        // otherwise parts of the stencil would keep undefined values.
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        delete_fbo(fbo);
        delete_tex(tex);
        delete_rb(rb);
    }
    return ok ? 1 : 0;
}

int s_wide_alloc_refuse;

// Follows the same steps for a surface that is s_wide_w native columns wide, but clears the colour
// as well. A failure leaves all three names at 0.
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo) {
    *tex = *rb = *fbo = 0;
    if (s_wide_alloc_refuse) return 0;
    gl_drain_errors();
    *tex = make_tex(GL_RGBA8, s_wide_w * scale, 512 * scale, GL_RGBA, GL_UNSIGNED_BYTE);
    *rb = make_rb(s_wide_w * scale, 512 * scale);
    if (glGetError() != GL_NO_ERROR || !make_fbo(fbo, *tex, *rb)) {
        delete_tex(tex);
        delete_rb(rb);
        delete_fbo(fbo);
        return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// Sets or clears the present bits of the tiles that the inclusive rectangle touches. The rectangle
// is widened to whole 16x16 tiles in both cases: one pixel at x = 17, y = 5 stands for columns
// 16..31 of rows 0..15.
void present_dirty_rect(int x0, int y0, int x1, int y1, int mark) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // Shifting a 64-bit value by 64 is undefined in C++, so a span of all 64 tile columns has its
    // own case.
    const u64 bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 >> 4; r <= y1 >> 4; ++r)
        s_present_dirty[r] = mark ? (s_present_dirty[r] | bits) : (s_present_dirty[r] & ~bits);
    if (mark) ++s_probe_dirty_marks;
}

// The text is a whole number of MiB, so 512 gives 536870912 bytes. A null or empty text, or one
// with any character that is not a digit, gives the 2048 MiB default. A plain 0 is accepted and
// means no limit.
u64 gl_parse_vram_budget(const char *text) {
    const u64 fallback = 2048ull << 20;
    if (!text || !*text) return fallback;
    u64 v = 0;
    for (const char *p = text; *p; ++p) {
        // The size is tested before the multiplication, so v ends at 167772169 at most and the
        // final shift by 20 still fits in 64 bits.
        if (*p < '0' || *p > '9' || v > 16777216ull) return fallback;
        v = v * 10 + (u64)(*p - '0');
    }
    return v << 20;
}

// The text can lower a known limit but not raise it: with 16384 probed, 4096 gives 4096 and 32768
// leaves 16384. If the probe found nothing, which is 0, the text's value is taken as it is.
// Malformed text and zero change nothing.
int gl_apply_max_dim_env(int max_dim, const char *text) {
    if (!text || !*text) return max_dim;
    long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || v > 100000000L) return max_dim;
        v = v * 10 + (*p - '0');
    }
    if (v <= 0) return max_dim;
    return (max_dim == 0 || v <= max_dim) ? (int)v : max_dim;
}

// Chooses between a full VRAM surface at the highest scale that fits and a 1x VRAM with an
// enlarged window. For a request of 32 with a 16384 limit and 2048 MiB, the full surface stops at
// 16, as 1024 * 16 = 16384. The window reaches 25, as 640 * 25 = 16000. 25 beats 16, so hiw is 1,
// out_scale 25 and hr_scale 1. A request of 8 fits in full and stays without a window.
GlScaleDecision gl_decide_scale(int requested, int max_dim, u64 budget, const char *hires_window_env) {
    GlScaleDecision d{1, 1, 0, 0};
    const int R = requested;
    const int N = R < 2 ? 1 : (R > 32 ? 32 : R);
    const u64 mib = 1ull << 20;
    int reason = R > 32 ? 4 : 0;
    int scale = 1;
    if (R >= 2) {
        for (int n = N; n >= 1; --n) {
            const bool size_ok = max_dim == 0 || 1024 * n <= max_dim;
            // The full surface has 1024 * 512 pixels times n squared, with 4 bytes of colour and 4
            // of depth-stencil each, which makes 4 MiB times n squared: 256 MiB at scale 8. Scale
            // 1 is accepted even if it breaks a limit.
            const bool mem_ok = budget == 0 || (u64)n * (u64)n * 4 * mib <= budget;
            if ((size_ok && mem_ok) || n == 1) {
                scale = n;
                break;
            }
            // The reasons add up over the rejected scales: 1 for the size, 2 for the memory, and 4
            // from above for a request over 32.
            if (!size_ok) reason |= 1;
            if (!mem_ok) reason |= 2;
        }
    }
    d.hr_scale = d.out_scale = scale;
    d.clamp_reason = reason;
    // A leading 1 asks for the window even if the full surface reaches the same scale, and a
    // leading 0 forbids it. With anything else, or no variable, the window is used only where it
    // gives a higher scale.
    const bool forced = hires_window_env && hires_window_env[0] == '1';
    const bool allowed = !(hires_window_env && hires_window_env[0] == '0');
    int W = 0;
    // Sized for a 640-column tile: columns times the scale within the size limit, and 4096 bytes
    // a column (colour and depth-stencil over 512 rows) at the scale squared within the budget.
    for (int w = N; w >= 2; --w) {
        if ((max_dim == 0 || 640 * w <= max_dim) && (budget == 0 || (u64)w * (u64)w * 640ull * 4096ull <= budget)) {
            W = w;
            break;
        }
    }
    if (W && allowed && (forced || W > scale)) {
        say("velkaroth: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
            "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
            R, scale, max_dim, (unsigned long long)(budget / mib), W);
        d.hiw = 1;
        d.out_scale = W;
        d.hr_scale = 1;
        // The reasons gathered for the full surface no longer apply, so the window reports 1 if it
        // falls short of the request and 0 if it meets it.
        d.clamp_reason = W < R ? 1 : 0;
    } else if (scale != R) {
        say("velkaroth: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", R,
            scale, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "",
            (reason & 4) ? "ceiling " : "", max_dim, (unsigned long long)(budget / mib));
    }
    return d;
}

extern "C" {
void gl_renderer_set_alloc_hook_for_test(GlAllocHook hook) { s_alloc_hook = hook; }
// Passing null brings back the SDL lookup at the next context creation.
void gl_renderer_set_proc_lookup_for_test(void *(*lookup)(const char *name)) { s_lookup_for_test = lookup; }

int gl_renderer_init_context(SDL_Window *window) {
    // 1-3: the context on the window, current (a context already made goes first).
    if (s_ctx) gl_renderer_shutdown();
    // Has to come after the shutdown above, which sets s_win to null.
    s_win = window;
    s_present_w = s_present_h = 0;
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_STENCIL_SIZE, 8);
    s_ctx = psx_sdl_gl_create_context(window);
    if (!s_ctx) {
        say("velkaroth: GL context creation failed (%s)\n", psx_sdl_get_error());
        return 0;
    }
    if (!psx_sdl_gl_make_current(window, s_ctx)) {
        say("velkaroth: MakeCurrent failed (%s)\n", psx_sdl_get_error());
        psx_sdl_gl_destroy_context(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    // 4-5: swap interval, fixed state, the version line.
    if (!psx_sdl_gl_set_swap_interval(s_swap_interval) && s_swap_interval < 0) {
        // A negative interval asks SDL for adaptive sync, which not all drivers offer. If it is
        // refused, ordinary sync is used and stored, so s_swap_interval tells what was asked for
        // last.
        psx_sdl_gl_set_swap_interval(1);
        s_swap_interval = 1;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    const char *vendor = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
    say("velkaroth: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
    s_vendor_nvidia = vendor && std::strstr(vendor, "NVIDIA") ? 1 : 0;
    // 6-7: entry points.
    if (gl_load_entry_points(s_lookup_for_test ? s_lookup_for_test : sdl_lookup) != 0) return fail_init();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Packs the version into two digits, so 4.6 becomes 46. The minor part is capped at 9 to keep
    // it from spilling into the major one.
    s_gl_version = major * 10 + (minor < 10 ? minor : 9);
    // A lookup can return a pointer for a function that the context does not support, so the
    // version is checked too: glClearTexSubImage became core in 4.4 and texture views in 4.3.
    s_clear_tex = p_glClearTexSubImage && s_gl_version >= 44;
    s_tex_views = p_glTexStorage2D && p_glTextureView && s_gl_version >= 43;
    // 8: the present programs.
    s_present_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    s_present_prog = build_program_ex(kFullscreenVs, kPresentFs, 0);
    s_present_plain_prog = build_program_ex(kFullscreenVs, kPresentPlainFs, 0);
    s_interp_prog = build_program_ex(kFullscreenVs, kInterpFs, 0);
    if (!s_present_prog || !s_present_plain_prog || !s_interp_prog) return fail_init();
    p_glGenVertexArrays(1, &s_present_vao);
    gl_present_context_ready();
    interp_context_ready();
    for (GLuint &t : s_interp_tex)
        t = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // 9-13: the size probe, the budget, the scale and the window decision.
    GLint sizes[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &sizes[0]);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &sizes[1]);
    // Writes two values, width and height, into the third and fourth slot.
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &sizes[2]);
    gl_drain_errors();
    s_gl_max_dim = 0;
    // The smallest positive value wins, because the surface has to fit as a texture, as a
    // renderbuffer and as a viewport. Values left at 0 are ignored; if all are 0, the limit stays
    // 0 and counts as unknown.
    for (GLint v : sizes)
        if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
    s_gl_max_dim = gl_apply_max_dim_env(s_gl_max_dim, std::getenv("PSX_GL_MAX_DIM"));
    s_vram_budget = gl_parse_vram_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    GlScaleDecision d = gl_decide_scale(s_req_scale, s_gl_max_dim, s_vram_budget, std::getenv("PSX_GL_HIRES_WINDOW"));
    s_hr_scale = d.hr_scale;
    s_out_scale = d.out_scale;
    s_scale_clamp_reason = d.clamp_reason;
    s_hiw = (u8)d.hiw;
    // 14: the drawing programs and the conversion buffer (kept over a failed creation).
    s_scale_alloc_retries = 0;
    s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
    // From here each required program is built only if the one before it succeeded, so a zero in
    // s_stencil_prog at the end stands for a failure anywhere in the chain. The two plain variants
    // hang off the chain, and a zero there does not stop creation.
    s_tex_prog = s_geo_prog ? build_program_ex(kTexVs, kTexFs, 1) : 0;
    // Optional: without it every batch draws with the full program.
    s_tex_plain_prog = s_tex_prog ? build_program_ex(kTexVs, plain_variant(kTexFs, "TEX_PLAIN").c_str(), 1) : 0;
    s_geo_plain_prog = s_tex_prog ? build_program_ex(kGeoVs, plain_variant(kGeoFs, "GEO_PLAIN").c_str(), 0) : 0;
    s_blit_prog = s_tex_prog ? build_program_ex(kBlitVs, kBlitFs, 0) : 0;
    s_blit_hi_prog = s_blit_prog ? build_program_ex(kBlitHiVs, kBlitFs, 0) : 0;
    s_pack_prog = s_blit_hi_prog ? build_program_ex(kFullscreenVs, kPackFs, 0) : 0;
    s_stencil_prog = s_pack_prog ? build_program_ex(kFullscreenVs, kStencilFs, 0) : 0;
    if (!s_stencil_prog) return fail_init();
    // One 32-bit value per VRAM pixel, 2 MiB in all, so a flush of the full rectangle fits. A
    // buffer left by a failed creation is used again.
    if (!s_conv) s_conv = static_cast<u32 *>(std::malloc(1024 * 512 * sizeof(u32)));
    if (!s_conv) return fail_init();
    // 15: the staging textures.
    s_up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    touch_texel(s_up_tex, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    touch_texel(s_raw_tex, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // 16: the VRAM surface, one scale lower after each failure.
    for (int n = s_hr_scale;; --n) {
        // If scale 4 fails, 3 is tried, and so on down. Each failed attempt is freed first, so its
        // memory is available to the next one. A failure at scale 1 ends creation; with the window
        // active that is the first attempt, as VRAM is at 1x there.
        if (alloc_hr_attempt(n)) break;
        free_hr_surface();
        if (n < 2) return fail_init();
        say("velkaroth: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * n, 512 * n, n, n - 1);
        s_hr_scale = n - 1;
        // Without the window the displayed area lives in the VRAM surface, so both scales have to
        // fall together.
        if (!d.hiw) s_out_scale = n - 1;
        ++s_scale_alloc_retries;
    }
    // 17: the native image's framebuffer.
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return fail_init();
    // 19-20: uniform locations and fixed values.
    s_geo_uShift = loc(s_geo_prog, "u_shift");
    s_geo_uXoff = loc(s_geo_prog, "u_xoff");
    s_geo_uXhalf = loc(s_geo_prog, "u_xhalf");
    s_geo_uXscale = loc(s_geo_prog, "u_xscale");
    s_geo_uXcenter = loc(s_geo_prog, "u_xcenter");
    s_geo_uZbias = loc(s_geo_prog, "u_zbias");
    s_geo_uBcls = loc(s_geo_prog, "u_bcls");
    s_geo_uBadd = loc(s_geo_prog, "u_badd");
    s_geo_uDither = loc(s_geo_prog, "u_dither");
    s_geo_uAccurate = loc(s_geo_prog, "u_accurate");
    // If the plain program was not built, the map ends at -1 and there is no mirror to bind.
    gl_plain_mirror_map(&s_geo_plain_mirror, s_geo_prog, s_geo_plain_prog);
    s_uBlitSrc = loc(s_blit_prog, "u_src");
    s_uBlitStpPass = loc(s_blit_prog, "u_stp_pass");
    s_uBlitMaskset = loc(s_blit_prog, "u_maskset");
    s_uBlitSrcDiv = loc(s_blit_prog, "u_src_div");
    s_uBlitSrcOff = loc(s_blit_prog, "u_src_off");
    s_uBlitShift = loc(s_blit_prog, "u_shift");
    s_uPackHr = loc(s_pack_prog, "u_hr");
    s_uPackScale = loc(s_pack_prog, "u_scale");
    s_uStencilSrc = loc(s_stencil_prog, "u_src");
    s_uStencilOff = loc(s_stencil_prog, "u_off");
    // Half a hi-res pixel less 1/64, in native pixels: 0.484375 at scale 1 and 0.109375 at scale
    // 4. It is computed after the retry loop because that loop can still lower s_hr_scale.
    s_shift_hr = 0.5f / (float)s_hr_scale - 1.0f / 64.0f;
    s_shift_hi = 0.5f / (float)s_out_scale - 1.0f / 64.0f;
    gl_textured_context_ready();
    // glUniform writes to the current program, so each group below follows its own glUseProgram.
    p_glUseProgram(s_tex_prog);
    p_glUniform1f(loc(s_tex_prog, "u_shift"), s_shift_hr);
    p_glUniform1f(loc(s_tex_prog, "u_xoff"), 0.0f);
    p_glUniform1f(loc(s_tex_prog, "u_xhalf"), 512.0f);
    p_glUniform1f(loc(s_tex_prog, "u_xscale"), 1.0f);
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uXscale, 1.0f);
    p_glUniform1f(s_geo_uXcenter, 0.0f);
    p_glUniform1f(s_geo_uShift, s_shift_hr);
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, 512.0f);
    p_glUniform1f(s_geo_uZbias, 0.0f);
    p_glUniform1i(s_geo_uBcls, 0);
    p_glUniform1i(s_geo_uBadd, 0);
    p_glUniform1i(s_geo_uDither, s_dither_mode);
    p_glUniform1i(s_geo_uAccurate, s_accurate_blend);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUseProgram(s_pack_prog);
    p_glUniform1i(s_uPackHr, 0);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    p_glUseProgram(s_stencil_prog);
    p_glUniform1i(s_uStencilSrc, 0);
    p_glUniform2i(s_uStencilOff, 0, 0);
    p_glUseProgram(0);
    // 21: vertex layouts.
    {
        // Offsets are in bytes and the last entry has to end at the stride: 2 + 4 floats make 24
        // bytes. Code that fills s_geo_vbo must write vertices of exactly this shape.
        const int gs[2] = {2, 4}, go[2] = {0, 8};
        vertex_layout(&s_geo_vao, &s_geo_vbo, 24, gs, go, 2);
        // The sizes add up to 27 floats, which is the stride of 108 bytes, and each offset is the
        // previous one plus four times the previous size. Adding an attribute means changing both
        // arrays, the stride, the count and the vertex data together.
        const int ts[14] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
        const int to[14] = {0, 8, 16, 32, 40, 48, 52, 56, 72, 76, 80, 84, 100, 104};
        vertex_layout(&s_tex_vao, &s_tex_vbo, 108, ts, to, 14);
        const int bs[1] = {2}, bo[1] = {0};
        vertex_layout(&s_blit_vao, &s_blit_vbo, 8, bs, bo, 1);
        p_glGenVertexArrays(1, &s_empty_vao);
    }
    // 22: the initial clear.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // The new surface has undefined content. Scissor off and a full stencil mask let the clear
    // reach all of it, and the zero stencil agrees with gl_coherence_reset, which declares the
    // stencil valid.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // 23-24: coherence, the whole VRAM queued; the pipeline is up.
    gl_batch_reset();
    // Only queues the full VRAM rectangle; its pixels reach GL with the first flush after
    // s_raster_ok is set.
    gl_coherence_reset();
    // Raised after the surfaces, programs and queue are ready, because flush_cpu_upload,
    // pack_flush and ensure_cpu return at once while it is 0.
    s_raster_ok = 1;
    s_alloc_scale = 0;
    dyn_forget();
    // 25: dynamic resolution wanted before the context existed.
    dyn_arm_at_creation();
    // 26: the ready lines.
    if (s_cpu_auth_dual)
        say("velkaroth: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
            s_out_scale, s_hiw ? " windowed" : "");
    else
        say("velkaroth: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
            "copy/upload)\n",
            s_out_scale, s_hiw ? " windowed" : "");
    say("velkaroth: GL textured batching = %s\n", gl_batch_policy_name());
    return 1;
}

void gl_renderer_shutdown(void) {
    // 1-3: the render and present threads end first (the context comes back here); no native
    // capture exists yet; the replacement textures go while the context is still there, and the
    // head-mounted display bridge is shut; the HUD callback is the host's again.
    if (g_rth_stop) g_rth_stop();
    // From here a bind of framebuffer 0 reaches the real default framebuffer again.
    s_pt_on = 0;
    gl_renderer_clear_hd_texture_cache();
    psx_openxr_shutdown();
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    // 4: with a context, the CPU copy made current and the read-back buffer deleted before the
    // context goes; the objects context creation made end with it. Without one, no GL call.
    if (s_ctx) {
        // Pixels drawn by GL and not yet read back exist only in the surfaces, so this is the last
        // moment to bring them into s_vram.
        if (s_raster_ok) ensure_cpu();
        openxr_gl_release(1);
        gl_coherence_release(1);
        gl_banks_release(1);
        gl_pass_release(1);
        psx_sdl_gl_destroy_context(s_ctx);
        s_ctx = nullptr;
    } else {
        openxr_gl_release(0);
        gl_coherence_release(0);
        gl_banks_release(0);
        gl_pass_release(0);
    }
    // Follows the destruction of the context, so the names can be dropped without deletes, and
    // comes before the entry points are cleared.
    reset_context_fields();
    gl_clear_entry_points();
    // 5: the conversion buffer, the flags and the records of the present and post-effect paths.
    std::free(s_conv);
    // Set to null so that the next creation allocates a new buffer and does not reuse the freed
    // one.
    s_conv = nullptr;
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
    s_depth24_skip_up = 0;
    gte_postfx_projection_enable(0);
    gl_batch_reset();
}
}
