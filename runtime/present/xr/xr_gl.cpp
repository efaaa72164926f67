// What a headset would be fed by: the colour draw that converts for its swapchain, the copy of
// the presented picture as a flat screen, and the eye copy that composites the mods' surfaces
// into the published stereo pair's eye image first. Also the desktop mirror choice the present
// path consults when it shows a pair.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"
#include "gl_shaders.h"
#include "postfx.h"
#include "xr_internal.h"

namespace {

// Zero means not created yet. The objects are made at first use, and openxr_gl_release sets them
// back to zero so that a later use builds them again.
GLuint s_xr_color_prog, s_xr_native_tex, s_xr_surface_program, s_xr_surface_vao, s_xr_surface_vbo;
GLuint s_xr_surface_tex[2];
GLint s_color_uTex, s_color_uLinear, s_color_uGamma, s_color_uUvRect;
// The parser returns 0 to 3, so -2 cannot be mistaken for a choice.
int s_xr_mirror = -2; // not read yet

// Gamma is applied to the encoded colour first and the sRGB decoding follows; the other order
// gives different values. With gamma 1 and u_linear set, 0.5 comes out as about 0.214. The max
// keeps negative values away from pow, whose result is undefined for them.
const char kXrColorFs[] = R"(#version 330 core
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
in vec2 v_uv;
out vec4 o;
float to_linear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) c.rgb = vec3(to_linear(c.r), to_linear(c.g), to_linear(c.b));
    o = c;
}
)";

// Quads already in clip space; the eye images hold the picture's top row first.
const char kXrSurfaceVs[] = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
    v_uv = a_uv;
}
)";
const char kXrSurfaceFs[] = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 o;
void main() { o = texture(u_tex, v_uv); }
)";

constexpr GLenum kSrgb8Alpha8 = GL_SRGB8_ALPHA8;
// SavedCompositeState stores one flag for each entry, at the same index, so its array takes its
// length from this list.
constexpr GLenum kEnables[] = {GL_BLEND,     GL_DEPTH_TEST,   GL_STENCIL_TEST,
                               GL_CULL_FACE, GL_SCISSOR_TEST, GL_DEPTH_CLAMP};

// Only for names that answer with one value. The viewport writes four and would overrun v, so it
// is read into an array of its own.
GLint get_int(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// Each call takes a fresh copy, so a caller that needs several fields to agree should keep one
// copy rather than call again.
PsxOpenxrStats stats() {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    return s;
}

// A temporary draw framebuffer onto target_tex, with scissor and sRGB conversion off; put back
// as it was by restore().
struct TargetFbo {
    GLint read = 0, draw = 0;
    GLboolean scissor = GL_FALSE, srgb = GL_FALSE;
    GLuint fbo = 0;
    bool complete = false;
    // Only the draw binding moves to the new framebuffer; the read binding is left for the caller
    // to point at its source.
    explicit TargetFbo(u32 target_tex) {
        read = get_int(GL_READ_FRAMEBUFFER_BINDING);
        draw = get_int(GL_DRAW_FRAMEBUFFER_BINDING);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_tex, 0);
        // Callers test this before drawing. When it is false, scissor and sRGB conversion have not
        // been touched, but restore() is still needed for the bindings and the framebuffer name.
        complete = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            // The scissor box clips blits as well as draws, so one left on by the renderer would
            // cut the copy.
            glDisable(GL_SCISSOR_TEST);
            // The copies hand over values already in the form the target should hold. With
            // conversion on, an sRGB target would have encoded colour encoded a second time.
            glDisable(GL_FRAMEBUFFER_SRGB);
        }
    }
    // This is not a destructor, so each user calls it once on its way out. Enabling is enough for
    // the two switches, because the constructor only ever turns them off.
    void restore() {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
        p_glDeleteFramebuffers(1, &fbo);
    }
};

// The state the compositing changes, saved before and put back after.
struct SavedCompositeState {
    GLint program, vao, array_buffer, active, texture, read_fbo, draw_fbo, viewport[4];
    GLboolean mask[4], enabled[sizeof kEnables / sizeof kEnables[0]];
    GLint blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha, eq_rgb, eq_alpha;
    GLint unpack_align, unpack_row, unpack_skip_rows, unpack_skip_pixels, unpack_buffer;
    void save() {
        program = get_int(GL_CURRENT_PROGRAM);
        vao = get_int(GL_VERTEX_ARRAY_BINDING);
        array_buffer = get_int(GL_ARRAY_BUFFER_BINDING);
        // Read before the switch to unit 0; afterwards the caller's own unit could no longer be
        // found.
        active = get_int(GL_ACTIVE_TEXTURE);
        p_glActiveTexture(GL_TEXTURE0); // the unit the surfaces are drawn from
        // This is the binding of unit 0, not of the caller's unit, so restore() selects unit 0
        // before putting it back and only then returns to the saved unit.
        texture = get_int(GL_TEXTURE_BINDING_2D);
        read_fbo = get_int(GL_READ_FRAMEBUFFER_BINDING);
        draw_fbo = get_int(GL_DRAW_FRAMEBUFFER_BINDING);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        blend_src_rgb = get_int(GL_BLEND_SRC_RGB), blend_dst_rgb = get_int(GL_BLEND_DST_RGB);
        blend_src_alpha = get_int(GL_BLEND_SRC_ALPHA), blend_dst_alpha = get_int(GL_BLEND_DST_ALPHA);
        eq_rgb = get_int(GL_BLEND_EQUATION_RGB), eq_alpha = get_int(GL_BLEND_EQUATION_ALPHA);
        unpack_align = get_int(GL_UNPACK_ALIGNMENT), unpack_row = get_int(GL_UNPACK_ROW_LENGTH);
        unpack_skip_rows = get_int(GL_UNPACK_SKIP_ROWS), unpack_skip_pixels = get_int(GL_UNPACK_SKIP_PIXELS);
        unpack_buffer = get_int(GL_PIXEL_UNPACK_BUFFER_BINDING);
        for (size_t i = 0; i < sizeof kEnables / sizeof kEnables[0]; ++i) {
            enabled[i] = glIsEnabled(kEnables[i]);
            // Turned off as soon as it is recorded, so compositing starts with no test, culling or
            // scissor that could drop part of a surface.
            glDisable(kEnables[i]);
        }
    }
    void restore() const {
        p_glUseProgram(static_cast<GLuint>(program));
        p_glBindVertexArray(static_cast<GLuint>(vao));
        p_glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        p_glActiveTexture(static_cast<GLenum>(active));
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        p_glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb), static_cast<GLenum>(blend_dst_rgb),
                              static_cast<GLenum>(blend_src_alpha), static_cast<GLenum>(blend_dst_alpha));
        p_glBlendEquationSeparate(static_cast<GLenum>(eq_rgb), static_cast<GLenum>(eq_alpha));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, unpack_skip_rows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpack_skip_pixels);
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer));
        for (size_t i = 0; i < sizeof kEnables / sizeof kEnables[0]; ++i)
            if (enabled[i]) glEnable(kEnables[i]);
    }
};

struct Vec3 {
    double x, y, z;
};

// r (row-major) times v, or its transpose times v.
Vec3 rotate(const double r[9], Vec3 v) {
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
            r[6] * v.x + r[7] * v.y + r[8] * v.z};
}
// For a rotation the transpose is the inverse, so this takes a world direction into the frame that
// r describes.
Vec3 rotate_inverse(const double r[9], Vec3 v) {
    return {r[0] * v.x + r[3] * v.y + r[6] * v.z, r[1] * v.x + r[4] * v.y + r[7] * v.z,
            r[2] * v.x + r[5] * v.y + r[8] * v.z};
}

// Widens the stored floats, since xr::matrix is given doubles.
void quat_of(const float f[4], double q[4]) {
    for (int i = 0; i < 4; ++i)
        q[i] = static_cast<double>(f[i]);
}

// The surface's six vertices {clip x, y, z, w, u, v} as this eye sees it; false when it is not
// wholly in front of the eye or cannot face it.
bool surface_quad(const PSXOpenXRSurface &s, const PsxOpenxrStats &st, int eye, float out[6][6]) {
    const PsxOpenxrEye &e = st.eyes[eye];
    // The four angles are taken as left, right, up and down, and they are signed: left and down
    // are normally negative, so tl < tr and td < tu.
    const double tl = std::tan(static_cast<double>(e.fov_lrud[0])),
                 tr = std::tan(static_cast<double>(e.fov_lrud[1]));
    const double tu = std::tan(static_cast<double>(e.fov_lrud[2])),
                 td = std::tan(static_cast<double>(e.fov_lrud[3]));
    // Written as negated comparisons so that a NaN tangent fails too. Past this point both
    // divisors used for the projection are positive.
    if (!(tl < tr) || !(td < tu)) return false;
    double q[4], eye_r[9], surf_r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    quat_of(e.orientation_xyzw, q);
    if (!xr::matrix(q, eye_r)) return false;
    const Vec3 centre{s.position[0], s.position[1], s.position[2]};
    // Bit 0 of the flags selects a surface that turns towards the viewer, and its own orientation
    // is then ignored. Without the bit, that orientation is used as given.
    if (!(s.flags & 1u)) {
        quat_of(s.orientation, q);
        if (!xr::matrix(q, surf_r)) return false;
    } else {
        // Turned about the vertical axis towards the midpoint of the two eyes.
        const Vec3 mid{(e.position_m[0] + st.eyes[1 - eye].position_m[0]) * 0.5 - centre.x,
                       (e.position_m[1] + st.eyes[1 - eye].position_m[1]) * 0.5 - centre.y,
                       (e.position_m[2] + st.eyes[1 - eye].position_m[2]) * 0.5 - centre.z};
        // 0.0004 is 0.02 squared: a viewer closer than 0.02 to the centre gives no dependable
        // direction.
        if (mid.x * mid.x + mid.y * mid.y + mid.z * mid.z < 0.0004) return false;
        const double h = std::sqrt(mid.x * mid.x + mid.z * mid.z);
        // With the midpoint almost straight above or below the surface there is no heading to turn
        // to, and dividing by h would blow up, so the identity stays.
        if (h > 0.0001) {
            const double c = mid.z / h, sn = mid.x / h;
            // This carries the surface's +z axis to (sn, 0, c), the horizontal direction of the
            // viewer. A midpoint at (1, 0, 1) from the centre gives c = sn = 0.707, a turn of 45
            // degrees.
            const double yaw[9] = {c, 0, sn, 0, 1, 0, -sn, 0, c};
            std::memcpy(surf_r, yaw, sizeof surf_r);
        }
    }
    const Vec3 eye_p{e.position_m[0], e.position_m[1], e.position_m[2]};
    Vec3 view[4];
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of the corner number picks right and bit 1 picks top: corner 2 has u = 0 and v =
        // 1, the upper left.
        const int u = i & 1, v = i >> 1;
        const Vec3 local{(u - 0.5) * static_cast<double>(s.scale[0]),
                         (v - 0.5) * static_cast<double>(s.scale[1]), 0};
        // The corner is turned into the world by the surface's rotation, moved by its centre,
        // taken relative to the eye and then turned back by the eye's rotation.
        const Vec3 r = rotate(surf_r, local);
        view[i] = rotate_inverse(
            eye_r, {r.x + centre.x - eye_p.x, r.y + centre.y - eye_p.y, r.z + centre.z - eye_p.z});
        // The eye looks along -z. One corner nearer than 0.02 drops the whole quad, which keeps
        // every w below positive.
        if (view[i].z >= -0.02) return false;
    }
    // Two triangles: corners 0, 1, 3 and 0, 3, 2; the texture's first row is the quad's top.
    static constexpr int kOrder[6] = {0, 1, 3, 0, 3, 2};
    for (int k = 0; k < 6; ++k) {
        const Vec3 p = view[kOrder[k]];
        const int u = kOrder[k] & 1, v = kOrder[k] >> 1;
        // An off-centre projection, since the two sides of the view need not be equal. With tl =
        // -1 and tr = 1, a point at x = 1, z = -2 gives 2 / 2 = 1; divided by w = 2 it lands at
        // 0.5, halfway to the right edge.
        out[k][0] = static_cast<float>((2 * p.x + (tr + tl) * p.z) / (tr - tl));
        out[k][1] = static_cast<float>((2 * p.y + (tu + td) * p.z) / (tu - td));
        // Depth testing is off while surfaces are drawn, so z only has to lie between -w and w; 0
        // does.
        out[k][2] = 0.0f;
        // Keeping the distance in w, rather than dividing here, makes the texture interpolate in
        // correct perspective on a tilted quad.
        out[k][3] = static_cast<float>(-p.z);
        out[k][4] = static_cast<float>(u);
        out[k][5] = static_cast<float>(1 - v);
    }
    return true;
}

// Changes the vertex array and buffer bindings when it builds them, so composite() saves the state
// before calling it. A program that failed to build is tried again at the next call.
bool surface_objects() {
    if (!s_xr_surface_program) s_xr_surface_program = build_program_ex(kXrSurfaceVs, kXrSurfaceFs, 0);
    if (!s_xr_surface_program) return false;
    if (!s_xr_surface_vao) {
        p_glGenVertexArrays(1, &s_xr_surface_vao);
        p_glGenBuffers(1, &s_xr_surface_vbo);
        // The vertex array records the layout and its buffer at the pointer calls below, so later
        // draws only need to bind it.
        p_glBindVertexArray(s_xr_surface_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
        // A vertex is six floats, 24 bytes: four of position, then the texture coordinates at byte
        // 16, matching the rows surface_quad fills.
        p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                                reinterpret_cast<const void *>(4 * sizeof(float)));
        p_glEnableVertexAttribArray(0);
        p_glEnableVertexAttribArray(1);
    }
    // Both names are made together, so the first one being set stands for the pair here and in
    // openxr_gl_release.
    if (!s_xr_surface_tex[0]) glGenTextures(2, s_xr_surface_tex);
    return true;
}

void composite(const PSXOpenXRSurface *surfaces, u32 mask, int eye, GLuint eye_fbo, int w, int h) {
    SavedCompositeState saved{};
    saved.save();
    if (surface_objects()) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, eye_fbo);
        glViewport(0, 0, w, h);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_BLEND);
        // Colour is weighted by the surface's alpha, while alpha itself builds up as coverage: 0.5
        // over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
        p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glUseProgram(s_xr_surface_program);
        p_glUniform1i(p_glGetUniformLocation(s_xr_surface_program, "u_tex"), 0);
        p_glBindVertexArray(s_xr_surface_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
        // With an unpack buffer bound, glTexImage2D would read the pixel pointer as an offset into
        // that buffer.
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        p_glActiveTexture(GL_TEXTURE0);
        // The bridge stores rows of width * 4 bytes with no gaps; a row length or skip left by the
        // renderer would shear or shift the picture.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        const PsxOpenxrStats st = stats();
        // There is no depth test, so slot order is the stacking order: slot 1 covers slot 0 even
        // where it lies farther away.
        for (int slot = 0; slot < 2; ++slot) {
            float verts[6][6];
            if (!(mask & (1u << slot)) || !surface_quad(surfaces[slot], st, eye, verts)) continue;
            const PSXOpenXRSurface &s = surfaces[slot];
            p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
            glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[slot]);
            // The storage is specified anew at each draw, because a slot's picture may change size
            // between frames.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(s.width),
                         static_cast<GLsizei>(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, s.pixels);
            // The default minifying filter expects mipmaps. Only level 0 exists, so without this
            // the texture would be incomplete and would not show the picture.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    saved.restore();
}

} // namespace

/* [SECTION] GL routines --------------------------------------------------------------------- */

int openxr_color_draw(u32 tex, int width, int height, int flip, float gamma, int linear) {
    // Both early returns come before any state is changed. The draw goes to whichever framebuffer
    // the caller has bound, over the given width and height from its origin.
    if (!s_xr_color_prog) {
        s_xr_color_prog = build_program_ex(kFullscreenVs, kXrColorFs, 0);
        if (!s_xr_color_prog) return 0;
        s_color_uTex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
        s_color_uLinear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
        s_color_uGamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
        s_color_uUvRect = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    }
    if (!s_present_vao) return 0;
    const GLint program = get_int(GL_CURRENT_PROGRAM), vao = get_int(GL_VERTEX_ARRAY_BINDING);
    const GLint active = get_int(GL_ACTIVE_TEXTURE);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    p_glActiveTexture(GL_TEXTURE0);
    // Asked for after selecting unit 0, since the answer is that unit's binding.
    const GLint bound = get_int(GL_TEXTURE_BINDING_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Filters belong to the texture and not to the unit. The texture may be the renderer's own eye
    // image, so its filters are saved here and put back after the draw.
    GLint min_filter = GL_LINEAR, mag_filter = GL_LINEAR;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    // Scissor and sRGB conversion are missing from this list; the two copies below call this with
    // a TargetFbo in place, which has them off.
    constexpr GLenum kOff[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) {
        was[i] = glIsEnabled(kOff[i]);
        glDisable(kOff[i]);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    glViewport(0, 0, width, height);
    p_glUseProgram(s_xr_color_prog);
    p_glUniform1i(s_color_uTex, 0);
    p_glUniform1i(s_color_uLinear, linear);
    p_glUniform1f(s_color_uGamma, gamma);
    // flip must be 0 or 1: 0 gives the rectangle (0, 1, 1, 0) and 1 gives (0, 0, 1, 1), which
    // exchanges the two vertical ends.
    p_glUniform4f(s_color_uUvRect, 0.0f, 1.0f - static_cast<float>(flip), 1.0f, static_cast<float>(flip));
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // This has to come before the old binding returns, or the filters would be written to the
    // wrong texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    p_glActiveTexture(static_cast<GLenum>(active));
    p_glBindVertexArray(static_cast<GLuint>(vao));
    p_glUseProgram(static_cast<GLuint>(program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    // The draw turns none of these on, so switching back the ones that were on is enough.
    for (int i = 0; i < 4; ++i)
        if (was[i]) glEnable(kOff[i]);
    return 1;
}

int openxr_copy_native(void *, u32 target_tex, int width, int height) {
    // The read buffer is a setting of the bound read framebuffer. It is fetched before that
    // binding moves and written again after target.restore() has brought the binding back.
    const GLint read_buffer = get_int(GL_READ_BUFFER);
    TargetFbo target(target_tex);
    int ok = 0;
    const int *r = s_native_surface_rect;
    // The rectangle is x, y, width and height; an empty one leaves the target undrawn and the
    // result 0.
    if (target.complete && r[2] > 0 && r[3] > 0) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        // Errors left by earlier calls are cleared so that the check at the end speaks only for
        // this copy.
        gl_drain_errors();
        // An sRGB target takes the encoded picture as it is, so a scaling blit is enough. Other
        // formats need linear values, which only the shader path produces.
        if (static_cast<GLenum>(stats().swapchain_format) == kSrgb8Alpha8) {
            p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height,
                                GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            const GLint active = get_int(GL_ACTIVE_TEXTURE);
            p_glActiveTexture(GL_TEXTURE0);
            const GLint bound = get_int(GL_TEXTURE_BINDING_2D);
            // A shader cannot sample the window's own buffer, so its picture is first copied into
            // this texture, which is created once and resized by the copy.
            if (!s_xr_native_tex) glGenTextures(1, &s_xr_native_tex);
            glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
            glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[0], r[1], r[2], r[3], 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
            p_glActiveTexture(static_cast<GLenum>(active));
            // Gamma 1 skips the shader's power curve, so the presented picture is only decoded to
            // linear; it keeps its orientation.
            openxr_color_draw(s_xr_native_tex, width, height, 0, 1.0f, 1);
        }
        glFlush();
        ok = glGetError() == GL_NO_ERROR;
        gl_drain_errors();
    }
    target.restore();
    glReadBuffer(static_cast<GLenum>(read_buffer));
    return ok;
}

// Without a published image for this eye the result is 0 and the target is left alone.
int openxr_copy_eye(int eye, u32 target_tex, int width, int height) {
    GLuint eye_tex = 0, eye_fbo = 0;
    int ew = 0, eh = 0;
    if (!stereo_published_eye(eye, &eye_tex, &eye_fbo, &ew, &eh)) return 0;
    PSXOpenXRSurface surfaces[2]{};
    u32 mask = 0;
    // The bridge gives out surfaces only while a frame is open; otherwise the mask stays 0 and
    // compositing is skipped with all its state saving.
    for (u32 slot = 0; slot < 2; ++slot)
        if (psx_openxr_surface_get(slot, &surfaces[slot])) mask |= 1u << slot;
    // The surfaces are drawn into the published eye image itself, so this must come before the
    // copy below reads it.
    if (mask) composite(surfaces, mask, eye, eye_fbo, ew, eh);

    TargetFbo target(target_tex);
    if (target.complete) {
        const PsxOpenxrStats st = stats();
        const bool srgb = static_cast<GLenum>(st.swapchain_format) == kSrgb8Alpha8;
        // Only with no gamma to apply and no decoding to do can a plain blit give the same colours
        // as the shader.
        if (srgb && s_present_gamma == 1.0f) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
            // The source runs from eh down to 0 while the target runs upwards, which turns the
            // picture over: the eye image's row 0 is its top, and it lands at the target's far
            // end.
            p_glBlitFramebuffer(0, eh, ew, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            // flip = 1 makes the same turn as the blit. An sRGB target gets the gamma alone;
            // another format gets the gamma and then the decoding to linear.
            openxr_color_draw(eye_tex, width, height, 1, s_present_gamma, !srgb);
        }
        // Hands the queued commands to the driver without waiting for them to finish.
        glFlush();
    }
    target.restore();
    return 1;
}

// With with_gl at 0 no GL call is made and the names are only forgotten, which suits a context
// that is already gone.
void openxr_gl_release(int with_gl) {
    if (with_gl) {
        if (s_xr_color_prog && p_glDeleteProgram) p_glDeleteProgram(s_xr_color_prog);
        if (s_xr_surface_program && p_glDeleteProgram) p_glDeleteProgram(s_xr_surface_program);
        if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao);
        if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo);
        if (s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
        if (s_xr_surface_tex[0]) glDeleteTextures(2, s_xr_surface_tex);
    }
    s_xr_color_prog = s_xr_surface_program = s_xr_surface_vao = s_xr_surface_vbo = s_xr_native_tex = 0;
    s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
}

/* [SECTION] Desktop mirror ------------------------------------------------------------------ */

int xr_mirror_parse(const char *text) {
    // An unset or empty variable means the default, mode 1, so the mirror is on unless it is
    // switched off.
    if (!text || !*text) return 1;
    // Only the first character counts, so "0" and "01" both switch the mirror off.
    if (text[0] == '0') return 0;
    if (!std::strcmp(text, "sbs") || !std::strcmp(text, "both") || !std::strcmp(text, "2")) return 2;
    if (!std::strcmp(text, "right") || !std::strcmp(text, "3") || !std::strcmp(text, "r")) return 3;
    // Other text, "left" or a misspelling included, falls back to mode 1 and does not turn the
    // mirror off.
    return 1;
}

int xr_mirror_mode(void) {
    // The environment is read once; a later change goes unnoticed until xr_mirror_reread_for_test
    // puts the marker back.
    if (s_xr_mirror == -2) s_xr_mirror = xr_mirror_parse(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    return s_xr_mirror;
}

void xr_mirror_reread_for_test(void) { s_xr_mirror = -2; }

// The mode is tested first, so with the mirror off the statistics are not copied. The result is 0
// or 1.
int xr_mirror_active(void) { return xr_mirror_mode() != 0 && stats().running; }
